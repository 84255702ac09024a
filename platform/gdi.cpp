// Drawing contexts and drawing objects: the Win32 drawing calls on top of the
// surface primitives.
//
// Handles are numbers, never pointers: a slot in a table, a tag saying which
// table, and the slot's generation, so that a stale or foreign handle is
// recognised and refused instead of being followed. Stock objects and the
// system colour brushes sit in fixed slots with fixed handles.
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/font.h"
#include "platform/gdi_internal.h"

namespace {

enum class Kind : uint8_t { none, pen, brush, font, bitmap };

// A bitmap's pixels and the surface over them, apart from its table entry
// so that a context drawing into it keeps its address when the table grows.
struct BitmapPixels {
    std::vector<uint32_t> pixels;
    Surface surface = {};
};

struct GdiObject {
    Kind kind = Kind::none;
    uint64_t generation = 0;
    bool stock = false;
    int selections = 0;  // contexts that have it selected
    COLORREF colour = 0;
    int penStyle = PS_SOLID;  // pens
    int penWidth = 1;
    bool hollow = false;    // NULL_BRUSH
    LOGFONTA logFont = {};  // fonts
    bool rendered = false;
    std::unique_ptr<RenderedFont> font;
    std::string error;
    std::unique_ptr<BitmapPixels> bitmap;  // bitmaps
};

struct Context {
    bool live = false;
    uint64_t generation = 0;
    Surface* surface = nullptr;
    int originX = 0;
    int originY = 0;
    SurfaceBox clip = {0, 0, 0, 0};
    HGDIOBJ pen = nullptr;
    HGDIOBJ brush = nullptr;
    HGDIOBJ font = nullptr;
    COLORREF textColour = 0;
    COLORREF backgroundColour = 0;
    int backgroundMode = OPAQUE;
    POINT position = {0, 0};
    // A memory context draws into the bitmap selected into it, at first the
    // one-pixel stock bitmap.
    bool memory = false;
    HGDIOBJ bitmap = nullptr;
    // The selected pen, when it is solid and one pixel wide, as a surface
    // pixel: lines along an axis then take a short way. Pens never change
    // once made, so this holds until the next pen is selected.
    bool thinSolidPen = false;
    uint32_t penPixel = 0;
};

constexpr uintptr_t objectTag = 1;
constexpr uintptr_t contextTag = 2;
constexpr size_t slotBits = 20;
constexpr size_t slotMask = (size_t(1) << slotBits) - 1;
constexpr int tagShift = 20;
constexpr int generationShift = 24;
// A handle is a 32-bit number, as on Windows, whatever the width of a
// pointer: 20 bits of slot, 4 of tag, 8 of generation. Generations count
// round in those 8 bits, so that a handle always carries its slot's whole
// generation: with 32-bit pointers (WebAssembly) a longer count lost its
// top bits, and the 256th handle of a slot was refused as stale.
constexpr uint64_t generationMask = 0xFF;
// The one-pixel bitmap a memory context starts with, which GetStockObject
// does not hand out.
constexpr size_t defaultBitmapSlot = 31;
constexpr size_t systemBrushSlot = 32;
// The indexes win32.h names, COLOR_SCROLLBAR to COLOR_3DLIGHT.
constexpr int systemColourCount = COLOR_3DLIGHT + 1;
constexpr size_t firstUserSlot = 64;

// The classic Windows colour scheme, as COLORREF.
constexpr COLORREF systemColours[systemColourCount] = {
    RGB(192, 192, 192),  // COLOR_SCROLLBAR
    RGB(0, 128, 128),    // COLOR_BACKGROUND
    RGB(0, 0, 128),      // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(192, 192, 192),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(192, 192, 192),  // COLOR_ACTIVEBORDER
    RGB(192, 192, 192),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(0, 0, 128),      // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(192, 192, 192),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(192, 192, 192),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(0, 0, 0),        // COLOR_3DDKSHADOW
    RGB(223, 223, 223),  // COLOR_3DLIGHT
};

struct GdiState {
    std::vector<GdiObject> objects;
    std::vector<size_t> freeObjects;
    std::vector<Context> contexts;
    std::vector<size_t> freeContexts;
    // objects.size() and contexts.size(), kept apart: the vectors work them
    // out with a division by the size of an entry, and every drawing call
    // bounds its slots.
    size_t objectSlots = 0;
    size_t contextSlots = 0;

