// Streamed reading of a journal file: chunks in, pieces out, each piece parsed and read by the
// whole-document reader.
//
// Why a piece answers for the whole file: the parser reads strictly from left to right, and
// all it carries from one byte to the next is the chain of open elements (their names), whether
// an element came before, and, at the very end, the file's last byte. A piece starts with
// start tags naming the elements open at its first byte (at document level after an element,
// with one empty element), so the parser meets the piece's bytes in the state it has at that
// point of the file; it ends with end tags closing what is open after its last byte. So the
// pieces before a piece all parse exactly when the file has no error before it, and the first
// piece that fails fails where the file fails, with the same number. The last piece runs to the
// end of the file with nothing added. A zero byte ends the parser's text like the end of the
// file does, the file's last byte still taking the end's place.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/journal.h"

namespace veldra {

namespace {

constexpr std::size_t kChunkBytes = std::size_t(256) << 10;
// A file larger than this many pieces that does not end with its root's end tag is checked
// before it is read.
constexpr std::size_t kCheckFirstPieces = 16;
// The names of the open elements a piece repeats may take at most this many bytes.
constexpr std::size_t kMaxOpenNames = std::size_t(1) << 20;
// The parser's status for a document without any element.
constexpr int kNoElement = 16;

bool isBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A byte an element name may start with, as the parser sees it.
bool isNameStart(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '_' || c == ':';
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// The elements open at one point of the file.
struct OpenElements {
    std::string names;               // the names one after another
    std::vector<std::size_t> ends;   // where each name ends in `names`
    int invoices = 0;                // how many of them are an Invoice
    int texts = 0;                   // how many of them the reading loop reads the text of
    bool elementSeen = false;        // an element started at or before this point

    std::string_view top() const {
        const std::size_t from = ends.size() > 1 ? ends[ends.size() - 2] : 0;
        return std::string_view(names).substr(from, ends.back() - from);
    }
    void push(std::string_view name) {
        names += name;
        ends.push_back(names.size());
        invoices += name == "Invoice";
        texts += journalTextElement(name);
    }
    void pop() {
        invoices -= top() == "Invoice";
        texts -= journalTextElement(top());
        ends.pop_back();
        names.resize(ends.empty() ? 0 : ends.back());
    }
};

// Finds where the pieces may be cut. It knows just enough markup to keep its place: comments,
// processing instructions, character data sections, start tags (quoted attribute values
// skipped) and end tags; markup the parser refuses ends the piece at once, so that it fails
// there. A document type before the root makes it give up: the caller reads the file whole.
class PieceCutter {
public:
    // More: needs bytes; Cut: a piece ends at `cutAt`; End: the rest is the last piece;
    // Whole: the file is to be read the whole-document way.
    enum class Step { More, Cut, End, Whole };

    explicit PieceCutter(std::size_t pieceBytes) : pieceBytes_(pieceBytes) {}

    std::string buf;           // the current piece's bytes on, from its first one
    bool atFileStart = true;   // the current piece starts at the file's first byte
    bool checking = false;     // only the markup is checked: cuts may fall inside invoices
    bool mustFail = false;     // the piece ends just after markup the parser refuses
    std::size_t cutAt = 0;
    OpenElements now;        // at the scan position (at `cutAt` after a cut)
    OpenElements atStart;    // at the current piece's first byte
    std::string firstName;   // the name of the file's first element

    Step scan(bool atEnd) {
        for (;;) {
            const char *base = buf.data();
            const std::size_t end = buf.size();
            const void *lt = scan_ < end ? std::memchr(base + scan_, '<', end - scan_) : nullptr;
            const std::size_t p = lt ? std::size_t(static_cast<const char *>(lt) - base) : end;
            // Text alone never fails, so it may be cut, at a byte that is not blank: the text
            // the next piece starts with then is what the parser takes for text, as in the file.
            if (cuttable() && p > scan_ && p > least()) {
                std::size_t c = std::max(scan_, least());
                while (c < p && isBlankByte(base[c]))
                    ++c;
                if (c > 0 && c < p && (lt || c + 2 <= end)) {
                    cutAt = scan_ = c;
                    return Step::Cut;
                }
            }
            if (!lt) {
                scan_ = end;
                return atEnd ? Step::End : Step::More;
            }
            scan_ = p;   // text before it needs no second look
            // Not before a "<" that the end follows: after text the parser ends there quietly.
            if (p > 0 && p >= least() && cuttable() && !(atEnd && end - p <= 2)) {
                cutAt = p;
                return Step::Cut;
            }
            const std::string_view rest(base + p, end - p);
            if (rest.size() < 9 && !atEnd)
                return Step::More;   // enough to tell the kind of any token
            if (rest.size() < 2)
                return Step::End;
            std::size_t close = std::string_view::npos;   // index in `rest` just past the token
            bool refused = false;
            auto need = [&](std::size_t from, std::string_view closer) {
                const std::size_t at = rest.find(closer, from);
                close = at == std::string_view::npos ? at : at + closer.size();
            };
            if (rest.starts_with("<!--")) {
                need(4, "-->");
            } else if (rest.starts_with("<![CDATA[")) {
                need(9, "]]>");
            } else if (rest[1] == '!') {
                if (now.ends.empty() && rest.starts_with("<!DOCTYPE"))
                    return Step::Whole;
                refused = true;   // anything else after "<!", or a document type inside the root
            } else if (rest[1] == '?') {
                need(2, "?>");
            } else if (rest[1] == '/') {
                close = rest.find('>');
                if (close != std::string_view::npos) {
                    ++close;
                    std::size_t n = 2;
                    while (n < close - 1 && !isBlankByte(rest[n]) && rest[n] != '>')
                        ++n;
                    if (now.ends.empty() || rest.substr(2, n - 2) != now.top())
                        refused = true;
                    else
                        now.pop();
                }
            } else if (isNameStart(rest[1])) {
                close = startTagEnd(rest);
                if (close != std::string_view::npos) {
                    std::size_t n = 1;
                    while (n < close && !isBlankByte(rest[n]) && rest[n] != '/' && rest[n] != '>')
                        ++n;
                    if (!now.elementSeen)
                        firstName = std::string(rest.substr(1, n - 1));
                    now.elementSeen = true;
                    if (rest[close - 2] != '/') {
                        now.push(rest.substr(1, n - 1));
                        if (now.names.size() > kMaxOpenNames)
                            return Step::Whole;
                    }
                }
            } else {
                refused = true;   // "<" before a byte no name starts with
            }
            if (refused) {
                const std::size_t after = p + (close == std::string_view::npos ? 9 : close);
                if (after >= end)
                    return Step::End;
                mustFail = true;
                cutAt = scan_ = after;
                return Step::Cut;
            }
            if (close == std::string_view::npos)
                return atEnd ? Step::End : Step::More;
            scan_ = p + close;
        }
    }

    // Drops the bytes before `cutAt`, which went out as a piece (unless already gone).
    void consumed(bool gone) {
        if (!gone)
            buf.erase(0, cutAt);
        scan_ -= cutAt;
        cutAt = 0;
        atFileStart = false;
        atStart = now;
    }

    // Scans the current piece again from its start.
    void rewind() {
        now = atStart;
        scan_ = 0;
        mustFail = false;
    }

    // What opens a piece: the elements open at its start (only names: the reader and the
    // parser's state need no attributes).
    std::string opening() const {
        std::string s;
        if (atFileStart)
            return s;
        if (atStart.ends.empty() && atStart.elementSeen)
            s += "<_/>";
        std::size_t from = 0;
        for (std::size_t e : atStart.ends) {
            s += '<';
            s.append(atStart.names, from, e - from);
            s += '>';
            from = e;
        }
        return s;
    }

    // What closes a piece cut at `cutAt`: the elements open there, innermost first.
    std::string closing() const {
        std::string s;
        for (std::size_t k = now.ends.size(); k-- > 0;) {
            const std::size_t from = k ? now.ends[k - 1] : 0;
            s += "</";
            s.append(now.names, from, now.ends[k] - from);
            s += '>';
        }
        return s;
    }

private:
    // Inside an invoice the reading loop goes on in the next piece, but an element whose text
    // it reads must be whole in one.
    bool cuttable() const { return checking || now.invoices == 0 || now.texts == 0; }
    // The least a piece holds: more than what opens and closes it, however deep the nesting.
    std::size_t least() const { return pieceBytes_ + (now.names.size() + atStart.names.size()); }

    // Index just past the ">" ending the start tag at the front of `tag`, quoted values
    // skipped; npos when it does not end yet.
    static std::size_t startTagEnd(std::string_view tag) {
        for (std::size_t i = 1; i < tag.size(); ++i) {
            const char c = tag[i];
            if (c == '"' || c == '\'') {
                i = tag.find(c, i + 1);
                if (i == std::string_view::npos)
                    return i;
            } else if (c == '>') {
                return i + 1;
            }
        }
        return std::string_view::npos;
    }

    std::size_t pieceBytes_;
    std::size_t scan_ = 0;
};

// The reader over pieces.
struct PieceReader {
    JournalDocument doc;
    InvoiceList invoices;
    std::string tin;
    std::vector<std::string> refused;
    bool stopped = false;        // `progress` answered false while a piece was read
    std::function<bool()> ask;   // the current piece's `progress`
    std::unique_ptr<InvoiceReader> loop;

    // Parses a piece, and reads it unless only checking. Answers the parser's status and
    // where it stopped. `progress` is asked along the reading loop too, so that a piece that
    // takes long to read (one of invoices nested deep) still answers "Prekid" and repaints.
    // `opened` and `closed`: the elements the piece repeats at its start, and those it closes
    // at its end.
    int read(std::string piece, bool check, std::size_t &offset,
             const std::function<bool()> &progress, std::size_t opened, std::size_t closed) {
        const int status = doc.parseRaw(std::move(piece), offset);
        if ((status != 0 && status != kNoElement) || check)
            return status;
        if (!loop)
            loop = std::make_unique<InvoiceReader>(invoices, tin, &refused, [this](std::size_t) {
                stopped = stopped || (ask && !ask());
                return !stopped;
            });
        ask = progress;
        loop->read(doc, opened, closed);
        ask = nullptr;
        return status;
    }

    bool any() const { return loop && loop->invoicesMet() > 0; }
    Money grand() const { return loop ? loop->grand() : Money(); }

    // Nothing more will be read: what was read is let go.
    void stopReading() {
        loop.reset();
        InvoiceList().swap(invoices);
        refused.clear();
        doc.clear();
    }
};

// Hands a finished read over to the caller's list, TIN and refusals.
void handOver(InvoiceList &list, std::string &tin, std::vector<std::string> &why, InvoiceList &out,
              std::string &currentTin, std::vector<std::string> *refused) {
    if (out.empty())
        out.swap(list);   // not a second list beside the first at the end of a large read
    else
        out.insert(out.end(), std::make_move_iterator(list.begin()),
                   std::make_move_iterator(list.end()));
    currentTin = std::move(tin);
    if (refused)
        refused->insert(refused->end(), why.begin(), why.end());
}

// The whole-document way, for what the pieces do not stand for.
JournalRead readWhole(const std::string &path, InvoiceList &out, std::string &currentTin,
                      const std::function<bool(std::uint64_t, std::uint64_t)> &progress,
                      std::vector<std::string> *refused, std::uint64_t size) {
    JournalRead r;
    JournalDocument doc;
    r.error = doc.parseFile(path, &r.readError);
    if (r.error || r.readError)
        return r;
    r.anyInvoice = doc.hasInvoice();
    if (!r.anyInvoice)
        return r;
    InvoiceList list;
    std::string tin = currentTin;
    std::vector<std::string> why;
    r.grand = doc.readInvoices(
        list, tin,
        [&](std::size_t) {
            r.stopped = progress && !progress(size, size);
            return !r.stopped;
        },
        &why);
    if (r.stopped)
        return JournalRead{0, true, true, false, false, false, {}};
    handOver(list, tin, why, out, currentTin, refused);
    return r;
}

// Whether the file starts like markup, as the whole-document parse judges it: after a
// byte-order mark and blanks comes "<" or nothing, the file's last byte counting as a zero
// byte (the parser ends its text with one there). Fed the file's bytes from the start.
struct MarkupStart {
    std::string head;   // the file's first bytes, up to three
    std::uint64_t fed = 0;
    std::uint64_t firstAt = UINT64_MAX;   // offset of the first byte after them not blank
    char first = 0;

    void feed(std::string_view s) {
        for (char c : s) {
            if (firstAt != UINT64_MAX)
                return;
            if (head.size() < 3)
                head += c;
            else if (!isBlankByte(c)) {
                firstAt = fed;
                first = c;
            }
            ++fed;
        }
    }
    bool yes(std::uint64_t size) const {
        if (size == 0)
            return true;
        std::string h = head;
        if (h.size() == size)
            h.back() = 0;
        std::string_view v = h;
        if (v == "\xEF\xBB\xBF")
            v = {};
        for (char c : v)
            if (!isBlankByte(c))
                return c == '<';
        if (firstAt == UINT64_MAX)
            return size <= 3;
        return firstAt != size - 1 && first == '<';
    }
};

// The name in the end tag the file ends with (blanks after it aside); empty when it does not
// end with one.
std::string endTagAtEnd(std::FILE *file, std::uint64_t size) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(size, 4096));
    std::string tail(n, '\0');
    if (n == 0 || std::fseek(file, long(size - n), SEEK_SET) != 0 ||
        std::fread(tail.data(), 1, n, file) != n)
        return {};
    std::string_view t = tail;
    while (!t.empty() && isBlankByte(t.back()))
        t.remove_suffix(1);
    if (t.empty() || t.back() != '>')
        return {};
    t.remove_suffix(1);
    while (!t.empty() && isBlankByte(t.back()))
        t.remove_suffix(1);
    const std::size_t lt = t.rfind("</");
    if (lt == std::string_view::npos)
        return {};
    const std::string_view name = t.substr(lt + 2);
    for (char c : name)
        if (c == '<' || c == '>' || c == '\0' || isBlankByte(c))
            return {};
    return std::string(name);
}

// One pass over the file.
struct Pass {
    std::FILE *file;
    std::uint64_t size;
    char lastByte;
    std::size_t pieceBytes, wholeBytes;
    const std::function<bool(std::uint64_t, std::uint64_t)> &progress;

