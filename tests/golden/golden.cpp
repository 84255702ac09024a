// The golden pictures: the real window on the headless window system at a
// few fixed moments, each compared pixel for pixel with a PNG kept beside
// this file. The moments are kelvaro-sim scripts, run from a fresh start.
//
//   kelvaro-golden run [NAME...]      compare; any difference fails
//   kelvaro-golden list               the pictures and what each shows
//   kelvaro-golden update [NAME...]   rewrite the PNGs from the window
//
// --golden DIR reads and writes the PNGs in DIR instead of the source tree's
// tests/golden; --out DIR puts the actual and difference pictures of a
// failed comparison in DIR. Exit code 0 when all is well, 1 when a picture
// differs or is missing, 2 on bad arguments or when a script or a file
// fails.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/driver.h"
#include "tools/script.h"
#include "tools/session.h"
#include "ui/station.h"

namespace {

// One golden picture and how to make it. The name is at once the argument find looks up and the
// stem of the PNG, so after a renaming check misses the new file and strays reports the old one.
struct Picture {
    const char* name;
    const char* shows;
    // An empty script runs no command, so the picture is of the window as openSession leaves it.
    const char* script;  // kelvaro-sim commands, one a line
};

// Run, list and update go through these in this order when no names are given. The pointers find
// returns lead into this array, which lives as long as the program.
const Picture pictures[] = {
    {"first-paint", "the first paint: labels, plant, fields and buttons; no level bar, markers or traces yet", ""},
    {"tick-1", "the first tick: the level bar 108 pixels high, the markers of group 1, no trace segment yet", "tick 1"},
    {"tick-200", "200 ticks: the traces of tags 1, 2 and 3 in columns 590 to 788, the level bar 120 pixels high",
     "tick 200"},
    {"group-4", "200 ticks, then G 4: the chart rebuilt from the history for tags 10, 11 and 12, their markers",
     "tick 200\nbutton G 4"},
    {"edit", "group 4, then 40 entered as loop 2's set point and 50 more ticks: the yellow trace steps up",
     "tick 200\nbutton G 4\nenter 11 40\ntick 50"},
    {"stopped-group-3", "200 ticks, stepping stopped, then G 3: tags 7, 8 and 9 rebuilt while nothing steps",
     "tick 200\nbutton 0    sec\nbutton G 3"},
};

// Both rgb's size and the offsets in at rest on rows packed without padding, so width, height and
// rgb have to change together.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // rows top down, three bytes a pixel

