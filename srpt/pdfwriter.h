#pragma once
// A PDF file written page by page from the page painter's primitives: glyph runs laid out by
// Qt, lines, filled boxes and images. Each page's content is compressed and written as soon
// as the page ends, so memory does not grow with the page count; the fonts are embedded as
// subsets of the glyphs used, with a text map so that readers extract the text.
//
// Coordinates are device units (unitsPerInch to the inch) with the origin at the top-left
// corner of the page rect and y growing downwards, as the painter sees the page.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QImage;
class QRawFont;

namespace veldra {

class PdfWriter {
public:
    // One glyph run ready to be drawn: a font of this writer, its pixel size, glyphs and their
    // origins (baseline, device units) relative to the point the run is drawn at.
    struct Run {
        int font = -1;
        double pixelSize = 0;
        std::vector<std::uint16_t> glyphs;
        std::vector<QPointF> positions;
        bool underline = false;
        bool strikeOut = false;
        double lineY = 0, lineWidth = 0, lineX1 = 0, lineX2 = 0;   // decoration, if any
        std::string ops;   // the run's text operators, made once by prepare()
    };

    PdfWriter();
    ~PdfWriter();
    PdfWriter(const PdfWriter &) = delete;
    PdfWriter &operator=(const PdfWriter &) = delete;

    // paper: the sheet in points; pageRect: the page rect on it in points (from its top-left).
    bool open(const QString &path, const QSizeF &paper, const QRectF &pageRect,
              double unitsPerInch);
    bool isOpen() const { return file_ != nullptr; }
    // True once anything could not be written; the rest is then skipped.
    bool failed() const { return failed_; }

    // The writer's number for a font (registered on first sight).
    int fontFor(const QRawFont &font);
    // Remembers which text a glyph stands for (the first text given wins).
    void mapGlyph(int font, std::uint16_t glyph, const QString &text);
    // The code to draw the font's missing glyph with, standing for text (a character no
    // installed font has): a code of its own per text, so that readers extract each one.
    std::uint16_t missingGlyphCode(int font, const QString &text);
    // Makes the run's operators; a prepared run can be drawn any number of times.
    void prepare(Run &run) const;

    void newPage();
    void drawRun(const QPointF &at, const Run &run, const QColor &color = Qt::black);
    void drawLine(const QPointF &from, const QPointF &to, double width);
    void fillRect(const QRectF &rect, const QColor &color);
    void drawImage(const QRectF &target, const QImage &image);
    // Clipping to a box for what is drawn until unclip().
    void clip(const QRectF &rect);
    void unclip();

    // Finishes the file; false when it could not be written completely.
    bool close();

private:
    struct Font;
    int reserve();
    void beginObject(int id);
    void write(const char *data, size_t size);
    void write(const std::string &s) { write(s.data(), s.size()); }
    void writeStream(int id, const std::string &dict, const std::string &data,
                     bool compress = true);
    const std::string &deflate(const std::string &data);
    void endPage();
    void setFill(const QColor &color);
    void drawMissingGlyphs(const QPointF &at, const Run &run);
    void writeFont(Font &font);
    int imageObject(const QImage &image);

    std::FILE *file_ = nullptr;
    std::vector<char> buffer_;
    bool failed_ = false;
    long long offset_ = 0;
    std::vector<long long> offsets_;   // by object number - 1
    int pagesId_ = 0, resourcesId_ = 0;
    std::vector<int> pageIds_;
    std::string content_;   // the open page's operators
    bool pageOpen_ = false;
    std::string pageBase_;   // maps device units to points
    std::string mediaBox_;
    QColor fill_;
    double lineWidth_ = -1;
    int textFont_ = -1;
    double textSize_ = 0;
    std::vector<std::unique_ptr<Font>> fonts_;
    std::vector<std::pair<qint64, int>> images_;   // image key, object
    struct Zip;
    std::unique_ptr<Zip> zip_;
};

}   // namespace veldra