    enum class End {
        Read,         // every piece parsed (and read, unless only checking)
        Error,        // a piece failed: `error`
        ReadError,    // the file could not be read: `readError`
        Stopped,      // `progress` answered false
        TooLarge,     // a part that cannot be cut is larger than the limit
        Whole,        // the whole-document way is needed
        CheckFirst,   // the file does not end with its first element's end tag
    };
    int error = 0;
    int readError = 0;

    // `endName`: the end tag the file ends with, when the pass is to give up for a check
    // first on a file that ends otherwise; empty: no such test.
    End run(PieceReader &reader, bool checkOnly, const std::string *endName) {
        std::rewind(file);
        PieceCutter cutter(pieceBytes);
        cutter.checking = checkOnly;
        MarkupStart markup;
        std::uint64_t done = 0;
        bool atEnd = false;
        if (progress && !progress(0, size))
            return End::Stopped;
        // A part that cannot be cut is larger than the limit. Reading stops and the file is
        // only checked from its start; true when it was only being checked already (then one
        // token is larger than the limit).
        auto overLimit = [&] {
            if (cutter.checking)
                return true;
            cutter.checking = true;
            cutter.rewind();
            reader.stopReading();
            return false;
        };
        for (;;) {
            const PieceCutter::Step step = cutter.scan(atEnd);
            if (step == PieceCutter::Step::Whole)
                return End::Whole;
            if (endName && cutter.now.elementSeen) {
                if (cutter.firstName != *endName)
                    return End::CheckFirst;
                endName = nullptr;
                if (progress && !progress(done, size))
                    return End::Stopped;
            }
            if (step == PieceCutter::Step::More) {
                if (cutter.buf.size() >= wholeBytes) {
                    if (overLimit())
                        return End::TooLarge;
                    continue;
                }
                const std::size_t had = cutter.buf.size();
                cutter.buf.resize(had + kChunkBytes);
                std::size_t got = std::fread(cutter.buf.data() + had, 1, kChunkBytes, file);
                // A short read is the end of the file or a failure; a failure is not the end.
                if (got < kChunkBytes && !std::feof(file)) {
                    readError = errno ? errno : EIO;
                    return End::ReadError;
                }
                done += got;
                atEnd = got < kChunkBytes;
                markup.feed(std::string_view(cutter.buf.data() + had, got));
                if (const void *zero = std::memchr(cutter.buf.data() + had, 0, got)) {
                    // The parser's text ends at a zero byte, the file's last byte in the end's
                    // place.
                    got = std::size_t(static_cast<const char *>(zero) - (cutter.buf.data() + had));
                    cutter.buf[had + got++] = lastByte;
                    atEnd = true;
                }
                cutter.buf.resize(had + got);
                // Bytes read count once the pass is sure to go on.
                if (progress && !endName && !progress(done, size))
                    return End::Stopped;
                continue;
            }
            const bool last = step == PieceCutter::Step::End;
            const std::size_t length = last ? cutter.buf.size() : cutter.cutAt;
            if (length > wholeBytes && !cutter.mustFail) {
                if (overLimit())
                    return End::TooLarge;
                continue;
            }
            // A piece: what opens it, its bytes, what closes it (the last piece: nothing). A
            // large one is made in the buffer itself rather than copied, the bytes after it
            // moved out.
            std::string piece = cutter.opening();
            const std::size_t from = piece.size();
            const std::string closing = last ? std::string() : cutter.closing();
            const bool inPlace = length >= 4 * pieceBytes;
            if (inPlace) {
                std::string rest(cutter.buf, length);
                cutter.buf.resize(length);
                cutter.buf.insert(0, piece);
                cutter.buf += closing;
                piece = std::move(cutter.buf);
                cutter.buf = std::move(rest);
            } else {
                piece.reserve(from + length + closing.size());
                piece.append(cutter.buf, 0, length);
                piece += closing;
            }
            std::size_t offset = 0;
            int status = reader.read(
                std::move(piece), cutter.checking, offset,
                [&] { return !progress || progress(done, size); },
                cutter.atFileStart ? 0 : cutter.atStart.ends.size(),
                last ? 0 : cutter.now.ends.size());
            if (reader.stopped)
                return End::Stopped;
            if (status == kNoElement && last && !cutter.now.elementSeen)
                status = markup.yes(size) ? 0 : kNoElement;   // no element in the whole file
            else if (status == kNoElement)
                status = 0;   // no element in this piece alone
            if (status != 0) {
                // An error in what the piece adds would mean the cutter lost its place.
                if (offset < from || (!last && offset > from + length))
                    return End::Whole;
                error = status;
                return End::Error;
            }
            if (cutter.mustFail)
                return End::Whole;   // markup refused by the cutter passed the parser
            if (last)
                return cutter.checking && !checkOnly ? End::TooLarge : End::Read;
            cutter.consumed(inPlace);
        }
    }
};

}   // namespace

