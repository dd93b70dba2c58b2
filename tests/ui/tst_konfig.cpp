// ctest-label: locale
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QtTest>

#include "base/letters.h"
#include "base/msgbox.h"
#include "modal_driver.h"
#include "platform/apppath.h"
#include "ui/konfig.h"

using namespace veldra;
using testing::buttonNamed;
using testing::clickOk;
using testing::isA;
using testing::whenModal;

namespace {

// Drives the settings dialog and its start-up loader against ini files in a fresh temporary
// program folder. The tests check the dialog's grid of widgets, what Ok, Cancel and the colour and
// folder choosers write to the per-user and aplik.ini files, and what is applied to the
// application. init points the program folder at a new temporary directory and restores the
// palette, style and font sizes captured once in initTestCase, so each test starts with no files.
// runKonfig arms a modal hook before calling KONFIG, and the hook's lambda plays the user. Message
// boxes are answered automatically and their texts collected, so kRestart, the notice expected
// after a saved change, is compared as a list entry.
const char *const kRestart = "Restartujte aplikaciju da bi izmene postale važeće!";

// Returns a visible marker instead of empty bytes when the file cannot be opened, so a missing
// file fails a comparison with "<missing>" rather than matching an empty expectation.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Truncate matters because some tests rewrite a file with shorter contents, as
// defaultIniUntilFirstSave does with _DEFAULT.ini; otherwise the old tail would survive.
void writeAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Uses the first QGridLayout found under the dialog and returns null when there is no grid, no
// item at that cell, or the item holds no widget; the tests check absent rows this way.
QWidget *cell(QWidget *dlg, int row, int col) {
    auto *grid = dlg->findChild<QGridLayout *>();
    QLayoutItem *item = grid ? grid->itemAtPosition(row, col) : nullptr;
    return item ? item->widget() : nullptr;
}

// Yields null when the cell is empty or holds a widget of another type.
template <class T>
T *cellAs(QWidget *dlg, int row, int col) {
    return qobject_cast<T *>(cell(dlg, row, col));
}

// Matches only the settings dialog by its title, so colour and file choosers opened from inside it
// are not taken for it.
bool isKonfig(QWidget *w) { return w->windowTitle() == QStringLiteral("Konfigurisanje"); }

// The ini files are compared with CRLF line ends, so every "\n" of a literal becomes "\r\n"; for
// example "a\nb\n" becomes "a\r\nb\r\n".
QByteArray crlf(const char *text) { return QByteArray(text).replace("\n", "\r\n"); }

}   // namespace

class TestKonfig : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noFilesAtAll();
    void defaultIniUntilFirstSave();
    void untouchedOkKeepsFileBytes();
    void pickedColourIsWrittenAndApplied();
    void namedPaletteAfterPickedColour();
    void cancelledColourChooserRestoresSavedPalette();
    void oversizedFontShownAtBound();
    void folderChooserAndOptionalRows();
    void badValuesAtStartup_data();
    void badValuesAtStartup();
    void badValuesInDialog();
    void unwritableSettingsAreReported();
    void gettersSetters();
    void lists();

private:
    // Resolves a name inside the current temporary program folder, so it is only meaningful
    // between init and cleanup.
    QString path(const char *name) const { return dir->filePath(name); }
    void runKonfig(std::function<void(QWidget *)> act, bool allRows = false);

    // Recreated in every init so each test sees an empty program folder.
    std::unique_ptr<QTemporaryDir> dir;
    // Captured once in initTestCase, before any test applies saved settings, and put back in every
    // init.
    QPalette basePalette;
    QString baseStyle;
    // Every message-box text shown during the current test, in order; cleared in init.
    QStringList messages;
    // Passed to KONFIG on every run; oversizedFontShownAtBound checks it is left as it was.
    QFont font;
};

void TestKonfig::initTestCase() {
    G_ISUTF8(true);
    basePalette = QApplication::palette();
    baseStyle = QApplication::style()->name();
    // The per-user file is named after this value: lists expects FN_USERINI to be the folder
    // followed by "/ISPITIVAC.ini".
    qputenv("USERDOMAIN", "ISPITIVAC");
    // Always answers MB_OK after recording the text, so no message box can block a test.
    setMessageBoxAnswerer([this](const MessageBoxRequest &r) {
        messages << QString::fromStdString(r.text);
        return MB_OK;
    });
}

