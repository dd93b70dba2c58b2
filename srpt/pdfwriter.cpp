/*
 * Writes a PDF file as it goes. open writes the header and reserves ids for the page tree and the
 * one resources dictionary. Drawing calls append operators to the current page's content string,
 * and each finished page is written at once as a compressed stream plus a page object. Fonts and
 * images are kept by index and named /F1.. and /Im1.. in that shared dictionary. prepare must turn
 * a run into text operators, marking its glyphs used, before drawRun draws it. close writes the
 * open page, each font cut to the glyphs its pages used, the resources, the page tree, the catalog
 * and the cross-reference table built from the offsets recorded per object.
 */
#include "srpt/pdfwriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include <QFile>
#include <QImage>
#include <QPainterPath>
#include <QRawFont>

#include <zlib.h>

#include "srpt/fontsubset.h"

namespace veldra {

namespace {

// Numbers as PDF wants them: plain decimals, at most two places (a hundredth of a device
// unit is far below what any printer shows), whatever the process locale.
void putNumber(std::string &out, double v) {
    // NaN and infinities are written as 0.
    if (!std::isfinite(v))
        v = 0;
    // The value is rounded to hundredths and printed from the integer, so no locale decimal mark
    // appears: -1.234 gives "-1.23", 2.5 gives "2.5", 3.0 gives "3".
    const long long hundredths = std::llround(v * 100);
    char buf[32];
    char *p = buf;
    long long a = hundredths;
    if (a < 0) {
        *p++ = '-';
        a = -a;
    }
    p = std::to_chars(p, buf + sizeof buf, a / 100).ptr;
    if (const long long frac = a % 100) {
        *p++ = '.';
        *p++ = char('0' + frac / 10);
        if (frac % 10)
            *p++ = char('0' + frac % 10);
    }
    out.append(buf, p);
    // Every number ends with a blank, so callers chain operands and append the operator right
    // after.
    out.push_back(' ');
}

// Unlike putNumber, no blank follows.
void putInt(std::string &out, long long v) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string ref(int id) { return std::to_string(id) + " 0 R"; }

// Four upper-case hex digits of the low 16 bits: 300 gives "012C".
void putHex4(std::string &out, unsigned v) {
    static const char digits[] = "0123456789ABCDEF";
    out.push_back(digits[(v >> 12) & 15]);
    out.push_back(digits[(v >> 8) & 15]);
    out.push_back(digits[(v >> 4) & 15]);
    out.push_back(digits[v & 15]);
}

void putColor(std::string &out, const QColor &c) {
    // Equal components take the one-operand grey operator: (128, 128, 128) becomes "0.5 g".
    if (c.red() == c.green() && c.green() == c.blue()) {
        putNumber(out, c.redF());
        out += "g\n";
        return;
    }
    putNumber(out, c.redF());
    putNumber(out, c.greenF());
    putNumber(out, c.blueF());
    out += "rg\n";
}

}   // namespace

// One deflate state for the whole file, reset for each stream: allocating a fresh one per
// page costs more than compressing the page. The fastest level: page content is repetitive
// enough that the stronger ones save little and cost several times the time.
struct PdfWriter::Zip {
    z_stream z{};
    bool ready = false;
    std::string out;
    // When setup fails, ready stays false, deflate yields nothing and streams with data are
    // written uncompressed.
    Zip() { ready = deflateInit(&z, Z_BEST_SPEED) == Z_OK; }
    ~Zip() {
        if (ready)
            deflateEnd(&z);
    }
};

struct PdfWriter::Font {
    QRawFont raw;
    std::string key;
    int id = 0;                // the Type0 font object
    std::vector<int> widths;   // by glyph, thousandths of the em; -1 = not yet read
    // One flag per glyph, sized from the font's glyph count; that size is also where the codes
    // added for missing characters begin.
    std::vector<bool> used;
    // Code to the characters it stands for, written out as the ToUnicode map.
    std::map<std::uint16_t, QString> text;
    bool cff = false;
    // Codes past the font's glyphs, each drawing the missing glyph for one character.
    std::map<QString, std::uint16_t> missing;
    // The missing glyph's outline: readers leave that glyph undrawn, so its box is drawn
    // as a shape where it stands.
    std::optional<QPainterPath> notdef;

