#include "srpt/srpt.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <QFont>
#include <QImage>

#include "base/numbers.h"
#include "base/picture.h"
#include "srpt/boxtext.h"
#include "srpt/position.h"

namespace veldra {

namespace {

// A text or the text a callback answers.
Value resolved(const Value &v) {
    if (v.isCallback())
        return v.call();
    return v;
}

std::string textOf(const Value &v) { return v.isText() ? v.text() : std::string(); }

// The smallest size a head or a figure is set in: still read on paper.
constexpr double kSmallestSize = 6;

// The size at which a text `widest` wide at `size` fits `room`, a little under the exact
// ratio as widths do not shrink quite in proportion; never below kSmallestSize.
double steppedDown(double size, double room, double widest) {
    return std::max(kSmallestSize, std::floor(size * room / widest * 0.95 * 10) / 10);
}

// Where the longest number of a text begins and how many bytes it takes: digits with the
// points and commas between them and a sign before them, as a line never breaks them.
std::pair<size_t, size_t> longestNumber(const std::string &text) {
    const long n = long(text.size());
    auto at = [&](long k) { return static_cast<unsigned char>(text[size_t(k)]); };
    std::pair<size_t, size_t> best{0, 0};
    long start = 0;
    for (long i = 1; i <= n; ++i) {
        if (i < n && numberGlued(at, n, i))
            continue;
        if (i - start > long(best.second) && i - start > 1)
            best = {size_t(start), size_t(i - start)};
        start = i;
    }
    return best;
}

std::string withoutLeadingBlanks(const std::string &s) {
    const auto first = s.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first);
}

// The text of a cell value: a number through the picture (or its plain text form), any
// other value as its own text.
std::string valueText(const Value &value, const Value &pict) {
    if (value.isNumber()) {
        if (pict.isText() && !pict.text().empty())
            return formatPictureWhole(value.num(), pict.text());
        return numberText(value.numberValue());
    }
    return VAR2STR(value);
}

}   // namespace

SRPT::SRPT(const std::string &cFile) : oSTXT(cFile) { TableBegin(); }

bool SRPT::Exec(bool lPrint) { return lPrint ? oSTXT.Print() : oSTXT.View(); }

// ---- tables --------------------------------------------------------------------------------

void SRPT::TableBegin() {
    aKOLONE.clear();
    lTAB_IMA_ZAGLAVLJE = false;
    bTAB_EXTRA_ZAGLAVLJE = nullptr;
    nBROJAC_KOLONA = 1;
    nBROJAC_REDOVA = 0;
    cOKVIR.clear();
    nOKVIR_SINGLE = 1;
    nOKVIR_OUTER = 2;
    ncRAZMAK_LEVO = Value(0);
    row_.clear();
    started_ = false;
    headerHeight_ = 0;
    bodyTop_ = -1;
}

void SRPT::TableFrame(const std::string &cFrame) { cOKVIR = cFrame; }
void SRPT::TableFrameSingleWidth(double nWidth) { nOKVIR_SINGLE = nWidth; }
void SRPT::TableFrameOuterWidth(double nWidth) { nOKVIR_OUTER = nWidth; }

void SRPT::TableExtraHeader(ExtraHeader bHeader) {
    bTAB_EXTRA_ZAGLAVLJE = std::move(bHeader);
    if (bTAB_EXTRA_ZAGLAVLJE)
        lTAB_IMA_ZAGLAVLJE = true;
}

void SRPT::TableSpaceLeft(const Value &xLeft) { ncRAZMAK_LEVO = xLeft; }

// A row's lines are drawn after its cells (see drawRow), so a row moved to a new page
// already has its top line; only the flag is left to clear.
void SRPT::closeRow() {
    oSTXT.lSKOCIO_NA_NOVU_STRANU = false;
    VERTIKALNE_LINIJE(false);
    oSTXT.NewRow();
}

void SRPT::TableEnd() {
    flushRow();
    closeRow();
    HORIZONTALNA_LINIJA(true);
}

// ---- columns -------------------------------------------------------------------------------

void SRPT::AddColumn(const Value &xHead, const Value &xWidth, const std::string &cAlign,
                     const std::string &cHeadAlign) {
    aKOLONE.push_back(Column{xHead, xWidth, cAlign, cHeadAlign});
    if (!xHead.isNil())
        lTAB_IMA_ZAGLAVLJE = true;
}

void SRPT::ColumnBegin() { aELE_KOLONE = Column{}; }

