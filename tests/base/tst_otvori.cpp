// ctest-label: locale
#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <thread>

#include "base/dates.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "base/otvori.h"
#include "platform/apppath.h"
#include "platform/filelock.h"
#include "store/workarea.h"

using namespace veldra;
namespace fs = std::filesystem;

namespace {

// Tests OTVORI, which opens a table under an alias, creates it with its declared tags when no file
// exists, and migrates it when the stored structure differs from the declared one. Most tests
// follow the same order: open, fill rows through the current work area, close everything, then
// open again with a changed declaration. They then check the structure, record count, carried
// values, the failure text and check(). The work folder and a data folder with non-ASCII letters
// in its name live in a temporary program folder. main doubles as a second process that holds a
// table open, which the locking test starts.
const store::Structure kPeople = {
    {"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 14, 2}, {"BORN", 'D', 8, 0}, {"BE", 'C', 13, 0}};
// Each tag is a path-like name and a key expression; ordName gives only the part after the last
// slash, as the tests compare "NAME" and "UNAME".
const IndexList kPeopleTags = {{"/x/NAME", "NAME"}, {"/x/BEBORN", "BE+DTOS(BORN)"}};

std::string text(const Value &v) { return v.text(); }

// Fills the table open under `alias` with rows (name, amount, born, be); a row whose name
// starts with "-" is left marked deleted.
void fill(const std::string &alias,
          const std::vector<std::tuple<std::string, double, Date, std::string>> &rows) {
    // Selecting the alias first makes dbAppend, fieldPut and dbDelete act on that table rather
    // than on whatever area was current.
    store::dbSelect(alias);
    for (const auto &[name, amount, born, be] : rows) {
        // QVERIFY inside this void helper returns from fill only; the calling test keeps running
        // after a failed append.
        QVERIFY(store::dbAppend());
        store::fieldPut("NAME", name);
        store::fieldPut("AMOUNT", Value(amount, 2));
        store::fieldPut("BORN", born);
        store::fieldPut("BE", be);
        // initTestCase sets hideDeleted(true), so such rows are skipped on reading, and the
        // migrations tests expect them to be dropped.
        if (!name.empty() && name[0] == '-')
            store::dbDelete();
    }
    // Appended rows are committed before the lock is released, so the caller's dbCloseAll leaves
    // them on disk.
    store::dbCommit();
    store::dbRUnlock();
}

}   // namespace

// dir_ lives for the whole run and serves as the program folder; data_ is its data subfolder,
// ending in a slash so table() can append a bare name.
class TstOtvori : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    std::string data_;

    // The path has no extension; OTVORI adds ".DBF" and ".cdx", which the tests remove and check
    // by those names.
    std::string table(const char *name) { return data_ + name; }
    // Every table opened this way gets alias "T" and the name "PROBNIH"; a failure text goes into
    // *err when err is given.
    bool open(const std::string &path, const store::Structure &fields,
              const IndexList &tags = kPeopleTags, std::string *err = nullptr) {
        return OTVORI(path, false, "PROBNIH", "T", tags, fields, {}, true, err);
    }

private slots:
    // The program folder override makes the work folder resolve to dir_/TMP, where the tests look
    // for TEMP.DBF. The dd.mm.yyyy format matches every expected date text, such as "02.01.2000".
    void initTestCase() {
        QVERIFY(dir_.isValid());
        std::string app = dir_.path().toStdString() + "/";
        platform::setProgramFolderOverride(app);
        fs::create_directories(app + "TMP");
        fs::create_directories(app + "Podaci čćž");
        data_ = app + "Podaci čćž/";
        store::hideDeleted(true);
        setDateFormat("dd.mm.yyyy");
        G_ISUTF8(true);   // the main program's texts
    }
    // Runs after each test function and each data row, so the next one can delete and reopen files
    // that no area holds.
    void cleanup() { store::dbCloseAll(); }

    // No file exists yet, so both declared tags are built and order 1, the first declared tag, is
    // active on an empty table.
    void firstStartCreatesTableAndTags() {
        std::string path = table("PRVI");
        QVERIFY(open(path, kPeople));
        QCOMPARE(store::dbAlias(), std::string("T"));
        QCOMPARE(store::ordCount(), 2);
        QCOMPARE(store::ordNumber(), 1);
        QCOMPARE(store::ordName(1), std::string("NAME"));
        QCOMPARE(store::lastRec(), 0L);
        QVERIFY(fs::exists(path + ".cdx"));
    }

    void unchangedTableKeepsItsTags() {
        std::string path = table("ISTI");
        QVERIFY(open(path, kPeople));
        fill("T", {{"Ana", 1, Date::fromYmd(1990, 1, 2), "BE1"}});
        store::dbCloseAll();
        // A declared key that differs from the stored one is not compared.
        QVERIFY(open(path, kPeople, {{"/x/NAME", "UPPER(NAME)"}}));
        // The structure is unchanged, so the stored key "NAME" stays even though the declaration
        // says UPPER(NAME), and both stored tags remain.
        QCOMPARE(store::dbTable()->orderKeyExpr(1), std::string("NAME"));
        QCOMPARE(store::ordCount(), 2);
        // Without its index file the tags are built again from the declaration.
        store::dbCloseAll();
        fs::remove(path + ".cdx");
        QVERIFY(open(path, kPeople, {{"/x/UNAME", "UPPER(NAME)"}}));
        QCOMPARE(store::ordCount(), 1);
        QCOMPARE(store::ordName(1), std::string("UNAME"));
        // "Ana" is found by "ANA" only because the rebuilt tag upper-cases NAME.
        QVERIFY(store::dbSeek("ANA"));
        QCOMPARE(store::dbTable()->check(), std::string());
    }

    // Each row replaces one field of kPeople, in its own slot, and declares only the NAME tag.
    void migrations_data() {
        QTest::addColumn<QString>("field");   // the declared field that changes
        QTest::addColumn<QChar>("type");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("dec");
        QTest::addColumn<QString>("expected");   // the first record's value, as text
        QTest::addColumn<int>("damaged");        // the record given a damaged first byte, 0 = none
        // "Đorđe čika" was cut to the old width of 10 bytes when it was stored.
        QTest::newRow("widened text")
            << "NAME" << QChar('C') << 30 << 0 << "Đorđe č" + QString(20, ' ') << 0;
        // "Đor" is 4 bytes (Đ takes 2), so it exactly fills the new width 4; the next letter, "đ",
        // would need 2 more.
        QTest::newRow("narrowed text") << "NAME" << QChar('C') << 4 << 0 << "Đor" << 0;
        // 1234.5 is rounded to the whole number 1235 and right-aligned in the 10 bytes.
        QTest::newRow("number to text") << "AMOUNT" << QChar('C') << 10 << 0 << "      1235" << 0;
        // Dates become day counts from 01.01.2000, so 02.01.2000 becomes 1.
        QTest::newRow("date to number") << "BORN" << QChar('N') << 8 << 0 << "1" << 0;
        // BEX is a new name in BE's slot, so nothing is carried and the field is all 13 blanks.
        QTest::newRow("renamed BE to BEX")
            << "BEX" << QChar('C') << 13 << 0 << "             " << 0;
        // Record 3 goes across converted, with its first byte, as record 2 (the deleted
        // record 2 is left behind).
        QTest::newRow("number to text, a damaged record")
            << "AMOUNT" << QChar('C') << 10 << 0 << "      1235" << 3;
    }
    void migrations() {
        QFETCH(QString, field);
        QFETCH(QChar, type);
        QFETCH(int, width);
        QFETCH(int, dec);
        QFETCH(QString, expected);
        QFETCH(int, damaged);
        std::string path = table("MIGR");
        store::dbCloseAll();
        fs::remove(path + ".DBF");
        fs::remove(path + ".cdx");
        QVERIFY(open(path, kPeople));
        fill("T", {{"Đorđe čika", 1234.5, Date::fromYmd(2000, 1, 2), "BE1"},
                   {"-obrisan", 7, Date::fromYmd(2001, 1, 1), "BE2"},
                   {"Zoran", 3, Date(), "BE3"}});
        store::dbCloseAll();
        // The first byte of a record as it lies in the file.
        auto firstByteOf = [&](long r) {
            std::ifstream in(path + ".DBF", std::ios::binary);
            unsigned char h[12] = {};
            in.read(reinterpret_cast<char *>(h), sizeof h);
            in.seekg((h[8] | h[9] << 8) + (r - 1) * (h[10] | h[11] << 8));
            return char(in.get());
        };
        // 'X' is neither the live mark ' ' nor the deleted mark '*', so the chosen record is the
        // one the migration must report as damaged.
        if (damaged) {
            std::fstream f(path + ".DBF", std::ios::binary | std::ios::in | std::ios::out);
            unsigned char h[12] = {};
            f.read(reinterpret_cast<char *>(h), sizeof h);
            f.seekp((h[8] | h[9] << 8) + (damaged - 1) * (h[10] | h[11] << 8));
            f.put('X');
        }

        store::Structure declared = kPeople;
        std::string name = field.toStdString();
        // "BEX" matches BE so the rename keeps BE's position; every data row names a field that
        // exists.
        auto it = std::find_if(declared.begin(), declared.end(), [&](const auto &f) {
            return f.name == name || (name == "BEX" && f.name == "BE");
        });
        *it = {name, char(type.unicode()), width, dec};
        IndexList tags = {{"/x/NAME", "NAME"}};
        QVERIFY(open(path, declared, tags));
        store::Table *t = store::dbTable();
        QCOMPARE(t->structure(), declared);
        // Three rows were written and one was deleted, so two remain.
        QCOMPARE(t->lastRec(), 2L);   // the deleted record is gone
        t->goTo(1);
        Value v = t->get(name);
        // Numbers are rounded so that 1 from a date compares as "1" and not as a fraction.
        std::string got = v.isNumber() ? std::to_string(qRound64(v.num()))
                          : v.isDate() ? DTOC(v.date())
                                       : v.text();
        QCOMPARE(QString::fromStdString(got), expected);
        QCOMPARE(t->check(), std::string());
        // A successful migration leaves no work copy in TMP.
        QVERIFY(!fs::exists(dir_.path().toStdString() + "/TMP/TEMP.DBF"));
        // Old record 3 is now record 2; its 'X' mark was copied along with the converted fields,
        // and the live record 1 keeps ' '.
        if (damaged) {
            QCOMPARE(t->damagedRecords(), std::vector<long>{2});
            QCOMPARE(firstByteOf(1), ' ');
            QCOMPARE(firstByteOf(2), 'X');
            t->goTo(2);
            QCOMPARE(text(t->get("NAME")), std::string("Zoran     "));
            QCOMPARE(text(t->get("AMOUNT")), std::string("         3"));
        } else {
            QCOMPARE(t->damagedCount(), 0L);
        }
    }

    // Values that do not fit their new field stay blank; the migration completes and one text
    // per field gives the count; every value that fits is kept.
    void valuesThatDoNotFit_data() {
        QTest::addColumn<QChar>("oldType");
        QTest::addColumn<int>("oldWidth");
        QTest::addColumn<int>("oldDec");
        QTest::addColumn<QStringList>("values");   // stored through the old field
        QTest::addColumn<QChar>("newType");
        QTest::addColumn<int>("newWidth");
        QTest::addColumn<int>("newDec");
        QTest::addColumn<QStringList>("kept");   // as read back ("" = blank)
        // 123.45 needs 6 characters and N(5,2) holds at most 5, so it is lost, while -9.99 is
        // exactly 5 and is kept.
        QTest::newRow("N(14,2) to N(5,2)")
            << QChar('N') << 14 << 2 << QStringList{"12.34", "123.45", "99999.99", "-9.99"}
            << QChar('N') << 5 << 2 << QStringList{"12.34", "", "", "-9.99"};
        QTest::newRow("C(20) to N(10)")
            << QChar('C') << 20 << 0 << QStringList{"12345678901234567890", "123", "9999999999"}
            << QChar('N') << 10 << 0 << QStringList{"", "123", "9999999999"};
        // 01.01.2030 and 31.05.2027 lie 10958 and 10012 days after 01.01.2000, which is more than
        // 4 digits, so only 02.01.2000 (1) fits.
        QTest::newRow("D to N(4)")
            << QChar('D') << 8 << 0 << QStringList{"02.01.2000", "01.01.2030", "31.05.2027"}
            << QChar('N') << 4 << 0 << QStringList{"1", "", ""};
        // 1.5 is rounded to 2 and right-aligned in 5; 123456.78 rounds to 6 digits, one too many.
        QTest::newRow("N(14,2) to C(5)") << QChar('N') << 14 << 2 << QStringList{"1.5", "123456.78"}
                                         << QChar('C') << 5 << 0 << QStringList{"    2", ""};
        // A memo takes a number as text in its own width; one too wide for it is not carried
        // as asterisks.
        QTest::newRow("N(14,2) to M")
            << QChar('N') << 14 << 2 << QStringList{"1234.5", "12345678901.23"} << QChar('M') << 10
            << 0 << QStringList{"      1235", ""};
        // A text that gives no date is not carried either (a blank one is no value).
        QTest::newRow("C(10) to D")
            << QChar('C') << 10 << 0 << QStringList{"02.01.2000", "nije datum", "31.02.2001"}
            << QChar('D') << 8 << 0 << QStringList{"02.01.2000", "", ""};
        // 99,999,999 days after 2000 is past the year 9999.
        QTest::newRow("N(10) to D")
            << QChar('N') << 10 << 0 << QStringList{"1", "99999999", "-800000", "-1"} << QChar('D')
            << 8 << 0 << QStringList{"02.01.2000", "", "", "31.12.1999"};
    }
    // Writes the values through the old field, then reopens with the new type. Every row must
    // still exist in ID order, with each value either kept or left blank.
    void valuesThatDoNotFit() {
        QFETCH(QChar, oldType);
        QFETCH(int, oldWidth);
        QFETCH(int, oldDec);
        QFETCH(QStringList, values);
        QFETCH(QChar, newType);
        QFETCH(int, newWidth);
        QFETCH(int, newDec);
        QFETCH(QStringList, kept);
        std::string path = table("UZAN");
        store::dbCloseAll();
        fs::remove(path + ".DBF");
        fs::remove(path + ".cdx");
        // An empty string stands for no value at all, so the field is left as append made it.
        auto valueOf = [](const QString &s, char type, int dec) {
            if (s.isEmpty())
                return Value();
            if (type == 'N')
                return Value(s.toDouble(), dec);
            if (type == 'D')
                return Value(CTOD(s.toStdString()));
            return Value(s.toStdString());
        };
        QVERIFY(
            open(path, {{"ID", 'N', 3, 0}, {"V", char(oldType.unicode()), oldWidth, oldDec}}, {}));
        for (int i = 0; i < values.size(); ++i) {
            QVERIFY(store::dbAppend());
            QVERIFY(store::fieldPut("ID", Value(i + 1)));
            QVERIFY(store::fieldPut("V", valueOf(values[i], char(oldType.unicode()), oldDec)));
        }
        QVERIFY(store::dbCommit());
        store::dbCloseAll();

        const store::Structure declared = {{"ID", 'N', 3, 0},
                                           {"V", char(newType.unicode()), newWidth, newDec}};
        std::string err;
        // The declared tag differs from the none stored, and the V field changes, so this open
        // migrates.
        QVERIFY(open(path, declared, {{"/x/ID", "STR(ID,3)"}}, &err));
        store::Table *t = store::dbTable();
        QCOMPARE(t->structure(), declared);
        QCOMPARE(t->lastRec(), long(values.size()));
        // Each blank expected value counts as one lost value; for "N(14,2) to N(5,2)" that gives 2
        // in the text.
        const long lost = std::count(kept.begin(), kept.end(), QString());
        QCOMPARE(QString::fromStdString(err),
                 QString("Tabela UZAN, polje V: %1 vrednosti nisu prenete u novu strukturu (ne "
                         "staju u polje), "
                         "ta polja su prazna.")
                     .arg(lost));
        for (long r = 1; r <= long(kept.size()); ++r) {
            t->goTo(r);
            QCOMPARE(long(t->get("ID").num()), r);
            const std::string raw = t->rawField(2);
            const Value v = t->get(2);
            // A value counts as blank by its raw bytes, so a carried 0 or a blank date is not
            // confused with a lost value.
            QString got = raw.find_first_not_of(' ') == std::string::npos ? QString()
                          : v.isNumber() ? QString::number(v.num(), 'f', newDec)
                          : v.isDate()   ? QString::fromStdString(DTOC(v.date()))
                                         : QString::fromStdString(v.text());
            QCOMPARE(got, kept[int(r - 1)]);
        }
        QCOMPARE(t->check(), std::string());
    }

    // A table made and migrated in a folder its group may write stays the group's to write,
    // whatever the umask: the migrated files are copied in from the work folder.
    void migratedTableInGroupFolder() {
        const std::string folder = data_ + "Deljeno";
        QVERIFY(fs::create_directory(folder));
        // The set-gid folder hands its group to new files, and group_all lets the group write
        // there.
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid);
        const std::string path = folder + "/RADNJA";
        const store::Structure memo = {{"ID", 'N', 3, 0}, {"NAPOMENA", 'M', 10, 0}};
        // umask 077 would strip every group bit from new files; it is set back before QVERIFY,
        // because a failing check returns from the test at once.
        const mode_t oldMask = ::umask(077);
        QVERIFY(open(path, memo, {{"/x/ID", "STR(ID,3)"}}));
        QVERIFY(store::dbAppend());
        QVERIFY(store::fieldPut("NAPOMENA", Value(std::string("Đurđevdan"))));
        store::dbCloseAll();
        store::Structure wider = memo;
        // Adding a field at the end forces a migration of the memo table, so .DBF, .FPT and .cdx
        // are all written again.
        wider.push_back({"BE", 'C', 13, 0});
        const bool migrated = open(path, wider, {{"/x/ID", "STR(ID,3)"}});
        ::umask(oldMask);
        QVERIFY(migrated);
        QCOMPARE(store::dbTable()->lastRec(), 1L);
        for (const char *ext : {".DBF", ".FPT", ".cdx"}) {
            const auto perms = fs::status(path + ext).permissions();
            QVERIFY2((perms & fs::perms::group_write) != fs::perms::none, ext);
            QVERIFY2((perms & fs::perms::others_all) == fs::perms::none, ext);
        }
    }