    int width(std::uint16_t g) {
        // Codes past the font's glyphs, the ones added for missing characters, take glyph 0's
        // width.
        if (g >= used.size())
            g = 0;
        if (g >= widths.size())
            widths.resize(size_t(g) + 1, -1);
        if (widths[g] < 0) {
            const quint32 glyph = g;
            QPointF adv;
            raw.advancesForGlyphIndexes(&glyph, &adv, 1, QRawFont::UseDesignMetrics);
            // Design advance over the pixel size: an advance of 11.1 at pixel size 20 gives 555.
            widths[g] =
                raw.pixelSize() > 0 ? int(std::lround(adv.x() / raw.pixelSize() * 1000)) : 0;
        }
        return widths[g];
    }
};

PdfWriter::PdfWriter() : zip_(std::make_unique<Zip>()) {}

PdfWriter::~PdfWriter() {
    if (file_)
        std::fclose(file_);
}

bool PdfWriter::open(const QString &path, const QSizeF &paper, const QRectF &pageRect,
                     double unitsPerInch) {
    // encodeName gives the path in the local file-system encoding.
    file_ = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file_) {
        failed_ = true;
        return false;
    }
    buffer_.resize(1 << 16);
    // buffer_ serves as the stdio buffer while the file is open, so it must not be resized until
    // the file is closed.
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    // The second line is a comment of high-bit bytes, the usual mark that the file holds binary
    // data.
    write("%PDF-1.6\n%\xE2\xE3\xCF\xD3\n");
    // Reserved first so each page object can refer to both before close writes them.
    pagesId_ = reserve();
    resourcesId_ = reserve();
    // Device units to points, y turned upwards, origin at the page rect's top-left.
    const double k = 72.0 / unitsPerInch;
    pageBase_.clear();
    putNumber(pageBase_, k);
    pageBase_ += "0 0 ";
    putNumber(pageBase_, -k);
    putNumber(pageBase_, pageRect.left());
    putNumber(pageBase_, paper.height() - pageRect.top());
    pageBase_ += "cm\n";
    mediaBox_ = "[0 0 ";
    putNumber(mediaBox_, paper.width());
    putNumber(mediaBox_, paper.height());
    // The last number's trailing blank becomes the closing bracket.
    mediaBox_.back() = ']';
    newPage();
    return !failed_;
}

int PdfWriter::reserve() {
    offsets_.push_back(-1);
    // Ids are 1-based, so id n's offset sits at n - 1; -1 marks an object not yet written.
    return int(offsets_.size());
}

void PdfWriter::write(const char *data, size_t size) {
    // After the first failure nothing more is written; a short write sets the failure.
    if (failed_ || !file_)
        return;
    if (std::fwrite(data, 1, size, file_) != size)
        failed_ = true;
    // offset_ counts the bytes handed to the file and gives each object its position in the
    // cross-reference table.
    offset_ += (long long)size;
}

void PdfWriter::beginObject(int id) {
    offsets_[size_t(id - 1)] = offset_;
    write(std::to_string(id) + " 0 obj\n");
}

// The result lives in a buffer kept for the next stream (empty on failure).
const std::string &PdfWriter::deflate(const std::string &data) {
    z_stream &z = zip_->z;
    std::string &out = zip_->out;
    out.clear();
    if (!zip_->ready || deflateReset(&z) != Z_OK)
        return out;
    // deflateBound is large enough for the whole result, so one Z_FINISH call completes the
    // stream; the buffer is then trimmed to what was produced.
    out.resize(deflateBound(&z, uLong(data.size())));
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    if (::deflate(&z, Z_FINISH) != Z_STREAM_END)
        out.clear();
    else
        out.resize(out.size() - z.avail_out);
    return out;
}

