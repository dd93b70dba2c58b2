#include "store/cdx.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

#include "store/codec.h"

namespace veldra::store::detail {

namespace {
constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::int64_t kLockOff = 0x7FFFFFFE;   // the index lock byte
constexpr int kPage = 512;
constexpr int kLeafArea = 488;
// Our private mark in the reserved bytes of the file header (other readers ignore them):
// "VLDX", a dirty byte, the table's record count the index was made for, and the binding stamp
// (the table's identity and the change counter, as the table's header holds them too).
constexpr int kMarkOff = 32;
const unsigned char kMagic[4] = {'V', 'L', 'D', 'X'};
constexpr int kMaxTags = 40;
constexpr int kMaxDepth = 40;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int bitLen(std::uint32_t v) {
    int b = 0;
    while (v) {
        ++b;
        v >>= 1;
    }
    return b;
}

struct LeafFmt {
    int rb, db, tb, eb;
};

LeafFmt leafFmt(int keyLen, std::uint32_t maxRec) {
    LeafFmt f;
    f.db = f.tb = bitLen(std::uint32_t(keyLen));
    int rb = std::max(bitLen(maxRec), 1);
    int total = (rb + f.db + f.tb + 7) / 8 * 8;
    f.rb = std::min(total - f.db - f.tb, 32);
    f.eb = total / 8;
    return f;
}

int trailOf(std::string_view k, char pad) {
    int t = 0;
    for (int i = int(k.size()) - 1; i >= 0 && k[i] == pad; --i)
        ++t;
    return t;
}

// Bytes stored for a key after `prev` in a leaf (dup and trail as the writer rules cap them).
int storedBytes(std::string_view k, std::string_view prev, int prevTrail, int trail, int &dup) {
    int kl = int(k.size());
    dup = 0;
    if (!prev.empty()) {
        int lim = std::min(kl - trail, kl - prevTrail);
        while (dup < lim && k[dup] == prev[dup])
            ++dup;
    }
    return kl - dup - trail;
}

int cmpKey(std::string_view a, std::uint32_t ra, std::string_view b, std::uint32_t rb) {
    int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c)
        return c;
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}
}   // namespace

Cdx::Cdx() = default;
Cdx::~Cdx() { close(); }

const std::string &Cdx::tagName(int t) const { return tags_[t].def.name; }
const std::string &Cdx::tagExpr(int t) const { return tags_[t].def.expr; }
const KeyExpr &Cdx::keyExpr(int t) const { return tags_[t].key; }

// ---------------------------------------------------------------- pages

std::string_view Cdx::keyAt(const Tag &t, const Node &n, int i) const {
    return std::string_view(n.keys).substr(std::size_t(i) * t.keyLen, t.keyLen);
}

void Cdx::setEntry(const Tag &t, Node &n, int i, std::string_view key, std::uint32_t rec,
                   std::uint32_t child) {
    n.keys.replace(std::size_t(i) * t.keyLen, t.keyLen, key);
    n.rec[i] = rec;
    if (!n.leaf())
        n.child[i] = child;
    touch(n);
}

void Cdx::insertEntry(const Tag &t, Node &n, int i, std::string_view key, std::uint32_t rec,
                      std::uint32_t child) {
    bool known = n.leaf() && n.storedSize >= 0 && key.size() == std::size_t(t.keyLen);
    int stored = known ? n.storedSize + storedDelta(t, n, i, key) : -1;
    std::uint32_t maxRec = std::max(n.maxRec, rec);
    n.keys.insert(std::size_t(i) * t.keyLen, key);
    n.rec.insert(n.rec.begin() + i, rec);
    if (!n.leaf())
        n.child.insert(n.child.begin() + i, child);
    ++n.n;
    touch(n);
    if (known) {
        n.storedSize = stored;
        n.maxRec = maxRec;
    }
}

void Cdx::eraseEntry(const Tag &t, Node &n, int i) {
    n.keys.erase(std::size_t(i) * t.keyLen, t.keyLen);
    n.rec.erase(n.rec.begin() + i);
    if (!n.leaf())
        n.child.erase(n.child.begin() + i);
    --n.n;
    touch(n);
}

int Cdx::leafSize(const Tag &t, const Node &n) const {
    if (n.storedSize < 0) {
        std::uint32_t maxRec = 1;
        int stored = 0, prevTrail = 0;
        std::string_view prev;
        for (int i = 0; i < n.n; ++i) {
            std::string_view k = keyAt(t, n, i);
            int trail = trailOf(k, t.pad), dup;
            stored += storedBytes(k, prev, prevTrail, trail, dup);
            prev = k;
            prevTrail = trail;
            maxRec = std::max(maxRec, n.rec[i]);
        }
        n.storedSize = stored;
        n.maxRec = maxRec;
    }
    return n.n * leafFmt(t.keyLen, n.maxRec).eb + n.storedSize;
}

// The change in a leaf's stored key bytes when `key` goes in at position i: it is stored after
// the key before it, and the key that stood at i is then stored after it.
int Cdx::storedDelta(const Tag &t, const Node &n, int i, std::string_view key) const {
    int dup;
    std::string_view prev = i > 0 ? keyAt(t, n, i - 1) : std::string_view();
    int prevTrail = i > 0 ? trailOf(prev, t.pad) : 0;
    int trail = trailOf(key, t.pad);
    int delta = storedBytes(key, prev, prevTrail, trail, dup);
    if (i < n.n) {
        std::string_view next = keyAt(t, n, i);
        int nextTrail = trailOf(next, t.pad);
        delta += storedBytes(next, key, trail, nextTrail, dup) -
                 storedBytes(next, prev, prevTrail, nextTrail, dup);
    }
    return delta;
}

bool Cdx::fits(const Tag &t, const Node &n) const {
    if (n.leaf())
        return leafSize(t, n) <= kLeafArea;
    return n.n <= (kPage - 12) / (t.keyLen + 8);
}

