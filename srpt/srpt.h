#pragma once
// Table builder: lays out framed tables, cell by cell and row after row, on the pages of the
// page painter it owns. Several tables can follow one another in one document.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "srpt/stxt.h"

namespace veldra {

class SRPT {
public:
    // Paints its own header through the builder's painter and leaves the cursor below it.
    using ExtraHeader = std::function<void(SRPT &)>;

    // One column: head (text or callback, Nil = none), width (units, "50%", "20mm", "120"),
    // alignment and head alignment (empty = none), edges computed at the table's first cell.
    struct Column {
        Value head;
        Value width;
        std::string align;
        std::string headAlign;
        double x1 = 0;
        double x2 = 0;
    };
    // One cell, in the order of AddCell's parameters; Nil = not given.
    struct Cell {
        Value text, align, value, image, pict, fontName, fontSize, bold, fill;
    };

    // New(cFile): the painter is made with cFile (empty = no output file yet).
    explicit SRPT(const std::string &cFile = {});

    // Set-up, passed on to the painter.
    void FileName(const std::string &cFile) { oSTXT.FileName(cFile); }
    void Orientation(std::string_view cOrient) { oSTXT.Orientation(cOrient); }
    void PaperSize(std::string_view cPaper) { oSTXT.PaperSize(cPaper); }
    void PageMargins(double nLeft, double nTop, double nRight, double nBottom,
                     std::string_view cUnit = {}) {
        oSTXT.PageMargins(nLeft, nTop, nRight, nBottom, cUnit);
    }
    void DefaultFontName(const std::string &cName) { oSTXT.DefaultFontName(cName); }
    void DefaultFontSize(double nSize) { oSTXT.DefaultFontSize(nSize); }

    // Ends the document: false views it (end and open), true only ends it.
    // Answers false when the output could not be written (the user has been told).
    bool Exec(bool lPrint = false);

    // Tables.
    void TableBegin();
    void TableFrame(const std::string &cFrame);   // "", "SINGLE", "OUTER"
    void TableFrameSingleWidth(double nWidth);
    void TableFrameOuterWidth(double nWidth);
    void TableExtraHeader(ExtraHeader bHeader);
    void TableSpaceLeft(const Value &xLeft);
    void TableEnd();

    // Columns.
    void AddColumn(const Value &xHead, const Value &xWidth, const std::string &cAlign = {},
                   const std::string &cHeadAlign = {});
    void ColumnBegin();
    void ColumnHead(const Value &xHead);
    void ColumnWidth(const Value &xWidth);
    void ColumnAlign(const std::string &cAlign);
    void ColumnHeadAlign(const std::string &cAlign);
    void ColumnEnd();

    // Cells: text (or callback), alignment, value (or callback), image file, picture,
    // font name, font size, bold, fill colour (Qt::GlobalColor number).
    void AddCell(const Value &xText = {}, const Value &cAlign = {}, const Value &xValue = {},
                 const Value &cImage = {}, const Value &cPict = {}, const Value &cFontName = {},
                 const Value &nFontSize = {}, const Value &lBold = {}, const Value &nFill = {});
    void CellBegin();
    void CellText(const Value &xText);
    void CellAlign(const Value &cAlign);
    void CellValue(const Value &xValue);
    void CellImage(const Value &cImage);
    void CellPict(const Value &cPict);
    void CellFontName(const Value &cName);
    void CellFontSize(const Value &nSize);
    void CellFontBold(const Value &lBold);
    void CellBrushStyle(const Value &nFill);
    void CellEnd();

    // Own steps.
    double INIT_X1() const;
    void ODREDI_X12_ZAGLAVLJA();
    void TAB_STD_ZAGLAVLJE();
    void HORIZONTALNA_LINIJA(bool lStrong);
    void VERTIKALNE_LINIJE(bool lHeader);
    // The height the standard header row of the current columns takes (heads made smaller
    // where they do not fit included).
    double standardHeaderHeight();

    // Members.
    STXT oSTXT;
    std::vector<Column> aKOLONE;
    bool lTAB_IMA_ZAGLAVLJE = false;
    int nBROJAC_KOLONA = 1;
    int nBROJAC_REDOVA = 0;
    std::string cOKVIR;
    double nOKVIR_SINGLE = 1;
    double nOKVIR_OUTER = 2;
    Column aELE_KOLONE;
    Cell aELE_CELL;
    ExtraHeader bTAB_EXTRA_ZAGLAVLJE;
    Value ncRAZMAK_LEVO = Value(0);

private:
    // A cell as given, drawn when its row is complete.
    struct PendingCell {
        std::string text;   // or the image file
        bool image = false;
        std::string align, fontName;
        std::optional<double> fontSize;
        bool bold = false;
        int fill = 0;
        double x1 = 0, x2 = 0;
    };

    double widthUnits(const Value &w) const;
    void headerStep();
    void closeRow();
    std::optional<double> headFontSize(const Column &c, const std::string &text);
    std::optional<double> numberFontSize(const PendingCell &c);
    void cellFont(const PendingCell &c);
    double cellHeight(const PendingCell &c);
    double rowHeight(const std::vector<PendingCell> &cells);
    void drawCell(const PendingCell &c);
    void drawRow(const std::vector<PendingCell> &cells);
    void tablePage();
    std::vector<PendingCell> takeLines(std::vector<PendingCell> &cells, double room, bool atTop);
    void flushRow();

    std::vector<PendingCell> row_;   // the cells of the row being given
    bool started_ = false;           // the table's first row has been drawn
    bool topStrong_ = false;         // the row's top line is the header's or the top border
    double headerHeight_ = 0;        // what the table's heading takes at a page's top
    double bodyTop_ = -1;            // where rows begin on a page the table began at its top
    // The cell font last set, and the painter's font version it left.
    bool fontSet_ = false;
    unsigned fontVersion_ = 0;
    std::string fontName_;
    std::optional<double> fontSize_;
    bool fontBold_ = false;
    // The widest digit in the cell font last asked for.
    bool digitWidthSet_ = false;
    std::string digitFontName_;
    std::optional<double> digitFontSize_;
    bool digitFontBold_ = false;
    double digitWidth_ = 0;
    void line(double x1, double y1, double x2, double y2, double width);
};

}   // namespace veldra
