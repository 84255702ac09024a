// kelvaro-bake-fonts: renders the fonts the program asks for through the
// FreeType backend and writes them, every character from 0 to 255, as the
// baked table of platform/baked_font.h into one C++ source. The build runs
// it on the build machine for the programs that have no FreeType.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/font.h"

namespace {

LOGFONTA request(int height, int width, int weight, int charSet, int pitchAndFamily)
{
    LOGFONTA font = {};
    font.lfHeight = height;
    font.lfWidth = width;
    font.lfWeight = weight;
    font.lfCharSet = BYTE(charSet);
    font.lfPitchAndFamily = BYTE(pitchAndFamily);
    std::strcpy(font.lfFaceName, "Arial");
    return font;
}

// The window system's stock system font (the one a new drawing context
// holds) and its default control font, then the station's label font and
// its field font. The tests that draw the window with these glyphs and with
// FreeType hold this list in step with the fonts the program creates.
const LOGFONTA requests[] = {
    request(16, 0, FW_BOLD, ANSI_CHARSET, 0),
    request(13, 0, FW_NORMAL, ANSI_CHARSET, 0),
    request(18, 7, 900, OEM_CHARSET, FF_SCRIPT | DEFAULT_PITCH),
    request(-16, 0, 500, ANSI_CHARSET, 0),
};

// A C++ string literal of text; every byte outside printable ASCII, and the
// quote and backslash, as a three-digit octal escape, which no following
// character can extend.
std::string literal(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += char(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        }
    }
    return out + "\"";
}

std::string requestText(const LOGFONTA& font)
{
    char text[160];
    std::snprintf(text, sizeof text, "{%d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, ", int(font.lfHeight),
                  int(font.lfWidth), int(font.lfEscapement), int(font.lfOrientation), int(font.lfWeight), font.lfItalic,
                  font.lfUnderline, font.lfStrikeOut, font.lfCharSet, font.lfOutPrecision, font.lfClipPrecision,
                  font.lfQuality, font.lfPitchAndFamily);
    char face[LF_FACESIZE + 1] = {};
    std::memcpy(face, font.lfFaceName, LF_FACESIZE);
    return text + literal(face) + "}";
}

// The source text of the table, or an empty string with *error set.
std::string bakedSource(std::string* error)
{
    std::string masks;
    std::string fonts;
    char line[256];
    int index = 0;
    for (const LOGFONTA& wanted : requests) {
        std::unique_ptr<RenderedFont> font = renderFont(wanted);
        if (!font) {
            *error = "cannot render " + requestText(wanted) + ": " + lastFontError();
            return {};
        }
        std::snprintf(line, sizeof line, "const uint8_t maskBits%d[] = {", index);
        masks += line;
        const size_t bytes = (font->masks.size() + 7) / 8;
        for (size_t byte = 0; byte < bytes; ++byte) {
            unsigned bits = 0;
            for (size_t bit = 0; bit < 8 && byte * 8 + bit < font->masks.size(); ++bit) {
                const uint8_t value = font->masks[byte * 8 + bit];
                if (value > 1) {
                    *error = "the mask of " + requestText(wanted) + " holds a value other than 0 and 1";
                    return {};
                }
                bits |= unsigned(value) << bit;
            }
            std::snprintf(line, sizeof line, "%s0x%02X,", byte % 16 == 0 ? "\n    " : " ", bits);
            masks += line;
        }
        // An empty mask still needs one byte: C++ has no empty arrays.
        masks += bytes == 0 ? "0};\n" : "\n};\n";

        fonts += "    {" + requestText(wanted) + ",\n";
        std::snprintf(line, sizeof line, "     %d, %d, %d, %d, %d, %d, %a,\n", font->height, font->ascent,
                      font->descent, font->averageWidth, font->emPixels, font->widthPixels, font->averageUnits);
        fonts += line;
        fonts += "     " + literal(font->description) + ",\n     {";
        for (int c = 0; c < 256; ++c) {
            const Glyph& g = font->glyphs[c];
            std::snprintf(line, sizeof line, "%s{%d, %d, %d, %d, %d, %zu},", c % 4 == 0 ? "\n      " : " ", g.advance,
                          g.left, g.top, g.width, g.height, g.offset);
            fonts += line;
        }
        std::snprintf(line, sizeof line, "\n     },\n     maskBits%d,\n     %zu},\n", index, font->masks.size());
        fonts += line;
        ++index;
    }
    std::snprintf(line, sizeof line, "const int bakedFontCount = %d;\n", index);
    return "// Made by kelvaro-bake-fonts from the faces of the build machine.\n"
           "#include \"platform/baked_font.h\"\n\n"
           "namespace {\n\n" +
           masks + "\n}  // namespace\n\nconst BakedFont bakedFonts[] = {\n" + fonts + "};\n" + line;
}

bool writeAll(FILE* file, const std::string& text, const std::string& path, std::string* error)
{
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    int writeErrno = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        writeErrno = errno;
    }
    if (!written)
        *error = "cannot write " + path + ": " + std::strerror(writeErrno);
    return written;
}

// A regular file (or none yet) is replaced whole: the text goes to a new
// file beside path, renamed over it, so that path holds either the old table
// or the whole new one. Anything else, a pipe or a device, is written in place.
bool writeFile(const std::string& path, const std::string& text, std::string* error)
{
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        FILE* file = std::fopen(path.c_str(), "w");
        if (!file) {
            *error = "cannot open " + path + ": " + std::strerror(errno);
            return false;
        }
        return writeAll(file, text, path, error);
    }
    std::string temporary = path + ".XXXXXX";
    int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        *error = "cannot create a file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    FILE* file = fchmod(descriptor, 0644) == 0 ? fdopen(descriptor, "w") : nullptr;
    if (!file) {
        *error = "cannot write " + temporary + ": " + std::strerror(errno);
        close(descriptor);
        unlink(temporary.c_str());
        return false;
    }
    if (!writeAll(file, text, temporary, error)) {
        unlink(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot replace " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '\0') {
        std::fputs("usage: kelvaro-bake-fonts OUTPUT.cpp\n", stderr);
        return 2;
    }
    std::string error;
    std::string source = bakedSource(&error);
    if (source.empty() || !writeFile(argv[1], source, &error)) {
        std::fprintf(stderr, "kelvaro-bake-fonts: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