    GdiState() { addStockObjects(); }

    void addStockObjects()
    {
        objects.clear();
        objects.resize(firstUserSlot);
        objectSlots = objects.size();
        freeObjects.clear();
        auto brush = [&](size_t slot, COLORREF colour, bool hollow) {
            GdiObject& object = objects[slot];
            object.kind = Kind::brush;
            object.stock = true;
            object.colour = colour;
            object.hollow = hollow;
        };
        auto pen = [&](size_t slot, int style, COLORREF colour) {
            GdiObject& object = objects[slot];
            object.kind = Kind::pen;
            object.stock = true;
            object.penStyle = style;
            object.colour = colour;
        };
        auto font = [&](size_t slot, int height, int weight) {
            GdiObject& object = objects[slot];
            object.kind = Kind::font;
            object.stock = true;
            object.logFont.lfHeight = height;
            object.logFont.lfWeight = weight;
            std::copy_n("Arial", 6, object.logFont.lfFaceName);
        };
        brush(WHITE_BRUSH, RGB(255, 255, 255), false);
        brush(LTGRAY_BRUSH, RGB(192, 192, 192), false);
        brush(GRAY_BRUSH, RGB(128, 128, 128), false);
        brush(DKGRAY_BRUSH, RGB(64, 64, 64), false);
        brush(BLACK_BRUSH, RGB(0, 0, 0), false);
        brush(NULL_BRUSH, 0, true);
        pen(WHITE_PEN, PS_SOLID, RGB(255, 255, 255));
        pen(BLACK_PEN, PS_SOLID, RGB(0, 0, 0));
        pen(NULL_PEN, PS_NULL, 0);
        // The classic system font: a bold sans face in a 16-pixel cell. The
        // default control font stands in for MS Sans Serif 8 pt: a regular
        // sans face in a 13-pixel cell (Liberation Sans at 12 pixels per em).
        font(SYSTEM_FONT, 16, FW_BOLD);
        font(DEFAULT_GUI_FONT, 13, FW_NORMAL);
        GdiObject& bitmap = objects[defaultBitmapSlot];
        bitmap.kind = Kind::bitmap;
        bitmap.stock = true;
        bitmap.bitmap = std::make_unique<BitmapPixels>();
        bitmap.bitmap->pixels.assign(1, 0);
        bitmap.bitmap->surface = {bitmap.bitmap->pixels.data(), 1, 1, 1, 0, 0, 0, 0};
        for (int i = 0; i < systemColourCount; ++i)
            brush(systemBrushSlot + size_t(i), systemColours[i], false);
    }
};

GdiState* liveState = nullptr;

// Kept out of line, so that the look-up every drawing call makes stays a
// load and a test.
[[gnu::noinline]] GdiState& createState()
{
    static GdiState instance;
    liveState = &instance;
    return instance;
}

inline GdiState& state()
{
    return liveState != nullptr ? *liveState : createState();
}

uint64_t nextGeneration(uint64_t generation)
{
    return (generation + 1) & generationMask;
}

HGDIOBJ makeHandle(uintptr_t tag, size_t slot, uint64_t generation)
{
    return reinterpret_cast<HGDIOBJ>((uintptr_t(generation & generationMask) << generationShift) | (tag << tagShift) |
                                     slot);
}

bool splitHandle(const void* handle, uintptr_t tag, size_t* slot, uint64_t* generation)
{
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (((value >> tagShift) & 0xF) != tag)
        return false;
    *slot = value & slotMask;
    *generation = value >> generationShift;
    return true;
}

GdiObject* objectFromHandle(HGDIOBJ handle)
{
    size_t slot = 0;
    uint64_t generation = 0;
    GdiState& gdi = state();
    if (!splitHandle(handle, objectTag, &slot, &generation) || slot >= gdi.objectSlots)
        return nullptr;
    GdiObject& object = gdi.objects[slot];
    if (object.kind == Kind::none || object.generation != generation)
        return nullptr;
    return &object;
}

GdiObject* objectOfKind(HGDIOBJ handle, Kind kind)
{
    GdiObject* object = objectFromHandle(handle);
    return object && object->kind == kind ? object : nullptr;
}

inline Context* contextFromHandle(HDC handle)
{
    size_t slot = 0;
    uint64_t generation = 0;
    GdiState& gdi = state();
    if (!splitHandle(handle, contextTag, &slot, &generation) || slot >= gdi.contextSlots)
        return nullptr;
    Context& context = gdi.contexts[slot];
    return context.live && context.generation == generation ? &context : nullptr;
}

HGDIOBJ addObject(GdiObject&& object)
{
    GdiState& gdi = state();
    size_t slot = 0;
    if (!gdi.freeObjects.empty()) {
        slot = gdi.freeObjects.back();
        gdi.freeObjects.pop_back();
    } else {
        if (gdi.objects.size() > slotMask)
            return nullptr;
        slot = gdi.objects.size();
        gdi.objects.emplace_back();
        gdi.objectSlots = gdi.objects.size();
    }
    object.generation = nextGeneration(gdi.objects[slot].generation);
    gdi.objects[slot] = std::move(object);
    return makeHandle(objectTag, slot, gdi.objects[slot].generation);
}

// A class background or a FillRect brush may be a system colour index plus
// one instead of a brush: the index, or -1 when it is a brush.
int systemColourOfBrush(HBRUSH brush)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(brush);
    return value >= 1 && value <= uintptr_t(systemColourCount) ? int(value - 1) : -1;
}

