#pragma once
// The table store: dBASE tables (.DBF) with a FoxPro-style compound structural index (.cdx)
// and FoxPro memo file (.FPT), shared between processes (and machines on a network share)
// through byte-range locks.
//
// Conventions of this API:
//  - A table path is given without extension ("/data/VELDBAZE/FISKALNI"); the files are
//    path + ".DBF", path + ".FPT" and path + ".cdx" (an existing file whose extension differs
//    only in case is found too). A path that already ends in ".dbf" (any case) is accepted.
//  - Nothing throws. A refused call answers false / nullptr / an empty value, and the refusal
//    is either settled or fatal:
//    * Settled (the caller sees it; never sent to the run-time error handler): what the data,
//      the files or the machine cause. The call answers false and the failure is kept as the
//      last settled failure (lastFailure(): an ErrorRecord with subsystem "DBFCDX", fileName,
//      operation and a Serbian description). These are: a number too wide for its field; a
//      table file that is a folder, unreadable, damaged (header, field list; a header
//      counting more records than the file holds when it may not be written, see
//      cutRepair()) or on a file system that refuses locks; a damaged memo pointer or memo block; a failed write, resize or sync of a table,
//      index or memo file; an index that cannot be rebuilt. Sharing and append-lock failures
//      only set the network-error flag (core/neterr.h), as callers retry them.
//    * Fatal (sent to the error handler, which in the running program ends it with the record
//      as the reason): faults of the calling code. A field that does not exist, a value of
//      the wrong type for its field, a write without the record's lock (or the append that
//      made it), a write to a table opened read-only or at end of file, a seek without a
//      controlling order, a bad field list for create(), a bad tag name or key expression;
//      and opening a table whose file does not exist (the opener creates missing tables).
//  - Damaged data: a damaged table is reported (settled, file named) and not opened; nothing
//    is written to it. Damaged records of a sound table are listed (damagedRecords()) and
//    left as they are. An index that cannot be used (damaged, stale, made for another table or
//    for other contents of this one, of a format this store does not keep) is rebuilt from the
//    table while it opens; one whose tag list cannot be read is deleted, with a settled
//    failure, so the opener builds its tags again. A large index is trusted at open on its
//    header, its binding to the table and the edges of its trees; a damaged page (or a key
//    whose record holds another key) met later by a read rebuilds it then.
//  - Writes are checked: after a failed write, resize or sync the call (or the next commit)
//    answers false with a settled failure naming the file; the index's crash mark stays set on
//    disk so the next open rebuilds it, and the table refuses further writes until reopened.
//    writeFailures() counts the row writes lost that way, failure() keeps the first cause.
//  - Lock waits follow the holder: a lock another process keeps (the index or append lock
//    taken inside a call) is waited for as long as its holder shows progress (the table or
//    index changing, or its beat, see store/lockwait.h), however slow a busy machine makes it,
//    and given up once it shows none for the table's patience (setLockPatience): then the call
//    is refused with NETERR(true), a seek as not found, a row write as not stored. A holder
//    found stuck is not waited for again until it moves. An open and the memo lock wait a
//    bounded time (about two seconds).
//  - A row is stored whole or not at all: an appended row reaches the file, filled, when the
//    table writes it (see append()); a kill before that leaves no row behind.
//  - Field texts are bytes (UTF-8 in the main program). Widths count bytes.
//  - Record numbers are 1-based. At end of file recNo() is lastRec() + 1 and fields read blank.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/value.h"

namespace veldra::store {

// One field of a table structure. Types: 'C' text (1..254), 'N' number (1..20, decimals
// 0..width-2), 'D' date (8), 'L' logical (1), 'M' memo (10). Names: at most 10 bytes,
// kept in upper case.
struct FieldInfo {
    std::string name;
    char type = 'C';
    int width = 0;
    int dec = 0;
    bool operator==(const FieldInfo &) const = default;
};
using Structure = std::vector<FieldInfo>;

class Table {
public:
    // Creates the table from the field list, replacing existing files of that name: the
    // memo file is made when a memo field is declared, a structural index of that name is
    // deleted. False (after an error record) for a bad field list or a file that cannot be
    // written, e.g. in a missing folder or while another process holds the table open.
    static bool create(const std::string &path, const Structure &fields);

