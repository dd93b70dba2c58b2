#include "store/table.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>

#include "core/neterr.h"
#include "platform/filelock.h"
#include "store/cdx.h"
#include "store/codec.h"
#include "store/fpt.h"

namespace veldra::store {

using namespace detail;
namespace fs = std::filesystem;

namespace {
constexpr std::int64_t kAppendLock = 0x7FFFFFFE;   // the header byte: appends and header updates
// Beyond the hold byte (record locks count down from the append lock): held by whoever waits
// for the append lock, so a batch letting it go stays out until the waiter had its turn; and
// the two bytes an append lock holder busy for long takes by turns (see store/lockwait.h).
constexpr std::int64_t kAppendWant = 0x80000000;
constexpr std::int64_t kAppendBeat = 0x80000002;
// The two bytes a holder of record locks takes by turns while it works without letting them go
// (it waits for a working peer, or walks the table under a lock).
constexpr std::int64_t kRowBeat = 0x80000004;
// Reserved bytes of the table header (other readers ignore them): the table's identity and
// the change stamp of its structural index (see store/cdx.h).
constexpr long long kStampOff = 20;
std::int64_t recordLockOffset(long rec) { return 0x7FFFFFFE - rec; }

bool g_hideDeleted = false;
// Set while checkTableFile opens a table: its index is looked at as it lies, never rebuilt.
thread_local bool inspecting = false;
// Tables of this process in a shared write batch (see setWriteBatch). Never destroyed: a table
// still open when the process ends leaves it when it closes.
std::set<Table::Impl *> &batching() {
    static auto *tables = new std::set<Table::Impl *>;
    return *tables;
}
// A header counting more records than the file holds whole.
std::string shortFileText(long counted, long holds) {
    return "zaglavlje tabele navodi " + std::to_string(counted) + " slogova, a fajl sadrži samo " +
           std::to_string(holds);
}

std::string g_driver = "DBFCDX";

// A record's first byte is blank (live) or "*" (deleted); anything else is damage.
bool soundFlag(char b) { return b == ' ' || b == '*'; }

std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

bool endsWithNoCase(const std::string &s, const std::string &suffix) {
    return s.size() >= suffix.size() && upper(s.substr(s.size() - suffix.size())) == upper(suffix);
}

// The existing file base + ext, the extension matched without regard to case; "" when none.
std::string findFile(const std::string &base, const std::string &ext) {
    std::error_code ec;
    if (fs::exists(base + ext, ec))
        return base + ext;
    fs::path p(base + ext);
    fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    std::string want = upper(p.filename().string());
    std::string stem = p.filename().string();
    stem.resize(stem.size() - ext.size());
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() == stem.size() + ext.size() && name.compare(0, stem.size(), stem) == 0 &&
            upper(name.substr(stem.size())) == upper(ext))
            return (p.parent_path().empty() ? fs::path(name) : p.parent_path() / name).string();
    }
    return {};
}

std::string stripDbf(const std::string &path) {
    return endsWithNoCase(path, ".dbf") ? path.substr(0, path.size() - 4) : path;
}

bool validName(const std::string &n) {
    if (n.empty() || n.size() > 10 || !(std::isalpha((unsigned char)n[0]) || n[0] == '_'))
        return false;
    for (char c : n)
        if (!(std::isalnum((unsigned char)c) || c == '_'))
            return false;
    return true;
}

// Checks and normalises a field list; "" when sound.
std::string normalise(Structure &fields) {
    if (fields.empty() || fields.size() > 255)
        return "tabela mora imati od 1 do 255 polja";
    std::set<std::string> names;
    int len = 1;
    for (FieldInfo &f : fields) {
        f.name = upper(f.name);
        f.type = char(std::toupper((unsigned char)f.type));
        if (!validName(f.name))
            return "neispravno ime polja \"" + f.name + "\"";
        if (!names.insert(f.name).second)
            return "polje " + f.name + " je navedeno dva puta";
        switch (f.type) {
        case 'C':
            if (f.width < 1 || f.width > 254)
                return "polje " + f.name + ": širina teksta mora biti od 1 do 254";
            f.dec = 0;
            break;
        case 'N':
            if (f.width < 1 || f.width > 20 || f.dec < 0 || (f.dec > 0 && f.dec > f.width - 2))
                return "polje " + f.name + ": neispravna širina ili decimale broja";
            break;
        case 'D':
            f.width = 8;
            f.dec = 0;
            break;
        case 'L':
            f.width = 1;
            f.dec = 0;
            break;
        case 'M':
            f.width = 10;
            f.dec = 0;
            break;
        default:
            return "polje " + f.name + ": nepoznat tip \"" + std::string(1, f.type) + "\"";
        }
        len += f.width;
    }
    if (len > 4000)
        return "slog je duži od 4000 bajtova";
    return {};
}

void todayYmd(unsigned char *p) {
    // The local date is looked up at most once a minute: every append stamps the header.
    static std::time_t last = 0;
    static unsigned char ymd[3];
    std::time_t now = std::time(nullptr);
    if (now - last >= 60 || now < last) {
        std::tm tm = *std::localtime(&now);
        ymd[0] = std::uint8_t((tm.tm_year + 1900) % 100);
        ymd[1] = std::uint8_t(tm.tm_mon + 1);
        ymd[2] = std::uint8_t(tm.tm_mday);
        last = now;
    }
    std::copy(ymd, ymd + 3, p);
}
}   // namespace

bool hideDeleted(std::optional<bool> set) {
    bool old = g_hideDeleted;
    if (set)
        g_hideDeleted = *set;
    return old;
}

std::string defaultDriver(std::optional<std::string> set) {
    std::string old = g_driver;
    if (set)
        g_driver = upper(*set);
    return old;
}

// ============================================================================ Impl

struct Table::Impl {
    std::string path, dbfFile;
    platform::HeldFile dbf;
    bool exclusive = false, readOnly = false;
    std::uint8_t version = 3, flags = 0;
    std::uint32_t hdrLen = 0, recLen = 0;
    long count = 0;
    FieldLayout layout;
    std::unique_ptr<Cdx> cdx;
    std::vector<std::unique_ptr<Cdx>> extra;
    struct Ord {
        Cdx *cdx;
        int tag;
    };
    std::vector<Ord> orders;
    int curOrder = 0;
    std::unique_ptr<Fpt> fpt;
    long recno = 0;
    bool eof = true, bof = false, found = false;
    std::string buf, orig;
    bool dirty = false;
    std::set<long> locks;
    // Records appended since `diskCount`, kept here and written in one go, with the count that
    // takes them in: in exclusive use (at commit, close, or when the block grows large), and
    // in a shared write batch while it holds the append lock (then nobody else sees them
    // before they are written, and they are locked by us without a lock call of their own).
    std::string tail;
    long diskCount = 0;
    // Shared write batch: the rows appended, and the index locks, are let go together every
    // kBatchRows rows or kBatchMs milliseconds, on a lock another process waits for, at
    // commit, close and when the batch ends.
    static constexpr int kBatchRows = 4096;
    static constexpr int kBatchMs = 50;
    bool batch = false;
    bool appendHeld = false;     // the batch holds the append lock; `tail` may hold rows
    bool appendLocked = false;   // this table holds the append lock now (batch or one row)
    // Waits for the append lock and the indexes' locks: how long once the holder shows no
    // progress, and the holder found stuck.
    int patienceMs = kLockWaitMs;
    Waiting appendWaiting;
    Beat appendBeat;
    // Waits for a record lock another process holds, and the beat of the ones held here.
    Waiting rowWaiting;
    Beat rowBeat;
    int batchRows = 0;
    std::chrono::steady_clock::time_point batchStart;
    bool opened = false;
    // A record appended and not yet written: it stands as recno (count + 1 until written;
    // in shared use its final number is taken when it is written).
    bool appending = false;
    // A write, resize or sync failed: the table takes no more writes until it is reopened.
    bool ioFailed = false;
    // Rows accepted (appended, or changed under their lock) that never reached the table file.
    long failedRows = 0;
    ErrorRecord cause;   // the failure that made the table refuse writes
    void noteCause(const ErrorRecord &rec) {
        if (cause.description.empty())
            cause = rec;
    }
    // An index failed a write: the table refuses writes from now on, with the index's reason.
    void indexFailed() {
        ioFailed = true;
        indexFailedCause();
    }
    void indexFailedCause() {
        for (Cdx *c : indexFiles())
            if (c->failed() && cause.description.empty())
                cause = c->failure();
    }
    std::uint32_t ident = 0;   // the table's identity in its header (binds its index)
    // Header bytes 8 to 19 as opened (lengths, reserved bytes): a row appended alone writes
    // its count and the index's change stamp in one write of bytes 1 to 27.
    unsigned char hdrMid[12] = {};
    bool holdStamp = false;   // the index's stamp waits for the count's write
    bool stampHeld = false;
    std::uint32_t heldGen = 0;
    // Records found damaged at open (first byte neither blank nor "*"): the first numbers
    // and the count.
    static constexpr std::size_t kDamagedKept = 100;
    std::vector<long> damaged;
    long damagedCount = 0;
    Table::CutRepair cut;   // what the open did to a table cut short
    // Opened to be looked at as the files lie (checkTableFile): why its index would not be
    // used as it is, "" when it would.
    std::string inspectFault;

