/*
 * Writes a table into a spreadsheet document through MyOOCalc, in the program's TMP folder, and
 * releases it as an xls file. CALC_EXPORT picks a free file name and creates the document. It then
 * writes the heading lines, a title row of the visible columns, the data rows, a totals row when
 * any column asks for totals, and the post rows. After that it sets optimal widths, runs the
 * caller's hook, releases the document and checks the result. CalcExport carries the document, the
 * column list and the text flag through the row writing, with a progress box counting each column
 * and row.
 */
#include "export/ocalcexp.h"

#include <cstdio>

#include <QFile>

#include "base/codepage.h"
#include "base/files.h"
#include "base/msgbox.h"
#include "export/lxw_exp.h"
#include "export/lxw_text.h"
#include "ui/frame.h"
#include "ui/libqt.h"

namespace veldra {

namespace {

// Length of the UTF-8 sequence that starts with this byte (text already made valid).
std::size_t sequenceLength(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Texts under the text flag: each character as the Windows-1250 letter conversion gives it
// (Cyrillic in Latin letters), handed to the office as the same letters in Unicode; a
// character the conversion leaves alone passes unchanged.
std::string cp1250Letters(const std::string &text) {
    const std::string in = lxwRepairUtf8(text);
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        // The text is repaired just before this, so the lead byte gives the true length; the min
        // only keeps substr inside the text.
        std::size_t n = std::min(sequenceLength(static_cast<unsigned char>(in[i])), in.size() - i);
        const std::string ch = in.substr(i, n);
        const std::string converted = UTF8TOCP1250(ch);
        // Each character is converted on its own: an unchanged result (ASCII, or a character the
        // conversion leaves alone) is kept as is, and anything else is read back from the code
        // page into UTF-8.
        out += converted == ch ? ch : cp1250ToQString(converted).toUtf8().toStdString();
        i += n;
    }
    return out;
}

// The file name for a title: as the XLSX export makes it, except that "?", "*" and ":"
// become blanks (the document's own clean-up), so the free-name search tests the names
// that are really written.
std::string documentPath(const std::string &title, bool cp1250) {
    // lxwFileBase would drop these characters, and the document's own clean-up turns them into
    // blanks, so both must agree on the name before the free-name search runs.
    std::string t = title;
    for (char &c : t)
        if (c == '?' || c == '*' || c == ':')
            c = ' ';
    PRAVI_DIR(GETAPPPATH() + "TMP");
    return SLOBODAN_FN(GETAPPPATH() + "TMP/" + lxwFileBase(t, cp1250) + ".ods", "xls");
}

struct CalcExport {
    MyOOCalc &calc;
    const MyKOLONA_LIST &cols;
    bool cp1250;
    MyFRAME frame;
    long long progress = 0;
    RedrawPace pace;

    CalcExport(MyOOCalc &c, const MyKOLONA_LIST &k, bool flag) : calc(c), cols(k), cp1250(flag) {}

    // A counted step; the box shows the counter at its pace.
    void step() {
        ++progress;
        if (pace.due()) {
            char buf[32];
            // The counter is right-aligned in six places, so 42 shows as "    42"; only redraws
            // that the pace allows reach the box.
            std::snprintf(buf, sizeof buf, "%6lld", progress);
            frame.Disp(buf);
        }
    }

    // Only texts are converted under the flag; numbers, dates and logicals pass unchanged.
    Value text(const Value &v) const { return cp1250 ? Value(cp1250Letters(v.text())) : v; }

    Value numberFormat(const MyKOLONA &k) const {
        // Only columns of type "N" get a number format; the empty Value leaves other cells without
        // one.
        if (lxwColumnType(k) != "N")
            return {};
        return Value(CALC_ODREDI_FORMAT(lxwWholeNumber(k.DUZ), lxwWholeNumber(k.DEC)));
    }

    void row(const Value &r) {
        // These statics outlive the call, so cells and value can refer to them for a missing row
        // or element.
        static const List empty;
        static const Value nil;
        const List &cells = r.isList() ? r.list() : empty;
        calc.AddRow();
        for (std::size_t i = 0; i < cols.size(); ++i) {
            const MyKOLONA &k = cols[i];
            if (!lxwIsVisible(k))
                continue;
            // Elements are matched by position in the full column list, so the values of hidden
            // columns are skipped but keep the later columns in place; a missing element becomes
            // an empty text cell.
            const Value &element = i < cells.size() ? cells[i] : nil;
            const Value *value = &element;
            Value back, fore, align = KOLONE_ALIGN(k);
            // In a cell list, element 0 is the value, 2 the background, 3 the font colour and 4 an
            // alignment that overrides the column's own; element 1 is not read.
            if (element.isList()) {
                const List &cell = element.list();
                value = cell.empty() ? &nil : &cell[0];
                if (cell.size() >= 3)
                    if (auto c = lxwColourNumber(cell[2]))
                        back = Value(*c);
                if (cell.size() >= 4)
                    if (auto c = lxwColourNumber(cell[3]))
                        fore = Value(*c);
                if (cell.size() >= 5 && !cell[4].isNil())
                    align = cell[4];
            }
            switch (value->type()) {
            case Value::Type::Text:
                calc.AddCell(text(*value), back, {}, align, fore);
                break;
            case Value::Type::Number:
                calc.AddCell(*value, back, numberFormat(k), align, fore);
                break;
            case Value::Type::Date:
            case Value::Type::Logical:
                calc.AddCell(*value, back, {}, align, fore);
                break;
            // Nil and other types are written as an empty text, so the row keeps one cell per
            // visible column.
            default:
                calc.AddCell(Value(""), back, {}, align, fore);
            }
        }
    }