    // A text cut to a narrower field keeps whole letters: the cut falls before a letter whose
    // bytes do not all fit, which the field then holds as blanks.
    void textCutAtWholeLetter_data() {
        QTest::addColumn<QChar>("oldType");
        QTest::addColumn<int>("oldWidth");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("newWidth");
        const QString cyrillic = "Ђурђевдан у Нишу";
        QCOMPARE(cyrillic.toUtf8().size(), 30);
        // The 16 letters take 30 bytes. Into 25: "Ђурђевдан у Н" is 24 bytes, and "и" would make
        // 26, so one blank follows.
        QTest::newRow("Cyrillic 30 bytes into 25") << QChar('C') << 30 << cyrillic << 25;
        // "Đurđevdan" is 11 bytes; width 1 holds no whole letter and is all blanks, while width 3
        // keeps "Đu".
        for (int w = 1; w <= 12; ++w)
            QTest::addRow("Đurđevdan into %d", w) << QChar('C') << 20 << "Đurđevdan" << w;
        QTest::newRow("memo into 5") << QChar('M') << 10 << "Đurđevdan" << 5;
        // "C", then "u" with a 2-byte combining accent, then "a". The accented "u" would make 4
        // bytes, so width 3 keeps "C" and two blanks.
        QTest::newRow("accent kept with its letter") << QChar('C') << 10
                                                     << QString::fromUtf8("Cu\xCC\x81"
                                                                          "a")
                                                     << 3;
    }
    void textCutAtWholeLetter() {
        QFETCH(QChar, oldType);
        QFETCH(int, oldWidth);
        QFETCH(QString, text);
        QFETCH(int, newWidth);
        const std::string path = table("SLOVA");
        store::dbCloseAll();
        fs::remove(path + ".DBF");
        fs::remove(path + ".FPT");
        fs::remove(path + ".cdx");
        QVERIFY(open(path, {{"ID", 'N', 3, 0}, {"V", char(oldType.unicode()), oldWidth, 0}}, {}));
        QVERIFY(store::dbAppend());
        QVERIFY(store::fieldPut("ID", Value(1)));
        QVERIFY(store::fieldPut("V", Value(text.toStdString())));
        QVERIFY(store::dbCommit());
        store::dbCloseAll();

        std::string err;
        // The new field is always C, whatever the old type, so a memo is cut the same way.
        QVERIFY(open(path, {{"ID", 'N', 3, 0}, {"V", 'C', newWidth, 0}}, {}, &err));
        // A cut text still counts as carried, so no lost-value text appears.
        QCOMPARE(QString::fromStdString(err), QString());
        store::Table *t = store::dbTable();
        t->goTo(1);
        // The longest run of whole letters (a letter with its accent) within the width.
        QString kept;
        for (int i = 0; i < text.size(); ++i) {
            const bool accent = i + 1 < text.size() && text[i + 1].isMark();
            const QString letter = text.mid(i, accent ? 2 : 1);
            if ((kept + letter).toUtf8().size() > newWidth)
                break;
            kept += letter;
            i += accent ? 1 : 0;
        }
        QByteArray want = kept.toUtf8();
        want.append(QByteArray(newWidth - want.size(), ' '));
        const std::string raw = t->rawField(2);
        QCOMPARE(QByteArray::fromStdString(raw), want);
        // The stored bytes survive a UTF-8 round trip unchanged, so no letter was split.
        QCOMPARE(QString::fromUtf8(raw).toUtf8(), QByteArray::fromStdString(raw));
        QCOMPARE(t->check(), std::string());
    }

