// ctest-label: locale
// The table store on one process: field codecs, navigation, tags and key expressions,
// copying between tables, and damaged files.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <random>

#include "core/neterr.h"
#include "helper_store.h"
#include "platform/filelock.h"
#include "store/table.h"

using namespace veldra;
using namespace veldra::store;
using storetest::ErrorLog;

// Registers Value and Structure with Qt's meta-type system so QTest::addColumn and QFETCH can
// carry them as data columns.
Q_DECLARE_METATYPE(veldra::Value)
Q_DECLARE_METATYPE(veldra::store::Structure)

class TstTable : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Joins the shared temporary folder with a bare base name; the tables themselves add the
    // extension, as the later checks on "dmg.DBF" and "cut.DBF" show.
    std::string path(const char *name) { return (dir.path() + "/" + name).toStdString(); }

    // A table of ten names with one tag on UPPER(NAZIV) and records 3 and 7 deleted.
    std::unique_ptr<Table> names(const char *file, bool exclusive = false) {
        // Each record is C(12) + N(10,2) + D(8) plus one deleted-flag byte, so 31 bytes;
        // cutTableReadOnlyIsRefused relies on that width.
        Table::create(path(file),
                      {{"NAZIV", 'C', 12, 0}, {"IZNOS", 'N', 10, 2}, {"DAN", 'D', 8, 0}});
        auto t = Table::open(path(file), exclusive);
        const char *n[] = {"mika", "Ana", "zoran", "Bora", "ana",
                           "Ćira", "eva", "Dule",  "ivan", "Hana"};
        for (int i = 0; i < 10; ++i) {
            // Every append is followed by puts on the new record without an explicit lock, and a
            // single unlock follows the loop.
            t->append();
            t->put("NAZIV", Value(n[i]));
            // IZNOS runs from 7.5 on record 1 down in steps of 1.5 to -6.0 on record 10; DAN runs
            // from 10 March on record 1 back to 1 March on record 10.
            t->put("IZNOS", Value(double(5 - i) * 1.5, 2));
            t->put("DAN", Value(Date::fromYmd(2024, 3, 10 - i)));
            // i counts from zero, so i == 2 and i == 6 are records 3 ("zoran") and 7 ("eva"), the
            // two marked deleted.
            if (i == 2 || i == 6)
                t->setDeleted(true);
        }
        // Released before the tag is built, so the table comes back shared with no record held;
        // writeNeedsLockWhenShared depends on this.
        t->unlock();
        // The tag is made last, over rows already present, so its keys come from the stored
        // values, not from incremental updates.
        t->createTag("NAZIV", "UPPER(NAZIV)");
        return t;
    }