void SRPT::ColumnHead(const Value &xHead) {
    aELE_KOLONE.head = xHead;
    if (!xHead.isNil())
        lTAB_IMA_ZAGLAVLJE = true;
}

void SRPT::ColumnWidth(const Value &xWidth) { aELE_KOLONE.width = xWidth; }
void SRPT::ColumnAlign(const std::string &cAlign) { aELE_KOLONE.align = cAlign; }
void SRPT::ColumnHeadAlign(const std::string &cAlign) { aELE_KOLONE.headAlign = cAlign; }
void SRPT::ColumnEnd() { aKOLONE.push_back(aELE_KOLONE); }

// ---- layout --------------------------------------------------------------------------------

double SRPT::widthUnits(const Value &w) const {
    if (w.isNumber())
        return w.num();
    if (w.isText())
        return positionValue(w.text(), oSTXT.nPAGE_W);
    return 0;
}

double SRPT::INIT_X1() const { return widthUnits(ncRAZMAK_LEVO); }

void SRPT::ODREDI_X12_ZAGLAVLJA() {
    double x = INIT_X1();
    for (Column &c : aKOLONE) {
        c.x1 = x;
        c.x2 = x + widthUnits(c.width);
        x = c.x2;
    }
}

void SRPT::line(double x1, double y1, double x2, double y2, double width) {
    oSTXT.BeginElement("LINE");
    oSTXT.nX1 = x1;
    oSTXT.nY1 = y1;
    oSTXT.nX2 = x2;
    oSTXT.nY2 = y2;
    oSTXT.PenWidth(width);
    oSTXT.EndElement();
}

void SRPT::HORIZONTALNA_LINIJA(bool lStrong) {
    if (cOKVIR.empty())
        return;
    double width = nOKVIR_SINGLE;
    if (lStrong && cOKVIR == "OUTER")
        width = nOKVIR_OUTER;
    else if (lStrong && cOKVIR != "SINGLE")
        width = 1;
    // Absolute x: from the left space to the page rect's right edge, whatever the columns.
    const double y = oSTXT.nY;
    line(INIT_X1(), y, oSTXT.nPAGE_W, y, width);
}

void SRPT::VERTIKALNE_LINIJE(bool lHeader) {
    if (cOKVIR.empty() || aKOLONE.empty())
        return;
    const bool outer = cOKVIR == "OUTER", single = cOKVIR == "SINGLE";
    const double y = oSTXT.nY, h = oSTXT.nPRETH_TEXT_H;
    // Lines of no length (a table closed before its first cell) would only leave dots.
    if (h <= 0)
        return;
    const double border = outer ? nOKVIR_OUTER : single ? nOKVIR_SINGLE : 1;
    for (size_t i = 0; i < aKOLONE.size(); ++i) {
        double width = nOKVIR_SINGLE;
        if (lHeader)
            width = border;
        else if (i == 0 && outer)
            width = nOKVIR_OUTER;
        const double x = oSTXT.nX + aKOLONE[i].x1;
        line(x, y, x, y + h, width);
    }
    const double x = oSTXT.nX + aKOLONE.back().x2;
    line(x, y, x, y + h, border);
}

// A head whose longest word is wider than its column is set smaller, down to a size still
// read on paper; what is still too wide then wraps inside the column.
std::optional<double> SRPT::headFontSize(const Column &c, const std::string &text) {
    const double size = oSTXT.oFONT ? oSTXT.oFONT->pointSizeF() : 0;
    const double room = c.x2 - c.x1;
    if (size <= kSmallestSize || room <= 0 || text.empty())
        return std::nullopt;
    double widest = 0;
    std::string word;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ' || text[i] == '\n' || text[i] == '\r') {
            if (!word.empty())
                widest = std::max(widest, oSTXT.NaturalWidth(word));
            word.clear();
        } else {
            word += text[i];
        }
    }
    if (widest <= room)
        return std::nullopt;
    return steppedDown(size, room, widest);
}

