/*
 * Qt Test cases for the veldra text conversions: UTF-8 to and from Windows-1250 (with optional
 * Cyrillic-to-Latin, plain-ASCII and 7-bit forms), code page 852, Latin-to-Cyrillic
 * transliteration, letter stripping, case change, file-name cleanup, sub- and superscripts, the
 * QString boundary, and message boxes with no widget application. Most conversions depend on the
 * process-wide UTF-8 flag set through G_ISUTF8. init turns the flag on before every test and
 * cleanup turns it off, so a test that flips it part way through cannot carry that into the next
 * test. Each data-driven test pairs a _data slot that fills rows with a slot that fetches one row
 * and compares one converted result.
 */
#include <QtTest>

#include "base/codepage.h"
#include "base/letters.h"
#include "base/msgbox.h"

using namespace veldra;
using Bytes = QByteArray;

namespace {
// The length is passed explicitly, so embedded zero bytes survive and results are compared as
// QByteArray, byte for byte.
Bytes b(const std::string &s) { return Bytes(s.data(), qsizetype(s.size())); }
// Inverse of b: the explicit size keeps every byte, zeros included, when a QTest row is handed to
// the std::string API.
std::string s(const Bytes &b) { return std::string(b.constData(), size_t(b.size())); }
}   // namespace

class TstCodepage : public QObject {
    Q_OBJECT
private slots:
    // Each test starts in UTF-8 mode; the flag-guarded conversions return their input unchanged
    // when it is off (see utf8To1250OnlyInUtf8Mode).
    void init() { G_ISUTF8(true); }
    // Leaves the flag off after every test, whatever state the test itself ended in.
    void cleanup() { G_ISUTF8(false); }

