// The font backend of builds without FreeType: every request is served from
// the glyphs baked at build time. A request that was not baked fails as a
// face that cannot be found fails with FreeType.
#include <string>

#include "platform/baked_font.h"

namespace {

std::string fontError;

}  // namespace

const char* lastFontError()
{
    return fontError.c_str();
}

std::unique_ptr<RenderedFont> renderFont(const LOGFONTA& request)
{
    return findBakedFont(request, &fontError);
}