// A number wider than its column is set smaller, as a head is, rather than broken between
// its digits: a figure is read whole or misread. A cell given its own size keeps it.
std::optional<double> SRPT::numberFontSize(const PendingCell &c) {
    const double room = c.x2 - c.x1;
    if (c.text.size() < 2 || room <= 8)
        return std::nullopt;
    // The layout's box is whole units wide; a figure keeps a little air on its sides, so that
    // two in neighbouring cells never read as one.
    const double fit = std::floor(room) - 4;
    // Most cells are far narrower than their column: counting their characters tells.
    if (!digitWidthSet_ || digitFontName_ != c.fontName || digitFontSize_ != c.fontSize ||
        digitFontBold_ != c.bold) {
        cellFont(c);
        digitWidth_ = 0;
        for (char d = '0'; d <= '9'; ++d)
            digitWidth_ = std::max(digitWidth_, oSTXT.NaturalWidth(std::string(1, d)));
        digitWidthSet_ = true;
        digitFontName_ = c.fontName;
        digitFontSize_ = c.fontSize;
        digitFontBold_ = c.bold;
    }
    if (double(c.text.size()) * digitWidth_ <= fit)
        return std::nullopt;
    const auto [at, length] = longestNumber(c.text);
    if (length < 2 || double(length) * digitWidth_ <= fit)
        return std::nullopt;
    cellFont(c);
    const std::string number = c.text.substr(at, length);
    double widest = oSTXT.NaturalWidth(number);
    const double size = oSTXT.oFONT ? oSTXT.oFONT->pointSizeF() : 0;
    if (widest <= fit || size <= kSmallestSize)
        return std::nullopt;
    // Glyph widths are rounded to the device's units, so a size is tried before it is taken.
    double smaller = steppedDown(size, fit, widest);
    for (int tries = 0; tries < 20 && smaller > kSmallestSize; ++tries) {
        oSTXT.FontSize(smaller);
        widest = oSTXT.NaturalWidth(number);
        if (widest <= fit)
            break;
        smaller =
            std::max(kSmallestSize, std::min(smaller - 0.1, steppedDown(smaller, fit, widest)));
    }
    oSTXT.FontSize(size);
    fontSet_ = false;
    return smaller;
}

double SRPT::standardHeaderHeight() {
    ODREDI_X12_ZAGLAVLJA();
    double h = 0;
    const double size = oSTXT.oFONT ? oSTXT.oFONT->pointSizeF() : 0;
    for (const Column &c : aKOLONE) {
        const std::string text = textOf(resolved(c.head));
        const auto smaller = headFontSize(c, text);
        if (smaller)
            oSTXT.FontSize(*smaller);
        h = std::max(h, oSTXT.RegionHeight(text, c.x1, c.x2));
        if (smaller)
            oSTXT.FontSize(size);
    }
    return h;
}

void SRPT::TAB_STD_ZAGLAVLJE() {
    ODREDI_X12_ZAGLAVLJA();
    for (const Column &c : aKOLONE) {
        const std::string text = textOf(resolved(c.head));
        oSTXT.BeginElement("TEXT_REGION");
        oSTXT.Text(text);
        oSTXT.X1(Value(Number{c.x1, 0}));
        oSTXT.Y1();
        oSTXT.X2(Value(Number{c.x2, 0}));
        oSTXT.Y2();
        oSTXT.Align(c.headAlign.empty() ? c.align : c.headAlign);
        const double size = oSTXT.oFONT->pointSizeF();
        const auto smaller = headFontSize(c, text);
        if (smaller)
            oSTXT.FontSize(*smaller);
        oSTXT.EndElement();
        if (smaller)
            oSTXT.FontSize(size);
    }
    VERTIKALNE_LINIJE(true);
    HORIZONTALNA_LINIJA(true);
    oSTXT.NewRow();
    HORIZONTALNA_LINIJA(true);
}

void SRPT::headerStep() {
    const double top = oSTXT.nY;
    if (lTAB_IMA_ZAGLAVLJE) {
        if (bTAB_EXTRA_ZAGLAVLJE) {
            bTAB_EXTRA_ZAGLAVLJE(*this);
            ODREDI_X12_ZAGLAVLJA();
        } else {
            TAB_STD_ZAGLAVLJE();
        }
        oSTXT.nPRETH_TEXT_H = 0;
    } else {
        ODREDI_X12_ZAGLAVLJA();
        HORIZONTALNA_LINIJA(true);
    }
    headerHeight_ = oSTXT.nY - top;
    bodyTop_ = top <= 0 ? oSTXT.nY : -1;
}

// ---- cells ---------------------------------------------------------------------------------