    ~Impl() {
        closeAll();
        batching().erase(this);
    }

    // Calls fn(record number, record bytes) for records 1 .. n as the file holds them, read
    // in blocks of about a megabyte; false on a read failure.
    bool readRecords(long n, const std::function<void(long, const char *)> &fn) {
        const long chunk = std::max<long>(1, (1 << 20) / long(recLen));
        std::string data;
        for (long r = 1; r <= n; r += chunk) {
            beatHeld();   // a check or rebuild under the locks shows those waiting it works
            waitTick();   // and the window answers meanwhile
            long k = std::min(chunk, n - r + 1);
            data.resize(std::size_t(k) * recLen);
            if (dbf.pread(data.data(), (long long)data.size(),
                          hdrLen + std::int64_t(r - 1) * recLen) != (long long)data.size())
                return false;
            for (long i = 0; i < k; ++i)
                fn(r + i, data.data() + std::size_t(i) * recLen);
        }
        return true;
    }

    // Notes the records whose first byte is damaged; false on a read failure.
    bool findDamaged() {
        return readRecords(count, [this](long r, const char *rec) {
            if (soundFlag(rec[0]))
                return;
            if (damaged.size() < kDamagedKept)
                damaged.push_back(r);
            ++damagedCount;
        });
    }

    // A failed write of the table file: reported with the file named; the table's indexes
    // keep their crash marks on disk, so the next open rebuilds them from the table.
    bool dataFailed(const std::string &why, int rows = 1) {
        int e = errno;
        ioFailed = true;
        failedRows += rows;
        for (Cdx *c : indexFiles())
            c->abandon();
        settleStoreError(GenCode::Write, dbfFile, "WRITE", why, e);
        noteCause(lastFailure());
        return false;
    }

    // A refused call the caller sees (append); `lost` when a row it had accepted is dropped.
    bool refuseAfterFailure(const char *op, bool lost = true) {
        if (lost)
            ++failedRows;
        return settleStoreError(
            GenCode::Write, dbfFile, op,
            "posle ranije greške upisa tabela ne prima izmene dok se ponovo ne otvori");
    }

    long tailRows() const { return long(tail.size() / recLen); }

    bool writeTail() {
        if (tail.empty())
            return true;
        long rows = tailRows();
        tail.push_back('\x1A');
        bool ok = dbf.pwrite(tail.data(), (long long)tail.size(),
                             hdrLen + std::int64_t(diskCount) * recLen) == (long long)tail.size();
        // The count follows the records, so a failure or a kill between them hides the block.
        if (ok) {
            unsigned char h[7];
            todayYmd(h);
            putLe32(h + 3, std::uint32_t(diskCount + rows));
            ok = dbf.pwrite(h, 7, 1) == 7;
        }
        tail.clear();
        if (!ok) {
            count = diskCount;
            return dataFailed("slogovi se ne mogu upisati", int(rows));
        }
        // Rows of ours now visible to others get their locks (none of them can hold one yet).
        if (!exclusive)
            for (auto it = locks.upper_bound(diskCount); it != locks.end(); ++it)
                if (*it <= diskCount + rows)
                    platform::lockRange(dbf.fd(), recordLockOffset(*it), 1,
                                        platform::LockKind::Exclusive);
        diskCount += rows;
        return true;
    }

    bool writeStamp(std::uint32_t gen) {
        if (holdStamp) {
            heldGen = gen;
            stampHeld = true;
            return true;
        }
        unsigned char b[4];
        putLe32(b, gen);
        return dbf.pwrite(b, 4, kStampOff + 4) == 4;
    }

    // Gives a table without an identity one (under the append lock in shared use, so two
    // openers agree on it).
    bool giveIdentity() {
        std::uint32_t gen = 0;
        readStamp(ident, gen);
        if (ident != 0 || readOnly)
            return true;
        if (!exclusive && !takeAppendLock(100))
            return true;   // another opener is at it; the next open binds
        readStamp(ident, gen);
        bool ok = true;
        if (ident == 0) {
            unsigned char b[8];
            putLe32(b, randomStamp());
            putLe32(b + 4, 0);
            ok = dbf.pwrite(b, 8, kStampOff) == 8;
            readStamp(ident, gen);
        }
        if (!exclusive)
            platform::unlockRange(dbf.fd(), kAppendLock, 1);
        return ok;
    }

    // A header counting more records than the file holds whole, found at open: a crash while
    // appending left the header on disk without the records it takes in (never committed, as
    // a commit syncs). Under the append lock, which every appender holds while it writes its
    // records and then the count, the count and the size are read again (another opener may
    // have mended the table meanwhile); when the file is still short, it keeps its whole
    // records: a cut record at its end is dropped, the end-of-file mark follows the last
    // whole record, the count is set to them and the index's change stamp is renewed, so the
    // index is rebuilt and no key points past the end. `count` is the count to use. Busy when
    // the append lock's holder shows no progress for the patience.
    enum class Mend { Done, Busy, Failed };
    Mend mendCut(long &count) {
        if (!exclusive) {
            appendWaiting.patienceMs = patienceMs;
            if (!waitAppendLock(true))
                return Mend::Busy;
            appendLocked = true;
        }
        Mend result = Mend::Done;
        unsigned char c[4];
        if (dbf.pread(c, 4, 4) != 4) {
            result = Mend::Failed;
            settleStoreError(GenCode::Read, dbfFile, "OPEN",
                             "zaglavlje tabele se ne može pročitati", errno);
        } else {
            count = long(le32(c));
            const long long size = dbf.size();
            if (std::int64_t(hdrLen) + std::int64_t(count) * recLen > size) {
                const long whole = long((size - hdrLen) / recLen);
                const long long end = hdrLen + std::int64_t(whole) * recLen;
                long long partial = size - end;
                char last = 0;
                // A lone end-of-file mark after the last whole record is no cut record.
                if (partial == 1 && dbf.pread(&last, 1, end) == 1 && last == '\x1A')
                    partial = 0;
                unsigned char h[7];
                todayYmd(h);
                putLe32(h + 3, std::uint32_t(whole));
                std::uint32_t id = 0, gen = 0;
                readStamp(id, gen);
                unsigned char stamp[4];
                putLe32(stamp, randomStamp(gen));
                // The records first, then the count: a crash in between leaves a table this
                // open mends again.
                const char eofMark = '\x1A';
                if (!dbf.truncate(end + 1) || dbf.pwrite(&eofMark, 1, end) != 1 ||
                    dbf.pwrite(h, 7, 1) != 7 || dbf.pwrite(stamp, 4, kStampOff + 4) != 4 ||
                    !dbf.sync()) {
                    result = Mend::Failed;
                    settleStoreError(GenCode::Write, dbfFile, "OPEN",
                                     shortFileText(count, whole) + "; tabela se ne može popraviti",
                                     errno);
                } else {
                    cut = {count, whole, long(partial)};
                    count = whole;
                }
            }
        }
        if (!exclusive)
            unlockAppend();
        return result;
    }

    bool readStamp(std::uint32_t &id, std::uint32_t &gen) {
        unsigned char b[8];
        if (dbf.pread(b, 8, kStampOff) != 8)
            return false;
        id = le32(b);
        gen = le32(b + 4);
        return true;
    }

    bool closeAll() {
        if (!dbf.isOpen())
            return true;
        bool ok = flush();
        ok = releaseBatches() && ok;
        if (cdx)
            ok = cdx->close() && ok;
        for (auto &c : extra)
            ok = c->close() && ok;
        releaseLocks();
        if (fpt)
            fpt->close();
        dbf.close();
        return ok;
    }