void TestKonfig::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The folder is given with a trailing separator, so file names can be appended to it directly.
    platform::setProgramFolderOverride(dir->path().toStdString() + "/");
    // Earlier tests apply saved palettes and styles to the whole application, so both are reset
    // here.
    QApplication::setPalette(basePalette);
    QApplication::setStyle(baseStyle);
    messages.clear();
    // 12 and 8 are the sizes the expected spin-box values and written ini contents assume.
    G_NVEL_FONT(12);
    G_NVEL_FONTMALI(8);
}

void TestKonfig::cleanup() {
    // Cleared before the directory is removed, so the override never names a deleted folder.
    platform::setProgramFolderOverride({});
    dir.reset();
}

// Runs the dialog as the main window does (rows 0-3, 8, 10), or with every row.
void TestKonfig::runKonfig(std::function<void(QWidget *)> act, bool allRows) {
    // If the dialog never appears or its title differs, the hook never fires and QVERIFY(ran)
    // fails instead of the test passing with no checks.
    bool ran = false;
    // Armed before KONFIG because KONFIG blocks in the modal dialog until the lambda closes it.
    whenModal(isKonfig, [&](QWidget *dlg) {
        ran = true;
        act(dlg);
    });
    // The same allRows value is passed for all three optional-row flags; the other arguments stay
    // fixed.
    KONFIG(qApp, font, nullptr, allRows, allRows, allRows, true);
    QVERIFY(ran);
}

void TestKonfig::noFilesAtAll() {
    const QPalette before = QApplication::palette();
    // With no ini files present, loading the settings leaves palette, style and both sizes as they
    // were.
    POSTAVI_KONFIG(qApp, {}, true);
    QCOMPARE(QApplication::palette(), before);
    QCOMPARE(QApplication::style()->name(), baseStyle);
    QCOMPARE(G_NVEL_FONT(), 12);
    QCOMPARE(G_NVEL_FONTMALI(), 8);

    // The style in use is preselected (not the factory's first one), so Ok keeps it.
    runKonfig([&](QWidget *dlg) {
        QCOMPARE(cellAs<QLabel>(dlg, 0, 0)->text(), QStringLiteral("Paleta"));
        QCOMPARE(cellAs<QComboBox>(dlg, 0, 1)->currentIndex(), 0);
        // 18 entries, the same count lists checks for APALETA; index 0 is the empty entry.
        QCOMPARE(cellAs<QComboBox>(dlg, 0, 1)->count(), 18);
        QCOMPARE(cellAs<QLabel>(dlg, 1, 0)->text(), QStringLiteral("ili slobodan izbor palete"));
        QCOMPARE(cellAs<QLabel>(dlg, 1, 1)->text(), QString());
        QCOMPARE(cellAs<QPushButton>(dlg, 1, 2)->text(), QStringLiteral("Izbor boje"));
        QCOMPARE(cellAs<QLabel>(dlg, 2, 0)->text(), QStringLiteral("Veličina standardnog fonta"));
        QCOMPARE(cellAs<QSpinBox>(dlg, 2, 1)->value(), 12);
        QCOMPARE(cellAs<QLabel>(dlg, 3, 0)->text(), QStringLiteral("Veličina malog fonta"));
        QCOMPARE(cellAs<QSpinBox>(dlg, 3, 1)->value(), 8);
        // Rows 4 to 7 and 9 exist only when every row is requested.
        for (int row : {4, 5, 6, 7, 9})
            QVERIFY(!cell(dlg, row, 0));
        QCOMPARE(cellAs<QLabel>(dlg, 8, 0)->text(), QStringLiteral("Stil"));
        // The style list holds lower-case factory keys (see lists), so the style in use is lowered
        // to compare.
        QCOMPARE(cellAs<QComboBox>(dlg, 8, 1)->currentText(), baseStyle.toLower());
        QCOMPARE(cellAs<QPushButton>(dlg, 10, 0)->text(), QStringLiteral("Cancel"));
        QCOMPARE(cellAs<QPushButton>(dlg, 10, 1)->text(), QStringLiteral("Ok"));
        QVERIFY(cellAs<QPushButton>(dlg, 10, 1)->isDefault());
        testing::screenshot(dlg, "konfigurisanje");
        clickOk(dlg);
    });
    // Ok without a change: no message, no file, nothing applied.
    QCOMPARE(messages, QStringList());
    QVERIFY(!QFile::exists(path("ISPITIVAC.ini")));
    QVERIFY(!QFile::exists(path("aplik.ini")));
    QCOMPARE(QApplication::style()->name(), baseStyle);
    QCOMPARE(QApplication::palette(), before);

    // Choosing another style writes it and applies it.
    const QString other = QString::fromStdString(
        ASTYLE().front() == baseStyle.toLower().toStdString() ? ASTYLE().back() : ASTYLE().front());
    runKonfig([&](QWidget *dlg) {
        auto *stil = cellAs<QComboBox>(dlg, 8, 1);
        stil->setCurrentIndex(stil->findText(other));
        clickOk(dlg);
    });
    QCOMPARE(messages, QStringList());
    // A style change writes both files: the user file with the current values in right-aligned
    // fields (Palette 1 being the empty entry) and aplik.ini with STYLE alone; no restart notice
    // is shown.
    QCOMPARE(readAll(path("ISPITIVAC.ini")),
             crlf("[Config]\nPalette=         1\nCUSTOM_COLOR=\nVEL_FONT=        12\n"
                  "VEL_FONTMALI=         8\n"));
    QCOMPARE(readAll(path("aplik.ini")), crlf("[Config]\nSTYLE=") + other.toUtf8() + "\r\n");
    QCOMPARE(QApplication::style()->name().toLower(), other);
    QCOMPARE(QApplication::palette(), before);   // the empty entry restores the saved palette
}