void SRPT::AddCell(const Value &xText, const Value &cAlign, const Value &xValue,
                   const Value &cImage, const Value &cPict, const Value &cFontName,
                   const Value &nFontSize, const Value &lBold, const Value &nFill) {
    if (nBROJAC_REDOVA == 0 && row_.empty())
        ODREDI_X12_ZAGLAVLJA();
    if (nBROJAC_KOLONA == 1) {
        flushRow();
        ++nBROJAC_REDOVA;
    }

    static const Column noColumn;
    const bool haveColumn = nBROJAC_KOLONA >= 1 && size_t(nBROJAC_KOLONA) <= aKOLONE.size();
    const Column &column = haveColumn ? aKOLONE[size_t(nBROJAC_KOLONA - 1)] : noColumn;

    PendingCell cell;
    cell.x1 = column.x1;
    cell.x2 = column.x2;
    const Value text = resolved(xText);
    const Value value = text.isNil() ? resolved(xValue) : Value();
    if (!text.isNil()) {
        cell.text = textOf(text);
    } else if (!value.isNil()) {
        cell.text = withoutLeadingBlanks(valueText(value, cPict));
    } else if (cImage.isText()) {
        cell.image = true;
        cell.text = cImage.text();
    }
    // A cell without content still takes its place (and its fill) in the row.
    cell.align = cAlign.isText() && !cAlign.text().empty() ? cAlign.text() : column.align;
    cell.fontName = cFontName.isText() ? cFontName.text() : std::string();
    if (nFontSize.isNumber())
        cell.fontSize = nFontSize.num();
    cell.bold = lBold.isLogical() && lBold.logical();
    cell.fill = nFill.isNumber() ? int(nFill.num()) : 0;
    if (!cell.image && !cell.fontSize)
        cell.fontSize = numberFontSize(cell);
    row_.push_back(std::move(cell));

    ++nBROJAC_KOLONA;
    if (size_t(nBROJAC_KOLONA) > aKOLONE.size()) {
        nBROJAC_KOLONA = 1;
        flushRow();
    }
}

// ---- rows and pages ------------------------------------------------------------------------

// Cells mostly share one font: setting it again for each (to measure, then to draw) would
// cost more than the rest of the cell.
void SRPT::cellFont(const PendingCell &c) {
    if (fontSet_ && fontVersion_ == oSTXT.FontVersion() && fontName_ == c.fontName &&
        fontSize_ == c.fontSize && fontBold_ == c.bold)
        return;
    if (!oSTXT.oPAINT)
        oSTXT.BeginElement("");   // the painter and its font exist from the first element
    oSTXT.FontName(c.fontName);
    oSTXT.FontSize(c.fontSize);
    oSTXT.FontBold(c.bold);
    fontSet_ = true;
    fontVersion_ = oSTXT.FontVersion();
    fontName_ = c.fontName;
    fontSize_ = c.fontSize;
    fontBold_ = c.bold;
}

double SRPT::cellHeight(const PendingCell &c) {
    if (c.image) {
        const QImage img(QString::fromStdString(c.text));
        const double w = std::max(c.x2 - c.x1, oSTXT.nTEXT_W);
        return img.isNull() || img.width() == 0 ? 0 : double(img.height()) / img.width() * w;
    }
    if (c.text.empty())
        return 0;
    cellFont(c);
    return oSTXT.RegionHeight(c.text, c.x1, c.x2, c.align);
}

double SRPT::rowHeight(const std::vector<PendingCell> &cells) {
    double h = 0;
    for (const PendingCell &c : cells)
        h = std::max(h, cellHeight(c));
    return h;
}

void SRPT::drawCell(const PendingCell &c) {
    if (c.image) {
        oSTXT.BeginElement("IMAGE_REGION");
        oSTXT.ImageFile(c.text);
    } else {
        oSTXT.BeginElement("TEXT_REGION");
        oSTXT.Text(c.text);
    }
    oSTXT.X1(Value(Number{c.x1, 0}));
    oSTXT.Y1();
    oSTXT.X2(Value(Number{c.x2, 0}));
    oSTXT.Y2();
    oSTXT.Align(c.align);
    cellFont(c);
    oSTXT.BrushStyle(c.fill);
    oSTXT.EndElement();
}

// The cells first (their fills), then the line at the row's top over them: the line under
// the header or the one between two rows stays visible.
void SRPT::drawRow(const std::vector<PendingCell> &cells) {
    for (const PendingCell &c : cells)
        drawCell(c);
    HORIZONTALNA_LINIJA(topStrong_);
}

// A new page within the table: the last row on this page gets its line underneath, and the
// new page starts with the column headings again.
void SRPT::tablePage() {
    HORIZONTALNA_LINIJA(false);
    oSTXT.NewPage();
    oSTXT.nPRETH_TEXT_H = 0;
    if (lTAB_IMA_ZAGLAVLJE)
        headerStep();
    topStrong_ = lTAB_IMA_ZAGLAVLJE;
}