    // cyr turns Cyrillic into Latin, ascii drops diacritics (Đ becomes DJ), and seven uses 7-bit
    // substitute characters; when both ascii and seven are set, the 7-bit form wins.
    void utf8To1250_data() {
        QTest::addColumn<Bytes>("in");
        QTest::addColumn<bool>("cyr");
        QTest::addColumn<bool>("ascii");
        QTest::addColumn<bool>("seven");
        QTest::addColumn<Bytes>("out");
        // One UTF-8 source drives four rows, so the flag combination is the only thing that
        // differs among them.
        const Bytes djordje = QStringLiteral("Đorđe Čačak").toUtf8();
        QTest::newRow("Djordje Cacak to 1250") << djordje << true << false << false
                                               << Bytes("\xD0or\xF0"
                                                        "e \xC8"
                                                        "a\xE8"
                                                        "ak");
        QTest::newRow("Djordje Cacak to ascii")
            << djordje << true << true << false << Bytes("DJordje Cacak");
        // The 7-bit row maps Đ to backslash, đ to |, Č to ^ and č to ~, as the expected text
        // shows.
        QTest::newRow("Djordje Cacak to 7-bit")
            << djordje << true << false << true << Bytes("\\or|e ^a~ak");
        QTest::newRow("7-bit wins over ascii")
            << djordje << true << true << true << Bytes("\\or|e ^a~ak");
        // U+00D0 (eth, bytes C3 90) is treated like Đ: in ASCII mode it gives DJ.
        QTest::newRow("eth reads as Dj")
            << Bytes("\xC3\x90") << true << true << false << Bytes("DJ");
        const Bytes cyr = QStringLiteral("Ђорђе").toUtf8();
        QTest::newRow("Cyrillic to 1250") << cyr << true << false << false
                                          << Bytes("\xD0or\xF0"
                                                   "e");
        QTest::newRow("Cyrillic to ascii") << cyr << true << true << false << Bytes("DJordje");
        // With cyr off, the Cyrillic bytes pass through unchanged, so the expected value is the
        // input itself.
        QTest::newRow("Cyrillic kept without lCyr") << cyr << false << false << false << cyr;
        // џ and Џ are converted even with every flag off; each one becomes a d or D followed by
        // one Windows-1250 byte.
        QTest::newRow("dzhe always converted")
            << QStringLiteral("џЏ").toUtf8() << false << false << false
            << Bytes("d\x9E"
                     "D\x8E");
        // Љ, Њ and џ each expand to two ASCII letters (LJ, NJ, dz), so the output is longer than
        // the input's letter count.
        QTest::newRow("Cyrillic lj nj dz") << QStringLiteral("Љиљана Њива џеп").toUtf8() << true
                                           << true << false << Bytes("LJiljana NJiva dzep");
        // Single-code-point digraph letters split into two plain letters each.
        QTest::newRow("digraph letters")
            << QStringLiteral("ǉǌǇǊ").toUtf8() << true << false << false << Bytes("ljnjLJNJ");
        // A produced Đ must not be joined with a following š, ž or Š into a digraph; each of these
        // three rows expects exactly two bytes.
        QTest::newRow("produced letter never joins: Dj s")
            << QStringLiteral("Đš").toUtf8() << true << false << false << Bytes("\xD0\x9A");
        QTest::newRow("Dj z") << QStringLiteral("Đž").toUtf8() << true << false << false
                              << Bytes("\xD0\x9E");
        QTest::newRow("Dj S") << QStringLiteral("ĐŠ").toUtf8() << true << false << false
                              << Bytes("\xD0\x8A");
        // é and € keep their multi-byte UTF-8 form while č becomes one byte, so only some letters
        // that have a Windows-1250 byte are converted, and the result mixes encodings.
        QTest::newRow("other non-ASCII stays UTF-8")
            << QStringLiteral("é€č").toUtf8() << true << false << false
            << Bytes("\xC3\xA9\xE2\x82\xAC\xE8");
        // Bytes that do not form valid UTF-8 are copied as they are, not dropped or replaced.
        QTest::newRow("invalid UTF-8 passes")
            << Bytes("a\xE8\xFF\xC4") << true << false << false << Bytes("a\xE8\xFF\xC4");
        QTest::newRow("empty") << Bytes() << true << false << false << Bytes();
    }
    void utf8To1250() {
        QFETCH(Bytes, in);
        QFETCH(bool, cyr);
        QFETCH(bool, ascii);
        QFETCH(bool, seven);
        QFETCH(Bytes, out);
        // b and s carry every byte across the std::string call, so non-ASCII bytes and the empty
        // row compare exactly.
        QCOMPARE(b(UTF8TOCP1250(s(in), cyr, ascii, seven)), out);
    }

    // UTF8TOCP1250 has std::string and Value forms; outside UTF-8 mode both return text unchanged,
    // and the Value form leaves numbers and nil as they are.
    void utf8To1250OnlyInUtf8Mode() {
        const std::string in = QStringLiteral("Đorđe Ђорђе").toUtf8().toStdString();
        G_ISUTF8(false);
        QCOMPARE(UTF8TOCP1250(in), in);
        // A text Value is also left untouched when the flag is off.
        QVERIFY(UTF8TOCP1250(Value(in)).text() == in);
        G_ISUTF8(true);
        Value n(12.5, 1);
        // A numeric Value must come back exactly equal, not rewritten as text.
        QVERIFY(UTF8TOCP1250(n).exactlyEquals(n));
        QVERIFY(UTF8TOCP1250(Value()).isNil());
        // Back in UTF-8 mode the Value form does convert text: the two UTF-8 bytes of č become one
        // byte.
        QCOMPARE(b(UTF8TOCP1250(Value(std::string("\xC4\x8D"))).text()), Bytes("\xE8"));
    }

