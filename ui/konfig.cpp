/*
 * Keeps process-wide display settings, loads and saves them in INI files, applies them at start-up
 * and lets the user edit them in a dialog. UCITAJ_KONFIG fills a KonfigValues from the user's INI,
 * or from the application default when the user has none, and takes the style from aplik.ini;
 * ZAPAMTI_KONFIG writes the same keys back. POSTAVI_KONFIG loads once at start, sets the
 * application palette and style and pushes the values into the G_ accessors. KONFIG shows the
 * dialog over the loaded values and, on Ok with a visible change, applies, stores and reports
 * them.
 */
#include "ui/konfig.h"

#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>

#include "base/files.h"
#include "base/globals.h"
#include "base/ini.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "base/numbers.h"

namespace veldra {

// ---------------------------------------------------------------------------------------
// Process-wide values

namespace {

// These defaults hold until POSTAVI_KONFIG or KONFIG sets the values; the font sizes match the INI
// defaults 12 and 8.
struct Globals {
    int velFont = 12;
    int velFontMali = 8;
    std::string obrazPut;
    std::string updFolder;
    bool matricni = false;
    bool pola = false;
    std::string aplikNaziv;
};

// A function-local static, so the values exist on first use whatever order start-up code runs in.
Globals &globals() {
    static Globals g;
    return g;
}

// Answers the value held before the call and replaces it only when one is given, so a call with
// nullopt just reads; G_NVEL_FONT(14) answers the old size, e.g. 12, and stores 14.
template <class T>
T swapIn(T &held, std::optional<T> &&given) {
    T before = held;
    if (given)
        held = std::move(*given);
    return before;
}

}   // namespace

int G_NVEL_FONT(std::optional<int> n) { return swapIn(globals().velFont, std::move(n)); }
int G_NVEL_FONTMALI(std::optional<int> n) { return swapIn(globals().velFontMali, std::move(n)); }
std::string G_COBRAZ_PUT(std::optional<std::string> s) {
    return swapIn(globals().obrazPut, std::move(s));
}
std::string G_CUPDFOLDER(std::optional<std::string> s) {
    return swapIn(globals().updFolder, std::move(s));
}
bool G_LMATRICNI(std::optional<bool> b) { return swapIn(globals().matricni, std::move(b)); }
bool G_LPOLA(std::optional<bool> b) { return swapIn(globals().pola, std::move(b)); }
std::string G_CAPLIK_NAZIV(std::optional<std::string> s) {
    return swapIn(globals().aplikNaziv, std::move(s));
}

// ---------------------------------------------------------------------------------------
// Lists

std::vector<PaletteEntry> APALETA() {
    // Entry n of the dialog list is index n-1 here; the first, empty entry has no colour and
    // stands for a free colour or the saved palette. The list has 18 entries, the bound KONFIG
    // checks against.
    return {
        {"", std::nullopt},
        {"bela", Qt::white},
        {"crna", Qt::black},
        {"crvena", Qt::red},
        {"tamno crvena", Qt::darkRed},
        {"zelena", Qt::green},
        {"tamno zelena", Qt::darkGreen},
        {"plava", Qt::blue},
        {"tamno plava", Qt::darkBlue},
        {"cijan", Qt::cyan},
        {"tamno cijan", Qt::darkCyan},
        {"magenta", Qt::magenta},
        {"tamno magenta", Qt::darkMagenta},
        {"žuta", Qt::yellow},
        {"tamno žuta", Qt::darkYellow},
        {"siva", Qt::gray},
        {"tamno siva", Qt::darkGray},
        {"svetlo siva", Qt::lightGray},
    };
}

std::vector<std::string> ASTYLE() {
    std::vector<std::string> out;
    // Keys are lowercased so they compare with the stored STYLE value and with the lowercased name
    // of the style in use.
    for (const QString &key : QStyleFactory::keys())
        out.push_back(key.toLower().toStdString());
    return out;
}

// ---------------------------------------------------------------------------------------
// INI files

namespace {

const char *const kSection = "Config";

QString qs(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

std::string readKey(const char *key, const char *dflt, const std::string &ini) {
    return GETPRIVATEPROFILESTRING(kSection, Value(key), Value(dflt), ini);
}

// The leading number of an INI value; 0 when it has none. Kept within what the value's
// written form (10 characters) can hold, so absurd files cannot overflow an int.
int leadingInt(const std::string &text) {
    const double v = readNumber(text).v;
    return int(std::clamp(v, -999999999.0, 999999999.0));
}

// Writes integers right-aligned in ten characters: 12 becomes eight blanks then 12, and leadingInt
// reads the leading number back.
std::string rightAligned10(int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%10d", n);
    return buf;
}

bool writeKey(const char *key, const std::string &value, const std::string &ini) {
    return WRITEPRIVATEPROFILESTRING(kSection, Value(key), Value(value), ini);
}

// Only a regular file counts; a folder of that name does not.
bool fileExists(const std::string &path) { return QFileInfo(qs(path)).isFile(); }

std::string aplikIni() { return FN_INI("aplik.ini"); }

}   // namespace

std::string FN_USERINI() { return FN_INI(G_USER() + ".ini"); }

void UCITAJ_KONFIG(KonfigValues &v, bool lObrazPut, bool lUpdFolder, bool lMatricni, bool lStyle) {
    std::string ini = FN_USERINI();
    const std::string dflt = GETAPPPATH() + "_DEFAULT.ini";
    // The application's _DEFAULT.ini serves only while the user has no INI of their own; saving
    // always writes the user's file.
    if (!fileExists(ini) && fileExists(dflt))
        ini = dflt;

    // The palette number is not range-checked here; its users treat numbers outside 1..18 as the
    // empty entry.
    v.palette = leadingInt(readKey("Palette", "1", ini));
    v.customColor = readKey("CUSTOM_COLOR", "", ini);
    // A stored colour that the toolkit cannot read would give a meaningless palette.
    if (!v.customColor.empty() && !QColor::isValidColorName(qs(v.customColor)))
        v.customColor.clear();
    v.velFont = leadingInt(readKey("VEL_FONT", "12", ini));
    v.velFontMali = leadingInt(readKey("VEL_FONTMALI", "8", ini));
    if (lObrazPut)
        v.obrazPut = readKey("OBRAZ_PUT", "", ini);
    if (lUpdFolder)
        v.updFolder = readKey("UPDFOLDER", "", ini);
    if (lMatricni) {
        // Only the exact text T counts as true; anything else, including an empty value, is false.
        v.matricni = readKey("MATRICNI", "", ini) == "T";
        v.pola = readKey("POLA", "", ini) == "T";
    }
    if (lStyle)
        v.style = readKey("STYLE", "", aplikIni());
}

std::string ZAPAMTI_KONFIG(const KonfigValues &v, bool lObrazPut, bool lUpdFolder, bool lMatricni,
                           bool lStyle) {
    const std::string ini = FN_USERINI();
    std::string failed;
    // Every key is attempted even after a failure; only the first failing file is remembered, so
    // the answer is empty when all writes succeeded.
    auto put = [&](const char *key, const std::string &value, const std::string &file) {
        if (!writeKey(key, value, file) && failed.empty())
            failed = file;
    };
    // Integers go through rightAligned10, e.g. palette 3 is stored as nine blanks and 3.
    put("Palette", rightAligned10(v.palette), ini);
    put("CUSTOM_COLOR", v.customColor, ini);
    put("VEL_FONT", rightAligned10(v.velFont), ini);
    put("VEL_FONTMALI", rightAligned10(v.velFontMali), ini);
    if (lObrazPut)
        put("OBRAZ_PUT", v.obrazPut, ini);
    if (lUpdFolder)
        put("UPDFOLDER", v.updFolder, ini);
    if (lMatricni) {
        put("MATRICNI", v.matricni ? "T" : "F", ini);
        put("POLA", v.pola ? "T" : "F", ini);
    }
    if (lStyle)
        put("STYLE", v.style, aplikIni());
    return failed;
}

// ---------------------------------------------------------------------------------------
// Start-up

namespace {

// The named palette of a 1-based entry; none for the empty entry and for entries that do
// not exist (a stored number outside 1..18 counts like the empty entry).
std::optional<QColor> namedColor(int entry) {
    const auto list = APALETA();
    if (entry < 1 || entry > int(list.size()) || !list[entry - 1].color)
        return std::nullopt;
    return QColor(*list[entry - 1].color);
}

void setApplicationStyle(const std::string &key) {
    if (key.empty())
        return;
    // The factory answers no style for a key it does not know; the style then stays.
    if (QStyle *style = QStyleFactory::create(qs(key)))
        QApplication::setStyle(style);
}

}   // namespace

void POSTAVI_KONFIG(QApplication *, const std::string &aplikNaziv, bool lStyle) {
    KonfigValues v;
    UCITAJ_KONFIG(v, true, true, true, lStyle);

    // Entry 1, the empty one, and numbers outside the list use the free colour when one is stored;
    // palette 25 with a stored colour gives a palette from that colour, and with no colour the
    // toolkit's palette stays.
    if (const auto color = v.palette > 1 ? namedColor(v.palette) : std::nullopt)
        QApplication::setPalette(QPalette(*color));
    else if (!v.customColor.empty())
        QApplication::setPalette(QPalette(QColor(qs(v.customColor))));

    G_NVEL_FONT(v.velFont);
    G_NVEL_FONTMALI(v.velFontMali);
    G_COBRAZ_PUT(v.obrazPut);
    G_CUPDFOLDER(v.updFolder);
    G_LMATRICNI(v.matricni);
    G_LPOLA(v.pola);
    // An empty name leaves the previous application name in place.
    if (!aplikNaziv.empty())
        G_CAPLIK_NAZIV(aplikNaziv);
    if (lStyle)
        setApplicationStyle(v.style);
}

// ---------------------------------------------------------------------------------------
// The dialog

namespace {

std::optional<QPalette> &savedPalette() {
    static std::optional<QPalette> saved;
    return saved;
}

void paintColourLabel(QLabel *label, const QColor &color) {
    // An invalid colour gives the label the default palette again.
    label->setPalette(color.isValid() ? QPalette(color) : QPalette());
}

// The colour chooser: answers the new free colour ("" after a cancel).
std::string IZABERI_BOJU(QWidget *parent, QLabel *colourLabel, const std::string &current) {
    const QColor start = current.empty() ? QColor() : QColor(qs(current));
    QColorDialog chooser(start, parent);
    chooser.setWindowTitle(QStringLiteral("Izaberite boju"));
    const bool accepted = chooser.exec() == QDialog::Accepted;
    const QColor picked = accepted ? chooser.selectedColor() : QColor();
    if (picked.isValid()) {
        // The name is #rrggbb in lower case, which QColor reads back both from the INI and from
        // the label text.
        const QString name = picked.name(QColor::HexRgb).toLower();
        colourLabel->setText(name);
        paintColourLabel(colourLabel, picked);
        return name.toStdString();
    }
    // After a cancel the label text is cleared and the answer is empty, while the label is still
    // painted with the starting colour.
    colourLabel->setText(QString());
    paintColourLabel(colourLabel, accepted ? picked : start);
    return {};
}

// The folder chooser: the line edit takes the chosen folder, or keeps its text.
void IZABERI_PUT(QWidget *parent, QLineEdit *edit) {
    QFileDialog chooser(parent);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly, true);
    chooser.setViewMode(QFileDialog::Detail);
    if (chooser.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = chooser.selectedFiles();
    // An empty selection leaves the line edit as it was.
    if (!chosen.isEmpty() && !chosen.first().isEmpty())
        edit->setText(chosen.first());
}

QLineEdit *folderRow(QDialog *dlg, QGridLayout *grid, int row, const char *label,
                     const std::string &text) {
    auto *edit = new QLineEdit(qs(text), dlg);
    auto *pick = new QPushButton(QStringLiteral("..."), dlg);
    // Each row's button fills its own line edit, which the lambda captures.
    QObject::connect(pick, &QPushButton::clicked, dlg, [dlg, edit] { IZABERI_PUT(dlg, edit); });
    grid->addWidget(new QLabel(QString::fromUtf8(label), dlg), row, 0);
    grid->addWidget(edit, row, 1);
    grid->addWidget(pick, row, 2);
    return edit;
}

QSpinBox *sizeRow(QDialog *dlg, QGridLayout *grid, int row, const char *label, int value) {
    auto *spin = new QSpinBox(dlg);
    spin->setRange(5, 25);
    // Stored sizes outside 5..25 are shown clamped, e.g. 40 shows as 25; the comparison on Ok uses
    // the shown value, so the clamp alone saves nothing.
    spin->setValue(std::clamp(value, 5, 25));
    grid->addWidget(new QLabel(QString::fromUtf8(label), dlg), row, 0);
    grid->addWidget(spin, row, 1);
    return spin;
}

}   // namespace

void KONFIG(QApplication *, const QFont &font, QWidget *mainWindow, bool lObrazPut, bool lUpdFolder,
            bool lMatricni, bool lStyle) {
    KonfigValues v;
    UCITAJ_KONFIG(v, lObrazPut, lUpdFolder, lMatricni, lStyle);
    const KonfigValues loaded = v;
    // Entries outside the list select the empty entry, and count as it when comparing.
    const int loadedEntry = v.palette >= 1 && v.palette <= 18 ? v.palette : 1;
    bool changed = false;

    QDialog dlg(mainWindow);
    dlg.setWindowTitle(QStringLiteral("Konfigurisanje"));
    if (mainWindow)
        dlg.setWindowIcon(mainWindow->windowIcon());
    dlg.setFont(font);
    auto *grid = new QGridLayout(&dlg);

    auto *paleta = new QComboBox(&dlg);
    for (const PaletteEntry &e : APALETA())
        paleta->addItem(qs(e.name));
    paleta->setCurrentIndex(loadedEntry - 1);
    grid->addWidget(new QLabel(QStringLiteral("Paleta"), &dlg), 0, 0);
    grid->addWidget(paleta, 0, 1);

    auto *boja = new QLabel(qs(v.customColor), &dlg);
    boja->setAlignment(Qt::AlignCenter);
    boja->setAutoFillBackground(true);
    if (!v.customColor.empty())
        paintColourLabel(boja, QColor(qs(v.customColor)));
    auto *izbor = new QPushButton(QStringLiteral("Izbor boje"), &dlg);
    // Picking a free colour moves the palette list to the empty entry, since the free colour
    // applies only with that entry.
    QObject::connect(izbor, &QPushButton::clicked, &dlg, [&] {
        v.customColor = IZABERI_BOJU(&dlg, boja, v.customColor);
        if (!v.customColor.empty())
            paleta->setCurrentIndex(0);
    });
    grid->addWidget(new QLabel(QStringLiteral("ili slobodan izbor palete"), &dlg), 1, 0);
    grid->addWidget(boja, 1, 1);
    grid->addWidget(izbor, 1, 2);

    auto *velFont = sizeRow(&dlg, grid, 2, "Veličina standardnog fonta", v.velFont);
    auto *velFontMali = sizeRow(&dlg, grid, 3, "Veličina malog fonta", v.velFontMali);

    // Optional rows are created only when asked for; their pointers stay null otherwise, and every
    // later use checks them.
    QLineEdit *obrazPut =
        lObrazPut ? folderRow(&dlg, grid, 4, "Putanja za obrasce", v.obrazPut) : nullptr;
    QLineEdit *updFolder =
        lUpdFolder ? folderRow(&dlg, grid, 5, "Putanja za update", v.updFolder) : nullptr;
    QCheckBox *matricni = nullptr, *pola = nullptr;
    if (lMatricni) {
        matricni = new QCheckBox(QStringLiteral("Matrični štampač"), &dlg);
        matricni->setChecked(v.matricni);
        pola = new QCheckBox(QStringLiteral("Matrični štampač na pola strane"), &dlg);
        pola->setChecked(v.pola);
        grid->addWidget(matricni, 6, 0);
        grid->addWidget(pola, 7, 0);
    }
    QComboBox *stil = nullptr;
    if (lStyle) {
        stil = new QComboBox(&dlg);
        for (const std::string &key : ASTYLE())
            stil->addItem(qs(key), qs(key));
        // The stored style when the toolkit knows it, else the style in use, so that Ok
        // without a change never switches the program's look.
        int at = stil->findData(qs(v.style), Qt::UserRole, Qt::MatchExactly);
        if (at < 0 && QApplication::style())
            at = stil->findData(QApplication::style()->name().toLower(), Qt::UserRole,
                                Qt::MatchExactly);
        stil->setCurrentIndex(at >= 0 ? at : 0);
        grid->addWidget(new QLabel(QStringLiteral("Stil"), &dlg), 8, 0);
        grid->addWidget(stil, 8, 1);
    }

    auto *cancel = new QPushButton(QStringLiteral("Cancel"), &dlg);
    auto *ok = new QPushButton(QStringLiteral("Ok"), &dlg);
    ok->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
    grid->addWidget(cancel, 10, 0);
    grid->addWidget(ok, 10, 1);

    // What the dialog shows, to tell an Ok without any change from a confirmed change.
    const auto shown = [&] {
        QStringList s{QString::number(paleta->currentIndex()), boja->text(),
                      QString::number(velFont->value()), QString::number(velFontMali->value())};
        for (QLineEdit *e : {obrazPut, updFolder})
            s << (e ? e->text() : QString());
        for (QCheckBox *c : {matricni, pola})
            s << (c && c->isChecked() ? "T" : "F");
        s << (stil ? stil->currentData().toString() : QString());
        return s;
    };
    // Taken after all rows are built and before exec, so it holds what the user first saw.
    const QStringList opened = shown();

    if (dlg.exec() != QDialog::Accepted)
        return;
    // The palette in force when a dialog is first accepted is kept for the whole process; choosing
    // the empty entry without a colour later returns to it.
    if (!savedPalette())
        savedPalette() = QApplication::palette();
    // An Ok without a visible change neither applies nor saves anything.
    if (shown() == opened)
        return;

    // With nothing selected the empty entry counts (the list always offers it).
    v.palette = std::max(paleta->currentIndex() + 1, 1);
    // The free colour applies only with the empty entry selected and a colour shown; otherwise a
    // named entry sets its colour, and the empty entry returns to the saved palette.
    if (v.palette == 1 && !boja->text().isEmpty()) {
        v.customColor = boja->text().toStdString();
        changed = changed || v.customColor != loaded.customColor;
        QApplication::setPalette(QPalette(QColor(boja->text())));
    } else {
        changed = changed || v.palette != loadedEntry;
        const auto color = namedColor(v.palette);
        QApplication::setPalette(color ? QPalette(*color) : *savedPalette());
    }

    v.velFont = velFont->value();
    v.velFontMali = velFontMali->value();
    // Only palette, colour and font sizes set changed; folders, printer flags and style apply at
    // once and ask for no restart.
    changed = changed || v.velFont != loaded.velFont || v.velFontMali != loaded.velFontMali;
    G_NVEL_FONT(v.velFont);
    G_NVEL_FONTMALI(v.velFontMali);

    if (obrazPut) {
        v.obrazPut = obrazPut->text().toStdString();
        G_COBRAZ_PUT(v.obrazPut);
    }
    if (updFolder) {
        v.updFolder = updFolder->text().toStdString();
        G_CUPDFOLDER(v.updFolder);
    }
    if (matricni) {
        v.matricni = matricni->isChecked();
        v.pola = pola->isChecked();
        G_LMATRICNI(v.matricni);
        G_LPOLA(v.pola);
    }
    // currentIndex is -1 only for an empty list, and the style then stays as loaded.
    if (stil && stil->currentIndex() >= 0) {
        v.style = stil->currentData().toString().toStdString();
        setApplicationStyle(v.style);
    }

    // Settings that silently failed to reach their file would be lost at the next start.
    if (const std::string failed = ZAPAMTI_KONFIG(v, lObrazPut, lUpdFolder, lMatricni, lStyle);
        !failed.empty()) {
        MSG("Pode" + L_S() + "avanja nisu sa" + L_C() + "uvana, fajl ne mo" + L_Z() +
            "e da se zapi" + L_S() + "e:\n" + failed);
        // Returning here skips the restart hint, although the values already apply to this run.
        return;
    }
    if (changed)
        MSGINFO("Restartujte aplikaciju da bi izmene postale važeće!");
}

}   // namespace veldra