void Cdx::decode(const Tag &t, const unsigned char *p, Node &n) {
    n.storedSize = -1;
    n.attr = le16(p);
    n.n = le16(p + 2);
    n.left = le32(p + 4);
    n.right = le32(p + 8);
    int kl = t.keyLen;
    n.keys.clear();
    n.rec.assign(n.n, 0);
    n.child.clear();
    if (!(n.attr & 2)) {
        if (n.n > (kPage - 12) / (kl + 8))
            throw Fault{"previše ključeva u čvoru"};
        n.child.assign(n.n, 0);
        n.keys.reserve(std::size_t(n.n) * kl);
        for (int i = 0; i < n.n; ++i) {
            const unsigned char *e = p + 12 + i * (kl + 8);
            n.keys.append(reinterpret_cast<const char *>(e), kl);
            n.rec[i] = be32(e + kl);
            n.child[i] = be32(e + kl + 4);
        }
        return;
    }
    n.freeField = le16(p + 12);
    std::uint32_t recMask = le32(p + 14);
    int dupMask = p[18], trailMask = p[19];
    int rb = p[20], db = p[21], tb = p[22], eb = p[23];
    if (eb < 1 || eb > 8 || rb < 1 || rb > 32 || rb + db + tb > eb * 8 || db > 8 || tb > 8)
        throw Fault{"neispravan zapis lista"};
    (void)recMask;
    (void)dupMask;
    (void)trailMask;
    if (n.n * eb > kLeafArea)
        throw Fault{"previše ključeva u listu"};
    std::uint64_t rmask = rb >= 32 ? 0xFFFFFFFFull : ((1ull << rb) - 1);
    std::uint64_t dmask = (1ull << db) - 1, tmask = (1ull << tb) - 1;
    int pos = kPage;
    int limit = 24 + n.n * eb;
    n.keys.resize(std::size_t(n.n) * kl);
    std::string prev;
    int stored = 0;
    for (int i = 0; i < n.n; ++i) {
        std::uint64_t v = 0;
        for (int b = 0; b < eb; ++b)
            v |= std::uint64_t(p[24 + i * eb + b]) << (8 * b);
        n.rec[i] = std::uint32_t(v & rmask);
        int dup = int((v >> rb) & dmask);
        int trail = int((v >> (rb + db)) & tmask);
        if (dup + trail > kl || (i == 0 && dup != 0) || dup > int(prev.size()))
            throw Fault{"neispravno sažet ključ"};
        int s = kl - dup - trail;
        pos -= s;
        stored += s;
        if (pos < limit)
            throw Fault{"ključevi lista se preklapaju"};
        char *k = n.keys.data() + std::size_t(i) * kl;
        std::memcpy(k, prev.data(), dup);
        std::memcpy(k + dup, p + pos, s);
        std::memset(k + dup + s, t.pad, trail);
        prev.assign(k, kl);
    }
    n.freeCalc = kLeafArea - n.n * eb - stored;
}

void Cdx::encode(const Tag &t, const Node &n, unsigned char *p) const {
    std::memset(p, 0, kPage);
    putLe16(p, n.attr);
    putLe16(p + 2, std::uint16_t(n.n));
    putLe32(p + 4, n.left);
    putLe32(p + 8, n.right);
    int kl = t.keyLen;
    if (!n.leaf()) {
        for (int i = 0; i < n.n; ++i) {
            unsigned char *e = p + 12 + i * (kl + 8);
            std::memcpy(e, n.keys.data() + std::size_t(i) * kl, kl);
            putBe32(e + kl, n.rec[i]);
            putBe32(e + kl + 4, n.child[i]);
        }
        return;
    }
    std::uint32_t maxRec = 1;
    for (int i = 0; i < n.n; ++i)
        maxRec = std::max(maxRec, n.rec[i]);
    LeafFmt f = leafFmt(kl, maxRec);
    putLe32(p + 14, f.rb >= 32 ? 0xFFFFFFFFu : std::uint32_t((1ull << f.rb) - 1));
    p[18] = std::uint8_t((1u << f.db) - 1);
    p[19] = std::uint8_t((1u << f.tb) - 1);
    p[20] = std::uint8_t(f.rb);
    p[21] = std::uint8_t(f.db);
    p[22] = std::uint8_t(f.tb);
    p[23] = std::uint8_t(f.eb);
    int pos = kPage, stored = 0, prevTrail = 0;
    std::string_view prev;
    for (int i = 0; i < n.n; ++i) {
        std::string_view k = keyAt(t, n, i);
        int trail = trailOf(k, t.pad), dup;
        int s = storedBytes(k, prev, prevTrail, trail, dup);
        pos -= s;
        stored += s;
        std::memcpy(p + pos, k.data() + dup, s);
        std::uint64_t v = std::uint64_t(n.rec[i]) | std::uint64_t(dup) << f.rb |
                          std::uint64_t(trail) << (f.rb + f.db);
        for (int b = 0; b < f.eb; ++b)
            p[24 + i * f.eb + b] = std::uint8_t(v >> (8 * b));
        prev = k;
        prevTrail = trail;
    }
    putLe16(p + 12, std::uint16_t(kLeafArea - n.n * f.eb - stored));
}

Cdx::Node &Cdx::load(const Tag &t, std::uint32_t off) {
    auto it = cache_.find(off);
    if (it != cache_.end())
        return it->second;
    if (off % kPage || off < 1024 || std::uint64_t(off) + kPage > fileEnd_)
        throw Fault{"pokazivač stranice van fajla"};
    needLock();
    unsigned char page[kPage];
    if (f_.pread(page, kPage, off) != kPage)
        throw Fault{"stranica se ne može pročitati"};
    Node n;
    n.off = off;
    n.ownerTag = &t == &dir_ ? -1 : int(&t - tags_.data());
    decode(t, page, n);
    return cache_.emplace(off, std::move(n)).first->second;
}

Cdx::Node &Cdx::newNode(const Tag &t, std::uint16_t attr) {
    Node n;
    n.ownerTag = &t == &dir_ ? -1 : int(&t - tags_.data());
    n.off = fileEnd_;
    fileEnd_ += kPage;
    n.attr = attr;
    Node &placed = cache_.emplace(n.off, std::move(n)).first->second;
    touch(placed);
    return placed;
}