void PdfWriter::writeStream(int id, const std::string &dict, const std::string &data,
                            bool compress) {
    static const std::string none;
    const std::string &packed = compress ? deflate(data) : none;
    // Compressed data is used when compression produced output, or there was no data; otherwise
    // the stream is written raw without a filter.
    const bool deflated = compress && (!packed.empty() || data.empty());
    const std::string &body = deflated ? packed : data;
    beginObject(id);
    std::string head = "<<" + dict + "/Length " + std::to_string(body.size());
    if (deflated)
        head += "/Filter/FlateDecode";
    head += ">>\nstream\n";
    write(head);
    write(body);
    write("\nendstream\nendobj\n");
}

// ---- pages ---------------------------------------------------------------------------------

void PdfWriter::newPage() {
    if (pageOpen_)
        endPage();
    // Each page starts from the device-to-point transform, black fill and stroke and projecting
    // line caps; the tracked fill, width and font are reset to match, -1 forcing the next width
    // and font to be written.
    content_ = pageBase_;
    fill_ = Qt::black;
    lineWidth_ = -1;
    content_ += "0 g 0 G 2 J\n";
    textFont_ = -1;
    pageOpen_ = true;
}

void PdfWriter::endPage() {
    // Both ids are reserved here and the content stream goes out before its page object; every
    // page shares the one resources dictionary.
    const int contentId = reserve(), pageId = reserve();
    writeStream(contentId, {}, content_);
    beginObject(pageId);
    write("<</Type/Page/Parent " + ref(pagesId_) + "/MediaBox " + mediaBox_ + "/Resources " +
          ref(resourcesId_) + "/Contents " + ref(contentId) + ">>\nendobj\n");
    pageIds_.push_back(pageId);
    pageOpen_ = false;
    content_.clear();
}

void PdfWriter::setFill(const QColor &color) {
    // fill_ mirrors the fill set in the content stream, so an unchanged colour writes nothing.
    if (color == fill_)
        return;
    fill_ = color;
    putColor(content_, color);
}

void PdfWriter::drawRun(const QPointF &at, const Run &run, const QColor &color) {
    // ops come from prepare; a run not prepared draws nothing.
    if (run.glyphs.empty() || run.ops.empty())
        return;
    setFill(color);
    content_ += "BT ";
    // The font is part of the graphics state: named again only when it changes.
    if (run.font != textFont_ || run.pixelSize != textSize_) {
        textFont_ = run.font;
        textSize_ = run.pixelSize;
        content_ += "/F";
        putInt(content_, run.font + 1);
        content_.push_back(' ');
        // The size is in device units, which the page transform scales; font n is named /F(n + 1),
        // as close lists them in the resources.
        putNumber(content_, run.pixelSize > 0 ? run.pixelSize : 1);
        content_ += "Tf ";
    }
    // The page transform turns y upwards; this text matrix turns it back, so glyphs stand upright
    // at the first glyph's position.
    content_ += "1 0 0 -1 ";
    putNumber(content_, at.x() + run.positions[0].x());
    putNumber(content_, at.y() + run.positions[0].y());
    content_ += "Tm ";
    content_ += run.ops;
    content_ += "ET\n";
    drawMissingGlyphs(at, run);
    if (run.underline || run.strikeOut)
        drawLine(at + QPointF(run.lineX1, run.lineY), at + QPointF(run.lineX2, run.lineY),
                 run.lineWidth);
}

