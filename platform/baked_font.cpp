// The look-up in the baked table and the unpacking of its glyph masks.
#include "platform/baked_font.h"

#include <cstdio>
#include <cstring>

bool sameRendering(const LOGFONTA& baked, const LOGFONTA& request)
{
    // Any nonzero lfItalic means italic, so 1 matches 255. The face names compare with their case
    // and only up to the terminator, so bytes left behind it do not matter.
    return baked.lfHeight == request.lfHeight && baked.lfWidth == request.lfWidth &&
           baked.lfWeight == request.lfWeight && (baked.lfItalic != 0) == (request.lfItalic != 0) &&
           std::strncmp(baked.lfFaceName, request.lfFaceName, LF_FACESIZE) == 0;
}

// The first matching entry wins and is unpacked into a new font that the caller owns; *error is
// written only on failure and otherwise keeps its old text.
std::unique_ptr<RenderedFont> findBakedFont(const LOGFONTA& request, std::string* error)
{
    for (int i = 0; i < bakedFontCount; ++i) {
        const BakedFont& baked = bakedFonts[i];
        if (!sameRendering(baked.request, request))
            continue;
        auto font = std::make_unique<RenderedFont>();
        font->height = baked.height;
        font->ascent = baked.ascent;
        font->descent = baked.descent;
        font->averageWidth = baked.averageWidth;
        font->emPixels = baked.emPixels;
        font->widthPixels = baked.widthPixels;
        font->averageUnits = baked.averageUnits;
        font->description = baked.description;
        std::memcpy(font->glyphs, baked.glyphs, sizeof font->glyphs);
        font->masks.resize(baked.maskCount);
        // maskCount counts pixels, not bytes: pixel 10 comes from bit 2 of the second byte.
        for (size_t pixel = 0; pixel < baked.maskCount; ++pixel)
            font->masks[pixel] = (baked.maskBits[pixel / 8] >> (pixel % 8)) & 1;
        return font;
    }
    // The extra zero byte ends a face name that fills all LF_FACESIZE characters, which %s would
    // otherwise read past.
    char face[LF_FACESIZE + 1] = {};
    std::memcpy(face, request.lfFaceName, LF_FACESIZE);
    char text[160];
    std::snprintf(text, sizeof text, "no baked glyphs for \"%s\" height %d width %d weight %d%s", face,
                  int(request.lfHeight), int(request.lfWidth), int(request.lfWeight),
                  request.lfItalic ? " italic" : "");
    *error = text;
    return nullptr;
}