    // Opens a table with its structural index (when the table's header says it has one and
    // the file exists; a damaged or stale index is rebuilt from the table) and its memo file.
    // Shared unless `exclusive`. A sharing failure (another process holds the table
    // exclusively, or holds it at all when `exclusive` is asked) sets NETERR(true) and answers
    // nullptr without an error record; any other failure raises an error record and answers
    // nullptr. On success NETERR is set false. No order is selected after opening; the table
    // stands on its first record. Files that may only be read open when `readOnly` is asked.
    static std::unique_ptr<Table> open(const std::string &path, bool exclusive,
                                       bool readOnly = false);

    ~Table();   // writes a pending record change, releases locks, closes the files
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    const std::string &path() const;   // as given to open(), without extension
    bool isExclusive() const;
    bool isReadOnly() const;

    // ---- structure
    const Structure &structure() const;
    int fieldCount() const;
    int fieldPos(std::string_view name) const;   // 1-based; 0 when there is no such field
    std::string fieldName(int pos) const;        // "" when out of range

    // ---- orders (index tags)
    // Creates (or replaces) a tag in the table's structural .cdx from a tag name (at most 10
    // bytes, upper-cased) and a key expression: field names joined with "+", DTOS(date),
    // UPPER(text), STR(number[, width[, decimals]]); a single N or D field gives a numeric or
    // date key. The expression text is stored as given. The new tag does not become the
    // controlling order. False after an error record (bad expression, missing field, I/O).
    bool createTag(const std::string &tagName, const std::string &keyExpr);
    // Creates a one-tag index file `file` (extension ".cdx" added when none is given; the tag
    // is named after the file's base name), keeps it open with the table (maintained on every
    // write) and makes it the controlling order.
    bool createIndexFile(const std::string &file, const std::string &keyExpr);
    int orderCount() const;
    std::string orderName(int order) const;            // upper case; "" when out of range
    std::string orderKeyExpr(int order) const;         // the expression text as stored
    int orderByName(std::string_view tagName) const;   // 0 when there is no such tag
    int order() const;                                 // controlling order, 0 = record order
    bool setOrder(int order);                          // 0 selects record order
    bool setOrder(std::string_view tagName);           // "" selects record order

    // ---- navigation (hidden deleted records are passed over, see hideDeleted())
    // Seeks a key text in the controlling order: found when a key begins with it; otherwise
    // positioned at end of file. Without a controlling order: error record, false.
    bool seek(std::string_view key);
    bool found() const;
    void skip(long n = 1);
    void goTo(long recNo);   // any record, deleted or not; out of range -> end of file
    void goTop();
    void goBottom();
    bool eof() const;
    bool bof() const;
    long recNo() const;
    long lastRec();   // record count, deleted records included (re-read when shared)

    // ---- fields
    Value get(int pos) const;   // Nil when pos is out of range
    Value get(std::string_view name) const;
    // Writes into the current record's buffer; the record goes to disk (and its keys into
    // every tag) when the table moves to another record, commits, unlocks, appends, locks
    // another record or closes. Text: cut/blank-padded to the width in bytes. Number: right-
    // aligned with the field's decimals, independent of the locale; a number too wide for the
    // field raises an error record and leaves the field unchanged. Date: yyyymmdd. Logical:
    // T/F. Memo: any text length. A shared table needs the record's lock (or the append
    // that made it); without it, an error record and false.
    bool put(int pos, const Value &v);
    bool put(std::string_view name, const Value &v);
    // The field's bytes as stored in the record (memo: the block pointer).
    std::string rawField(int pos) const;