// The first lines of each cell that fit into room; the cells keep the rest. At a page's top
// every cell gives at least one line, so a row always moves on.
std::vector<SRPT::PendingCell> SRPT::takeLines(std::vector<PendingCell> &cells, double room,
                                               bool atTop) {
    std::vector<PendingCell> now = cells;
    for (size_t i = 0; i < cells.size(); ++i) {
        PendingCell &c = cells[i];
        if (c.image || c.text.empty()) {
            c.text.clear();
            c.image = false;
            continue;
        }
        cellFont(c);
        const std::vector<std::string> lines = oSTXT.RegionLines(c.text, c.x1, c.x2);
        auto joined = [&](size_t k) {
            std::string t;
            for (size_t j = 0; j < k; ++j)
                t += (j ? "\n" : "") + lines[j];
            return t;
        };
        auto fits = [&](size_t k) {
            return oSTXT.RegionHeight(joined(k), c.x1, c.x2, c.align) <= room;
        };
        const double lineH = lines.empty() ? 1 : oSTXT.RegionHeight(lines[0], c.x1, c.x2);
        size_t k = std::min(lines.size(), size_t(std::max(0.0, room / std::max(1.0, lineH))));
        while (k < lines.size() && fits(k + 1))
            ++k;
        while (k > 0 && !fits(k))
            --k;
        if (k == 0 && atTop && !lines.empty())
            k = 1;
        now[i].text = joined(k);
        std::string rest;
        for (size_t j = k; j < lines.size(); ++j)
            rest += (j > k ? "\n" : "") + lines[j];
        c.text = rest;
    }
    return now;
}

// A row is drawn where it fits whole: on this page, else on the next one under the
// headings; a row taller than a whole page is drawn line by line over as many pages as it
// takes. No row runs past the page's bottom.
void SRPT::flushRow() {
    if (row_.empty())
        return;
    std::vector<PendingCell> cells = std::move(row_);
    row_.clear();
    const double pageH = oSTXT.nPAGE_H;
    if (!started_) {
        started_ = true;
        const double head =
            lTAB_IMA_ZAGLAVLJE && !bTAB_EXTRA_ZAGLAVLJE ? standardHeaderHeight() : 0;
        if (oSTXT.nY > 0 && oSTXT.nY + head + rowHeight(cells) > pageH) {
            oSTXT.NewPage();
            oSTXT.nPRETH_TEXT_H = 0;
        }
        headerStep();
        topStrong_ = true;
    } else {
        closeRow();
        topStrong_ = false;
    }
    for (;;) {
        const double h = rowHeight(cells);
        const double room = pageH - oSTXT.nY;
        const bool atTop = oSTXT.nY == bodyTop_;
        if (oSTXT.nY < pageH && h <= room) {
            drawRow(cells);
            return;
        }
        if (!atTop && h <= pageH - headerHeight_) {
            tablePage();
            continue;
        }
        std::vector<PendingCell> now = takeLines(cells, room, atTop);
        if (rowHeight(now) <= 0 && !atTop) {
            tablePage();
            continue;
        }
        drawRow(now);
        if (rowHeight(cells) <= 0)
            return;
        closeRow();
        tablePage();
    }
}

void SRPT::CellBegin() { aELE_CELL = Cell{}; }
void SRPT::CellText(const Value &xText) { aELE_CELL.text = xText; }
void SRPT::CellAlign(const Value &cAlign) { aELE_CELL.align = cAlign; }
void SRPT::CellValue(const Value &xValue) { aELE_CELL.value = xValue; }
void SRPT::CellImage(const Value &cImage) { aELE_CELL.image = cImage; }
void SRPT::CellPict(const Value &cPict) { aELE_CELL.pict = cPict; }
void SRPT::CellFontName(const Value &cName) { aELE_CELL.fontName = cName; }
void SRPT::CellFontSize(const Value &nSize) { aELE_CELL.fontSize = nSize; }
void SRPT::CellFontBold(const Value &lBold) { aELE_CELL.bold = lBold; }
void SRPT::CellBrushStyle(const Value &nFill) { aELE_CELL.fill = nFill; }

void SRPT::CellEnd() {
    const Cell &c = aELE_CELL;
    AddCell(c.text, c.align, c.value, c.image, c.pict, c.fontName, c.fontSize, c.bold, c.fill);
}

}   // namespace veldra
