// The compound index: construction, opening and creating a file, adding a tag, checks.

#include "store/cdx.h"

#include <set>

#include "store/cdx_layout.h"
#include "store/codec.h"
#include "store/table.h"

namespace veldra::store::detail {

using namespace cdxfmt;

Cdx::Cdx() = default;
Cdx::~Cdx() { close(); }

const std::string &Cdx::tagName(int t) const { return tags_[t].def.name; }
const std::string &Cdx::tagExpr(int t) const { return tags_[t].def.expr; }
const KeyExpr &Cdx::keyExpr(int t) const { return tags_[t].key; }

bool Cdx::open(const std::string &file, bool exclusive, const FieldLayout &layout, RecordSource src,
               std::string &err, bool &unusable) {
    close();
    file_ = file;
    exclusive_ = exclusive;
    layout_ = &layout;
    src_ = std::move(src);
    bound_ = bool(src_.readStamp);
    unusable = false;
    writable_ = !inspect_;
    if (inspect_ || !f_.open(file, platform::ReadWrite, platform::LockKind::Shared)) {
        // A file we may only read (read-only media or rights) serves as long as it is sound.
        writable_ = false;
        if (!f_.open(file, platform::Read, platform::LockKind::Shared)) {
            err = "indeks se ne može otvoriti";
            return false;
        }
    }
    busy_ = false;
    diskDirty_ = false;
    // A sound index is trusted on what it says of itself and a look at each tree's root and
    // edges, under the read lock, which writers wait on only for that look. Whatever else a
    // page holds is checked as it is read (load(), child()), and a fault found then
    // rebuilds the file; only a whole walk would find more, and at a million rows it would
    // hold every other program's writes (and starts) for seconds.
    // A holder at work (a batch, a check, another opener's rebuild) is waited for as long as
    // it works; only one that shows no progress for the open's patience refuses the open.
    const int patience = waiting_.patienceMs;
    waiting_.patienceMs = kOpenWaitMs;
    struct Restore {
        Waiting &w;
        int ms;
        ~Restore() { w.patienceMs = ms; }
    } restore{waiting_, patience};
    if (waitLock(platform::LockKind::Shared, -1) == platform::LockResult::Busy) {
        busy_ = true;
        f_.close();
        err = "indeks je zaključan (drugi program ga menja)";
        return false;
    }
    readLocked_ = true;
    std::uint32_t seen = 0;
    bool stale = false;
    bool ok = trustable(err, unusable, stale, seen);
    endRead();
    if (ok && stale && inspect_) {
        // Looked at as it lies: what would make an open rebuild it is the answer.
        err = staleWhy_;
        ok = false;
    } else if (ok && stale) {
        // The rebuild needs the write lock. Another opener may have rebuilt the file while
        // neither lock was held: then it is looked at again rather than built twice.
        writing_ = true;
        if (!lockWrite(-1)) {
            writing_ = false;
            f_.close();
            err = "indeks je zaključan (drugi program ga menja)";
            return false;
        }
        std::uint32_t c, count;
        bool dirty;
        if (readHeader(c, dirty, count) < 0 || c != seen) {
            clearCache();
            ok = trustable(err, unusable, stale, seen);
        }
        if (ok && stale)
            ok = rebuildLocked(err);
        diskDirty_ = false;
        unlockWrite();
        writing_ = false;
    }
    if (!ok)
        f_.close();
    return ok;
}

bool Cdx::trustable(std::string &err, bool &unusable, bool &stale, std::uint32_t &seen) {
    stale = false;
    if (!loadTags(err, unusable))
        return false;
    rootsStale_ = false;
    std::uint32_t count, tableIdent = 0, tableGen = 0;
    bool dirty;
    int h = readHeader(seen, dirty, count, ident_, gen_);
    counter_ = seen;
    long records = src_.count();
    staleWhy_.clear();
    if (h != 1)
        staleWhy_ = "indeks nema oznaku ovog programa";
    else if (dirty)
        staleWhy_ = kIndexMarkedForRebuild;   // every process rebuilds it at its next use
    else if (long(count) != records)
        staleWhy_ = "indeks je napravljen za " + std::to_string(count) + " slogova, a tabela ima " +
                    std::to_string(records);
    // Made for this table as it stands now? A table without an identity (written by an
    // earlier version, and only readable now) binds nothing.
    else if (bound_ && src_.readStamp(tableIdent, tableGen) && tableIdent != 0 &&
             (ident_ != tableIdent || gen_ != tableGen))
        staleWhy_ = "indeks nije napravljen za ovo stanje tabele";
    stale = !staleWhy_.empty();
    if (bound_ && tableIdent == 0)
        src_.readStamp(tableIdent, tableGen);
    if (bound_)
        ident_ = tableIdent;
    // A small file is walked whole (a few milliseconds); a large one is looked at where every
    // read begins, and the rest of it as it is read.
    const bool whole = fileEnd_ <= kWalkWholeBytes;
    for (std::size_t i = 0; i < tags_.size() && !stale; ++i) {
        try {
            staleWhy_ = whole ? checkTag(tags_[i], records, false) : checkEdges(tags_[i]);
        } catch (Fault &e) {
            staleWhy_ = e.why;
        }
        if (!staleWhy_.empty()) {
            staleWhy_ = tags_[i].def.name + ": " + staleWhy_;
            stale = true;
        }
    }
    return true;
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
    busy_ = false;
    if (!lockWrite()) {
        writing_ = false;
        f_.close();
        err = "indeks je zaključan (drugi program ga menja)";
        return false;
    }
    std::uint32_t c = 0, count, ident, gen, tableGen = 0;
    bool dirty;
    if (readHeader(c, dirty, count, ident, gen) >= 0)
        counter_ = c;
    if (bound_)
        src_.readStamp(ident_, tableGen);
    gen_ = bound_ ? tableGen : gen;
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
    // The lock comes first: refused, the tag list stays as the file holds it.
    const bool lockHere = !writing_ && !batchHeld_;
    if (lockHere) {
        busy_ = false;
        if (!lockWrite()) {
            err = "indeks je zaključan (drugi program ga menja)";
            return false;
        }
        writing_ = true;
    }
    if (it != tags_.end())
        *it = std::move(t);
    else
        tags_.push_back(std::move(t));
    bool ok = rebuildWithLock(err);
    if (lockHere) {
        batchHeld_ = false;
        unlockWrite();
        writing_ = false;
    }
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

std::string Cdx::checkEdges(Tag &t) {
    Node &top = load(t, t.root);
    if (!(top.attr & 1))
        return "oznaka korena nije ispravna";
    int depth[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
        const Node *n = &top;
        while (!n->leaf()) {
            if (n->n == 0 || ++depth[side] > kMaxDepth)
                return "neispravno stablo";
            n = &child(t, *n, side ? n->n - 1 : 0);
        }
        if ((side ? n->right : n->left) != kNone)
            return "veze suseda nisu ispravne";
        if (n->n == 0 && n != &top)
            return "prazan list";
    }
    if (depth[0] != depth[1])
        return "listovi nisu na istoj dubini";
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
        } catch (Busy &) {
            return file_ + ": indeks je zaključan (drugi program ga menja)";
        } catch (Fault &e) {
            endRead();
            return file_ + ": " + e.why;
        }
    }
    return file_ + ": indeks se stalno menja";
}

}   // namespace veldra::store::detail
