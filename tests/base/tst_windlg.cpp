// Open and save dialogs, driven through the real dialog as a user would fill it in.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

#include "base/windlg.h"
#include "desktop/filedialog.h"
#include "modal_driver.h"

using namespace veldra;

namespace {
// Opens the file for writing, which creates it empty or empties it if it exists. If the open
// fails, QVERIFY records the failure and returns only from this helper, so the calling test goes
// on running.
void touch(const QString &path) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

// Gives null for any widget that is not a QFileDialog. Every caller registers its handler with the
// isA<QFileDialog> matcher, so the cast is expected to succeed.
QFileDialog *asDialog(QWidget *w) { return qobject_cast<QFileDialog *>(w); }

// Types the names into the dialog's name field and confirms, as a user does.
void answerWith(const QString &typed, QString *seenTitle = nullptr,
                QStringList *seenFilters = nullptr, QString *seenFolder = nullptr) {
    // The handler is registered before the call that opens the dialog, because that call blocks
    // until the dialog closes. The lambda copies the out-pointers, so the variables they point at
    // must still be alive when the dialog appears, as they are in journalChoice.
    testing::whenModal(testing::isA<QFileDialog>, [=](QWidget *w) {
        QFileDialog *dlg = asDialog(w);
        // The object name ties the dialog to the one built by the platform file-dialog code. A
        // dialog built anywhere else fails here before any field is read.
        QCOMPARE(dlg->objectName(), QString(platform::kFileDialogObjectName));
        if (seenTitle)
            *seenTitle = dlg->windowTitle();
        if (seenFilters)
            *seenFilters = dlg->nameFilters();
        if (seenFolder)
            *seenFolder = dlg->directory().absolutePath();
        // The name field is found by its object name inside the widget-based QFileDialog. If it is
        // missing, QVERIFY ends the handler and the dialog is left open.
        auto *edit = dlg->findChild<QLineEdit *>("fileNameEdit");
        QVERIFY(edit);
        edit->setText(typed);
        // accept is virtual, so the call through QDialog still runs QFileDialog's own accept. That
        // accept checks the typed name, which missingFileIsRefused relies on.
        static_cast<QDialog *>(dlg)->accept();
    });
}
}   // namespace

// The temporary directory lives as long as the test object, so the files made in initTestCase stay
// in place for every test function.
class TestWindlg : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Serves both as the folder the dialog starts in and as the prefix of every expected result
    // path.
    QString folder;

