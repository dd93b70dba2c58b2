// Streamed reading of a journal file: chunks in, pieces cut between the root's children out,
// each piece read by the whole-document reader.
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/journal.h"

namespace veldra {

namespace {

constexpr std::size_t kChunkBytes = std::size_t(256) << 10;

bool isBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// Finds where the pieces may be cut. It knows just enough markup to keep its place: comments,
// processing instructions, character data sections, start tags (quoted attribute values
// skipped) and end tags. Anything else makes it give up, and the caller reads the file whole.
class PieceCutter {
public:
    enum class Step { More, Cut, Done, GiveUp };

    explicit PieceCutter(std::size_t pieceBytes) : pieceBytes_(pieceBytes) {}

    std::string buf;   // bytes not yet handed out as a piece
    std::string rootName;
    std::string rootTag;      // the root's start tag as written
    bool firstPiece = true;   // the first piece carries the prolog and the root tag itself

    // Scans on from where it stopped. More: needs bytes; Cut: a piece ends at `cutAt`;
    // Done: the root closed and its last piece ends at `cutAt`, the rest follows `restAt`.
    Step scan(bool atEnd) {
        for (;;) {
            const char *base = buf.data();
            const std::size_t end = buf.size();
            const void *lt = scan_ < end ? std::memchr(base + scan_, '<', end - scan_) : nullptr;
            if (!lt) {
                scan_ = end;
                return atEnd ? Step::GiveUp : Step::More;
            }
            const std::size_t p = std::size_t(static_cast<const char *>(lt) - base);
            scan_ = p;   // text before it needs no second look
            if (depth_ == 1 && p > pieceStart_ && p - pieceStart_ >= pieceBytes_) {
                cutAt = p;
                return Step::Cut;
            }
            const std::string_view rest(base + p, end - p);
            std::size_t close;   // index in `rest` just past the token
            auto need = [&](std::string_view opener, std::string_view closer) {
                const std::size_t at = rest.find(closer, opener.size());
                close = at == std::string_view::npos ? at : at + closer.size();
            };
            if (rest.size() < 9 && !atEnd)
                return Step::More;   // enough to tell the kind of any token
            if (rest.starts_with("<!--")) {
                need("<!--", "-->");
            } else if (rest.starts_with("<![CDATA[")) {
                if (depth_ == 0)
                    return Step::GiveUp;
                need("<![CDATA[", "]]>");
            } else if (rest.starts_with("<?")) {
                need("<?", "?>");
            } else if (rest.starts_with("</")) {
                close = rest.find('>');
                if (close != std::string_view::npos) {
                    ++close;
                    std::size_t n = 2;
                    while (n < close - 1 && !isBlankByte(rest[n]) && rest[n] != '>')
                        ++n;
                    if (depth_ == 0)
                        return Step::GiveUp;
                    if (--depth_ == 0) {
                        if (rest.substr(2, n - 2) != rootName)
                            return Step::GiveUp;
                        cutAt = p;
                        restAt = p + close;
                        return Step::Done;
                    }
                }
            } else if (rest.size() > 1 && rest[1] != '!') {
                close = startTagEnd(rest);
                if (close != std::string_view::npos) {
                    const bool empty = rest[close - 2] == '/';
                    if (depth_ == 0) {
                        std::size_t n = 1;
                        while (n < close && !isBlankByte(rest[n]) && rest[n] != '/' &&
                               rest[n] != '>')
                            ++n;
                        rootName = std::string(rest.substr(1, n - 1));
                        // A root Invoice is itself the one invoice; an empty root holds none.
                        if (empty || rootName.empty() || rootName == "Invoice")
                            return Step::GiveUp;
                        rootTag = std::string(rest.substr(0, close));
                    }
                    if (!empty)
                        ++depth_;
                }
            } else {
                return Step::GiveUp;   // a document type or stray markup
            }
            if (close == std::string_view::npos)
                return atEnd ? Step::GiveUp : Step::More;
            scan_ = p + close;
        }
    }

    // Drops the bytes before `cutAt`, which went out as a piece.
    void consumed() {
        buf.erase(0, cutAt);
        scan_ -= cutAt;
        pieceStart_ = 0;
        cutAt = 0;
        firstPiece = false;
    }

    std::size_t cutAt = 0, restAt = 0;

private:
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
    std::size_t pieceStart_ = 0;
    int depth_ = 0;
};

// The reader over pieces. Answers false when the piece does not parse.
struct PieceReader {
    JournalDocument doc;
    InvoiceList invoices;
    std::string tin;
    std::vector<std::string> refused;
    Money grand;
    bool any = false;

