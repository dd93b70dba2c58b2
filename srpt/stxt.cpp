/*
 * Paints a document page by page with a cursor (nX, nY) and a current element: BeginElement picks
 * the kind, setters fill in its text, alignment, corners, pen, image and fill, and EndElement
 * measures and draws it and grows the row metrics that NewRow and SameRow move the cursor by.
 * Painting starts lazily, on the first element or measurement. A PDF output file is written by the
 * PdfWriter while the QPainter paints only a 1×1 scratch image for its metrics; any other output
 * goes through QPainter on the QPrinter. Measurements are cached per font in MeasureCache, and a
 * real font change clears the rect cache. finish ends the document once, checks a written PDF for
 * its end marker and tells the user when writing failed.
 */
#include "srpt/stxt.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

#include "base/codepage.h"
#include "base/files.h"
#include "base/msgbox.h"
#include "base/numbers.h"
#include "srpt/boxtext.h"
#include "srpt/pdfwriter.h"
#include "srpt/position.h"
#include "ui/libqt.h"

namespace veldra {

namespace {

// Word wrap and trailing spaces kept: the flags every text is measured and drawn with.
constexpr int kTextFlags = Qt::TextWordWrap | Qt::TextIncludeTrailingSpaces;

// The device takes whole units; fractions are cut toward zero.
int whole(double v) {
    // NaN and infinities become 0; anything else is truncated and clamped to ±1e9 so the int cast
    // cannot overflow, e.g. 12.9 → 12 and -3.7 → -3.
    if (!std::isfinite(v))
        return 0;
    return int(std::clamp(std::trunc(v), -1e9, 1e9));
}

// Any closing tag makes a text rich: "a </b>" counts, "a < b" does not.
bool isRichText(const std::string &text) { return text.find("</") != std::string::npos; }

QString toQt(const std::string &text) { return textToQt(text); }

std::string trimmed(const std::string &text) {
    // Only spaces are trimmed, not tabs or line breaks; an empty or all-space text gives an empty
    // string, and "  a b " gives "a b".
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A complete PDF ends with its end-of-file marker; anything short of it was cut off while
// writing (a full disk, a vanished folder).
bool pdfIsComplete(const QString &path) {
    QFile f(path);
    // Only the last 64 bytes at most are read; a file that cannot be opened or is under 8 bytes
    // counts as incomplete.
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = f.size();
    if (size < 8)
        return false;
    const qint64 tail = std::min<qint64>(size, 64);
    if (!f.seek(size - tail))
        return false;
    return f.read(tail).contains("%%EOF");
}

}   // namespace

// Reports repeat the same few texts (types, names, amounts) row after row; measuring one is
// a whole text layout, so the results are kept while the painter's font stays the same.
struct STXT::MeasureCache {
    // The height is part of the key because the same text in boxes of other heights is measured
    // apart; laidOut always passes 0, keying layouts by width alone.
    struct Key {
        QString text;
        int flags, w, h;
        bool operator==(const Key &o) const {
            return flags == o.flags && w == o.w && h == o.h && text == o.text;
        }
    };
    struct KeyHash {
        size_t operator()(const Key &k) const { return qHashMulti(0, k.text, k.flags, k.w, k.h); }
    };
    QFont applied;   // the font the painter measures and draws with
    std::unordered_map<Key, QRect, KeyHash> rects;
    // For our own PDF writer: each text laid out once, kept by font, as a report switches
    // between a few fonts (heads, cells, totals) and back.
    struct Layouts {
        QFont font;
        std::unordered_map<Key, BoxText, KeyHash> texts;
    };
    std::vector<Layouts> fonts;
    size_t current = 0;

