// The compound index piece by piece: the page codec on hand-made pages, the tree keeping its
// order through many page splits, the file header's crash mark and table binding, and the bulk
// build against the same keys inserted one by one. The end-to-end behaviour through tables is
// covered by the other store tests.
// The index headers come before Qt's, whose `emit` macro would hide a member of that name.
#include "store/cdx.h"
#include "store/cdx_layout.h"
#include "store/table.h"

#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <tuple>

namespace veldra::store::detail {

// Reaches the page codec of an index for these tests.
struct CdxProbe {
    struct Page {
        std::vector<std::string> keys;
        std::vector<std::uint32_t> rec, child;
        int freeField = 0, freeCalc = 0;
    };
    static std::vector<unsigned char> encode(const Page &in, bool leaf, int keyLen, char pad) {
        Cdx cdx;
        Cdx::Tag t;
        t.keyLen = keyLen;
        t.pad = pad;
        Cdx::Node n;
        n.attr = leaf ? 3 : 0;
        n.n = int(in.keys.size());
        for (const std::string &k : in.keys)
            n.keys += k;
        n.rec = in.rec;
        n.child = in.child;
        std::vector<unsigned char> page(cdxfmt::kPage);
        cdx.encode(t, n, page.data());
        return page;
    }
    static Page decode(const std::vector<unsigned char> &page, int keyLen, char pad) {
        Cdx cdx;
        Cdx::Tag t;
        t.keyLen = keyLen;
        t.pad = pad;
        Cdx::Node n;
        cdx.decode(t, page.data(), n);
        Page out;
        for (int i = 0; i < n.n; ++i)
            out.keys.push_back(n.keys.substr(std::size_t(i) * keyLen, keyLen));
        out.rec = n.rec;
        out.child = n.child;
        out.freeField = n.freeField;
        out.freeCalc = n.freeCalc;
        return out;
    }
};

}   // namespace veldra::store::detail

using namespace veldra::store;
using namespace veldra::store::detail;
using Page = CdxProbe::Page;
using Keys = std::vector<std::string>;
using Recs = std::vector<std::uint32_t>;

Q_DECLARE_METATYPE(Keys)
Q_DECLARE_METATYPE(Recs)

namespace {

constexpr int kKeyLen = 8;

std::string pad8(std::string s) {
    s.resize(kKeyLen, ' ');
    return s;
}

// A table of one 8-byte text field NAME held in memory, as the index reads it.
struct MemTable {
    FieldLayout layout{{FieldInfo{"NAME", 'C', kKeyLen, 0}}, {1}};
    std::vector<std::string> rows;   // full records: deletion flag and NAME
    std::uint32_t ident = 0, gen = 0;
    bool bound = false;

    RecordSource source() {
        RecordSource s;
        s.count = [this] { return long(rows.size()); };
        s.forEach = [this](const std::function<void(long, const char *)> &f) {
            for (std::size_t i = 0; i < rows.size(); ++i)
                f(long(i + 1), rows[i].data());
            return true;
        };
        if (bound) {
            s.readStamp = [this](std::uint32_t &i, std::uint32_t &g) {
                i = ident;
                g = gen;
                return true;
            };
            s.writeStamp = [this](std::uint32_t g) {
                gen = g;
                return true;
            };
        }
        return s;
    }
    void append(const std::string &name) { rows.push_back(" " + pad8(name)); }
};

// Every (key, record) of tag 0 in index order.
std::vector<std::pair<std::string, std::uint32_t>> walk(Cdx &cdx) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    KeyPos p;
    for (bool ok = cdx.first(0, p); ok; ok = cdx.next(0, KeyPos(p), p))
        out.emplace_back(p.key, p.rec);
    return out;
}

std::vector<std::pair<std::string, std::uint32_t>> expected(const MemTable &t) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (std::size_t i = 0; i < t.rows.size(); ++i)
        out.emplace_back(t.rows[i].substr(1), std::uint32_t(i + 1));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<unsigned char> fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void putByte(const std::string &path, long off, unsigned char b) {
    std::FILE *f = std::fopen(path.c_str(), "r+b");
    QVERIFY(f);
    std::fseek(f, off, SEEK_SET);
    std::fputc(b, f);
    std::fclose(f);
}

std::uint32_t le32At(const std::vector<unsigned char> &b, int off) {
    return std::uint32_t(b[off]) | std::uint32_t(b[off + 1]) << 8 |
           std::uint32_t(b[off + 2]) << 16 | std::uint32_t(b[off + 3]) << 24;
}