    void error(int code, const std::string &op, const std::string &desc,
               const std::string &file = {}) {
        raiseStoreError(code, file.empty() ? dbfFile : file, op, desc);
    }

    std::string blank() const {
        std::string b(recLen, ' ');
        return b;
    }

    long fileRecords() {
        long long size = dbf.size();
        if (size < hdrLen)
            return 0;
        return long((size - hdrLen) / recLen);
    }

    // The record count as it stands on disk now (another process may have appended).
    long readCount() {
        if ((exclusive && opened) || appendHeld)
            return count;   // nobody else appends; the tail may not be on disk yet
        unsigned char c[4];
        if (dbf.pread(c, 4, 4) == 4) {
            long n = long(le32(c));
            // Never beyond the data actually present: a short file stays readable.
            if (n != count && std::int64_t(hdrLen) + std::int64_t(n) * recLen > dbf.size())
                n = fileRecords();
            count = n;
        }
        return count;
    }

    bool readRecord(long r, std::string &out) {
        out.resize(recLen);
        if (r < 1)
            return false;
        if (r > count && (exclusive || readCount() < r))
            return false;
        if (r > diskCount && r <= diskCount + tailRows()) {
            out.assign(tail, std::size_t(r - diskCount - 1) * recLen, recLen);
            return true;
        }
        if (exclusive && r > diskCount)
            return false;
        return dbf.pread(out.data(), recLen, hdrLen + std::int64_t(r - 1) * recLen) ==
               (long long)recLen;
    }

    // A damaged record is no row to stand on: neither live nor deleted, whatever its fields.
    bool visible(const std::string &rec) const {
        return soundFlag(rec[0]) && !(g_hideDeleted && rec[0] == '*');
    }

    void setEof() {
        recno = count + 1;
        eof = true;
        buf = orig = blank();
    }

    bool position(long r) {
        std::string rec;
        if (!readRecord(r, rec)) {
            setEof();
            return false;
        }
        buf = orig = rec;
        recno = r;
        eof = false;
        return true;
    }

    std::string keyOf(const Ord &o, const std::string &rec) const {
        return o.cdx->keyExpr(o.tag).eval(rec.data());
    }

    RecordSource source(bool structural = false) {
        RecordSource s;
        if (structural) {
            s.readStamp = [this](std::uint32_t &id, std::uint32_t &gen) {
                return readStamp(id, gen);
            };
            s.writeStamp = [this](std::uint32_t gen) { return writeStamp(gen); };
        }
        s.count = [this] { return readCount(); };
        s.forEach = [this](const std::function<void(long, const char *)> &fn) {
            return writeTail() && readRecords(readCount(), fn);
        };
        return s;
    }

    std::vector<Cdx *> indexFiles() {
        std::vector<Cdx *> v;
        if (cdx)
            v.push_back(cdx.get());
        for (auto &c : extra)
            v.push_back(c.get());
        return v;
    }

    // The locks this table holds show whoever waits for them that it works: while it walks
    // under them, and while it waits itself for a holder that works.
    void beatHeld() {
        if (appendLocked)
            appendBeat.tick(dbf, kAppendBeat);
        if (!exclusive && !locks.empty())
            rowBeat.tick(dbf, kRowBeat);
        for (Cdx *c : indexFiles())
            c->beatIfHeld();
    }

    void applyPatience() {
        appendWaiting.patienceMs = patienceMs;
        appendWaiting.stuck = false;
        appendWaiting.onProgress = [this] { beatHeld(); };
        rowWaiting.patienceMs = patienceMs;
        rowWaiting.stuck = false;
        rowWaiting.onProgress = [this] { beatHeld(); };
        for (Cdx *c : indexFiles()) {
            c->setPatience(patienceMs);
            c->onWaitProgress([this] { beatHeld(); });
        }
    }

    void unlockAppend() {
        appendBeat.stop(dbf, kAppendBeat);
        platform::unlockRange(dbf.fd(), kAppendLock, 1);
        appendLocked = false;
    }

    void rebuildOrders() {
        applyPatience();
        orders.clear();
        if (cdx)
            for (int t = 0; t < cdx->tagCount(); ++t)
                orders.push_back({cdx.get(), t});
        for (auto &c : extra)
            for (int t = 0; t < c->tagCount(); ++t)
                orders.push_back({c.get(), t});
    }

    // Writes the pending record change (or the appended record) and its keys. False when it
    // could not be stored (settled failure).
    bool flush() {
        if (appending)
            return storeNew();
        if (!dirty || eof)
            return true;
        dirty = false;
        if (ioFailed) {
            buf = orig;
            return refuseAfterFailure("WRITE");
        }
        struct Change {
            const Ord *o;
            std::string oldKey, newKey;
        };
        std::vector<Change> changes;
        for (const Ord &o : orders) {
            std::string ok = keyOf(o, orig), nk = keyOf(o, buf);
            if (ok != nk)
                changes.push_back({&o, std::move(ok), std::move(nk)});
        }
        std::vector<Cdx *> files;
        for (auto &c : changes)
            if (std::find(files.begin(), files.end(), c.o->cdx) == files.end())
                files.push_back(c.o->cdx);
        bool ok = true;
        for (Cdx *c : files)
            ok = c->beginWrite() && ok;
        const bool began = ok;
        if (ok) {
            if (recno > diskCount && recno <= diskCount + tailRows())
                tail.replace(std::size_t(recno - diskCount - 1) * recLen, recLen, buf);
            else if (dbf.pwrite(buf.data(), recLen, hdrLen + std::int64_t(recno - 1) * recLen) !=
                     (long long)recLen)
                ok = dataFailed("slog " + std::to_string(recno) + " se ne može upisati");
        }
        if (ok)
            for (auto &c : changes) {
                c.o->cdx->remove(c.o->tag, c.oldKey, std::uint32_t(recno));
                c.o->cdx->insert(c.o->tag, c.newKey, std::uint32_t(recno));
            }
        bool indexed = true;
        for (Cdx *c : files)
            indexed = c->endWrite(-1) && indexed;
        if (!ok || !indexed) {
            if (!began)
                notBegun(files);
            else if (ok)
                indexFailed();   // stored in the table; its keys come back with the rebuild
            buf = orig;
            return false;
        }
        orig = buf;
        batchTick();
        return true;
    }

    // A change refused before anything was written, as an index would not begin it: another
    // process kept its lock (the caller sees NETERR; the table takes later writes), or the
    // index failed earlier (the table refuses writes from now on). The row is counted lost.
    // Answers false.
    bool notBegun(const std::vector<Cdx *> &files) {
        ++failedRows;
        Cdx *held = nullptr;
        for (Cdx *c : files)
            if (c->busy())
                held = c;
        if (!held) {
            indexFailed();
            return false;
        }
        NETERR(true);
        return settleStoreError(GenCode::Lock, held->fileName(), "WRITE",
                                "indeks je zaključan (drugi program ga menja)");
    }

    // Takes the append lock, waiting at most `waitMs` for another process to let it go (an
    // opener's short wait) and letting our batches go first (their holder may wait for them).
    bool takeAppendLock(int waitMs) {
        auto r =
            platform::lockRangeWithin(dbf.fd(), kAppendLock, 1, platform::LockKind::Exclusive, 0);
        if (r == platform::LockResult::Busy) {
            releaseBatches();
            r = platform::lockRangeWithin(dbf.fd(), kAppendLock, 1, platform::LockKind::Exclusive,
                                          waitMs);
        }
        return r == platform::LockResult::Ok;
    }

    // Takes the append lock (take = false: waits until it is free), waiting as long as its
    // holder works and letting our batches go first (their holder may wait for them). False
    // when its holder showed no progress for the patience or the lock cannot be taken.
    bool waitAppendLock(bool take) {
        auto r =
            take ? platform::lockRange(dbf.fd(), kAppendLock, 1, platform::LockKind::Exclusive)
            : platform::rangeLockedByOther(dbf.fd(), kAppendLock, 1, platform::LockKind::Exclusive)
                ? platform::LockResult::Busy
                : platform::LockResult::Ok;
        if (r == platform::LockResult::Busy) {
            releaseBatches();
            // A holder at work moves the record count as it writes its rows, or beats.
            const Watch watch{&dbf, 4, 4, kAppendBeat};
            r = waitForLock(dbf, kAppendLock, platform::LockKind::Exclusive, take, kAppendWant, -1,
                            watch, appendWaiting);
        }
        return r == platform::LockResult::Ok;
    }