    // A linear search over the kept fonts; a 17th font clears all 16 sets of layouts before it is
    // added, and current always points at the selected font's set.
    void selectFont(const QFont &font) {
        for (size_t i = 0; i < fonts.size(); ++i) {
            if (fonts[i].font == font) {
                current = i;
                return;
            }
        }
        if (fonts.size() >= 16)
            fonts.clear();
        fonts.push_back(Layouts{font, {}});
        current = fonts.size() - 1;
    }
};

// At screen resolution the device pixels match the screen's, and reading the page rect here gives
// valid page sizes to positions set before painting starts.
STXT::STXT(const std::string &cFile)
    : oPRN(std::make_unique<QPrinter>(QPrinter::ScreenResolution)) {
    if (!cFile.empty())
        FileName(cFile);
    readPageRect();
    nTEXT_W = nTEXT_H = nPRETH_TEXT_H = nPRETH_TEXT_W = 0;
}

STXT::~STXT() {
    // A document never ended is closed quietly, so the device lets go of its file.
    if (oPAINT && oPAINT->isActive())
        oPAINT->end();
}

void STXT::readPageRect() {
    // The paint rect lies inside the margins, in device pixels; nPAGE_W and nPAGE_H, which every
    // percentage and region default is taken against, are its size.
    const QRect r = oPRN->pageLayout().paintRectPixels(oPRN->resolution());
    nPAGE_W = r.width();
    nPAGE_H = r.height();
}

void STXT::FileName(const std::string &cFile) {
    cFILENAME = SLOBODAN_FN(cFile);
    oPRN->setOutputFileName(toQt(cFILENAME));
}

void STXT::PrinterName(const std::string &cName) { oPRN->setPrinterName(toQt(cName)); }

void STXT::Orientation(std::string_view cOrient) {
    // Codes other than "P" and "L" leave the orientation as it was, but the page rect is still
    // read again.
    if (cOrient == "P")
        oPRN->setPageOrientation(QPageLayout::Portrait);
    else if (cOrient == "L")
        oPRN->setPageOrientation(QPageLayout::Landscape);
    readPageRect();
}

void STXT::PaperSize(std::string_view cPaper) {
    if (cPaper == "A4")
        oPRN->setPageSize(QPageSize(QPageSize::A4));
    readPageRect();
}

void STXT::PageMargins(double nLeft, double nTop, double nRight, double nBottom,
                       std::string_view cUnit) {
    // Any unit but "mm", the empty one included, is taken as points.
    const auto unit = cUnit == "mm" ? QPageLayout::Millimeter : QPageLayout::Point;
    oPRN->setPageMargins(QMarginsF(nLeft, nTop, nRight, nBottom), unit);
    readPageRect();
}

void STXT::DefaultFontName(const std::string &cName) { cDEF_FONT_NAME = cName; }
void STXT::DefaultFontSize(double nSize) { nDEF_FONT_SIZE = nSize; }

// ---- elements ------------------------------------------------------------------------------

void STXT::beginPainting() {
    // Read again because page set-up calls may have come after the last read.
    readPageRect();
    oPAINT = std::make_unique<QPainter>();
    oFONT = std::make_shared<QFont>(toQt(cDEF_FONT_NAME));
    if (nDEF_FONT_SIZE > 0)
        oFONT->setPointSizeF(nDEF_FONT_SIZE);
    const QString out = oPRN->outputFileName();
    // A PDF file name routes all drawing to PdfWriter; the painter is then begun on a scratch
    // image only so that it is active for measuring.
    if (!out.isEmpty() && oPRN->outputFormat() == QPrinter::PdfFormat) {
        // Placed on the sheet as Qt's own PDF output places the page rect.
        const QPageLayout layout = oPRN->pageLayout();
        const int res = oPRN->resolution();
        // The paint rect's corner converted from device pixels to points: at 96 dpi a 96-pixel
        // margin gives 72 points.
        const QPointF origin = QPointF(layout.paintRectPixels(res).topLeft()) * (72.0 / res);
        pdf_ = std::make_unique<PdfWriter>();
        scratch_ = std::make_unique<QImage>(1, 1, QImage::Format_RGB32);
        // The writer is opened first; if that fails, the scratch painter is never begun and
        // painting_ stays false.
        painting_ =
            pdf_->open(out, layout.fullRectPoints().size(), QRectF(origin, QSizeF()), res) &&
            oPAINT->begin(scratch_.get());
    } else {
        painting_ = oPAINT->begin(oPRN.get());
    }
    // A failed start is remembered for finish; the painter then never gets a font, and drawing
    // calls check painting_.
    if (!painting_)
        writeFailed_ = true;
    else
        oPAINT->setFont(*oFONT);
    // Each start gets fresh caches, one page and the cursor at the paint rect's top-left.
    measured_ = std::make_unique<MeasureCache>();
    measured_->applied = *oFONT;
    measured_->selectFont(*oFONT);
    pages_ = 1;
    nX = nY = 0;
    nPRETH_TEXT_H = nPRETH_TEXT_W = 0;
}

void STXT::BeginElement(std::string_view cKind) {
    if (!oPAINT)
        beginPainting();
    cTIP = std::string(cKind);
    // LINE resets the pen to 1 and TEXT_REGION the alignment to left; every other property carries
    // over from the previous element, except the fill, which every element clears.
    if (cKind == "LINE")
        nPEN_WIDTH = 1;
    if (cKind == "TEXT_REGION")
        cALIGN.assign(1, 'L');   // (assigning a literal trips a false GCC 12 warning)
    qBRUSH_STYLE.reset();
}

void STXT::Text(const std::string &cText) { cTEXT = cText; }
void STXT::Align(const std::string &cAlign) { cALIGN = cAlign; }
void STXT::PenWidth(double nWidth) { nPEN_WIDTH = nWidth; }
void STXT::ImageFile(const std::string &cFile) { cIMAGE_FN = cFile; }
void STXT::BrushStyle(std::optional<int> nColor) { qBRUSH_STYLE = nColor; }

double STXT::xValue(const Value &x) const { return positionValue(x.text(), nPAGE_W); }
double STXT::yValue(const Value &y) const { return positionValue(y.text(), nPAGE_H); }

double STXT::X1(const Value &x) {
    // A number is taken from the cursor, a text is a position on the page, Nil takes the cursor
    // itself: with nX = 100, X1(20) gives 120.
    if (x.isNumber())
        nX1 = nX + x.num();
    else if (x.isText())
        nX1 = xValue(x);
    else
        nX1 = nX;
    return *nX1;
}

double STXT::X2(const Value &x) {
    if (x.isNumber())
        nX2 = nX + x.num();
    else if (x.isText())
        nX2 = xValue(x);
    else
        nX2 = nX;
    return *nX2;
}

// Numbers default to relative mode "R", texts to absolute "A", and a percentage text is always
// absolute; with Nil, "A" takes nY and any other mode adds nY to the old value (0 if unset). With
// nY = 300, Y1(50) gives 350 and Y1(50, "A") gives 50.
double STXT::setY(std::optional<double> &member, const Value &y, std::string_view cMode) {
    if (y.isNumber()) {
        const std::string_view mode = cMode.empty() ? "R" : cMode;
        member = mode == "R" ? nY + y.num() : y.num();
    } else if (y.isText()) {
        const double v = yValue(y);
        const std::string_view mode = cMode.empty() ? "A" : cMode;
        if (isPercent(y.text()))
            member = v;
        else
            member = mode == "A" ? v : nY + v;
    } else {
        const std::string_view mode = cMode.empty() ? "A" : cMode;
        member = mode == "A" ? nY : member.value_or(0) + nY;
    }
    return *member;
}

double STXT::Y1(const Value &y, std::string_view cMode) { return setY(nY1, y, cMode); }
double STXT::Y2(const Value &y, std::string_view cMode) { return setY(nY2, y, cMode); }

// Cells set their font one attribute at a time, mostly to what it already is; handing the
// painter an equal font again would change nothing but cost a state change.
void STXT::applyFont() {
    // Before painting starts this does nothing; the caches and version follow the font even when
    // the painter never began, so measuring still tracks it.
    if (!oPAINT || measured_->applied == *oFONT)
        return;
    if (painting_)
        oPAINT->setFont(*oFONT);
    // The version rises only on a real change, which lets callers keeping font-dependent values
    // see that the font moved.
    ++fontVersion_;
    measured_->applied = *oFONT;
    // Rects depend on the font and are dropped; PDF layouts are kept per font and only switched by
    // selectFont.
    measured_->rects.clear();
    measured_->selectFont(*oFONT);
}

void STXT::FontName(const std::string &cName) {
    // Font calls are ignored until painting has started and made a font.
    if (!oFONT)
        return;
    const double size = oFONT->pointSizeF();
    // A fresh font keeps only the point size; bold, italic and the rest fall back to defaults, and
    // an empty name takes the default family.
    oFONT = std::make_shared<QFont>(toQt(cName.empty() ? cDEF_FONT_NAME : cName));
    if (size > 0)
        oFONT->setPointSizeF(size);
    applyFont();
}

void STXT::changeFont(const std::function<void(QFont &)> &change) {
    if (!oFONT)
        return;
    change(*oFONT);
    applyFont();
}

void STXT::FontSize(std::optional<double> nSize) {
    // No size means the default size; a size of 0 or less leaves the font as it is.
    const double size = nSize.value_or(nDEF_FONT_SIZE);
    changeFont([size](QFont &f) {
        if (size > 0)
            f.setPointSizeF(size);
    });
}

void STXT::FontBold(bool lOn) {
    changeFont([lOn](QFont &f) { f.setBold(lOn); });
}
void STXT::FontItalic(bool lOn) {
    changeFont([lOn](QFont &f) { f.setItalic(lOn); });
}
void STXT::FontUnderline(bool lOn) {
    changeFont([lOn](QFont &f) { f.setUnderline(lOn); });
}
void STXT::SetStretch(int nStretch) {
    changeFont([nStretch](QFont &f) { f.setStretch(nStretch); });
}

// Before painting starts this answers Unstretched.
int STXT::GetStretch() const { return oFONT ? oFONT->stretch() : int(QFont::Unstretched); }

// ---- cursor --------------------------------------------------------------------------------

void STXT::NewRow(const Value &y, std::string_view cMode) {
    // A number moves relatively and a text absolutely unless cMode says otherwise; Nil moves down
    // by the row's tallest element and starts a new height, e.g. nY = 200 with an 18-high row
    // gives 218. The column always returns to 0.
    if (y.isNumber()) {
        const std::string_view mode = cMode.empty() ? "R" : cMode;
        nY = mode == "R" ? nY + y.num() : y.num();
    } else if (y.isText()) {
        const double v = yValue(y);
        const std::string_view mode = cMode.empty() ? "A" : cMode;
        nY = mode == "A" ? v : nY + v;
    } else {
        nY += nPRETH_TEXT_H;
        nPRETH_TEXT_H = 0;
    }
    nX = 0;
}

void STXT::SameRow(const Value &x) {
    // Nil steps right by the width the last element left.
    if (x.isNumber())
        nX += x.num();
    else if (x.isText())
        nX = xValue(x);
    else
        nX += nPRETH_TEXT_W;
}

void STXT::startNewPage() {
    // The writer's failure on a new page is kept for finish; without painting only the count and
    // flags change.
    if (painting_ && pdf_) {
        pdf_->newPage();
        writeFailed_ = writeFailed_ || pdf_->failed();
    } else if (painting_) {
        oPRN->newPage();
    }
    ++pages_;
    // These flags are set here for callers to read; nothing in this file clears them.
    lSKOCIO_NA_NOVU_STRANU = true;
    lPRVI_ISPIS_NA_STRANI = true;
}

void STXT::NewPage() {
    nX = nY = 0;
    startNewPage();
    // A pending region moves to the new page's top keeping its height: Y1 = 700, Y2 = 760 become 0
    // and 60.
    if (nY1) {
        nY2 = nY2.value_or(0) - *nY1;
        nY1 = 0;
    }
}

// ---- drawing -------------------------------------------------------------------------------

void STXT::EndElement() {
    // Before any element has begun there is nothing to draw; unknown kinds draw nothing.
    if (!oPAINT)
        return;
    if (cTIP == "TEXT")
        endText();
    else if (cTIP == "TEXT_REGION")
        endTextRegion();
    else if (cTIP == "LINE")
        endLine();
    else if (cTIP == "IMAGE")
        endImage();
    else if (cTIP == "IMAGE_REGION")
        endImageRegion();
}

namespace {

// The text a rich-text element is measured by: its plain text.
QString measuredText(const std::string &text) {
    // Rich text is measured by its plain text so that tags take no room.
    if (!isRichText(text))
        return textToQt(text);
    QTextDocument doc;
    doc.setHtml(textToQt(text));
    return doc.toPlainText();
}

}   // namespace

const BoxText &STXT::laidOut(const QString &text, int flags, int width) {
    // The table of the selected font, emptied wholesale past 8192 entries; the returned reference
    // lasts until that table is cleared or its font dropped. Only called with a writer present,
    // since *pdf_ is used.
    auto &texts = measured_->fonts[measured_->current].texts;
    if (texts.size() > 8192)
        texts.clear();
    MeasureCache::Key key{text, flags, width, 0};
    auto hit = texts.find(key);
    if (hit == texts.end())
        hit = texts
                  .emplace(std::move(key),
                           BoxText::make(measured_->applied, text, flags, width, *pdf_))
                  .first;
    return hit->second;
}

void STXT::drawPlain(const QRect &box, int flags, const QString &text) {
    if (pdf_)
        laidOut(text, flags, box.width()).draw(*pdf_, box, flags, Qt::black);
    else
        oPAINT->drawText(box, flags, text);
}

QRect STXT::measure(const QRect &box, int flags, const QString &text) {
    // Empty text measures as zero size at the box's corner and touches no cache.
    if (text.isEmpty())
        return QRect(box.topLeft(), QSize(0, 0));
    if (pdf_)
        return laidOut(text, flags, box.width()).bounds(box, flags);
    if (measured_->rects.size() > 8192)
        measured_->rects.clear();
    // Rects are kept relative to (0, 0) and moved onto the box, so one entry serves every
    // position: a cached (0, 0, 40, 12) in a box at (100, 50) gives (100, 50, 40, 12).
    MeasureCache::Key key{text, flags, box.width(), box.height()};
    const auto hit = measured_->rects.find(key);
    if (hit != measured_->rects.end())
        return hit->second.translated(box.topLeft());
    // Without a device the screen's metrics stand in, so the layout still follows the text.
    const QRect r = painting_ ? oPAINT->boundingRect(QRect(QPoint(0, 0), box.size()), flags, text)
                              : QFontMetrics(measured_->applied)
                                    .boundingRect(QRect(QPoint(0, 0), box.size()), flags, text);
    measured_->rects.emplace(std::move(key), r);
    return r.translated(box.topLeft());
}

// Rich text is laid out by a document as wide as the box; its own size is not measured.
void STXT::drawRichText(const QRect &box, int hAlign) {
    // The document has no margin and the box's width, so it wraps at the box's edges; CR LF pairs
    // become line breaks.
    oTO = std::make_unique<QTextOption>(Qt::Alignment(hAlign));
    oTD = std::make_unique<QTextDocument>();
    // Laid out on the printer so its font metrics follow the printer's resolution.
    oTD->documentLayout()->setPaintDevice(oPRN.get());
    oTD->setDefaultFont(*oFONT);
    oTD->setDefaultTextOption(*oTO);
    oTD->setDocumentMargin(0);
    oTD->setTextWidth(box.width());
    QString html = textToQt(cTEXT);
    html.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    oTD->setHtml(html);
    if (pdf_) {
        drawRichTextPdf(box, hAlign);
        oTD.reset();
        oTO.reset();
        return;
    }
    // save and restore keep the translation from moving later drawing.
    oPAINT->save();
    oPAINT->translate(box.topLeft());
    oTD->drawContents(oPAINT.get());
    oPAINT->restore();
    oTD.reset();
    oTO.reset();
}

// The document's glyphs, fragment by fragment for their colours. Rich text here is a line or
// two of emphasis; tables, pictures and backgrounds in it are not drawn.
void STXT::drawRichTextPdf(const QRect &box, int) {
    // Asking the size forces the layout, without which the blocks have no lines to read.
    oTD->size();   // lays the document out
    for (QTextBlock b = oTD->begin(); b.isValid(); b = b.next()) {
        const QTextLayout *layout = b.layout();
        if (!layout)
            continue;
        // Glyphs are placed at the box's corner plus each block's offset; fragments with no
        // foreground brush are drawn black.
        const QPointF at = QPointF(box.topLeft()) + layout->position();
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.isValid())
                continue;
            const QBrush fg = f.charFormat().foreground();
            const QColor color = fg.style() == Qt::NoBrush ? QColor(Qt::black) : fg.color();
            for (const PdfWriter::Run &run : pdfRuns(f.glyphRuns(), f.text(), *pdf_))
                pdf_->drawRun(at, run, color);
        }
    }
}

