#pragma once
// Plain text in a box as the painter's drawText(rect, flags, text) places it (wrapping,
// alignment, vertical centring, line spacing), laid out once and kept as glyph runs: the same
// layout gives the measured size and the glyphs drawn.
#include <vector>

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QRect>
#include <QString>
#include <QTextOption>

#include "srpt/pdfwriter.h"

namespace veldra {

struct BoxText {
    struct Line {
        double y = 0;                       // top of the line
        double bottom = 0;                  // the height of the text down to this line's end
        double natural = 0;                 // the line's natural width
        double advance = 0;                 // what alignment moves by
        std::vector<PdfWriter::Run> runs;   // positions relative to the line's left end
    };
    std::vector<Line> lines;
    double width = 0;    // widest line
    double height = 0;   // all lines
    double layoutWidth = 0;

    // Lays out text for a box of the given width; glyphs are registered with the writer.
    static BoxText make(const QFont &font, const QString &text, int flags, double boxWidth,
                        PdfWriter &writer);
    // The rect the text takes in box, in whole units (as the painter's boundingRect).
    QRect bounds(const QRect &box, int flags) const;
    // Draws the text in box; what spills over the box is clipped.
    void draw(PdfWriter &writer, const QRect &box, int flags, const QColor &color) const;
};

// How text is wrapped under the painter's text flags.
QTextOption::WrapMode wrapMode(int flags);
// A plain text as it is laid out: CR and tab as blanks, LF as a line break.
QString cleanedText(QString text);

// Qt's glyph runs of a text, ready for the writer, their glyphs matched with the text.
std::vector<PdfWriter::Run> pdfRuns(const QList<QGlyphRun> &runs, const QString &text,
                                    PdfWriter &writer);

}   // namespace veldra
