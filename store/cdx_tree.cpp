// The tree: seeking and walking keys, and insert and remove with page splits and merges.

#include "store/cdx.h"

#include "store/cdx_layout.h"
#include "store/codec.h"

namespace veldra::store::detail {

using namespace cdxfmt;

template <class F>
bool Cdx::readOp(F f) {
    // Cleared before each operation, so it shows only what this read met.
    busy_ = false;
    // A Restart retries with no limit other than the 1000 tries. Only the first Fault leads to a
    // rebuild and a retry; a second one, or a failed rebuild, ends the read with false.
    for (int attempt = 0, faults = 0; attempt < 1000; ++attempt) {
        try {
            refresh();
            bool r = f();
            endRead();
            return r;
        } catch (Busy &) {
            return false;   // another process holds the index: nothing read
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
    // Lower accepts the first entry at or after (key, rec), and Upper the first one strictly after
    // it. Prefix compares only the first key.size() bytes and ignores the record, so "AB" meets
    // "ABCD" as equal.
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
    // Each branch entry holds its child's last key. The first branch entry that qualifies
    // therefore leads to the only child that can hold the answer.
    Node *n = &load(t, root(t));
    for (int depth = 0; !n->leaf(); ++depth) {
        if (depth > kMaxDepth || n->n == 0)
            throw Fault{"neispravno stablo"};
        int i = firstOk(*n);
        // No entry of this branch qualifies, so every key in the tag comes before the sought
        // position.
        if (i == n->n)
            return false;
        n = &child(t, *n, i);
    }
    int j = firstOk(*n);
    // Below the root, the parent's entry already qualified and holds this leaf's last key, so a
    // leaf with no qualifying entry means the tree is inconsistent.
    if (j == n->n) {
        if (n->attr & 1)
            return false;   // a root leaf: nothing at or after the key (or an empty tag)
        throw Fault{"ključ nadređenog čvora ne odgovara listu"};
    }
    leaf = n;
    idx = j;
    return true;
}

// Follows the first or last child down to the leftmost or rightmost leaf. For an empty root leaf
// with lastOne set, idx is -1; callers check n->n before using it.
void Cdx::edge(Tag &t, bool lastOne, Node *&leaf, int &idx) {
    Node *n = &load(t, root(t));
    for (int depth = 0; !n->leaf(); ++depth) {
        if (depth > kMaxDepth || n->n == 0)
            throw Fault{"neispravno stablo"};
        n = &child(t, *n, lastOne ? n->n - 1 : 0);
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
        // The key is padded to full width with the tag's pad, so it compares the same way as the
        // stored keys.
        k.resize(t.keyLen, t.pad);
        // Upper gives the first entry strictly after (key, rec), which is the next entry.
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
        // Lower finds the first entry at or after the start; the entry before it is the one
        // wanted. If there is none, the wanted entry is the last one in the tag.
        if (!bound(t, k, from.rec, Mode::Lower, n, i)) {
            edge(t, true, n, i);
            if (n->n == 0)
                return false;
        } else if (i > 0) {
            --i;
        } else {
            // The first entry of a leaf: the left links are followed, skipping empty leaves. The
            // hop limit turns a cycle in the links into a Fault.
            int hops = 0;
            do {
                if (n->left == kNone)
                    return false;
                if (++hops > 1000000)
                    throw Fault{"petlja u listi suseda"};
                n = &load(t, n->left);
                if (!n->leaf())
                    throw Fault{"sused lista nije list"};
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
        // Answers the first key at or above the prefix in its leading bytes. The record number
        // plays no part in Prefix mode.
        if (!bound(t, p, 0, Mode::Prefix, n, i))
            return false;
        emit(t, *n, i, out);
        return true;
    });
}

Cdx::Node *Cdx::descend(Tag &t, std::string_view key, std::uint32_t rec, bool inserting,
                        std::vector<std::pair<std::uint32_t, int>> &path, int &j) {
    // Finds the first entry at or after (key, rec). path gets the page offset and child index of
    // each branch passed, for fixUp and fixUpRemove.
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
        // Every key of the branch is lower. An insert then goes to the last child, and the new
        // highest key is later raised into the parent entries by raiseLast.
        if (i == n->n) {
            if (!inserting)
                throw Fault{"ključ nije u indeksu"};
            i = n->n - 1;   // a new highest key goes into the last child
        }
        path.emplace_back(n->off, i);
        n = &child(t, *n, i);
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
        // A key and record already present are left as they are, so a repeated insert changes
        // nothing.
        if (j < n->n && cmpKey(keyAt(t, *n, j), n->rec[j], key, rec) == 0)
            return;
        insertEntry(t, *n, j, key, rec, 0);
        fixUp(t, path, n);
    } catch (Fault &) {
        // After a Fault, insert and remove do nothing while broken_ is set.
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
    // Tries the middle first, then points further out on both sides. With 9 entries the order is
    // 4, 4, 3, 5, 2, 6 and so on; h must leave at least one entry in each half.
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
    // An unchanged entry ends the climb, since nothing above it can change either.
    if (keyAt(t, parent, idx) == lastKey && parent.rec[idx] == lastRec)
        return nullptr;
    setEntry(t, parent, idx, lastKey, lastRec, node->off);
    return &parent;
}

// Climbs the path from a changed node. An overfull node is split into itself (the left half) and a
// new page to its right, the neighbour links are joined again, and the parent's entry for it takes
// its new last key. The right half gets the next entry in the parent, which may overflow in turn.
// When nothing overflows, raiseLast carries a changed last key upward.
void Cdx::fixUp(Tag &t, std::vector<std::pair<std::uint32_t, int>> &path, Node *node) {
    for (;;) {
        if (!fits(t, *node)) {
            bool isLeaf = node->leaf();
            // The new page is made before the node is split. Its emplace may grow the cache, which
            // is why the node is looked up again.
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
                // The root itself split: a new root with two entries is made over the two halves.
                Node &top = newNode(t, 1);
                node = &cache_.at(node->off);
                // Clears the root bit, since child() refuses a child that still carries it.
                node->attr &= ~1;
                insertEntry(t, top, 0, keyAt(t, *node, node->n - 1), node->rec[node->n - 1],
                            node->off);
                insertEntry(t, top, 1, keyAt(t, right, right.n - 1), right.rec[right.n - 1],
                            right.off);
                t.root = top.off;
                // The tag's root pointer changed, so its header has to be written again.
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
        // A key and record that are not in the index count as a Fault, so remove marks the index
        // broken.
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
                // Attribute 3 is a root leaf. An emptied root, leaf or branch, becomes the empty
                // tag's single page.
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
            // The node is not used after this point: the offsets and the path entry it still needs
            // were saved or stay in path.
            cache_.erase(node->off);
            auto [poff, idx] = path.back();
            path.pop_back();
            Node &parent = load(t, poff);
            // The parent loses its entry for the empty page and is checked in turn. It may itself
            // be empty now, or its last key may have changed.
            eraseEntry(t, parent, idx);
            node = &parent;
            continue;
        }
        node = raiseLast(t, path, node);
        if (!node)
            return;
    }
}

}   // namespace veldra::store::detail