void STXT::endText() {
    const QString text = measuredText(cTEXT);
    // Measured against the whole page, so a text wraps only at the page's width.
    const QRect br = measure(QRect(0, 0, whole(nPAGE_W), whole(nPAGE_H)), kTextFlags, text);
    nTEXT_W = br.width();
    nTEXT_H = br.height();
    // A cursor at or below the page's bottom starts a new page before the text is placed.
    if (nY >= nPAGE_H) {
        startNewPage();
        nX = nY = 0;
    }
    // "R" puts the text against the page's right edge and "C" centres it: with a 700-wide page and
    // 100-wide text, x is 600 or 300; otherwise it starts at nX.
    double x = nX;
    if (cALIGN == "R")
        x = nPAGE_W - nTEXT_W;
    else if (cALIGN == "C")
        x = (nPAGE_W - nTEXT_W) / 2;
    const QRect box(whole(x), whole(nY), whole(nTEXT_W), whole(nTEXT_H));
    // With lDRAW false, as in the header's dry run, the text is measured and advances the row but
    // is not drawn.
    if (lDRAW && painting_) {
        if (isRichText(cTEXT)) {
            drawRichText(box, 0);
        } else {
            drawPlain(box, kTextFlags, text);
        }
    }
    nPRETH_TEXT_H = std::max(nPRETH_TEXT_H, nTEXT_H);
    nPRETH_TEXT_W = nTEXT_W;
}