private slots:
    // Creates the files the dialogs pick from, including a name with non-ASCII letters and a
    // blank. missingFileIsRefused depends on "nema.xml" not being among them.
    void initTestCase() {
        QVERIFY(tmp.isValid());
        folder = tmp.path();
        for (const char *n : {"a.xml", "b.xml", "c.xml", "Račun ž.xml"})
            touch(folder + "/" + n);
    }

    // Each pair becomes description, NUL, pattern, NUL, and the whole text ends with one more NUL.
    // The length is given as 35 because the const char* constructor would stop at the first NUL.
    // Count: 11+1, then 5+1, then 3+1, then 11+1, then the final 1, giving 35.
    void filterText() {
        QCOMPARE(windlgFilterText({}), std::string());
        QCOMPARE(windlgFilterText({{"XML fajlovi", "*.xml"}, {"Svi", "*.xml;*.txt"}}),
                 std::string("XML fajlovi\0*.xml\0Svi\0*.xml;*.txt\0\0", 35));
    }

    void journalChoice() {
        const QString before = QDir::currentPath();
        QString title, start;
        QStringList filters;
        answerWith("Račun ž.xml", &title, &filters, &start);
        // An empty fourth argument makes this a single choice, and Value(true) as the fifth keeps
        // the current directory. The filter then shows in the dialog as "description (pattern)".
        Value v = WINDLG_GETFILE({{"XML fajlovi", "*.xml"}}, "Izaberite fajl", folder.toStdString(),
                                 Value(), Value(true));
        QCOMPARE(v.text(), (folder + "/Račun ž.xml").toStdString());
        QCOMPARE(title, QString("Izaberite fajl"));
        QCOMPARE(filters, QStringList{"XML fajlovi (*.xml)"});
        QCOMPARE(start, folder);
        QCOMPARE(QDir::currentPath(), before);   // keep-folder
    }

    // Cancelling returns the same kind of value a choice would have: empty text in single mode,
    // and an empty list when the fourth argument is true.
    void cancel() {
        testing::whenModal(testing::isA<QFileDialog>, [](QWidget *w) { asDialog(w)->reject(); });
        Value v = WINDLG_GETFILE({{"XML fajlovi", "*.xml"}}, "Izaberite fajl");
        QVERIFY(v.isText());
        QVERIFY(v.text().empty());
        testing::whenModal(testing::isA<QFileDialog>, [](QWidget *w) { asDialog(w)->reject(); });
        Value m = WINDLG_GETFILE({}, "x", folder.toStdString(), Value(true));
        QVERIFY(m.isList());
        QVERIFY(m.list().empty());
    }

    // The inner handler has to be registered before accept, because accept opens the message box
    // modally and does not return while the box is showing.
    void missingFileIsRefused() {
        bool refused = false;
        testing::whenModal(testing::isA<QFileDialog>, [&](QWidget *w) {
            QFileDialog *dlg = asDialog(w);
            dlg->findChild<QLineEdit *>("fileNameEdit")->setText("nema.xml");
            // The dialog answers a missing name with a box of its own and stays open.
            testing::whenModal(testing::isA<QMessageBox>, [&](QWidget *box) {
                refused = true;
                static_cast<QDialog *>(box)->reject();
                // The file dialog's reject is queued with a zero timer, so it runs only after the
                // box has closed and the file dialog's own loop is running again.
                QTimer::singleShot(0, dlg, &QDialog::reject);
            });
            static_cast<QDialog *>(dlg)->accept();
        });
        // The dialog ends by reject after the refusal, so the single-choice result is empty text.
        Value v = WINDLG_GETFILE({}, "x", folder.toStdString(), Value(), Value(true));
        QVERIFY(refused);
        QVERIFY(v.text().empty());
    }

    void multiSelect() {
        // Several names are typed quoted and separated by blanks. The result keeps the typed
        // order, c first and b last, and is not sorted.
        answerWith("\"c.xml\" \"a.xml\" \"b.xml\"");
        Value v = WINDLG_GETFILE({}, "x", folder.toStdString(), Value(true), Value(true));
        QVERIFY(v.isList());
        QCOMPARE(v.list().size(), std::size_t(3));
        QCOMPARE(v.list()[0].text(), (folder + "/c.xml").toStdString());
        QCOMPARE(v.list()[2].text(), (folder + "/b.xml").toStdString());

        // A single name in multi mode still returns a list, one element long.
        answerWith("a.xml");
        v = WINDLG_GETFILE({}, "x", folder.toStdString(), Value(true), Value(true));
        QVERIFY(v.isList());
        QCOMPARE(v.list().size(), std::size_t(1));
        QCOMPARE(v.list()[0].text(), (folder + "/a.xml").toStdString());

        // Anything but a logical true is a single choice.
        answerWith("a.xml");
        // The number 1 is not a logical true, so the result is text and not a list.
        v = WINDLG_GETFILE({}, "x", folder.toStdString(), Value(1), Value(true));
        QVERIFY(v.isText());
    }

    void currentFolderFollowsTheAnswer() {
        const QString before = QDir::currentPath();
        answerWith("a.xml");
        // Without the fifth argument, the current directory moves to the folder of the chosen
        // file.
        WINDLG_GETFILE({}, "x", folder.toStdString());
        // QDir::currentPath reports a resolved path, so the folder is canonicalised before the
        // comparison.
        QCOMPARE(QDir::currentPath(), QFileInfo(folder).canonicalFilePath());
        // Restores the working directory so the tests that follow start from where they began.
        QDir::setCurrent(before);
    }

    void atMost63Paths() {
        std::vector<std::string> seventy;
        for (int i = 0; i < 70; ++i)
            seventy.push_back("/root//f" + std::to_string(i) + ".xml");
        auto old = platform::setFileDialogStandIn([&](const platform::FileDialogRequest &r) {
            // QVERIFY fails with a bare return, which cannot compile inside a callback that
            // returns a vector. Wrapping it in a lambda that is called at once gets around this.
            // The flags show that a fourth and fifth argument of true mean multi-select and
            // keep-folder.
            [&] { QVERIFY(r.multiSelect && r.mustExist && r.keepFolder && !r.save); }();
            return seventy;
        });
        Value v = WINDLG_GETFILE({}, "x", Value(), Value(true), Value(true));
        // The previous handler is put back before any QCOMPARE runs, so a failing compare, which
        // returns early, cannot leave the callback installed.
        platform::setFileDialogStandIn(old);
        // Of the 70 paths returned, only the first 63 come back, in their original order.
        QCOMPARE(v.list().size(), std::size_t(63));
        QCOMPARE(v.list()[0].text(),
                 std::string("/root/f0.xml"));   // doubled separator made single
        QCOMPARE(v.list()[62].text(), std::string("/root/f62.xml"));
    }

    void saveDialog() {
        touch(folder + "/postoji.pdf");
        QString title;
        // Confirming an existing name asks nothing more and answers the path unchanged.
        testing::whenModal(testing::isA<QFileDialog>, [&](QWidget *w) {
            QFileDialog *dlg = asDialog(w);
            title = dlg->windowTitle();
            // DontConfirmOverwrite is set, so choosing an existing file returns at once without a
            // confirmation box.
            QCOMPARE(dlg->acceptMode(), QFileDialog::AcceptSave);
            QVERIFY(dlg->testOption(QFileDialog::DontConfirmOverwrite));
            auto *edit = dlg->findChild<QLineEdit *>("fileNameEdit");
            // The fifth argument of WINDLG_PUTFILE fills in the name field before the user types.
            QCOMPARE(edit->text(), QString("predlog.pdf"));
            edit->setText("postoji.pdf");
            static_cast<QDialog *>(dlg)->accept();
        });
        std::string p = WINDLG_PUTFILE({{"PDF", "*.pdf"}}, "Snimi", folder.toStdString(),
                                       Value(true), "predlog.pdf");
        QCOMPARE(p, (folder + "/postoji.pdf").toStdString());
        QCOMPARE(title, QString("Snimi"));
        testing::whenModal(testing::isA<QFileDialog>, [](QWidget *w) { asDialog(w)->reject(); });
        // A cancelled save returns an empty std::string.
        QCOMPARE(WINDLG_PUTFILE({}, "Snimi", folder.toStdString(), Value(true)), std::string());
    }
};

QTEST_MAIN(TestWindlg)
#include "tst_windlg.moc"
