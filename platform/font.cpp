// Logical fonts resolved through fontconfig and rendered with FreeType.
//
// Sizes follow the classic rules: a positive height is the cell height,
// ascent plus descent taken from the OS/2 table's win metrics; a negative
// height is the em size. A width is the average character width, which sets
// the horizontal size the face is rendered at. Glyphs are monochrome and
// hinted, every pixel either on or off, as classic Windows drew text. Each
// advance is the glyph's design advance scaled to the pixel size and rounded,
// as Windows gives it: the hints shape a glyph but do not move the next one.
// (Liberation Sans Bold's hints would widen its M at 14 pixels per em from
// 11.66 to 13 pixels.)
#include "platform/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int maxPixels = 256;

std::string fontError;

FT_Library library()
{
    static FT_Library instance = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (FT_Init_FreeType(&instance) != 0) {
            instance = nullptr;
            fontError = "FreeType cannot start";
        }
    }
    return instance;
}

FcConfig* fontConfig()
{
    static FcConfig* config = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        config = FcInitLoadConfigAndFonts();
        if (!config)
            fontError = "fontconfig cannot load its configuration";
    }
    return config;
}

// The single-byte characters as Windows code page 1252 maps them.
uint32_t codePoint(int byte)
{
    static const uint16_t high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    if (byte >= 0x80 && byte < 0xA0)
        return high[byte - 0x80];
    return uint32_t(byte);
}

// Frequencies per thousand of the lower-case letters and the space in
// English text, by which old fonts averaged their character width.
struct Weight {
    char character;
    int weight;
};
constexpr Weight averageWeights[] = {{'a', 64}, {'b', 14}, {'c', 27}, {'d', 35}, {'e', 100}, {'f', 20}, {'g', 14},
                                     {'h', 42}, {'i', 63}, {'j', 3},  {'k', 6},  {'l', 35},  {'m', 20}, {'n', 56},
                                     {'o', 56}, {'p', 17}, {'q', 4},  {'r', 49}, {'s', 56},  {'t', 71}, {'u', 31},
                                     {'v', 10}, {'w', 18}, {'x', 3},  {'y', 18}, {'z', 2},   {' ', 166}};

// The weighted average advance, in font units when loadFlags hold
// FT_LOAD_NO_SCALE and otherwise in pixels at the face's current size.
double weightedAdvance(FT_Face face, FT_Int32 loadFlags)
{
    double sum = 0;
    int weights = 0;
    for (const Weight& entry : averageWeights) {
        FT_UInt index = FT_Get_Char_Index(face, FT_ULong(entry.character));
        if (FT_Load_Glyph(face, index, loadFlags) != 0)
            continue;
        double advance =
            (loadFlags & FT_LOAD_NO_SCALE) ? double(face->glyph->advance.x) : double(face->glyph->advance.x) / 64;
        sum += entry.weight * advance;
        weights += entry.weight;
    }
    return weights ? sum / weights : 0;
}

// The same weighted average over the advances a rendered font draws with.
double drawnAverage(const RenderedFont& font)
{
    double sum = 0;
    int weights = 0;
    for (const Weight& entry : averageWeights) {
        sum += entry.weight * font.glyphs[uint8_t(entry.character)].advance;
        weights += entry.weight;
    }
    return sum / weights;
}

struct FaceFile {
    std::string file;
    int index = 0;
    std::string description;
};

bool resolveFace(const LOGFONTA& request, FaceFile* found)
{
    FcConfig* config = fontConfig();
    if (!config)
        return false;
    char family[LF_FACESIZE + 1] = {};
    std::memcpy(family, request.lfFaceName, LF_FACESIZE);
    // A request without a face name gets the classic proportional face.
    if (family[0] == '\0')
        std::strcpy(family, "Arial");

    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, request.lfWeight >= FW_SEMIBOLD ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, request.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) {
        fontError = std::string("fontconfig finds no face for \"") + family + "\"";
        return false;
    }
    FcChar8* file = nullptr;
    FcChar8* matchedFamily = nullptr;
    FcChar8* style = nullptr;
    int index = 0;
    bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
    if (ok) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        found->file = reinterpret_cast<const char*>(file);
        found->index = index;
        found->description = std::string("\"") + family + "\" -> ";
        if (FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch)
            found->description += reinterpret_cast<const char*>(matchedFamily);
        if (FcPatternGetString(match, FC_STYLE, 0, &style) == FcResultMatch)
            found->description += std::string(" ") + reinterpret_cast<const char*>(style);
        found->description += " (" + found->file + ")";
    } else {
        fontError = std::string("fontconfig's face for \"") + family + "\" has no file";
    }
    FcPatternDestroy(match);
    return ok;
}

int nearest(double value)
{
    return int(std::lround(value));
}