    bool deleted() const;
    bool setDeleted(bool on);   // deletes / recalls the current record (same lock rules as put)
    // The current record's first byte as stored: blank, "*" (deleted) or, for a damaged
    // record, any other byte. Blank at end of file.
    char firstByte() const;
    // Gives the record being appended the first byte `b` as it is, so a copy that converts
    // fields carries a deleted or damaged record as appendFrom() does. Refused (error record,
    // false) for a record already written.
    bool setFirstByte(char b);

    // ---- locks and writes
    // Appends a blank record and stands on it, locked: first writes a pending change and
    // releases the table's record locks, clears NETERR. When the append lock is held by
    // another process that shows no progress for the patience: NETERR(true), false, nothing
    // appended. The new
    // record reaches the file with its fields when the table writes it (moving, committing,
    // unlocking, appending again, closing), under the append lock held only for that write:
    // in shared use it takes its record number then (recNo() and lastRec() answer count + 1
    // until it is written), and it stays locked. A failure of that write is settled and
    // counted in writeFailures(). In exclusive use appended records reach the file in blocks
    // (at the latest at commit/close).
    bool append();
    // Locks the current record, releasing the table's other record locks first. A record
    // another process keeps locked is waited for as long as that process works (see the lock
    // waits above); false once it shows no progress for the patience (lockStuck()).
    bool lock();
    bool isLocked() const;   // whether this table holds the current record's lock
    void unlock();           // writes a pending change, releases all record locks
    // Writes the current record's pending change (or the record appended) now, as moving
    // would; the record stays locked. False when it was not stored: NETERR(true) when another
    // process kept a lock past the wait (the table takes later writes), else a settled failure
    // (failed() then tells whether the table refuses writes).
    bool flush();
    // Writes everything pending and syncs the files to disk. False when a write or sync of
    // this table failed since it was opened (settled failure, file named).
    bool commit();
    // Rows accepted (appended, or changed under their lock) that never reached the table file
    // since it was opened: a refused call (append, lock) is not counted, as its caller knows.
    long writeFailures() const;
    // Records found damaged when the table was opened: their first byte is neither blank nor
    // "*". The numbers of the first 100 and the count of all. Such a record is passed over by
    // skipping and seeking (goTo still reaches it), put() and setDeleted() refuse it with a
    // settled failure, and appendFrom() carries it with its first byte as it is. Opening
    // changes nothing in it.
    const std::vector<long> &damagedRecords() const;
    long damagedCount() const;
    // A table whose header counted more records than its file holds whole (what a crash
    // during appends leaves when the header reached the disk and the records it took in did
    // not) is opened with the records the file holds: under the append lock the count is set
    // to them, a cut record at the end is dropped, the end-of-file mark written and the index
    // rebuilt. Nothing the file holds is changed otherwise; a header counting fewer records
    // than the file holds is left as it is. Only the process that did the repair sees it
    // here; a table opened read-only (or that cannot be written) is refused as damaged.
    struct CutRepair {
        long counted = 0;    // records the header counted before the repair; 0: no repair
        long kept = 0;       // the whole records the file held, now the record count
        long cutBytes = 0;   // bytes of a cut record dropped at the end (0: none)
    };
    const CutRepair &cutRepair() const;
    // Whether a write of the table or its index failed: the table refuses writes until it is
    // opened again. failure() is the first such failure (file and cause), the one to report.
    bool failed() const;
    const ErrorRecord &failure() const;
    // How long a lock another process holds is waited for once its holder shows no
    // progress, in milliseconds (2000 unless set). Setting it also forgets a holder found
    // stuck, so the next wait gives it the whole patience again.
    void setLockPatience(int ms);
    // Whether the last refusal for a lock came from a holder that showed no progress for the
    // patience (and is not waited for again until it moves).
    bool lockStuck() const;