    // The n-th write, sync or resize fails during the migration of a 2,000-row table, for every
    // n: the call either completes or fails with a text; the old table then stays as it was
    // or is fully migrated, and the next start migrates or opens it whole.
    void migrationUnderFailedWrites_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("pwrite") << int(platform::IoKind::Write);
        QTest::newRow("fsync") << int(platform::IoKind::Sync);
        QTest::newRow("ftruncate") << int(platform::IoKind::Resize);
    }
    void migrationUnderFailedWrites() {
        QFETCH(int, kind);
        const std::string path = table("KVAR");
        store::dbCloseAll();
        fs::remove(path + ".DBF");
        fs::remove(path + ".cdx");
        QVERIFY(open(path, kPeople));
        // 2,000 rows make the migration do many writes, so each failure point lands in a different
        // step.
        for (int i = 0; i < 2000; ++i) {
            QVERIFY(store::dbAppend());
            store::fieldPut("NAME", Value("N" + std::to_string(i)));
            store::fieldPut("AMOUNT", Value(i * 1.25, 2));
        }
        QVERIFY(store::dbCommit());
        store::dbCloseAll();
        const std::string saved = path + ".saved";
        fs::copy_file(path + ".DBF", saved, fs::copy_options::overwrite_existing);
        store::Structure declared = kPeople;
        // Narrowing AMOUNT from 14 to 12 forces a migration; the largest value, 1999 * 1.25 =
        // 2498.75, still fits.
        declared[1] = {"AMOUNT", 'N', 12, 2};
        auto readAll = [](const std::string &f) {
            std::ifstream in(f, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const std::string before = readAll(saved);
        long n = 1;
        // Each pass restores the saved file, removes the index and the work copy, and makes call n
        // of the chosen kind fail.
        for (;; ++n) {
            store::dbCloseAll();
            fs::copy_file(saved, path + ".DBF", fs::copy_options::overwrite_existing);
            fs::remove(path + ".cdx");
            fs::remove(dir_.path().toStdString() + "/TMP/TEMP.DBF");
            std::string err;
            platform::failNthIo(platform::IoKind(kind), n);
            const bool ok = open(path, declared, kPeopleTags, &err);
            const long calls = platform::ioCalls(platform::IoKind(kind));
            // The failure is set back to 0 before the checks, so the following open runs with no
            // injected failure.
            platform::failNthIo(platform::IoKind(kind), 0);
            store::dbCloseAll();
            if (!ok) {
                QVERIFY(!err.empty());
                const std::string now = readAll(path + ".DBF");
                // If the file still matches the saved copy, the failure came before the
                // replacement. Otherwise it must already be the complete new table.
                if (now != before) {
                    // Failed after the replacement: the new table is whole.
                    auto t = store::Table::open(path, false, true);
                    QVERIFY(t);
                    QCOMPARE(t->structure(), declared);
                    QCOMPARE(t->lastRec(), 2000L);
                }
            }
            // The next start must always succeed, either by migrating the untouched table or by
            // opening the migrated one.
            QVERIFY2(open(path, declared), qPrintable(QString("point %1").arg(n)));
            store::Table *t = store::dbTable();
            QCOMPARE(t->structure(), declared);
            QCOMPARE(t->lastRec(), 2000L);
            t->goTo(2000);
            QCOMPARE(t->get("AMOUNT").num(), 1999 * 1.25);
            QCOMPARE(t->check(), std::string());
            // Fewer calls than n means the n-th call never came, so every failure point has been
            // tried and this open had to succeed.
            if (calls < n) {
                QVERIFY(ok);
                break;
            }
        }
        qInfo("%ld points failed in turn", n - 1);
        // At least one call of this kind must have happened for the test to mean anything.
        QVERIFY(n > 1);
    }

    void fieldAddedAtEndAndNumberBackToDate() {
        std::string path = table("DODAJ");
        store::Structure days = {{"NAME", 'C', 10, 0}, {"BORN", 'N', 8, 0}};
        QVERIFY(open(path, days, {}));
        store::dbAppend();
        store::fieldPut("NAME", "Ana");
        store::fieldPut("BORN", Value(1.0, 0));
        store::dbCommit();
        store::dbCloseAll();
        store::Structure dated = {{"NAME", 'C', 10, 0}, {"BORN", 'D', 8, 0}, {"NOTE", 'M', 10, 0}};
        QVERIFY(open(path, dated, {{"/x/NAME", "NAME"}}));
        // The number 1 goes back to the date 02.01.2000, one day after the zero date.
        QCOMPARE(DTOC(store::fieldGet("BORN").date()), std::string("02.01.2000"));
        // The added memo NOTE starts empty for the existing row.
        QCOMPARE(text(store::fieldGet("NOTE")), std::string());
        QCOMPARE(store::ordCount(), 1);
    }

    void migrationRefusedWhileAnotherProcessHoldsTheTable() {
        std::string path = table("DRZI");
        QVERIFY(open(path, kPeople));
        fill("T", {{"Ana", 1, Date(), "BE1"}});
        store::dbCloseAll();
        auto before = fs::file_size(path + ".DBF");

        QProcess holder;
        // The same test program is started with --hold and prints "held" once it has the table
        // open.
        holder.start(QCoreApplication::applicationFilePath(),
                     {"--hold", QString::fromStdString(path)});
        QVERIFY(holder.waitForReadyRead(10000));   // "held" once the table is open

        store::Structure declared = kPeople;
        declared.push_back({"EXTRA", 'C', 5, 0});
        std::string err;
        // The migration is refused while the other process has the table open; the text names the
        // full path.
        QVERIFY(!open(path, declared, kPeopleTags, &err));
        QCOMPARE(QString::fromStdString(err),
                 QString::fromStdString("NEMOZE SE AZURIRATI STRUKTURA BAZE " + path));
        QCOMPARE(fs::file_size(path + ".DBF"), before);
        // The work copy stays in TMP after the refusal, while the table itself keeps its size and
        // alias T stays unopened.
        QVERIFY(fs::exists(dir_.path().toStdString() + "/TMP/TEMP.DBF"));
        QCOMPARE(store::dbAreaOf("T"), 0);
        // Closing the child's standard input ends its getline, so it exits and lets go of the
        // table.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10000));

        // Once the other program is gone the migration goes through.
        QVERIFY(open(path, declared));
        QCOMPARE(store::fCount(), 5);
        QCOMPARE(store::lastRec(), 1L);
    }

    void failureTextIsShownUnlessSilent() {
        std::string shown;
        // The answerer records the text and answers OK, so no dialog blocks the run; the previous
        // answerer is put back afterwards.
        auto old = setMessageBoxAnswerer([&](const MessageBoxRequest &r) {
            shown = r.text;
            return MB_OK;
        });
        // A missing table without a field list cannot be opened: three tries, then the text.
        QVERIFY(!OTVORI(table("NEMA"), false, "NEPOSTOJECIH", "N", {}, {}));
        setMessageBoxAnswerer(old);
        QCOMPARE(shown, std::string("BAZA NEPOSTOJECIH JE ZAKLJUCANA !\r\nNET_USE"));
    }

    void temporaryTables() {
        std::string tmp = dir_.path().toStdString() + "/TMP/";
        // TEMP000 and TEMP001 are taken, so CREATE_TMP picks the next free number, TEMP002, and
        // opens it under alias "TMP".
        for (const char *n : {"TEMP000.DBF", "TEMP001.DBF"})
            std::ofstream(tmp + n) << "x";
        std::string base = CREATE_TMP({{"A", 'C', 3, 0}});
        QCOMPARE(base, tmp + "TEMP002");
        QVERIFY(store::dbAreaOf("TMP") > 0);
        CLOSE_TMP(base);
        QVERIFY(!fs::exists(base + ".DBF"));

        // While a TEST.!!! file lies in the program folder, CLOSE_TMP closes the area but leaves
        // the temporary table on disk.
        std::ofstream(dir_.path().toStdString() + "/TEST.!!!") << "";
        base = CREATE_TMP({{"A", 'C', 3, 0}}, "TMP2");
        CLOSE_TMP(base, "TMP2");
        QCOMPARE(store::dbAreaOf("TMP2"), 0);
        QVERIFY(fs::exists(base + ".DBF"));
        fs::remove(dir_.path().toStdString() + "/TEST.!!!");
    }

    void copyRecordBetweenTables() {
        QVERIFY(open(table("IZ"), kPeople));
        fill("T", {{"Ana", 12.5, Date::fromYmd(2024, 2, 1), "BE1"}});
        // U declares BE before AMOUNT, unlike T, so the values below can only arrive by matching
        // field names.
        QVERIFY(OTVORI(table("U"), false, "U", "U", {},
                       {{"BE", 'C', 13, 0}, {"AMOUNT", 'N', 14, 2}}, {}, true));
        // IZ_U writes into U's current record, so a blank row is appended first and T is placed on
        // its only record.
        QVERIFY(store::dbAppend());
        store::dbSelect("T");
        store::dbGoTop();
        IZ_U("T", "U");
        store::dbSelect("U");
        QCOMPARE(store::fieldGet("AMOUNT").num(), 12.5);
        QCOMPARE(text(store::fieldGet("BE")), std::string("BE1          "));
    }
};

int main(int argc, char **argv) {
    // A second process that keeps a table open until its standard input closes.
    if (argc == 3 && std::string(argv[1]) == "--hold") {
        store::hideDeleted(true);
        // Exiting without printing makes the parent's waitForReadyRead time out and the test fail.
        if (!store::dbUseArea(argv[2], "H"))
            return 2;
        std::printf("held\n");
        // stdout is a pipe here and would otherwise stay buffered, leaving the parent waiting.
        std::fflush(stdout);
        std::string line;
        // Blocks until the parent closes the channel; the table stays open under alias "H" until
        // then.
        std::getline(std::cin, line);
        return 0;
    }
    QApplication app(argc, argv);
    TstOtvori t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_otvori.moc"