    // Converts selected Windows-1250 bytes to UTF-8; the 0x96 byte comes out as a plain ASCII
    // hyphen, not as a dash.
    void cp1250ToUtf8() {
        // Windows-1250 "Đak – 5€"
        QCOMPARE(b(CP1250TOUTF8("\xD0"
                                "ak \x96 5\x80")),
                 QStringLiteral("Đak - 5€").toUtf8());
        QCOMPARE(b(CP1250TOUTF8("\xE8\xE6\xF0\x9A\x9E\xC8\xC6\xD0\x8A\x8E")),
                 QStringLiteral("čćđšžČĆĐŠŽ").toUtf8());
        // Different source bytes can give the same letter: these two also produce Ž and Ć.
        QCOMPARE(b(CP1250TOUTF8("\xA6\x8F")), QStringLiteral("ŽĆ").toUtf8());
        // Because unhandled bytes are kept, the result here is not valid UTF-8.
        QCOMPARE(b(CP1250TOUTF8("\xE9\xFF")), Bytes("\xE9\xFF"));   // other bytes stay
        // The optional pairs are applied in order to the running result: a becomes b, then that b
        // becomes c.
        QCOMPARE(CP1250TOUTF8("a", {{"a", "b"}, {"b", "c"}}), std::string("c"));
        // An empty search key inserts nothing, and replaced text is not scanned again: abab with
        // ab to a gives aa.
        QCOMPARE(CP1250TOUTF8("abab", {{"", "x"}, {"ab", "a"}}), std::string("aa"));
        QCOMPARE(CP1250TOUTF8(""), std::string());
    }

    // CP852TO1250 maps the listed code-page-852 letter bytes to Windows-1250 and leaves ASCII,
    // such as the final x, alone.
    void cp852() {
        QCOMPARE(b(CP852TO1250("\x86\xE6")), Bytes("\xE6\x8A"));
        QCOMPARE(b(CP852TO1250("\x9F\x86\xD0\xE7\xA7\xAC\x8F\xD1\xE6\xA6x")),
                 Bytes("\xE8\xE6\xF0\x9A\x9E\xC8\xC6\xD0\x8A\x8Ex"));
        QCOMPARE(CP852TO1250(""), std::string());
        // The trailing Ð (U+00D0) gives the same byte as Đ, matching how UTF8TOCP1250 handles eth.
        const std::string letters = QStringLiteral("čćđšžČĆĐŠŽÐ").toUtf8().toStdString();
        QCOMPARE(b(UTF8TOCP852(letters)), Bytes("\x9F\x86\xD0\xE7\xA7\xAC\x8F\xD1\xE6\xA6\xD1"));
        G_ISUTF8(false);
        // Like the other UTF-8 conversions, UTF8TOCP852 does nothing when the flag is off.
        QCOMPARE(UTF8TOCP852(letters), letters);
    }

    // UTF8CYR transliterates Serbian Latin to Cyrillic; the rows fix how letter pairs are joined
    // depending on case.
    void toCyrillic_data() {
        QTest::addColumn<Bytes>("in");
        QTest::addColumn<QString>("out");
        // DŽ and dž each become one letter, but mixed-case Dž stays as Д plus ж, and LJ in
        // capitals is split into Л and Ј.
        QTest::newRow("DZ dz Dz LJ") << QStringLiteral("DŽEP džep Džep LJUBAV").toUtf8()
                                     << QStringLiteral("ЏЕП џеп Джеп ЛЈУБАВ");
        QTest::newRow("digraph Lj") << QStringLiteral("Ǉubav").toUtf8() << QStringLiteral("Љубав");
        // Letters with no Cyrillic counterpart, here Q and é, pass through.
        QTest::newRow("no Cyrillic for Q and e acute")
            << QStringLiteral("Québec").toUtf8() << QStringLiteral("Qуéбец");
        QTest::newRow("all letters")
            << QStringLiteral("ABVGDĐEŽZIJKLMNOPRSTĆUFHCČŠ abvgdđežzijklmnoprstćufhcčš").toUtf8()
            << QStringLiteral("АБВГДЂЕЖЗИЈКЛМНОПРСТЋУФХЦЧШ абвгдђежзијклмнопрстћуфхцчш");
        // Eth and the digraph letters ǌ, Ǌ and ǉ become one Cyrillic letter each, while title-case
        // ǈ and ǋ stay as they are and dŽ is not joined.
        QTest::newRow("eth and digraphs")
            << QStringLiteral("ÐǌǊǉ ǈǋ dŽ").toUtf8() << QStringLiteral("ЂњЊљ ǈǋ дЖ");
        // Raw Windows-1250 letter bytes mixed into the text are recognised too, including D
        // followed by the Ž byte becoming Џ, so the input need not be valid UTF-8.
        QTest::newRow("stray 1250 letter bytes") << Bytes("\xC8"
                                                          "a\xE8"
                                                          "ak D\x8E")
                                                 << QStringLiteral("Чачак Џ");
        QTest::newRow("empty") << Bytes() << QString();
    }
    void toCyrillic() {
        QFETCH(Bytes, in);
        QFETCH(QString, out);
        G_ISUTF8(false);   // the result never depends on the mode, and the mode comes back
        QCOMPARE(QString::fromUtf8(b(UTF8CYR(s(in)))), out);
        QCOMPARE(G_ISUTF8(), false);
        // The same row runs again in UTF-8 mode; the flag checks around each call catch a
        // conversion that changes the mode and leaves it changed.
        G_ISUTF8(true);
        QCOMPARE(QString::fromUtf8(b(UTF8CYR(s(in)))), out);
        QCOMPARE(G_ISUTF8(), true);
    }

