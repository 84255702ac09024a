// Fonts for the drawing layer: a logical font request resolved through
// fontconfig to a FreeType face and rendered once, monochrome, into a glyph
// table for the 256 single-byte characters. Only platform/ includes this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32.h"

struct Glyph {
    int advance;  // pixels to the next character's cell
    int left;     // of the image, from the cell's left edge
    int top;      // of the image, from the cell's top edge
    int width;
    int height;
    size_t offset;  // of the image in RenderedFont::masks, width bytes per row
};

struct RenderedFont {
    int height;  // cell: ascent + descent
    int ascent;
    int descent;
    int averageWidth;
    int emPixels;     // vertical size the face was rendered at
    int widthPixels;  // horizontal size, differs from emPixels for a given width
    // The face's average character width in font units, weighted over the
    // lower-case letters and the space the way old fonts computed it.
    double averageUnits;
    std::string description;
    Glyph glyphs[256];
    std::vector<uint8_t> masks;
};

// Null when no face can be found or loaded for the request; why is then in
// lastFontError().
std::unique_ptr<RenderedFont> renderFont(const LOGFONTA& request);
const char* lastFontError();