namespace {

// The flags of a text region aligned by cAlign; hAlign gets the horizontal part.
int regionFlags(const std::string &cAlign, int &hAlign) {
    // Codes other than L, R and C add no horizontal flag; every region is centred vertically.
    hAlign = 0;
    if (cAlign == "L")
        hAlign = Qt::AlignLeft;
    else if (cAlign == "R")
        hAlign = Qt::AlignRight;
    else if (cAlign == "C")
        hAlign = Qt::AlignHCenter;
    return kTextFlags | Qt::AlignVCenter | hAlign;
}

}   // namespace

double STXT::RegionHeight(const std::string &cText, double x1, double x2,
                          const std::string &cAlign) {
    if (!oPAINT)
        beginPainting();
    int hAlign = 0;
    const int flags = regionFlags(cAlign, hAlign);
    // Equal x1 and x2 mean the whole page width.
    const double w = x1 == x2 ? nPAGE_W : x2 - x1;
    return measure(QRect(0, 0, whole(w), whole(nPAGE_H)), flags, measuredText(cText)).height();
}

std::vector<std::string> STXT::RegionLines(const std::string &cText, double x1, double x2) {
    if (!oPAINT)
        beginPainting();
    // Text that cleans to nothing gives no lines; a negative width is taken as 0.
    QString text = cleanedText(measuredText(cText));
    std::vector<std::string> out;
    if (text.isEmpty())
        return out;
    const double w = std::max(0, whole(x1 == x2 ? nPAGE_W : x2 - x1));
    // The lines as the cell draws them: where the layout's own breaks are not sound, the
    // text is broken as BoxText breaks it.
    for (bool check = true;; check = false) {
        QTextLayout layout(text, measured_->applied);
        QTextOption option;
        option.setWrapMode(wrapMode(kTextFlags));
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine())
            l.setLineWidth(w);
        layout.endLayout();
        if (check && layout.lineCount() > 1 && !breaksAreSound(text, layout)) {
            text = soundlyBroken(text, measured_->applied, w);
            continue;
        }
        for (int k = 0; k < layout.lineCount(); ++k) {
            const QTextLine l = layout.lineAt(k);
            QString line = text.mid(l.textStart(), l.textLength());
            line.remove(QChar::LineSeparator);
            out.push_back(line.toStdString());
        }
        return out;
    }
}