void PdfWriter::prepare(Run &run) const {
    run.ops.clear();
    if (run.glyphs.empty() || run.font < 0 || size_t(run.font) >= fonts_.size())
        return;
    // prepare is const, yet it marks glyphs used through the font's pointer; the subset written at
    // close keeps only glyphs marked here.
    Font &f = *fonts_[size_t(run.font)];
    const double size = run.pixelSize > 0 ? run.pixelSize : 1;
    std::string &o = run.ops;
    o += "[<";
    // The pen moves by each glyph's width; where the layout placed the next glyph elsewhere
    // (kerning, whole-pixel positions) the difference is written in thousandths of the size.
    const QPointF start = run.positions[0];
    double pen = start.x();
    for (size_t i = 0; i < run.glyphs.size(); ++i) {
        const std::uint16_t g = run.glyphs[i];
        const QPointF p = run.positions[i];
        if (i > 0 && std::abs(p.y() - start.y()) > 0.001) {
            // A glyph off the first one's baseline starts a new line of its own.
            o += ">]TJ ";
            putNumber(o, p.x() - start.x());
            putNumber(o, -(p.y() - start.y()));
            o += "Td [<";
            pen = p.x();
        }
        // TJ numbers move the pen left by thousandths of the size. At size 20, with the pen at
        // 105.0 and the glyph placed at 104.5, adj is 25 and the pen moves back by 25 × 20 / 1000
        // = 0.5.
        const long adj = std::lround((pen - p.x()) * 1000 / size);
        if (adj != 0) {
            o += ">";
            putInt(o, adj);
            o += "<";
            pen -= double(adj) * size / 1000;
        }
        putHex4(o, g);
        if (g < f.used.size())
            f.used[g] = true;
        // Added codes past the font's glyphs advance by glyph 0's width.
        pen += f.width(g) * size / 1000;
    }
    o += ">]TJ ";
}

void PdfWriter::drawMissingGlyphs(const QPointF &at, const Run &run) {
    Font &f = *fonts_[size_t(run.font)];
    // Nothing to draw when the font has no added codes and the run holds no glyph 0.
    if (f.missing.empty() && std::find(run.glyphs.begin(), run.glyphs.end(), 0) == run.glyphs.end())
        return;
    for (size_t i = 0; i < run.glyphs.size(); ++i) {
        if (run.glyphs[i] != 0 && run.glyphs[i] < f.used.size())
            continue;
        if (!f.notdef)
            f.notdef = f.raw.pathForGlyph(0);
        // The outline is cached at the font's pixel size and scaled to the run's: cached at 10, a
        // run at 20 gives k = 2.
        const double k = f.raw.pixelSize() > 0 ? run.pixelSize / f.raw.pixelSize() : 1;
        const QPointF o = at + run.positions[i];
        const QPainterPath &p = *f.notdef;
        for (int e = 0; e < p.elementCount(); ++e) {
            const QPainterPath::Element el = p.elementAt(e);
            putNumber(content_, o.x() + el.x * k);
            putNumber(content_, o.y() + el.y * k);
            if (el.isMoveTo()) {
                content_ += "m ";
            } else if (el.isLineTo()) {
                content_ += "l ";
            } else if (el.type == QPainterPath::CurveToDataElement && e >= 2 &&
                       p.elementAt(e - 2).isCurveTo()) {
                content_ += "c ";
            }
        }
        if (p.elementCount() > 0)
            content_ += "f*\n";
    }
}

void PdfWriter::drawLine(const QPointF &from, const QPointF &to, double width) {
    // The width is written only on change; newPage and unclip reset lineWidth_ to -1 so the next
    // line writes it.
    if (width != lineWidth_) {
        lineWidth_ = width;
        putNumber(content_, width);
        content_ += "w ";
    }
    putNumber(content_, from.x());
    putNumber(content_, from.y());
    content_ += "m ";
    putNumber(content_, to.x());
    putNumber(content_, to.y());
    content_ += "l S\n";
}

void PdfWriter::fillRect(const QRectF &rect, const QColor &color) {
    // A wholly transparent colour draws nothing.
    if (color.alpha() == 0)
        return;
    setFill(color);
    putNumber(content_, rect.x());
    putNumber(content_, rect.y());
    putNumber(content_, rect.width());
    putNumber(content_, rect.height());
    content_ += "re f\n";
}

void PdfWriter::clip(const QRectF &rect) {
    // Saves the graphics state and sets the clip without painting; each clip must be matched by
    // unclip, which restores the state.
    content_ += "q ";
    putNumber(content_, rect.x());
    putNumber(content_, rect.y());
    putNumber(content_, rect.width());
    putNumber(content_, rect.height());
    content_ += "re W n\n";
}