void TestKonfig::defaultIniUntilFirstSave() {
    // Read only while no per-user file exists.
    writeAll(path("_DEFAULT.ini"), crlf("[Config]\nPalette=8\nVEL_FONT=14\nVEL_FONTMALI=7\n"));
    POSTAVI_KONFIG(qApp, "Veldra", false);
    // Palette values count from 1: Palette=8 selects APALETA()[7], "plava", whose colour is
    // Qt::blue.
    QCOMPARE(QApplication::palette().color(QPalette::Button), QColor(Qt::blue));
    QCOMPARE(G_NVEL_FONT(), 14);
    QCOMPARE(G_NVEL_FONTMALI(), 7);
    QCOMPARE(G_CAPLIK_NAZIV(), std::string("Veldra"));
    QVERIFY(!QFile::exists(path("ISPITIVAC.ini")));

    runKonfig([&](QWidget *dlg) {
        QCOMPARE(cellAs<QComboBox>(dlg, 0, 1)->currentText(), QStringLiteral("plava"));
        QCOMPARE(cellAs<QSpinBox>(dlg, 2, 1)->value(), 14);
        // Only the small size changes, yet the restart notice appears and the per-user file is
        // created, while _DEFAULT.ini keeps its bytes.
        cellAs<QSpinBox>(dlg, 3, 1)->setValue(9);
        clickOk(dlg);
    });
    QCOMPARE(messages, QStringList{kRestart});
    QVERIFY(QFile::exists(path("ISPITIVAC.ini")));
    const QByteArray defaults = readAll(path("_DEFAULT.ini"));
    QCOMPARE(defaults, crlf("[Config]\nPalette=8\nVEL_FONT=14\nVEL_FONTMALI=7\n"));

    // From now on the per-user file counts.
    writeAll(path("_DEFAULT.ini"), crlf("[Config]\nPalette=4\nVEL_FONT=20\n"));
    KonfigValues v;
    UCITAJ_KONFIG(v, false, false, false, false);
    QCOMPARE(v.palette, 8);
    QCOMPARE(v.velFont, 14);
}