    void totals() {
        calc.AddRow();
        for (std::size_t i = 0; i < cols.size(); ++i) {
            const MyKOLONA &k = cols[i];
            if (!lxwIsVisible(k))
                continue;
            // A visible column without a true lTOTAL gets an empty cell, which keeps later totals
            // under their columns.
            if (!(k.lTOTAL.isLogical() && k.lTOTAL.logical())) {
                calc.AddCell(Value(""));
                continue;
            }
            Value total;
            // The callback gets {nil, the column's 1-based number}; otherwise the second element
            // of aTOTAL is used, and anything else leaves the total nil, which is written as an
            // empty cell.
            if (k.bTOTAL
                    .isCallback())   // the column list is no value; a total needing it captures it
                total = k.bTOTAL.call(List{Value(), Value(int(i + 1))});
            else if (k.aTOTAL.isList() && k.aTOTAL.list().size() >= 2)
                total = k.aTOTAL.list()[1];
            switch (total.type()) {
            case Value::Type::Number:
                calc.AddCell(total, {}, numberFormat(k));
                break;
            case Value::Type::Text:
                calc.AddCell(text(total));
                break;
            case Value::Type::Date:
            case Value::Type::Logical:
                calc.AddCell(total);
                break;
            default:
                calc.AddCell(Value(""));
            }
        }
    }
};

}   // namespace

Value KOLONE_ALIGN(const MyKOLONA &oKolona) {
    if (oKolona.cALIGN.isText() && oKolona.cALIGN.text() == "C")
        return Value(2);
    return {};
}

std::string CALC_EXPORT(const Value &oServer, const MyKOLONA_LIST &aKolone, const List &aNiz,
                        const std::string &cNaslov, bool lOtvori, const Value &aPosle,
                        const Value &aZaglavlje, bool lTekstCp1250, bool lVratiXls,
                        const CALC_HOOK &bHook) {
    (void)oServer;
    // With no rows nothing is created, and the empty path tells the caller that nothing was
    // written.
    if (aNiz.empty()) {
        MSG("Nema ništa za pregled!");
        return {};
    }
    const std::string path = documentPath(cNaslov, lTekstCp1250);
    MyOOCalc calc;
    calc.New(path);
    if (calc.oDoc.isNull()) {
        MSG("Greška pri inicijalizaciji OOffice!");
        return {};
    }
    // The document path ends in ".ods", so dropping four characters and adding ".xls" names the
    // copy that Release writes, e.g. TMP/Report.ods becomes TMP/Report.xls.
    const std::string xlsPath = path.substr(0, path.size() - 4) + ".xls";
    // Both files are checked before anything is written, so on failure only files that this export
    // created are removed.
    const bool odsExisted = QFile::exists(QString::fromUtf8(path.c_str()));
    const bool xlsExisted = QFile::exists(QString::fromUtf8(xlsPath.c_str()));

    CalcExport x(calc, aKolone, lTekstCp1250);
    x.frame.New(Value(6));

    // Each heading item is its own row, and a list item spreads its parts over consecutive cells.
    if (aZaglavlje.isList()) {
        for (const Value &item : aZaglavlje.list()) {
            calc.AddRow();
            if (item.isList()) {
                for (const Value &part : item.list())
                    calc.AddCell(part);
            } else {
                calc.AddCell(item);
            }
        }
    }

    bool totals = false;
    calc.AddRow();
    // Every column, hidden ones included, advances the progress counter; a hidden column with a
    // true lTOTAL still causes a totals row, where it gets no cell.
    for (const MyKOLONA &k : aKolone) {
        x.step();
        if (lxwIsVisible(k)) {
            Value title = k.NASLOV.isText() ? x.text(k.NASLOV) : Value("");
            // The title cells get alignment 2, the value that KOLONE_ALIGN gives a "C" column,
            // plus the column's own colours when they are numbers.
            calc.AddCell(title, k.nBACKCOLOR.isNumber() ? k.nBACKCOLOR : Value(), {}, Value(2),
                         k.nFORECOLOR.isNumber() ? k.nFORECOLOR : Value());
        }
        if (k.lTOTAL.isLogical() && k.lTOTAL.logical())
            totals = true;
    }
    for (const Value &row : aNiz) {
        x.step();
        x.row(row);
    }
    if (totals)
        x.totals();
    if (aPosle.isList()) {
        for (const Value &row : aPosle.list()) {
            x.step();
            x.row(row);
        }
    }
    // Widths are fitted before the hook runs, so a hook that adds cells sees the fitted columns.
    calc.OptimalWidth();
    if (bHook)
        bHook(calc);
    calc.Release("xls");
    x.frame.End();

    if (!calc.ok()) {
        // A half-written table must not pass for the report: what this export wrote goes.
        if (!odsExisted)
            QFile::remove(QString::fromUtf8(path.c_str()));
        if (!xlsExisted)
            QFile::remove(QString::fromUtf8(xlsPath.c_str()));
        MSG("Greška pri radu sa OOffice!\n" + calc.cGRESKA);
        return {};
    }
    // The xls copy is opened, whichever path the function returns.
    if (lOtvori)
        SHELLEXECUTE(Value(0), Value(), Value(calc.cPUT_FAJL_XLS), Value(""), Value(), Value(1));
    return lVratiXls ? calc.cPUT_FAJL_XLS : calc.cPUT_FAJL_ORIGINAL;
}

}   // namespace veldra