    bool read(std::string piece) {
        if (doc.parse(std::move(piece)) != 0)
            return false;
        grand += doc.readInvoices(
            invoices, tin,
            [this](std::size_t) {
                any = true;
                return true;
            },
            &refused);
        return true;
    }
};

// Hands a finished read over to the caller's list, TIN and refusals.
void handOver(InvoiceList &list, std::string &tin, std::vector<std::string> &why, InvoiceList &out,
              std::string &currentTin, std::vector<std::string> *refused) {
    out.insert(out.end(), std::make_move_iterator(list.begin()),
               std::make_move_iterator(list.end()));
    currentTin = std::move(tin);
    if (refused)
        refused->insert(refused->end(), why.begin(), why.end());
}

// The whole-document way, for what the pieces cannot stand for.
JournalRead readWhole(const std::string &path, InvoiceList &out, std::string &currentTin,
                      const std::function<bool(std::uint64_t, std::uint64_t)> &progress,
                      std::vector<std::string> *refused, std::uint64_t size) {
    JournalRead r;
    JournalDocument doc;
    r.error = doc.parseFile(path);
    if (r.error)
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
        return JournalRead{0, true, true, false, {}};
    handOver(list, tin, why, out, currentTin, refused);
    return r;
}

}   // namespace

JournalRead readJournalFile(const std::string &path, InvoiceList &out, std::string &currentTin,
                            const std::function<bool(std::uint64_t, std::uint64_t)> &progress,
                            std::vector<std::string> *refused, std::size_t pieceBytes) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    std::uint64_t size = 0;
    if (file && std::fseek(file.get(), 0, SEEK_END) == 0) {
        const long at = std::ftell(file.get());
        size = at > 0 ? std::uint64_t(at) : 0;
        std::rewind(file.get());
    }
    auto whole = [&] {
        file.reset();
        return readWhole(path, out, currentTin, progress, refused, size);
    };
    if (!file)
        return whole();

    PieceCutter cutter(pieceBytes);
    PieceReader reader;
    reader.tin = currentTin;
    std::uint64_t done = 0;
    bool atEnd = false;
    if (progress && !progress(0, size))
        return JournalRead{0, false, true, true, {}};
    for (;;) {
        const PieceCutter::Step step = cutter.scan(atEnd);
        if (step == PieceCutter::Step::GiveUp)
            return whole();
        if (step == PieceCutter::Step::More) {
            const std::size_t had = cutter.buf.size();
            cutter.buf.resize(had + kChunkBytes);
            const std::size_t got = std::fread(cutter.buf.data() + had, 1, kChunkBytes, file.get());
            cutter.buf.resize(had + got);
            done += got;
            atEnd = got < kChunkBytes;
            if (progress && !progress(done, size))
                return JournalRead{0, false, true, true, {}};
            continue;
        }
        // A piece: the root's start tag (the first piece has it in place, prolog before it),
        // the content cut so far, the root's end tag.
        std::string piece;
        const std::string_view content(cutter.buf.data(), cutter.cutAt);
        piece.reserve((cutter.firstPiece ? 0 : cutter.rootTag.size()) + content.size() +
                      cutter.rootName.size() + 3);
        if (!cutter.firstPiece)
            piece += cutter.rootTag;
        piece += content;
        piece += "</";
        piece += cutter.rootName;
        piece += '>';
        if (!reader.read(std::move(piece)))
            return whole();
        if (step == PieceCutter::Step::Done)
            break;
        cutter.consumed();
    }
    // After the root only blanks may follow; anything else is judged by the whole parse.
    for (;;) {
        const std::string_view after = std::string_view(cutter.buf).substr(cutter.restAt);
        for (char c : after)
            if (!isBlankByte(c))
                return whole();
        if (atEnd)
            break;
        cutter.buf.resize(kChunkBytes);
        cutter.restAt = 0;
        const std::size_t got = std::fread(cutter.buf.data(), 1, kChunkBytes, file.get());
        cutter.buf.resize(got);
        done += got;
        atEnd = got < kChunkBytes;
    }
    if (progress && !progress(done, size))
        return JournalRead{0, false, true, true, {}};

    JournalRead r;
    r.inPieces = true;
    r.anyInvoice = reader.any;
    r.grand = reader.grand;
    handOver(reader.invoices, reader.tin, reader.refused, out, currentTin, refused);
    return r;
}

}   // namespace veldra
