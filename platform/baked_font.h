// Fonts baked at build time: kelvaro-bake-fonts renders the fonts the program
// asks for through the FreeType backend on the build machine and writes them
// as a table into a source in the build folder. Programs built where there is
// no FreeType (the browser) draw from that table. Only platform/ and the
// baker include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/font.h"

// One font as FreeType rendered it for request. Every value of
// RenderedFont::masks is 0 or 1, so the table keeps one bit a pixel: pixel i
// is bit i % 8 of maskBits[i / 8].
struct BakedFont {
    LOGFONTA request;
    int height;
    int ascent;
    int descent;
    int averageWidth;
    int emPixels;
    int widthPixels;
    double averageUnits;
    const char* description;
    Glyph glyphs[256];
    const uint8_t* maskBits;
    size_t maskCount;
};

// The table, made by the build.
extern const BakedFont bakedFonts[];
extern const int bakedFontCount;

// Whether a baked request renders as request does: the same height, width,
// weight, slant and face name, the fields the FreeType backend reads.
bool sameRendering(const LOGFONTA& baked, const LOGFONTA& request);

// The baked font for request, exactly as the FreeType backend rendered it
// when baking. Null when no baked font renders as request; *error then names
// the request.
std::unique_ptr<RenderedFont> findBakedFont(const LOGFONTA& request, std::string* error);
