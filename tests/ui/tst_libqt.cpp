// Qt helpers and the shell call.
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>

#include "base/dates.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "desktop/shellopen.h"
#include "modal_driver.h"
#include "test_files.h"
#include "ui/libqt.h"

using namespace veldra;

namespace {
// CURDATE() for SQLite, so the server-date path can run against an in-memory database.
// The SQL plugin brings the library in; its entry points are found at run time.
void *sqliteSymbol(const char *name) {
    // Checks Qt helpers of the ui library and the shell-open call SHELLEXECUTE. The shell tests
    // swap in a document opener and a message-box answerer through setters that return the
    // previous handler, and restore both at the end. reportViewerOfTheSession instead builds a
    // throwaway XDG session in a temporary directory and lets the desktop's own opener run in it.
    // serverDate uses an in-memory SQLite database and, when possible, registers a CURDATE()
    // function through the SQLite library already loaded by Qt's plugin; RTLD_NOLOAD finds it only
    // if it is already in the process.
    static void *lib = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD);
    // When the library is not loaded, every lookup gives null and installCurdate reports failure.
    return lib ? dlsym(lib, name) : nullptr;
}
void curdate(void *ctx, int, void **) {
    using ResultText = void (*)(void *, const char *, int, void (*)(void *));
    static auto resultText = reinterpret_cast<ResultText>(sqliteSymbol("sqlite3_result_text"));
    // Always answers the fixed date 2021-03-05; -1 means the text runs to its terminating NUL, and
    // a null destructor marks the text as static.
    resultText(ctx, "2021-03-05", -1, nullptr);
}
bool installCurdate(QSqlDatabase &db) {
    using Create = int (*)(void *, const char *, int, int, void *, void (*)(void *, int, void **),
                           void *, void *);
    auto create = reinterpret_cast<Create>(sqliteSymbol("sqlite3_create_function"));
    // The driver's handle is a QVariant wrapping the connection pointer, which is read out below.
    QVariant h = db.driver()->handle();
    // Without the function or a handle, serverDate skips the database path with a warning.
    if (!create || !h.isValid())
        return false;
    void *sqlite = *static_cast<void *const *>(h.data());
    // Registers a zero-argument function; sqlite3_create_function returns 0 on success.
    return create(sqlite, "CURDATE", 0, 1 /* UTF-8 */, nullptr, curdate, nullptr, nullptr) == 0;
}
}   // namespace

class TestLibqt : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