double STXT::NaturalWidth(const std::string &cText) {
    if (!oPAINT)
        beginPainting();
    // Without the wrap flag and with an all but unbounded width, this is the width of the text's
    // widest line.
    return measure(QRect(0, 0, 0x0FFFFFFF, whole(nPAGE_H)), Qt::TextIncludeTrailingSpaces,
                   measuredText(cText))
        .width();
}

void STXT::endTextRegion() {
    int hAlign = 0;
    const int flags = regionFlags(cALIGN, hAlign);

    const QString text = measuredText(cTEXT);
    // Equal x edges take the page width and equal y edges the page height as the room to measure
    // in.
    const double x1 = nX1.value_or(0), x2 = nX2.value_or(0);
    const double w = x1 == x2 ? nPAGE_W : x2 - x1;
    const double h =
        nY1.value_or(0) == nY2.value_or(0) ? nPAGE_H : nY2.value_or(0) - nY1.value_or(0);
    const QRect br = measure(QRect(0, 0, whole(w), whole(h)), flags, text);
    nTEXT_W = br.width();
    nTEXT_H = br.height();

    // A region whose bottom reaches the page's bottom moves, after measuring, to the next page's
    // top keeping its height.
    if (nY2.value_or(0) >= nPAGE_H) {
        nX = nY = 0;
        startNewPage();
        nY2 = nY2.value_or(0) - nY1.value_or(0);
        nY1 = 0;
    }
    const double y1 = nY1.value_or(0), y2 = nY2.value_or(0);
    // A region of its own width keeps to it: its text is wrapped inside, even within a word.
    const double boxW = x1 == x2 ? std::max(x2 - x1, nTEXT_W) : x2 - x1;
    // The tallest of the row so far, the region and its text, so cells of one row share a height
    // and their text is centred in it.
    const double boxH = std::max({nPRETH_TEXT_H, y2 - y1, nTEXT_H});
    const QRect box(whole(x1), whole(y1), whole(boxW), whole(boxH));

    if (lDRAW && painting_) {
        if (isRichText(cTEXT)) {
            drawRichText(box, hAlign);   // never filled
        } else {
            // The fill is a Qt::GlobalColor number and goes down before the text so the text stays
            // on top.
            if (qBRUSH_STYLE) {
                const QColor fill{Qt::GlobalColor(*qBRUSH_STYLE)};
                if (pdf_)
                    pdf_->fillRect(box, fill);
                else
                    oPAINT->fillRect(box, fill);
            }
            if (!text.isEmpty())
                drawPlain(box, flags, text);
        }
    }
    // The last width is the region's given width, 0 when x1 == x2, not the text's.
    nPRETH_TEXT_W = x2 - x1;
    nPRETH_TEXT_H = std::max({nPRETH_TEXT_H, y2 - y1, nTEXT_H});
}

