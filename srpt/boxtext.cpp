#include "srpt/boxtext.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>

namespace veldra {

namespace {

bool wraps(int flags) { return flags & (Qt::TextWordWrap | Qt::TextWrapAnywhere); }

}   // namespace

// A word longer than the box is broken between two characters rather than run past the
// box's edge over the neighbouring cells.
QTextOption::WrapMode wrapMode(int flags) {
    if (flags & Qt::TextWrapAnywhere)
        return QTextOption::WrapAnywhere;
    if (flags & Qt::TextWordWrap)
        return QTextOption::WrapAtWordBoundaryOrAnywhere;
    return QTextOption::NoWrap;
}

// The painter's own clean-up of a plain text before layout: CR becomes a blank, LF a line
// break, a tab a blank (tabs are expanded only on request, which the reports never make).
QString cleanedText(QString text) {
    for (QChar &c : text) {
        if (c == u'\r' || c == u'\t')
            c = u' ';
        else if (c == u'\n')
            c = QChar::LineSeparator;
    }
    return text;
}

namespace {

long unitAt(const QString &text, long k) { return text[k].unicode(); }

}   // namespace

bool soundBreak(const QString &text, qsizetype i) {
    const long n = long(text.size());
    if (i <= 0 || i >= n || numberGlued([&](long k) { return unitAt(text, k); }, n, long(i)))
        return false;
    const QChar before = text[i - 1], after = text[i];
    if (before == QChar::LineSeparator)
        return true;
    if (after == u' ')
        return false;   // the blanks end the line they follow
    if (before == u' ')
        return true;
    if (before == u'-' || before == u'/' || before == u'.')
        return after != before && i >= 2 && text[i - 2] != u' ';
    return false;
}

bool breaksAreSound(const QString &text, const QTextLayout &layout) {
    const long n = long(text.size());
    auto blank = [&](qsizetype i) { return text[i] == u' ' || text[i] == QChar::LineSeparator; };
    for (int k = 1; k < layout.lineCount(); ++k) {
        const qsizetype p = layout.lineAt(k).textStart();
        if (p <= 0 || p >= text.size() || text[p - 1] == QChar::LineSeparator ||
            soundBreak(text, p))
            continue;
        if (numberGlued([&](long j) { return unitAt(text, j); }, n, long(p)))
            return false;
        // Inside letters is sound only in a word that has no better place.
        qsizetype first = p, last = p;
        while (first > 0 && !blank(first - 1))
            --first;
        while (last < text.size() && !blank(last))
            ++last;
        for (qsizetype i = first + 1; i < last; ++i)
            if (soundBreak(text, i))
                return false;
    }
    return true;
}

QString soundlyBroken(const QString &text, const QFont &font, double width) {
    // A hair under the box: the layout measures the same glyphs, but kerning across a break
    // may differ.
    const double room = width - 1;
    // Measured as the layout measures a line (the font's metrics alone may differ by a unit).
    auto fits = [&](qsizetype from, qsizetype to) {
        while (to > from && text[to - 1] == u' ')
            --to;
        QTextLayout piece(text.mid(from, to - from), font);
        piece.beginLayout();
        QTextLine line = piece.createLine();
        if (line.isValid())
            line.setLineWidth(double(0x01000000));
        piece.endLayout();
        return !line.isValid() || line.naturalTextWidth() <= room;
    };
    QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, text);
    auto letterEdge = [&](qsizetype i) {
        letters.setPosition(i);
        return letters.isAtBoundary();
    };
    const long n = long(text.size());
    auto glued = [&](qsizetype i) {
        return numberGlued([&](long k) { return unitAt(text, k); }, n, long(i));
    };
    // The last place in (from, end) where `ok` allows a break and the line up to it fits.
    auto lastFitting = [&](qsizetype from, qsizetype end, auto ok) {
        qsizetype best = -1;
        for (qsizetype i = from + 1; i < end; ++i) {
            if (!ok(i))
                continue;
            if (!fits(from, i))
                break;
            best = i;
        }
        return best;
    };
    QString out;
    out.reserve(text.size() + 16);
    for (qsizetype para = 0; para <= text.size();) {
        qsizetype end = text.indexOf(QChar::LineSeparator, para);
        if (end < 0)
            end = text.size();
        qsizetype from = para;
        for (;;) {
            // The sound places up to the first that does not fit; the rest of the paragraph is
            // measured only when every one of them fits (a long text is not measured whole
            // for each of its lines).
            qsizetype at = -1, i = from + 1;
            for (; i < end; ++i) {
                if (!soundBreak(text, i))
                    continue;
                if (!fits(from, i))
                    break;
                at = i;
            }
            if (i >= end && fits(from, end))
                break;
            if (at < 0)
                at =
                    lastFitting(from, end, [&](qsizetype j) { return !glued(j) && letterEdge(j); });
            if (at < 0)   // a number wider than the box: the one place left
                at = lastFitting(from, end, letterEdge);
            if (at < 0) {   // not even one letter fits: it gets a line of its own
                at = from + 1;
                while (at < end && !letterEdge(at))
                    ++at;
            }
            if (at >= end)
                break;
            out += QStringView(text).mid(from, at - from);
            out += QChar::LineSeparator;
            from = at;
        }
        out += QStringView(text).mid(from, end - from);
        if (end < text.size())
            out += QChar::LineSeparator;
        para = end + 1;
    }
    return out;
}

