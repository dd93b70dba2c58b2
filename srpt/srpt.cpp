#include "srpt/srpt.h"

#include <string>

#include "base/numbers.h"
#include "base/picture.h"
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

std::string withoutLeadingBlanks(const std::string &s) {
    const auto first = s.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first);
}

// The text of a cell value: a number through the picture (or its plain text form), any
// other value as its own text.
std::string valueText(const Value &value, const Value &pict) {
    if (value.isNumber()) {
        if (pict.isText() && !pict.text().empty())
            return formatPicture(value.num(), pict.text());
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

void SRPT::closeRow() {
    if (oSTXT.lSKOCIO_NA_NOVU_STRANU) {
        HORIZONTALNA_LINIJA(false);
        oSTXT.lSKOCIO_NA_NOVU_STRANU = false;
    }
    VERTIKALNE_LINIJE(false);
    oSTXT.NewRow();
}

void SRPT::TableEnd() {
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

void SRPT::TAB_STD_ZAGLAVLJE() {
    ODREDI_X12_ZAGLAVLJA();
    for (const Column &c : aKOLONE) {
        oSTXT.BeginElement("TEXT_REGION");
        oSTXT.Text(textOf(resolved(c.head)));
        oSTXT.X1(Value(Number{c.x1, 0}));
        oSTXT.Y1();
        oSTXT.X2(Value(Number{c.x2, 0}));
        oSTXT.Y2();
        oSTXT.Align(c.headAlign.empty() ? c.align : c.headAlign);
        oSTXT.EndElement();
    }
    VERTIKALNE_LINIJE(true);
    HORIZONTALNA_LINIJA(true);
    oSTXT.NewRow();
    HORIZONTALNA_LINIJA(true);
}

void SRPT::headerStep() {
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
}

// ---- cells ---------------------------------------------------------------------------------

void SRPT::AddCell(const Value &xText, const Value &cAlign, const Value &xValue,
                   const Value &cImage, const Value &cPict, const Value &cFontName,
                   const Value &nFontSize, const Value &lBold, const Value &nFill) {
    if (nBROJAC_REDOVA == 0)
        headerStep();
    if (nBROJAC_KOLONA == 1) {
        if (nBROJAC_REDOVA != 0) {
            closeRow();
            HORIZONTALNA_LINIJA(false);
        }
        ++nBROJAC_REDOVA;
    }

    static const Column noColumn;
    const bool haveColumn = nBROJAC_KOLONA >= 1 && size_t(nBROJAC_KOLONA) <= aKOLONE.size();
    const Column &column = haveColumn ? aKOLONE[size_t(nBROJAC_KOLONA - 1)] : noColumn;

    const Value text = resolved(xText);
    const Value value = text.isNil() ? resolved(xValue) : Value();
    if (!text.isNil()) {
        oSTXT.BeginElement("TEXT_REGION");
        oSTXT.Text(textOf(text));
    } else if (!value.isNil()) {
        oSTXT.BeginElement("TEXT_REGION");
        oSTXT.Text(withoutLeadingBlanks(valueText(value, cPict)));
    } else if (cImage.isText()) {
        oSTXT.BeginElement("IMAGE_REGION");
        oSTXT.ImageFile(cImage.text());
    } else {
        // A cell without content still takes its place (and its fill) in the row.
        oSTXT.BeginElement("TEXT_REGION");
        oSTXT.Text(std::string());
    }

    oSTXT.X1(Value(Number{column.x1, 0}));
    oSTXT.Y1();
    oSTXT.X2(Value(Number{column.x2, 0}));
    oSTXT.Y2();
    oSTXT.Align(cAlign.isText() && !cAlign.text().empty() ? cAlign.text() : column.align);
    oSTXT.FontName(cFontName.isText() ? cFontName.text() : std::string());
    oSTXT.FontSize(nFontSize.isNumber() ? std::optional<double>(nFontSize.num()) : std::nullopt);
    oSTXT.FontBold(lBold.isLogical() && lBold.logical());
    oSTXT.BrushStyle(nFill.isNumber() ? int(nFill.num()) : 0);
    oSTXT.EndElement();

    ++nBROJAC_KOLONA;
    if (size_t(nBROJAC_KOLONA) > aKOLONE.size())
        nBROJAC_KOLONA = 1;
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