// COLORREF is 0x00BBGGRR, a surface pixel 0x00RRGGBB: the same swap both ways.
uint32_t swapRedBlue(uint32_t colour)
{
    return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

int toSurface(int64_t client, int origin)
{
    return int(std::clamp<int64_t>(client + origin, -(int64_t(1) << 30), int64_t(1) << 30));
}

SurfaceBox surfaceBox(const Context& context, int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    return {toSurface(left, context.originX), toSurface(top, context.originY), toSurface(right, context.originX),
            toSurface(bottom, context.originY)};
}

const RenderedFont* renderedFont(GdiObject* object)
{
    if (!object)
        return nullptr;
    if (!object->rendered) {
        object->rendered = true;
        object->font = renderFont(object->logFont);
        if (!object->font)
            object->error = lastFontError();
    }
    return object->font.get();
}

const RenderedFont* contextFont(const Context& context)
{
    const RenderedFont* font = renderedFont(objectOfKind(context.font, Kind::font));
    return font ? font : renderedFont(&state().objects[SYSTEM_FONT]);
}

HGDIOBJ select(HGDIOBJ* slot, HGDIOBJ object)
{
    HGDIOBJ previous = *slot;
    if (GdiObject* old = objectFromHandle(previous))
        --old->selections;
    ++objectFromHandle(object)->selections;
    *slot = object;
    return previous;
}

void notePen(Context* context)
{
    const GdiObject* pen = objectOfKind(context->pen, Kind::pen);
    context->thinSolidPen = pen != nullptr && pen->penStyle == PS_SOLID && pen->penWidth <= 1;
    context->penPixel = pen != nullptr ? swapRedBlue(pen->colour) : 0;
}

LineStyle penStyle(const Context& context, const GdiObject& pen)
{
    LineStyle style = {
        swapRedBlue(pen.colour), swapRedBlue(context.backgroundColour), false, std::max(1, pen.penWidth), 1, 1};
    // A dotted pen sets three pixels and leaves three, counted from each
    // line's start, the start itself set, as Windows draws cosmetic dots; a
    // dashed one 18 on and 6 off. Styled pens wider
    // than one pixel draw solid, as on Windows, and the gaps of a styled pen
    // take the background colour in opaque mode.
    if (style.width == 1 && (pen.penStyle == PS_DOT || pen.penStyle == PS_DASH)) {
        style.period = pen.penStyle == PS_DOT ? 6 : 24;
        style.on = pen.penStyle == PS_DOT ? 3 : 18;
        style.fillGaps = context.backgroundMode == OPAQUE;
    }
    return style;
}

}  // namespace