    // No bounds are checked: x and y must lie inside the picture. In one 794 pixels wide, (2, 1)
    // starts at byte (1 * 794 + 2) * 3 = 2388.
    const unsigned char* at(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// Gives false with the reason set on failure; the image may then already have a size and a buffer,
// so its contents count only after true.
bool readPng(const std::string& path, Image* image, std::string* reason)
{
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        *reason = "cannot read " + path + ": " + png.message;
        return false;
    }
    // Asking for RGB makes libpng convert whatever the file holds to three bytes a pixel. It has
    // to come before PNG_IMAGE_SIZE, which works out the buffer from the format.
    png.format = PNG_FORMAT_RGB;
    image->width = int(png.width);
    image->height = int(png.height);
    image->rgb.resize(PNG_IMAGE_SIZE(png));
    // A row stride of 0 means rows packed tightly and top down, the layout at relies on.
    if (!png_image_finish_read(&png, nullptr, image->rgb.data(), 0, nullptr)) {
        *reason = "cannot decode " + path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

bool writePng(const std::string& path, const Image& image, std::string* reason)
{
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    // The first 0 keeps the samples from being converted to 8 bits, which they already are; the
    // second says the rows are packed tightly.
    if (png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr))
        return true;
    *reason = "cannot write " + path + ": " + png.message;
    return false;
}

// Runs the picture's script on a fresh window and saves the client area.
bool makePicture(const Picture& picture, const std::string& path, std::string* reason)
{
    std::string why;
    // From here on made carries the state: the first failure stops the script, skips the saving
    // and leaves its reason in why.
    bool made = openSession(&why);
    std::string_view script = picture.script;
    // The line being run, counted from 1, for the failure's message; 0 means that the failure
    // belongs to no line.
    int number = 0;
    while (made && !script.empty()) {
        // Cuts one line off the front. With "tick 200\nbutton G 4", end is 8, the line is "tick
        // 200" and the script goes on at 9; the next find gives npos, so the line is all that is
        // left and the script becomes empty, which ends the loop.
        const size_t end = script.find('\n');
        const std::string_view line = script.substr(0, end);
        script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
        ++number;
        // A line that is neither an error nor a command does nothing but is still counted, so the
        // numbers in messages match the script.
        const ParsedLine parsed = parseLine(line);
        if (parsed.kind == LineKind::error) {
            why = parsed.reason;
            made = false;
        } else if (parsed.kind == LineKind::command) {
            made = runCommand(parsed.command, &why);
        }
    }
    if (made) {
        // Cleared so that the reason below cannot quote an error left by some earlier call; if it
        // is still 0 after a failure, the message gives the path alone.
        errno = 0;
        made = headless::savePng(headless::findWindow(mainClassName, mainCaption), path.c_str());
        if (!made)
            why = "cannot write " + path + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
        // The script is through, so a failure to save must not be blamed on its last line.
        number = 0;
    }
    // The session is closed on success and on failure alike, even where opening it failed, so that
    // the next picture can open its own. What closing reports is dropped, which keeps the first
    // reason.
    std::string ignored;
    closeSession(&ignored);
    if (!made)
        *reason = number > 0 ? "line " + std::to_string(number) + " of its script: " + why : why;
    return made;
}

std::string colour(const unsigned char* p)
{
    // Seven characters and the terminating zero: bytes 192, 192, 192 give "#C0C0C0".
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", p[0], p[1], p[2]);
    return text;
}

// The places mean something only when count is above 0. The first pixel is the first in reading
// order, not a corner of the box: differences at (5, 2) and (3, 4) give first (5, 2) and a box
// from (3, 2) to (5, 4).
struct Comparison {
    int count = 0;
    int firstX = 0, firstY = 0;
    int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
};

// Counts the differing pixels of two pictures of the same size and draws
// the difference picture: the expected picture dimmed to a quarter, every
// differing pixel white.
Comparison compare(const Image& expected, const Image& actual, Image* difference)
{
    Comparison c;
    difference->width = expected.width;
    difference->height = expected.height;
    difference->rgb.assign(expected.rgb.size(), 0);
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            const unsigned char* e = expected.at(x, y);
            unsigned char* d = &difference->rgb[(size_t(y) * size_t(expected.width) + size_t(x)) * 3];
            if (std::memcmp(e, actual.at(x, y), 3) == 0) {
                // A quarter is at most 63, so no matching pixel can be taken for a white one: 192
                // becomes 48.
                for (int i = 0; i < 3; ++i)
                    d[i] = e[i] / 4;
                continue;
            }
            std::memset(d, 255, 3);
            // The first difference starts the box as a single pixel; starting from the zeros would
            // stretch it to the top left corner.
            if (c.count++ == 0) {
                c.firstX = c.left = c.right = x;
                c.firstY = c.top = c.bottom = y;
            }
            c.left = std::min(c.left, x);
            c.right = std::max(c.right, x);
            // Rows come in rising order, so the latest one is the lowest, and top never changes
            // after the first difference.
            c.bottom = y;
        }
    }
    return c;
}

// The defaults are folders set by the build; main puts those of --golden and --out in their place.
struct Places {
    std::string golden = KELVARO_GOLDEN_DIR;
    std::string out = KELVARO_GOLDEN_OUT;
};

// 0 when the picture matches, 1 when it differs or its PNG is missing, 2 when
// it cannot be made or read.
int check(const Picture& picture, const Places& places)
{
    namespace fs = std::filesystem;
    const std::string goldenPath = places.golden + "/" + picture.name + ".png";
    const std::string actualPath = places.out + "/" + picture.name + ".actual.png";
    const std::string differencePath = places.out + "/" + picture.name + ".diff.png";
    std::error_code ignored;
    // Pictures of an earlier run go first, so that what lies in the folder afterwards comes from
    // this one. A file that is not there is no error.
    fs::remove(actualPath, ignored);
    fs::remove(differencePath, ignored);
    std::string reason;
    if (!fs::is_regular_file(goldenPath)) {
        std::printf("FAIL  %s: no golden picture %s; \"kelvaro-golden update %s\" makes it\n", picture.name,
                    goldenPath.c_str(), picture.name);
        return 1;
    }
    std::error_code made;
    // The error is not looked at here: without the folder, saving the actual picture fails and
    // gives the reason.
    fs::create_directories(places.out, made);
    Image expected, actual, difference;
    // The window's picture goes through a file and readPng just as the golden one does, so both
    // are compared in the same form. The first step that fails stops the chain and leaves its
    // reason.
    if (!makePicture(picture, actualPath, &reason) || !readPng(actualPath, &actual, &reason) ||
        !readPng(goldenPath, &expected, &reason)) {
        std::printf("FAIL  %s: %s\n", picture.name, reason.c_str());
        return 2;
    }
    // Must come before compare. The actual picture stays for a look, but there is no difference
    // picture.
    if (expected.width != actual.width || expected.height != actual.height) {
        std::printf("FAIL  %s: the window is %d by %d pixels, the golden picture %d by %d; actual picture in %s\n",
                    picture.name, actual.width, actual.height, expected.width, expected.height, actualPath.c_str());
        return 1;
    }
    const Comparison c = compare(expected, actual, &difference);
    if (c.count == 0) {
        fs::remove(actualPath, ignored);
        std::printf("ok    %s\n", picture.name);
        return 0;
    }
    if (!writePng(differencePath, difference, &reason)) {
        std::printf("FAIL  %s: %s\n", picture.name, reason.c_str());
        return 2;
    }
    std::printf("FAIL  %s: %d pixel%s differ%s, the first at (%d, %d), %s instead of %s; all within (%d, %d) to (%d, "
                "%d)\n      actual picture %s, difference (white) %s\n",
                picture.name, c.count, c.count == 1 ? "" : "s", c.count == 1 ? "s" : "", c.firstX, c.firstY,
                colour(actual.at(c.firstX, c.firstY)).c_str(), colour(expected.at(c.firstX, c.firstY)).c_str(), c.left,
                c.top, c.right, c.bottom, actualPath.c_str(), differencePath.c_str());
    return 1;
}

