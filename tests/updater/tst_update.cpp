// The `update` window: the checked, atomic replacement, the label lines and the restart.
#include "base/msgbox.h"
#include "online/helper_online.h"
#include "online/manifest.h"
#include "updater/update.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace veldra;

namespace {

// Writes through the two-argument helper, then adds the owner's execute bit when `exec` is set;
// the tests later check that a replaced target still has that bit.
void writeFile(const QString &path, const QByteArray &bytes, bool exec) {
    writeFile(path, bytes);
    if (exec)
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
}

// A program that notes its start (and its arguments) beside itself.
QByteArray program(const char *tag) {
    // The script writes its tag and its arguments to a file named after its own path plus
    // ".started". Run as ".../veldra --posle", program("new") leaves "new --posle" in
    // ".../veldra.started".
    return QByteArray("#!/bin/sh\necho ") + tag + " \"$@\" > \"$0.started\"\n";
}

// Every status label starts with this line.
const QString kFirst = "Objavljena je nova verzija programa.";

}   // namespace

// Drives updateWindow inside the test process. init gives each test an empty program folder,
// records message boxes instead of showing them, removes the pause and installs the test key. Each
// test then lays out files, calls run and checks the label, the target's bytes and run bit, the
// leftovers and the boxes.
class TestUpdate : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // One "title|text" entry per message box answered during the current test.
    std::vector<std::string> boxes;
    // Signs the manifests; init installs its public half as the publisher key. A separately built
    // TestKey() has a key that is not installed.
    TestKey key;

    // The download with its signed manifest, as the update dialog leaves it.
    void publishFresh(const QByteArray &content, const QString &version = "2023.01.15") {
        writeFile(fresh(), content);
        writeFile(fresh() + ".manifest", key.manifest(content, version));
    }

    QString target() const { return dir.path() + "/prog dir/veldra"; }
    QString fresh() const { return dir.path() + "/prog dir/UPDFTP/veldra"; }

    // `label` is read as soon as updateWindow returns, so it already holds the copy's result;
    // `win` owns the window, which is destroyed when the Run goes out of scope.
    struct Run {
        std::unique_ptr<QMainWindow> win;
        QString label;
        QPushButton *ok = nullptr;
    };
    // The label and the button are found by their object names "lblStatus" and "btnOk".
    Run run(const QString &cNew, const QString &cTarget, const QString &args = {}) {
        Run r;
        r.win.reset(updateWindow(cNew.toStdString(), cTarget.toStdString(), args.toStdString()));
        r.label = r.win->findChild<QLabel *>("lblStatus")->text();
        r.ok = r.win->findChild<QPushButton *>("btnOk");
        return r;
    }
    // With empty paths this gives "Kopiram  -> ", with two blanks, as withoutArguments expects.
    QString copying(const QString &cNew, const QString &cTarget) const {
        return kFirst + "\nKopiram " + cNew + " -> " + cTarget;
    }