namespace {

// Which text each glyph stands for, so that readers extract it: a glyph is matched with the
// character the font maps to it; a glyph that matches none stands for the characters up to
// the one the next glyph matches (a ligature).
class GlyphTexts {
public:
    GlyphTexts(const QString &text, PdfWriter &writer) : text_(text), writer_(writer) {}

    // The code each glyph is written with: the glyph itself, except that the font's missing
    // glyph gets a code of its own per character it stands in for, so that each reads back
    // as its own character.
    std::vector<std::uint16_t> run(int font, const QRawFont &raw, const QList<quint32> &glyphs) {
        std::vector<std::uint16_t> codes;
        codes.reserve(size_t(glyphs.size()));
        for (qsizetype k = 0; k < glyphs.size(); ++k)
            codes.push_back(code(font, raw, glyphs, k));
        return codes;
    }

private:
    std::uint16_t code(int font, const QRawFont &raw, const QList<quint32> &glyphs, qsizetype k) {
        const quint32 g = glyphs[k];
        int len = 0;
        if (pos_ < text_.size() && glyphOf(raw, pos_, len) == g)
            return note(font, g, pos_, len);
        // Characters drawn without a glyph of their own (breaks, joiners) are skipped.
        for (qsizetype j = pos_ + 1; j < std::min(text_.size(), pos_ + 4); ++j) {
            if (glyphOf(raw, j, len) == g)
                return note(font, g, j, len);
        }
        if (pos_ >= text_.size())
            return std::uint16_t(g <= 0xFFFF ? g : 0);
        qsizetype end = pos_ + 1;
        if (k + 1 < glyphs.size()) {
            while (end < text_.size() && end < pos_ + 8 && glyphOf(raw, end, len) != glyphs[k + 1])
                ++end;
        } else {
            end = text_.size();
        }
        return note(font, g, pos_, int(end - pos_));
    }

    quint32 glyphOf(const QRawFont &raw, qsizetype at, int &len) const {
        len = at + 1 < text_.size() && text_[at].isHighSurrogate() && text_[at + 1].isLowSurrogate()
                  ? 2
                  : 1;
        quint32 g = 0;
        int n = 1;
        if (!raw.glyphIndexesForChars(text_.constData() + at, len, &g, &n))
            return 0xFFFFFFFF;
        return g;
    }

    std::uint16_t note(int font, quint32 g, qsizetype at, int len) {
        QString s = text_.mid(at, len);
        s.remove(QChar::LineSeparator);
        pos_ = at + len;
        if (g > 0xFFFF)
            return 0;
        if (g == 0 && !s.isEmpty())
            return writer_.missingGlyphCode(font, s);
        writer_.mapGlyph(font, std::uint16_t(g), s);
        return std::uint16_t(g);
    }

    const QString &text_;
    PdfWriter &writer_;
    qsizetype pos_ = 0;
};

PdfWriter::Run makeRun(const QGlyphRun &glyphRun, PdfWriter &writer, GlyphTexts &texts) {
    PdfWriter::Run run;
    const QRawFont raw = glyphRun.rawFont();
    run.font = writer.fontFor(raw);
    run.pixelSize = raw.pixelSize();
    const QList<quint32> glyphs = glyphRun.glyphIndexes();
    const QList<QPointF> positions = glyphRun.positions();
    const std::vector<std::uint16_t> codes = texts.run(run.font, raw, glyphs);
    for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
        if (glyphs[i] > 0xFFFF)
            continue;
        run.glyphs.push_back(codes[size_t(i)]);
        run.positions.push_back(positions[i]);
    }
    if (!run.glyphs.empty() && (glyphRun.underline() || glyphRun.strikeOut())) {
        run.underline = glyphRun.underline();
        run.strikeOut = glyphRun.strikeOut();
        const double base = run.positions.front().y();
        run.lineY = run.underline ? base + raw.underlinePosition() : base - raw.ascent() / 3;
        run.lineWidth = std::max(0.0, raw.lineThickness());
        run.lineX1 = run.positions.front().x();
        const QRectF last = glyphRun.boundingRect();
        run.lineX2 = std::max(run.lineX1, last.right());
    }
    writer.prepare(run);
    return run;
}

}   // namespace