void TestKonfig::untouchedOkKeepsFileBytes() {
    const QString style = QString::fromStdString(ASTYLE().back());
    // The file holds a comment, another section, a blank line and a non-ASCII path, all of which
    // an unchanged Ok must keep byte for byte.
    const QByteArray user = crlf("; podesavanja korisnika\n[Ostalo]\nX=1\n\n[Config]\n"
                                 "Palette=         1\nCUSTOM_COLOR=#12ab34\nVEL_FONT=        14\n"
                                 "VEL_FONTMALI=         9\nOBRAZ_PUT=/srv/obrasci\n"
                                 "UPDFOLDER=/srv/update čćž\nMATRICNI=T\nPOLA=F\n");
    const QByteArray aplik = crlf("[Config]\nDATA=/srv/data\nSTYLE=") + style.toUtf8() + "\r\n";
    writeAll(path("ISPITIVAC.ini"), user);
    writeAll(path("aplik.ini"), aplik);
    POSTAVI_KONFIG(qApp, {}, true);   // as the start-up applies them

    runKonfig(
        [&](QWidget *dlg) {
            // A free colour is shown both as its name and as the label's background.
            QCOMPARE(cellAs<QLabel>(dlg, 1, 1)->text(), QStringLiteral("#12ab34"));
            QCOMPARE(cellAs<QLabel>(dlg, 1, 1)->palette().color(QPalette::Window).name(),
                     QStringLiteral("#12ab34"));
            QCOMPARE(cellAs<QLineEdit>(dlg, 5, 1)->text(), QStringLiteral("/srv/update čćž"));
            QVERIFY(cellAs<QCheckBox>(dlg, 6, 0)->isChecked());
            QVERIFY(!cellAs<QCheckBox>(dlg, 7, 0)->isChecked());
            QCOMPARE(cellAs<QComboBox>(dlg, 8, 1)->currentText(), style);
            testing::screenshot(dlg, "konfigurisanje_svi_redovi");
            clickOk(dlg);
        },
        true);
    QCOMPARE(messages, QStringList());
    QCOMPARE(readAll(path("ISPITIVAC.ini")), user);
    QCOMPARE(readAll(path("aplik.ini")), aplik);
    // With Palette 1, the empty entry, the free colour is what gets applied.
    QCOMPARE(QApplication::palette().color(QPalette::Button), QColor("#12ab34"));
    QCOMPARE(G_CUPDFOLDER(), std::string("/srv/update čćž"));
    QVERIFY(G_LMATRICNI());
    QVERIFY(!G_LPOLA());
}

void TestKonfig::pickedColourIsWrittenAndApplied() {
    runKonfig([&](QWidget *dlg) {
        auto *paleta = cellAs<QComboBox>(dlg, 0, 1);
        // A named palette is chosen first so the test can see that picking a colour resets the
        // combo to the empty entry.
        paleta->setCurrentIndex(4);
        // Armed before the click because the colour dialog blocks until it is accepted.
        whenModal(isA<QColorDialog>, [](QWidget *w) {
            auto *cd = static_cast<QColorDialog *>(w);
            QCOMPARE(cd->windowTitle(), QStringLiteral("Izaberite boju"));
            cd->setCurrentColor(QColor(0x12, 0xAB, 0x34));
            cd->accept();
        });
        QTest::mouseClick(cellAs<QPushButton>(dlg, 1, 2), Qt::LeftButton);
        QCOMPARE(cellAs<QLabel>(dlg, 1, 1)->text(), QStringLiteral("#12ab34"));
        QCOMPARE(paleta->currentIndex(), 0);
        clickOk(dlg);
    });
    QCOMPARE(messages, QStringList{kRestart});
    QCOMPARE(QApplication::palette().color(QPalette::Button), QColor("#12ab34"));
    const QByteArray ini = readAll(path("ISPITIVAC.ini"));
    // A picked colour is saved with Palette 1, the empty entry, next to CUSTOM_COLOR.
    QVERIFY2(ini.contains("\r\nPalette=         1\r\n"), ini);
    QVERIFY2(ini.contains("\r\nCUSTOM_COLOR=#12ab34\r\n"), ini);

    // The same colour picked again is no change.
    messages.clear();
    runKonfig([&](QWidget *dlg) {
        whenModal(isA<QColorDialog>, [](QWidget *w) {
            auto *cd = static_cast<QColorDialog *>(w);
            QCOMPARE(cd->currentColor(), QColor("#12ab34"));
            cd->accept();
        });
        QTest::mouseClick(cellAs<QPushButton>(dlg, 1, 2), Qt::LeftButton);
        clickOk(dlg);
    });
    QCOMPARE(messages, QStringList());
}

