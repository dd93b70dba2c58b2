#pragma once
// A compound index file: a directory of named tags, each a B+-tree of compressed leaves.
// Pages are cached decoded; in shared use a change counter in the file header tells when
// another process has changed the file, and every change is made under the file's lock byte.
// A private "dirty" mark in the header is set before a change begins and cleared when it is
// complete, so a writer killed half way leaves a mark that makes the next opener rebuild.
// The structural index is bound to its table: both headers hold the table's identity and a
// change stamp that takes a fresh random value each time the index is marked for a change,
// so an index of another table, an older copy of this one or one from a copy of the whole
// data folder that has changed since is told apart and rebuilt at open.
// Every write, resize and sync is checked: after a failure the index stops writing (its crash
// mark stays on disk) and every later change answers false until it is opened again.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "platform/filelock.h"
#include "store/keyexpr.h"
#include "store/lockwait.h"

namespace veldra::store::detail {

// How long a call waits for a lock another process holds on a memo file, and by default for
// an index or table header lock whose holder shows no progress (milliseconds; see
// store/lockwait.h). A live writer lets go within a few tens of milliseconds on a quiet
// machine; one that shows no progress for that long is stopped or hung, and the call is
// refused as busy rather than waiting without end.
constexpr int kLockWaitMs = 2000;
// The same while a table opens, for a holder that shows no progress: its caller retries the
// whole open a few times, so each try waits less.
constexpr int kOpenWaitMs = 1000;
// An index file up to this size is walked whole when it opens (a few milliseconds); a larger
// one is checked page by page as it is read.
constexpr long kWalkWholeBytes = 1 << 20;

class Cdx;
// Called before an index lock wait that may last (the lock was refused at once), with the
// index that waits: the process's other tables let their write batches go first, so no other
// process waits on them meanwhile. Set by the table layer.
extern void (*beforeLockWait)(const Cdx *waiter);

// Walks every record of the table (record number, full record bytes); answers false on a
// read failure. `count` answers the current record count.
struct RecordSource {
    std::function<long()> count;
    std::function<bool(const std::function<void(long, const char *)> &)> forEach;
    // The binding stamp in the table's header: the table's identity (0 = none yet) and the
    // change stamp its structural index was last written with. Absent for other indexes.
    std::function<bool(std::uint32_t &ident, std::uint32_t &gen)> readStamp;
    std::function<bool(std::uint32_t gen)> writeStamp;
};

struct TagDef {
    std::string name;   // upper case, at most 10 bytes
    std::string expr;
};

struct KeyPos {
    std::string key;
    std::uint32_t rec = 0;
};

class Cdx {
public:
    Cdx();
    ~Cdx();

    // Opens an existing index file. On false, `err` says why and `unusable` tells whether the
    // file is beyond repair (its tag list cannot be read) as opposed to naming something the
    // table lacks. A readable file that is stale or damaged is rebuilt here.
    bool open(const std::string &file, bool exclusive, const FieldLayout &layout, RecordSource src,
              std::string &err, bool &unusable);
    // Writes a new index file with these tags built from the table (replacing any file).
    bool create(const std::string &file, bool exclusive, const FieldLayout &layout,
                RecordSource src, const std::vector<TagDef> &tags, std::string &err);
    bool close();   // writes what is pending; false when a write failed
    // A write, resize or sync of the file failed (why() tells); cleared only by reopening.
    bool failed() const { return failed_; }
    const std::string &why() const { return why_; }
    const ErrorRecord &failure() const { return failRec_; }   // the settled record of it
    // The table behind the index failed a write: the index writes nothing more (its crash
    // mark stays on disk) until it is opened again.
    void abandon() { failed_ = true; }
    // The last open, read or beginWrite was refused because another process held the index's
    // lock for longer than the wait; nothing was read or changed.
    bool busy() const { return busy_; }
    // Waits for the lock: the patience once its holder shows no progress (milliseconds), and
    // what this process does while the holder is seen working (its own locks beat).
    void setPatience(int ms) {
        waiting_.patienceMs = ms;
        waiting_.stuck = false;
    }
    void onWaitProgress(std::function<void()> fn) { waiting_.onProgress = std::move(fn); }
    // The last refusal came from a holder that showed no progress for the patience.
    bool stuck() const { return busy_ && waiting_.stuck; }
    // While this process holds the lock, a waiter sees it working (at most every 100 ms).
    void beatIfHeld();
    const std::string &fileName() const { return file_; }
    // The next open looks at the file as it lies and changes nothing: an index it would
    // rebuild is refused, `err` saying why.
    void inspectOnly() { inspect_ = true; }

