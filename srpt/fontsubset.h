#pragma once
// A font cut down to the glyphs a document uses, for embedding, with the figures a PDF font
// descriptor needs. Glyph numbers stay those of the whole font.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QRawFont;

namespace veldra {

struct FontProgram {
    std::string data;   // an OpenType/TrueType file
    bool cff = false;   // outlines in CFF (else TrueType)
    std::string postScriptName;
    std::string subsetTag;       // six capitals naming this subset
    int flags = 4;               // font descriptor flags
    std::array<int, 4> bbox{};   // thousandths of the em, as all the figures below
    int italicAngle = 0;
    int ascent = 0;
    int descent = 0;
    int capHeight = 0;
};

// Glyphs in the font (at least 1).
int fontGlyphCount(const QRawFont &font);

// The font with only the given glyphs kept (the whole font when it cannot be cut).
FontProgram subsetFont(const QRawFont &font, const std::vector<std::uint16_t> &glyphs);

}   // namespace veldra