    // Writes the appended record, filled, at the end of the table: the record first, then
    // the count that takes it in, then its keys. A kill before the count leaves no row.
    bool storeNew() {
        appending = false;
        dirty = false;
        locks.erase(recno);
        if (ioFailed) {
            setEof();
            return refuseAfterFailure("APPEND");
        }
        // The append lock is held from here to the end of the write (in a batch, until the
        // batch lets go); it is waited for as long as its holder works, as the row must not
        // be lost now.
        if (!exclusive && !appendHeld) {
            if (!waitAppendLock(true)) {
                setEof();
                ++failedRows;
                NETERR(true);
                return settleStoreError(
                    GenCode::AppendLock, dbfFile, "APPEND",
                    "slog se ne može dodati: drugi program drži tabelu zaključanu");
            }
            appendLocked = true;
            if (batch) {
                diskCount = readCount();
                appendHeld = true;
            }
        }
        long n = exclusive || appendHeld ? count : readCount();
        auto files = indexFiles();
        bool ok = true;
        // A row written alone: the index marks its change first (its stamp, bound to the
        // table, goes down with the count below; until then the index's own mark stands).
        holdStamp = !exclusive && !appendHeld && ident != 0;
        stampHeld = false;
        for (Cdx *c : files)
            ok = c->beginWrite() && ok;
        holdStamp = false;
        const bool began = ok;
        if (ok && (exclusive || appendHeld)) {
            tail += buf;
        } else if (ok) {
            std::string rec = buf;
            rec.push_back('\x1A');
            unsigned char h[27];
            todayYmd(h);
            putLe32(h + 3, std::uint32_t(n + 1));
            long long hn = 7;
            if (stampHeld) {
                std::memcpy(h + 7, hdrMid, sizeof hdrMid);
                putLe32(h + 19, ident);
                putLe32(h + 23, heldGen);
                hn = 27;
            }
            if (dbf.pwrite(rec.data(), (long long)rec.size(), hdrLen + std::int64_t(n) * recLen) !=
                    (long long)rec.size() ||
                dbf.pwrite(h, hn, 1) != hn)
                ok = dataFailed("slog se ne može dodati");
        }
        stampHeld = false;
        if (ok) {
            count = n + 1;
            recno = count;
            for (const Ord &o : orders)
                o.cdx->insert(o.tag, keyOf(o, buf), std::uint32_t(count));
        }
        bool indexed = true;
        for (Cdx *c : files)
            indexed = c->endWrite(ok ? count : -1) && indexed;
        if (ok && !exclusive && !locks.count(recno))
            lockRecord(recno);   // a record beyond the old count: nobody else can hold it
        if (!exclusive && !appendHeld)
            unlockAppend();
        if (!ok) {
            setEof();
            if (!began)
                notBegun(files);   // a failed write of the row counted itself
            return false;
        }
        orig = buf;
        if (!indexed) {
            indexFailed();   // the row is in the table; the next open rebuilds its keys
            return false;
        }
        if (tail.size() >= (1u << 20) && !(appendHeld ? releaseBatches() : writeTail()))
            return false;
        batchTick();
        return true;
    }

    // Lets other processes in: the batch's rows are written with their count first, then
    // the indexes that point at them, then the append lock goes. False when a write failed.
    bool releaseBatches() {
        const bool held = appendHeld;
        bool ok = writeBatchRows();
        for (Cdx *c : indexFiles())
            c->releaseBatch();
        batchRows = 0;
        // Someone waits to append: they go first, as with the index (only now: until the
        // index pages are out, a reader could find a row of ours without its key).
        if (held)
            yieldTo(dbf, kAppendWant, 50);
        return ok;
    }

    // The batch's rows and their count go to the file and other processes may append again;
    // the indexes stay held. False when the write failed.
    bool writeBatchRows() {
        bool ok = writeTail();
        if (appendHeld) {
            unlockAppend();
            appendHeld = false;
        }
        return ok;
    }

    void batchTick() {
        if (!batch)
            return;
        auto now = std::chrono::steady_clock::now();
        if (batchRows++ == 0)
            batchStart = now;
        if (batchRows >= kBatchRows || now - batchStart >= std::chrono::milliseconds(kBatchMs))
            releaseBatches();
    }

    // A row of ours not yet written (in the batch's tail) is locked without a lock call.
    bool unwritten(long r) const { return appendHeld && r > diskCount; }

    void releaseLocks() {
        if (!exclusive) {
            rowBeat.stop(dbf, kRowBeat);
            for (long r : locks)
                if (!unwritten(r))
                    platform::unlockRange(dbf.fd(), recordLockOffset(r), 1);
        }
        locks.clear();
    }

    // Locks record r. `wait`: a lock another process holds is waited for as long as its holder
    // works (appends, or beats while it waits itself or walks under a lock), until it shows
    // no progress for the patience.
    bool lockRecord(long r, bool wait = false) {
        if (locks.count(r))
            return true;
        if (!exclusive && !unwritten(r) &&
            platform::lockRange(dbf.fd(), recordLockOffset(r), 1, platform::LockKind::Exclusive) !=
                platform::LockResult::Ok) {
            // Its holder may be waiting for our index lock to write that record.
            releaseBatches();
            const Watch watch{&dbf, 4, 4, kRowBeat};
            if (!wait || waitForLock(dbf, recordLockOffset(r), platform::LockKind::Exclusive, true,
                                     -1, -1, watch, rowWaiting) != platform::LockResult::Ok)
                return false;
        }
        locks.insert(r);
        return true;
    }

    bool canWrite(const char *op) {
        if (readOnly) {
            error(GenCode::Write, op, "tabela je otvorena samo za čitanje");
            return false;
        }
        if (eof) {
            error(GenCode::Write, op, "nema tekućeg sloga (kraj tabele)");
            return false;
        }
        if (!exclusive && !locks.count(recno)) {
            error(GenCode::Lock, op, "slog " + std::to_string(recno) + " nije zaključan");
            return false;
        }
        // Writing it back, changed, would pass it off as sound: it stays as it was found.
        if (!appending && !soundFlag(orig[0]))
            return settleStoreError(GenCode::Corruption, dbfFile, op,
                                    "slog " + std::to_string(recno) +
                                        " je oštećen (prvi bajt nije ni razmak ni \"*\") i "
                                        "ne menja se");
        return true;
    }

    // ---- movement through the controlling order or record order
    // The neighbouring visible record in the controlling order; its bytes go to `data`.
    bool nextFrom(long r, const std::string &rec, bool forward, long &out, std::string &data) {
        if (curOrder == 0) {
            long x = r;
            for (;;) {
                x += forward ? 1 : -1;
                if (x < 1)
                    return false;
                if (!readRecord(x, data))
                    return false;
                if (visible(data)) {
                    out = x;
                    return true;
                }
            }
        }
        const Ord &o = orders[curOrder - 1];
        KeyPos from{keyOf(o, rec), std::uint32_t(r)}, p;
        for (long guard = 0;; ++guard) {
            bool ok = forward ? o.cdx->next(o.tag, from, p) : o.cdx->prev(o.tag, from, p);
            if (!ok)
                return false;
            if (readRecord(p.rec, data) && visible(data)) {
                out = p.rec;
                return true;
            }
            from = p;
        }
    }

    bool edgeRecord(bool top, long &out, std::string &data) {
        if (curOrder == 0) {
            long n = exclusive ? count : readCount();
            return nextFrom(top ? 0 : n + 1, blank(), top, out, data);
        }
        const Ord &o = orders[curOrder - 1];
        KeyPos p;
        if (!(top ? o.cdx->first(o.tag, p) : o.cdx->last(o.tag, p)))
            return false;
        if (readRecord(p.rec, data) && visible(data)) {
            out = p.rec;
            return true;
        }
        std::string at = data;
        return nextFrom(p.rec, at, top, out, data);
    }

    // First (top) or last visible record in the controlling order; end of file with BOF set
    // when there is none.
    void goEdge(bool top) {
        flush();
        bof = false;
        found = false;
        long r;
        std::string data;
        if (edgeRecord(top, r, data)) {
            place(r, data);
            return;
        }
        readCount();
        setEof();
        bof = true;
    }