void STXT::endLine() {
    // Lines are skipped in a dry run and when painting never began; corners and pen width are
    // truncated to whole units.
    if (!lDRAW || !painting_)
        return;
    if (pdf_) {
        pdf_->drawLine(QPointF(whole(nX1.value_or(0)), whole(nY1.value_or(0))),
                       QPointF(whole(nX2.value_or(0)), whole(nY2.value_or(0))),
                       whole(nPEN_WIDTH.value_or(0)));
        return;
    }
    // The old pen is put back so later text keeps its own pen.
    const QPen old = oPAINT->pen();
    oPAINT->setPen(QPen(QBrush(Qt::black), whole(nPEN_WIDTH.value_or(0)), Qt::SolidLine));
    oPAINT->drawLine(QLine(whole(nX1.value_or(0)), whole(nY1.value_or(0)), whole(nX2.value_or(0)),
                           whole(nY2.value_or(0))));
    oPAINT->setPen(old);
}

void STXT::endImage() {
    // The image is read from file at every element; an unreadable file draws nothing. It is drawn
    // at its pixel size at the cursor, and neither the cursor nor the row height moves.
    const QImage img(toQt(cIMAGE_FN));
    if (lDRAW && painting_ && !img.isNull()) {
        if (pdf_)
            pdf_->drawImage(QRectF(QPointF(whole(nX), whole(nY)), QSizeF(img.size())), img);
        else
            oPAINT->drawImage(QPoint(whole(nX), whole(nY)), img);
    }
}