    // Shared use, for a writer storing many rows in a row: the append lock, the index lock
    // and its crash mark are kept from one row to the next, and the appended rows wait in
    // memory (their record numbers final, locked by us). Every 4096 rows or 50 ms, on a
    // record or append lock another process holds, at commit, close and when switched off,
    // the rows go to the file with the count that takes them in, then the index pages, then
    // the locks are let go: other processes never see a key without its row. A kill inside
    // a batch loses its unwritten rows and leaves the crash mark, so the next opener
    // rebuilds the index from the rows on disk. No effect in exclusive use.
    void setWriteBatch(bool on);

    // Appends every record of `src` (fields matched by name; deleted marks carried; records
    // marked deleted are skipped while deleted records are hidden). Same-type fields are
    // copied (texts cut or padded, numbers re-formatted: a number that does not fit stays
    // blank); fields of another type stay blank. When `notCarried` is given it receives, per
    // field of this table, the count of values left blank because they did not fit.
    // False after an error record or a settled failure.
    bool appendFrom(Table &src, std::vector<long> *notCarried = nullptr);

    // Structural check of every open tag: keys in ascending (key, record) order, sibling and
    // parent links sound, one key per record, each key equal to its expression evaluated on
    // the record. Answers "" when sound, else a description of the first fault (for a table
    // opened by checkTableFile, first why its index would not be used as it lies).
    std::string check();

    struct Impl;

private:
    explicit Table(std::unique_ptr<Impl> d);
    static std::unique_ptr<Table> finishOpen(std::unique_ptr<Impl> d);
    std::unique_ptr<Impl> d_;
};

// The last settled failure (see the conventions above); an empty record when none.
const ErrorRecord &lastFailure();
void clearLastFailure();
// "file: description (system reason)" of a failure record; "" for an empty record.
std::string failureText(const ErrorRecord &rec);
// The system's reason for an errno value, in Serbian for the ones a user meets (no space on
// the disk, an I/O error, a file too large, no locks, no rights, ...).
std::string systemReason(int osCode);
// Called with every settled failure as it happens (a log, a test). Answers the one before.
using FailureObserver = std::function<void(const ErrorRecord &)>;
FailureObserver setFailureObserver(FailureObserver fn);

// Called about every 20 ms while a call of the store waits for another program (and by the
// program's other waits that take part): the program lets its window answer meanwhile. A wait
// reached again from inside the hook does not call it. Answers the hook before.
using WaitHook = std::function<void()>;
WaitHook setWaitHook(WaitHook fn);
// Runs the hook, at most every 20 ms: for the program's own waits too.
void waitTick();

// Process-wide switch: while on, skipping, seeking, goTop/goBottom and appendFrom pass over
// records marked deleted. Answers the value held before; stores `set` when given. Default off.
bool hideDeleted(std::optional<bool> set = std::nullopt);

// The existing file base + ext (ext like ".DBF", ".FPT", ".cdx"), its extension matched without
// regard to case; "" when there is none.
std::string findTableFile(const std::string &base, const std::string &ext);
// Deletes base + ext (extension matched as above); true when no such file is left.
bool removeTableFile(const std::string &base, const std::string &ext);

// Checks the table and its index as the files lie, repairing and writing nothing: opens the
// table read-only with its index as it is and runs Table::check(). "" when sound. An index
// that an open would rebuild is reported with the reason; one its last writer left marked
// for a change it did not finish (a failed or cut-off write) says kIndexMarkedForRebuild.
std::string checkTableFile(const std::string &path);
inline constexpr const char *kIndexMarkedForRebuild = "indeks je označen za ponovnu izgradnju";

// The one table driver: "DBFCDX". Answers the default driver before the call and stores the
// given name. Opening through any other driver name is an error.
std::string defaultDriver(std::optional<std::string> set = std::nullopt);

// Whether v can be stored in a numeric field `width` bytes wide with `dec` decimals, rounded
// half away from zero as the store writes it: a value that only outgrows the field once
// rounded does not fit.
bool numberFits(double v, int width, int dec);

}   // namespace veldra::store
