// Desktop layer: shell open with a stand-in opener, programs started without a shell.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <vector>

#include "desktop/shellopen.h"
#include "test_files.h"

using namespace veldra::platform;

class TestShellOpen : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // The trailing slash lets a bare file name be appended directly.
    std::string dir() const { return tmp.path().toStdString() + "/"; }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void shellExecuteWithStandIn() {
        std::vector<std::string> opened;
        // The recorder stands in for a viewer and reports success; the previous opener is kept in
        // old and put back at the end so later tests see the real one.
        auto old = setDocumentOpener([&](const std::string &p) {
            opened.push_back(p);
            return true;
        });
        const QString doc = tmp.filePath("Izveštaj.pdf");
        QVERIFY(writeFile(doc, "%PDF"));
        // A result above 32 means success, the ShellExecute convention; no verb and empty
        // parameters still open the document.
        QVERIFY(shellExecute(std::nullopt, doc.toStdString(), "", std::nullopt) > 32);
        // A relative name with a directory argument reaches the opener joined to that directory,
        // as the next two checks confirm.
        QVERIFY(shellExecute("open", "Izveštaj.pdf", std::nullopt, tmp.path().toStdString()) > 32);
        QCOMPARE(opened.size(), std::size_t(2));
        QCOMPARE(opened[1], doc.toStdString());
        // A file that does not exist yields kShellFileNotFound.
        QCOMPARE(shellExecute(std::nullopt, dir() + "missing.pdf", "", std::nullopt),
                 kShellFileNotFound);
        // The print verb has no association here, even for an existing document.
        QCOMPARE(shellExecute("print", doc.toStdString(), "", std::nullopt), kShellNoAssociation);
        // An opener that answers false turns into kShellNoAssociation instead of success.
        setDocumentOpener([](const std::string &) { return false; });
        QCOMPARE(shellExecute(std::nullopt, doc.toStdString(), "", std::nullopt),
                 kShellNoAssociation);
        setDocumentOpener(old);
    }

    // Without a stand-in the document goes to xdg-open: its quick failure means no viewer.
    void desktopOpenerFollowsXdgOpen_data() {
        QTest::addColumn<QByteArray>("script");   // empty: no xdg-open at all
        QTest::addColumn<bool>("opened");
        QTest::newRow("opened") << QByteArray("exit 0") << true;
        QTest::newRow("no viewer") << QByteArray("exit 4") << false;
        // The script replaces itself with a five-second sleep, so it is still running when the
        // call returns; that counts as opened, not as a failure.
        QTest::newRow("viewer keeps running") << QByteArray("exec /bin/sleep 5") << true;
        // An empty script writes no xdg-open at all, and the PATH below then finds none.
        QTest::newRow("no xdg-open") << QByteArray() << false;
    }
    void desktopOpenerFollowsXdgOpen() {
        QFETCH(QByteArray, script);
        QFETCH(bool, opened);
        const QString bin = tmp.filePath("fakebin");
        // Clearing the folder first removes the previous row's script, so the no-xdg-open row
        // really finds nothing.
        QDir(bin).removeRecursively();
        QVERIFY(QDir().mkpath(bin));
        if (!script.isEmpty()) {
            QVERIFY(writeFile(bin + "/xdg-open", "#!/bin/sh\n" + script + "\n"));
            // sh needs owner read and execute permission to run the script through its shebang
            // line.
            QFile::setPermissions(bin + "/xdg-open", QFile::ReadOwner | QFile::ExeOwner);
        }
        const QString doc = tmp.filePath("pregled.pdf");
        QVERIFY(writeFile(doc, "%PDF"));
        const QByteArray oldPath = qgetenv("PATH");
        // Only the fake folder is on PATH. It is restored before the comparison, because a failing
        // QCOMPARE returns from the slot and would otherwise leave PATH changed.
        qputenv("PATH", bin.toUtf8());
        const int rc = shellExecute(std::nullopt, doc.toStdString(), "", std::nullopt);
        qputenv("PATH", oldPath);
        QCOMPARE(rc > 32, opened);
    }

    void shellExecuteStartsProgramWithoutShell() {
        const QString script = tmp.filePath("prog.sh");
        const QString out = tmp.filePath("args.txt");
        // The script writes each argument it receives on its own line, so the file shows exactly
        // how the parameters were split.
        QVERIFY(
            writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                  out.toUtf8() + "\"\n"));
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString marker = tmp.filePath("pwned");
        // The quoted "a b" must stay one argument, while the semicolon and $( ) would run touch if
        // any shell read the text.
        const std::string params =
            "\"a b\" x;touch " + marker.toStdString() + " $(touch " + marker.toStdString() + ")";
        QVERIFY(shellExecute("open", script.toStdString(), params, std::nullopt) > 32);
        // The program runs on its own after the call returns, so the test polls until all five
        // argument lines are present.
        QTRY_VERIFY(QFile::exists(out) && readFile(out).count('\n') == 5);
        // Only spaces split the arguments and the quotes group them; the shell characters arrive
        // literally inside the words.
        QCOMPARE(readFile(out),
                 "a b\nx;touch\n" + marker.toUtf8() + "\n$(touch\n" + marker.toUtf8() + ")\n");
        // The marker file is absent, so no shell evaluated the parameters.
        QVERIFY(!QFile::exists(marker));
    }
};

QTEST_GUILESS_MAIN(TestShellOpen)
#include "tst_shellopen.moc"