    int tagCount() const { return int(tags_.size()); }
    const std::string &tagName(int t) const;
    const std::string &tagExpr(int t) const;
    const KeyExpr &keyExpr(int t) const;
    // Adds (or replaces) a tag and rebuilds the file.
    bool addTag(const TagDef &def, std::string &err);

    // Changes: beginWrite(); insert/remove ...; endWrite(recordCount). A fault found in the
    // tree while changing makes endWrite rebuild the whole file from the table. A negative
    // count keeps the record count the file held (changes that append nothing).
    bool beginWrite();   // false when the crash mark could not be written
    void insert(int t, const std::string &key, std::uint32_t rec);
    void remove(int t, const std::string &key, std::uint32_t rec);
    bool endWrite(long recordCount);
    bool flush(bool toDisk = false);   // writes deferred pages (exclusive use); syncs on request

    // Write batch (shared use): a writer storing many rows keeps the lock and the dirty mark
    // from one change to the next, writing pages and clearing the mark only when its owner
    // lets the batch go (releaseBatch), at flush/close and when the batch ends. Readers in
    // other processes wait on the lock meanwhile and see the counter move when the batch
    // lets go. No effect in exclusive or read-only use.
    void setBatch(bool on);
    bool batch() const { return batch_; }
    void releaseBatch();   // lets other processes in now (the batch itself stays on)

    // Navigation in tag t; false when there is no such entry.
    bool first(int t, KeyPos &out);
    bool last(int t, KeyPos &out);
    bool next(int t, const KeyPos &from, KeyPos &out);          // first entry after `from`
    bool prev(int t, const KeyPos &from, KeyPos &out);          // last entry before `from`
    bool seek(int t, const std::string &prefix, KeyPos &out);   // first key >= prefix

    // Structural check of every tag against the table; "" when sound.
    std::string check();
    // Rebuilds every tag from the table (under the lock). False after a failure.
    bool rebuild(std::string &err);

private:
    friend struct CdxProbe;   // the unit tests' access to the page codec
    struct Node {
        std::uint32_t off = 0;
        std::uint16_t attr = 0;
        std::uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF;
        int n = 0;
        std::string keys;                   // n keys of keyLen bytes
        std::vector<std::uint32_t> rec;     // record numbers (directory: tag header offsets)
        std::vector<std::uint32_t> child;   // interior only
        bool dirty = false;
        int freeField = 0, freeCalc = 0;   // leaf free space as stored / as computed
        int ownerTag = -1;                 // index into tags_, -1 for the directory
        // Leaf only: the key bytes stored after prefix and trail compression and the highest
        // record number, kept while known (-1: work them out again); every change goes
        // through touch(), which forgets them, and insertEntry() carries them forward.
        mutable int storedSize = -1;
        mutable std::uint32_t maxRec = 0;
        bool leaf() const { return attr & 2; }
    };
    struct Tag {
        TagDef def;
        KeyExpr key;
        std::uint32_t header = 0;
        std::uint32_t root = 0;
        std::uint32_t counter = 0;
        int keyLen = 0;
        char pad = ' ';
        bool headerDirty = false;
    };
    struct Fault {
        std::string why;
    };
    struct Restart {};
    struct Busy {};

    // page I/O and cache
    Node &load(const Tag &t, std::uint32_t off);
    Node &newNode(const Tag &t, std::uint16_t attr);
    void decode(const Tag &t, const unsigned char *page, Node &n);
    static void inOrder(const Node &n, int keyLen);   // throws Fault when keys are not ascending
    void encode(const Tag &t, const Node &n, unsigned char *page) const;
    int leafSize(const Tag &t, const Node &n) const;
    int storedDelta(const Tag &t, const Node &n, int i, std::string_view key) const;
    bool fits(const Tag &t, const Node &n) const;
    std::string_view keyAt(const Tag &t, const Node &n, int i) const;
    void setEntry(const Tag &t, Node &n, int i, std::string_view key, std::uint32_t rec,
                  std::uint32_t child);
    void insertEntry(const Tag &t, Node &n, int i, std::string_view key, std::uint32_t rec,
                     std::uint32_t child);
    void eraseEntry(const Tag &t, Node &n, int i);

