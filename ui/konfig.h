#pragma once
// Per-user appearance settings: palette, font sizes and style, plus a few process-wide values.
// Read from the INI files of the program folder at start-up (POSTAVI_KONFIG) and edited in
// the dialog "Konfigurisanje" (KONFIG).
#include <optional>
#include <string>
#include <vector>

#include <Qt>

class QApplication;
class QFont;
class QWidget;

namespace veldra {

// Getters/setters: each answers the value held before the call and stores the argument when
// one is given.
int G_NVEL_FONT(std::optional<int> n = std::nullopt);       // starts at 12
int G_NVEL_FONTMALI(std::optional<int> n = std::nullopt);   // starts at 8
std::string G_COBRAZ_PUT(std::optional<std::string> s = std::nullopt);
std::string G_CUPDFOLDER(std::optional<std::string> s = std::nullopt);
bool G_LMATRICNI(std::optional<bool> b = std::nullopt);
bool G_LPOLA(std::optional<bool> b = std::nullopt);
std::string G_CAPLIK_NAZIV(std::optional<std::string> s = std::nullopt);

struct PaletteEntry {
    std::string name;                       // Serbian colour name; empty for entry 1
    std::optional<Qt::GlobalColor> color;   // none for entry 1
};
// The 18 palette entries, a new list on each call.
std::vector<PaletteEntry> APALETA();
// The toolkit's style keys in its own order, lower case.
std::vector<std::string> ASTYLE();

// Program folder + user key + ".ini".
std::string FN_USERINI();

// The values of the INI section Config as read and written by this module.
struct KonfigValues {
    int palette = 1;           // Palette: 1-based entry of APALETA
    std::string customColor;   // CUSTOM_COLOR: "#rrggbb" or empty
    int velFont = 12;          // VEL_FONT
    int velFontMali = 8;       // VEL_FONTMALI
    std::string obrazPut;      // OBRAZ_PUT
    std::string updFolder;     // UPDFOLDER
    bool matricni = false;     // MATRICNI
    bool pola = false;         // POLA
    std::string style;         // STYLE (aplik.ini)
};

// Reads the per-user file (or _DEFAULT.ini while the per-user file does not exist); the keys
// behind a false flag keep the values v already holds.
void UCITAJ_KONFIG(KonfigValues &v, bool lObrazPut, bool lUpdFolder, bool lMatricni, bool lStyle);
// Writes the per-user file and, with lStyle, STYLE to aplik.ini. Answers the first file that
// could not be written, empty when every key was written.
std::string ZAPAMTI_KONFIG(const KonfigValues &v, bool lObrazPut, bool lUpdFolder, bool lMatricni,
                           bool lStyle);

// Start-up: reads the settings and applies palette (and style with lStyle) to the application.
void POSTAVI_KONFIG(QApplication *app, const std::string &aplikNaziv = {}, bool lStyle = false);

// The dialog "Konfigurisanje". It opens on the values in use; Ok without any change writes
// nothing and applies nothing. A settings file that cannot be written is reported.
void KONFIG(QApplication *app, const QFont &font, QWidget *mainWindow, bool lObrazPut = true,
            bool lUpdFolder = true, bool lMatricni = true, bool lStyle = false);

}   // namespace veldra