// ---------------------------------------------------------------- header and locks

int Cdx::readHeader(std::uint32_t &counter, bool &dirty, std::uint32_t &count) {
    std::uint32_t ident, gen;
    return readHeader(counter, dirty, count, ident, gen);
}

int Cdx::readHeader(std::uint32_t &counter, bool &dirty, std::uint32_t &count, std::uint32_t &ident,
                    std::uint32_t &gen) {
    unsigned char h[kMarkOff + 20];
    if (f_.pread(h, sizeof h, 0) != sizeof h)
        return -1;
    counter = le32(h + 8);
    bool mark = std::memcmp(h + kMarkOff, kMagic, 4) == 0;
    dirty = mark && h[kMarkOff + 4] != 0;
    count = mark ? le32(h + kMarkOff + 8) : 0;
    ident = mark ? le32(h + kMarkOff + 12) : 0;
    gen = mark ? le32(h + kMarkOff + 16) : 0;
    return mark ? 1 : 0;
}

bool Cdx::fail(const std::string &why) {
    if (!failed_) {
        failed_ = true;
        why_ = why;
        settleStoreError(GenCode::Write, file_, "WRITE", why, errno);
    }
    return false;
}

// Marking the file for a change moves the change counter, in this file first and then in the
// table: an index whose counter the table does not hold is not trusted at the next open.
bool Cdx::writeFileHeader(bool dirty, std::uint32_t count) {
    if (failed_)
        return false;
    if (dirty && bound_)
        ++gen_;
    unsigned char h[kMarkOff + 20] = {};
    putLe32(h, dir_.root);
    putLe32(h + 8, ++counter_);
    putLe16(h + 12, 10);
    h[14] = 0xE0;
    h[15] = 1;
    std::memcpy(h + kMarkOff, kMagic, 4);
    h[kMarkOff + 4] = dirty ? 1 : 0;
    putLe32(h + kMarkOff + 8, count);
    putLe32(h + kMarkOff + 12, ident_);
    putLe32(h + kMarkOff + 16, gen_);
    if (f_.pwrite(h, sizeof h, 0) != (long long)sizeof h)
        return fail(dirty ? "oznaka izmene indeksa se ne može upisati"
                          : "zaglavlje indeksa se ne može upisati");
    diskDirty_ = dirty;
    if (dirty && bound_ && src_.writeStamp && !src_.writeStamp(gen_))
        return fail("brojač izmena se ne može upisati u tabelu");
    return true;
}

void Cdx::lockWrite() {
    releaseBatch();
    // A read-only descriptor cannot hold a write lock; it only reads, under a read lock.
    if (!exclusive_)
        platform::lockRange(f_.fd(), kLockOff, 1,
                            writable_ ? platform::LockKind::Exclusive : platform::LockKind::Shared,
                            true);
}

void Cdx::unlockWrite() {
    if (!exclusive_)
        platform::unlockRange(f_.fd(), kLockOff, 1);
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
    platform::lockRange(f_.fd(), kLockOff, 1, platform::LockKind::Shared, true);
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
        platform::unlockRange(f_.fd(), kLockOff, 1);
        readLocked_ = false;
    }
}