void PdfWriter::unclip() {
    content_ += "Q\n";
    // The graphics state came back to what it was before the clip: colour and width with it.
    fill_ = QColor();
    lineWidth_ = -1;
    textFont_ = -1;
}

// ---- images --------------------------------------------------------------------------------

int PdfWriter::imageObject(const QImage &image) {
    // An image already written is found by its cache key and is written only once.
    const qint64 key = image.cacheKey();
    for (const auto &[k, id] : images_)
        if (k == key)
            return id;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    std::string pixels;
    pixels.reserve(size_t(rgb.width()) * size_t(rgb.height()) * 3);
    for (int y = 0; y < rgb.height(); ++y)
        pixels.append(reinterpret_cast<const char *>(rgb.constScanLine(y)),
                      size_t(rgb.width()) * 3);
    std::string size = "/Width " + std::to_string(rgb.width()) + "/Height " +
                       std::to_string(rgb.height()) + "/BitsPerComponent 8";
    int maskId = 0;
    if (image.hasAlphaChannel()) {
        const QImage alpha = image.convertToFormat(QImage::Format_Alpha8);
        std::string a;
        for (int y = 0; y < alpha.height(); ++y)
            a.append(reinterpret_cast<const char *>(alpha.constScanLine(y)), size_t(alpha.width()));
        // The alpha channel becomes a separate grey image, referenced as the colour image's soft
        // mask.
        maskId = reserve();
        writeStream(maskId, "/Type/XObject/Subtype/Image/ColorSpace/DeviceGray" + size, a);
    }
    const int id = reserve();
    writeStream(id,
                "/Type/XObject/Subtype/Image/ColorSpace/DeviceRGB" + size +
                    (maskId ? "/SMask " + ref(maskId) : std::string()),
                pixels);
    images_.emplace_back(key, id);
    return id;
}

void PdfWriter::drawImage(const QRectF &target, const QImage &image) {
    if (image.isNull() || target.isEmpty())
        return;
    const int id = imageObject(image);
    // The image's position in images_ gives its name /Im(index + 1), which close lists in the
    // resources in the same order.
    size_t index = 0;
    while (images_[index].second != id)
        ++index;
    content_ += "q ";
    // Maps the unit square onto target with y flipped: target (10, 20, 100, 50) gives "100 0 0 -50
    // 10 70 cm", putting the image's top row at y 20.
    putNumber(content_, target.width());
    content_ += "0 0 ";
    putNumber(content_, -target.height());
    putNumber(content_, target.x());
    putNumber(content_, target.y() + target.height());
    content_ += "cm /Im";
    putInt(content_, (long long)index + 1);
    content_ += " Do Q\n";
}

// ---- fonts ---------------------------------------------------------------------------------

int PdfWriter::fontFor(const QRawFont &font) {
    // Fonts are told apart by family, style name, weight and style; a match reuses the entry and
    // its index.
    const std::string key = (font.familyName() + u'|' + font.styleName()).toStdString() + '|' +
                            std::to_string(font.weight()) + '|' + std::to_string(int(font.style()));
    for (size_t i = 0; i < fonts_.size(); ++i)
        if (fonts_[i]->key == key)
            return int(i);
    auto f = std::make_unique<Font>();
    f->raw = font;
    f->key = key;
    // The object id is reserved now so pages can use the font; its objects are written at close.
    f->id = reserve();
    f->used.assign(std::max(1, fontGlyphCount(font)), false);
    f->used[0] = true;   // the missing glyph is always kept
    f->cff = !font.fontTable("CFF ").isEmpty();
    fonts_.push_back(std::move(f));
    return int(fonts_.size() - 1);
}

void PdfWriter::mapGlyph(int font, std::uint16_t glyph, const QString &text) {
    if (font < 0 || size_t(font) >= fonts_.size() || text.isEmpty())
        return;
    // emplace leaves a text already given for the glyph in place.
    fonts_[size_t(font)]->text.emplace(glyph, text);
}