HDC gdiOpenContext(Surface* surface, int originX, int originY, const RECT& clip)
{
    GdiState& gdi = state();
    size_t slot = 0;
    if (!gdi.freeContexts.empty()) {
        slot = gdi.freeContexts.back();
        gdi.freeContexts.pop_back();
    } else {
        if (gdi.contexts.size() > slotMask)
            return nullptr;
        slot = gdi.contexts.size();
        gdi.contexts.emplace_back();
        gdi.contextSlots = gdi.contexts.size();
    }
    Context& context = gdi.contexts[slot];
    uint64_t generation = nextGeneration(context.generation);
    context = Context{};
    context.live = true;
    context.generation = generation;
    context.surface = surface;
    context.originX = originX;
    context.originY = originY;
    context.clip = {int(clip.left), int(clip.top), int(clip.right), int(clip.bottom)};
    context.textColour = RGB(0, 0, 0);
    context.backgroundColour = RGB(255, 255, 255);
    HDC handle = static_cast<HDC>(makeHandle(contextTag, slot, generation));
    // The stock objects live in fixed slots for good: no look-ups.
    context.pen = makeHandle(objectTag, BLACK_PEN, 0);
    context.brush = makeHandle(objectTag, WHITE_BRUSH, 0);
    context.font = makeHandle(objectTag, SYSTEM_FONT, 0);
    ++gdi.objects[BLACK_PEN].selections;
    ++gdi.objects[WHITE_BRUSH].selections;
    ++gdi.objects[SYSTEM_FONT].selections;
    context.thinSolidPen = true;
    context.penPixel = swapRedBlue(gdi.objects[BLACK_PEN].colour);
    return handle;
}

void gdiCloseContext(HDC handle)
{
    Context* context = contextFromHandle(handle);
    if (!context)
        return;
    for (HGDIOBJ object : {context->pen, context->brush, context->font, context->bitmap})
        if (GdiObject* selected = objectFromHandle(object))
            --selected->selections;
    context->live = false;
    size_t slot = 0;
    uint64_t generation = 0;
    splitHandle(handle, contextTag, &slot, &generation);
    state().freeContexts.push_back(slot);
}

void gdiResetObjects()
{
    GdiState& gdi = state();
    // Generations carry on, so that handles from before the reset stay dead.
    for (size_t slot = 0; slot < gdi.contexts.size(); ++slot) {
        gdi.contexts[slot].live = false;
        gdi.contexts[slot].generation = nextGeneration(gdi.contexts[slot].generation);
    }
    gdi.freeContexts.clear();
    for (size_t slot = gdi.contexts.size(); slot-- > 0;)
        gdi.freeContexts.push_back(slot);
    for (size_t slot = 0; slot < gdi.objects.size(); ++slot) {
        GdiObject& object = gdi.objects[slot];
        object.selections = 0;
        if (slot < firstUserSlot)
            continue;
        uint64_t generation = nextGeneration(object.generation);
        object = GdiObject{};
        object.generation = generation;
    }
    gdi.freeObjects.clear();
    for (size_t slot = gdi.objects.size(); slot-- > firstUserSlot;)
        gdi.freeObjects.push_back(slot);
}