const std::vector<TagDef> kTags{{"NAME", "NAME"}};

}   // namespace

class TstCdxPieces : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::string path(const char *name) { return dir.filePath(name).toStdString(); }

private slots:
    // Leaf keys go through prefix and trailing-pad compression; `stored` is the count of key
    // bytes the page must hold for them, worked out by hand.
    void leafRoundTrip_data() {
        QTest::addColumn<Keys>("keys");
        QTest::addColumn<Recs>("recs");
        QTest::addColumn<int>("stored");
        QTest::newRow("one key") << Keys{"ABCDEFGH"} << Recs{1} << 8;
        QTest::newRow("shared prefix") << Keys{"ABC", "ABD", "ABDX"} << Recs{1, 2, 3} << 3 + 1 + 1;
        QTest::newRow("equal keys") << Keys{"ABD", "ABD", "ABD"} << Recs{7, 8, 9} << 3;
        // the key before has trailing pad: the shared prefix stops where its pad starts
        QTest::newRow("prefix into pad") << Keys{"A", "AB", "ABC"} << Recs{1, 2, 3} << 1 + 1 + 1;
        // ... even where the next key has a blank right there
        QTest::newRow("pad not shared") << Keys{"A", "A B"} << Recs{1, 2} << 1 + 2;
        QTest::newRow("all pad") << Keys{"", "", "A"} << Recs{4, 5, 6} << 1;
        QTest::newRow("full length") << Keys{"ZZZZZZZY", "ZZZZZZZZ"} << Recs{1, 2} << 8 + 1;
        QTest::newRow("inner pad kept") << Keys{"A B", "A C"} << Recs{1, 2} << 3 + 1;
        QTest::newRow("wide record numbers")
            << Keys{"K1", "K2", "K3"} << Recs{1, 0x00FFFFFF, 0xFFFFFFFF} << 2 + 1 + 1;
        QTest::newRow("empty leaf") << Keys{} << Recs{} << 0;
    }
    void leafRoundTrip() {
        QFETCH(Keys, keys);
        QFETCH(Recs, recs);
        QFETCH(int, stored);
        Page in;
        for (const std::string &k : keys)
            in.keys.push_back(pad8(k));
        in.rec = recs;
        std::vector<unsigned char> page = CdxProbe::encode(in, true, kKeyLen, ' ');
        Page out = CdxProbe::decode(page, kKeyLen, ' ');
        QCOMPARE(out.keys, in.keys);
        QCOMPARE(out.rec, in.rec);
        int entryBytes = page[cdxfmt::kLfEntryBytes];
        QCOMPARE(out.freeField, cdxfmt::kLeafArea - int(keys.size()) * entryBytes - stored);
        QCOMPARE(out.freeCalc, out.freeField);
        QVERIFY(CdxProbe::encode(out, true, kKeyLen, ' ') == page);
    }

    // Branch entries are stored whole: key, then record and child page, both big-endian.
    void branchRoundTrip() {
        Page in;
        in.keys = {pad8("ALPHA"), pad8("BETA"), "\x01\x02\x03\x04\x05\x06\x07\x08"};
        in.rec = {1, 0x01020304, 0xFFFFFFFE};
        in.child = {1536, 2048, 0x00ABCD00};
        std::vector<unsigned char> page = CdxProbe::encode(in, false, kKeyLen, ' ');
        Page out = CdxProbe::decode(page, kKeyLen, ' ');
        QCOMPARE(out.keys, in.keys);
        QCOMPARE(out.rec, in.rec);
        QCOMPARE(out.child, in.child);
        QCOMPARE(page[2], (unsigned char)3);   // entry count
        const unsigned char *e = page.data() + cdxfmt::kBranchEntries + (kKeyLen + 8);
        QCOMPARE(std::string(reinterpret_cast<const char *>(e), kKeyLen), pad8("BETA"));
        const unsigned char recBytes[8] = {1, 2, 3, 4, 0, 0, 8, 0};
        QVERIFY(std::memcmp(e + kKeyLen, recBytes, 8) == 0);
        QVERIFY(CdxProbe::encode(out, false, kKeyLen, ' ') == page);
    }

    // Keys inserted in random order, across many leaf and branch splits, then half of them
    // changed (remove and insert again): the walk stays in order and the check finds nothing.
    void treeInsertRemove() {
        MemTable t;
        Cdx cdx;
        std::string err;
        QVERIFY2(cdx.create(path("tree.cdx"), true, t.layout, t.source(), kTags, err), err.c_str());
        std::vector<int> order(3000);
        for (int i = 0; i < int(order.size()); ++i)
            order[i] = i;
        std::mt19937 rng(17);
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t b = 0; b < order.size(); b += 250) {
            QVERIFY(cdx.beginWrite());
            for (std::size_t i = b; i < std::min(order.size(), b + 250); ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "%c%05d", 'A' + order[i] % 7, order[i]);
                t.append(name);
                cdx.insert(0, pad8(name), std::uint32_t(t.rows.size()));
            }
            QVERIFY(cdx.endWrite(long(t.rows.size())));
        }
        QVERIFY(walk(cdx) == expected(t));
        QCOMPARE(cdx.check(), std::string());

        QVERIFY(cdx.beginWrite());
        for (std::size_t i = 0; i < t.rows.size(); i += 2) {
            cdx.remove(0, t.rows[i].substr(1), std::uint32_t(i + 1));
            t.rows[i] = " " + pad8("Z" + t.rows[i].substr(2, 5));
            cdx.insert(0, t.rows[i].substr(1), std::uint32_t(i + 1));
        }
        QVERIFY(cdx.endWrite(long(t.rows.size())));
        QVERIFY(walk(cdx) == expected(t));
        QCOMPARE(cdx.check(), std::string());
        QVERIFY(cdx.close());
    }

    // A seek lands on the first key at or after the one asked for, and past the last key it
    // finds nothing: in a tag of one leaf as in a tree of several levels, without touching the
    // file (a seek that took the tree for damaged would rebuild it).
    void seekPastLastKey_data() {
        QTest::addColumn<int>("rows");
        QTest::newRow("one leaf") << 3;
        QTest::newRow("several levels") << 3000;
    }
    void seekPastLastKey() {
        QFETCH(int, rows);
        MemTable t;
        for (int i = 0; i < rows; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "K%05d", 2 * i + 1);
            t.append(name);
        }
        const std::string file = path("seek.cdx");
        Cdx cdx;
        std::string err;
        QVERIFY2(cdx.create(file, false, t.layout, t.source(), kTags, err), err.c_str());
        const std::vector<unsigned char> before = fileBytes(file);
        KeyPos p;
        QVERIFY(cdx.seek(0, "K00000", p));
        QCOMPARE(p.key, pad8("K00001"));
        QVERIFY(cdx.seek(0, "K00002", p));
        QCOMPARE(p.rec, 2u);
        char last[16];
        std::snprintf(last, sizeof last, "K%05d", 2 * rows - 1);
        QVERIFY(cdx.seek(0, last, p));
        QCOMPARE(p.rec, std::uint32_t(rows));
        std::snprintf(last, sizeof last, "K%05d", 2 * rows);
        QVERIFY(!cdx.seek(0, last, p));
        QVERIFY(!cdx.seek(0, "Z", p));
        QVERIFY(fileBytes(file) == before);
        QVERIFY(cdx.close());
    }

    // Building the whole index at once gives the same entries as inserting row by row.
    void bulkEqualsRowByRow() {
        MemTable t;
        for (int i = 0; i < 2000; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%03d%c", (i * 37) % 1000, 'A' + i % 3);
            t.append(name);
        }
        Cdx bulk, rows;
        MemTable empty;
        std::string err;
        QVERIFY2(bulk.create(path("bulk.cdx"), true, t.layout, t.source(), kTags, err),
                 err.c_str());
        QVERIFY2(rows.create(path("rows.cdx"), true, empty.layout, empty.source(), kTags, err),
                 err.c_str());
        QVERIFY(rows.beginWrite());
        for (std::size_t i = 0; i < t.rows.size(); ++i) {
            empty.rows.push_back(t.rows[i]);
            rows.insert(0, t.rows[i].substr(1), std::uint32_t(i + 1));
        }
        QVERIFY(rows.endWrite(long(empty.rows.size())));
        QVERIFY(walk(bulk) == expected(t));
        QVERIFY(walk(rows) == walk(bulk));
        QCOMPARE(rows.check(), std::string());
        QCOMPARE(bulk.check(), std::string());
    }

    // The header's mark: a change raises the dirty byte and moves the change counter in the
    // file and in the table; a file left marked or bound to another state of the table is
    // rebuilt when opened.
    void headerMarkAndBinding() {
        using namespace cdxfmt;
        MemTable t;
        t.bound = true;
        t.ident = 0x5EED1234;
        t.gen = 5;
        for (const char *n : {"ONE", "TWO", "THREE"})
            t.append(n);
        const std::string file = path("mark.cdx");
        std::string err;
        bool unusable = false;
        {
            Cdx cdx;
            QVERIFY2(cdx.create(file, false, t.layout, t.source(), kTags, err), err.c_str());
            std::vector<unsigned char> b = fileBytes(file);
            QVERIFY(std::memcmp(b.data() + kMarkOff, kMagic, 4) == 0);
            QCOMPARE(b[kMarkDirty], (unsigned char)0);
            QCOMPARE(le32At(b, kMarkCount), 3u);
            QCOMPARE(le32At(b, kMarkIdent), t.ident);
            QCOMPARE(le32At(b, kMarkGen), t.gen);
            std::uint32_t counter = le32At(b, kHdrCounter);

            QVERIFY(cdx.beginWrite());
            b = fileBytes(file);
            QCOMPARE(b[kMarkDirty], (unsigned char)1);
            QVERIFY(le32At(b, kHdrCounter) != counter);
            QCOMPARE(le32At(b, kMarkGen), t.gen);   // the table holds the new counter too
            t.append("FOUR");
            cdx.insert(0, pad8("FOUR"), 4);
            QVERIFY(cdx.endWrite(4));
            b = fileBytes(file);
            QCOMPARE(b[kMarkDirty], (unsigned char)0);
            QCOMPARE(le32At(b, kMarkCount), 4u);
            QVERIFY(cdx.close());
        }
        // a crash mark left behind, with a row changed meanwhile: rebuilt at open
        putByte(file, kMarkDirty, 1);
        t.rows[0] = " " + pad8("ZERO");
        {
            Cdx cdx;
            QVERIFY2(cdx.open(file, false, t.layout, t.source(), err, unusable), err.c_str());
            QVERIFY(walk(cdx) == expected(t));
            QCOMPARE(fileBytes(file)[kMarkDirty], (unsigned char)0);
        }
        // the table moved on without this file (its counter differs): rebuilt at open
        t.rows[1] = " " + pad8("AAA");
        t.gen += 10;
        {
            Cdx cdx;
            QVERIFY2(cdx.open(file, false, t.layout, t.source(), err, unusable), err.c_str());
            QVERIFY(walk(cdx) == expected(t));
            QCOMPARE(le32At(fileBytes(file), kMarkGen), t.gen);
        }
        // the same state of the table: trusted as it is
        {
            Cdx cdx;
            std::vector<unsigned char> before = fileBytes(file);
            QVERIFY2(cdx.open(file, false, t.layout, t.source(), err, unusable), err.c_str());
            QVERIFY(cdx.close());
            QVERIFY(fileBytes(file) == before);
        }
    }

    // Two copies of one table and its index (a data folder copied whole) each take one
    // change of their own: their stamps part ways, and either index opened over the other
    // table is rebuilt from that table.
    void copiesPartWays() {
        using namespace cdxfmt;
        MemTable a;
        a.bound = true;
        a.ident = 0x5EED5678;
        for (const char *n : {"ONE", "TWO"})
            a.append(n);
        const std::string fa = path("copy_a.cdx"), fb = path("copy_b.cdx");
        std::string err;
        bool unusable = false;
        {
            Cdx cdx;
            QVERIFY2(cdx.create(fa, false, a.layout, a.source(), kTags, err), err.c_str());
        }
        QVERIFY(QFile::copy(QString::fromStdString(fa), QString::fromStdString(fb)));
        MemTable b = a;
        for (auto [t, file, name] : {std::tuple{&a, fa, "AAA"}, std::tuple{&b, fb, "BBB"}}) {
            Cdx cdx;
            QVERIFY2(cdx.open(file, false, t->layout, t->source(), err, unusable), err.c_str());
            QVERIFY(cdx.beginWrite());
            t->append(name);
            cdx.insert(0, pad8(name), 3);
            QVERIFY(cdx.endWrite(3));
        }
        QVERIFY(a.gen != b.gen);
        QCOMPARE(le32At(fileBytes(fa), kMarkGen), a.gen);
        QCOMPARE(le32At(fileBytes(fb), kMarkGen), b.gen);
        Cdx cdx;
        QVERIFY2(cdx.open(fb, false, a.layout, a.source(), err, unusable), err.c_str());
        QVERIFY(walk(cdx) == expected(a));
    }
};

QTEST_GUILESS_MAIN(TstCdxPieces)
#include "tst_cdx_pieces.moc"