void STXT::endImageRegion() {
    const QImage img(toQt(cIMAGE_FN));
    const double x1 = nX1.value_or(0), x2 = nX2.value_or(0);
    const double y1 = nY1.value_or(0), y2 = nY2.value_or(0);
    // The width is at least the last measured text's; the height follows the image's aspect: a
    // 200×100 image in a 300-wide box gives s = 150, and the box takes the larger of that and the
    // region height.
    const double w = std::max(x2 - x1, nTEXT_W);
    const double s = img.isNull() || img.width() == 0 ? 0 : double(img.height()) / img.width() * w;
    const QRect box(whole(x1), whole(y1), whole(w), whole(std::max(y2 - y1, s)));
    if (lDRAW && painting_ && !img.isNull()) {
        if (pdf_)
            pdf_->drawImage(QRectF(box), img);
        else
            oPAINT->drawImage(box, img);
    }
    // The row height grows even when the image is missing, by the region height alone.
    nPRETH_TEXT_H = std::max({nPRETH_TEXT_H, y2 - y1, s});
}

// ---- page header ---------------------------------------------------------------------------

void STXT::Header(HeaderCallback bHead) { bHEAD = std::move(bHead); }

void STXT::ODREDI_VISINU_HEADERA() {
    // The header callback runs with drawing off, and its height is how far it moved nY: starting
    // at 0 and ending at 85 gives 85. The cursor, element kind, text, alignment, corners, pen and
    // measured sizes are put back afterwards.
    if (!bHEAD)
        return;
    lDRAW = false;
    const double x = nX, y = nY;
    const std::string tip = cTIP, text = cTEXT, align = cALIGN;
    const std::shared_ptr<QFont> font = oFONT;
    const double tw = nTEXT_W, th = nTEXT_H, rowH = nPRETH_TEXT_H, lastW = nPRETH_TEXT_W;
    const auto x1 = nX1, y1 = nY1, x2 = nX2, y2 = nY2, pen = nPEN_WIDTH;
    bHEAD(*this);
    nVISINA_HEAD = nY - y;
    nX = x;
    nY = y;
    cTIP = tip;
    oFONT = font;
    cTEXT = text;
    nTEXT_W = tw;
    nTEXT_H = th;
    nPRETH_TEXT_H = rowH;
    nPRETH_TEXT_W = lastW;
    nX1 = x1;
    nY1 = y1;
    nX2 = x2;
    nY2 = y2;
    nPEN_WIDTH = pen;
    cALIGN = align;
    lDRAW = true;
}

