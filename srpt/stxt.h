#pragma once
// Page painter: places texts, text regions, lines and images on the pages of a PDF document
// (a Qt printer in screen-resolution mode) against a cursor that moves across and down the
// page. One object writes one document. A PDF file is written by our own writer from glyph
// runs that Qt lays out (each distinct text once, for measuring and drawing alike); without
// an output file the pages go to the printer through Qt.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

class QPrinter;
class QRect;
class QString;
class QPainter;
class QFont;
class QTextDocument;
class QTextOption;
class QImage;

namespace veldra {

class PdfWriter;
struct BoxText;

class STXT {
public:
    // Paints the page header through the painter it is given (see Header).
    using HeaderCallback = std::function<void(STXT &)>;

    // New(cFile): an empty cFile leaves the output file unset (see FileName).
    explicit STXT(const std::string &cFile = {});
    ~STXT();
    STXT(const STXT &) = delete;
    STXT &operator=(const STXT &) = delete;

    // Set-up, valid before the first element.
    void FileName(const std::string &cFile);
    void PrinterName(const std::string &cName);
    void Orientation(std::string_view cOrient);   // "P", "L"; anything else leaves it
    void PaperSize(std::string_view cPaper);      // "A4"; anything else leaves it
    // cUnit "mm" gives millimetres, anything else (also empty) points.
    void PageMargins(double nLeft, double nTop, double nRight, double nBottom,
                     std::string_view cUnit = {});
    void DefaultFontName(const std::string &cName);
    void DefaultFontSize(double nSize);

    // Elements: BeginElement, setters, EndElement. Kinds: "TEXT", "TEXT_REGION", "LINE",
    // "IMAGE", "IMAGE_REGION".
    void BeginElement(std::string_view cKind);
    void EndElement();
    void Text(const std::string &cText);
    void Align(const std::string &cAlign);   // "L", "R", "C"; empty = none
    void PenWidth(double nWidth);
    void ImageFile(const std::string &cFile);
    void BrushStyle(std::optional<int> nColor);   // Qt::GlobalColor number; none = no fill

    // Position values: Nil = the cursor, a number, or a text ("50%", "10mm", "120").
    // cMode: "A" absolute, "R" relative, empty = the default of the value's form.
    double X1(const Value &x = {});
    double X2(const Value &x = {});
    double Y1(const Value &y = {}, std::string_view cMode = {});
    double Y2(const Value &y = {}, std::string_view cMode = {});

    // Font setters work on the current font; valid after the first BeginElement.
    void FontName(const std::string &cName = {});      // empty = the default family
    void FontSize(std::optional<double> nSize = {});   // none = the default size
    void FontBold(bool lOn);
    void FontItalic(bool lOn);
    void FontUnderline(bool lOn);
    void SetStretch(int nStretch);
    int GetStretch() const;

    // Cursor.
    void NewRow(const Value &y = {}, std::string_view cMode = {});
    void SameRow(const Value &x = {});
    void NewPage();

    // Page header callback: stored by Header, measured (never drawn) by ODREDI_VISINU_HEADERA.
    void Header(HeaderCallback bHead);
    void ODREDI_VISINU_HEADERA();

    // End the document. View also opens the file with the desktop's PDF viewer.
    // Both answer false (after telling the user) when the output could not be written.
    bool View();
    bool Print();

    // True once the output could not be opened for writing: painting then has no effect.
    bool WriteFailed() const { return writeFailed_; }

    // Members (read and written directly by the table builder and by tests).
    std::unique_ptr<QPrinter> oPRN;
    std::string cTIP;
    std::unique_ptr<QPainter> oPAINT;
    double nPAGE_H = 0;
    double nPAGE_W = 0;
    std::shared_ptr<QFont> oFONT;
    std::string cFILENAME;
    std::string cTEXT;
    std::optional<int> qBRUSH_STYLE;
    double nX = 0;
    double nY = 0;
    double nTEXT_W = 0;
    double nTEXT_H = 0;
    double nPRETH_TEXT_H = 0;
    double nPRETH_TEXT_W = 0;
    std::optional<double> nX1, nY1, nX2, nY2;
    std::optional<double> nPEN_WIDTH;
    std::string cALIGN;
    std::string cIMAGE_FN;
    std::string cDEF_FONT_NAME = "Courier New";
    double nDEF_FONT_SIZE = 12;
    bool lSKOCIO_NA_NOVU_STRANU = false;
    std::unique_ptr<QTextDocument> oTD;
    std::unique_ptr<QTextOption> oTO;
    bool lDRAW = true;
    HeaderCallback bHEAD;
    double nVISINA_HEAD = 0;
    bool lPRVI_ISPIS_NA_STRANI = true;

    // Measuring without drawing, in the current font, as a "TEXT_REGION" from x1 to x2 with
    // both y at the cursor would be: its text's height, the lines its text wraps into, and
    // the width of a text's widest line unwrapped.
    double RegionHeight(const std::string &cText, double x1, double x2,
                        const std::string &cAlign = "L");
    std::vector<std::string> RegionLines(const std::string &cText, double x1, double x2);
    double NaturalWidth(const std::string &cText);

    // Grows with every change of the font the painter measures and draws with.
    unsigned FontVersion() const { return fontVersion_; }

    // Pages begun so far (1 after the first element).
    int pageCount() const { return pages_; }

private:
    void readPageRect();
    void beginPainting();
    void startNewPage();
    double xValue(const Value &x) const;   // a text position value along the width
    double yValue(const Value &y) const;   // ... along the height
    double setY(std::optional<double> &member, const Value &y, std::string_view cMode);
    void applyFont();
    void changeFont(const std::function<void(QFont &)> &change);
    void drawRichText(const QRect &box, int hAlign);
    void drawRichTextPdf(const QRect &box, int hAlign);
    QRect measure(const QRect &box, int flags, const QString &text);
    const BoxText &laidOut(const QString &text, int flags, int width);
    void drawPlain(const QRect &box, int flags, const QString &text);
    void endText();
    void endTextRegion();
    void endLine();
    void endImage();
    void endImageRegion();
    bool finish(bool open);

    struct MeasureCache;
    std::unique_ptr<MeasureCache> measured_;
    std::unique_ptr<PdfWriter> pdf_;    // set when the output is a PDF file
    std::unique_ptr<QImage> scratch_;   // what the painter works on meanwhile
    bool painting_ = false;             // the painter was begun on the device
    bool writeFailed_ = false;
    bool ended_ = false;
    int pages_ = 0;
    unsigned fontVersion_ = 0;
};

}   // namespace veldra