int gdiFontHeight(HFONT font)
{
    GdiObject* object = font ? objectOfKind(font, Kind::font) : &state().objects[DEFAULT_GUI_FONT];
    const RenderedFont* rendered = renderedFont(object);
    return rendered ? rendered->height : 0;
}

const char* gdiFontDescription(HFONT font)
{
    GdiObject* object = font ? objectOfKind(font, Kind::font) : &state().objects[DEFAULT_GUI_FONT];
    if (!object)
        return "not a font";
    const RenderedFont* rendered = renderedFont(object);
    return rendered ? rendered->description.c_str() : object->error.c_str();
}

HPEN CreatePen(int style, int width, COLORREF colour)
{
    GdiObject pen;
    pen.kind = Kind::pen;
    pen.penStyle = style == PS_DASH || style == PS_DOT || style == PS_NULL ? style : PS_SOLID;
    pen.penWidth = std::clamp(width, 1, 1 << 12);
    pen.colour = colour & 0x00FFFFFF;
    return static_cast<HPEN>(addObject(std::move(pen)));
}

HBRUSH CreateSolidBrush(COLORREF colour)
{
    GdiObject brush;
    brush.kind = Kind::brush;
    brush.colour = colour & 0x00FFFFFF;
    return static_cast<HBRUSH>(addObject(std::move(brush)));
}

HGDIOBJ GetStockObject(int object)
{
    if (object < 0 || size_t(object) >= systemBrushSlot || state().objects[size_t(object)].kind == Kind::none ||
        state().objects[size_t(object)].kind == Kind::bitmap)
        return nullptr;
    return makeHandle(objectTag, size_t(object), 0);
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR face)
{
    LOGFONTA font = {};
    font.lfHeight = height;
    font.lfWidth = width;
    font.lfEscapement = escapement;
    font.lfOrientation = orientation;
    font.lfWeight = weight;
    font.lfItalic = BYTE(italic);
    font.lfUnderline = BYTE(underline);
    font.lfStrikeOut = BYTE(strikeOut);
    font.lfCharSet = BYTE(charSet);
    font.lfOutPrecision = BYTE(outPrecision);
    font.lfClipPrecision = BYTE(clipPrecision);
    font.lfQuality = BYTE(quality);
    font.lfPitchAndFamily = BYTE(pitchAndFamily);
    for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i)
        font.lfFaceName[i] = face[i];
    return CreateFontIndirectA(&font);
}

HFONT CreateFontIndirectA(const LOGFONTA* request)
{
    if (!request)
        return nullptr;
    GdiObject font;
    font.kind = Kind::font;
    font.logFont = *request;
    font.logFont.lfFaceName[LF_FACESIZE - 1] = '\0';
    font.rendered = true;
    font.font = renderFont(font.logFont);
    if (!font.font)
        return nullptr;
    return static_cast<HFONT>(addObject(std::move(font)));
}

HGDIOBJ SelectObject(HDC handle, HGDIOBJ object)
{
    Context* context = contextFromHandle(handle);
    GdiObject* selected = objectFromHandle(object);
    if (!context || !selected)
        return nullptr;
    switch (selected->kind) {
    case Kind::pen: {
        HGDIOBJ previous = select(&context->pen, object);
        notePen(context);
        return previous;
    }
    case Kind::brush: return select(&context->brush, object);
    case Kind::font: return select(&context->font, object);
    case Kind::bitmap: {
        // Only into a memory context, and a bitmap of the program's own into
        // one context at a time; every memory context starts with the stock one.
        if (!context->memory || (!selected->stock && selected->selections > 0 && context->bitmap != object))
            return nullptr;
        Surface* surface = &selected->bitmap->surface;
        context->surface = surface;
        context->originX = 0;
        context->originY = 0;
        context->clip = {0, 0, surface->width, surface->height};
        return select(&context->bitmap, object);
    }
    case Kind::none: break;
    }
    return nullptr;
}