    void place(long r, std::string &data) {
        buf = data;
        orig = std::move(data);
        recno = r;
        eof = false;
    }
};

// While a call waits for a lock, the process's other tables hold none of their batch's locks:
// the one waited for may be held by a program that itself waits on one of them.
const bool g_waitHookSet = [] {
    detail::beforeLockWait = [](const Cdx *waiter) {
        for (Table::Impl *t : batching()) {
            auto files = t->indexFiles();
            if (std::find(files.begin(), files.end(), waiter) == files.end())
                t->releaseBatches();
        }
    };
    return true;
}();

// ============================================================================ Table

Table::Table(std::unique_ptr<Impl> d) : d_(std::move(d)) {}
Table::~Table() = default;

bool Table::create(const std::string &pathIn, const Structure &fieldsIn) {
    std::string path = stripDbf(pathIn);
    Structure fields = fieldsIn;
    std::string existing = findFile(path, ".DBF");
    std::string file = existing.empty() ? path + ".DBF" : existing;
    std::string why = normalise(fields);
    if (!why.empty()) {
        raiseStoreError(GenCode::Create, file, "CREATE", why);
        return false;
    }
    if (!existing.empty() && platform::isHeldByOther(existing)) {
        settleStoreError(GenCode::Shared, file, "CREATE", "tabelu drži otvorenu drugi program");
        return false;
    }
    platform::HeldFile f;
    if (!f.open(file, platform::ReadWrite | platform::Create | platform::Truncate,
                platform::LockKind::Exclusive)) {
        settleStoreError(GenCode::Create, file, "CREATE", "tabela se ne može napraviti", f.error());
        return false;
    }
    bool memo = std::any_of(fields.begin(), fields.end(), [](auto &x) { return x.type == 'M'; });
    std::size_t hdrLen = 32 + 32 * fields.size() + 1;
    std::vector<unsigned char> h(hdrLen + 1, 0);
    h[0] = memo ? 0xF5 : 0x03;
    todayYmd(&h[1]);
    int recLen = 1, off = 1;
    for (auto &x : fields)
        recLen += x.width;
    putLe16(&h[8], std::uint16_t(hdrLen));
    putLe16(&h[10], std::uint16_t(recLen));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        unsigned char *p = &h[32 + 32 * i];
        std::memcpy(p, fields[i].name.data(), fields[i].name.size());
        p[11] = std::uint8_t(fields[i].type);
        putLe32(p + 12, std::uint32_t(off));
        p[16] = std::uint8_t(fields[i].width);
        p[17] = std::uint8_t(fields[i].dec);
        off += fields[i].width;
    }
    putLe32(&h[kStampOff], randomStamp());
    h[hdrLen - 1] = 0x0D;
    h[hdrLen] = 0x1A;
    if (f.pwrite(h.data(), (long long)h.size(), 0) != (long long)h.size()) {
        settleStoreError(GenCode::Write, file, "CREATE", "tabela se ne može upisati", errno);
        return false;
    }
    if (memo) {
        std::string fpt = findFile(path, ".FPT");
        if (fpt.empty())
            fpt = path + ".FPT";
        if (!Fpt::create(fpt)) {
            settleStoreError(GenCode::Create, fpt, "CREATE", "memo fajl se ne može napraviti",
                             errno);
            return false;
        }
    }
    std::string cdx = findFile(path, ".cdx");
    std::error_code ec;
    if (!cdx.empty())
        fs::remove(cdx, ec);
    return true;
}

std::unique_ptr<Table> Table::open(const std::string &pathIn, bool exclusive, bool readOnly) {
    auto d = std::make_unique<Impl>();
    d->path = stripDbf(pathIn);
    d->exclusive = exclusive;
    d->readOnly = readOnly;
    d->dbfFile = findFile(d->path, ".DBF");
    if (d->dbfFile.empty()) {
        raiseStoreError(GenCode::Open, d->path + ".DBF", "OPEN", "tabela ne postoji", ENOENT);
        return nullptr;
    }
    auto kind = exclusive ? platform::LockKind::Exclusive : platform::LockKind::Shared;
    if (!d->dbf.open(d->dbfFile, platform::ReadWrite, kind)) {
        int e = d->dbf.error();
        if (e != EAGAIN && readOnly && !exclusive)
            d->dbf.open(d->dbfFile, platform::Read, kind);
        if (!d->dbf.isOpen()) {
            e = d->dbf.error();
            if (e == EAGAIN) {
                NETERR(true);
                return nullptr;
            }
            settleStoreError(GenCode::Open, d->dbfFile, "OPEN", "tabela se ne može otvoriti", e);
            return nullptr;
        }
        d->readOnly = true;
    }
    auto corrupt = [&](const std::string &why) {
        settleStoreError(GenCode::Corruption, d->dbfFile, "OPEN", why);
        return nullptr;
    };
    long long size = d->dbf.size();
    unsigned char h[32];
    if (size < 32 + 32 + 1 || d->dbf.pread(h, 32, 0) != 32)
        return corrupt("fajl je prekratak za tabelu");
    d->version = h[0];
    switch (d->version) {
    case 0x03:
    case 0x83:
    case 0x8B:
    case 0xF5:
    case 0x30:
    case 0x31:
        break;
    default:
        return corrupt("fajl nije dBASE tabela (nepoznata oznaka verzije)");
    }
    long count = long(le32(h + 4));
    d->hdrLen = le16(h + 8);
    d->recLen = le16(h + 10);
    std::memcpy(d->hdrMid, h + 8, sizeof d->hdrMid);
    d->flags = h[28];
    if (d->hdrLen < 32 + 32 + 1)
        return corrupt("zaglavlje tabele navodi neispravnu dužinu zaglavlja");
    // A file cut inside its header (or a header length that is not true) cannot be mended.
    if (d->hdrLen > size)
        return corrupt("fajl ima samo " + std::to_string(size) +
                       " bajtova, a zaglavlje tabele navodi da samo zaglavlje ima " +
                       std::to_string(d->hdrLen));
    std::vector<unsigned char> hdr(d->hdrLen);
    if (d->dbf.pread(hdr.data(), d->hdrLen, 0) != (long long)d->hdrLen)
        return corrupt("zaglavlje tabele se ne može pročitati");
    int off = 1;
    bool terminated = false;
    for (std::size_t p = 32; p + 1 <= d->hdrLen; p += 32) {
        if (hdr[p] == 0x0D) {
            terminated = true;
            break;
        }
        if (p + 32 > d->hdrLen)
            break;
        FieldInfo f;
        const char *nm = reinterpret_cast<const char *>(&hdr[p]);
        f.name = upper(std::string(nm, strnlen(nm, 11)));
        f.type = char(std::toupper(hdr[p + 11]));
        f.width = hdr[p + 16];
        f.dec = hdr[p + 17];
        bool ok = validName(f.name) && f.width > 0;
        switch (f.type) {
        case 'C':
            break;
        case 'N':
        case 'F':
            ok = ok && f.width <= 20 && f.dec <= f.width;
            f.type = 'N';
            break;
        case 'D':
            ok = ok && f.width == 8;
            break;
        case 'L':
            ok = ok && f.width == 1;
            break;
        case 'M':
            ok = ok && f.width == 10;
            break;
        default:
            return corrupt("polje " + f.name + " ima tip \"" + std::string(1, f.type) +
                           "\", koji se ne podržava");
        }
        if (!ok)
            return corrupt("opis polja " + std::to_string((p - 32) / 32 + 1) + " nije ispravan");
        d->layout.offsets.push_back(off);
        off += f.width;
        d->layout.fields.push_back(f);
    }
    if (!terminated || d->layout.fields.empty())
        return corrupt("opis polja tabele nije završen");
    if (std::uint32_t(off) != d->recLen)
        return corrupt("zaglavlje tabele navodi dužinu sloga " + std::to_string(d->recLen) +
                       ", a polja zauzimaju " + std::to_string(off));
    // The size is taken again now, after the count: another process appending meanwhile
    // writes its record before the count that takes it in, so the file is never found shorter
    // than a count read before it (taking the size first made a sound table look cut short).
    size = d->dbf.size();
    if (std::int64_t(d->hdrLen) + std::int64_t(count) * d->recLen > size) {
        // A table that may only be read (or is only looked at) is not mended: it is refused.
        if (d->readOnly || inspecting)
            return corrupt(shortFileText(count, d->fileRecords()));
        switch (d->mendCut(count)) {
        case Impl::Mend::Done:
            break;
        case Impl::Mend::Busy:
            NETERR(true);
            return nullptr;
        case Impl::Mend::Failed:
            return nullptr;
        }
    }
    d->count = d->diskCount = count;
    if (!d->findDamaged())
        return corrupt("slogovi tabele se ne mogu pročitati");
    bool memo = std::any_of(d->layout.fields.begin(), d->layout.fields.end(),
                            [](auto &x) { return x.type == 'M'; });
    if (memo) {
        std::string fpt = findFile(d->path, ".FPT");
        std::string err;
        d->fpt = std::make_unique<Fpt>();
        if (fpt.empty() || !d->fpt->open(fpt, exclusive, err)) {
            settleStoreError(GenCode::Open, fpt.empty() ? d->path + ".FPT" : fpt, "OPEN",
                             fpt.empty() ? "memo fajl ne postoji" : err);
            return nullptr;
        }
    }
    // The table's identity binds its structural index to it. A table made by an earlier
    // version (or another program) gets one now; its index is then rebuilt once.
    if (!d->giveIdentity()) {
        settleStoreError(GenCode::Write, d->dbfFile, "OPEN", "zaglavlje tabele se ne može upisati",
                         errno);
        return nullptr;
    }
    std::string cdxFile = findFile(d->path, ".cdx");
    // The table's flag registers its structural index only after the index is complete; an
    // index file of the table's name without the flag is what a crash while it was first
    // being made leaves behind: it is used when sound, else dropped without a word.
    if (!cdxFile.empty()) {
        bool registered = d->flags & 1;
        d->cdx = std::make_unique<Cdx>();
        std::string err;
        bool unusable = false;
        if (inspecting)
            d->cdx->inspectOnly();
        if (!d->cdx->open(cdxFile, exclusive, d->layout, d->source(true), err, unusable)) {
            // Another process keeps the index locked (a writer stopped or hung half way): the
            // table is busy, as if held exclusively; its caller tries again or says so.
            if (d->cdx->busy()) {
                NETERR(true);
                return nullptr;
            }
            // A write of the rebuild failed (settled, file named): the table is not opened,
            // as its index could not be brought up to date; the crash mark stays for the next.
            if (d->cdx->failed())
                return nullptr;
            d->cdx.reset();
            if (inspecting) {
                d->inspectFault = cdxFile + ": " + err;
                return finishOpen(std::move(d));
            }
            // An index that cannot be used or rebuilt here (its tag list unreadable, a tag of
            // a form this store does not keep or naming a field the table lacks) is dropped,
            // so the opener builds the declared tags again; the table opens without it.
            std::error_code ec;
            bool removed = !d->readOnly && fs::remove(cdxFile, ec) && !ec;
            if (registered)
                settleStoreError(GenCode::Corruption, cdxFile, "OPEN",
                                 removed ? "indeks nije upotrebljiv (" + err + ") i uklonjen je"
                                         : "indeks nije upotrebljiv (" + err +
                                               ") i ne može se ukloniti");
        } else if (!registered && !d->readOnly) {
            d->flags |= 1;
            unsigned char f = d->flags;
            if (d->dbf.pwrite(&f, 1, 28) != 1) {
                settleStoreError(GenCode::Write, d->dbfFile, "OPEN",
                                 "zaglavlje tabele se ne može upisati", errno);
                return nullptr;
            }
        }
    }
    return finishOpen(std::move(d));
}

