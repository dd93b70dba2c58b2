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
#include <QTextLayout>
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
    // The same for a text already cleaned; checkBreaks lets it choose sounder breaks.
    static BoxText make(const QFont &font, const QString &text, int flags, double boxWidth,
                        PdfWriter &writer, bool checkBreaks);
    // The rect the text takes in box, in whole units (as the painter's boundingRect).
    QRect bounds(const QRect &box, int flags) const;
    // Draws the text in box; what spills over the box is clipped.
    void draw(PdfWriter &writer, const QRect &box, int flags, const QColor &color) const;
};

// How text is wrapped under the painter's text flags.
QTextOption::WrapMode wrapMode(int flags);

// Where a line may break in a text too long for its box: after a blank, a hyphen, a slash or
// a dot; inside a word only where it has none that fits; never inside a number.
//
// Whether the characters at i - 1 and i belong to one number and stay on one line: two
// digits, a point or comma between two digits, a sign at a word's start before a digit.
// `at(k)` gives the character (code unit or byte) at k of a text n long.
template <class At>
bool numberGlued(At at, long n, long i) {
    auto digit = [&](long k) { return k >= 0 && k < n && at(k) >= '0' && at(k) <= '9'; };
    auto mark = [&](long k) { return k >= 0 && k < n && (at(k) == '.' || at(k) == ','); };
    auto opens = [&](long k) {
        return k < 0 || at(k) == ' ' || at(k) == '(' || at(k) == '\n' || at(k) == 0x2028;
    };
    if (i <= 0 || i >= n)
        return false;
    return (digit(i - 1) && digit(i)) || (mark(i - 1) && digit(i) && digit(i - 2)) ||
           (digit(i - 1) && mark(i) && digit(i + 1)) ||
           ((at(i - 1) == '-' || at(i - 1) == '+') && digit(i) && opens(i - 2));
}
// True when a line may begin at i (0 < i < the text's length) without breaking a word that
// has a better place: after a blank (the blanks stay on the line before), after a hyphen,
// slash or dot that is not part of a number.
bool soundBreak(const QString &text, qsizetype i);
// The text with a line separator at each place it breaks in a box width wide, the places
// chosen as soundBreak says; inside a word at letters where no sound place fits; between
// two digits only when a number alone is wider than the box.
QString soundlyBroken(const QString &text, const QFont &font, double width);
// Whether the lines a layout made of text all begin at sound places (or after a line break
// of the text's own).
bool breaksAreSound(const QString &text, const QTextLayout &layout);
// A plain text as it is laid out: CR and tab as blanks, LF as a line break.
QString cleanedText(QString text);

// Qt's glyph runs of a text, ready for the writer, their glyphs matched with the text.
std::vector<PdfWriter::Run> pdfRuns(const QList<QGlyphRun> &runs, const QString &text,
                                    PdfWriter &writer);

}   // namespace veldra