void TestKonfig::namedPaletteAfterPickedColour() {
    writeAll(path("ISPITIVAC.ini"), crlf("[Config]\nPalette=         1\nCUSTOM_COLOR=#12ab34\n"));
    runKonfig([&](QWidget *dlg) {
        auto *paleta = cellAs<QComboBox>(dlg, 0, 1);
        // Choosing a named palette writes Palette 8 but leaves CUSTOM_COLOR in the file.
        paleta->setCurrentIndex(paleta->findText("plava"));
        clickOk(dlg);
    });
    QCOMPARE(messages, QStringList{kRestart});
    QCOMPARE(QApplication::palette().color(QPalette::Button), QColor(Qt::blue));
    QCOMPARE(readAll(path("ISPITIVAC.ini")),
             crlf("[Config]\nPalette=         8\nCUSTOM_COLOR=#12ab34\nVEL_FONT=        12\n"
                  "VEL_FONTMALI=         8\n"));
    // At the next start the named palette wins over the free colour.
    QApplication::setPalette(basePalette);
    POSTAVI_KONFIG(qApp);
    QCOMPARE(QApplication::palette().color(QPalette::Button), QColor(Qt::blue));
}

void TestKonfig::cancelledColourChooserRestoresSavedPalette() {
    // The saved palette is taken at the first confirmation in the process: make sure that
    // happened while the base palette was in force.
    runKonfig([](QWidget *dlg) { clickOk(dlg); });
    QVERIFY(!QFile::exists(path("ISPITIVAC.ini")));   // that Ok changed nothing
    // An unpadded value such as Palette=1 is read as well.
    writeAll(path("ISPITIVAC.ini"), crlf("[Config]\nPalette=1\nCUSTOM_COLOR=#12ab34\n"));
    POSTAVI_KONFIG(qApp);
    QCOMPARE(QApplication::palette().color(QPalette::Button), QColor("#12ab34"));
    runKonfig([&](QWidget *dlg) {
        // Rejecting the chooser empties the colour label; Ok then restores the saved palette and
        // writes an empty CUSTOM_COLOR, with no notice.
        whenModal(isA<QColorDialog>, [](QWidget *w) { static_cast<QDialog *>(w)->reject(); });
        QTest::mouseClick(cellAs<QPushButton>(dlg, 1, 2), Qt::LeftButton);
        QCOMPARE(cellAs<QLabel>(dlg, 1, 1)->text(), QString());
        clickOk(dlg);
    });
    QCOMPARE(messages, QStringList());
    QCOMPARE(QApplication::palette().color(QPalette::Button), basePalette.color(QPalette::Button));
    QVERIFY(readAll(path("ISPITIVAC.ini")).contains("\r\nCUSTOM_COLOR=\r\n"));
}