std::unique_ptr<Table> Table::finishOpen(std::unique_ptr<Impl> d) {
    d->rebuildOrders();
    d->readCount();
    d->diskCount = d->count;
    d->opened = true;
    std::unique_ptr<Table> t(new Table(std::move(d)));
    t->goTop();
    NETERR(false);
    return t;
}

const std::string &Table::path() const { return d_->path; }
bool Table::isExclusive() const { return d_->exclusive; }
bool Table::isReadOnly() const { return d_->readOnly; }
const Structure &Table::structure() const { return d_->layout.fields; }
int Table::fieldCount() const { return int(d_->layout.fields.size()); }

int Table::fieldPos(std::string_view name) const {
    std::string n = upper(std::string(name));
    while (!n.empty() && n.back() == ' ')
        n.pop_back();
    for (std::size_t i = 0; i < d_->layout.fields.size(); ++i)
        if (d_->layout.fields[i].name == n)
            return int(i) + 1;
    return 0;
}

std::string Table::fieldName(int pos) const {
    if (pos < 1 || pos > fieldCount())
        return {};
    return d_->layout.fields[pos - 1].name;
}

// ---- orders

bool Table::createTag(const std::string &tagName, const std::string &keyExpr) {
    std::string name = upper(tagName);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    std::string file = d_->cdx ? d_->cdx->fileName() : d_->path + ".cdx";
    if (!validName(name)) {
        raiseStoreError(GenCode::Arg, file, "ORDCREATE",
                        "neispravno ime oznake \"" + tagName + "\"");
        return false;
    }
    if (d_->readOnly) {
        raiseStoreError(GenCode::Write, file, "ORDCREATE", "tabela je otvorena samo za čitanje");
        return false;
    }
    d_->flush();
    std::string err;
    bool ok, ioFault, busy;
    if (d_->cdx) {
        ok = d_->cdx->addTag({name, keyExpr}, err);
        ioFault = d_->cdx->failed();
        busy = d_->cdx->busy();
    } else {
        auto c = std::make_unique<Cdx>();
        std::string existing = findFile(d_->path, ".cdx");
        ok = c->create(existing.empty() ? file : existing, d_->exclusive, d_->layout,
                       d_->source(true), {{name, keyExpr}}, err);
        ioFault = c->failed();
        busy = c->busy();
        if (ok) {
            d_->cdx = std::move(c);
            if (!(d_->flags & 1)) {
                d_->flags |= 1;
                unsigned char f = d_->flags;
                if (d_->dbf.pwrite(&f, 1, 28) != 1)
                    return d_->dataFailed("zaglavlje tabele se ne može upisati", 0);
            }
        }
    }
    if (!ok && ioFault)
        return false;   // settled with the file named
    if (!ok && busy) {
        NETERR(true);   // another process keeps the index locked
        return settleStoreError(GenCode::Lock, file, "ORDCREATE", err);
    }
    if (!ok) {
        raiseStoreError(GenCode::Create, file, "ORDCREATE",
                        "oznaka " + name + " (" + keyExpr + "): " + err);
        return false;
    }
    std::string cur = orderName(d_->curOrder);
    d_->rebuildOrders();
    d_->curOrder = cur.empty() ? 0 : orderByName(cur);
    return true;
}

bool Table::createIndexFile(const std::string &fileIn, const std::string &keyExpr) {
    std::string file = fileIn;
    fs::path p(file);
    if (!p.has_extension())
        file += ".cdx";
    std::string name = upper(fs::path(file).stem().string()).substr(0, 10);
    if (!validName(name)) {
        raiseStoreError(GenCode::Arg, file, "INDEX", "ime indeksnog fajla ne može biti ime oznake");
        return false;
    }
    d_->flush();
    // An index file of that name already open with this table is replaced.
    for (auto it = d_->extra.begin(); it != d_->extra.end(); ++it)
        if ((*it)->fileName() == file) {
            d_->extra.erase(it);
            break;
        }
    auto c = std::make_unique<Cdx>();
    std::string err;
    if (!c->create(file, d_->exclusive, d_->layout, d_->source(), {{name, keyExpr}}, err)) {
        if (c->busy()) {
            NETERR(true);
            settleStoreError(GenCode::Lock, file, "INDEX", err);
        } else {
            raiseStoreError(GenCode::Create, file, "INDEX", err);
        }
        d_->rebuildOrders();
        d_->curOrder = 0;
        return false;
    }
    d_->extra.push_back(std::move(c));
    d_->rebuildOrders();
    d_->curOrder = int(d_->orders.size());
    goTop();
    return true;
}

int Table::orderCount() const { return int(d_->orders.size()); }

std::string Table::orderName(int order) const {
    if (order < 1 || order > orderCount())
        return {};
    auto &o = d_->orders[order - 1];
    return o.cdx->tagName(o.tag);
}

