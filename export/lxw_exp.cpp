#include "export/lxw_exp.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/codepage.h"
#include "base/dates.h"
#include "base/files.h"
#include "base/msgbox.h"
#include "base/numbers.h"
#include "export/lxw_text.h"
#include "ui/frame.h"
#include "ui/libqt.h"

namespace veldra {

namespace {

// The library prints numbers and widths with the C library's printf, which follows
// LC_NUMERIC: under a Serbian desktop locale it would write "1,5" and spreadsheet programs
// would reject the file. The writer therefore runs in the C numeric locale.
class CNumericLocale {
public:
    CNumericLocale() {
        const char *cur = std::setlocale(LC_NUMERIC, nullptr);
        saved_ = cur ? cur : "C";
        std::setlocale(LC_NUMERIC, "C");
    }
    ~CNumericLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
    CNumericLocale(const CNumericLocale &) = delete;
    CNumericLocale &operator=(const CNumericLocale &) = delete;

private:
    std::string saved_;
};

// The widest column a spreadsheet allows.
constexpr double kMaxWidth = 255;

// The header cells use the library's default font (11 points), whose line the spreadsheet
// programs give the default row height.
constexpr double kHeaderLinePoints = LXW_DEF_ROW_HEIGHT;

// Characters of a figure as the number format of a column with `dec` decimals shows it:
// grouped thousands, a minus sign, nothing for zero. The spreadsheet programs round the
// figure's 15 significant digits half away from zero; a carry may add a digit (99.995 shows
// as 100.00).
double figureLength(double v, int dec) {
    if (v == 0 || !std::isfinite(v))
        return 0;
    char buf[40];   // d.dddddddddddddde+XXX
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
    std::string digits(1, buf[0]);
    const char *e = std::strchr(buf, 'e');
    for (const char *p = buf + 2; p < e; ++p)
        digits += *p;
    const int exponent = std::atoi(e + 1);
    int whole = exponent + 1;      // digits before the decimal point
    const int cut = whole + dec;   // the first digit rounded away
    if (cut >= 0 && cut < int(digits.size()) && digits[std::size_t(cut)] >= '5' &&
        digits.find_first_not_of('9') >= std::size_t(cut))
        ++whole;
    whole = std::max(whole, 1);   // "0" stands before the point
    return double((v < 0 ? 1 : 0) + whole + (whole - 1) / 3 + (dec > 0 ? dec + 1 : 0));
}

// A quick bound no figure's length exceeds (a carry counted always): most figures fit their
// column, and their exact length is then not needed.
double figureLengthBound(double v, int dec) {
    const double a = std::fabs(v) + 1;
    int whole = 1;
    for (double p = 10; a >= p && whole < 400; p *= 10)
        ++whole;
    return double(1 + whole + (whole - 1) / 3 + (dec > 0 ? dec + 1 : 0));
}

// Lines a title takes in a wrapped cell of `width` characters: its own lines, each broken
// between words where it runs past the width (a word longer than the width over several).
int titleLines(const std::string &title, double width) {
    const std::size_t w = std::size_t(std::max(1.0, width));
    int lines = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t end = title.find('\n', start);
        std::string line = title.substr(start, end == std::string::npos ? end : end - start);
        ++lines;
        std::size_t used = 0;   // characters on the current line of the cell
        std::size_t pos = 0;
        while (pos < line.size()) {
            std::size_t next = line.find(' ', pos);
            std::size_t stop = next == std::string::npos ? line.size() : next;
            std::size_t chars = 0;   // letters of the word, not bytes
            for (std::size_t k = pos; k < stop; ++k)
                chars += (static_cast<unsigned char>(line[k]) & 0xC0) != 0x80;
            std::size_t need = used == 0 ? chars : used + 1 + chars;
            if (used > 0 && need > w) {
                ++lines;
                need = chars;
            }
            if (need > w) {   // a word wider than the cell breaks between letters
                lines += int((need - 1) / w);
                need = (need - 1) % w + 1;
            }
            used = need;
            pos = stop + 1;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Everything one export carries from step to step.
struct Export {
    const MyKOLONA_LIST &cols;
    bool utf8;   // the text flag
    lxw_workbook *book = nullptr;
    lxw_worksheet *sheet = nullptr;
    LxwFormats formats;           // per column of the list
    LxwFormats cellFormats;       // what the cells get: nullptr for a format without property
    std::vector<double> widths;   // per column of the list
    std::vector<int> decimals;    // per column of the list: a number column's decimals, else -1
    LxwColourCache cache;
    MyFRAME frame;
    long long progress = 0;
    RedrawPace pace;

    Export(const MyKOLONA_LIST &c, bool u) : cols(c), utf8(u) {}

    // A counted step; the box shows the counter at its pace.
    void step() {
        ++progress;
        if (pace.due()) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%6lld", progress);
            frame.Disp(buf);
        }
    }

    std::string cellText(const std::string &text) const {
        return utf8 ? lxwRepairUtf8(text) : lxwFromCp1250(text);
    }

    // Writes one value by its type. When a width slot is given, a text widens the column,
    // and so does a number in a number column (`dec` its decimals, -1 for other columns)
    // as its number format shows it: a figure wider than its column would show as "###".
    void writeValue(lxw_row_t r, lxw_col_t c, const Value &v, lxw_format *f, double *width,
                    bool cleanDashes, int dec = -1) {
        switch (v.type()) {
        case Value::Type::Text: {
            std::string t = cleanDashes ? IZBACI_XLSX_SMETNJE(v.text()) : v.text();
            t = lxwLimitCellText(cellText(t));
            worksheet_write_string(sheet, r, c, t.c_str(), f);
            if (width && double(t.size()) > *width)
                *width = double(t.size());
            break;
        }
        case Value::Type::Number:
            if (std::isfinite(v.num()))
                worksheet_write_number(sheet, r, c, v.num(), f);
            else   // no spreadsheet number for it: a blank cell that keeps the format
                worksheet_write_blank(sheet, r, c, f);
            if (width && dec >= 0 && figureLengthBound(v.num(), dec) > *width)
                *width = std::max(*width, figureLength(v.num(), dec));
            break;
        case Value::Type::Date:
            worksheet_write_string(sheet, r, c, DTOC(v.date()).c_str(), f);
            break;
        case Value::Type::Logical:
            worksheet_write_boolean(sheet, r, c, v.logical() ? 1 : 0, f);
            break;
        default:
            break;   // no cell
        }
    }

    // The cell rule for column i (0-based in the list) at (r, c).
    void writeCell(lxw_row_t r, lxw_col_t c, std::size_t i, const Value &element, bool totals) {
        static const Value nil;
        lxw_format *f = cellFormats[i];
        const Value *value = &element;
        if (element.isList()) {
            const List &cell = element.list();
            value = cell.empty() ? &nil : &cell[0];
            if (!totals) {
                std::optional<int> back, fore;
                if (cell.size() >= 3)
                    back = lxwColourNumber(cell[2]);
                if (cell.size() >= 4)
                    fore = lxwColourNumber(cell[3]);
                if (back || fore)
                    f = LXW_NADJI_DODAJ_FORMAT_BOJE(back, fore, cache, int(i), cols, book);
            }
        }
        writeValue(r, c, *value, f, &widths[i], true, decimals[i]);
    }

    void writeRow(lxw_row_t r, const Value &row) {
        static const List empty;
        const List &cells = row.isList() ? row.list() : empty;
        lxw_col_t c = 0;
        for (std::size_t i = 0; i < cols.size(); ++i) {
            if (!lxwIsVisible(cols[i]))
                continue;
            if (i < cells.size())
                writeCell(r, c, i, cells[i], false);
            ++c;
        }
    }
};

lxw_format *newHeaderFormat(lxw_workbook *book, const MyKOLONA &k) {
    lxw_format *f = workbook_add_format(book);
    format_set_align(f, LXW_ALIGN_CENTER);
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    format_set_text_wrap(f);
    if (k.nFORECOLOR.isNumber())
        format_set_font_color(f, lxwColour(lxwColourNumber(k.nFORECOLOR).value_or(0)));
    if (k.nBACKCOLOR.isNumber())
        format_set_bg_color(f, lxwColour(lxwColourNumber(k.nBACKCOLOR).value_or(0)));
    return f;
}

double initialWidth(const MyKOLONA &k) {
    double len = double(NASLOV_PRVI_RED(k.NASLOV).size());
    double duz = std::max(0, lxwWholeNumber(k.DUZ));
    std::string tip = lxwColumnType(k);
    if (tip == "N")
        return std::max(duz + std::max(0, lxwWholeNumber(k.DEC)), len);
    if (tip == "D")
        return std::max(10.0, len);
    return std::max(duz, len);
}

std::string workbookPath(const std::string &title, bool utf8) {
    return SLOBODAN_FN(workFolder() + "TMP/" + lxwFileBase(title, utf8) + ".xlsx");
}

}   // namespace

std::string LXW_EXPORT(const Value &oServer, const MyKOLONA_LIST &aKolone, const List &aNiz,
                       const std::string &cNaslov, bool lOtvori, const Value &aPosle,
                       const Value &aZaglavlje, bool lTekstUtf8, bool lRezervisano,
                       const LXW_HOOK &bHook, bool lBezZbira) {
    (void)oServer;
    (void)lRezervisano;
    if (aNiz.empty()) {
        MSG("Nema ništa za pregled!");
        return {};
    }
    const std::string path = workbookPath(cNaslov, lTekstUtf8);

    CNumericLocale cLocale;
    // Without a hook the rows go out in order, so they need not stay in memory; a hook may
    // write anywhere in the sheet and needs the whole sheet kept.
    lxw_workbook_options options{};
    options.constant_memory = bHook ? LXW_FALSE : LXW_TRUE;
    Export x(aKolone, lTekstUtf8);
    x.book = workbook_new_opt(path.c_str(), &options);
    x.sheet = x.book ? workbook_add_worksheet(x.book, nullptr) : nullptr;
    if (!x.sheet) {
        if (x.book)
            workbook_close(x.book);
        MSG("Nije moguće zapisati fajl:\n" + path);
        return {};
    }
    x.formats.assign(aKolone.size(), nullptr);
    x.cellFormats.assign(aKolone.size(), nullptr);
    x.widths.assign(aKolone.size(), 0);
    x.decimals.assign(aKolone.size(), -1);
    x.frame.New(Value(6));

    lxw_row_t r = 0;
    if (aZaglavlje.isList()) {
        for (const Value &item : aZaglavlje.list()) {
            if (item.isList()) {
                lxw_col_t c = 0;
                for (const Value &part : item.list())
                    x.writeValue(r, c++, part, nullptr, nullptr, false);
            } else {
                x.writeValue(r, 0, item, nullptr, nullptr, false);
            }
            ++r;
        }
    }

    bool totals = false;
    std::optional<int> header;
    if (!aKolone.empty()) {
        lxw_col_t c = 0;
        int lines = 1;
        for (const MyKOLONA &k : aKolone) {
            x.step();
            if (lxwIsVisible(k)) {
                std::string title = k.NASLOV.isText() ? k.NASLOV.text() : std::string();
                title = lxwLimitCellText(x.cellText(title));
                worksheet_write_string(x.sheet, r, c++, title.c_str(), newHeaderFormat(x.book, k));
                // The column only grows past its initial width, so these are the most
                // lines the title can take.
                lines = std::max(lines, titleLines(title, initialWidth(k)));
            }
            if (k.lTOTAL.isLogical() && k.lTOTAL.logical() && !lBezZbira)
                totals = true;
        }
        // A wrapped title shows its lines only in a row as tall as they are; in a row of
        // the default height they run over the rows below it on paper.
        if (lines > 1)
            worksheet_set_row(x.sheet, r, lines * kHeaderLinePoints, nullptr);
        header = int(r);
    }

    // Data formats. Columns of the same number format share one (see the colour cache for
    // why); cells of a column whose format carries no property are written without one,
    // which is the same default look at a fraction of the cost.
    std::vector<std::pair<std::string, lxw_format *>> made;
    for (std::size_t i = 0; i < aKolone.size(); ++i) {
        const MyKOLONA &k = aKolone[i];
        if (!lxwIsVisible(k))
            continue;
        std::string code = lxwColumnType(k) == "N"
                               ? CALC_ODREDI_FORMAT(lxwWholeNumber(k.DUZ), lxwWholeNumber(k.DEC))
                               : std::string();
        auto same =
            std::find_if(made.begin(), made.end(), [&](const auto &m) { return m.first == code; });
        lxw_format *f = same != made.end() ? same->second : nullptr;
        if (!f) {
            f = workbook_add_format(x.book);
            if (!code.empty())
                format_set_num_format(f, code.c_str());
            made.emplace_back(code, f);
        }
        x.formats[i] = f;
        x.cellFormats[i] = code.empty() ? nullptr : f;
        x.widths[i] = initialWidth(k);
        if (!code.empty())
            x.decimals[i] = std::clamp(lxwWholeNumber(k.DEC), 0, 30);
    }

    // A sheet ends at row 1,048,576; rows past it cannot be written and are counted, so the
    // user learns that the workbook is not the whole report.
    long long lost = 0;
    auto fits = [&](lxw_row_t row) {
        if (row < LXW_ROW_MAX)
            return true;
        ++lost;
        return false;
    };
    int lastData = int(r);
    for (const Value &row : aNiz) {
        x.step();
        ++r;
        if (!fits(r))
            continue;
        x.writeRow(r, row);
        lastData = int(r);
    }

    if (totals && fits(++r)) {
        lxw_col_t c = 0;
        for (std::size_t i = 0; i < aKolone.size(); ++i) {
            const MyKOLONA &k = aKolone[i];
            if (!lxwIsVisible(k))
                continue;
            if (k.lTOTAL.isLogical() && k.lTOTAL.logical()) {
                Value total;
                if (k.bTOTAL.isCallback()) {
                    // The column list is no value; a total that needs it captures it.
                    total = k.bTOTAL.call(List{Value(), Value(int(i + 1))});
                } else if (k.aTOTAL.isList() && k.aTOTAL.list().size() >= 2) {
                    total = k.aTOTAL.list()[1];
                }
                x.writeCell(r, c, i, total, true);
            }
            ++c;
        }
    }

    if (aPosle.isList()) {
        for (const Value &row : aPosle.list()) {
            x.step();
            ++r;
            if (fits(r))
                x.writeRow(r, row);
        }
    }

    lxw_col_t c = 0;
    for (std::size_t i = 0; i < aKolone.size(); ++i) {
        if (!lxwIsVisible(aKolone[i]))
            continue;
        worksheet_set_column(x.sheet, c, c, std::min(x.widths[i], kMaxWidth), nullptr);
        ++c;
    }
    if (header)
        worksheet_freeze_panes(x.sheet, lxw_row_t(*header + 1), 0);

    if (bHook)
        bHook(x.sheet, x.book, header, lastData, x.formats);

    x.frame.End();
    lxw_error rc = workbook_close(x.book);
    if (rc != LXW_NO_ERROR) {
        // Opening a file that was never written would look like success to the user.
        MSG("Nije moguće zapisati fajl:\n" + path);
        return {};
    }
    if (lost > 0)
        MSG("Radni list prima najviše 1.048.576 redova.\nNeupisanih redova: " +
            std::to_string(lost) + "\n" + path);
    if (lOtvori)
        SHELLEXECUTE(Value(0), Value(), Value(path), Value(""), Value(), Value(1));
    return path;
}

void FUNC_LXW(const LxwBrowse &oBrowse) {
    Value post = oBrowse.bPOST_ZBIR ? oBrowse.bPOST_ZBIR(true) : Value();
    Value heading = oBrowse.bZAG_EXPORT ? oBrowse.bZAG_EXPORT(oBrowse) : Value();
    bool utf8 = oBrowse.lTREBA_CP1250.value_or(true);
    LXW_EXPORT(oBrowse.oSERVER, oBrowse.aKOLONE, oBrowse.aNIZ, oBrowse.cNASLOV, true, post, heading,
               utf8);
}

namespace {
// 1-based position of the first column whose key is exactly cPolje; 0 when none.
std::size_t columnPosition(const std::string &cPolje, const MyKOLONA_LIST &aKolone) {
    for (std::size_t i = 0; i < aKolone.size(); ++i)
        if (aKolone[i].POLJE.isText() && aKolone[i].POLJE.text() == cPolje)
            return i + 1;
    return 0;
}
}   // namespace

int LXW_KOLONA_BROJ0(const std::string &cPolje, const MyKOLONA_LIST &aKolone) {
    std::size_t pos = columnPosition(cPolje, aKolone);
    return pos ? int(pos - 1) : 0;
}

std::string LXW_KOLONA_SLOVO(const std::string &cPolje, const MyKOLONA_LIST &aKolone) {
    std::size_t pos = columnPosition(cPolje, aKolone);
    if (pos == 0)
        return {};
    // Spreadsheet column letters: A..Z, AA..AZ, BA.. and on.
    std::string letters;
    for (std::size_t n = pos; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), char('A' + (n - 1) % 26));
    return letters;
}

lxw_format *LXW_KOLONA_FORMAT(const std::string &cPolje, const MyKOLONA_LIST &aKolone,
                              const LxwFormats &aFormati) {
    std::size_t pos = columnPosition(cPolje, aKolone);
    if (pos >= 1 && pos <= aFormati.size())
        return aFormati[pos - 1];
    return nullptr;
}

void LXW_PISI_ZBIR(lxw_worksheet *oSheet, const std::string &cPolje, const MyKOLONA_LIST &aKolone,
                   const LxwFormats &aFormati, int nPoslednji, std::optional<int> nHeader) {
    if (!oSheet)
        return;
    std::string x = LXW_KOLONA_SLOVO(cPolje, aKolone);
    std::string formula = "=SUM(" + x + std::to_string(nHeader.value_or(-1) + 2) + ":" + x +
                          std::to_string(nPoslednji + 1) + ")";
    worksheet_write_formula(oSheet, lxw_row_t(nPoslednji + 1),
                            lxw_col_t(LXW_KOLONA_BROJ0(cPolje, aKolone)), formula.c_str(),
                            LXW_KOLONA_FORMAT(cPolje, aKolone, aFormati));
}

std::string CALC_ODREDI_FORMAT(int nLen, int nDec, bool lRed) {
    (void)nLen;
    // Spreadsheet programs take at most 30 decimals.
    nDec = std::clamp(nDec, 0, 30);
    std::string p = "#,##0";
    if (nDec > 0)
        p += "." + std::string(std::size_t(nDec), '0');
    return p + ";" + (lRed ? "[Red]" : "") + "-" + p + ";\"\"";
}

lxw_format *LXW_NADJI_DODAJ_FORMAT_BOJE(std::optional<int> nBack, std::optional<int> nFore,
                                        LxwColourCache &aCache, int nKolona,
                                        const MyKOLONA_LIST &aKolone, lxw_workbook *oBook) {
    for (const LxwColourFormat &e : aCache)
        if (e.column == nKolona && e.background == nBack && e.font == nFore)
            return e.format;
    if (!oBook)
        return nullptr;
    std::string numFormat;
    if (nKolona >= 0 && std::size_t(nKolona) < aKolone.size()) {
        const MyKOLONA &k = aKolone[std::size_t(nKolona)];
        std::string tip = lxwColumnType(k);
        if (tip == "N")
            numFormat = CALC_ODREDI_FORMAT(lxwWholeNumber(k.DUZ), lxwWholeNumber(k.DEC));
        else if (tip == "D")
            numFormat = "dd.mm.yyyy";
    }
    // Another column's format with the same look serves this column too: the library
    // remembers the style of the first of identical formats only and would work out the
    // style of a twin anew for each of its cells.
    for (const LxwColourFormat &e : aCache) {
        if (e.background == nBack && e.font == nFore && e.numFormat == numFormat) {
            aCache.push_back({nKolona, nBack, nFore, e.format, numFormat});
            return e.format;
        }
    }
    lxw_format *f = workbook_add_format(oBook);
    if (!numFormat.empty())
        format_set_num_format(f, numFormat.c_str());
    if (nBack)
        format_set_bg_color(f, lxwColour(*nBack));
    if (nFore)
        format_set_font_color(f, lxwColour(*nFore));
    aCache.push_back({nKolona, nBack, nFore, f, numFormat});
    return f;
}

}   // namespace veldra