BoxText BoxText::make(const QFont &font, const QString &source, int flags, double boxWidth,
                      PdfWriter &writer) {
    return make(font, cleanedText(source), flags, boxWidth, writer, true);
}

BoxText BoxText::make(const QFont &font, const QString &text, int flags, double boxWidth,
                      PdfWriter &writer, bool checkBreaks) {
    BoxText out;
    const QFontMetricsF fm(font);
    if (text.isEmpty()) {
        out.height = fm.height();
        return out;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    option.setAlignment(Qt::AlignLeft);   // aligned line by line when drawn
    option.setWrapMode(wrapMode(flags));
    if (!wraps(flags))
        option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    out.layoutWidth = wraps(flags) ? std::max(0.0, boxWidth) : double(0x01000000);

    const double leading = fm.leading();
    double height = -leading;
    layout.beginLayout();
    for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
        l.setLineWidth(out.layoutWidth);
        height += leading;
        height = std::ceil(height);   // lines start on whole units
        l.setPosition(QPointF(0, height));
        height += l.ascent() + l.descent();
        out.width = std::max(out.width, l.naturalTextWidth());
        Line line;
        line.y = l.y();
        line.bottom = height;
        line.natural = l.naturalTextWidth();
        line.advance = l.horizontalAdvance();
        out.lines.push_back(std::move(line));
    }
    layout.endLayout();
    out.height = height;
    // Where the layout broke a word at a worse place than it has, the breaks are chosen here.
    if (checkBreaks && wraps(flags) && out.lines.size() > 1 && !breaksAreSound(text, layout))
        return make(font, soundlyBroken(text, font, out.layoutWidth), flags, boxWidth, writer,
                    false);

    GlyphTexts texts(text, writer);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine l = layout.lineAt(i);
        Line &line = out.lines[size_t(i)];
        for (const QGlyphRun &r : l.glyphRuns())
            line.runs.push_back(makeRun(r, writer, texts));
    }
    return out;
}

std::vector<PdfWriter::Run> pdfRuns(const QList<QGlyphRun> &runs, const QString &text,
                                    PdfWriter &writer) {
    GlyphTexts texts(text, writer);
    std::vector<PdfWriter::Run> out;
    for (const QGlyphRun &r : runs)
        out.push_back(makeRun(r, writer, texts));
    return out;
}

QRect BoxText::bounds(const QRect &box, int flags) const {
    const QRectF r(box);
    double xoff = 0, yoff = 0;
    if (flags & Qt::AlignBottom)
        yoff = r.height() - height;
    else if (flags & Qt::AlignVCenter)
        yoff = (r.height() - height) / 2;
    if (flags & Qt::AlignRight)
        xoff = r.width() - width;
    else if (flags & Qt::AlignHCenter)
        xoff = (r.width() - width) / 2;
    return QRectF(r.x() + xoff, r.y() + yoff, width, height).toAlignedRect();
}

void BoxText::draw(PdfWriter &writer, const QRect &box, int flags, const QColor &color) const {
    if (lines.empty())
        return;
    const QRectF r(box);
    // Drawing stops at the first line that reaches the box's bottom, as the painter's does.
    size_t shown = 0;
    double drawnHeight = 0, drawnWidth = 0;
    for (const Line &line : lines) {
        ++shown;
        drawnWidth = std::max(drawnWidth, line.natural);
        drawnHeight = line.bottom;
        if (line.bottom >= r.height())
            break;
    }
    double yoff = 0, xoff = 0;
    if (flags & Qt::AlignBottom)
        yoff = r.height() - drawnHeight;
    else if (flags & Qt::AlignVCenter)
        yoff = (r.height() - drawnHeight) / 2;
    if (flags & Qt::AlignRight)
        xoff = r.width() - drawnWidth;
    else if (flags & Qt::AlignHCenter)
        xoff = (r.width() - drawnWidth) / 2;
    const bool clipped = !r.contains(QRectF(r.x() + xoff, r.y() + yoff, drawnWidth, drawnHeight));
    if (clipped)
        writer.clip(r);
    for (size_t i = 0; i < shown; ++i) {
        const Line &line = lines[i];
        double x = 0;
        if (flags & Qt::AlignRight)
            x = r.width() - line.advance;
        else if (flags & Qt::AlignHCenter)
            x = (r.width() - line.advance) / 2;
        for (const PdfWriter::Run &run : line.runs)
            writer.drawRun(QPointF(r.x() + x, r.y() + yoff), run, color);
    }
    if (clipped)
        writer.unclip();
}

}   // namespace veldra
