// The baked glyph table against the FreeType backend it was baked from, and
// how requests are looked up in it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/baked_font.h"

namespace {

// Every value, every glyph of the 256 and every mask pixel: the table must
// give back exactly what FreeType renders for the same request.
TEST(BakedFont, EveryBakedFontIsWhatFreeTypeRendersForItsRequest)
{
    // An empty table would let the loop below pass without comparing anything, so it has to fail
    // here first.
    ASSERT_GT(bakedFontCount, 0);
    for (int i = 0; i < bakedFontCount; ++i) {
        const LOGFONTA& request = bakedFonts[i].request;
        // The trace adds the table index and height to each failure inside this pass, which the
        // bare comparisons don't show.
        SCOPED_TRACE("baked font " + std::to_string(i) + ", height " + std::to_string(request.lfHeight));
        std::unique_ptr<RenderedFont> rendered = renderFont(request);
        ASSERT_TRUE(rendered) << lastFontError();
        std::string error;
        // Looking the entry up by its own request, rather than reading it directly, puts the
        // lookup under test along with the stored data.
        std::unique_ptr<RenderedFont> baked = findBakedFont(request, &error);
        ASSERT_TRUE(baked) << error;

        // These are EXPECTs, so one run reports each differing metric; the glyph and pixel checks
        // below use ASSERT and end the test at the first mismatch.
        EXPECT_EQ(baked->height, rendered->height);
        EXPECT_EQ(baked->ascent, rendered->ascent);
        EXPECT_EQ(baked->descent, rendered->descent);
        EXPECT_EQ(baked->averageWidth, rendered->averageWidth);
        EXPECT_EQ(baked->emPixels, rendered->emPixels);
        EXPECT_EQ(baked->widthPixels, rendered->widthPixels);
        EXPECT_EQ(baked->averageUnits, rendered->averageUnits);
        EXPECT_EQ(baked->description, rendered->description);
        for (int c = 0; c < 256; ++c) {
            const Glyph& b = baked->glyphs[c];
            const Glyph& r = rendered->glyphs[c];
            ASSERT_TRUE(b.advance == r.advance && b.left == r.left && b.top == r.top && b.width == r.width &&
                        b.height == r.height && b.offset == r.offset)
                << "character " << c << ": baked advance " << b.advance << " at (" << b.left << ", " << b.top << ") "
                << b.width << " by " << b.height << " from " << b.offset << ", rendered advance " << r.advance
                << " at (" << r.left << ", " << r.top << ") " << r.width << " by " << r.height << " from " << r.offset;
        }
        // The sizes must agree before the loop, which counts to the baked size and indexes both
        // arrays with it.
        ASSERT_EQ(baked->masks.size(), rendered->masks.size());
        for (size_t pixel = 0; pixel < baked->masks.size(); ++pixel)
            ASSERT_EQ(baked->masks[pixel], rendered->masks[pixel]) << "mask pixel " << pixel;
    }
}

// The fields FreeType's rendering ignores do not stop a match; each field it
// reads does, and the error then names the request.
TEST(BakedFont, RequestsMatchOnTheFieldsThatDecideTheRendering)
{
    ASSERT_GT(bakedFontCount, 0);
    const LOGFONTA baked = bakedFonts[0].request;
    std::string error;

    // Four fields change at once, so a single successful lookup shows that none of them takes part
    // in the match. Each edit is sure to give a new value: the XORs flip one bit, and adding 1 to
    // a quality of 255 wraps to 0.
    LOGFONTA alike = baked;
    alike.lfEscapement = 900;
    alike.lfCharSet = BYTE(alike.lfCharSet ^ 1);
    alike.lfQuality = BYTE(alike.lfQuality + 1);
    alike.lfPitchAndFamily = BYTE(alike.lfPitchAndFamily ^ 0x40);
    EXPECT_TRUE(findBakedFont(alike, &error)) << error;

    struct Change {
        const char* what;
        // The lambdas in the table capture nothing, so they convert to this plain function
        // pointer.
        void (*apply)(LOGFONTA&);
    };
    // Each row alters one field. The weight moves by just 1, say from 400 to 401, so a lookup that
    // settled for the nearest weight would fail the test.
    const Change changes[] = {
        {"height", [](LOGFONTA& f) { f.lfHeight += 101; }},
        {"width", [](LOGFONTA& f) { f.lfWidth += 101; }},
        {"weight", [](LOGFONTA& f) { f.lfWeight += 1; }},
        {"slant", [](LOGFONTA& f) { f.lfItalic = f.lfItalic ? 0 : 1; }},
        {"face", [](LOGFONTA& f) { std::strcpy(f.lfFaceName, "Courier New"); }},
    };
    for (const Change& change : changes) {
        // A fresh copy for each row keeps earlier changes from adding up and causing the mismatch.
        LOGFONTA other = baked;
        change.apply(other);
        // Without this, the message from the previous row could satisfy the text checks below.
        error.clear();
        EXPECT_FALSE(findBakedFont(other, &error)) << change.what;
        EXPECT_NE(error.find("no baked glyphs for \""), std::string::npos) << change.what << ": " << error;
        // The error must quote the altered request, not the baked one: in the height row, -13
        // would have to appear as 88.
        EXPECT_NE(error.find("height " + std::to_string(other.lfHeight)), std::string::npos) << error;
    }
}

}  // namespace