// ---- end -----------------------------------------------------------------------------------

bool STXT::finish(bool open) {
    // Later calls answer the first outcome without writing again.
    if (ended_)
        return !writeFailed_;
    ended_ = true;
    // Ending a document in which nothing was painted still gives a valid (blank) file.
    if (!oPAINT)
        beginPainting();
    // Success needs painting to have begun; with PDF the writer's close decides and the scratch
    // painter's end is ignored, otherwise the painter's end on the printer counts.
    bool ok = painting_;
    if (pdf_) {
        ok = pdf_->close() && ok;
        if (oPAINT->isActive())
            oPAINT->end();
    } else if (oPAINT->isActive()) {
        ok = oPAINT->end() && ok;
    }
    const QString out = oPRN->outputFileName();
    // Even when every step answered success, a PDF on disk must end with its end marker.
    if (ok && !out.isEmpty() && oPRN->outputFormat() == QPrinter::PdfFormat)
        ok = pdfIsComplete(out);
    if (!ok) {
        writeFailed_ = true;
        // Without a file name the message is about printing; otherwise it names cFILENAME.
        if (out.isEmpty())
            MSG("Štampanje nije uspelo!");
        else
            MSG(std::string("Nije moguće zapisati fajl:\n").append(cFILENAME));
        return false;
    }
    // Only after success is the trimmed file name handed to SHELLEXECUTE.
    if (open)
        SHELLEXECUTE(0, "", trimmed(cFILENAME), "", "", 1);
    return true;
}

// View ends and opens the output; Print only ends it.
bool STXT::View() { return finish(true); }
bool STXT::Print() { return finish(false); }

}   // namespace veldra