    // Bytes that are neither ASCII nor a recognised letter stay in place, while the a between them
    // becomes Cyrillic а as the UTF-8 pair D0 B0.
    void toCyrillicKeepsStrayBytes() {
        QCOMPARE(b(UTF8CYR("\xFF"
                           "a\x80")),
                 Bytes("\xFF\xD0\xB0\x80"));
    }

    // IZBACI_YU reduces Windows-1250 letters to ASCII (đ and Đ as dj and DJ) in either mode, and
    // its Value form keeps nil.
    void izbaciYu() {
        const std::string in = "\xE8\xE6\xF0\x9A\x9E\xC8\xC6\xD0\x8A\x8E!";
        QCOMPARE(IZBACI_YU(in), std::string("ccdjszCCDJSZ!"));
        G_ISUTF8(false);
        QCOMPARE(IZBACI_YU(in), std::string("ccdjszCCDJSZ!"));
        QVERIFY(IZBACI_YU(Value()).isNil());
        std::string t = "aXbXc";
        // IZBACI_YU2 replaces every occurrence of the first argument in place.
        IZBACI_YU2("X", "YY", t);
        QCOMPARE(t, std::string("aYYbYYc"));
        // An empty search string leaves the text alone, and replacing YY with itself neither loops
        // nor grows the text.
        IZBACI_YU2("", "Z", t);
        IZBACI_YU2("YY", "YY", t);
        QCOMPARE(t, std::string("aYYbYYc"));
    }

    // Case changes cover ASCII and the Serbian letters, but É and é keep their case, so other
    // accented letters are outside the mapping.
    void changeCase() {
        QCOMPARE(
            QString::fromUtf8(b(LOWER_1250(QStringLiteral("ČAŠA Đ É").toUtf8().toStdString()))),
            QStringLiteral("čaša đ É"));
        QCOMPARE(
            QString::fromUtf8(b(UPPER_1250(QStringLiteral("čaša đž é").toUtf8().toStdString()))),
            QStringLiteral("ČAŠA ĐŽ é"));
        G_ISUTF8(false);
        // With the flag off, the same functions work on single Windows-1250 bytes.
        QCOMPARE(b(LOWER_1250("\xC8\x41\x8A\x41")), Bytes("\xE8\x61\x9A\x61"));
        QCOMPARE(b(UPPER_1250("\xE8\x61\x9A\x61\xF0\x9E\xE6")),
                 Bytes("\xC8\x41\x8A\x41\xD0\x8E\xC6"));
    }