void TestKonfig::oversizedFontShownAtBound() {
    // Both sizes lie outside the spin boxes' range: 30 is shown as 25 and 3 as 5.
    writeAll(path("ISPITIVAC.ini"), crlf("[Config]\nVEL_FONT=30\nVEL_FONTMALI=3\n"));
    POSTAVI_KONFIG(qApp);
    QCOMPARE(G_NVEL_FONT(), 30);
    const QFont windowFont = font;
    const QByteArray stored = readAll(path("ISPITIVAC.ini"));
    runKonfig([&](QWidget *dlg) {
        QCOMPARE(cellAs<QSpinBox>(dlg, 2, 1)->value(), 25);
        QCOMPARE(cellAs<QSpinBox>(dlg, 3, 1)->value(), 5);
        clickOk(dlg);
    });
    // Shown at the bounds but untouched: nothing changes.
    QCOMPARE(messages, QStringList());
    // Untouched values are not written back, and the loaded 30 stays in effect even though 25 is
    // shown.
    QCOMPARE(readAll(path("ISPITIVAC.ini")), stored);
    QCOMPARE(G_NVEL_FONT(), 30);
    runKonfig([&](QWidget *dlg) {
        // Changing only the small size also saves the large size as the shown 25.
        cellAs<QSpinBox>(dlg, 3, 1)->setValue(6);
        clickOk(dlg);
    });
    QCOMPARE(messages, QStringList{kRestart});
    QCOMPARE(G_NVEL_FONT(), 25);
    QCOMPARE(G_NVEL_FONTMALI(), 6);
    QCOMPARE(font, windowFont);   // the window keeps its font until the next start
    const QByteArray ini = readAll(path("ISPITIVAC.ini"));
    QVERIFY2(ini.contains("\r\nVEL_FONT=        25\r\n"), ini);
    QVERIFY2(ini.contains("\r\nVEL_FONTMALI=         6\r\n"), ini);

    // Cancel writes nothing and changes nothing.
    messages.clear();
    runKonfig([&](QWidget *dlg) {
        cellAs<QSpinBox>(dlg, 2, 1)->setValue(9);
        // Row 10, column 0 holds Cancel.
        QTest::mouseClick(cellAs<QPushButton>(dlg, 10, 0), Qt::LeftButton);
    });
    QCOMPARE(readAll(path("ISPITIVAC.ini")), ini);
    QCOMPARE(G_NVEL_FONT(), 25);
    QCOMPARE(messages, QStringList());
}

void TestKonfig::folderChooserAndOptionalRows() {
    // Declared outside the lambda so its path stays valid for the checks after the dialog closes.
    QTemporaryDir chosen;
    runKonfig(
        [&](QWidget *dlg) {
            QCOMPARE(cellAs<QLabel>(dlg, 4, 0)->text(), QStringLiteral("Putanja za obrasce"));
            QCOMPARE(cellAs<QLabel>(dlg, 5, 0)->text(), QStringLiteral("Putanja za update"));
            QCOMPARE(cellAs<QCheckBox>(dlg, 6, 0)->text(), QStringLiteral("Matrični štampač"));
            QCOMPARE(cellAs<QCheckBox>(dlg, 7, 0)->text(),
                     QStringLiteral("Matrični štampač na pola strane"));
            whenModal(isA<QFileDialog>, [&](QWidget *w) {
                auto *fd = static_cast<QFileDialog *>(w);
                QCOMPARE(fd->fileMode(), QFileDialog::Directory);
                QVERIFY(fd->testOption(QFileDialog::ShowDirsOnly));
                // The folder the dialog is in when accepted becomes the line edit's text.
                fd->setDirectory(chosen.path());
                static_cast<QDialog *>(fd)->accept();
            });
            QTest::mouseClick(cellAs<QPushButton>(dlg, 4, 2), Qt::LeftButton);
            QCOMPARE(cellAs<QLineEdit>(dlg, 4, 1)->text(), chosen.path());
            // A cancelled chooser keeps the text.
            cellAs<QLineEdit>(dlg, 5, 1)->setText("/srv/upd");
            whenModal(isA<QFileDialog>, [](QWidget *w) { static_cast<QDialog *>(w)->reject(); });
            QTest::mouseClick(cellAs<QPushButton>(dlg, 5, 2), Qt::LeftButton);
            QCOMPARE(cellAs<QLineEdit>(dlg, 5, 1)->text(), QStringLiteral("/srv/upd"));
            // The two printer boxes are saved independently: MATRICNI=F and POLA=T.
            cellAs<QCheckBox>(dlg, 7, 0)->setChecked(true);
            clickOk(dlg);
        },
        true);
    QCOMPARE(G_COBRAZ_PUT(), chosen.path().toStdString());
    QCOMPARE(G_CUPDFOLDER(), std::string("/srv/upd"));
    QVERIFY(!G_LMATRICNI());
    QVERIFY(G_LPOLA());
    // Shows the key order of a freshly written file with every row present.
    QCOMPARE(readAll(path("ISPITIVAC.ini")),
             crlf("[Config]\nPalette=         1\nCUSTOM_COLOR=\nVEL_FONT=        12\n"
                  "VEL_FONTMALI=         8\nOBRAZ_PUT=") +
                 chosen.path().toUtf8() + crlf("\nUPDFOLDER=/srv/upd\nMATRICNI=F\nPOLA=T\n"));
    // Changes to these optional rows bring no restart notice.
    QCOMPARE(messages, QStringList());
}

