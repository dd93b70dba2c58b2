#include "srpt/niz2pdf.h"

#include <cmath>
#include <functional>

#include <QFile>

#include "base/codepage.h"
#include "base/dates.h"
#include "base/files.h"
#include "base/msgbox.h"
#include "base/numbers.h"
#include "base/picture.h"
#include "srpt/srpt.h"
#include "ui/frame.h"
#include "ui/libqt.h"

namespace veldra {

namespace {

using RowAt = std::function<const List *(size_t)>;

bool visible(const MyKOLONA &c) { return !(c.lVIDLJIVA.isLogical() && !c.lVIDLJIVA.logical()); }

int intOf(const Value &v) { return v.isNumber() && std::isfinite(v.num()) ? int(v.num()) : 0; }

std::string columnAlign(const Value &tip) {
    const std::string t = tip.isText() ? tip.text() : std::string();
    if (t == "N")
        return "R";
    if (t == "D")
        return "C";
    return "L";
}

// A visible column without a width of its own cannot hold its cells: the report is refused
// with the column named rather than drawn over its neighbours.
bool widthsAreSound(const MyKOLONA_LIST &aCols) {
    for (const MyKOLONA &c : aCols) {
        if (!visible(c))
            continue;
        const double duz = c.DUZ.isNumber() ? c.DUZ.num() : 0;
        if (std::isfinite(duz) && duz > 0)
            continue;
        const std::string title = c.NASLOV.isText() ? c.NASLOV.text() : VAR2STR(c.POLJE);
        MSG("Kolona \"" + title + "\" ima širinu " +
            (c.DUZ.isNumber() ? numberTextTrim(c.DUZ.num(), 0) : std::string("0")) +
            ": PDF izveštaj se ne može napraviti.");
        return false;
    }
    return true;
}

// The share of the page's width, rounded half away from zero, as "<digits>%"; a narrow
// column keeps at least 1% so its cells have room.
std::string percentWidth(double duz, double total) {
    double pct = total > 0 ? std::round(duz / total * 100) : 0;
    if (!std::isfinite(pct) || pct < 0)
        pct = 0;
    if (pct < 1 && duz > 0)
        pct = 1;
    return std::to_string(static_cast<long long>(pct)) + "%";
}

// A column's cell text: by the column's type when the value has it, else by its own type.
std::string cellText(const MyKOLONA &col, const Value &value) {
    const std::string tip = col.TIP.isText() ? col.TIP.text() : std::string();
    char type = value.typeLetter();
    if (tip.size() == 1 && tip[0] == type)
        type = tip[0];
    switch (type) {
    case 'N': {
        const std::string pict = col.INPUTMASK.isText()
                                     ? col.INPUTMASK.text()
                                     : FORMIRAJ_PICT(intOf(col.DUZ), intOf(col.DEC), true);
        return formatPictureWhole(value.num(), pict);
    }
    case 'C':
        return value.text();
    case 'D':
        return DTOC(value.date());
    default:
        return {};
    }
}

// "       r/       n": both counters right-aligned in 8 characters.
std::string progressText(size_t r, size_t n) {
    return numberField(double(r), 8) + "/" + numberField(double(n), 8);
}

// The last line of a report that was stopped: nobody takes it for a whole one.
void stoppedLine(SRPT &rpt) {
    rpt.TableBegin();
    rpt.AddColumn(Value(), "100%", "L");
    rpt.AddCell(Value(std::string(kStoppedLine)));
    rpt.TableEnd();
}

// A report stopped while it was being written gets its stopped name once it is complete;
// then it is opened as every report is.
bool renameAndOpen(SRPT &rpt, const std::string &cTitle, bool lKeepLetters) {
    if (!rpt.Exec(true))
        return false;
    std::string path = rpt.oSTXT.cFILENAME;
    const std::string stoppedPath = SLOBODAN_FN(niz2pdfPath(cTitle, lKeepLetters, true));
    if (stoppedPath != path) {
        QFile::remove(QString::fromStdString(stoppedPath));
        if (QFile::rename(QString::fromStdString(path), QString::fromStdString(stoppedPath)))
            path = stoppedPath;
    }
    SHELLEXECUTE(0, "", path, "", "", 1);
    return true;
}

bool writePdf(const MyKOLONA_LIST &aCols, size_t nRows, const RowAt &rowAt,
              const std::string &cTitle, const List &aHeading, bool lKeepLetters, bool lLandscape,
              bool lStopped) {
    if (!widthsAreSound(aCols))
        return false;
    SRPT rpt;
    rpt.FileName(niz2pdfPath(cTitle, lKeepLetters, lStopped));
    rpt.PageMargins(5, 5, 5, 5, "mm");
    rpt.DefaultFontName("Arial");
    rpt.DefaultFontSize(10);
    rpt.oSTXT.Orientation(lLandscape ? "L" : "P");

    std::vector<const MyKOLONA *> shown;
    double total = 0;
    for (const MyKOLONA &c : aCols) {
        if (visible(c)) {
            shown.push_back(&c);
            total += c.DUZ.isNumber() ? c.DUZ.num() : 0;
        }
    }

    if (!aHeading.empty()) {
        rpt.TableBegin();
        rpt.AddColumn(Value(), "100%", "L");
        for (const Value &line : aHeading)
            rpt.AddCell(Value(VAR2STR(line)));
        rpt.TableEnd();
    }

    rpt.TableBegin();
    rpt.TableFrame("SINGLE");
    rpt.TableFrameSingleWidth(0.4);
    rpt.TableFrameOuterWidth(0.8);
    for (const MyKOLONA *c : shown)
        rpt.AddColumn(c->NASLOV.isText() ? c->NASLOV : Value(""),
                      Value(percentWidth(c->DUZ.isNumber() ? c->DUZ.num() : 0, total)),
                      columnAlign(c->TIP));

    MyFRAME box;
    box.New(Value(17), true);
    // The count is redrawn at its pace (and for the first and the last row); "Prekid" is seen
    // whenever the box is redrawn, which is when it can be pressed.
    RedrawPace pace;
    bool stoppedHere = false;
    // Once the file cannot be written there is no point in laying out the remaining rows.
    for (size_t r = 1; r <= nRows && !rpt.oSTXT.WriteFailed(); ++r) {
        if (pace.due(r == 1 || r == nRows))
            box.Disp(progressText(r, nRows));
        if (box.lPREKID) {
            stoppedHere = true;
            break;
        }
        const List *row = rowAt(r - 1);
        for (size_t i = 0, k = 0; i < aCols.size(); ++i) {
            if (!visible(aCols[i]))
                continue;
            const Value value = row && i < row->size() ? (*row)[i] : Value();
            rpt.CellBegin();
            rpt.CellText(Value(cellText(*shown[k++], value)));
            rpt.CellEnd();
        }
    }
    box.End();
    rpt.TableEnd();
    if (lStopped || stoppedHere)
        stoppedLine(rpt);
    if (stoppedHere && !lStopped)
        return renameAndOpen(rpt, cTitle, lKeepLetters);
    return rpt.Exec();
}

}   // namespace

std::string niz2pdfPath(const std::string &cTitle, bool lKeepLetters, bool lStopped) {
    std::string name = UTF8TOCP1250(cTitle, true, !lKeepLetters);
    // File names on this system are UTF-8: letters kept as Windows-1250 go back to UTF-8.
    if (lKeepLetters)
        name = CP1250TOUTF8(name);
    // The mark of a stopped report survives the cut of a long title.
    const std::string mark = lStopped ? kStoppedName : "";
    return workFolder() + "TMP/" + cutFileName(IZBACI_SMETNJE(name), 200 - mark.size()) + mark +
           ".pdf";
}

bool NIZ2PDF(const MyKOLONA_LIST &aCols, const std::vector<List> &aRows, const std::string &cTitle,
             const Value &, const List &aHeading, bool lKeepLetters, bool lLandscape,
             bool lStopped) {
    return writePdf(
        aCols, aRows.size(), [&](size_t i) { return &aRows[i]; }, cTitle, aHeading, lKeepLetters,
        lLandscape, lStopped);
}

bool NIZ2PDF(const MyKOLONA_LIST &aCols, const List &aRows, const std::string &cTitle,
             const Value &, const List &aHeading, bool lKeepLetters, bool lLandscape,
             bool lStopped) {
    return writePdf(
        aCols, aRows.size(),
        [&](size_t i) -> const List * { return aRows[i].isList() ? &aRows[i].list() : nullptr; },
        cTitle, aHeading, lKeepLetters, lLandscape, lStopped);
}

}   // namespace veldra