HDC CreateCompatibleDC(HDC)
{
    GdiObject& stockBitmap = state().objects[defaultBitmapSlot];
    const HDC handle = gdiOpenContext(&stockBitmap.bitmap->surface, 0, 0, {0, 0, 1, 1});
    Context* context = contextFromHandle(handle);
    if (!context)
        return nullptr;
    context->memory = true;
    context->bitmap = makeHandle(objectTag, defaultBitmapSlot, 0);
    ++stockBitmap.selections;
    return handle;
}

BOOL DeleteDC(HDC handle)
{
    Context* context = contextFromHandle(handle);
    // A window's context goes back with ReleaseDC.
    if (!context || !context->memory)
        return FALSE;
    gdiCloseContext(handle);
    return TRUE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset)
{
    if (bits)
        *bits = nullptr;
    // Sizes up to 2^14 a side keep every row and the whole block far from
    // overflowing an int.
    constexpr LONG largestSide = 1 << 14;
    if (!info || usage != DIB_RGB_COLORS || section || offset != 0)
        return nullptr;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 || header.biBitCount != 32 ||
        header.biCompression != BI_RGB || header.biWidth <= 0 || header.biWidth > largestSide || header.biHeight >= 0 ||
        header.biHeight < -largestSide)
        return nullptr;
    const int width = int(header.biWidth);
    const int height = int(-header.biHeight);
    GdiObject bitmap;
    bitmap.kind = Kind::bitmap;
    bitmap.bitmap = std::make_unique<BitmapPixels>();
    bitmap.bitmap->pixels.assign(size_t(width) * size_t(height), 0);
    bitmap.bitmap->surface = {bitmap.bitmap->pixels.data(), width, height, width, 0, 0, 0, 0};
    uint32_t* pixels = bitmap.bitmap->pixels.data();
    const HGDIOBJ handle = addObject(std::move(bitmap));
    if (handle && bits)
        *bits = pixels;
    return static_cast<HBITMAP>(handle);
}

BOOL GdiFlush()
{
    return TRUE;
}

BOOL DeleteObject(HGDIOBJ handle)
{
    GdiObject* object = objectFromHandle(handle);
    if (!object)
        return FALSE;
    if (object->stock)
        return TRUE;
    // A pen, brush or font still selected into a context stays alive.
    if (object->selections > 0)
        return FALSE;
    size_t slot = 0;
    uint64_t generation = 0;
    splitHandle(handle, objectTag, &slot, &generation);
    *object = GdiObject{};
    object->generation = generation;
    state().freeObjects.push_back(slot);
    return TRUE;
}

COLORREF SetTextColor(HDC handle, COLORREF colour)
{
    Context* context = contextFromHandle(handle);
    if (!context)
        return CLR_INVALID;
    COLORREF previous = context->textColour;
    context->textColour = colour & 0x00FFFFFF;
    return previous;
}

COLORREF SetBkColor(HDC handle, COLORREF colour)
{
    Context* context = contextFromHandle(handle);
    if (!context)
        return CLR_INVALID;
    COLORREF previous = context->backgroundColour;
    context->backgroundColour = colour & 0x00FFFFFF;
    return previous;
}

int SetBkMode(HDC handle, int mode)
{
    Context* context = contextFromHandle(handle);
    if (!context || (mode != OPAQUE && mode != TRANSPARENT))
        return 0;
    int previous = context->backgroundMode;
    context->backgroundMode = mode;
    return previous;
}