void Cdx::readRoots() {
    for (Tag &t : tags_) {
        unsigned char h[16];
        if (f_.pread(h, sizeof h, t.header) != sizeof h || le16(h + 12) != t.keyLen)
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

template <class F>
bool Cdx::readOp(F f) {
    for (int attempt = 0, faults = 0; attempt < 1000; ++attempt) {
        try {
            refresh();
            bool r = f();
            endRead();
            return r;
        } catch (Restart &) {
            endRead();
        } catch (Fault &e) {
            endRead();
            std::string err;
            if (faults++ > 0 || !rebuild(err))
                return false;
        }
    }
    return false;
}

// ---------------------------------------------------------------- walking

bool Cdx::bound(Tag &t, std::string_view key, std::uint32_t rec, Mode mode, Node *&leaf, int &idx) {
    auto ok = [&](const Node &n, int i) {
        std::string_view k = keyAt(t, n, i);
        if (mode == Mode::Prefix)
            return std::memcmp(k.data(), key.data(), std::min(key.size(), k.size())) >= 0;
        int c = cmpKey(k, n.rec[i], key, rec);
        return mode == Mode::Lower ? c >= 0 : c > 0;
    };
    auto firstOk = [&](const Node &n) {
        int lo = 0, hi = n.n;   // entries are ordered: binary search
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (ok(n, mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    };
    Node *n = &load(t, root(t));
    for (int depth = 0; !n->leaf(); ++depth) {
        if (depth > kMaxDepth || n->n == 0)
            throw Fault{"neispravno stablo"};
        int i = firstOk(*n);
        if (i == n->n)
            return false;
        n = &load(t, n->child[i]);
    }
    int j = firstOk(*n);
    if (j == n->n) {
        if (n->n == 0 && n->attr & 1)
            return false;   // empty tag
        throw Fault{"ključ nadređenog čvora ne odgovara listu"};
    }
    leaf = n;
    idx = j;
    return true;
}

void Cdx::edge(Tag &t, bool lastOne, Node *&leaf, int &idx) {
    Node *n = &load(t, root(t));
    for (int depth = 0; !n->leaf(); ++depth) {
        if (depth > kMaxDepth || n->n == 0)
            throw Fault{"neispravno stablo"};
        n = &load(t, n->child[lastOne ? n->n - 1 : 0]);
    }
    leaf = n;
    idx = lastOne ? n->n - 1 : 0;
}

bool Cdx::edgeEntry(int ti, bool lastOne, KeyPos &out) {
    return readOp([&] {
        Tag &t = tags_[ti];
        Node *n;
        int i;
        edge(t, lastOne, n, i);
        if (n->n == 0)
            return false;
        emit(t, *n, i, out);
        return true;
    });
}

bool Cdx::first(int ti, KeyPos &out) { return edgeEntry(ti, false, out); }
bool Cdx::last(int ti, KeyPos &out) { return edgeEntry(ti, true, out); }

void Cdx::emit(const Tag &t, const Node &n, int i, KeyPos &out) const {
    out.key = keyAt(t, n, i);
    out.rec = n.rec[i];
}

bool Cdx::next(int ti, const KeyPos &from, KeyPos &out) {
    return readOp([&] {
        Tag &t = tags_[ti];
        Node *n;
        int i;
        std::string k = from.key;
        k.resize(t.keyLen, t.pad);
        if (!bound(t, k, from.rec, Mode::Upper, n, i))
            return false;
        emit(t, *n, i, out);
        return true;
    });
}

bool Cdx::prev(int ti, const KeyPos &from, KeyPos &out) {
    return readOp([&] {
        Tag &t = tags_[ti];
        Node *n;
        int i;
        std::string k = from.key;
        k.resize(t.keyLen, t.pad);
        if (!bound(t, k, from.rec, Mode::Lower, n, i)) {
            edge(t, true, n, i);
            if (n->n == 0)
                return false;
        } else if (i > 0) {
            --i;
        } else {
            int hops = 0;
            do {
                if (n->left == kNone)
                    return false;
                if (++hops > 1000000)
                    throw Fault{"petlja u listi suseda"};
                n = &load(t, n->left);
            } while (n->n == 0);
            i = n->n - 1;
        }
        emit(t, *n, i, out);
        return true;
    });
}

bool Cdx::seek(int ti, const std::string &prefix, KeyPos &out) {
    return readOp([&] {
        Tag &t = tags_[ti];
        Node *n;
        int i;
        std::string p = prefix.substr(0, t.keyLen);
        if (!bound(t, p, 0, Mode::Prefix, n, i))
            return false;
        emit(t, *n, i, out);
        return true;
    });
}

// ---------------------------------------------------------------- changes

bool Cdx::beginWrite() {
    writing_ = true;
    broken_ = false;
    if (failed_)
        return false;
    if (batchHeld_)
        return true;   // nobody else could change the file since the last change of the batch
    if (!exclusive_) {
        lockWrite();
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

Cdx::Node *Cdx::descend(Tag &t, std::string_view key, std::uint32_t rec, bool inserting,
                        std::vector<std::pair<std::uint32_t, int>> &path, int &j) {
    auto lowerBound = [&](const Node &n) {
        int lo = 0, hi = n.n;
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (cmpKey(keyAt(t, n, mid), n.rec[mid], key, rec) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    Node *n = &load(t, t.root);
    for (int depth = 0; !n->leaf(); ++depth) {
        if (depth > kMaxDepth || n->n == 0)
            throw Fault{"neispravno stablo"};
        int i = lowerBound(*n);
        if (i == n->n) {
            if (!inserting)
                throw Fault{"ključ nije u indeksu"};
            i = n->n - 1;   // a new highest key goes into the last child
        }
        path.emplace_back(n->off, i);
        n = &load(t, n->child[i]);
    }
    j = lowerBound(*n);
    return n;
}

void Cdx::insert(int ti, const std::string &key, std::uint32_t rec) {
    if (broken_ || failed_)
        return;
    try {
        Tag &t = tags_[ti];
        std::vector<std::pair<std::uint32_t, int>> path;
        int j;
        Node *n = descend(t, key, rec, true, path, j);
        if (j < n->n && cmpKey(keyAt(t, *n, j), n->rec[j], key, rec) == 0)
            return;
        insertEntry(t, *n, j, key, rec, 0);
        fixUp(t, path, n);
    } catch (Fault &) {
        broken_ = true;
    }
}

// Where an overfull node splits: the middle, or the nearest point where both halves fit (the
// first key of the right half loses its prefix compression, so the middle may not do).
int Cdx::splitPoint(const Tag &t, const Node &n) const {
    if (!n.leaf())
        return n.n / 2;
    auto part = [&](int from, int to) {
        Node x;
        x.attr = 2;
        x.n = to - from;
        x.keys = n.keys.substr(std::size_t(from) * t.keyLen, std::size_t(x.n) * t.keyLen);
        x.rec.assign(n.rec.begin() + from, n.rec.begin() + to);
        return x;
    };
    for (int d = 0; d < n.n; ++d)
        for (int h : {n.n / 2 - d, n.n / 2 + d})
            if (h >= 1 && h < n.n && fits(t, part(0, h)) && fits(t, part(h, n.n)))
                return h;
    return n.n / 2;
}

// The parent's entry for `node` takes node's last key; answers the parent when that changed
// it (its own parent may then need the same), else nullptr.
Cdx::Node *Cdx::raiseLast(Tag &t, std::vector<std::pair<std::uint32_t, int>> &path, Node *node) {
    if (path.empty())
        return nullptr;
    auto [poff, idx] = path.back();
    path.pop_back();
    Node &parent = load(t, poff);
    std::string_view lastKey = keyAt(t, *node, node->n - 1);
    std::uint32_t lastRec = node->rec[node->n - 1];
    if (keyAt(t, parent, idx) == lastKey && parent.rec[idx] == lastRec)
        return nullptr;
    setEntry(t, parent, idx, lastKey, lastRec, node->off);
    return &parent;
}

void Cdx::fixUp(Tag &t, std::vector<std::pair<std::uint32_t, int>> &path, Node *node) {
    for (;;) {
        if (!fits(t, *node)) {
            bool isLeaf = node->leaf();
            Node &right = newNode(t, isLeaf ? 2 : 0);
            node = &cache_.at(node->off);   // the map may have grown; nodes stay in place
            int half = splitPoint(t, *node);
            right.keys = node->keys.substr(std::size_t(half) * t.keyLen);
            right.rec.assign(node->rec.begin() + half, node->rec.end());
            if (!isLeaf)
                right.child.assign(node->child.begin() + half, node->child.end());
            right.n = node->n - half;
            node->keys.resize(std::size_t(half) * t.keyLen);
            node->rec.resize(half);
            if (!isLeaf)
                node->child.resize(half);
            node->n = half;
            right.right = node->right;
            right.left = node->off;
            if (node->right != kNone) {
                Node &sib = load(t, node->right);
                sib.left = right.off;
                touch(sib);
            }
            node->right = right.off;
            touch(*node);
            if (path.empty()) {
                Node &top = newNode(t, 1);
                node = &cache_.at(node->off);
                node->attr &= ~1;
                insertEntry(t, top, 0, keyAt(t, *node, node->n - 1), node->rec[node->n - 1],
                            node->off);
                insertEntry(t, top, 1, keyAt(t, right, right.n - 1), right.rec[right.n - 1],
                            right.off);
                t.root = top.off;
                t.headerDirty = true;
                return;
            }
            auto [poff, idx] = path.back();
            path.pop_back();
            Node &parent = load(t, poff);
            setEntry(t, parent, idx, keyAt(t, *node, node->n - 1), node->rec[node->n - 1],
                     node->off);
            insertEntry(t, parent, idx + 1, keyAt(t, right, right.n - 1), right.rec[right.n - 1],
                        right.off);
            node = &parent;
            continue;
        }
        node = raiseLast(t, path, node);
        if (!node)
            return;
    }
}

void Cdx::remove(int ti, const std::string &key, std::uint32_t rec) {
    if (broken_ || failed_)
        return;
    try {
        Tag &t = tags_[ti];
        std::vector<std::pair<std::uint32_t, int>> path;
        int j;
        Node *n = descend(t, key, rec, false, path, j);
        if (j == n->n || cmpKey(keyAt(t, *n, j), n->rec[j], key, rec) != 0)
            throw Fault{"ključ nije u indeksu"};
        eraseEntry(t, *n, j);
        fixUpRemove(t, path, n);
    } catch (Fault &) {
        broken_ = true;
    }
}

void Cdx::fixUpRemove(Tag &t, std::vector<std::pair<std::uint32_t, int>> &path, Node *node) {
    for (;;) {
        if (node->n == 0) {
            if (path.empty()) {
                node->attr = 3;   // an empty tag is one root leaf
                node->keys.clear();
                node->rec.clear();
                node->child.clear();
                touch(*node);
                return;
            }
            // Unlink the empty page from its level; it stays unused in the file.
            std::uint32_t l = node->left, r = node->right;
            if (l != kNone) {
                Node &ln = load(t, l);
                ln.right = r;
                touch(ln);
            }
            if (r != kNone) {
                Node &rn = load(t, r);
                rn.left = l;
                touch(rn);
            }
            cache_.erase(node->off);
            auto [poff, idx] = path.back();
            path.pop_back();
            Node &parent = load(t, poff);
            eraseEntry(t, parent, idx);
            node = &parent;
            continue;
        }
        node = raiseLast(t, path, node);
        if (!node)
            return;
    }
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
        if (!batchHeld_) {
            batchHeld_ = true;
            batchChanges_ = 0;
            batchStart_ = nowMs();
        }
        if (++batchChanges_ >= kBatchRows || nowMs() - batchStart_ >= kBatchMs)
            releaseBatch();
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
    return ok;
}

// ---------------------------------------------------------------- whole-file work

bool Cdx::loadTags(std::string &err, bool &unusable) {
    unusable = true;
    fileEnd_ = std::uint32_t(std::max<long long>(f_.size(), 0));
    if (fileEnd_ < 1024 + kPage) {
        err = "indeksni fajl je prekratak";
        return false;
    }
    unsigned char h[1024];
    if (f_.pread(h, sizeof h, 0) != sizeof h) {
        err = "zaglavlje indeksa se ne može pročitati";
        return false;
    }
    dir_ = Tag{};
    dir_.def.name = "";
    dir_.keyLen = le16(h + 12);
    dir_.pad = ' ';
    dir_.root = le32(h);
    if (dir_.keyLen != 10) {
        err = "zaglavlje indeksa nije ispravno";
        return false;
    }
    std::vector<std::pair<std::uint32_t, std::string>> found;
    try {
        Node *n = &load(dir_, dir_.root);
        for (int depth = 0; !n->leaf(); ++depth) {
            if (depth > kMaxDepth || n->n == 0)
                throw Fault{"neispravan spisak oznaka"};
            n = &load(dir_, n->child[0]);
        }
        for (int hops = 0;; ++hops) {
            for (int i = 0; i < n->n; ++i) {
                std::string name(keyAt(dir_, *n, i));
                while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
                    name.pop_back();
                found.emplace_back(n->rec[i], name);
            }
            if (n->right == kNone)
                break;
            if (hops > 100)
                throw Fault{"neispravan spisak oznaka"};
            n = &load(dir_, n->right);
        }
    } catch (Fault &e) {
        err = e.why;
        return false;
    }
    if (found.empty() || found.size() > std::size_t(kMaxTags)) {
        err = "neispravan spisak oznaka";
        return false;
    }
    std::sort(found.begin(), found.end());
    tags_.clear();
    tags_.reserve(found.size());
    for (auto &[off, name] : found) {
        if (off % kPage || off < 1024 || std::uint64_t(off) + 1024 > fileEnd_ || name.empty()) {
            err = "neispravno zaglavlje oznake";
            return false;
        }
        unsigned char th[1024];
        if (f_.pread(th, sizeof th, off) != sizeof th) {
            err = "zaglavlje oznake se ne može pročitati";
            return false;
        }
        Tag t;
        t.def.name = name;
        t.header = off;
        t.root = le32(th);
        t.counter = le32(th + 8);
        t.keyLen = le16(th + 12);
        int opts = th[14];
        int forStart = le16(th + 504), forLen = le16(th + 506);
        int keyStart = le16(th + 508), keyPool = le16(th + 510);
        if (t.keyLen < 1 || t.keyLen > 240 || keyStart != 0 || keyPool < 2 || keyPool > 256) {
            err = "neispravno zaglavlje oznake " + name;
            return false;
        }
        const char *pool = reinterpret_cast<const char *>(th + 512);
        t.def.expr.assign(pool, strnlen(pool, std::size_t(keyPool)));
        for (char c : t.def.expr)
            if ((unsigned char)c < 0x20 || (unsigned char)c >= 0x7F) {
                err = "neispravan izraz oznake " + name;
                return false;
            }
        if (forLen > 1 && forStart < 512 && pool[forStart] != 0) {
            unusable = false;
            err = "oznaka " + name + " ima uslov FOR, koji se ne podržava";
            return false;
        }
        if (opts & 0x01) {
            unusable = false;
            err = "oznaka " + name + " je jedinstvena (UNIQUE), što se ne podržava";
            return false;
        }
        std::string cerr;
        if (!t.key.compile(t.def.expr, *layout_, cerr)) {
            unusable = false;
            err = "oznaka " + name + " (" + t.def.expr + "): " + cerr;
            return false;
        }
        if (t.key.length() != t.keyLen) {
            err = "dužina ključa oznake " + name + " ne odgovara izrazu";
            return false;
        }
        t.pad = t.key.pad();
        tags_.push_back(std::move(t));
    }
    unusable = false;
    return true;
}

void Cdx::writeTagHeader(const Tag &t, unsigned char *h) const {
    std::memset(h, 0, 1024);
    putLe32(h, t.root);
    putLe32(h + 8, t.counter);
    putLe16(h + 12, std::uint16_t(t.keyLen));
    h[14] = 0x60;
    h[15] = 1;
    std::uint16_t pool = std::uint16_t(t.def.expr.size() + 1);
    putLe16(h + 504, pool);
    putLe16(h + 506, 1);
    putLe16(h + 508, 0);
    putLe16(h + 510, pool);
    std::memcpy(h + 512, t.def.expr.data(), t.def.expr.size());
}

bool Cdx::buildImage(std::vector<unsigned char> &img, std::string &err) {
    const int T = int(tags_.size());
    if (T < 1 || T > kMaxTags) {
        err = "neispravan broj oznaka";
        return false;
    }
    std::vector<std::vector<std::pair<std::string, std::uint32_t>>> keys(T);
    long count = 0;
    bool ok = src_.forEach([&](long rec, const char *data) {
        for (int t = 0; t < T; ++t)
            keys[t].emplace_back(tags_[t].key.eval(data), std::uint32_t(rec));
        count = rec;
    });
    if (!ok) {
        err = "tabela se ne može pročitati";
        return false;
    }
    img.assign(std::size_t(1024 + kPage + T * 1024), 0);
    for (int ti = 0; ti < T; ++ti) {
        Tag &t = tags_[ti];
        t.header = std::uint32_t(1024 + kPage + ti * 1024);
        auto &ks = keys[ti];
        std::sort(ks.begin(), ks.end());
        const int kl = t.keyLen;
        std::vector<Node> level;
        Node cur;
        cur.attr = 2;
        int stored = 0, prevTrail = 0;
        std::uint32_t maxRec = 1;
        for (auto &[k, r] : ks) {
            int trail = trailOf(k, t.pad), dup;
            std::string_view prev = cur.n ? keyAt(t, cur, cur.n - 1) : std::string_view();
            int s = storedBytes(k, prev, prevTrail, trail, dup);
            std::uint32_t nm = std::max(maxRec, r);
            if (cur.n > 0 && (cur.n + 1) * leafFmt(kl, nm).eb + stored + s > kLeafArea) {
                level.push_back(std::move(cur));
                cur = Node{};
                cur.attr = 2;
                stored = 0;
                s = kl - trail;
                nm = std::max<std::uint32_t>(1, r);
            }
            cur.keys += k;
            cur.rec.push_back(r);
            ++cur.n;
            stored += s;
            maxRec = nm;
            prevTrail = trail;
        }
        level.push_back(std::move(cur));
        const int cap = (kPage - 12) / (kl + 8);
        for (;;) {
            for (Node &n : level) {
                n.off = std::uint32_t(img.size());
                img.resize(img.size() + kPage);
            }
            for (std::size_t i = 0; i < level.size(); ++i) {
                level[i].left = i ? level[i - 1].off : kNone;
                level[i].right = i + 1 < level.size() ? level[i + 1].off : kNone;
            }
            if (level.size() == 1)
                level[0].attr |= 1;
            for (Node &n : level)
                encode(t, n, img.data() + n.off);
            if (level.size() == 1)
                break;
            std::vector<Node> up;
            for (std::size_t i = 0; i < level.size(); i += cap) {
                Node p;
                p.attr = 0;
                for (std::size_t j = i; j < std::min(level.size(), i + cap); ++j) {
                    const Node &c = level[j];
                    p.keys += keyAt(t, c, c.n - 1);
                    p.rec.push_back(c.rec[c.n - 1]);
                    p.child.push_back(c.off);
                    ++p.n;
                }
                up.push_back(std::move(p));
            }
            level = std::move(up);
        }
        t.root = level[0].off;
        ++t.counter;
        writeTagHeader(t, img.data() + t.header);
    }
    // The directory: one root leaf of tag names in ascending order.
    std::vector<std::pair<std::string, std::uint32_t>> names;
    for (const Tag &t : tags_) {
        std::string n = t.def.name;
        n.resize(10, ' ');
        names.emplace_back(n, t.header);
    }
    std::sort(names.begin(), names.end());
    Node dn;
    dn.attr = 3;
    for (auto &[n, off] : names) {
        dn.keys += n;
        dn.rec.push_back(off);
        ++dn.n;
    }
    dir_.keyLen = 10;
    dir_.pad = ' ';
    dir_.root = 1024;
    dn.left = dn.right = kNone;
    encode(dir_, dn, img.data() + 1024);
    unsigned char *h = img.data();
    putLe32(h, 1024);
    putLe32(h + 8, ++counter_);
    putLe16(h + 12, 10);
    h[14] = 0xE0;
    h[15] = 1;
    std::memcpy(h + kMarkOff, kMagic, 4);
    h[kMarkOff + 4] = 1;
    putLe32(h + kMarkOff + 8, std::uint32_t(count));
    putLe16(h + 504, 1);
    putLe16(h + 506, 1);
    putLe16(h + 510, 1);
    pendingCount_ = std::uint32_t(count);
    return true;
}

bool Cdx::writeImage(const std::vector<unsigned char> &img) {
    if (failed_)
        return false;
    // The image goes down marked for a change (the mark is in it); binding to the table's
    // counter first means a kill before the clean mark still leaves a stale index.
    if (bound_) {
        ++gen_;
        if (src_.writeStamp && !src_.writeStamp(gen_))
            return fail("brojač izmena se ne može upisati u tabelu");
    }
    if (f_.pwrite(img.data(), (long long)img.size(), 0) != (long long)img.size())
        return fail("indeks se ne može upisati");
    if (!f_.truncate((long long)img.size()))
        return fail("veličina indeksa se ne može postaviti");
    clearCache();
    fileEnd_ = std::uint32_t(img.size());
    rootsStale_ = false;
    pending_ = false;
    for (Tag &t : tags_)
        t.headerDirty = false;
    return writeFileHeader(false, pendingCount_);
}

bool Cdx::rebuildLocked(std::string &err) {
    if (!writable_) {
        err = "indeks nije ispravan, a ne može se ponovo napraviti (fajl je samo za čitanje)";
        return false;
    }
    std::vector<unsigned char> img;
    if (!buildImage(img, err))
        return false;
    if (!writeImage(img)) {
        err = why_;
        return false;
    }
    return true;
}

bool Cdx::rebuild(std::string &err) {
    if (failed_) {
        err = why_;   // nothing more is written until the file is opened again
        return false;
    }
    bool was = writing_;
    writing_ = true;
    if (!was)
        lockWrite();
    std::uint32_t c, count, ident, gen;
    bool dirty;
    if (readHeader(c, dirty, count, ident, gen) >= 0) {
        counter_ = std::max(counter_, c);
        gen_ = std::max(gen_, gen);
    }
    bool ok = rebuildLocked(err);
    if (!was) {
        unlockWrite();
        writing_ = false;
    }
    if (!ok && !failed_)
        settleStoreError(GenCode::Corruption, file_, "REINDEX", err);
    return ok;
}

bool Cdx::open(const std::string &file, bool exclusive, const FieldLayout &layout, RecordSource src,
               std::string &err, bool &unusable) {
    close();
    file_ = file;
    exclusive_ = exclusive;
    layout_ = &layout;
    src_ = std::move(src);
    bound_ = bool(src_.readStamp);
    unusable = false;
    writable_ = true;
    if (!f_.open(file, platform::ReadWrite, platform::LockKind::Shared)) {
        // A file we may only read (read-only media or rights) serves as long as it is sound.
        writable_ = false;
        if (!f_.open(file, platform::Read, platform::LockKind::Shared)) {
            err = "indeks se ne može otvoriti";
            return false;
        }
    }
    writing_ = true;
    lockWrite();
    bool ok = loadTags(err, unusable);
    if (ok) {
        std::uint32_t c, count, tableIdent = 0, tableGen = 0;
        bool dirty;
        int h = readHeader(c, dirty, count, ident_, gen_);
        counter_ = c;
        long records = src_.count();
        bool stale = h != 1 || dirty || long(count) != records;
        // Made for this table as it stands now? A table without an identity (written by an
        // earlier version, and only readable now) binds nothing.
        if (bound_ && src_.readStamp(tableIdent, tableGen) && tableIdent != 0 &&
            (ident_ != tableIdent || gen_ != tableGen))
            stale = true;
        if (bound_) {
            ident_ = tableIdent;
            gen_ = std::max(gen_, tableGen);
        }
        // The trees are walked once before they are trusted: any page that does not decode,
        // keys out of order or a key count that is not the record count mean a rebuild.
        for (std::size_t i = 0; i < tags_.size() && !stale; ++i) {
            try {
                stale = !checkTag(tags_[i], records, false).empty();
            } catch (Fault &) {
                stale = true;
            }
        }
        if (stale)
            ok = rebuildLocked(err);
    }
    diskDirty_ = false;
    unlockWrite();
    writing_ = false;
    if (!ok)
        f_.close();
    return ok;
}

bool Cdx::create(const std::string &file, bool exclusive, const FieldLayout &layout,
                 RecordSource src, const std::vector<TagDef> &tags, std::string &err) {
    close();
    file_ = file;
    exclusive_ = exclusive;
    layout_ = &layout;
    src_ = std::move(src);
    bound_ = bool(src_.readStamp);
    tags_.clear();
    for (const TagDef &d : tags) {
        Tag t;
        t.def = d;
        if (!t.key.compile(d.expr, layout, err))
            return false;
        t.keyLen = t.key.length();
        t.pad = t.key.pad();
        tags_.push_back(std::move(t));
    }
    if (!f_.open(file, platform::ReadWrite | platform::Create, platform::LockKind::Shared)) {
        errno = f_.error();
        err = "indeks se ne može napraviti";
        return fail(err);
    }
    writing_ = true;
    lockWrite();
    std::uint32_t c = 0, count, ident, gen, tableGen = 0;
    bool dirty;
    if (readHeader(c, dirty, count, ident, gen) >= 0)
        counter_ = c;
    if (bound_)
        src_.readStamp(ident_, tableGen);
    gen_ = std::max(gen, tableGen);
    bool ok = rebuildLocked(err);
    unlockWrite();
    writing_ = false;
    if (!ok)
        f_.close();
    return ok;
}

bool Cdx::addTag(const TagDef &def, std::string &err) {
    Tag t;
    t.def = def;
    if (def.expr.size() > 255) {
        err = "izraz je duži od 255 znakova";
        return false;
    }
    if (!t.key.compile(def.expr, *layout_, err))
        return false;
    t.keyLen = t.key.length();
    t.pad = t.key.pad();
    auto it = std::find_if(tags_.begin(), tags_.end(),
                           [&](const Tag &x) { return x.def.name == def.name; });
    if (it == tags_.end() && int(tags_.size()) >= kMaxTags) {
        err = "previše oznaka u indeksu";
        return false;
    }
    flush();
    if (it != tags_.end())
        *it = std::move(t);
    else
        tags_.push_back(std::move(t));
    writing_ = true;
    lockWrite();
    std::uint32_t c, count, ident, gen;
    bool dirty;
    if (readHeader(c, dirty, count, ident, gen) >= 0) {
        counter_ = std::max(counter_, c);
        gen_ = std::max(gen_, gen);
    }
    bool ok = rebuildLocked(err);
    unlockWrite();
    writing_ = false;
    return ok;
}

// ---------------------------------------------------------------- check

std::string Cdx::checkTag(Tag &t, long count, bool withKeys) {
    std::vector<std::vector<std::uint32_t>> levels;
    std::vector<KeyPos> seq;
    std::set<std::uint32_t> seen;
    std::string why;
    std::function<bool(std::uint32_t, std::size_t, std::string &, std::uint32_t &)> walk =
        [&](std::uint32_t off, std::size_t depth, std::string &lastKey, std::uint32_t &lastRec) {
            if (depth > std::size_t(kMaxDepth) || !seen.insert(off).second) {
                why = "stranica je upotrebljena dva puta";
                return false;
            }
            Node &n = load(t, off);
            if (levels.size() <= depth)
                levels.resize(depth + 1);
            levels[depth].push_back(off);
            if (bool(n.attr & 1) != (depth == 0)) {
                why = "oznaka korena nije ispravna";
                return false;
            }
            if (n.leaf()) {
                if (n.n == 0 && depth > 0) {
                    why = "prazan list";
                    return false;
                }
                if (n.freeField != n.freeCalc) {
                    why = "slobodan prostor lista nije tačan";
                    return false;
                }
                for (int i = 0; i < n.n; ++i)
                    seq.push_back({std::string(keyAt(t, n, i)), n.rec[i]});
                if (n.n) {
                    lastKey = keyAt(t, n, n.n - 1);
                    lastRec = n.rec[n.n - 1];
                }
                return true;
            }
            if (n.n == 0) {
                why = "prazan unutrašnji čvor";
                return false;
            }
            std::string keys = n.keys;
            std::vector<std::uint32_t> recs = n.rec, kids = n.child;
            for (std::size_t i = 0; i < kids.size(); ++i) {
                std::string ck;
                std::uint32_t cr = 0;
                if (!walk(kids[i], depth + 1, ck, cr))
                    return false;
                if (keys.compare(i * t.keyLen, t.keyLen, ck) != 0 || recs[i] != cr) {
                    why = "ključ unutrašnjeg čvora nije poslednji ključ deteta";
                    return false;
                }
            }
            lastKey = keys.substr((kids.size() - 1) * t.keyLen);
            lastRec = recs.back();
            return true;
        };
    std::string lk;
    std::uint32_t lr = 0;
    if (!walk(t.root, 0, lk, lr))
        return why;
    for (std::size_t d = 0; d < levels.size(); ++d) {
        auto &lv = levels[d];
        for (std::size_t i = 0; i < lv.size(); ++i) {
            Node &n = load(t, lv[i]);
            if (n.leaf() != (d + 1 == levels.size()))
                return "listovi nisu na istoj dubini";
            if (n.left != (i ? lv[i - 1] : kNone) ||
                n.right != (i + 1 < lv.size() ? lv[i + 1] : kNone))
                return "veze suseda nisu ispravne";
        }
    }
    for (std::size_t i = 1; i < seq.size(); ++i)
        if (cmpKey(seq[i - 1].key, seq[i - 1].rec, seq[i].key, seq[i].rec) >= 0)
            return "ključevi nisu u rastućem redu";
    if (!withKeys) {
        if (long(seq.size()) != count)
            return "broj ključeva nije broj slogova";
        std::vector<bool> hit(std::size_t(count) + 1, false);
        for (const KeyPos &k : seq) {
            if (k.rec < 1 || long(k.rec) > count || hit[k.rec])
                return "ključ pokazuje na nepostojeći slog";
            hit[k.rec] = true;
        }
        return {};
    }
    std::vector<KeyPos> expect;
    bool ok = src_.forEach([&](long rec, const char *data) {
        expect.push_back({t.key.eval(data), std::uint32_t(rec)});
    });
    if (!ok)
        return "tabela se ne može pročitati";
    std::sort(expect.begin(), expect.end(), [](const KeyPos &a, const KeyPos &b) {
        return cmpKey(a.key, a.rec, b.key, b.rec) < 0;
    });
    if (expect.size() != seq.size())
        return "broj ključeva (" + std::to_string(seq.size()) + ") nije broj slogova (" +
               std::to_string(expect.size()) + ")";
    for (std::size_t i = 0; i < seq.size(); ++i)
        if (seq[i].key != expect[i].key || seq[i].rec != expect[i].rec)
            return "ključ sloga " + std::to_string(expect[i].rec) + " ne odgovara izrazu";
    return {};
}

std::string Cdx::check() {
    if (!f_.isOpen())
        return "indeks nije otvoren";
    flush();
    for (int attempt = 0; attempt < 100; ++attempt) {
        try {
            refresh();
            needLock();
            if (rootsStale_)
                readRoots();
            std::string res;
            for (Tag &t : tags_) {
                std::string r = checkTag(t, 0, true);
                if (!r.empty()) {
                    res = file_ + " " + t.def.name + ": " + r;
                    break;
                }
            }
            endRead();
            return res;
        } catch (Restart &) {
            endRead();
        } catch (Fault &e) {
            endRead();
            return file_ + ": " + e.why;
        }
    }
    return file_ + ": indeks se stalno menja";
}

}   // namespace veldra::store::detail