void TestKonfig::badValuesAtStartup_data() {
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("aplik");
    QTest::addColumn<QString>("button");   // expected Button colour; empty: unchanged
    QTest::addColumn<int>("velFont");
    QTest::addColumn<bool>("matricni");

    // Rows: invalid, out-of-range or overflowing palettes count as no palette (a valid free colour
    // then applies), a leading number is read, a non-numeric size gives 0, and MATRICNI is true
    // only for an upper-case T.
    QTest::newRow("palette not a number, free colour applies")
        << QByteArray("Palette=abc\nCUSTOM_COLOR=#336699\n") << QByteArray() << "#336699" << 12
        << false;
    QTest::newRow("palette above 18 counts as none")
        << QByteArray("Palette=19\n") << QByteArray() << "" << 12 << false;
    QTest::newRow("palette far above with colour")
        << QByteArray("Palette=99999999999999\nCUSTOM_COLOR=#336699\n") << QByteArray() << "#336699"
        << 12 << false;
    QTest::newRow("palette below 1")
        << QByteArray("Palette=-4\n") << QByteArray() << "" << 12 << false;
    QTest::newRow("leading number read") << QByteArray("Palette=  3 crna\nVEL_FONT=14pt\n")
                                         << QByteArray() << "#000000" << 14 << false;
    QTest::newRow("invalid custom colour ignored")
        << QByteArray("CUSTOM_COLOR=nijeboja\n") << QByteArray() << "" << 12 << false;
    QTest::newRow("font not a number reaches 0")
        << QByteArray("VEL_FONT=veliki\n") << QByteArray() << "" << 0 << false;
    QTest::newRow("empty values read as defaults")
        << QByteArray("Palette=\nVEL_FONT=\n") << QByteArray() << "" << 12 << false;
    QTest::newRow("MATRICNI t is false")
        << QByteArray("MATRICNI=t\n") << QByteArray() << "" << 12 << false;
    QTest::newRow("MATRICNI True is false")
        << QByteArray("MATRICNI=True\n") << QByteArray() << "" << 12 << false;
    QTest::newRow("MATRICNI T is true")
        << QByteArray("MATRICNI=T\n") << QByteArray() << "" << 12 << true;
    QTest::newRow("unknown style keeps the style")
        << QByteArray() << QByteArray("STYLE=nepostojeci\n") << "" << 12 << false;
}

void TestKonfig::badValuesAtStartup() {
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, aplik);
    QFETCH(QString, button);
    QFETCH(int, velFont);
    QFETCH(bool, matricni);
    // Each row's lines go under a [Config] header; an empty aplik row leaves only the header.
    writeAll(path("ISPITIVAC.ini"), crlf("[Config]\n" + user));
    writeAll(path("aplik.ini"), crlf("[Config]\n" + aplik));
    POSTAVI_KONFIG(qApp, {}, true);
    QCOMPARE(QApplication::palette().color(QPalette::Button),
             button.isEmpty() ? basePalette.color(QPalette::Button) : QColor(button));
    // The style stays as it was in every row, including the unknown style.
    QCOMPARE(QApplication::style()->name(), baseStyle);
    QCOMPARE(G_NVEL_FONT(), velFont);
    QCOMPARE(G_LMATRICNI(), matricni);
}