private slots:
    // Removing dir.path() deletes the temporary folder itself, and mkpath recreates it together
    // with UPDFTP. The answerer always returns MB_OK, so no box can block a test, and a wait of 0
    // ms skips the pause before the copy.
    void init() {
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path() + "/prog dir/UPDFTP");
        boxes.clear();
        setMessageBoxAnswerer([this](const MessageBoxRequest &r) {
            boxes.push_back(r.title + "|" + r.text);
            return MB_OK;
        });
        setUpdaterWaitMs(0);
        online::setPublisherPublicKey(key.publicHex());
    }
    // Clears the global answerer and key, so that nothing set by this test carries over.
    void cleanup() {
        setMessageBoxAnswerer({});
        online::setPublisherPublicKey(std::nullopt);
    }

    void window() {
        publishFresh(program("new"));
        writeFile(target(), program("old"), true);
        Run r = run(fresh(), target());
        QCOMPARE(r.win->windowTitle(), QString("Update"));
        QCOMPARE(r.win->size(), QSize(600, 220));
        QCOMPARE(r.win->font().pointSize(), 12);
        QCOMPARE(r.ok->text(), QString("&Ok"));
        QVERIFY(r.ok->isDefault() && r.ok->isEnabled());
        QVERIFY(r.win->isVisible());
    }

    // The rows cover a large file, a size that is an exact multiple of 4096 (ending on a block
    // boundary), and a target that does not exist yet.
    void copies_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("success") << program("new") + QByteArray(100000, 'n') << true;
        QTest::newRow("multiple of 4096") << QByteArray(3 * 4096, 'm') << true;
        QTest::newRow("target missing") << program("new") << false;
    }
    void copies() {
        QFETCH(QByteArray, content);
        QFETCH(bool, targetExists);
        publishFresh(content);
        if (targetExists)
            writeFile(target(), program("old"), true);
        Run r = run(fresh(), target());
        QCOMPARE(r.label, copying(fresh(), target()) +
                              "\nKopiranje uspešno.\nKliknite na Ok za nastavak...");
        QCOMPARE(readFile(target()), content);
        QVERIFY(!QFile::exists(target() + ".old"));
        QCOMPARE(readFile(fresh()), content);   // the download stays
        // This holds in the "target missing" row too, where no run bit was ever set before the
        // copy.
        QVERIFY(QFileInfo(target()).permissions() & QFile::ExeOwner);
        QVERIFY(boxes.empty());
    }

    void restartOnlyByOk_data() {
        QTest::addColumn<bool>("byOk");
        QTest::addColumn<QString>("args");
        QTest::newRow("&Ok restarts") << true << "";
        QTest::newRow("&Ok restarts with the argument") << true << "--posle";
        QTest::newRow("window closed: nothing starts") << false << "";
    }
    // No target is written beforehand, so the copy installs program("new"), and the restarted file
    // records its arguments. Both sides are trimmed, so empty args ("new " against "new") still
    // match.
    void restartOnlyByOk() {
        QFETCH(bool, byOk);
        QFETCH(QString, args);
        publishFresh(program("new"));
        Run r = run(fresh(), target(), args);
        r.win->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(r.win.get()));
        if (byOk)
            QTest::keyClick(r.win->windowHandle(), Qt::Key_O, Qt::AltModifier);   // the mnemonic
        else
            r.win->close();
        QTRY_VERIFY(!r.win->isVisible());   // a mnemonic clicks after a short animation
        const QString marker = target() + ".started";
        if (byOk) {
            QTRY_VERIFY(QFile::exists(marker));
            QTRY_COMPARE(readFile(marker).trimmed(), ("new " + args).trimmed().toUtf8());
        } else {
            // Leaves time for a start that should not happen before checking for the marker.
            QTest::qWait(200);
            QVERIFY(!QFile::exists(marker));
        }
    }

    // `box` says whether the failure must also raise the warning box. Only the missing file, the
    // link and the folder rows expect it; the rest show only the label.
    void failures_data() {
        QTest::addColumn<QString>("source");   // how the download is spoilt
        QTest::addColumn<bool>("box");
        QTest::newRow("missing new file") << "missing" << true;
        QTest::newRow("read failure") << "unreadable" << false;
        QTest::newRow("empty file") << "empty" << false;
        QTest::newRow("no manifest") << "unsigned" << false;
        QTest::newRow("signed by another key") << "other key" << false;
        QTest::newRow("changed after signing") << "changed" << false;
        QTest::newRow("older genuine build") << "older" << false;
        QTest::newRow("a link to the new file") << "link" << true;
        QTest::newRow("a folder") << "folder" << true;
    }
    // Each row spoils the download in one way. The old target must stay byte for byte, keep its
    // run bit and have no companion file, and &Ok must then close the window without starting
    // anything.
    void failures() {
        QFETCH(QString, source);
        QFETCH(bool, box);
        const QByteArray old = program("old") + QByteArray(9000, 'o');
        const QByteArray next = program("new") + QByteArray(7000, 'n');
        writeFile(target(), old, true);
        QString cNew = fresh();
        if (source == "unreadable")
            cNew = "/proc/self/mem";   // opens, but its first read fails
        if (source == "empty")
            publishFresh({});
        if (source == "unsigned")
            writeFile(fresh(), next);
        if (source == "other key") {
            writeFile(fresh(), next);
            // The manifest is well formed but signed by a key other than the installed one.
            writeFile(fresh() + ".manifest", TestKey().manifest(next, "2023.01.15"));
        }
        if (source == "changed") {
            publishFresh(next);
            // The manifest matches `next`; the file gets one extra byte after signing.
            writeFile(fresh(), next + "x");
        }
        if (source == "older")
            publishFresh(next, "2021.01.01");
        if (source == "link") {
            publishFresh(next);
            QVERIFY(QFile::rename(fresh(), fresh() + ".real"));
            // The download path becomes a symbolic link to the real, correctly signed file.
            QVERIFY(QFile::link(fresh() + ".real", fresh()));
        }
        if (source == "folder")
            QVERIFY(QDir().mkpath(fresh()));
        Run r = run(cNew, target());
        QCOMPARE(r.label, copying(cNew, target()) + "\nGreška pri kopiranju!");
        QCOMPARE(readFile(target()), old);   // untouched, never left truncated
        QVERIFY(QFileInfo(target()).permissions() & QFile::ExeOwner);
        QVERIFY(!QFile::exists(target() + ".old"));
        // QDir::Files leaves out folders, so UPDFTP is not listed; only "veldra" means no
        // temporary or backup file was left.
        QCOMPARE(QDir(dir.path() + "/prog dir").entryList(QDir::Files | QDir::Hidden),
                 QStringList{"veldra"});
        QCOMPARE(boxes,
                 box ? std::vector<std::string>{"Upozorenje|Greska pri kopiranju !\r\nPonovite ..."}
                     : std::vector<std::string>{});
        r.ok->click();
        QVERIFY(!r.win->isVisible());
        QTest::qWait(200);
        QVERIFY(!QFile::exists(target() + ".started"));
    }

    // The target is a running copy of /bin/sleep. After the update its name reads as the new
    // bytes, while the process keeps running.
    void runningTargetIsReplacedByRename() {
        // The running program keeps its own file; the new one takes the name.
        QVERIFY(QFile::copy("/bin/sleep", target()));
        const QByteArray next = program("new") + QByteArray(5000, 'n');
        publishFresh(next);
        QProcess running;
        running.start(target(), {"30"});
        QVERIFY(running.waitForStarted());
        Run r = run(fresh(), target());
        QVERIFY(r.label.endsWith("Kliknite na Ok za nastavak..."));
        QCOMPARE(readFile(target()), next);
        QCOMPARE(running.state(), QProcess::Running);
        running.kill();
        running.waitForFinished();
        QVERIFY(!QFile::exists(target() + ".old"));
        QVERIFY(boxes.empty());
    }

    // Empty paths fail the copy and raise exactly one box.
    void withoutArguments() {
        Run r = run("", "");
        QCOMPARE(r.label, kFirst + "\nKopiram  -> \nGreška pri kopiranju!");
        QCOMPARE(boxes.size(), size_t(1));
        r.ok->click();
        QVERIFY(!r.win->isVisible());
    }

    void waitsThreeSeconds() {
        // updateWindow must not return before the 3000 ms pause has passed.
        setUpdaterWaitMs(3000);
        publishFresh(program("new"));
        QElapsedTimer t;
        t.start();
        Run r = run(fresh(), target());
        QVERIFY(t.elapsed() >= 3000);
        QVERIFY(r.label.endsWith("Kliknite na Ok za nastavak..."));
    }
};

QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