std::uint16_t PdfWriter::missingGlyphCode(int font, const QString &text) {
    if (font < 0 || size_t(font) >= fonts_.size())
        return 0;
    Font &f = *fonts_[size_t(font)];
    const auto known = f.missing.find(text);
    if (known != f.missing.end())
        return known->second;
    // A CFF font has no map from codes to glyphs to add codes to.
    const size_t code = f.used.size() + f.missing.size();
    if (f.cff || code > 0xFFFF) {
        // In a CFF font, or past 0xFFFF, the text is drawn with glyph 0 and becomes its ToUnicode
        // text only if glyph 0 has none yet.
        mapGlyph(font, 0, text);
        return 0;
    }
    f.missing.emplace(text, std::uint16_t(code));
    f.text.emplace(std::uint16_t(code), text);
    return std::uint16_t(code);
}

void PdfWriter::writeFont(Font &f) {
    std::vector<std::uint16_t> glyphs;
    for (size_t g = 0; g < f.used.size(); ++g)
        if (f.used[g])
            glyphs.push_back(std::uint16_t(g));
    // Only real glyphs are subset; the added codes are appended afterwards so that they get
    // widths.
    const FontProgram program = subsetFont(f.raw, glyphs);
    // The codes of characters without a glyph: widths and the code-to-glyph map below.
    const size_t firstMissing = f.used.size();
    for (size_t k = 0; k < f.missing.size(); ++k)
        glyphs.push_back(std::uint16_t(firstMissing + k));

    const int cidId = reserve(), descId = reserve(), fileId = reserve(), mapId = reserve();
    const bool ownMap = !program.cff && !f.missing.empty();
    const int gidMapId = ownMap ? reserve() : 0;
    const std::string name = program.subsetTag + "+" + program.postScriptName;

    // Widths of the glyphs used, runs of consecutive glyphs together.
    std::string w = "[";
    // Runs of consecutive codes share one entry: glyphs 3, 4, 5, 9 give "3[w3 w4 w5 ]9[w9 ]".
    for (size_t i = 0; i < glyphs.size();) {
        size_t j = i;
        putInt(w, glyphs[i]);
        w += "[";
        while (j < glyphs.size() && glyphs[j] == glyphs[i] + (j - i)) {
            putInt(w, f.width(glyphs[j]));
            w += ' ';
            ++j;
        }
        w += "]";
        i = j;
    }
    w += "]";

    // Glyph to text: what readers extract.
    std::string cmap = "/CIDInit/ProcSet findresource begin 12 dict begin begincmap\n"
                       "/CIDSystemInfo<</Registry(Adobe)/Ordering(UCS)/Supplement 0>>def\n"
                       "/CMapName/Adobe-Identity-UCS def/CMapType 2 def\n"
                       "1 begincodespacerange\n<0000><FFFF>\nendcodespacerange\n";
    std::vector<std::pair<std::uint16_t, QString>> mapped(f.text.begin(), f.text.end());
    // At most 100 entries per bfchar block, so 250 mappings give blocks of 100, 100 and 50; texts
    // are written as UTF-16 code units.
    for (size_t i = 0; i < mapped.size(); i += 100) {
        const size_t n = std::min<size_t>(100, mapped.size() - i);
        putInt(cmap, (long long)n);
        cmap += " beginbfchar\n";
        for (size_t k = i; k < i + n; ++k) {
            cmap += '<';
            putHex4(cmap, mapped[k].first);
            cmap += "><";
            for (QChar c : mapped[k].second)
                putHex4(cmap, c.unicode());
            cmap += ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap CMapName currentdict/CMap defineresource pop end end\n";

    beginObject(f.id);
    write("<</Type/Font/Subtype/Type0/BaseFont/" + name + "/Encoding/Identity-H/DescendantFonts[" +
          ref(cidId) + "]/ToUnicode " + ref(mapId) + ">>\nendobj\n");
    beginObject(cidId);
    write("<</Type/Font/Subtype/" + std::string(program.cff ? "CIDFontType0" : "CIDFontType2") +
          "/BaseFont/" + name +
          "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>/FontDescriptor " +
          ref(descId) +
          (program.cff ? ""
           : ownMap    ? "/CIDToGIDMap " + ref(gidMapId)
                       : std::string("/CIDToGIDMap/Identity")) +
          "/DW 0/W " + w + ">>\nendobj\n");
    std::string desc = "<</Type/FontDescriptor/FontName/" + name + "/Flags " +
                       std::to_string(program.flags) + "/FontBBox[";
    for (int v : program.bbox) {
        putInt(desc, v);
        desc += ' ';
    }
    desc += "]/ItalicAngle " + std::to_string(program.italicAngle) + "/Ascent " +
            std::to_string(program.ascent) + "/Descent " + std::to_string(program.descent) +
            "/CapHeight " + std::to_string(program.capHeight) + "/StemV 80/" +
            (program.cff ? "FontFile3 " : "FontFile2 ") + ref(fileId) + ">>\nendobj\n";
    beginObject(descId);
    write(desc);
    writeStream(fileId,
                program.cff ? "/Subtype/OpenType"
                            : "/Length1 " + std::to_string(program.data.size()),
                program.data);
    writeStream(mapId, {}, cmap);
    if (ownMap) {
        // Each code its own glyph; the added codes the missing glyph (0).
        std::string gids((firstMissing + f.missing.size()) * 2, '\0');
        for (size_t c = 0; c < firstMissing; ++c) {
            gids[2 * c] = char(c >> 8);
            gids[2 * c + 1] = char(c & 0xFF);
        }
        writeStream(gidMapId, {}, gids);
    }
}

// ---- end -----------------------------------------------------------------------------------

bool PdfWriter::close() {
    // Not opened, or already closed.
    if (!file_)
        return false;
    if (pageOpen_)
        endPage();
    // Fonts go out after every page has marked the glyphs it uses.
    for (auto &f : fonts_)
        writeFont(*f);

    beginObject(resourcesId_);
    std::string res = "<</ProcSet[/PDF/Text/ImageC]/Font<<";
    for (size_t i = 0; i < fonts_.size(); ++i)
        res += "/F" + std::to_string(i + 1) + ' ' + ref(fonts_[i]->id);
    res += ">>/XObject<<";
    for (size_t i = 0; i < images_.size(); ++i)
        res += "/Im" + std::to_string(i + 1) + ' ' + ref(images_[i].second);
    res += ">>>>\nendobj\n";
    write(res);

    beginObject(pagesId_);
    std::string kids = "<</Type/Pages/Count " + std::to_string(pageIds_.size()) + "/Kids[";
    for (int id : pageIds_) {
        kids += ref(id);
        kids += ' ';
    }
    kids += "]>>\nendobj\n";
    write(kids);

    const int catalogId = reserve();
    beginObject(catalogId);
    write("<</Type/Catalog/Pages " + ref(pagesId_) + ">>\nendobj\n");

    const long long xref = offset_;
    std::string table =
        "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
    for (long long off : offsets_) {
        char line[32];
        // Reserved ids that were never written are listed as free.
        if (off < 0)
            std::snprintf(line, sizeof line, "0000000000 65535 f \n");
        else
            std::snprintf(line, sizeof line, "%010lld 00000 n \n", off);
        // Each entry is exactly 20 bytes, as the format requires.
        table.append(line, 20);
    }
    table += "trailer\n<</Size " + std::to_string(offsets_.size() + 1) + "/Root " + ref(catalogId) +
             ">>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    write(table);

    // Flush and close errors count as failure, since buffered data may only reach the file here.
    if (std::fflush(file_) != 0)
        failed_ = true;
    if (std::fclose(file_) != 0)
        failed_ = true;
    file_ = nullptr;
    return !failed_;
}

}   // namespace veldra