JournalRead readJournalFile(const std::string &path, InvoiceList &out, std::string &currentTin,
                            const std::function<bool(std::uint64_t, std::uint64_t)> &progress,
                            std::vector<std::string> *refused, std::size_t pieceBytes,
                            std::size_t wholeBytes) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    std::uint64_t size = 0;
    char lastByte = 0;
    if (file && std::fseek(file.get(), 0, SEEK_END) == 0) {
        const long at = std::ftell(file.get());
        size = at > 0 ? std::uint64_t(at) : 0;
        if (size > 0 && std::fseek(file.get(), at - 1, SEEK_SET) == 0)
            lastByte = char(std::fgetc(file.get()));
    }
    const JournalRead tooLarge{0, false, false, false, true, false, {}};
    auto whole = [&] {
        file.reset();
        if (size > wholeBytes)
            return tooLarge;
        return readWhole(path, out, currentTin, progress, refused, size);
    };
    if (!file)
        return whole();

    // A large file that does not end with its first element's end tag (cut short, or more
    // after the root) is checked first, so that the invoices before its error are not held
    // meanwhile.
    const bool large = size > kCheckFirstPieces * pieceBytes;
    const std::string endName = large ? endTagAtEnd(file.get(), size) : std::string();
    bool checkNext = large && endName.empty();
    bool checked = false;   // a check pass ran
    bool tailTest = large && !endName.empty();
    Pass pass{file.get(), size, lastByte, pieceBytes, wholeBytes, progress};
    for (;;) {
        PieceReader reader;
        reader.tin = currentTin;
        const bool checkOnly = checkNext;
        checked = checked || checkOnly;
        switch (pass.run(reader, checkOnly, tailTest && !checkOnly ? &endName : nullptr)) {
        case Pass::End::CheckFirst:
            checkNext = true;
            continue;
        case Pass::End::Whole:
            return whole();
        case Pass::End::Error:
            return JournalRead{pass.error, false, false, true, false, checked, {}};
        case Pass::End::ReadError: {
            JournalRead r;
            r.inPieces = true;
            r.readError = pass.readError;
            return r;
        }
        case Pass::End::Stopped:
            return JournalRead{0, false, true, true, false, checked, {}};
        case Pass::End::TooLarge:
            return tooLarge;
        case Pass::End::Read:
            break;
        }
        if (checkOnly) {   // no error: now read
            checkNext = tailTest = false;
            continue;
        }
        JournalRead r;
        r.inPieces = true;
        r.checkedFirst = checked;
        r.anyInvoice = reader.any();
        r.grand = reader.grand();
        handOver(reader.invoices, reader.tin, reader.refused, out, currentTin, refused);
        return r;
    }
}

}   // namespace veldra
