// The file protocol: the header with our mark (dirty byte, record count, identity and change
// stamp binding), the lock byte, and the start and end of a write with its dirty pages.

#include "store/cdx.h"

#include <chrono>
#include <thread>

#include "store/cdx_layout.h"
#include "store/codec.h"
#include "store/table.h"

namespace veldra::store::detail {

using namespace cdxfmt;

// ---------------------------------------------------------------- header and locks

int Cdx::readHeader(std::uint32_t &counter, bool &dirty, std::uint32_t &count) {
    std::uint32_t ident, gen;
    return readHeader(counter, dirty, count, ident, gen);
}

int Cdx::readHeader(std::uint32_t &counter, bool &dirty, std::uint32_t &count, std::uint32_t &ident,
                    std::uint32_t &gen) {
    unsigned char h[kMarkEnd];
    if (f_.pread(h, sizeof h, 0) != sizeof h)
        return -1;
    counter = le32(h + kHdrCounter);
    bool mark = std::memcmp(h + kMarkOff, kMagic, 4) == 0;
    dirty = mark && h[kMarkDirty] != 0;
    count = mark ? le32(h + kMarkCount) : 0;
    ident = mark ? le32(h + kMarkIdent) : 0;
    gen = mark ? le32(h + kMarkGen) : 0;
    return mark ? 1 : 0;
}

bool Cdx::fail(const std::string &why) {
    if (!failed_) {
        failed_ = true;
        why_ = why;
        settleStoreError(GenCode::Write, file_, "WRITE", why, errno);
        failRec_ = lastFailure();
    }
    return false;
}

// Marking the file for a change gives the binding stamp a fresh random value, in this file
// first and then in the table: an index whose stamp the table does not hold is not trusted at
// the next open. A counter would not do: two copies of one folder, each taking one change,
// would count alike and take each other's index.
bool Cdx::writeFileHeader(bool dirty, std::uint32_t count) {
    if (failed_)
        return false;
    if (dirty && bound_)
        gen_ = randomStamp(gen_);
    unsigned char h[kMarkEnd] = {};
    putLe32(h, dir_.root);
    putLe32(h + kHdrCounter, ++counter_);
    putLe16(h + kHdrKeyLen, 10);
    h[kHdrOptions] = 0xE0;
    h[kHdrSignature] = 1;
    std::memcpy(h + kMarkOff, kMagic, 4);
    h[kMarkDirty] = dirty ? 1 : 0;
    putLe32(h + kMarkCount, count);
    putLe32(h + kMarkIdent, ident_);
    putLe32(h + kMarkGen, gen_);
    if (f_.pwrite(h, sizeof h, 0) != (long long)sizeof h)
        return fail(dirty ? "oznaka izmene indeksa se ne može upisati"
                          : "zaglavlje indeksa se ne može upisati");
    diskDirty_ = dirty;
    if (dirty && bound_ && src_.writeStamp && !src_.writeStamp(gen_))
        return fail("oznaka izmene se ne može upisati u tabelu");
    return true;
}

void (*beforeLockWait)(const Cdx *waiter) = nullptr;

platform::LockResult Cdx::waitLock(platform::LockKind kind, int waitMs) {
    auto r = platform::lockRangeWithin(f_.fd(), kLockOff, 1, kind, 0);
    if (r != platform::LockResult::Busy)
        return r;
    if (beforeLockWait)
        beforeLockWait(this);
    if (waitMs < 0) {
        // A holder at work changes the counter as its batches let go, or beats.
        const Watch watch{&f_, kHdrCounter, 4, kBeatOff};
        return waitForLock(f_, kLockOff, kind, true, kWantOff,
                           kind == platform::LockKind::Exclusive ? kWantWriteOff : -1, watch,
                           waiting_);
    }
    const bool said = platform::lockRange(f_.fd(), kWantOff, 1, platform::LockKind::Shared) ==
                      platform::LockResult::Ok;
    r = platform::lockRangeWithin(f_.fd(), kLockOff, 1, kind, waitMs);
    if (said)
        platform::unlockRange(f_.fd(), kWantOff, 1);
    return r;
}

void Cdx::beatIfHeld() {
    if (!exclusive_ && (readLocked_ || writing_ || batchHeld_) && f_.isOpen())
        beat_.tick(f_, kBeatOff);
}

bool Cdx::lockWrite(int waitMs) {
    // A read-only descriptor cannot hold a write lock; it only reads, under a read lock.
    if (exclusive_)
        return true;
    auto r =
        waitLock(writable_ ? platform::LockKind::Exclusive : platform::LockKind::Shared, waitMs);
    if (r != platform::LockResult::Busy)
        return true;
    busy_ = true;
    return false;
}

void Cdx::unlockWrite() {
    if (!exclusive_) {
        beat_.stop(f_, kBeatOff);
        platform::unlockRange(f_.fd(), kLockOff, 1);
    }
}

void Cdx::refresh() {
    if (exclusive_ || writing_ || batchHeld_)
        return;
    std::uint32_t c, count;
    bool dirty;
    if (readHeader(c, dirty, count) < 0)
        throw Fault{"zaglavlje se ne može pročitati"};
    if (c != counter_) {
        clearCache();
        counter_ = c;
        fileEnd_ = std::uint32_t(std::max<long long>(f_.size(), 0));
        rootsStale_ = true;
    }
}

void Cdx::needLock() {
    if (exclusive_ || writing_ || readLocked_ || batchHeld_)
        return;
    // A writer waiting is let in first now and then: short reads one after another would
    // otherwise hold the lock nearly all the time. Asked every few milliseconds, not per read.
    const auto now = std::chrono::steady_clock::now();
    if (now - yieldAsked_ >= std::chrono::milliseconds(2)) {
        yieldAsked_ = now;
        yieldTo(f_, kWantWriteOff, 20);
    }
    if (waitLock(platform::LockKind::Shared, -1) == platform::LockResult::Busy) {
        busy_ = true;
        throw Busy{};
    }
    readLocked_ = true;
    std::uint32_t c, count;
    bool dirty;
    if (readHeader(c, dirty, count) < 0)
        throw Fault{"zaglavlje se ne može pročitati"};
    if (dirty)
        throw Fault{"indeks je ostao nedovršen"};
    if (c != counter_) {
        clearCache();
        counter_ = c;
        fileEnd_ = std::uint32_t(std::max<long long>(f_.size(), 0));
        rootsStale_ = true;
        throw Restart{};
    }
}

void Cdx::endRead() {
    if (readLocked_) {
        beat_.stop(f_, kBeatOff);
        platform::unlockRange(f_.fd(), kLockOff, 1);
        readLocked_ = false;
    }
}

void Cdx::readRoots() {
    for (Tag &t : tags_) {
        unsigned char h[16];
        if (f_.pread(h, sizeof h, t.header) != sizeof h || le16(h + kHdrKeyLen) != t.keyLen)
            throw Fault{"zaglavlje oznake je promenjeno"};
        t.root = le32(h);
    }
    unsigned char h[4];
    if (f_.pread(h, 4, 0) == 4)
        dir_.root = le32(h);
    rootsStale_ = false;
}

std::uint32_t Cdx::root(Tag &t) {
    if (rootsStale_) {
        needLock();
        readRoots();
    }
    return t.root;
}

// ---------------------------------------------------------------- changes

bool Cdx::beginWrite() {
    writing_ = true;
    broken_ = false;
    busy_ = false;
    if (failed_)
        return false;
    if (batchHeld_)
        return true;   // nobody else could change the file since the last change of the batch
    if (!exclusive_) {
        if (!lockWrite()) {
            writing_ = false;
            return false;
        }
        std::uint32_t c, count, ident;
        bool dirty;
        int h = readHeader(c, dirty, count, ident, gen_);
        if (h < 0 || dirty)
            broken_ = true;      // a writer died half way: rebuild at the end
        pendingCount_ = count;   // the record count as the last writer left it
        if (c != counter_) {
            clearCache();
            counter_ = c;
            fileEnd_ = std::uint32_t(std::max<long long>(f_.size(), 0));
            try {
                readRoots();
            } catch (Fault &) {
                broken_ = true;
            }
        }
    }
    if (!diskDirty_)
        return writeFileHeader(true, pendingCount_);
    return true;
}

void Cdx::clearCache() {
    cache_.clear();
    dirtyList_.clear();
}

void Cdx::touch(Node &n) {
    n.storedSize = -1;
    if (!n.dirty) {
        n.dirty = true;
        dirtyList_.push_back(n.off);
    }
}

bool Cdx::writeDirty() {
    if (failed_)
        return false;
    std::vector<std::uint32_t> offs;
    offs.swap(dirtyList_);
    std::sort(offs.begin(), offs.end());
    offs.erase(std::unique(offs.begin(), offs.end()), offs.end());
    // Pages that follow one another in the file go out in one write; a page is marked
    // clean only once its write succeeded.
    std::vector<unsigned char> run;
    std::vector<Node *> runNodes;
    std::uint32_t runStart = 0;
    auto writeRun = [&]() {
        if (runNodes.empty())
            return true;
        if (f_.pwrite(run.data(), (long long)run.size(), runStart) != (long long)run.size())
            return false;
        for (Node *n : runNodes)
            n->dirty = false;
        run.clear();
        runNodes.clear();
        return true;
    };
    for (std::uint32_t off : offs) {
        auto it = cache_.find(off);
        if (it == cache_.end() || !it->second.dirty)
            continue;   // unlinked and dropped since
        Node &n = it->second;
        if (!runNodes.empty() && off != runStart + run.size() && !writeRun())
            return fail("stranica indeksa se ne može upisati");
        if (runNodes.empty())
            runStart = off;
        const Tag *owner = n.ownerTag >= 0 ? &tags_[n.ownerTag] : &dir_;
        run.resize(run.size() + kPage);
        encode(*owner, n, run.data() + run.size() - kPage);
        runNodes.push_back(&n);
    }
    if (!writeRun())
        return fail("stranica indeksa se ne može upisati");
    for (Tag &t : tags_) {
        if (!t.headerDirty)
            continue;
        unsigned char h[4];
        putLe32(h, t.root);
        if (f_.pwrite(h, 4, t.header) != 4)
            return fail("zaglavlje oznake " + t.def.name + " se ne može upisati");
        t.headerDirty = false;
    }
    return true;
}

bool Cdx::endWrite(long recordCount) {
    if (busy_ && !writing_)
        return false;   // beginWrite was refused: nothing is held, nothing was changed
    bool ok = true;
    if (recordCount >= 0)
        pendingCount_ = std::uint32_t(recordCount);
    if (failed_) {
        ok = false;   // the crash mark stays: the next opener rebuilds
    } else if (broken_) {
        std::string err;
        ok = rebuildLocked(err);
    } else if (exclusive_) {
        pending_ = true;
    } else if (batch_ && writable_) {
        writing_ = false;
        batchHeld_ = true;
        return !failed_;
    } else {
        ok = writeDirty() && writeFileHeader(false, pendingCount_);
    }
    batchHeld_ = false;   // a rebuild wrote the whole file and cleared the mark
    unlockWrite();
    writing_ = false;
    broken_ = false;
    return ok;
}

void Cdx::releaseBatch() {
    if (!batchHeld_)
        return;
    batchHeld_ = false;
    // The counter moves with the clean mark: readers drop their caches.
    if (writeDirty())
        writeFileHeader(false, pendingCount_);
    unlockWrite();
    // Someone waits for the lock: the batch's next change waits until they had it, else a
    // busy writer could take it back each time before they are woken (on a busy machine a
    // woken waiter may need a few tens of milliseconds to run).
    yieldTo(f_, kWantOff, 50);
}

void Cdx::setBatch(bool on) {
    if (!on)
        releaseBatch();
    batch_ = on && !exclusive_;
}

bool Cdx::flush(bool toDisk) {
    if (!f_.isOpen())
        return true;
    releaseBatch();
    if (pending_ && !failed_) {
        if (writeDirty())
            writeFileHeader(false, pendingCount_);
        pending_ = false;
    }
    if (toDisk && !failed_ && !f_.sync())
        fail("indeks se ne može sačuvati na disku");
    return !failed_;
}

bool Cdx::close() {
    bool ok = true;
    if (f_.isOpen()) {
        ok = flush();
        f_.close();
    }
    clearCache();
    failed_ = false;
    why_.clear();
    failRec_ = ErrorRecord{};
    return ok;
}

}   // namespace veldra::store::detail