// Draws straight to the golden path, with no comparison. A script that fails ends before the
// saving, so the PNG already there stays.
int update(const Picture& picture, const Places& places)
{
    std::error_code made;
    std::filesystem::create_directories(places.golden, made);
    std::string reason;
    const std::string path = places.golden + "/" + picture.name + ".png";
    if (!makePicture(picture, path, &reason)) {
        std::printf("FAIL  %s: %s\n", picture.name, reason.c_str());
        return 2;
    }
    std::printf("wrote %s\n", path.c_str());
    return 0;
}

const Picture* find(std::string_view name)
{
    for (const Picture& picture : pictures) {
        if (name == picture.name)
            return &picture;
    }
    return nullptr;
}

// A PNG in the golden folder that no picture makes is an expectation nobody
// checks any more.
int strays(const Places& places)
{
    int found = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(places.golden, error)) {
        const std::filesystem::path& path = entry.path();
        if (path.extension() == ".png" && find(path.stem().string()) == nullptr) {
            std::printf("FAIL  %s: no picture of that name; remove it or add the picture\n", path.c_str());
            ++found;
        }
    }
    return found;
}

// Returns the exit code for bad arguments, so that main can return the call itself.
int usage()
{
    std::fprintf(stderr, "usage: kelvaro-golden [--golden DIR] [--out DIR] run|list|update [NAME...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    Places places;
    int i = 1;
    // Options come in pairs before the command. One without a value ends the loop and is then
    // taken for the command, which leads to usage; one after the command is taken for a picture's
    // name.
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        const std::string option = argv[i];
        if (option == "--golden")
            places.golden = argv[i + 1];
        else if (option == "--out")
            places.out = argv[i + 1];
        else
            return usage();
    }
    if (i >= argc)
        return usage();
    const std::string command = argv[i++];
    // Names are looked up before any picture is made, so a misspelt one stops the program before
    // update has written anything. A name given twice is run twice.
    std::vector<const Picture*> chosen;
    for (; i < argc; ++i) {
        const Picture* picture = find(argv[i]);
        if (picture == nullptr) {
            std::fprintf(stderr, "kelvaro-golden: no picture named \"%s\"; kelvaro-golden list names them\n", argv[i]);
            return 2;
        }
        chosen.push_back(picture);
    }
    // Kept from before the list is filled: afterwards a full run could not be told from one that
    // names all the pictures.
    const bool all = chosen.empty();
    if (all) {
        for (const Picture& picture : pictures)
            chosen.push_back(&picture);
    }

    if (command == "list") {
        for (const Picture* picture : chosen)
            std::printf("%-16s %s\n", picture->name, picture->shows);
        return 0;
    }
    // The highest result becomes the exit code, so a 2 is not hidden by a later 1 or 0, and one
    // failure does not stop the pictures after it.
    int worst = 0;
    if (command == "run") {
        int passed = 0;
        int failed = 0;
        for (const Picture* picture : chosen) {
            const int result = check(*picture, places);
            worst = std::max(worst, result);
            (result == 0 ? passed : failed) += 1;
        }
        // Strays are looked for only in a run without names. They count as failures: six matching
        // pictures and one stray give "6 passed, 1 failed" and exit code 1.
        if (all) {
            const int stray = strays(places);
            failed += stray;
            worst = std::max(worst, stray > 0 ? 1 : 0);
        }
        std::printf("golden: %d passed, %d failed\n", passed, failed);
    } else if (command == "update") {
        for (const Picture* picture : chosen)
            worst = std::max(worst, update(*picture, places));
    } else {
        return usage();
    }
    std::fflush(stdout);
    return worst;
}