BOOL GetTextExtentPoint32A(HDC handle, LPCSTR text, int length, SIZE* size)
{
    Context* context = contextFromHandle(handle);
    if (!context || !size || length < 0 || (!text && length > 0))
        return FALSE;
    const RenderedFont* font = contextFont(*context);
    if (!font)
        return FALSE;
    int64_t width = 0;
    for (int i = 0; i < length; ++i)
        width += font->glyphs[uint8_t(text[i])].advance;
    size->cx = LONG(std::min<int64_t>(width, INT32_MAX));
    size->cy = font->height;
    return TRUE;
}

BOOL GetCharABCWidthsA(HDC handle, UINT first, UINT last, ABC* widths)
{
    Context* context = contextFromHandle(handle);
    if (!context || !widths || first > last || last > 255)
        return FALSE;
    const RenderedFont* font = contextFont(*context);
    if (!font)
        return FALSE;
    for (UINT c = first; c <= last; ++c) {
        const Glyph& glyph = font->glyphs[c];
        // A character without an image is all space after its cell's edge.
        const int ink = glyph.height > 0 ? glyph.width : 0;
        const int before = ink > 0 ? glyph.left : 0;
        widths[c - first] = {before, UINT(ink), glyph.advance - before - ink};
    }
    return TRUE;
}

BOOL TextOutA(HDC handle, int x, int y, LPCSTR text, int length)
{
    Context* context = contextFromHandle(handle);
    if (!context || length < 0 || (!text && length > 0))
        return FALSE;
    const RenderedFont* font = contextFont(*context);
    if (!font)
        return FALSE;
    int64_t width = 0;
    for (int i = 0; i < length; ++i)
        width += font->glyphs[uint8_t(text[i])].advance;
    if (context->backgroundMode == OPAQUE)
        fillBox(context->surface, context->clip, surfaceBox(*context, x, y, x + width, int64_t(y) + font->height),
                swapRedBlue(context->backgroundColour));
    uint32_t ink = swapRedBlue(context->textColour);
    int64_t penX = x;
    int top = toSurface(y, context->originY);
    // Glyphs stay within the rows of their cells, so that opaque text
    // leaves no pixel outside the filled cells.
    SurfaceBox clip = context->clip;
    clip.top = std::max(clip.top, top);
    clip.bottom = std::min<int64_t>(clip.bottom, int64_t(top) + font->height);
    for (int i = 0; i < length; ++i) {
        const Glyph& glyph = font->glyphs[uint8_t(text[i])];
        if (glyph.width > 0 && glyph.height > 0)
            drawMask(context->surface, clip, toSurface(penX + glyph.left, context->originX), top + glyph.top,
                     font->masks.data() + glyph.offset, glyph.width, glyph.height, glyph.width, ink);
        penX += glyph.advance;
    }
    return TRUE;
}

BOOL MoveToEx(HDC handle, int x, int y, POINT* previous)
{
    Context* context = contextFromHandle(handle);
    if (!context)
        return FALSE;
    if (previous)
        *previous = context->position;
    context->position = {x, y};
    return TRUE;
}

BOOL LineTo(HDC handle, int x, int y)
{
    Context* context = contextFromHandle(handle);
    if (!context)
        return FALSE;
    // The rows of every band, with the pen known without a look-up. Points
    // far enough out to be clamped take the general way.
    if (context->thinSolidPen) {
        const int64_t x0 = int64_t(context->position.x) + context->originX;
        const int64_t y0 = int64_t(context->position.y) + context->originY;
        const int64_t x1 = int64_t(x) + context->originX;
        const int64_t y1 = int64_t(y) + context->originY;
        constexpr int64_t limit = int64_t(1) << 30;
        auto near = [](int64_t v) { return v >= -limit && v <= limit; };
        if ((x0 == x1 || y0 == y1) && near(x0) && near(y0) && near(x1) && near(y1)) {
            const SurfaceBox box = axisLineBox(int(x0), int(y0), int(x1), int(y1), 1);
            fillArea(context->surface, context->clip, box.left, box.top, box.right, box.bottom, context->penPixel);
            context->position = {x, y};
            return TRUE;
        }
    }
    const GdiObject* pen = objectOfKind(context->pen, Kind::pen);
    if (pen && pen->penStyle != PS_NULL) {
        drawLine(context->surface, context->clip, toSurface(context->position.x, context->originX),
                 toSurface(context->position.y, context->originY), toSurface(x, context->originX),
                 toSurface(y, context->originY), penStyle(*context, *pen));
    }
    context->position = {x, y};
    return TRUE;
}

