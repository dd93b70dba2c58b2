/*
 * Rebuilds a font file from the tables Qt hands out, has HarfBuzz cut it down to a set of glyphs,
 * and reads the figures a PDF font descriptor needs straight from the raw tables. subsetFont
 * drives the path: fontFile assembles the file, cut subsets it with glyph numbers kept, and if
 * cutting yields nothing the whole file is embedded. The name, a tag hashed from the glyph list
 * and metrics scaled to thousandths of the em follow. Every table read goes through be16, so a
 * missing table reads as zeros.
 */
#include "srpt/fontsubset.h"

#include <algorithm>
#include <cmath>

#include <QByteArray>
#include <QCryptographicHash>
#include <QRawFont>

#include <hb-subset.h>
#include <hb.h>

namespace veldra {

namespace {

unsigned be16(const QByteArray &t, int at) {
    if (at < 0 || at + 2 > t.size())
        return 0;
    return (unsigned(uchar(t[at])) << 8) | uchar(t[at + 1]);
}

// The same two bytes as a signed figure: 0xFFFF gives -1.
int sbe16(const QByteArray &t, int at) { return int(std::int16_t(be16(t, at))); }

void put16(std::string &o, unsigned v) {
    o.push_back(char(v >> 8));
    o.push_back(char(v));
}

void put32(std::string &o, std::uint32_t v) {
    put16(o, v >> 16);
    put16(o, v & 0xFFFF);
}

// Sum of big-endian 32-bit words, the last one padded with zeros: five bytes make two words, the
// second holding the fifth byte in its top byte.
std::uint32_t checksum(const QByteArray &t) {
    std::uint32_t sum = 0;
    for (int i = 0; i < t.size(); i += 4) {
        std::uint32_t word = 0;
        for (int k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < t.size() ? uchar(t[i + k]) : 0);
        sum += word;
    }
    return sum;
}

// The tables that outlines, metrics and names need; layout tables are left behind, as the
// glyphs are already laid out.
constexpr const char *kTables[] = {"OS/2", "cmap", "cvt ", "fpgm", "glyf", "head", "hhea",
                                   "hmtx", "loca", "maxp", "name", "post", "prep", "CFF "};

// The font file rebuilt from the tables Qt hands out (the file itself is not reachable).
std::string fontFile(const QRawFont &font, bool &cff) {
    std::vector<std::pair<std::string, QByteArray>> tables;
    for (const char *tag : kTables) {
        QByteArray t = font.fontTable(tag);
        if (!t.isEmpty())
            tables.emplace_back(tag, std::move(t));
    }
    cff =
        std::any_of(tables.begin(), tables.end(), [](const auto &t) { return t.first == "CFF "; });
    const unsigned n = unsigned(tables.size());
    // With 10 tables, power is 8 and log2 is 3, so the header says 128, 3 and 32.
    unsigned power = 1, log2 = 0;
    while (power * 2 <= n) {
        power *= 2;
        ++log2;
    }
    std::string o;
    put32(o, cff ? 0x4F54544F : 0x00010000);
    put16(o, n);
    put16(o, power * 16);
    put16(o, log2);
    put16(o, n * 16 - power * 16);
    // The header is 12 bytes plus 16 per directory entry, so with 10 tables the first table starts
    // at 172; each later offset steps by its table's length padded to a multiple of four.
    std::uint32_t offset = 12 + 16 * n;
    for (const auto &[tag, data] : tables) {
        o += tag;
        put32(o, checksum(data));
        put32(o, offset);
        put32(o, std::uint32_t(data.size()));
        offset += (std::uint32_t(data.size()) + 3) & ~3u;
    }
    for (const auto &[tag, data] : tables) {
        o.append(data.constData(), size_t(data.size()));
        o.append((4 - data.size() % 4) % 4, '\0');
    }
    return o;
}

std::string cut(const std::string &file, const std::vector<std::uint16_t> &glyphs) {
    // The blob points into file without a copy, so file must outlive the face; the face holds its
    // own reference, which lets the blob be released at once.
    hb_blob_t *blob = hb_blob_create(file.data(), unsigned(file.size()), HB_MEMORY_MODE_READONLY,
                                     nullptr, nullptr);
    hb_face_t *face = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    std::string out;
    if (hb_subset_input_t *in = hb_subset_input_create_or_fail()) {
        hb_set_t *set = hb_subset_input_glyph_set(in);
        for (std::uint16_t g : glyphs)
            hb_set_add(set, g);
        // Glyph numbers stay as laid out: the page content refers to them.
        hb_subset_input_set_flags(in, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
        if (hb_face_t *sub = hb_subset_or_fail(face, in)) {
            hb_blob_t *result = hb_face_reference_blob(sub);
            unsigned len = 0;
            const char *data = hb_blob_get_data(result, &len);
            if (data && len > 0)
                out.assign(data, len);
            hb_blob_destroy(result);
            hb_face_destroy(sub);
        }
        hb_subset_input_destroy(in);
    }
    hb_face_destroy(face);
    return out;
}

int thousandths(int v, int unitsPerEm) {
    // 1854 units at 2048 per em give 905; with no units per em the figure passes through unscaled.
    return unitsPerEm > 0 ? int(std::lround(double(v) * 1000 / unitsPerEm)) : v;
}

std::string postScriptName(const QRawFont &font) {
    std::string name;
    // Only ASCII letters, digits and hyphens are kept: family "My Font" and style "Bold Italic"
    // give "MyFont-BoldItalic".
    for (QChar c : font.familyName() + u'-' + font.styleName())
        if (c.unicode() < 128 && (c.isLetterOrNumber() || c == u'-'))
            name.push_back(char(c.unicode()));
    return name.empty() ? std::string("Font") : name;
}

}   // namespace

int fontGlyphCount(const QRawFont &font) {
    // The glyph count sits at offset 4 of maxp; a missing table reads as 0 and is raised to 1.
    return std::max(1, int(be16(font.fontTable("maxp"), 4)));
}

FontProgram subsetFont(const QRawFont &font, const std::vector<std::uint16_t> &glyphs) {
    FontProgram p;
    const std::string whole = fontFile(font, p.cff);
    p.data = cut(whole, glyphs);
    if (p.data.empty())
        p.data = whole;
    p.postScriptName = postScriptName(font);

    // Six capitals from the glyphs kept, so that two subsets of one font differ in name.
    QCryptographicHash hash(QCryptographicHash::Md5);
    // The glyph numbers are hashed as their bytes in memory, then the name; each of the first six
    // digest bytes modulo 26 picks a letter, so byte 200 gives 18, the letter S.
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(glyphs.data()),
                                qsizetype(glyphs.size() * sizeof(std::uint16_t))));
    hash.addData(QByteArray::fromStdString(p.postScriptName));
    const QByteArray digest = hash.result();
    for (int i = 0; i < 6; ++i)
        p.subsetTag.push_back(char('A' + uchar(digest[i]) % 26));

    const QByteArray head = font.fontTable("head"), hhea = font.fontTable("hhea"),
                     os2 = font.fontTable("OS/2"), post = font.fontTable("post");
    // In head, units per em sit at offset 18, and xMin, yMin, xMax, yMax as signed figures from
    // offset 36.
    const int upem = int(be16(head, 18));
    for (int i = 0; i < 4; ++i)
        p.bbox[size_t(i)] = thousandths(sbe16(head, 36 + 2 * i), upem);
    p.ascent = thousandths(sbe16(hhea, 4), upem);
    p.descent = thousandths(sbe16(hhea, 6), upem);
    p.capHeight =
        be16(os2, 0) >= 2 && os2.size() >= 90 ? thousandths(sbe16(os2, 88), upem) : p.ascent;
    p.italicAngle = sbe16(post, 4);   // whole degrees of the 16.16 figure
    // The 32-bit fixed-pitch field at offset 12 is read as two halves; a nonzero half counts.
    const bool fixedPitch = be16(post, 12) || be16(post, 14);
    // Symbolic: the glyphs are named by number, not by a standard encoding.
    p.flags = 4 | (fixedPitch ? 1 : 0) | (p.italicAngle != 0 ? 64 : 0);
    return p;
}

}   // namespace veldra