    void fileNameAndMarks() {
        // IZBACI_SMETNJE turns / into - and drops :, quotes, ? and *, yet keeps \, <, > and |,
        // plus the trailing blank.
        QCOMPARE(IZBACI_SMETNJE("Saldo 01/2022: \"A\"?"), std::string("Saldo 01-2022 A"));
        QCOMPARE(IZBACI_SMETNJE("a\\b<c>|d *"), std::string("a\\b<c>|d "));
        // Only one leading UTF-8 byte-order mark is removed per call, and a truncated mark is left
        // in place.
        QCOMPARE(IZBACI_UTF8_OZNAKU("\xEF\xBB\xBF\xEF\xBB\xBFx"), std::string("\xEF\xBB\xBFx"));
        QCOMPARE(IZBACI_UTF8_OZNAKU("\xEF\xBB"), std::string("\xEF\xBB"));
        // {2} becomes a subscript digit, or a plain digit when the second argument is true.
        QCOMPARE(QString::fromUtf8(b(PRETVORI_SUBSCRIPT("H{2}O"))), QStringLiteral("H₂O"));
        QCOMPARE(PRETVORI_SUBSCRIPT("H{2}O", true), std::string("H2O"));
        // Input containing {1}, {8} and an unclosed brace comes back unchanged.
        QCOMPARE(PRETVORI_SUBSCRIPT("CO{1}{8}{"), std::string("CO{1}{8}{"));
        // Each {digit} becomes the superscript digit, including several in a row.
        QCOMPARE(QString::fromUtf8(b(PRETVORI_SUPERSCRIPT("m{2} m{3} {4}{5}{6}{7}"))),
                 QStringLiteral("m² m³ ⁴⁵⁶⁷"));
    }

    // cp1250ToQString maps each of the 256 bytes to exactly one QChar; undefined bytes such as
    // 0x81 become U+FFFD.
    void qtBoundary() {
        std::string all;
        for (int c = 0; c < 256; ++c)
            all += char(c);
        QString q = cp1250ToQString(all);
        QCOMPARE(q.size(), qsizetype(256));
        QCOMPARE(q.at(0xD0), QChar(0x0110));
        QCOMPARE(q.at(0x80), QChar(0x20AC));
        QCOMPARE(q.at(0x81), QChar(0xFFFD));
        std::string back = qStringToCp1250(q);
        // These five bytes decode to U+FFFD and cannot be recovered, so they are patched into the
        // round-trip result before the comparison.
        for (int c : {0x81, 0x83, 0x88, 0x90, 0x98})
            back[size_t(c)] = char(c);   // undefined bytes cannot come back
        QCOMPARE(back, all);
        // Each character that has no Windows-1250 byte comes out as one ?.
        QCOMPARE(qStringToCp1250(QStringLiteral("ЖЏ")), std::string("??"));
        G_ISUTF8(false);
        // textToQt and textFromQt pick the encoding from the flag: Windows-1250 when it is off,
        // UTF-8 when it is on.
        QCOMPARE(textToQt("\x8A"), QStringLiteral("Š"));
        QCOMPARE(textFromQt(QStringLiteral("Š")), std::string("\x8A"));
        G_ISUTF8(true);
        QCOMPARE(textToQt("\xC5\xA0"), QStringLiteral("Š"));
        QCOMPARE(textFromQt(QStringLiteral("Š")), std::string("\xC5\xA0"));
        // An invalid UTF-8 byte decodes to U+FFFD instead of failing.
        QCOMPARE(textToQt("a\xFF"), QStringLiteral("a\uFFFD"));
    }

    // Without a widget application there is nothing to show a box on: no crash, and the
    // answer a closed box gives.
    void boxesWithoutWidgets() {
        // The yes/no forms report false, MSGYESNOCANCEL reports MB_CANCEL, and MSGINFO only has to
        // return.
        QCOMPARE(MSG("x"), false);
        QCOMPARE(MSGYESNO("x"), false);
        QCOMPARE(MSGYESNOCANCEL("x"), MB_CANCEL);
        MSGINFO("x");
    }
};

// QTEST_APPLESS_MAIN creates no application object, which the message-box test depends on.
QTEST_APPLESS_MAIN(TstCodepage)
#include "tst_codepage.moc"