private slots:
    void initTestCase() {
        QVERIFY(tmp.isValid());
        G_ISUTF8(true);
    }

    void shellExecute() {
        std::vector<std::string> opened;
        auto old = platform::setDocumentOpener([&](const std::string &p) {
            opened.push_back(p);
            return true;
        });
        const QString doc = tmp.filePath("Izveštaj.xlsx");
        QFile f(doc);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // A result above 32 means the document was handed over, following the ShellExecute
        // convention.
        QVERIFY(SHELLEXECUTE(0, 0, doc.toStdString(), "", 0, 1) > 32);
        // Five arguments: the fifth is the folder, the show command 0.
        QVERIFY(SHELLEXECUTE(0, "open", "Izveštaj.xlsx", "", tmp.path().toStdString()) > 32);
        // A relative name with a null folder resolves against the current folder, where the file
        // does not exist, so 2 is returned.
        QCOMPARE(SHELLEXECUTE(0, "open", "Izveštaj.xlsx", "", 0), 2);   // folder null: current one
        QCOMPARE(SHELLEXECUTE(0, 0, tmp.filePath("nema.pdf").toStdString(), "", 0, 1), 2);
        QCOMPARE(SHELLEXECUTE(0, 0, Value(), "", 0, 1), 2);
        // Only the two successful calls reached the opener, each time with the full path.
        QCOMPARE(opened, (std::vector<std::string>{doc.toStdString(), doc.toStdString()}));
        // No viewer takes the document: the user learns where it was written.
        QStringList told;
        auto oldBox = setMessageBoxAnswerer([&](const MessageBoxRequest &r) {
            told << QString::fromStdString(r.text);
            return MB_OK;
        });
        // The opener refuses, so both the absolute and the folder-plus-name call return the same
        // code, at most 32 and not 2, and each shows the full path.
        platform::setDocumentOpener([](const std::string &) { return false; });
        const int noAssoc = SHELLEXECUTE(0, 0, doc.toStdString(), "", 0, 1);
        QVERIFY(noAssoc <= 32 && noAssoc != 2);
        QCOMPARE(SHELLEXECUTE(0, "open", "Izveštaj.xlsx", "", tmp.path().toStdString(), 1),
                 noAssoc);
        const QString text =
            "Nijedan program za pregled ne može da otvori fajl.\nFajl je zapisan ovde:\n";
        QCOMPARE(told, (QStringList{text + doc, text + doc}));
        // A missing file and a program that cannot be started say nothing here; their
        // callers have their own messages.
        told.clear();
        // A missing file gives 2 and no message.
        QCOMPARE(SHELLEXECUTE(0, 0, tmp.filePath("nema.pdf").toStdString(), "", 0, 1), 2);
        QCOMPARE(told, QStringList());
        setMessageBoxAnswerer(oldBox);
        platform::setDocumentOpener(old);
    }

    // The real xdg-open and xdg-mime in a session of the test's own: its applications and
    // their defaults, no desktop environment, a display named (xdg-open asks the MIME
    // database only for a graphical session) that nothing here connects to.
    void reportViewerOfTheSession_data() {
        QTest::addColumn<QByteArray>("viewer");   // the handler's script; empty: none
        QTest::addColumn<int>("runs");
        QTest::addColumn<bool>("told");
        // Whether xdg-open is watched until it ends: a failing viewer's answer is waited for,
        // not two seconds that a busy machine may spend before xdg-open even reaches it.
        QTest::addColumn<bool>("untilAnswer");
        // No handler is tried 20 times per document, each giving a message; the slow handler
        // outlasts the 2-second watch and still counts as opened; the failing one is waited for.
        QTest::newRow("no handler") << QByteArray() << 20 << true << false;
        QTest::newRow("slow handler")
            << QByteArray("sleep 3; printf '%s\\n' \"$1\" >>\"$0.opened\"") << 1 << false << false;
        QTest::newRow("failing handler") << QByteArray("exit 1") << 1 << true << true;
    }
    void reportViewerOfTheSession() {
        QFETCH(QByteArray, viewer);
        QFETCH(int, runs);
        QFETCH(bool, told);
        QFETCH(bool, untilAnswer);
        QTemporaryDir session;
        QVERIFY(session.isValid());
        const QString apps = session.filePath("data/applications");
        QVERIFY(QDir().mkpath(apps) && QDir().mkpath(session.filePath("config")));
        // The system's MIME database, without the system's applications.
        QVERIFY(QDir().mkpath(session.filePath("share")));
        // A link to the system's MIME database, so the file types are recognised without any
        // system applications.
        QVERIFY(QFile::link("/usr/share/mime", session.filePath("share/mime")));
        const QString script = session.filePath("pregledac.sh");
        if (!viewer.isEmpty()) {
            QVERIFY(writeFile(script, "#!/bin/sh\n" + viewer + "\n"));
            QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner));
            QVERIFY(writeFile(
                apps + "/pregledac.desktop",
                "[Desktop Entry]\nType=Application\nName=Pregledac\nExec=" + script.toUtf8() +
                    " %f\nMimeType=application/pdf;application/"
                    "vnd.openxmlformats-officedocument.spreadsheetml.sheet;\n"));
            QVERIFY(writeFile(session.filePath("config/mimeapps.list"),
                              "[Default Applications]\napplication/pdf=pregledac.desktop\n"
                              "application/vnd.openxmlformats-officedocument.spreadsheetml."
                              "sheet=pregledac.desktop\n"));
        }
        // Cleared so that nothing from the running desktop reaches the session.
        const QList<QByteArray> unset = {"WAYLAND_DISPLAY",          "XDG_CURRENT_DESKTOP",
                                         "DESKTOP_SESSION",          "KDE_FULL_SESSION",
                                         "GNOME_DESKTOP_SESSION_ID", "BROWSER"};
        const QList<QPair<QByteArray, QString>> set = {
            {"HOME", session.path()},
            {"DISPLAY", ":97"},
            {"XDG_DATA_HOME", session.filePath("data")},
            {"XDG_DATA_DIRS", session.filePath("share")},
            {"XDG_CONFIG_HOME", session.filePath("config")},
            {"XDG_CONFIG_DIRS", session.filePath("none")}};
        // Keeps every previous value, null for variables that were unset, so the loop at the end
        // can unset or restore each one.
        QList<QPair<QByteArray, QByteArray>> saved;
        for (const QByteArray &v : unset) {
            saved.append({v, qgetenv(v)});
            qunsetenv(v);
        }
        for (const auto &[v, value] : set) {
            saved.append({v, qgetenv(v)});
            qputenv(v, value.toUtf8());
        }
        QStringList messages;
        auto oldBox = setMessageBoxAnswerer([&](const MessageBoxRequest &r) {
            messages << QString::fromStdString(r.text);
            return MB_OK;
        });
        auto oldOpener = platform::setDocumentOpener({});   // the desktop's own
        // -1 watches xdg-open until it ends; otherwise 2000 ms.
        const int oldWatch = platform::setOpenerWatch(untilAnswer ? -1 : 2000);
        QStringList expected;
        for (const char *name : {"Izveštaj.pdf", "Izveštaj.xlsx"}) {
            const QString doc = session.filePath(name);
            QVERIFY(writeFile(doc, "%PDF-1.4\n"));
            for (int i = 0; i < runs; ++i) {
                const int rc = SHELLEXECUTE(0, 0, doc.toStdString(), "", 0, 1);
                // Success is expected exactly when no message is.
                QCOMPARE(rc > 32, !told);
                if (told)
                    expected << "Nijedan program za pregled ne može da otvori fajl.\nFajl je "
                                "zapisan ovde:\n" +
                                    doc;
            }
        }
        // Restored before the results are compared, so a failing comparison below leaves the
        // process environment and handlers as they were.
        platform::setOpenerWatch(oldWatch);
        platform::setDocumentOpener(oldOpener);
        setMessageBoxAnswerer(oldBox);
        for (const auto &[v, value] : saved)
            value.isNull() ? qunsetenv(v) : qputenv(v, value);
        QCOMPARE(messages, expected);
        if (!told) {   // the slow viewer did get both reports
            // The slow viewer writes after SHELLEXECUTE has returned, so the file is polled for up
            // to 15 seconds until it holds two lines, one per document.
            QTRY_COMPARE_WITH_TIMEOUT(readFile(script + ".opened").count('\n'), 2, 15000);
        }
    }

    void disabledTextStaysReadable() {
        QPalette p = QApplication::palette();
        p.setColor(QPalette::Active, QPalette::Text, QColor(10, 20, 30));
        p.setColor(QPalette::Disabled, QPalette::Text, QColor(200, 200, 200));
        p.setColor(QPalette::Disabled, QPalette::Base, QColor(1, 2, 3));
        QApplication::setPalette(p);
        // The active Text colour replaces the disabled one, while the disabled Base is kept:
        // (200,200,200) gives way to (10,20,30).
        PODESI_PALETU_DISABLED(qApp);
        QLineEdit edit("tekst");
        edit.setEnabled(false);
        QCOMPARE(edit.palette().color(QPalette::Disabled, QPalette::Text), QColor(10, 20, 30));
        QCOMPARE(edit.palette().color(QPalette::Disabled, QPalette::Base), QColor(1, 2, 3));

        QLineEdit own;
        QPalette wp = own.palette();
        wp.setColor(QPalette::Active, QPalette::Text, Qt::red);
        own.setPalette(wp);
        // A widget with a palette of its own gets the same treatment on that palette.
        PODESI_PALETU_DISABLED(&own);
        QCOMPARE(own.palette().color(QPalette::Disabled, QPalette::Text), QColor(Qt::red));
    }

    void characterWidth_data() {
        QTest::addColumn<double>("average");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("expected");
        // The expected width is (2 × average + maximum) / 3: (14 + 16) / 3 = 10 and (12 + 14) / 3
        // = 26/3.
        QTest::newRow("7 and 16") << 7.0 << 16.0 << 10.0;
        QTest::newRow("6 and 14") << 6.0 << 14.0 << 26.0 / 3;
    }
    void characterWidth() {
        QFETCH(double, average);
        QFETCH(double, maximum);
        QFETCH(double, expected);
        QCOMPARE(NPOINTSIZE(average, maximum), expected);
    }
    void characterWidthOfWidget() {
        QLineEdit w;
        QFontMetricsF fm(w.font());
        QCOMPARE(NPOINTSIZE(&w), (2 * fm.averageCharWidth() + fm.maxWidth()) / 3);
    }

    void dateFromQDate() {
        QCOMPARE(DATE_FROM_QDATE(QDate(2021, 3, 5)), Date::fromYmd(2021, 3, 5));
        // An invalid QDate gives an empty Date.
        QVERIFY(DATE_FROM_QDATE(QDate()).empty());
    }

    void mdiPresence() {
        QMdiArea area;
        QWidget child;
        auto *sub = area.addSubWindow(new QWidget);
        sub->setObjectName("PREGLED");
        child.setObjectName("PREGLED");
        // Object names are matched case-sensitively, and a null widget or area gives false.
        QVERIFY(MDI_JE_PRISUTAN(&child, &area));
        child.setObjectName("pregled");
        QVERIFY(!MDI_JE_PRISUTAN(&child, &area));
        QVERIFY(!MDI_JE_PRISUTAN(nullptr, &area));
        QVERIFY(!MDI_JE_PRISUTAN(&child, nullptr));
    }

    void styleSheet() {
        QLineEdit w;
        QFont f = w.font();
        f.setPointSize(11);
        w.setFont(f);
        CSS_PROMENI_BOJU(&w);
        // The font is always given in points, and a colour is appended after a semicolon.
        QCOMPARE(w.styleSheet(), QString("font: 11pt"));
        CSS_PROMENI_BOJU(&w, "#ffe0e0");
        QCOMPARE(w.styleSheet(), QString("font: 11pt;background-color: #ffe0e0"));
    }

    void questionBox() {
        QString title;
        testing::whenModal(testing::isA<QMessageBox>, [&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            title = box->windowTitle();
            QCOMPARE(box->icon(), QMessageBox::Question);
            QCOMPARE(box->buttons().size(), 2);
            for (QAbstractButton *b : box->buttons())
                if (b->text() == "Ne")
                    b->click();
        });
        // The clicked button's 1-based position is returned, so "Ne", the second, gives 2.
        QCOMPARE(QALERT("Nastaviti?", {{"Da", QMessageBox::YesRole}, {"Ne", QMessageBox::NoRole}}),
                 2);
        QCOMPARE(title, QString("Izbor"));

        testing::whenModal(testing::isA<QMessageBox>, [](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QCOMPARE(box->buttons().size(), 1);   // the toolkit's own OK
            box->buttons().first()->click();
        });
        // An empty button list shows only the toolkit's OK and returns 0.
        QCOMPARE(QALERT("x", {}), 0);
    }

    void serverDate() {
        std::vector<std::string> boxes;
        auto oldBox = setMessageBoxAnswerer([&](const MessageBoxRequest &r) {
            boxes.push_back(r.text);
            return MB_OK;
        });
        // 2030-01-02 differs from curdate's 2021-03-05, so the test can tell which path produced
        // the date.
        auto oldToday = setTodaySource([] { return Date::fromYmd(2030, 1, 2); });
        {
            // Kept in an inner scope so the connection object is gone before removeDatabase, as Qt
            // requires.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "ddanas");
            db.setDatabaseName(":memory:");
            QVERIFY(db.open());
            // SQLite knows no CURDATE(): the local date, after a warning with the error text.
            QCOMPARE(DDANAS(db), Date::fromYmd(2030, 1, 2));
            QCOMPARE(boxes.size(), std::size_t(1));
            QVERIFY(boxes[0].find("CURDATE") != std::string::npos);
            // The message carries the error text ahead of the failed query.
            QVERIFY(boxes[0].size() > std::string(" Select CURDATE() As DANAS").size());
            QVERIFY(boxes[0].ends_with(" Select CURDATE() As DANAS"));
            if (installCurdate(db)) {
                QCOMPARE(DDANAS(db), Date::fromYmd(2021, 3, 5));
                // A successful server query adds no further message.
                QCOMPARE(boxes.size(), std::size_t(1));
            } else {
                qWarning("CURDATE could not be installed; server path not run");
            }
            db.close();
        }
        QSqlDatabase::removeDatabase("ddanas");
        setTodaySource(oldToday);
        setMessageBoxAnswerer(oldBox);
    }

    void whatsThis() {
        QListWidget list;
        auto *item = new QListWidgetItem("a", &list);
        new QListWidgetItem("b", &list);
        list.setCurrentRow(-1);
        // A null item gives false; with the third argument true, an item in the list counts even
        // with no current row.
        QVERIFY(!IMA_WHATSTHIS(static_cast<QListWidgetItem *>(nullptr), &list, true));
        QVERIFY(IMA_WHATSTHIS(item, &list, true));
        // Without the flag the list's current row decides: none at -1 gives false, while row 1
        // gives true even though the item is in row 0.
        QVERIFY(!IMA_WHATSTHIS(item, &list));
        list.setCurrentRow(1);
        QVERIFY(IMA_WHATSTHIS(item, &list));
        QObject plain;
        // A plain QObject offers no help text, while a widget does.
        QVERIFY(!IMA_WHATSTHIS(&plain, &list, true));
        QVERIFY(IMA_WHATSTHIS(static_cast<QObject *>(&list), &list, true));   // widgets offer it
    }
};

QTEST_MAIN(TestLibqt)
#include "tst_libqt.moc"