private slots:
    // Runs after every test function, so a test that turns hiding of deleted records on, or fails
    // midway, cannot change the next test's navigation.
    void cleanup() { hideDeleted(false); }

    void fieldRoundTrip_data() {
        QTest::addColumn<QChar>("type");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("dec");
        QTest::addColumn<Value>("in");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<Value>("out");
        auto d = [](double v, int dec) { return Value(v, dec); };
        // Text shorter than the width is stored and read back padded with blanks to the full
        // width.
        QTest::newRow("text padded") << QChar('C') << 10 << 0 << Value("abc")
                                     << QByteArray("abc       ") << Value("abc       ");
        // The cut counts bytes, not characters: "Š" and "ć" take two UTF-8 bytes each, so S-caron
        // + e + c-acute fill exactly 5 bytes and "er" is dropped.
        QTest::newRow("text cut at width in bytes")
            << QChar('C') << 5 << 0 << Value("Šećer") << QByteArray("Šeć") << Value("Šeć");
        // 1234.567 with two decimals rounds to 1234.57, which takes 7 characters and is
        // right-aligned behind 7 blanks to fill 14.
        QTest::newRow("number rounded") << QChar('N') << 14 << 2 << d(1234.567, 3)
                                        << QByteArray("       1234.57") << d(1234.57, 2);
        // The expected text is 2.68 for 2.675 and -2.68 for -2.675, so a half rounds away from
        // zero symmetrically for either sign.
        QTest::newRow("number half away from zero")
            << QChar('N') << 10 << 2 << d(2.675, 3) << QByteArray("      2.68") << d(2.68, 2);
        QTest::newRow("negative half away")
            << QChar('N') << 10 << 2 << d(-2.675, 3) << QByteArray("     -2.68") << d(-2.68, 2);
        QTest::newRow("below one has leading zero")
            << QChar('N') << 10 << 2 << d(0.5, 1) << QByteArray("      0.50") << d(0.5, 2);
        // -0.001 rounds to zero and is written without a minus sign; it reads back as a plain 0
        // with two decimals.
        QTest::newRow("negative zero")
            << QChar('N') << 10 << 2 << d(-0.001, 3) << QByteArray("      0.00") << d(0, 2);
        // With no decimals, 42.5 rounds to 43 and no decimal point is written.
        QTest::newRow("no decimals")
            << QChar('N') << 5 << 0 << d(42.5, 1) << QByteArray("   43") << d(43, 0);
        // The minus sign counts toward the width: "-9999999999.99" fills all 14 characters.
        QTest::newRow("widest negative") << QChar('N') << 14 << 2 << d(-9999999999.99, 2)
                                         << QByteArray("-9999999999.99") << d(-9999999999.99, 2);
        QTest::newRow("date") << QChar('D') << 8 << 0 << Value(Date::fromYmd(2024, 2, 29))
                              << QByteArray("20240229") << Value(Date::fromYmd(2024, 2, 29));
        // An empty date is stored as eight blanks and reads back as an empty Date, not as an
        // error.
        QTest::newRow("empty date")
            << QChar('D') << 8 << 0 << Value(Date{}) << QByteArray("        ") << Value(Date{});
        QTest::newRow("logical true")
            << QChar('L') << 1 << 0 << Value(true) << QByteArray("T") << Value(true);
        QTest::newRow("logical false")
            << QChar('L') << 1 << 0 << Value(false) << QByteArray("F") << Value(false);
        // A nil value blanks a numeric field; reading the blanks gives 0 with the field's
        // decimals, not nil.
        QTest::newRow("nil blanks a number")
            << QChar('N') << 6 << 2 << Value() << QByteArray("      ") << d(0, 2);
        // 700 bytes plus CR LF and multi-byte letters spread the text over several memo blocks and
        // check that line ends and UTF-8 survive.
        std::string memo(700, 'x');
        memo += "\r\nkraj ćšž";
        // The memo field holds a right-aligned number in its 10 bytes, not the text itself; the
        // text comes back whole on reopen.
        QTest::newRow("memo over several blocks")
            << QChar('M') << 10 << 0 << Value(memo) << QByteArray("         8") << Value(memo);
        // An empty memo leaves the field blank instead of storing a pointer.
        QTest::newRow("empty memo")
            << QChar('M') << 10 << 0 << Value("") << QByteArray("          ") << Value("");
    }
    void fieldRoundTrip() {
        QFETCH(QChar, type);
        QFETCH(int, width);
        QFETCH(int, dec);
        QFETCH(Value, in);
        QFETCH(QByteArray, raw);
        QFETCH(Value, out);
        ErrorLog log;
        std::string p = path("fields");
        // Each data row recreates the same "fields" table; the lastRec check of 1 below shows it
        // starts empty every time. Field 2 is the field under test, and field 1 keeps it from
        // being the first field.
        QVERIFY(Table::create(p, {{"ID", 'N', 3, 0}, {"F", char(type.toLatin1()), width, dec}}));
        {
            auto t = Table::open(p, false);
            QVERIFY(t);
            QVERIFY(t->append());
            // The lowercase name works, so field lookup by name ignores case.
            QVERIFY(t->put("f", in));
            // rawField returns the stored bytes of field 2 as they lie in the record, so the
            // encoding is checked before any read-back.
            QCOMPARE(QByteArray::fromStdString(t->rawField(2)), raw.leftJustified(width, ' '));
        }
        // A second handle opened read-only after the first is destroyed, so the value is decoded
        // from the file rather than from the writing handle.
        auto t = Table::open(p, false, true);
        QVERIFY(t);
        QCOMPARE(t->lastRec(), 1L);
        Value got = t->get(2);
        QCOMPARE(got.typeLetter(), out.typeLetter());
        // Numbers may compare by value and decimal count instead of exact equality, so how a
        // number is held does not matter; the value's text is printed on failure.
        QVERIFY2(got.exactlyEquals(out) ||
                     (got.isNumber() && got.num() == out.num() && got.decimals() == out.decimals()),
                 got.text().c_str());
        // A successful round trip must log nothing, including the width cuts and rounding above.
        QVERIFY(log.records.empty());
    }

    void badFieldWrites_data() {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<Value>("value");
        QTest::addColumn<int>("genCode");
        QTest::newRow("number too wide")
            << QByteArray("IZNOS") << Value(1e8, 2) << GenCode::DataWidth;
        QTest::newRow("text into number")
            << QByteArray("IZNOS") << Value("12") << GenCode::DataType;
        QTest::newRow("number into date") << QByteArray("DAN") << Value(3) << GenCode::DataType;
        // An unknown field name is an argument error, not a type error.
        QTest::newRow("no such field") << QByteArray("NEMA") << Value("x") << GenCode::Arg;
    }
    void badFieldWrites() {
        QFETCH(QByteArray, field);
        QFETCH(Value, value);
        QFETCH(int, genCode);
        auto t = names("bad");
        // Record 1 is locked explicitly first, so any failure comes from the value or field name,
        // never from a missing lock.
        t->goTo(1);
        QVERIFY(t->lock());
        // Field 2 is IZNOS; it is captured for every row, including the date and missing-field
        // rows, to show a refused write changes nothing in the record.
        std::string before = t->rawField(2);
        ErrorLog log;
        QVERIFY(!t->put(field.toStdString(), value));
        QCOMPARE(log.records.size(), std::size_t(1));
        QCOMPARE(log.records[0].genCode, genCode);
        // Each refusal is one record that names both the file and the operation.
        QVERIFY(!log.records[0].fileName.empty() && !log.records[0].operation.empty());
        QCOMPARE(t->rawField(2), before);
    }

    // The width check other folders ask before they write: rounding counts.
    void numberFits_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("dec");
        QTest::addColumn<bool>("fits");
        // "999.99" is exactly 6 characters, so it fits N(6,2).
        QTest::newRow("widest") << 999.99 << 6 << 2 << true;
        // 999.996 rounds to "1000.00", 7 characters, so the check must round before measuring.
        QTest::newRow("too wide once rounded") << 999.996 << 6 << 2 << false;
        QTest::newRow("widest negative") << -99.99 << 6 << 2 << true;
        // -99.996 rounds to "-100.00", 7 characters with the sign.
        QTest::newRow("negative too wide once rounded") << -99.996 << 6 << 2 << false;
        // With no decimals 999.5 rounds away from zero to 1000, four digits for a width of 3.
        QTest::newRow("half rounds away from zero") << 999.5 << 3 << 0 << false;
        QTest::newRow("below half stays") << 999.4 << 3 << 0 << true;
        // 11 digits, a point and 2 decimals make exactly 14.
        QTest::newRow("amount field, 11 digits") << 99999999999.99 << 14 << 2 << true;
        // 100000000000.00 needs 15 characters.
        QTest::newRow("amount field, 12 digits") << 100000000000.0 << 14 << 2 << false;
        // NaN and infinity never fit, whatever the width.
        QTest::newRow("not a number") << std::nan("") << 14 << 2 << false;
        QTest::newRow("infinite") << HUGE_VAL << 14 << 2 << false;
    }
    void numberFits() {
        QFETCH(double, value);
        QFETCH(int, width);
        QFETCH(int, dec);
        QFETCH(bool, fits);
        // A free function of the store, tested on its own without any table.
        QCOMPARE(store::numberFits(value, width, dec), fits);
    }

    void writeNeedsLockWhenShared() {
        auto t = names("lockneed");
        t->goTo(2);
        ErrorLog log;
        // The table from names() is shared and unlocked, so this first write must be refused with
        // a Lock error.
        QVERIFY(!t->put("NAZIV", Value("x")));
        QCOMPARE(log.records.size(), std::size_t(1));
        QCOMPARE(log.records[0].genCode, GenCode::Lock);
        QVERIFY(t->lock());
        QVERIFY(t->put("NAZIV", Value("x")));
        t->unlock();
        // check returns an empty string when the table and its tags agree.
        QCOMPARE(t->check(), std::string());
    }

    void navigationInOrder() {
        auto t = names("nav");
        QCOMPARE(t->check(), std::string());
        // Order 0 is natural record order, the state right after open.
        QCOMPARE(t->order(), 0);
        t->goTop();
        QCOMPARE(t->recNo(), 1L);
        // Orders are found by tag name regardless of case: "naziv" selects the "NAZIV" tag.
        QVERIFY(t->setOrder("naziv"));
        std::vector<long> seen;
        for (t->goTop(); !t->eof(); t->skip())
            seen.push_back(t->recNo());
        // ANA(2) ANA(5) BORA DULE EVA(deleted, shown) HANA IVAN MIKA ZORAN(deleted) ĆIRA
        QCOMPARE(seen, (std::vector<long>{2, 5, 4, 8, 7, 10, 9, 1, 3, 6}));
        // Past the last key the position is lastRec + 1, here 11.
        QCOMPARE(t->recNo(), 11L);
        hideDeleted(true);
        seen.clear();
        // Walking backwards with deleted records hidden drops records 3 and 7 from the list above,
        // reversed.
        for (t->goBottom(); !t->bof(); t->skip(-1))
            seen.push_back(t->recNo());
        QCOMPARE(seen, (std::vector<long>{6, 1, 9, 10, 8, 4, 5, 2}));
        QCOMPARE(t->recNo(), 2L);   // stays on the first record with BOF set
        t->goTo(3);                 // a deleted record can be gone to directly
        QVERIFY(t->deleted());
        // Skipping from a deleted record moves to its successor in the order: after ZORAN (3)
        // comes ĆIRA (6).
        t->skip();
        QCOMPARE(t->recNo(), 6L);
        t->skip();
        QVERIFY(t->eof());
        // One step back from end of file lands on the last visible key, ĆIRA again.
        t->skip(-1);
        QCOMPARE(t->recNo(), 6L);
    }

    void seekPartialKeys_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("hide");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("rec");
        // A full key must include the blank padding to the field's 12 bytes.
        QTest::newRow("full key") << QByteArray("BORA        ") << false << true << 4;
        // "AN" is a prefix of both ANA keys; seek stops on the first, record 2.
        QTest::newRow("prefix finds first of equal keys") << QByteArray("AN") << false << true << 2;
        QTest::newRow("deleted found when shown") << QByteArray("ZORAN") << false << true << 3;
        // With deleted records hidden, ZORAN is not found and the position goes to end of file
        // (record 11), not to the next key.
        QTest::newRow("deleted passed over when hidden")
            << QByteArray("ZORAN") << true << false << 11;
        // "CAR" would fall between BORA and DULE, but a miss leaves the table at end of file
        // rather than on the next key.
        QTest::newRow("missing key is end of file") << QByteArray("CAR") << false << false << 11;
        QTest::newRow("beyond the last key") << QByteArray("\xff") << false << false << 11;
        // An empty key is a prefix of every key, so it finds the first in order.
        QTest::newRow("empty key finds the first") << QByteArray("") << false << true << 2;
    }
    void seekPartialKeys() {
        QFETCH(QByteArray, key);
        QFETCH(bool, hide);
        QFETCH(bool, found);
        QFETCH(int, rec);
        auto t = names("seek");
        // Order 1 is the first tag, NAZIV.
        t->setOrder(1);
        hideDeleted(hide);
        // The return value, found(), eof() and recNo() must all agree after each seek.
        QCOMPARE(t->seek(key.toStdString()), found);
        QCOMPARE(t->found(), found);
        QCOMPARE(t->eof(), !found);
        QCOMPARE(t->recNo(), long(rec));
    }

    void keysFollowEveryWrite() {
        // Writes that change keys (also of the record the order is standing on) keep every tag
        // sound; the check compares each key with its expression.
        auto t = names("keys");
        QVERIFY(t->createTag("IZNOS", "IZNOS"));
        QVERIFY(t->createTag("DAN", "DAN"));
        // A mixed key of number text, date text and name, so one write can move the record in
        // three tags at once.
        QVERIFY(t->createTag("OBA", "STR(IZNOS,10,2)+DTOS(DAN)+NAZIV"));
        QCOMPARE(t->orderCount(), 4);
        QCOMPARE(t->orderKeyExpr(4), std::string("STR(IZNOS,10,2)+DTOS(DAN)+NAZIV"));
        t->setOrder("IZNOS");
        t->goTop();
        // Record 10 holds -6.0, the smallest IZNOS, so a numeric key sorts by value with negatives
        // first.
        QCOMPARE(t->get("IZNOS").num(), -6.0);   // numeric keys order negative numbers first
        for (t->goTop(); !t->eof(); t->skip()) {
            QVERIFY(t->lock());
            // Multiplying by -3 flips the sign, so each rewritten record jumps to the other end of
            // the IZNOS order the loop is walking.
            QVERIFY(t->put("IZNOS", Value(t->get("IZNOS").num() * -3, 2)));
            // Changing NAZIV at the same time also moves the record in the NAZIV and OBA tags.
            QVERIFY(t->put("NAZIV", Value("x" + t->get("NAZIV").text())));
        }
        t->unlock();
        QCOMPARE(t->check(), std::string());
        t->setOrder("DAN");
        t->goTop();
        // 1 March on record 10 is still the earliest date; only IZNOS and NAZIV were rewritten.
        QCOMPARE(t->get("DAN").date(), Date::fromYmd(2024, 3, 1));
        t.reset();
        // checkTableFile checks the files on disk after the handle is closed, so the state that
        // reached the files is checked, not just the state in memory.
        QCOMPARE(checkTableFile(path("keys")), std::string());
    }

    void randomRewritesKeepEveryTagSound_data() {
        QTest::addColumn<bool>("exclusive");
        QTest::newRow("shared") << false;
        QTest::newRow("exclusive") << true;
    }
    void randomRewritesKeepEveryTagSound() {
        // Long keys (a leaf holds only two or three), short ones with heavy prefix sharing, and
        // numbers: appends and key rewrites in random order split and empty many pages.
        QFETCH(bool, exclusive);
        // Each data row uses its own file and its own random seed, so the two rows never share
        // pages and each run repeats the same sequence.
        std::string p = path(exclusive ? "randx" : "rands");
        QVERIFY(Table::create(p, {{"DUG", 'C', 200, 0}, {"KRAT", 'C', 6, 0}, {"BROJ", 'N', 9, 2}}));
        auto t = Table::open(p, exclusive);
        QVERIFY(t->createTag("DUG", "DUG"));
        // KRAT keys are "AA" plus a number below 50, so many keys share long prefixes, followed by
        // the number's text.
        QVERIFY(t->createTag("KRAT", "KRAT+STR(BROJ,9,2)"));
        QVERIFY(t->createTag("BROJ", "BROJ"));
        std::mt19937 rng(exclusive ? 5 : 6);
        for (int i = 0; i < 1500; ++i) {
            // About half of the steps rewrite an existing record, which must be locked first; the
            // rest append.
            if (t->lastRec() > 0 && rng() % 2) {
                t->goTo(1 + long(rng() % t->lastRec()));
                QVERIFY(t->lock());
            } else {
                QVERIFY(t->append());
            }
            std::string k = std::to_string(rng() % 50);
            // DUG is 120 to 199 copies of 'a', 'b' or 'c' followed by the number text, filling
            // most of the 200-byte key.
            t->put("DUG", Value(std::string(120 + rng() % 80, 'a' + char(rng() % 3)) + k));
            t->put("KRAT", Value("AA" + k));
            // rng() % 200000 / 100 - 1000 gives values from -1000.00 to 999.99, which always fit
            // N(9,2).
            t->put("BROJ", Value(double(int(rng() % 200000)) / 100 - 1000, 2));
            // The tags are checked at steps 299, 599, 899, 1199 and 1499, so damage is caught near
            // the step that caused it.
            if (i % 300 == 299)
                QCOMPARE(t->check(), std::string());
        }
        t->unlock();
        QCOMPARE(t->check(), std::string());
        t.reset();
        QCOMPARE(checkTableFile(p), std::string());
    }

    void badKeyExpressions_data() {
        QTest::addColumn<QByteArray>("expr");
        QTest::newRow("missing field") << QByteArray("NAZIV+NEMA");
        QTest::newRow("unknown function") << QByteArray("LOWER(NAZIV)");
        QTest::newRow("number added to text") << QByteArray("NAZIV+IZNOS");
        QTest::newRow("syntax") << QByteArray("NAZIV+");
        QTest::newRow("dtos of text") << QByteArray("DTOS(NAZIV)");
    }
    void badKeyExpressions() {
        QFETCH(QByteArray, expr);
        auto t = names("badkey");
        ErrorLog log;
        // Each bad expression is refused when the tag is made, with one error record carrying a
        // description.
        QVERIFY(!t->createTag("LOSE", expr.toStdString()));
        QCOMPARE(log.records.size(), std::size_t(1));
        QVERIFY(!log.records[0].description.empty());
        // Only the NAZIV tag from names() remains, and check confirms nothing was left half-built.
        QCOMPARE(t->orderCount(), 1);
        QCOMPARE(t->check(), std::string());
    }

    void appendFromByName() {
        auto src = names("src");
        src->goTo(1);
        src->lock();
        // 123456.78 needs "123456.78", 9 characters, more than the destination's N(6,2).
        src->put("IZNOS", Value(123456.78, 2));   // does not fit N(6,2) below: stays blank
        src->unlock();
        QVERIFY(Table::create(
            path("dst"),
            {{"DAN", 'D', 8, 0}, {"NAZIV", 'C', 4, 0}, {"IZNOS", 'N', 6, 2}, {"NOVO", 'L', 1, 0}}));
        auto dst = Table::open(path("dst"), true);
        QVERIFY(dst->createTag("NAZIV", "NAZIV"));
        // The destination already has a tag, so the copy must keep it in step with the appended
        // rows.
        QVERIFY(dst->appendFrom(*src));
        QCOMPARE(dst->lastRec(), 10L);
        dst->goTo(3);
        QVERIFY(dst->deleted());   // deleted marks carried
        // "zoran" is cut to the 4-character NAZIV as "zora".
        QCOMPARE(dst->get("NAZIV").text(), std::string("zora"));
        dst->goTo(1);
        // Field 3 of the destination is IZNOS; a value that does not fit leaves six blanks instead
        // of failing the copy.
        QCOMPARE(dst->rawField(3), std::string(6, ' '));
        dst->goTo(2);
        // Record 2 in the source has IZNOS 6.0 and DAN 9 March, which fit and are copied across
        // field positions.
        QCOMPARE(dst->get("IZNOS").num(), 6.0);
        QCOMPARE(dst->get("DAN").date(), Date::fromYmd(2024, 3, 9));
        QCOMPARE(dst->check(), std::string());
        hideDeleted(true);   // hidden deleted records are not copied
        QVERIFY(dst->appendFrom(*src));
        // With deleted records hidden only the 8 visible source rows are copied: 10 + 8 = 18.
        QCOMPARE(dst->lastRec(), 18L);
        QCOMPARE(dst->check(), std::string());
    }

    void twoHandlesInOneProcess() {
        // Two work areas on one table exclude each other's record locks and see each
        // other's appends and key changes.
        auto a = names("two");
        auto b = Table::open(path("two"), false);
        QVERIFY(b);
        a->goTo(4);
        QVERIFY(a->lock());
        b->goTo(4);
        // Record 4 is locked through handle a, so handle b in the same process cannot lock it.
        QVERIFY(!b->lock());
        a->put("NAZIV", Value("Aaa"));
        a->unlock();
        // Once a has unlocked, b can take the lock.
        QVERIFY(b->lock());
        b->unlock();
        QVERIFY(b->append());
        b->put("NAZIV", Value("AAB"));
        b->unlock();
        QCOMPARE(a->lastRec(), 11L);
        a->setOrder(1);
        // a was opened before b appended record 11, yet a sees the new row in its count and in the
        // shared tag.
        QVERIFY(a->seek("AAB"));
        QCOMPARE(a->recNo(), 11L);
        a->goTop();
        // "Aaa" on record 4 now gives key AAA, which sorts before AAB and ANA and so is first.
        QCOMPARE(a->recNo(), 4L);
        QCOMPARE(a->check(), std::string());
        // NETERR(false) clears the sharing-failure flag so the next line's result can only come
        // from this open.
        NETERR(false);
        // The table is still open through a and b, so an exclusive open fails as a sharing
        // failure, reported through the flag.
        QVERIFY(!Table::open(path("two"), true));   // held by others: sharing failure
        QVERIFY(NETERR());
    }

    void exclusiveKeepsOthersOut() {
        auto t = names("excl", true);
        for (int i = 0; i < 300; ++i) {
            QVERIFY(t->append());
            // 7919 shares no factor with 300, so i * 7919 % 300 visits 0 to 299 each once in a
            // scrambled order, giving 300 distinct keys.
            t->put("NAZIV", Value("n" + std::to_string(i * 7919 % 300)));
        }
        NETERR(false);
        ErrorLog log;
        // A shared open while another handle holds the table exclusively is refused.
        QVERIFY(!Table::open(path("excl"), false));
        QVERIFY(NETERR());
        // The refusal is signalled only through NETERR; no error record is logged.
        QVERIFY(log.records.empty());
        QCOMPARE(t->check(), std::string());
        t.reset();
        QCOMPARE(checkTableFile(path("excl")), std::string());
    }

    void oneTagIndexFile() {
        auto t = names("ntx");
        // A single-tag index file made beside the table becomes the current order, named after its
        // file in upper case.
        QVERIFY(t->createIndexFile(path("ntx_dan"), "DTOS(DAN)"));
        QCOMPARE(t->orderName(t->order()), std::string("NTX_DAN"));
        // Record 10 also holds the earliest date, 1 March.
        QCOMPARE(t->recNo(), 10L);
        t->goTo(1);
        t->lock();
        // Record 1 is moved to 2020, ahead of every other date, so goTop lands on it.
        t->put("DAN", Value(Date::fromYmd(2020, 1, 1)));
        t->goTop();
        QCOMPARE(t->recNo(), 1L);
        QCOMPARE(t->check(), std::string());
        // The one-tag index still ends up in a file with the .cdx extension.
        QVERIFY(QFile::exists(dir.path() + "/ntx_dan.cdx"));
    }

    // ---- damaged files: an error record naming file and operation, no crash, no growth

    void damagedTable_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("truncateTo");
        // Each row either overwrites header bytes at an offset or truncates the file; none leaves
        // a table the open may accept.
        QTest::newRow("record length lies") << 10 << QByteArray("\x30\x00", 2) << -1;
        QTest::newRow("header length beyond the file") << 8 << QByteArray("\xff\x7f", 2) << -1;
        QTest::newRow("header length too small") << 8 << QByteArray("\x21\x00", 2) << -1;
        QTest::newRow("field type unknown") << 43 << QByteArray("X") << -1;
        QTest::newRow("not a table") << 0 << QByteArray("\x42") << -1;
        QTest::newRow("truncated inside header") << 0 << QByteArray() << 40;
        QTest::newRow("truncated inside the field list") << 0 << QByteArray() << 100;
        QTest::newRow("truncated before the field list's end") << 0 << QByteArray() << 128;
    }
    void damagedTable() {
        QFETCH(int, offset);
        QFETCH(QByteArray, bytes);
        QFETCH(int, truncateTo);
        // names() builds the table; reset closes it so its bytes can be damaged while no handle
        // holds the file.
        names("dmg").reset();
        QString file = dir.path() + "/dmg.DBF";
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            if (!bytes.isEmpty()) {
                f.seek(offset);
                f.write(bytes);
            }
            // -1 means no truncation.
            if (truncateTo >= 0)
                f.resize(truncateTo);
        }
        // The size before the open is kept to show a refused open does not grow or shrink the
        // file.
        qint64 size = QFileInfo(file).size();
        ErrorLog log;
        auto t = Table::open(path("dmg"), false);
        QVERIFY(!t);
        QCOMPARE(log.records.size(), std::size_t(1));
        // The error names the damaged .DBF and the operation OPEN.
        QCOMPARE(log.records[0].fileName, file.toStdString());
        QCOMPARE(log.records[0].operation, std::string("OPEN"));
        QVERIFY(!log.records[0].description.empty());
        QCOMPARE(QFileInfo(file).size(), size);
    }

    // A table whose header counts more rows than its file holds whole (a crash while
    // appending: the header reached the disk, the rows did not) opens with the rows it holds:
    // a cut row at the end dropped, the count set, the end-of-file mark after the last row,
    // the index rebuilt. Every byte of the rows kept stays; the next open mends nothing.
    void cutTableOpensWithItsWholeRows_data() {
        QTest::addColumn<int>("cut");       // bytes cut from the end of the file
        // Written into the header below, so the count can also be raised above the rows the file
        // ever held.
        QTest::addColumn<int>("counted");   // the header's count (300 as written)
        QTest::addColumn<bool>("exclusive");
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("cutBytes");
        // 300 rows of 200 bytes and the end-of-file mark.
        QTest::newRow("cut by 3 bytes") << 3 << 300 << false << 299 << 198;
        // 301 bytes is the mark plus 300: all of row 300 and the last 100 bytes of row 299, so 298
        // whole rows and 100 bytes dropped.
        QTest::newRow("cut by 301 bytes") << 301 << 300 << false << 298 << 100;
        // The mark plus 1,200 bytes is exactly 6 rows, so 294 rows remain and no partial row.
        QTest::newRow("cut by 1,201 bytes, at a row's end") << 1201 << 300 << false << 294 << 0;
        QTest::newRow("cut by 301 bytes, opened exclusively") << 301 << 300 << true << 298 << 100;
        // The file is whole but the header says 400: all 300 rows are kept.
        QTest::newRow("whole file, header counting more") << 0 << 400 << false << 300 << 0;
        // What remains after the header is 300 * 200 + 1 - (300 * 200 - 49) = 50 bytes, less than
        // one row, so 0 rows are kept and 50 bytes dropped.
        QTest::newRow("every row cut") << 300 * 200 - 49 << 300 << false << 0 << 50;
        // cutBytes -1 marks the case with nothing to mend: all 300 rows whole and the count right.
        QTest::newRow("end-of-file mark missing only") << 1 << 300 << false << 300 << -1;
    }
    void cutTableOpensWithItsWholeRows() {
        QFETCH(int, cut);
        QFETCH(int, counted);
        QFETCH(bool, exclusive);
        QFETCH(int, kept);
        QFETCH(int, cutBytes);
        const std::string p = path("cut");
        QVERIFY(Table::create(p, storetest::invoiceFields()));
        {
            auto t = Table::open(p, true);
            storetest::invoiceTags(*t);
            for (int i = 0; i < 300; ++i) {
                QVERIFY(t->append());
                QVERIFY(t->put("PIB", Value("101")) &&
                        t->put("INV_NUMBER", Value("R" + std::to_string(1000 + i))) &&
                        t->put("UKUPNO", Value(double(i), 2)));
            }
        }
        const QString file = dir.path() + "/cut.DBF";
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const QByteArray before = f.readAll();
        // The header length for the 15 invoice fields: 32 bytes, then 32 per field, then one more
        // byte, so 513.
        const int hdrLen = 32 + 15 * 32 + 1;
        // 513 + 300 * 200 + 1 = 60514, which confirms the 200-byte rows and the trailing mark that
        // the cut arithmetic assumes.
        QCOMPARE(before.size(), hdrLen + 300 * 200 + 1);
        QVERIFY(f.resize(before.size() - cut));
        f.seek(4);
        const quint32 n = quint32(counted);
        // The count is written as four little-endian bytes at offset 4; both test counts fit in
        // the low two bytes.
        const char count[4] = {char(n), char(n >> 8), 0, 0};
        f.write(count, 4);
        f.close();
        ErrorLog log;
        auto t = Table::open(p, exclusive);
        // The open must succeed and mend silently; any logged error is printed on failure.
        QVERIFY2(t, log.last().c_str());
        QVERIFY2(log.records.empty(), log.last().c_str());
        QCOMPARE(t->lastRec(), long(kept));
        if (cutBytes < 0) {
            // A table whose count fits is not touched, whatever follows its last row.
            QCOMPARE(t->cutRepair().counted, 0L);
            QCOMPARE(QFileInfo(file).size(), qint64(before.size() - cut));
            QCOMPARE(t->check(), std::string());
            return;
        }
        QCOMPARE(t->cutRepair().counted, long(counted));
        QCOMPARE(t->cutRepair().kept, long(kept));
        QCOMPARE(t->cutRepair().cutBytes, long(cutBytes));
        QCOMPARE(t->check(), std::string());
        // The three invoice tags are present after the mend, and check confirms they hold only the
        // kept rows.
        QCOMPARE(t->orderCount(), 3);
        t->setOrder("FISKALNI");
        if (kept > 0) {
            // The expected key of the last row kept; it must lead to record number kept.
            const std::string last = "101" + std::string(10, ' ') + std::string(8, ' ') + "R" +
                                     std::to_string(1000 + kept - 1);
            QVERIFY(t->seek(last));
            QCOMPARE(t->recNo(), long(kept));
        }
        // The key of the first row dropped must no longer be in the index.
        const std::string dropped =
            "101" + std::string(18, ' ') + "R" + std::to_string(1000 + kept);
        QVERIFY(!t->seek(dropped));
        t.reset();
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray after = f.readAll();
        f.close();
        // The rows kept as they were, the end-of-file mark after them, the count set.
        QCOMPARE(after.size(), hdrLen + kept * 200 + 1);
        // The kept rows are byte for byte as they were before the cut.
        QVERIFY(after.mid(hdrLen, kept * 200) == before.mid(hdrLen, kept * 200));
        // The end-of-file mark is written back after the last kept row.
        QCOMPARE(after.back(), '\x1A');
        QCOMPARE(quint32(quint8(after[4])) | quint32(quint8(after[5])) << 8, quint32(kept));
        // The compared header ranges are untouched; only the count bytes and what the other checks
        // allow have changed.
        QVERIFY(after.mid(8, 12) == before.mid(8, 12) &&
                after.mid(28, hdrLen - 28) == before.mid(28, hdrLen - 28));
        // Opened again: nothing to mend; the table takes rows after the ones kept.
        t = Table::open(p, false);
        QVERIFY(t);
        QCOMPARE(t->cutRepair().counted, 0L);
        QVERIFY(t->append());
        QVERIFY(t->put("INV_NUMBER", Value("NOVI")));
        t->unlock();
        // The new row takes the number right after the kept ones.
        QCOMPARE(t->lastRec(), long(kept + 1));
        QCOMPARE(t->check(), std::string());
        QVERIFY(log.records.empty());
    }

    // A cut table that may only be read (opened read-only, or files the user may not write)
    // is refused as damaged, as the header and the file tell, and left as it is.
    void cutTableReadOnlyIsRefused_data() {
        QTest::addColumn<bool>("filesReadOnly");
        QTest::newRow("opened read-only") << false;
        QTest::newRow("files without the right to write") << true;
    }
    void cutTableReadOnlyIsRefused() {
        QFETCH(bool, filesReadOnly);
        names("cutro").reset();
        const QString file = dir.path() + "/cutro.DBF";
        // The names() table has 31-byte rows; removing 40 bytes takes the end-of-file mark, all of
        // row 10 and 8 bytes of row 9, leaving 8 whole rows of the 10 counted.
        QVERIFY(QFile::resize(file, QFileInfo(file).size() - 40));   // 10 rows of 31 bytes
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray before = f.readAll();
        f.close();
        if (filesReadOnly) {
            for (const char *x : {"/cutro.DBF", "/cutro.cdx"})
                QFile::setPermissions(dir.path() + x, QFile::ReadOwner | QFile::ReadGroup);
            // Some users can write files whatever their permission bits, and the refusal could not
            // be shown then, so the test is skipped.
            if (QFileInfo(file).isWritable())
                QSKIP("running with rights that ignore file permissions");
        }
        ErrorLog log;
        // The third argument asks for a read-only open, which may not mend the file.
        auto t = Table::open(path("cutro"), false, true);
        QVERIFY(!t);
        QCOMPARE(log.records.size(), std::size_t(1));
        QCOMPARE(log.records[0].fileName, file.toStdString());
        QCOMPARE(log.last(),
                 std::string("zaglavlje tabele navodi 10 slogova, a fajl sadrži samo 8"));
        // checkTableFile also reports the damage, without opening for repair.
        QVERIFY(!checkTableFile(path("cutro")).empty());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The refused open left every byte as it was.
        QVERIFY(f.readAll() == before);
        f.close();
        // Owner write is given back so later steps can use or remove the files.
        for (const char *x : {"/cutro.DBF", "/cutro.cdx"})
            QFile::setPermissions(dir.path() + x, QFile::ReadOwner | QFile::WriteOwner);
    }

    // A mend whose resize, write or sync fails: the open is refused with the file and the
    // cause named, and the next open opens the table mended (mending it again when the
    // count was not written).
    void cutTableMendThatFails_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("mendedAgain");
        QTest::newRow("resize") << int(platform::IoKind::Resize) << true;
        QTest::newRow("write") << int(platform::IoKind::Write) << true;
        QTest::newRow("sync") << int(platform::IoKind::Sync) << false;
    }
    void cutTableMendThatFails() {
        QFETCH(int, kind);
        QFETCH(bool, mendedAgain);
        names("cutfail").reset();
        const QString file = dir.path() + "/cutfail.DBF";
        // The same 40-byte cut as above: 10 counted, 8 whole rows.
        QVERIFY(QFile::resize(file, QFileInfo(file).size() - 40));
        {
            ErrorLog log;
            // The injected failure is set up only around this one open, so the reopen below runs
            // with normal I/O.
            platform::failNthIo(platform::IoKind(kind), 1);
            auto t = Table::open(path("cutfail"), false);
            platform::failNthIo(platform::IoKind(kind), 0);
            QVERIFY(!t);
            // A failed mend is not a sharing failure, so NETERR stays clear.
            QVERIFY(!NETERR());
            QCOMPARE(log.records.size(), std::size_t(1));
            QCOMPARE(log.records[0].fileName, file.toStdString());
            // The error text must contain the phrase the store uses when it cannot mend the table.
            QVERIFY2(log.last().find("ne može popraviti") != std::string::npos, log.last().c_str());
        }
        ErrorLog log;
        auto t = Table::open(path("cutfail"), false);
        QVERIFY(t);
        QCOMPARE(t->lastRec(), 8L);
        // After a failed resize or write the count was not stored, so the reopen mends again and
        // reports 10 counted; after a failed sync the count is already there and nothing is left
        // to mend.
        QCOMPARE(t->cutRepair().counted, mendedAgain ? 10L : 0L);
        QCOMPARE(t->check(), std::string());
        QVERIFY(log.records.empty());
    }

    // The memo file of a cut table is left as it is: the rows kept read their texts.
    void cutTableLeavesItsMemoFile() {
        const std::string p = path("cutmemo");
        // Rows here are 1 deleted-flag byte + N(3) + M(10) = 14 bytes.
        QVERIFY(Table::create(p, {{"ID", 'N', 3, 0}, {"TEKST", 'M', 10, 0}}));
        {
            auto t = Table::open(p, false);
            for (int i = 0; i < 5; ++i) {
                QVERIFY(t->append());
                QVERIFY(t->put("ID", Value(double(i), 0)) &&
                        t->put("TEKST", Value(std::string(100 + i, char('a' + i)))));
            }
        }
        QFile fpt(dir.path() + "/cutmemo.FPT");
        QVERIFY(fpt.open(QIODevice::ReadOnly));
        const QByteArray memo = fpt.readAll();
        fpt.close();
        const QString file = dir.path() + "/cutmemo.DBF";
        // 8 bytes is the end-of-file mark plus 7 bytes of row 5, so 4 whole rows and 14 - 7 = 7
        // bytes dropped.
        QVERIFY(QFile::resize(file, QFileInfo(file).size() - 8));   // into the last row
        ErrorLog log;
        auto t = Table::open(p, false);
        QVERIFY(t);
        QCOMPARE(t->lastRec(), 4L);
        QCOMPARE(t->cutRepair().cutBytes, 7L);
        for (long r = 1; r <= 4; ++r) {
            t->goTo(r);
            // Row r was written with 100 + (r - 1) copies of 'a' + (r - 1), so row 1 has 100 'a'
            // and row 4 has 103 'd'.
            QCOMPARE(t->get("TEKST").text(), std::string(99 + r, char('a' + r - 1)));
        }
        t.reset();
        QVERIFY(fpt.open(QIODevice::ReadOnly));
        // Texts reached only from the dropped row stay in the memo file.
        QVERIFY(fpt.readAll() == memo);
        QVERIFY(log.records.empty());
    }

    void damagedIndexIsRebuilt_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("dropped");
        // Four damages are mended quietly by a rebuild; the last two cannot be read as an index
        // and drop it with an error.
        QTest::newRow("garbage in a leaf") << 3072 << QByteArray(300, '\x5a') << false;
        QTest::newRow("root pointer past the end")
            << 1536 << QByteArray("\x00\xfe\xff\x00", 4) << false;
        QTest::newRow("crash mark left set") << 36 << QByteArray("\x01") << false;
        QTest::newRow("record count differs") << 40 << QByteArray("\x03") << false;
        QTest::newRow("tag list unreadable") << 1024 << QByteArray(512, '\xff') << true;
        QTest::newRow("key length lies") << 1536 + 12 << QByteArray("\x07") << true;
    }
    void damagedIndexIsRebuilt() {
        QFETCH(int, offset);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, dropped);
        {
            auto t = names("dix");
            // 200 extra rows make records 11 to 210 and fill the index enough that the damaged
            // offsets fall on real pages.
            for (int i = 0; i < 200; ++i) {
                t->append();
                t->put("NAZIV", Value("k" + std::to_string(i)));
            }
        }
        {
            QFile f(dir.path() + "/dix.cdx");
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(offset);
            f.write(bytes);
        }
        ErrorLog log;
        auto t = Table::open(path("dix"), false);
        QVERIFY(t);
        // A dropped index leaves the table with no orders and exactly one error; a rebuilt one
        // keeps its tag and logs nothing.
        QCOMPARE(t->orderCount(), dropped ? 0 : 1);
        QCOMPARE(log.records.size(), std::size_t(dropped ? 1 : 0));
        if (!dropped) {
            t->setOrder(1);
            // "k199" is record 10 + 200 = 210 and its UPPER key is K199, which the rebuilt tag
            // must find.
            QVERIFY(t->seek("K199"));
            QCOMPARE(t->recNo(), 210L);
            QCOMPARE(t->check(), std::string());
        }
    }

    void indexNamingMissingFieldIsDropped() {
        names("miss").reset();
        // The same index file beside a table that lacks the key's field: the table opens
        // without it (the opener builds its own tags again), the reason settled and named.
        QVERIFY(Table::create(path("other"), {{"IME", 'C', 12, 0}}));
        // The index file built for the names() table is moved beside a table that lacks its NAZIV
        // field.
        QVERIFY(QFile::rename(dir.path() + "/miss.cdx", dir.path() + "/other.cdx"));
        QFile f(dir.path() + "/other.DBF");
        f.open(QIODevice::ReadWrite);
        f.seek(28);
        // A 1 at offset 28 makes the table claim its index; unregisteredIndexFile writes 0 there
        // for the opposite case.
        f.write("\x01", 1);
        f.close();
        ErrorLog log;
        auto t = Table::open(path("other"), false);
        QVERIFY(t);
        QCOMPARE(t->orderCount(), 0);
        // The error is settled, and its text names the missing field.
        QCOMPARE(log.settled, 1);
        QCOMPARE(log.records.size(), std::size_t(1));
        QVERIFY(log.last().find("NAZIV") != std::string::npos);
        // The unusable index is removed from disk, not just ignored.
        QVERIFY(!QFile::exists(dir.path() + "/other.cdx"));
    }

    void readOnlyFilesOpenReadOnly() {
        names("ro").reset();
        for (const char *f : {"/ro.DBF", "/ro.cdx"})
            QFile::setPermissions(dir.path() + f, QFile::ReadOwner | QFile::ReadGroup);
        // As above: a user who can write regardless of permissions makes the test meaningless, so
        // it is skipped.
        if (QFileInfo(dir.path() + "/ro.DBF").isWritable())
            QSKIP("running with rights that ignore file permissions");
        storetest::ErrorLog log;
        auto t = Table::open(path("ro"), false, true);
        QVERIFY(t);
        QVERIFY(t->isReadOnly());
        t->setOrder(1);
        // Reading and seeking work as usual on a read-only table: HANA is record 10.
        QVERIFY(t->seek("HANA"));
        QCOMPARE(t->recNo(), 10L);
        // Appending is refused and logs exactly one error.
        QVERIFY(!t->append());
        QCOMPARE(log.records.size(), std::size_t(1));
    }

    void unregisteredIndexFile_data() {
        QTest::addColumn<bool>("sound");
        QTest::newRow("left empty by a crash while first made") << false;
        QTest::newRow("complete but not yet registered") << true;
    }
    void unregisteredIndexFile() {
        QFETCH(bool, sound);
        names("unreg").reset();
        QFile f(dir.path() + "/unreg.DBF");
        f.open(QIODevice::ReadWrite);
        f.seek(28);
        // Byte 28 is cleared, so the table no longer claims its index file.
        f.write("\0", 1);   // the table does not claim the index
        f.close();
        if (!sound)
            QFile::resize(dir.path() + "/unreg.cdx", 0);
        storetest::ErrorLog log;
        auto t = Table::open(path("unreg"), false);
        QVERIFY(t);
        // Neither case is an error: the empty index is removed, the whole one is taken in.
        QVERIFY(log.records.empty());
        QCOMPARE(t->orderCount(), sound ? 1 : 0);
        QCOMPARE(QFile::exists(dir.path() + "/unreg.cdx"), sound);
        if (sound) {
            QCOMPARE(t->check(), std::string());
            t.reset();
            f.open(QIODevice::ReadOnly);
            f.seek(28);
            // After the open adopts the whole index and the table is closed, byte 28 is set again.
            QCOMPARE(f.read(1).at(0), '\x01');
        }
    }

    void missingIndexFileOpensWithoutOrders() {
        names("noidx").reset();
        QVERIFY(QFile::remove(dir.path() + "/noidx.cdx"));
        ErrorLog log;
        auto t = Table::open(path("noidx"), false);
        QVERIFY(t);
        QCOMPARE(t->orderCount(), 0);
        QVERIFY(log.records.empty());
        // A new tag can be made when the index file is gone; it starts a fresh file.
        QVERIFY(t->createTag("NAZIV", "NAZIV"));
        QCOMPARE(t->check(), std::string());
    }

    // An index too large to be walked when it opens is trusted on its header and the edges
    // of its tree; a page damaged elsewhere is met by the seek that reads it, and the index
    // is rebuilt then: every seek still finds its own record.
    void damagedPageOfALargeIndex_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("atOpen");   // the damage lies on the path every open looks at
        QTest::newRow("garbage in a leaf in the middle") << "leaf" << false;
        QTest::newRow("a key of the root changed") << "root" << true;
        QTest::newRow("a leaf pointing at another row") << "record" << false;
    }
    void damagedPageOfALargeIndex() {
        QFETCH(QString, where);
        QFETCH(bool, atOpen);
        const int rows = 200000;
        const std::string p = path("big");
        QVERIFY(Table::create(p, {{"BROJ", 'C', 12, 0}}));
        {
            auto t = Table::open(p, true);
            for (int i = 0; i < rows; ++i) {
                t->append();
                char b[16];
                // 7 shares no factor with 200000, so i * 7 % rows visits each number once and the
                // keys are appended out of order.
                std::snprintf(b, sizeof b, "K%07d", i * 7 % rows);
                t->put("BROJ", Value(std::string(b)));
            }
            // The tag is built after all rows are in, in one pass over them.
            QVERIFY(t->createTag("BROJ", "BROJ"));
        }
        QFile f(dir.path() + "/big.cdx");
        // Large enough that the open trusts the header and the edges of the tree instead of
        // walking every page.
        QVERIFY(f.size() > (1 << 20));   // above what an open walks whole
        QVERIFY(f.open(QIODevice::ReadWrite));
        const QByteArray image = f.readAll();
        // Reads a little-endian 32-bit value from the file image at the given offset.
        auto le32 = [&](qint64 off) {
            return quint32(quint8(image[off])) | quint32(quint8(image[off + 1])) << 8 |
                   quint32(quint8(image[off + 2])) << 16 | quint32(quint8(image[off + 3])) << 24;
        };
        const qint64 root = le32(1536);   // the tag's header follows the tag list's page
        if (where == "leaf") {
            // image.size() / 1024 * 512 is half the file size rounded down to a multiple of 512, a
            // page in the middle of the leaves.
            f.seek(image.size() / 1024 * 512 + 12);   // leaves fill the first part of the file
            f.write(QByteArray(300, '\x5a'));
        } else if (where == "root") {
            // A changed root key lies on the path every open checks, so the open rebuilds at once.
            f.seek(root + 12 + 11);   // the last byte of the first key of the root
            f.write("~", 1);
        } else {
            // Two entries of a leaf in the middle swap their records: the page decodes and its
            // keys stay in order, but each points at a record that holds the other key. The
            // record number is an entry's low bits.
            const qint64 leaf = image.size() / 1024 * 512;
            // rb is the number of low bits of an entry that hold the record number; eb is the
            // number of bytes per entry. Both are read from the leaf's own header.
            const int rb = quint8(image[leaf + 20]), eb = quint8(image[leaf + 23]);
            auto entry = [&](int i) {
                quint64 v = 0;
                for (int k = 0; k < eb; ++k)
                    v |= quint64(quint8(image[leaf + 24 + i * eb + k])) << (8 * k);
                return v;
            };
            // mask keeps the low rb bits; the two entries' record parts must differ or the swap
            // would change nothing.
            const quint64 mask = (quint64(1) << rb) - 1, a = entry(0), b = entry(1);
            QVERIFY((a & mask) != (b & mask));
            // Each entry keeps its own high bits and takes the other's record bits.
            const quint64 swapped[2] = {(a & ~mask) | (b & mask), (b & ~mask) | (a & mask)};
            QByteArray bytes;
            for (quint64 v : swapped)
                for (int k = 0; k < eb; ++k)
                    bytes.append(char(v >> (8 * k)));
            f.seek(leaf + 24);
            f.write(bytes);
        }
        f.close();
        const QByteArray damaged = [&] {
            QFile g(dir.path() + "/big.cdx");
            g.open(QIODevice::ReadOnly);
            return g.readAll();
        }();
        ErrorLog log;
        auto t = Table::open(p, false);
        QVERIFY(t);
        {
            QFile g(dir.path() + "/big.cdx");
            g.open(QIODevice::ReadOnly);
            // The file stays unchanged after open unless the damage lay where the open looks; then
            // it has been rebuilt.
            QCOMPARE(g.readAll() == damaged, !atOpen);   // a sound-looking index is not walked
        }
        QVERIFY(t->setOrder("BROJ"));
        for (int i = 0; i < rows; ++i) {
            char b[16];
            std::snprintf(b, sizeof b, "K%07d", i);
            // Every key from K0000000 to K0199999 is sought; reaching a damaged page must trigger
            // a rebuild and still find the record.
            QVERIFY2(t->seek(b), b);
            // The 8-character key is stored padded with 4 blanks to the 12-byte field.
            QCOMPARE(t->get("BROJ").text(), std::string(b) + "    ");
        }
        QCOMPARE(t->check(), std::string());
        // The rebuild on a later seek is silent.
        QVERIFY(log.records.empty());
    }

    // The files as they lie, looked at without the repair an open makes: the check says what
    // an open would rebuild, and changes no byte of either file.
    void checkAsFilesLie_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("says");
        // An offset of -1 leaves the index intact, and the check must return an empty string.
        QTest::newRow("sound") << -1 << QByteArray() << "";
        QTest::newRow("marked for a rebuild")
            << 36 << QByteArray("\x01") << QString::fromUtf8(kIndexMarkedForRebuild);
        QTest::newRow("made for another record count")
            << 40 << QByteArray("\x03") << QString::fromUtf8("napravljen za 3 slogova");
        QTest::newRow("made for another state of the table")
            << 48 << QByteArray("\x5a\x5a") << QString::fromUtf8("ovo stanje tabele");
        QTest::newRow("garbage in a leaf") << 3072 << QByteArray(300, '\x5a') << "NAZIV";
    }
    void checkAsFilesLie() {
        QFETCH(int, offset);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, says);
        {
            auto t = names("lie");
            for (int i = 0; i < 200; ++i) {
                t->append();
                t->put("NAZIV", Value("k" + std::to_string(i)));
            }
        }
        QFile f(dir.path() + "/lie.cdx");
        QVERIFY(f.open(QIODevice::ReadWrite));
        if (offset >= 0) {
            f.seek(offset);
            f.write(bytes);
        }
        f.seek(0);
        const QByteArray index = f.readAll();
        f.close();
        QFile g(dir.path() + "/lie.DBF");
        QVERIFY(g.open(QIODevice::ReadOnly));
        const QByteArray table = g.readAll();
        g.close();
        // checkTableFile reads the files without the open's repair, so it reports damage an open
        // would mend silently.
        const QString got = QString::fromStdString(checkTableFile(path("lie")));
        if (says.isEmpty())
            QCOMPARE(got, QString());
        else
            QVERIFY2(got.contains(says) && got.contains("lie.cdx"), qPrintable(got));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The check must not change either file, not even the header flags an open would reset.
        QVERIFY(f.readAll() == index);
        QVERIFY(g.open(QIODevice::ReadOnly));
        QVERIFY(g.readAll() == table);
    }

    void damagedMemo_data() {
        QTest::addColumn<QByteArray>("pointer");
        QTest::addColumn<int>("truncateFpt");
        QTest::addColumn<QString>("file");
        // Pointers that are well-formed numbers but lead nowhere are blamed on the memo file;
        // unreadable pointers are blamed on the table file.
        QTest::newRow("pointer past the end") << QByteArray("     99999") << -1 << "memo.FPT";
        QTest::newRow("pointer into the header") << QByteArray("         1") << -1 << "memo.FPT";
        // The pointer is valid, but the memo file is cut to 530 bytes so the blocks it names are
        // gone.
        QTest::newRow("memo file truncated") << QByteArray("         8") << 530 << "memo.FPT";
        QTest::newRow("pointer not a number") << QByteArray("    -4    ") << -1 << "memo.DBF";
        QTest::newRow("pointer beyond 32 bits") << QByteArray("9999999999") << -1 << "memo.DBF";
    }
    void damagedMemo() {
        QFETCH(QByteArray, pointer);
        QFETCH(int, truncateFpt);
        QFETCH(QString, file);
        std::string p = path("memo");
        QVERIFY(Table::create(p, {{"ID", 'N', 3, 0}, {"TEKST", 'M', 10, 0}}));
        {
            auto t = Table::open(p, true);
            t->append();
            t->put("TEKST", Value(std::string(300, 'm')));
        }
        QFile f(dir.path() + "/memo.DBF");
        f.open(QIODevice::ReadWrite);
        // The header is 32 + 2 * 32 + 1 = 97 bytes; 1 more for the deleted flag and 3 for ID gives
        // the first byte of TEKST in row 1.
        f.seek(32 * 3 + 1 + 1 + 3);
        f.write(pointer);
        f.close();
        if (truncateFpt >= 0)
            QFile::resize(dir.path() + "/memo.FPT", truncateFpt);
        ErrorLog log;
        auto t = Table::open(p, false);
        QVERIFY(t);
        // A damaged pointer reads as empty text with one error, not a failed open.
        QCOMPARE(t->get("TEKST").text(), std::string());
        QCOMPARE(log.records.size(), std::size_t(1));
        // The error names the .FPT or the .DBF as each data row expects.
        QCOMPARE(log.records[0].fileName, (dir.path() + "/" + file).toStdString());
        // A write over a damaged pointer goes to fresh blocks, never through the pointer.
        QVERIFY(t->lock());
        // The new text is written and reads back in full, so the write did not go through the
        // damaged pointer.
        QVERIFY(t->put("TEKST", Value("novo")));
        t->unlock();
        QCOMPARE(t->get("TEKST").text(), std::string("novo"));
    }

    void createRefusesBadFieldLists_data() {
        QTest::addColumn<Structure>("fields");
        QTest::newRow("empty") << Structure{};
        // The name has 14 characters, too long for a field name.
        QTest::newRow("name too long") << Structure{{"NAZIVJEDUGACAK", 'C', 5, 0}};
        // "A" and "a" are the same name because names ignore case.
        QTest::newRow("twice") << Structure{{"A", 'C', 5, 0}, {"a", 'N', 5, 0}};
        QTest::newRow("text too wide") << Structure{{"A", 'C', 255, 0}};
        QTest::newRow("decimals too many") << Structure{{"A", 'N', 5, 4}};
        QTest::newRow("type unknown") << Structure{{"A", 'X', 5, 0}};
    }
    void createRefusesBadFieldLists() {
        QFETCH(Structure, fields);
        ErrorLog log;
        QVERIFY(!Table::create(path("refused"), fields));
        QCOMPARE(log.records.size(), std::size_t(1));
        QCOMPARE(log.records[0].operation, std::string("CREATE"));
        // A refused field list leaves no table file behind.
        QVERIFY(!QFile::exists(dir.path() + "/refused.DBF"));
    }

    void createInMissingFolderIsAnError() {
        ErrorLog log;
        // The folder "nema" does not exist, so create fails with one error instead of creating the
        // folder.
        QVERIFY(!Table::create(path("nema/tabela"), {{"A", 'C', 5, 0}}));
        QCOMPARE(log.records.size(), std::size_t(1));
    }

    void structureAndCaseInsensitiveExtensions() {
        QVERIFY(Table::create(path("Mala"),
                              {{"ime", 'c', 5, 0}, {"kol", 'n', 8, 3}, {"dat", 'd', 0, 0}}));
        QVERIFY(QFile::rename(dir.path() + "/Mala.DBF", dir.path() + "/Mala.dbf"));
        // findTableFile finds the file in whatever case its extension has on disk.
        QCOMPARE(findTableFile(path("Mala"), ".DBF"), path("Mala.dbf"));
        // No index exists yet, so the search returns an empty string.
        QCOMPARE(findTableFile(path("Mala"), ".cdx"), std::string());
        auto t = Table::open(path("Mala"), false);
        QVERIFY(t);
        t->createTag("IME", "IME");
        t.reset();
        QVERIFY(QFile::rename(dir.path() + "/Mala.cdx", dir.path() + "/Mala.CDX"));
        t = Table::open(path("Mala"), false);
        // The index is still opened after its extension was renamed to upper case.
        QCOMPARE(t->orderCount(), 1);
        t.reset();
        // removeTableFile removes the index whatever case its extension has.
        QVERIFY(removeTableFile(path("Mala"), ".cdx"));
        QVERIFY(!QFile::exists(dir.path() + "/Mala.CDX"));
        t = Table::open(path("Mala"), false);
        // Names come back in upper case, types as upper-case letters, and the date width as 8.
        Structure expect{{"IME", 'C', 5, 0}, {"KOL", 'N', 8, 3}, {"DAT", 'D', 8, 0}};
        QCOMPARE(t->structure(), expect);
        // Field positions count from 1, and lookups ignore case.
        QCOMPARE(t->fieldPos("kol"), 2);
        QCOMPARE(t->fieldName(3), std::string("DAT"));
        QVERIFY(t->eof() && t->bof());
        // An empty table sets both BOF and EOF and stands on record 1, one past its last record
        // (0).
        QCOMPARE(t->recNo(), 1L);
    }
};

// Builds main() without a GUI application object; the .moc include supplies the meta-object code
// for the Q_OBJECT class defined in this .cpp.
QTEST_GUILESS_MAIN(TstTable)
#include "tst_table.moc"
