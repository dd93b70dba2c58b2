// ctest-label: locale
#include <QtTest>

#include <clocale>
#include <random>

#include "base/codepage.h"
#include "base/dates.h"
#include "base/letters.h"
#include "base/numbers.h"
#include "base/parse.h"
#include "base/picture.h"
#include "base/words.h"

using namespace veldra;

// Every text helper takes any bytes: stray Windows-1250 letters, cut UTF-8 sequences,
// NULs, huge digit runs. Random texts (fixed seed) mixed from such pieces must neither
// crash nor break the length promises of the pictures.
class TstAnyInput : public QObject {
    Q_OBJECT
    std::mt19937 rng{20241214};

    // Concatenates zero to twelve pieces, each drawn with equal weight, and one time in ten
    // appends a NUL byte, which the std::string keeps in its length. The generator has a fixed
    // seed, so every run sees the same texts.
    std::string randomText() {
        // Adding, removing or reordering a piece changes which text every later round draws.
        static const char *const pieces[] = {"9",        ",",
                                             ".",        "@EZ ",
                                             "@",        " ",
                                             "-",        "+",
                                             "\t",       "\"",
                                             ";",        "{2}",
                                             "{",        "D",
                                             "\xC5\xBD", "\xC4\x90",
                                             "\xC3\x90", "\xD0\x8F",
                                             "\xD1\x9F", "\xC7\x89",
                                             "\xE8",     "\x8A",
                                             "\xFF",     "\xC4",
                                             "\xE2\x82", "\xEF\xBB\xBF",
                                             "31.12.",   "99999999999999999999999",
                                             "e",        "0",
                                             "A-C",      "\xD0\x96",
                                             "lj"};
        std::uniform_int_distribution<int> len(0, 12);
        std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
        std::string s;
        for (int n = len(rng); n > 0; --n)
            s += pieces[pick(rng)];
        if (std::uniform_int_distribution<int>(0, 9)(rng) == 0)
            s += std::string(1, '\0');
        return s;
    }

private slots:
    // Takes the locale from the environment instead of the "C" default, so any locale-dependent
    // library calls the helpers make run under it.
    void initTestCase() { std::setlocale(LC_ALL, ""); }

    // Most results are dropped: a call only has to return. The checks are on lengths, a date round
    // trip and key widths.
    void textHelpers() {
        std::uniform_real_distribution<double> num(-1e16, 1e16);
        for (int i = 0; i < 3000; ++i) {
            // The flag alternates each round and is set back to false after the loop, so the next
            // test starts from false.
            G_ISUTF8(i % 2 == 0);
            const std::string t = randomText(), u = randomText();
            UTF8TOCP1250(t, i % 3 == 0, i % 5 == 0, i % 7 == 0);
            CP1250TOUTF8(t, {{u, t}, {"", "x"}});
            UTF8TOCP852(t);
            CP852TO1250(t);
            UTF8CYR(t);
            IZBACI_YU(t);
            LOWER_1250(t);
            UPPER_1250(t);
            IZBACI_SMETNJE(t);
            IZBACI_UTF8_OZNAKU(t);
            PRETVORI_SUPERSCRIPT(t);
            PRETVORI_SUBSCRIPT(t, true);
            qStringToCp1250(cp1250ToQString(t));
            textFromQt(textToQt(t));

            // Every fourth round takes a uniform double within ±1e16; the others take the number
            // INTELI_VAL reads from the random text.
            const double v = i % 4 == 0 ? num(rng) : INTELI_VAL(t, i % 2).v;
            std::string pic = formatPicture(v, t);
            std::string tmpl = t;
            // A picture starting with '@' has its template after the first blank or tab: "@EZ
            // 99.9" finds the blank at 3, so the template is "99.9" and the output must be 4 long.
            // With no blank the expected length is zero.
            if (!t.empty() && t[0] == '@') {
                size_t b = t.find_first_of(" \t");
                tmpl = b == std::string::npos ? std::string() : t.substr(b + 1);
            }
            QCOMPARE(pic.size(), tmpl.size());
            QCOMPARE(BEZ_DECIM(v, t).size(), pic.size());
            // Width 12 must hold for any value and for 0 to 3 decimals.
            QCOMPARE(numberField(v, 12, i % 4).size(), size_t(12));
            E2VAL(t);
            XVAL(t);
            XLS_VAL(Value(t), "N");
            XLS_VAL(Value(t), "D");
            X2STR(Value(t));
            SLOVIMA(Number{v, i % 3});

            Date d = CTOD(t);
            // The round trip is only checked when CTOD accepts the text.
            if (!d.empty())
                QCOMPARE(CTOD(DTOC(d)), d);
            MYSTOD(t);
            STOD(t);
            DLDOY(t);
            DFDOY(t);

            CSV_PARSER(t, u.empty() ? ";" : u.substr(0, 1), {"C", "N", "D", "C"});
            ISPARSIRAJ(t, i % 2, u.empty() ? "," : u.substr(0, 1));
            // The width runs from 0 to 5, and every bound of every range must have exactly that
            // width, zero included.
            KeyRanges r = PARSER(t, i % 6, i % 2 ? "R" : "");
            for (const auto &[from, to] : r) {
                QCOMPARE(from.size(), size_t(i % 6));
                QCOMPARE(to.size(), size_t(i % 6));
            }
            FIND_PARSER(r, Value(u));
            INCSTR2(t);
        }
        G_ISUTF8(false);
    }

    // Signed zeros, subnormals, the largest double, infinities, NaN, halves and a value near 1e16
    // must never produce text longer than the picture. An empty picture allows only empty output.
    void extremeNumbers() {
        const double values[] = {
            0.0,     -0.0,    1e-320, 5e-324, 1.7976931348623157e308, -1e308, qInf(),
            -qInf(), qQNaN(), 0.5,    -0.5,   9.999999999999999e15};
        for (double v : values) {
            for (const char *pic : {"@EZ 99,999,999,999.99", ".99", "9", "@Z 9,9,9.9.9", ""}) {
                std::string s = formatPicture(v, pic);
                QVERIFY(s.size() <= std::strlen(pic));
            }
            numberText(v, 2);
            SLOVIMA(Number{v, 2});
            XLS_VAL(Value(v, 3), "C", true);
        }
        // Even 400 requested decimals on 1e308 must stay within 5 characters.
        QCOMPARE(numberField(1e308, 5, 400).size(), size_t(5));
        // A negative decimal count still yields "5" right-aligned in ten characters.
        QCOMPARE(numberText(5, -3), std::string("         5"));
    }
};

QTEST_GUILESS_MAIN(TstAnyInput)
#include "tst_anyinput.moc"
