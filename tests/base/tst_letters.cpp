/*
 * These tests cover the letter helpers that return an accented letter or digraph as bytes in
 * Windows-1250 or UTF-8, depending on the global G_ISUTF8 switch, and the message-box functions
 * built on them. init puts the switch back to Windows-1250 before every test function, so each
 * slot starts in the same mode. The box tests show real modal QMessageBoxes and answer them from a
 * timer that polls for the active modal widget. answererSeam swaps the box for a callback that
 * receives the request and returns an answer code.
 */
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "base/letters.h"
#include "base/msgbox.h"

using namespace veldra;
using Bytes = QByteArray;

namespace {
// Copies the exact bytes, including any zero bytes, so comparisons are byte for byte with no text
// decoding.
Bytes b(const std::string &s) { return Bytes(s.data(), qsizetype(s.size())); }

// Holds what answerNextBox read from the box. defaultButton stays NoButton if the box has no
// default button.
struct Seen {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Waits (up to 5 s) for the next modal box, notes what it shows and answers it with `how`.
void answerNextBox(const QString &how, Seen *seen, int triesLeft = 500) {
    // The box is shown after this timer is started, so the timer fires inside the box's own event
    // loop. It retries every 10 ms, and 500 tries give about 5 s. If no box ever appears it gives
    // up silently, and the blocked call in the test is not answered.
    QTimer::singleShot(10, [how, seen, triesLeft] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            if (triesLeft > 0)
                answerNextBox(how, seen, triesLeft - 1);
            return;
        }
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        // The default button is recorded before answering, because answering closes the box.
        if (auto *def = box->defaultButton())
            seen->defaultButton = box->standardButton(def);
        if (how == "enter")
            QTest::keyClick(box, Qt::Key_Return);
        else if (how == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else if (how == "close")
            box->close();
        else
            box->button(QMessageBox::StandardButton(how.toInt()))->click();
    });
}
}   // namespace