BOOL Arc(HDC handle, int left, int top, int right, int bottom, int startX, int startY, int endX, int endY)
{
    Context* context = contextFromHandle(handle);
    if (!context)
        return FALSE;
    GdiObject* pen = objectOfKind(context->pen, Kind::pen);
    if (pen && pen->penStyle != PS_NULL) {
        drawArc(context->surface, context->clip, surfaceBox(*context, left, top, right, bottom),
                toSurface(startX, context->originX), toSurface(startY, context->originY),
                toSurface(endX, context->originX), toSurface(endY, context->originY), swapRedBlue(pen->colour),
                pen->penWidth);
    }
    return TRUE;
}

int FillRect(HDC handle, const RECT* rect, HBRUSH brush)
{
    Context* context = contextFromHandle(handle);
    if (!context || !rect)
        return 0;
    COLORREF colour;
    if (const int index = systemColourOfBrush(brush); index >= 0) {
        colour = systemColours[index];
    } else {
        const GdiObject* object = objectOfKind(brush, Kind::brush);
        if (!object)
            return 0;
        if (object->hollow)
            return 1;
        colour = object->colour;
    }
    fillBox(context->surface, context->clip, surfaceBox(*context, rect->left, rect->top, rect->right, rect->bottom),
            swapRedBlue(colour));
    return 1;
}

BOOL DrawFocusRect(HDC handle, const RECT* rect)
{
    Context* context = contextFromHandle(handle);
    if (!context || !rect)
        return FALSE;
    invertDottedOutline(context->surface, context->clip,
                        surfaceBox(*context, rect->left, rect->top, rect->right, rect->bottom));
    return TRUE;
}

BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD operation)
{
    Context* target = contextFromHandle(destination);
    Context* from = contextFromHandle(source);
    if (!target || !from || operation != SRCCOPY)
        return FALSE;
    copyBlock(target->surface, target->clip, toSurface(x, target->originX), toSurface(y, target->originY), width,
              height, *from->surface, toSurface(sourceX, from->originX), toSurface(sourceY, from->originY));
    return TRUE;
}

COLORREF GetPixel(HDC handle, int x, int y)
{
    Context* context = contextFromHandle(handle);
    if (!context)
        return CLR_INVALID;
    SurfaceBox box = surfaceBox(*context, x, y, int64_t(x) + 1, int64_t(y) + 1);
    if (!clipBox(*context->surface, context->clip, &box))
        return CLR_INVALID;
    return swapRedBlue(surfacePixel(*context->surface, box.left, box.top));
}

COLORREF SetPixel(HDC handle, int x, int y, COLORREF colour)
{
    Context* context = contextFromHandle(handle);
    if (!context)
        return CLR_INVALID;
    SurfaceBox box = surfaceBox(*context, x, y, int64_t(x) + 1, int64_t(y) + 1);
    if (!clipBox(*context->surface, context->clip, &box))
        return CLR_INVALID;
    fillBox(context->surface, context->clip, box, swapRedBlue(colour));
    return colour & 0x00FFFFFF;
}

DWORD GetSysColor(int index)
{
    return index >= 0 && index < systemColourCount ? systemColours[index] : 0;
}

HBRUSH GetSysColorBrush(int index)
{
    if (index < 0 || index >= systemColourCount)
        return nullptr;
    return static_cast<HBRUSH>(makeHandle(objectTag, systemBrushSlot + size_t(index), 0));
}
