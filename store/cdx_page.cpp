// Index pages in memory and on disk: entry access, a leaf's stored size, and the codec
// that turns a page into a node and back (leaf keys with prefix and trailing-pad compression).

#include "store/cdx.h"

#include "store/cdx_layout.h"
#include "store/codec.h"

namespace veldra::store::detail {

using namespace cdxfmt;

// ---------------------------------------------------------------- pages

std::string_view Cdx::keyAt(const Tag &t, const Node &n, int i) const {
    // Keys sit in one string of fixed slots, keyLen bytes each, so entry i starts at byte i *
    // keyLen; with keyLen 10, entry 3 is bytes 30 to 39. The view points into n.keys and is only
    // good until that string changes.
    return std::string_view(n.keys).substr(std::size_t(i) * t.keyLen, t.keyLen);
}

// Overwrites slot i in place and leaves the count as it is. Leaves keep no child pages, so the
// child is stored only in a branch.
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
    // The size can be updated step by step only for a leaf whose stored size is already known and
    // for a key of full width. Otherwise the size is left for leafSize to work out.
    bool known = n.leaf() && n.storedSize >= 0 && key.size() == std::size_t(t.keyLen);
    // The change is worked out before the insert, because storedDelta reads the neighbours at i -
    // 1 and i as they stand now; after the insert they have moved along by one.
    int stored = known ? n.storedSize + storedDelta(t, n, i, key) : -1;
    // maxRec is taken before the insert but saved only together with the size, so both cached
    // values describe the same set of entries.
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

// Removes slot i from keys, record numbers and, in a branch, children, and shifts the later
// entries down by one.
void Cdx::eraseEntry(const Tag &t, Node &n, int i) {
    n.keys.erase(std::size_t(i) * t.keyLen, t.keyLen);
    n.rec.erase(n.rec.begin() + i);
    if (!n.leaf())
        n.child.erase(n.child.begin() + i);
    --n.n;
    touch(n);
}

// Returns the bytes the leaf takes in its area: packed entries plus stored key bytes. With keyLen
// 10 and largest record 1000, leafFmt gives 4 dup bits, 4 trail bits and 16 record bits, so eb is
// 3. Five keys with 20 stored bytes then take 15 + 20 = 35 of the 488 bytes.
int Cdx::leafSize(const Tag &t, const Node &n) const {
    // A stored size of -1, as decode leaves it, means unknown. The size and the largest record are
    // then counted once over all keys and kept in the node for later calls.
    if (n.storedSize < 0) {
        // The largest record number starts at 1, so an empty leaf still gets a usable entry
        // format.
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
    // Worked example with pad ' ': inserting "ABXY" between "ABCD" and "ABXZ" costs 2 bytes ("XY"
    // after "AB"). "ABXZ" then shares 3 bytes instead of 2 and shrinks from 2 to 1, so the delta
    // is 2 + 1 - 2 = 1.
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
    // A branch holds fixed entries of key, record and child, so the limit is a count: with keyLen
    // 10, (512 - 12) / 18 = 27 entries.
    return n.n <= (kPage - kBranchEntries) / (t.keyLen + 8);
}

// Attribute bit 2 marks a leaf. Branch entries are read at a fixed stride. A leaf's widths are
// checked before any entry is unpacked, and each compressed key is built back to full width.
void Cdx::decode(const Tag &t, const unsigned char *p, Node &n) {
    // Marks the cached leaf size as unknown, so leafSize counts it again for the new contents.
    n.storedSize = -1;
    n.attr = le16(p + kPgAttr);
    n.n = le16(p + kPgCount);
    n.left = le32(p + kPgLeft);
    n.right = le32(p + kPgRight);
    int kl = t.keyLen;
    n.keys.clear();
    n.rec.assign(n.n, 0);
    n.child.clear();
    if (!(n.attr & 2)) {
        if (n.n > (kPage - kBranchEntries) / (kl + 8))
            throw Fault{"previše ključeva u čvoru"};
        n.child.assign(n.n, 0);
        n.keys.reserve(std::size_t(n.n) * kl);
        for (int i = 0; i < n.n; ++i) {
            const unsigned char *e = p + kBranchEntries + i * (kl + 8);
            n.keys.append(reinterpret_cast<const char *>(e), kl);
            n.rec[i] = be32(e + kl);
            n.child[i] = be32(e + kl + 4);
        }
        return;
    }
    n.freeField = le16(p + kLfFree);
    std::uint32_t recMask = le32(p + kLfRecMask);
    int dupMask = p[kLfDupMask], trailMask = p[kLfTrailMask];
    int rb = p[kLfRecBits], db = p[kLfDupBits], tb = p[kLfTrailBits], eb = p[kLfEntryBytes];
    // These limits keep an entry within 8 bytes, keep the three fields within the entry and keep
    // every shift below 64 bits.
    if (eb < 1 || eb > 8 || rb < 1 || rb > 32 || rb + db + tb > eb * 8 || db > 8 || tb > 8)
        throw Fault{"neispravan zapis lista"};
    (void)recMask;
    (void)dupMask;
    (void)trailMask;
    // The packed entries alone must fit the leaf area before any key bytes are placed.
    if (n.n * eb > kLeafArea)
        throw Fault{"previše ključeva u listu"};
    std::uint64_t rmask = rb >= 32 ? 0xFFFFFFFFull : ((1ull << rb) - 1);
    std::uint64_t dmask = (1ull << db) - 1, tmask = (1ull << tb) - 1;
    // Key bytes are laid from the page's end downward, each entry's bytes just below the previous
    // one's. pos dropping under limit means they would run into the packed entries.
    int pos = kPage;
    int limit = kLfEntries + n.n * eb;
    n.keys.resize(std::size_t(n.n) * kl);
    std::string prev;
    int stored = 0;
    for (int i = 0; i < n.n; ++i) {
        std::uint64_t v = 0;
        // An entry is eb little-endian bytes. With rb 16 and db = tb = 4, the value 0x2103E8 gives
        // record 1000, dup 1 and trail 2.
        for (int b = 0; b < eb; ++b)
            v |= std::uint64_t(p[kLfEntries + i * eb + b]) << (8 * b);
        n.rec[i] = std::uint32_t(v & rmask);
        int dup = int((v >> rb) & dmask);
        int trail = int((v >> (rb + db)) & tmask);
        // The first key has no earlier key to share bytes with, and no key can share more bytes
        // than the previous key has.
        if (dup + trail > kl || (i == 0 && dup != 0) || dup > int(prev.size()))
            throw Fault{"neispravno sažet ključ"};
        int s = kl - dup - trail;
        pos -= s;
        stored += s;
        if (pos < limit)
            throw Fault{"ključevi lista se preklapaju"};
        // The full key is dup bytes of the previous key, then s bytes from the page, then trail
        // pad bytes.
        char *k = n.keys.data() + std::size_t(i) * kl;
        std::memcpy(k, prev.data(), dup);
        std::memcpy(k + dup, p + pos, s);
        std::memset(k + dup + s, t.pad, trail);
        prev.assign(k, kl);
    }
    // The free space as this code counts it. load compares it with the page's own free field for
    // pages of a tag.
    n.freeCalc = kLeafArea - n.n * eb - stored;
}

void Cdx::inOrder(const Node &n, int kl) {
    for (int i = 0; i < n.n; ++i) {
        std::string_view k(n.keys.data() + std::size_t(i) * kl, std::size_t(kl));
        // Entries must rise strictly by key and then record number, and record 0 is refused. An
        // equal key and record pair counts as out of order, so duplicates are rejected too.
        if (n.rec[i] == 0 || (i > 0 && cmpKey(std::string_view(k.data() - kl, std::size_t(kl)),
                                              n.rec[i - 1], k, n.rec[i]) >= 0))
            throw Fault{"ključevi nisu u rastućem redu"};
    }
}

void Cdx::encode(const Tag &t, const Node &n, unsigned char *p) const {
    // The page is cleared first, so unused bytes, the free field of a branch and any gaps are zero
    // on disk.
    std::memset(p, 0, kPage);
    putLe16(p + kPgAttr, n.attr);
    putLe16(p + kPgCount, std::uint16_t(n.n));
    putLe32(p + kPgLeft, n.left);
    putLe32(p + kPgRight, n.right);
    int kl = t.keyLen;
    if (!n.leaf()) {
        for (int i = 0; i < n.n; ++i) {
            unsigned char *e = p + kBranchEntries + i * (kl + 8);
            std::memcpy(e, n.keys.data() + std::size_t(i) * kl, kl);
            putBe32(e + kl, n.rec[i]);
            putBe32(e + kl + 4, n.child[i]);
        }
        return;
    }
    // The record width follows the largest record in this node (at least 1). The free field is
    // written with the formula decode uses for freeCalc, so a page written here passes load's
    // check.
    std::uint32_t maxRec = 1;
    for (int i = 0; i < n.n; ++i)
        maxRec = std::max(maxRec, n.rec[i]);
    LeafFmt f = leafFmt(kl, maxRec);
    putLe32(p + kLfRecMask, f.rb >= 32 ? 0xFFFFFFFFu : std::uint32_t((1ull << f.rb) - 1));
    p[kLfDupMask] = std::uint8_t((1u << f.db) - 1);
    p[kLfTrailMask] = std::uint8_t((1u << f.tb) - 1);
    p[kLfRecBits] = std::uint8_t(f.rb);
    p[kLfDupBits] = std::uint8_t(f.db);
    p[kLfTrailBits] = std::uint8_t(f.tb);
    p[kLfEntryBytes] = std::uint8_t(f.eb);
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
            p[kLfEntries + i * f.eb + b] = std::uint8_t(v >> (8 * b));
        prev = k;
        prevTrail = trail;
    }
    putLe16(p + kLfFree, std::uint16_t(kLeafArea - n.n * f.eb - stored));
}

Cdx::Node &Cdx::load(const Tag &t, std::uint32_t off) {
    // A long walk under the lock (a check, a rebuild) shows those waiting that it works.
    if ((++beatCalls_ & 255) == 0)
        beatIfHeld();
    // A page found in the cache is returned as it is; only pages not cached are range-checked,
    // read, decoded and checked.
    auto it = cache_.find(off);
    if (it != cache_.end())
        return it->second;
    // The offset must be page-aligned, past the file header and within the file as far as fileEnd_
    // knows it.
    if (off % kPage || off < kHdrSize || std::uint64_t(off) + kPage > fileEnd_)
        throw Fault{"pokazivač stranice van fajla"};
    needLock();
    unsigned char page[kPage];
    if (f_.pread(page, kPage, off) != kPage)
        throw Fault{"stranica se ne može pročitati"};
    Node n;
    n.off = off;
    // -1 marks the directory tag. Otherwise the number is the tag's index, taken by pointer
    // difference, so t must be dir_ or an element of tags_.
    n.ownerTag = &t == &dir_ ? -1 : int(&t - tags_.data());
    decode(t, page, n);
    // What a page of a tag says of itself is checked as it is read: a damaged page met by a
    // seek rebuilds the file instead of giving a wrong answer. (The tag list is read before
    // the file is known to be ours, and other writers may count its free space otherwise.)
    if (n.ownerTag >= 0) {
        if (n.leaf() && n.freeField != n.freeCalc)
            throw Fault{"slobodan prostor lista nije tačan"};
        inOrder(n, t.keyLen);
    }
    // The reference points into cache_. Callers hold such references across later loads, which
    // relies on cached nodes staying in place as the cache grows.
    return cache_.emplace(off, std::move(n)).first->second;
}

Cdx::Node &Cdx::child(const Tag &t, const Node &parent, int i) {
    Node &c = load(t, parent.child[i]);
    // A child never carries the root's mark, and its entry in the parent holds its last key.
    if ((c.attr & 1) || c.n == 0 || keyAt(t, c, c.n - 1) != keyAt(t, parent, i) ||
        c.rec[c.n - 1] != parent.rec[i])
        throw Fault{"ključ nadređenog čvora ne odgovara detetu"};
    return c;
}

// Gives the node a new page at the current end of the file and moves the end on by one page;
// nothing is written to disk here. The attributes used are 0 for a branch, 1 for a new root and 2
// for a leaf.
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

}   // namespace veldra::store::detail