class TstLetters : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function and every data row.
    void init() { G_ISUTF8(false); }

    // With an argument, G_ISUTF8 switches the mode and returns the previous mode. Without one, it
    // only reads the mode.
    void modeStartsWindows1250AndAnswersOldValue() {
        QCOMPARE(G_ISUTF8(), false);
        QCOMPARE(G_ISUTF8(true), false);
        QCOMPARE(G_ISUTF8(), true);
        QCOMPARE(G_ISUTF8(false), true);
        QCOMPARE(G_ISUTF8(), false);
    }

    // Each row gives an index into the function table, the expected UTF-8 bytes and the expected
    // Windows-1250 bytes. Letters with no single Windows-1250 byte expect two or more bytes in
    // that mode.
    void letters_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<Bytes>("utf8");
        QTest::addColumn<Bytes>("cp1250");
        auto row = [](const char *name, int w, const char *u, const char *c) {
            QTest::newRow(name) << w << Bytes(u) << Bytes(c);
        };
        row("L_C", 0, "\xC4\x8D", "\xE8");
        row("L_CL", 1, "\xC4\x87", "\xE6");
        row("L_D", 2, "\xC4\x91", "\xF0");
        row("L_S", 3, "\xC5\xA1", "\x9A");
        row("L_Z", 4, "\xC5\xBE", "\x9E");
        row("U_C", 5, "\xC4\x8C", "\xC8");
        row("U_CL", 6, "\xC4\x86", "\xC6");
        row("U_D is U+0110 not U+00D0", 7, "\xC4\x90", "\xD0");
        row("U_S", 8, "\xC5\xA0", "\x8A");
        row("U_Z", 9, "\xC5\xBD", "\x8E");
        row("L_L", 10, "\xC7\x89", "lj");
        row("L_N", 11, "\xC7\x8C", "nj");
        row("L_X Cyrillic dzhe", 12, "\xD1\x9F", "d\x9E");
        row("U_L", 13, "\xC7\x87", "LJ");
        row("U_N", 14, "\xC7\x8A", "NJ");
        row("U_X Cyrillic DZHE", 15, "\xD0\x8F", "D\x8E");
    }
    void letters() {
        QFETCH(int, which);
        QFETCH(Bytes, utf8);
        QFETCH(Bytes, cp1250);
        // The order must follow the rows' indices, from L_C at 0 to U_X at 15. A mismatch tests
        // the wrong function against the row.
        static std::string (*const fns[])() = {L_C, L_CL, L_D, L_S, L_Z, U_C, U_CL, U_D,
                                               U_S, U_Z,  L_L, L_N, L_X, U_L, U_N,  U_X};
        // The first comparison also confirms that init left the Windows-1250 mode in force.
        QCOMPARE(b(fns[which]()), cp1250);
        G_ISUTF8(true);
        QCOMPARE(b(fns[which]()), utf8);   // the mode is read at every call
        G_ISUTF8(false);
        QCOMPARE(b(fns[which]()), cp1250);
    }

    void fixedTexts() {
        // The literal is split after the hex escape because a hex escape swallows every following
        // hex digit. Written as one piece, the "a" of "an" would become part of the escaped value.
        QCOMPARE(b(ERR_LOCK()), Bytes("Slog je zaklju\xE8"
                                      "an !"));
        QCOMPARE(b(ERR_ADD()), Bytes("Ne mo\x9E"
                                     "e se dodati slog !"));
        G_ISUTF8(true);
        QCOMPARE(b(ERR_LOCK()), Bytes("Slog je zaklju\xC4\x8D"
                                      "an !"));
        QCOMPARE(b(ERR_ADD()), Bytes("Ne mo\xC5\xBE"
                                     "e se dodati slog !"));
    }

    // Real boxes, answered the way a user would.
    void boxes_data() {
        // kind picks the function, and how is the answer given. expected is the result as an int:
        // MSG and MSGYESNO become 1 or 0, and MSGYESNOCANCEL returns its MB_ code. Yes is the
        // default button, so Enter gives Yes. Escape and closing the window give No for the
        // two-button question and Cancel for the three-button one.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("icon");
        const int crit = QMessageBox::Critical, info = QMessageBox::Information,
                  q = QMessageBox::Question;
        QTest::newRow("MSG enter") << "MSG"
                                   << "enter" << 0 << "Upozorenje" << crit;
        QTest::newRow("MSG escape") << "MSG"
                                    << "escape" << 0 << "Upozorenje" << crit;
        QTest::newRow("MSG close") << "MSG"
                                   << "close" << 0 << "Upozorenje" << crit;
        QTest::newRow("MSGINFO enter") << "MSGINFO"
                                       << "enter" << 0 << "Obaveštenje" << info;
        QTest::newRow("MSGSTOP close") << "MSGSTOP"
                                       << "close" << 0 << "Upozorenje" << crit;
        QTest::newRow("YESNO enter is Yes") << "YESNO"
                                            << "enter" << 1 << "Pitanje" << q;
        QTest::newRow("YESNO escape is No") << "YESNO"
                                            << "escape" << 0 << "Pitanje" << q;
        QTest::newRow("YESNO close is No") << "YESNO"
                                           << "close" << 0 << "Pitanje" << q;
        QTest::newRow("YESNO click No") << "YESNO" << QString::number(MB_NO) << 0 << "Pitanje" << q;
        QTest::newRow("YNC enter is Yes") << "YNC"
                                          << "enter" << MB_YES << "Pitanje" << q;
        QTest::newRow("YNC escape is Cancel") << "YNC"
                                              << "escape" << MB_CANCEL << "Pitanje" << q;
        QTest::newRow("YNC close is Cancel") << "YNC"
                                             << "close" << MB_CANCEL << "Pitanje" << q;
        QTest::newRow("YNC click No") << "YNC" << QString::number(MB_NO) << MB_NO << "Pitanje" << q;
    }
    void boxes() {
        QFETCH(QString, kind);
        QFETCH(QString, how);
        QFETCH(int, expected);
        QFETCH(QString, title);
        QFETCH(int, icon);
        G_ISUTF8(true);
        // The message is built in UTF-8 mode, so the box must show the letter decoded from UTF-8.
        const std::string text = "Prvo u" + L_C() + "itajte XML fajl!";
        Seen seen;
        // The answer has to be scheduled before the call, because the call blocks in the box until
        // someone answers it.
        answerNextBox(how, &seen);
        int got = -1;
        // MSGSTOP and MSGINFO return nothing to check, so the comma expressions just set the
        // result to 0 after the box closes.
        if (kind == "MSG")
            got = MSG(text) ? 1 : 0;
        else if (kind == "MSGSTOP")
            MSGSTOP(text), got = 0;
        else if (kind == "MSGINFO")
            MSGINFO(text), got = 0;
        else if (kind == "YESNO")
            got = MSGYESNO(text) ? 1 : 0;
        else
            got = MSGYESNOCANCEL(text);
        QCOMPARE(got, expected);
        QCOMPARE(seen.title, title);
        QCOMPARE(seen.text, QStringLiteral("Prvo učitajte XML fajl!"));
        QCOMPARE(int(seen.icon), icon);
        if (kind == "YESNO" || kind == "YNC")
            QCOMPARE(seen.defaultButton, QMessageBox::Yes);
        // After the answer, no message box may remain as the active modal widget.
        QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
                !qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
    }

    // The Windows-1250 mode hands its texts to the toolkit as Windows-1250.
    void boxInWindows1250Mode() {
        // init left the Windows-1250 mode in force, so both the title and the text reach the
        // toolkit as Windows-1250 bytes and must come out decoded correctly.
        Seen seen;
        answerNextBox("enter", &seen);
        MSGINFO("Gre" + L_S() + "ka");
        QCOMPARE(seen.title, QStringLiteral("Obaveštenje"));
        QCOMPARE(seen.text, QStringLiteral("Greška"));
    }

    // setMessageBoxAnswerer replaces the real box with a callback and returns the previous
    // answerer, which is restored at the end. The request shows the buttons, text, title and icon
    // the box would have had.
    void answererSeam() {
        MessageBoxRequest last;
        auto old = setMessageBoxAnswerer([&](const MessageBoxRequest &r) {
            last = r;
            return MB_NO;
        });
        QCOMPARE(MSGYESNO("x"), false);
        QCOMPARE(last.buttons, MB_YES | MB_NO);
        QCOMPARE(MSGYESNOCANCEL("y"), MB_NO);
        QCOMPARE(last.text, std::string("y"));
        QCOMPARE(MSG("z"), false);
        QCOMPARE(last.title, std::string("Upozorenje"));
        MSGINFO("w");
        // The title is produced in the current mode, which here is Windows-1250, so its bytes are
        // compared raw.
        QCOMPARE(b(last.title), Bytes("Obave\x9Atenje"));
        QVERIFY(last.icon == MsgIcon::Information);
        setMessageBoxAnswerer([](const MessageBoxRequest &) { return 12345; });
        // An answer that is not one of the offered codes is treated as Cancel.
        QCOMPARE(MSGYESNOCANCEL("odd answer counts as Cancel"), MB_CANCEL);
        setMessageBoxAnswerer(old);
    }
};

// QTEST_MAIN creates a full QApplication here, because these tests show real widgets.
QTEST_MAIN(TstLetters)
#include "tst_letters.moc"