std::string Table::orderKeyExpr(int order) const {
    if (order < 1 || order > orderCount())
        return {};
    auto &o = d_->orders[order - 1];
    return o.cdx->tagExpr(o.tag);
}

int Table::orderByName(std::string_view tagName) const {
    std::string n = upper(std::string(tagName));
    while (!n.empty() && n.back() == ' ')
        n.pop_back();
    for (int i = 1; i <= orderCount(); ++i)
        if (orderName(i) == n)
            return i;
    return 0;
}

int Table::order() const { return d_->curOrder; }

bool Table::setOrder(int order) {
    if (order < 0 || order > orderCount())
        return false;
    d_->flush();
    d_->curOrder = order;
    return true;
}

bool Table::setOrder(std::string_view tagName) {
    std::string n(tagName);
    if (n.find_first_not_of(' ') == std::string::npos)
        return setOrder(0);
    int o = orderByName(tagName);
    return o ? setOrder(o) : false;
}

// ---- navigation

bool Table::seek(std::string_view key) {
    Impl &d = *d_;
    d.flush();
    d.bof = false;
    d.found = false;
    if (d.curOrder == 0) {
        raiseStoreError(GenCode::Arg, d.dbfFile, "SEEK", "nije izabran redosled (indeks)");
        d.setEof();
        return false;
    }
    const Impl::Ord &o = d.orders[d.curOrder - 1];
    int kl = o.cdx->keyExpr(o.tag).length();
    std::string want(key.substr(0, std::size_t(kl)));
    // A key whose record holds another key means a damaged index (its pages are checked as
    // they are read, but not against the records): it is rebuilt and the seek made again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        KeyPos p;
        bool ok = o.cdx->seek(o.tag, want, p);
        if (!ok && o.cdx->busy()) {
            // Another process keeps the index locked: whether the key is there is not known.
            NETERR(true);
            d.setEof();
            return false;
        }
        bool mismatch = false;
        while (ok && p.key.compare(0, want.size(), want) == 0) {
            std::string data;
            const bool read = d.readRecord(p.rec, data);
            if (read && d.keyOf(o, data) != p.key) {
                mismatch = true;
                break;
            }
            if (read && d.visible(data)) {
                d.buf = d.orig = data;
                d.recno = p.rec;
                d.eof = false;
                d.found = true;
                return true;
            }
            KeyPos from = p;
            ok = o.cdx->next(o.tag, from, p);
        }
        std::string err;
        if (!mismatch || attempt > 0 || !o.cdx->rebuild(err))
            break;
    }
    d.setEof();
    return false;
}

bool Table::found() const { return d_->found; }

void Table::skip(long n) {
    Impl &d = *d_;
    d.flush();
    d.found = false;
    if (n == 0) {
        if (!d.eof)
            d.position(d.recno);
        return;
    }
    d.bof = false;
    if (n > 0) {
        if (d.eof)
            return;
        std::string data;
        for (long i = 0; i < n; ++i) {
            long r;
            if (!d.nextFrom(d.recno, d.orig, true, r, data)) {
                d.readCount();
                d.setEof();
                return;
            }
            d.place(r, data);
        }
        return;
    }
    long i = 0;
    std::string data;
    if (d.eof) {
        long r;
        if (!d.edgeRecord(false, r, data)) {
            d.bof = true;
            return;
        }
        d.place(r, data);
        ++i;
    }
    for (; i < -n; ++i) {
        long r;
        if (!d.nextFrom(d.recno, d.orig, false, r, data)) {
            goTop();
            d.bof = true;
            return;
        }
        d.place(r, data);
    }
}

void Table::goTo(long recNo) {
    Impl &d = *d_;
    d.flush();
    d.bof = false;
    d.found = false;
    if (!d.position(recNo))
        d.setEof();
}

void Table::goTop() { d_->goEdge(true); }
void Table::goBottom() { d_->goEdge(false); }

bool Table::eof() const { return d_->eof; }
bool Table::bof() const { return d_->bof; }
long Table::recNo() const { return d_->eof ? d_->count + 1 : d_->recno; }
long Table::lastRec() {
    if (d_->appending)
        return d_->recno;
    return d_->exclusive ? d_->count : d_->readCount();
}

// ---- fields

Value Table::get(int pos) const {
    Impl &d = *d_;
    if (pos < 1 || pos > fieldCount())
        return {};
    const FieldInfo &f = d.layout.fields[pos - 1];
    std::string_view raw(d.buf.data() + d.layout.offsets[pos - 1], f.width);
    switch (f.type) {
    case 'C':
        return Value(std::string(raw));
    case 'N':
        return Value(parseNumber(raw), f.dec);
    case 'D':
        return Value(parseDate(raw));
    case 'L':
        return Value(raw[0] == 'T' || raw[0] == 't' || raw[0] == 'Y' || raw[0] == 'y');
    case 'M': {
        std::string text, err;
        if (!d.fpt)
            return Value(std::string());
        std::uint32_t block = 0;
        if (!memoBlock(raw, block))
            settleStoreError(GenCode::Corruption, d.dbfFile, "READ",
                             "polje " + f.name + " ima neispravan pokazivač memo polja");
        else if (!d.fpt->read(block, text, err))
            settleStoreError(GenCode::Corruption, d.fpt->fileName(), "READ", err);
        return Value(text);
    }
    }
    return {};
}

Value Table::get(std::string_view name) const {
    int p = fieldPos(name);
    if (!p) {
        raiseStoreError(GenCode::Arg, d_->dbfFile, "FIELDGET", "nema polja " + std::string(name));
        return {};
    }
    return get(p);
}

std::string Table::rawField(int pos) const {
    if (pos < 1 || pos > fieldCount())
        return {};
    return d_->buf.substr(d_->layout.offsets[pos - 1], d_->layout.fields[pos - 1].width);
}

bool Table::put(int pos, const Value &v) {
    Impl &d = *d_;
    if (pos < 1 || pos > fieldCount()) {
        raiseStoreError(GenCode::Arg, d.dbfFile, "FIELDPUT",
                        "nema polja broj " + std::to_string(pos));
        return false;
    }
    if (!d.canWrite("FIELDPUT"))
        return false;
    const FieldInfo &f = d.layout.fields[pos - 1];
    std::string out;
    auto mismatch = [&] {
        raiseStoreError(GenCode::DataType, d.dbfFile, "FIELDPUT",
                        "polje " + f.name + " (" + std::string(1, f.type) +
                            ") ne prima vrednost tipa " + std::string(1, v.typeLetter()));
        return false;
    };
    if (v.isNil()) {
        if (f.type == 'M' && false)
            return false;
        out.assign(f.width, ' ');
    } else {
        switch (f.type) {
        case 'C':
            if (!v.isText())
                return mismatch();
            out = v.text().substr(0, f.width);
            out.resize(f.width, ' ');
            break;
        case 'N':
            if (!v.isNumber())
                return mismatch();
            if (!formatNumber(v.num(), f.width, f.dec, out)) {
                settleStoreError(GenCode::DataWidth, d.dbfFile, "FIELDPUT",
                                 "broj ne staje u polje " + f.name + " (" +
                                     std::to_string(f.width) + "," + std::to_string(f.dec) + ")");
                return false;
            }
            break;
        case 'D':
            if (!v.isDate())
                return mismatch();
            out = formatDate(v.date());
            break;
        case 'L':
            if (!v.isLogical())
                return mismatch();
            out = v.logical() ? "T" : "F";
            break;
        case 'M': {
            if (!v.isText())
                return mismatch();
            if (!d.fpt)
                return false;
            std::uint32_t old = 0;
            if (!memoBlock(std::string_view(d.buf).substr(d.layout.offsets[pos - 1], 10), old))
                old = 0;   // a damaged pointer is never written through
            std::uint32_t block = 0;
            std::string err;
            if (!d.fpt->write(old, v.text(), block, err)) {
                settleStoreError(GenCode::Write, d.fpt->fileName(), "FIELDPUT", err);
                return false;
            }
            if (block) {
                std::string num = std::to_string(block);
                out.assign(10 - num.size(), ' ');
                out += num;
            } else {
                out.assign(10, ' ');
            }
            break;
        }
        }
    }
    d.buf.replace(d.layout.offsets[pos - 1], f.width, out);
    d.dirty = true;
    return true;
}

bool Table::put(std::string_view name, const Value &v) {
    int p = fieldPos(name);
    if (!p) {
        raiseStoreError(GenCode::Arg, d_->dbfFile, "FIELDPUT", "nema polja " + std::string(name));
        return false;
    }
    return put(p, v);
}