// Renders every character at the face's current size into the font's table.
void renderGlyphs(FT_Face face, RenderedFont* font)
{
    font->masks.clear();
    for (int byte = 0; byte < 256; ++byte) {
        Glyph& glyph = font->glyphs[byte];
        glyph = {};
        FT_UInt index = FT_Get_Char_Index(face, codePoint(byte));
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
            continue;
        FT_GlyphSlot slot = face->glyph;
        // The design advance scaled to the pixel size and rounded; the hinted
        // advance would let the hints move the next glyph.
        glyph.advance = int((slot->linearHoriAdvance + 0x8000) >> 16);
        const FT_Bitmap& bitmap = slot->bitmap;
        glyph.left = slot->bitmap_left;
        glyph.top = font->ascent - slot->bitmap_top;
        glyph.width = int(bitmap.width);
        glyph.height = int(bitmap.rows);
        glyph.offset = font->masks.size();
        font->masks.resize(glyph.offset + size_t(glyph.width) * size_t(glyph.height));
        uint8_t* target = font->masks.data() + glyph.offset;
        for (int row = 0; row < glyph.height; ++row) {
            const unsigned char* source = bitmap.buffer + ptrdiff_t(row) * bitmap.pitch;
            for (int column = 0; column < glyph.width; ++column) {
                bool set = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (source[column >> 3] >> (7 - (column & 7))) & 1
                                                                   : source[column] >= 128;
                target[ptrdiff_t(row) * glyph.width + column] = set ? 1 : 0;
            }
        }
    }
}

}  // namespace

const char* lastFontError()
{
    return fontError.c_str();
}

std::unique_ptr<RenderedFont> renderFont(const LOGFONTA& request)
{
    FT_Library freetype = library();
    FaceFile faceFile;
    if (!freetype || !resolveFace(request, &faceFile))
        return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(freetype, faceFile.file.c_str(), faceFile.index, &face) != 0) {
        fontError = "FreeType cannot open " + faceFile.file;
        return nullptr;
    }

    auto font = std::make_unique<RenderedFont>();
    double unitsPerEm = face->units_per_EM ? face->units_per_EM : 2048;
    double winAscent = face->ascender;
    double winDescent = -face->descender;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        winAscent = os2->usWinAscent;
        winDescent = os2->usWinDescent;
    }
    double cellUnits = std::max(1.0, winAscent + winDescent);

    // No height asks for the classic default, a 16-pixel cell. Every glyph
    // is rendered up front, so sizes are bounded to keep that affordable.
    int height = request.lfHeight == 0 ? 16 : std::clamp<int>(request.lfHeight, -maxPixels, maxPixels);
    if (height > 0) {
        font->emPixels = std::max(1, nearest(height * unitsPerEm / cellUnits));
        font->height = height;
        font->ascent = nearest(height * winAscent / cellUnits);
        font->descent = height - font->ascent;
    } else {
        font->emPixels = -height;
        font->ascent = nearest(winAscent * font->emPixels / unitsPerEm);
        font->descent = nearest(winDescent * font->emPixels / unitsPerEm);
        font->height = font->ascent + font->descent;
    }
    font->averageUnits = weightedAdvance(face, FT_LOAD_NO_SCALE);

    auto averageAt = [&](int widthPixels) {
        if (FT_Set_Pixel_Sizes(face, FT_UInt(widthPixels), FT_UInt(font->emPixels)) != 0)
            return -1.0;
        return weightedAdvance(face, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO);
    };
    font->widthPixels = font->emPixels;
    int wanted = request.lfWidth < 0 ? -request.lfWidth : request.lfWidth;
    if (wanted > 0 && font->averageUnits > 0) {
        // The horizontal size at which the glyphs, as the hints shape them,
        // average closest to the width asked, among the sizes around the
        // linear estimate.
        int estimate =
            std::clamp(nearest(std::min(wanted, maxPixels) * unitsPerEm / font->averageUnits), 1, 4 * maxPixels);
        double bestError = -1;
        for (int candidate = std::max(1, estimate - 1); candidate <= estimate + 1; ++candidate) {
            double candidateAverage = averageAt(candidate);
            double error = std::fabs(candidateAverage - wanted);
            if (candidateAverage >= 0 && (bestError < 0 || error < bestError)) {
                bestError = error;
                font->widthPixels = candidate;
            }
        }
    }
    bool sized = FT_Set_Pixel_Sizes(face, FT_UInt(font->widthPixels), FT_UInt(font->emPixels)) == 0;
    if (sized) {
        renderGlyphs(face, font.get());
        font->averageWidth = nearest(drawnAverage(*font));
        char sizes[160];
        std::snprintf(sizes, sizeof sizes, ", %d x %d pixels per em, cell %d (ascent %d, descent %d), average width %d",
                      font->widthPixels, font->emPixels, font->height, font->ascent, font->descent, font->averageWidth);
        font->description = faceFile.description + sizes;
    } else {
        fontError = "FreeType cannot size " + faceFile.file;
    }
    FT_Done_Face(face);
    if (!sized)
        return nullptr;
    return font;
}