    // consistency with other processes
    // -1 unreadable, 0 header without our mark, 1 with it
    int readHeader(std::uint32_t &counter, bool &dirty, std::uint32_t &count);
    int readHeader(std::uint32_t &counter, bool &dirty, std::uint32_t &count, std::uint32_t &ident,
                   std::uint32_t &gen);
    std::uint32_t root(Tag &t);
    void readRoots();
    bool rebuildLocked(std::string &err);
    // Takes the write lock unless it is held, adopts the stored counters, rebuilds.
    bool rebuildWithLock(std::string &err);
    // False (busy_ set) when another keeps it: past waitMs, or with waitMs < 0 once its
    // holder showed no progress for the patience.
    bool lockWrite(int waitMs = -1);
    platform::LockResult waitLock(platform::LockKind kind, int waitMs);
    void unlockWrite();
    void refresh();    // before a read: drop the cache when the file changed
    void needLock();   // a page must be read from disk during a read
    void endRead();
    template <class F>
    bool readOp(F f);

    // tree walks
    enum class Mode { Lower, Upper, Prefix };
    bool bound(Tag &t, std::string_view key, std::uint32_t rec, Mode mode, Node *&leaf, int &idx);
    void edge(Tag &t, bool lastOne, Node *&leaf, int &idx);
    bool edgeEntry(int t, bool lastOne, KeyPos &out);
    void emit(const Tag &t, const Node &n, int i, KeyPos &out) const;
    // The leaf where (key, rec) belongs, with the path to it; j = first entry not below it.
    Node *descend(Tag &t, std::string_view key, std::uint32_t rec, bool inserting,
                  std::vector<std::pair<std::uint32_t, int>> &path, int &j);
    int splitPoint(const Tag &t, const Node &n) const;
    Node *raiseLast(Tag &t, std::vector<std::pair<std::uint32_t, int>> &path, Node *node);
    void fixUp(Tag &t, std::vector<std::pair<std::uint32_t, int>> &path, Node *node);
    void fixUpRemove(Tag &t, std::vector<std::pair<std::uint32_t, int>> &path, Node *node);
    bool writeDirty();
    bool fail(const std::string &why);   // records a failed write; answers false
    void touch(Node &n);                 // marks a page changed
    void clearCache();
    void writeTagHeader(const Tag &t, unsigned char *hdr) const;
    bool writeFileHeader(bool dirty, std::uint32_t count);
    bool loadTags(std::string &err, bool &unusable);
    bool buildImage(std::vector<unsigned char> &img, std::string &err);
    // Long work under the lock: those waiting see it work (beat), the program's window answers.
    void working();
    bool writeImage(const std::vector<unsigned char> &img);
    // withKeys: also compare every key with its expression evaluated on the record.
    std::string checkTag(Tag &t, long count, bool withKeys);
    // The root and the first and last path down the tree: "" when they hold together.
    std::string checkEdges(Tag &t);
    // Whether the file as it lies can be used as it is (under a lock): `stale` when it must
    // be rebuilt; false when its tag list cannot be read (`err`, `unusable` as for open).
    bool trustable(std::string &err, bool &unusable, bool &stale, std::uint32_t &seen);
    // Child i of an interior node, checked against the entry that leads to it.
    Node &child(const Tag &t, const Node &parent, int i);

    std::string file_;
    platform::HeldFile f_;
    bool exclusive_ = false;
    bool writable_ = true;
    const FieldLayout *layout_ = nullptr;
    RecordSource src_;
    std::vector<Tag> tags_;
    Tag dir_;   // the tag directory
    std::unordered_map<std::uint32_t, Node> cache_;
    std::vector<std::uint32_t> dirtyList_;   // pages changed since the last write
    std::uint32_t counter_ = 0;
    std::uint32_t fileEnd_ = 0;
    bool readLocked_ = false;
    bool writing_ = false;
    bool diskDirty_ = false;   // the dirty mark as it stands on disk
    bool broken_ = false;      // a fault was found during the change
    bool pending_ = false;     // deferred pages not yet written
    bool rootsStale_ = false;
    bool checking_ = false;
    std::uint32_t pendingCount_ = 0;
    bool batch_ = false;
    bool batchHeld_ = false;              // lock and dirty mark kept from one change to the next
    bool bound_ = false;                  // bound to the table (structural index)
    std::uint32_t ident_ = 0, gen_ = 0;   // the binding stamp as this file holds it
    bool failed_ = false;
    bool busy_ = false;
    bool inspect_ = false;
    std::string staleWhy_;   // why trustable() found the file stale
    Waiting waiting_;
    Beat beat_;
    unsigned beatCalls_ = 0;
    std::chrono::steady_clock::time_point yieldAsked_{};
    std::string why_;
    ErrorRecord failRec_;
};

}   // namespace veldra::store::detail