bool Table::deleted() const { return !d_->eof && d_->buf[0] == '*'; }

bool Table::setDeleted(bool on) {
    if (!d_->canWrite(on ? "DELETE" : "RECALL"))
        return false;
    d_->buf[0] = on ? '*' : ' ';
    d_->dirty = true;
    return true;
}

char Table::firstByte() const { return d_->eof ? ' ' : d_->buf[0]; }

bool Table::setFirstByte(char b) {
    Impl &d = *d_;
    if (!d.appending && !d.eof) {
        raiseStoreError(GenCode::Arg, d.dbfFile, "FIRSTBYTE",
                        "slog " + std::to_string(d.recno) + " je već upisan");
        return false;
    }
    if (!d.canWrite("FIRSTBYTE"))
        return false;
    d.buf[0] = b;
    d.dirty = true;
    return true;
}

// ---- locks and writes

bool Table::append() {
    Impl &d = *d_;
    d.flush();
    d.releaseLocks();
    NETERR(false);
    if (d.readOnly) {
        raiseStoreError(GenCode::Write, d.dbfFile, "APPEND", "tabela je otvorena samo za čitanje");
        return false;
    }
    if (d.ioFailed)
        return d.refuseAfterFailure("APPEND", false);
    if (!d.exclusive && !d.appendHeld) {
        // The append lock is held only for a write or a batch: wait while its holder works
        // before reporting the table as busy. The row takes its number when it is written.
        if (!d.waitAppendLock(false)) {
            NETERR(true);
            return false;
        }
        d.readCount();
    }
    d.appending = true;
    d.dirty = false;
    d.buf = d.orig = d.blank();
    d.recno = d.count + 1;
    d.locks.insert(d.recno);   // the new row is ours alone until it is written
    d.eof = d.bof = d.found = false;
    return true;
}

bool Table::lock() {
    Impl &d = *d_;
    d.flush();
    if (d.eof)
        return false;
    if (d.locks.count(d.recno) && d.locks.size() == 1)
        return true;
    d.releaseLocks();
    if (!d.lockRecord(d.recno, true))
        return false;
    // Another process may have changed the record while it was not locked.
    std::string data;
    if (d.readRecord(d.recno, data))
        d.buf = d.orig = data;
    return true;
}

bool Table::isLocked() const { return !d_->eof && d_->locks.count(d_->recno); }

void Table::unlock() {
    d_->flush();
    d_->releaseLocks();
}

bool Table::commit() {
    Impl &d = *d_;
    bool ok = d.flush();
    ok = d.writeBatchRows() && ok;
    d.batchRows = 0;
    // Committed rows must also outlive a power failure, not only the end of this process.
    if (!d.ioFailed && !d.readOnly && !d.dbf.sync())
        ok = d.dataFailed("tabela se ne može sačuvati na disku", 0);
    if (d.fpt && !d.ioFailed && !d.readOnly && !d.fpt->sync())
        ok = d.dataFailed(d.fpt->fileName() + ": memo fajl se ne može sačuvati na disku", 0);
    for (Cdx *c : d.indexFiles())
        ok = c->flush(!d.readOnly) && ok;
    return ok && !d.ioFailed;
}

long Table::writeFailures() const { return d_->failedRows; }

const std::vector<long> &Table::damagedRecords() const { return d_->damaged; }
long Table::damagedCount() const { return d_->damagedCount; }
const Table::CutRepair &Table::cutRepair() const { return d_->cut; }

bool Table::flush() { return d_->flush(); }

bool Table::failed() const {
    if (d_->ioFailed)
        return true;
    for (Cdx *c : d_->indexFiles())
        if (c->failed())
            return true;
    return false;
}

const ErrorRecord &Table::failure() const {
    if (d_->cause.description.empty())
        d_->indexFailedCause();
    return d_->cause;
}

void Table::setLockPatience(int ms) {
    d_->patienceMs = std::max(0, ms);
    d_->applyPatience();
}

bool Table::lockStuck() const {
    if (d_->appendWaiting.stuck || d_->rowWaiting.stuck)
        return true;
    for (Cdx *c : d_->indexFiles())
        if (c->stuck())
            return true;
    return false;
}

void Table::setWriteBatch(bool on) {
    Impl &d = *d_;
    if (!on)
        d.releaseBatches();
    d.batch = on && !d.exclusive && !d.readOnly;
    if (d.batch)
        batching().insert(&d);
    else
        batching().erase(&d);
    for (Cdx *c : d.indexFiles())
        c->setBatch(d.batch);
}

bool Table::appendFrom(Table &src, std::vector<long> *notCarried) {
    Impl &d = *d_;
    Impl &s = *src.d_;
    d.flush();
    s.flush();
    s.writeTail();
    std::vector<int> map;
    for (const FieldInfo &f : d.layout.fields)
        map.push_back(src.fieldPos(f.name) - 1);
    if (notCarried)
        notCarried->assign(map.size(), 0);
    long n = s.exclusive ? s.count : s.readCount();
    std::string rec;
    for (long r = 1; r <= n; ++r) {
        if (!s.readRecord(r, rec)) {
            settleStoreError(GenCode::Read, s.dbfFile, "APPEND FROM",
                             "slog " + std::to_string(r) + " se ne može pročitati");
            return false;
        }
        // A damaged record goes across as it is, neither dropped nor made sound.
        const bool damaged = !soundFlag(rec[0]);
        if (!damaged && !s.visible(rec))
            continue;
        if (!append()) {
            settleStoreError(GenCode::AppendLock, d.dbfFile, "APPEND FROM",
                             "slog se ne može dodati");
            return false;
        }
        for (std::size_t i = 0; i < map.size(); ++i) {
            if (map[i] < 0)
                continue;
            const FieldInfo &df = d.layout.fields[i];
            const FieldInfo &sf = s.layout.fields[map[i]];
            if (df.type != sf.type)
                continue;
            std::string_view raw(rec.data() + s.layout.offsets[map[i]], sf.width);
            std::string out;
            switch (df.type) {
            case 'C':
                out = std::string(raw.substr(0, df.width));
                out.resize(df.width, ' ');
                break;
            case 'N':
                if (raw.find_first_not_of(' ') == std::string_view::npos) {
                    out.assign(df.width, ' ');
                } else if (!formatNumber(parseNumber(raw), df.width, df.dec, out)) {
                    out.assign(df.width, ' ');
                    if (notCarried)
                        ++(*notCarried)[i];
                }
                break;
            case 'D':
            case 'L':
                out = std::string(raw);
                break;
            case 'M': {
                std::string text, err;
                std::uint32_t block = 0;
                if (!memoBlock(raw, block))
                    err = "neispravan pokazivač memo polja";
                if (s.fpt && (!err.empty() || !s.fpt->read(block, text, err)))
                    settleStoreError(GenCode::Corruption, s.fpt->fileName(), "APPEND FROM", err);
                if (!text.empty())
                    put(int(i) + 1, Value(text));
                continue;
            }
            }
            d.buf.replace(d.layout.offsets[i], df.width, out);
        }
        d.buf[0] = rec[0];
        d.dirty = true;
        if (!d.flush())
            return false;
    }
    unlock();
    return !d.ioFailed;
}

std::string Table::check() {
    Impl &d = *d_;
    if (!d.inspectFault.empty())
        return d.inspectFault;
    d.flush();
    d.writeTail();
    long n = d.readCount();
    if (std::int64_t(d.hdrLen) + std::int64_t(n) * d.recLen > d.dbf.size())
        return d.dbfFile + ": fajl je kraći od broja slogova";
    for (Cdx *c : d.indexFiles()) {
        std::string r = c->check();
        if (!r.empty())
            return r;
    }
    return {};
}

std::string findTableFile(const std::string &base, const std::string &ext) {
    return findFile(base, ext);
}

bool removeTableFile(const std::string &base, const std::string &ext) {
    std::string f = findFile(base, ext);
    std::error_code ec;
    return f.empty() || fs::remove(f, ec) || !fs::exists(f, ec);
}

std::string checkTableFile(const std::string &path) {
    inspecting = true;
    auto t = Table::open(path, false, true);
    inspecting = false;
    if (!t)
        return path + ": tabela se ne može otvoriti";
    return t->check();
}

}   // namespace veldra::store
