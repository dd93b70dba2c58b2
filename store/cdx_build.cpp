// Whole-file work: reading the tag directory, building an index image in bulk from the
// records, writing it out, and rebuilding.

#include "store/cdx.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "store/cdx_layout.h"
#include "store/codec.h"
#include "store/table.h"

namespace veldra::store::detail {

using namespace cdxfmt;

// ---------------------------------------------------------------- whole-file work

bool Cdx::loadTags(std::string &err, bool &unusable) {
    unusable = true;
    fileEnd_ = std::uint32_t(std::max<long long>(f_.size(), 0));
    if (fileEnd_ < kHdrSize + kPage) {
        err = "indeksni fajl je prekratak";
        return false;
    }
    unsigned char h[kHdrSize];
    if (f_.pread(h, sizeof h, 0) != sizeof h) {
        err = "zaglavlje indeksa se ne može pročitati";
        return false;
    }
    dir_ = Tag{};
    dir_.def.name = "";
    dir_.keyLen = le16(h + kHdrKeyLen);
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
        if (off % kPage || off < kHdrSize || std::uint64_t(off) + kHdrSize > fileEnd_ ||
            name.empty()) {
            err = "neispravno zaglavlje oznake";
            return false;
        }
        unsigned char th[kHdrSize];
        if (f_.pread(th, sizeof th, off) != sizeof th) {
            err = "zaglavlje oznake se ne može pročitati";
            return false;
        }
        Tag t;
        t.def.name = name;
        t.header = off;
        t.root = le32(th);
        t.counter = le32(th + kHdrCounter);
        t.keyLen = le16(th + kHdrKeyLen);
        int opts = th[kHdrOptions];
        int forStart = le16(th + kHdrForStart), forLen = le16(th + kHdrForLen);
        int keyStart = le16(th + kHdrKeyStart), keyPool = le16(th + kHdrKeyPool);
        if (t.keyLen < 1 || t.keyLen > 240 || keyStart != 0 || keyPool < 2 || keyPool > 256) {
            err = "neispravno zaglavlje oznake " + name;
            return false;
        }
        const char *pool = reinterpret_cast<const char *>(th + kHdrExprPool);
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
    std::memset(h, 0, kHdrSize);
    putLe32(h, t.root);
    putLe32(h + kHdrCounter, t.counter);
    putLe16(h + kHdrKeyLen, std::uint16_t(t.keyLen));
    h[kHdrOptions] = 0x60;
    h[kHdrSignature] = 1;
    std::uint16_t pool = std::uint16_t(t.def.expr.size() + 1);
    putLe16(h + kHdrForStart, pool);
    putLe16(h + kHdrForLen, 1);
    putLe16(h + kHdrKeyStart, 0);
    putLe16(h + kHdrKeyPool, pool);
    std::memcpy(h + kHdrExprPool, t.def.expr.data(), t.def.expr.size());
}

bool Cdx::buildImage(std::vector<unsigned char> &img, std::string &err) {
    const int T = int(tags_.size());
    if (T < 1 || T > kMaxTags) {
        err = "neispravan broj oznaka";
        return false;
    }
    // The keys of each tag side by side in one buffer (a key per record, each keyLen bytes),
    // with their records: a million keys are a few allocations, not a million, so neither
    // making nor freeing them stalls the program.
    std::vector<std::string> keys(T);
    std::vector<std::vector<std::uint32_t>> recs(T);
    const long expected = std::max(0L, src_.count());
    for (int t = 0; t < T; ++t) {
        keys[t].reserve(std::size_t(expected) * std::size_t(tags_[t].keyLen));
        recs[t].reserve(std::size_t(expected));
    }
    long count = 0;
    // A rebuild of a large table takes seconds: all the way through, those waiting for the
    // lock see it work and this program's window answers.
    unsigned steps = 0;
    const auto step = [&] {
        if ((++steps & 4095) == 0)
            working();
    };
    bool ok = src_.forEach([&](long rec, const char *data) {
        for (int t = 0; t < T; ++t) {
            std::string k = tags_[t].key.eval(data);
            k.resize(std::size_t(tags_[t].keyLen), tags_[t].pad);
            keys[t] += k;
            recs[t].push_back(std::uint32_t(rec));
        }
        count = rec;
        step();
    });
    if (!ok) {
        err = "tabela se ne može pročitati";
        return false;
    }
    img.assign(std::size_t(kHdrSize + kPage + T * kHdrSize), 0);
    // Room for every page at once (a leaf holds at least a few whole entries, the levels above
    // fewer pages than the leaves): growing a large image would copy it, without a sign of work.
    std::size_t pages = 0;
    for (int t = 0; t < T; ++t) {
        const long perLeaf = std::max(1, kLeafArea / (tags_[t].keyLen + 8) - 1);
        pages += 2 * (std::size_t(recs[t].size()) / std::size_t(perLeaf) + 2);
    }
    img.reserve(img.size() + pages * kPage);
    for (int ti = 0; ti < T; ++ti) {
        Tag &t = tags_[ti];
        t.header = std::uint32_t(kHdrSize + kPage + ti * kHdrSize);
        const int kl = t.keyLen;
        const char *flat = keys[ti].data();
        const std::vector<std::uint32_t> &recOf = recs[ti];
        // In (key, record) order: the keys' bytes compared as unsigned, as the pages keep them.
        std::vector<std::uint32_t> order(recOf.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = std::uint32_t(i);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            step();
            const int c = std::memcmp(flat + std::size_t(a) * kl, flat + std::size_t(b) * kl,
                                      std::size_t(kl));
            return c != 0 ? c < 0 : recOf[a] < recOf[b];
        });
        std::vector<Node> level;
        Node cur;
        cur.attr = 2;
        int stored = 0, prevTrail = 0;
        std::uint32_t maxRec = 1;
        for (std::uint32_t i : order) {
            step();
            const std::string_view k(flat + std::size_t(i) * kl, std::size_t(kl));
            const std::uint32_t r = recOf[i];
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
        const int cap = (kPage - kBranchEntries) / (kl + 8);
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
            for (Node &n : level) {
                step();
                encode(t, n, img.data() + n.off);
            }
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
        std::string().swap(keys[ti]);
        std::vector<std::uint32_t>().swap(recs[ti]);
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
    dir_.root = kHdrSize;
    dn.left = dn.right = kNone;
    encode(dir_, dn, img.data() + kHdrSize);
    unsigned char *h = img.data();
    putLe32(h + kHdrRoot, kHdrSize);
    putLe32(h + kHdrCounter, ++counter_);
    putLe16(h + kHdrKeyLen, 10);
    h[kHdrOptions] = 0xE0;
    h[kHdrSignature] = 1;
    std::memcpy(h + kMarkOff, kMagic, 4);
    h[kMarkDirty] = 1;
    putLe32(h + kMarkCount, std::uint32_t(count));
    putLe16(h + kHdrForStart, 1);
    putLe16(h + kHdrForLen, 1);
    putLe16(h + kHdrKeyPool, 1);
    pendingCount_ = std::uint32_t(count);
    return true;
}

bool Cdx::writeImage(const std::vector<unsigned char> &img) {
    if (failed_)
        return false;
    // The image goes down marked for a change (the mark is in it); binding to the table's
    // fresh stamp first means a kill before the clean mark still leaves a stale index.
    if (bound_) {
        gen_ = randomStamp(gen_);
        if (src_.writeStamp && !src_.writeStamp(gen_))
            return fail("oznaka izmene se ne može upisati u tabelu");
    }
    // In pieces, showing work between them: a large image takes a while on a busy disk.
    constexpr std::size_t kPiece = std::size_t(4) << 20;
    for (std::size_t at = 0; at < img.size(); at += kPiece) {
        const long long n = (long long)std::min(kPiece, img.size() - at);
        if (f_.pwrite(img.data() + at, n, (long long)at) != n)
            return fail("indeks se ne može upisati");
        working();
    }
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

void Cdx::working() {
    beatIfHeld();
    waitTick();
}

bool Cdx::rebuildLocked(std::string &err) {
    if (!writable_) {
        err = "indeks nije ispravan, a ne može se ponovo napraviti (fajl je samo za čitanje)";
        return false;
    }
    // Those waiting see the rebuild work through a beat of its own thread as well: reading
    // the rows and writing the image may wait long on a busy disk, with no step to beat from.
    // A stopped program stops this thread too.
    std::mutex m;
    std::condition_variable cv;
    bool over = false;
    std::thread beater;
    if (!exclusive_)
        beater = std::thread([&] {
            Beat beat;
            std::unique_lock<std::mutex> lock(m);
            while (!over) {
                beat.tick(f_, kBeatOff);
                cv.wait_for(lock, std::chrono::milliseconds(50));
            }
            beat.stop(f_, kBeatOff);
        });
    struct Join {
        std::mutex &m;
        std::condition_variable &cv;
        bool &over;
        std::thread &t;
        ~Join() {
            if (!t.joinable())
                return;
            {
                std::lock_guard<std::mutex> lock(m);
                over = true;
            }
            cv.notify_all();
            t.join();
        }
    } join{m, cv, over, beater};
    std::vector<unsigned char> img;
    if (!buildImage(img, err))
        return false;
    if (!writeImage(img)) {
        err = why_;
        return false;
    }
    return true;
}

bool Cdx::rebuildWithLock(std::string &err) {
    bool was = writing_;
    writing_ = true;
    // A batch holds the lock already. Its pages are not let out first: the table writes the
    // rows they point at only when the rebuild reads it, and the rebuild replaces them.
    if (!was && !batchHeld_ && !lockWrite()) {
        writing_ = false;
        err = "indeks je zaključan (drugi program ga menja)";
        return false;
    }
    // The page counter only moves forward, also past what another process wrote meanwhile;
    // the stamp is taken as the file holds it (the rebuild gives it a fresh one).
    std::uint32_t c, count, ident, gen;
    bool dirty;
    if (readHeader(c, dirty, count, ident, gen) >= 0) {
        counter_ = std::max(counter_, c);
        gen_ = gen;
    }
    bool ok = rebuildLocked(err);
    if (!was) {
        batchHeld_ = false;   // the file is whole and clean again
        unlockWrite();
        writing_ = false;
    }
    return ok;
}

bool Cdx::rebuild(std::string &err) {
    if (failed_) {
        err = why_;   // nothing more is written until the file is opened again
        return false;
    }
    bool ok = rebuildWithLock(err);
    if (!ok && !failed_)
        settleStoreError(GenCode::Corruption, file_, "REINDEX", err);
    return ok;
}

}   // namespace veldra::store::detail