void TestKonfig::badValuesInDialog() {
    // Palette 25 is out of range and shown as the empty entry, the bad colour as an empty label,
    // and VEL_FONT=x is read as 0 and shown at the lower bound 5.
    writeAll(path("ISPITIVAC.ini"),
             crlf("[Config]\nPalette=25\nCUSTOM_COLOR=nijeboja\nVEL_FONT=x\nVEL_FONTMALI=8\n"));
    writeAll(path("aplik.ini"), crlf("[Config]\nSTYLE=nepostojeci\n"));
    const QByteArray stored = readAll(path("ISPITIVAC.ini"));
    runKonfig([&](QWidget *dlg) {
        QCOMPARE(cellAs<QComboBox>(dlg, 0, 1)->currentIndex(), 0);
        QCOMPARE(cellAs<QLabel>(dlg, 1, 1)->text(), QString());
        QCOMPARE(cellAs<QSpinBox>(dlg, 2, 1)->value(), 5);
        // An unknown stored style: the style in use is shown.
        QCOMPARE(cellAs<QComboBox>(dlg, 8, 1)->currentText(), baseStyle.toLower());
        clickOk(dlg);
    });
    QCOMPARE(messages, QStringList());
    QCOMPARE(QApplication::style()->name(), baseStyle);
    QCOMPARE(readAll(path("ISPITIVAC.ini")), stored);
    // A real change writes the values as shown: the size 0 as 5, the palette as the empty entry.
    runKonfig([&](QWidget *dlg) {
        cellAs<QSpinBox>(dlg, 3, 1)->setValue(9);
        clickOk(dlg);
    });
    QCOMPARE(messages, QStringList{kRestart});
    QCOMPARE(readAll(path("ISPITIVAC.ini")),
             crlf("[Config]\nPalette=         1\nCUSTOM_COLOR=\nVEL_FONT=         5\n"
                  "VEL_FONTMALI=         9\n"));
}

void TestKonfig::unwritableSettingsAreReported() {
    // A directory at the file's path makes the write fail.
    QVERIFY(QDir().mkpath(path("ISPITIVAC.ini")));   // a folder where the file belongs
    runKonfig([&](QWidget *dlg) {
        cellAs<QSpinBox>(dlg, 2, 1)->setValue(16);
        clickOk(dlg);
    });
    // Only the failure message appears, naming the full path; no restart notice follows.
    QCOMPARE(messages, QStringList{"Podešavanja nisu sačuvana, fajl ne može da se zapiše:\n" +
                                   path("ISPITIVAC.ini")});
}

void TestKonfig::gettersSetters() {
    // Setters return the previous value: init set 12, so setting 16 returns 12 and the getter then
    // reads 16.
    QCOMPARE(G_NVEL_FONT(16), 12);
    QCOMPARE(G_NVEL_FONT(), 16);
    QCOMPARE(G_NVEL_FONT(std::nullopt), 16);   // an absent argument cannot clear
    QCOMPARE(G_CUPDFOLDER("/x/UPDFTP"), G_CUPDFOLDER());
    QCOMPARE(G_CUPDFOLDER(), std::string("/x/UPDFTP"));
    const bool before = G_LPOLA();
    QCOMPARE(G_LPOLA(!before), before);
    QCOMPARE(G_LPOLA(before), !before);
    // Cleared first, so the next setter call returns an empty previous value.
    G_COBRAZ_PUT(std::string());
    QCOMPARE(G_COBRAZ_PUT("a"), std::string());
}

void TestKonfig::lists() {
    const auto palettes = APALETA();
    // Entry 0 has no name and no colour; ini values map to index minus 1, so Palette=8 is
    // palettes[7], "plava".
    QCOMPARE(palettes.size(), size_t(18));
    QCOMPARE(palettes[0].name, std::string());
    QVERIFY(!palettes[0].color);
    QCOMPARE(palettes[7].name, std::string("plava"));
    QCOMPARE(*palettes[7].color, Qt::blue);
    QCOMPARE(palettes[13].name, std::string("žuta"));
    QCOMPARE(*palettes[17].color, Qt::lightGray);
    const auto styles = ASTYLE();
    // The style list is the factory's keys, lower-cased and in the same order.
    QCOMPARE(int(styles.size()), QStyleFactory::keys().size());
    for (size_t i = 0; i < styles.size(); ++i)
        QCOMPARE(QString::fromStdString(styles[i]), QStyleFactory::keys()[int(i)].toLower());
    QCOMPARE(FN_USERINI(), dir->path().toStdString() + "/ISPITIVAC.ini");
}

QTEST_MAIN(TestKonfig)
#include "tst_konfig.moc"
