// The window system without FreeType: the fonts it offers by itself are
// baked, and a font that was not baked fails as an unknown face does.
#include <gtest/gtest.h>

#include <string>

#include "platform/font.h"
#include "platform/gdi_internal.h"

namespace {

TEST(BakedStockFont, TheSystemAndDefaultControlFontsAreServed)
{
    EXPECT_EQ(gdiFontHeight(static_cast<HFONT>(GetStockObject(SYSTEM_FONT))), 16)
        << gdiFontDescription(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
    EXPECT_EQ(gdiFontHeight(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT))), 13) << gdiFontDescription(nullptr);
}

TEST(BakedStockFont, AFontThatWasNotBakedCannotBeCreated)
{
    HFONT font = CreateFontA(40, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Courier New");
    EXPECT_EQ(font, nullptr);
    EXPECT_EQ(std::string(lastFontError()), "no baked glyphs for \"Courier New\" height 40 width 0 weight 400");
    gdiResetObjects();
}

}  // namespace
