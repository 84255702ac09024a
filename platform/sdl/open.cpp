#include "platform/sdl/open.h"

#include <SDL.h>

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sdl/stderr_catch.h"
#include "platform/sdl/x11.h"
#include "platform/sdl/x11_errors.h"

namespace {

[[noreturn]] void refuse(const std::string& reason)
{
    std::fprintf(stderr, "cannot open a display: %s\n", reason.c_str());
    std::exit(1);
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Where a Wayland compositor would listen: WAYLAND_DISPLAY, else the
// usual socket when it exists. Empty when there is none to try.
std::string waylandSocket()
{
    const std::string named = environment("WAYLAND_DISPLAY");
    if (!named.empty())
        return named;
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    if (runtime.empty() || access((runtime + "/wayland-0").c_str(), F_OK) != 0)
        return "";
    return "wayland-0";
}

// SDL's video on the one driver named, or false with *reason saying why
// not. What SDL's libraries print meanwhile goes into the reason, or back
// to stderr when all went well.
bool startSdl(const char* driver, std::string* reason)
{
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
    StderrCatch catcher;
    const bool started = SDL_Init(SDL_INIT_VIDEO) == 0;
    const std::string said = catcher.done();
    if (started) {
        std::fputs(said.c_str(), stderr);
        return true;
    }
    *reason = oneLine(said);
    if (reason->empty())
        *reason = oneLine(SDL_GetError());
    return false;
}

// SDL draws on 15, 16, 24 and 32 bits a pixel; on fewer (a palette) it
// offers no surface, and the window would stay black.
void checkDepth(Display* x11)
{
    SDL_DisplayMode mode = {};
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0)
        return;
    if (mode.format != SDL_PIXELFORMAT_UNKNOWN && !SDL_ISPIXELFORMAT_INDEXED(mode.format) &&
        SDL_BITSPERPIXEL(mode.format) >= 15)
        return;
    const int depth = x11 != nullptr ? x11Depth(x11) : static_cast<int>(SDL_BITSPERPIXEL(mode.format));
    SDL_Quit();
    refuse("its depth of " + std::to_string(depth) + " bits a pixel is not supported (15 or more are)");
}

}  // namespace

Display* openDisplay()
{
    // The plain window surface: with acceleration SDL renders a 2D picture
    // through an emulated OpenGL and costs many times more.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Ctrl+C ends the program as for any other one.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // An ordinary desktop window, composited like the others.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Before any connection opens; see the header.
    guardX11Errors();

    // SDL's other drivers show nothing on a desktop: offscreen and dummy
    // draw into memory, evdev reads the keyboard only, KMSDRM takes over
    // the console.
    const std::string requested = environment("SDL_VIDEODRIVER");
    const bool anyDriver = requested.empty();
    const bool x11Wanted = anyDriver || strcasecmp(requested.c_str(), "x11") == 0;
    const bool waylandWanted = anyDriver || strcasecmp(requested.c_str(), "wayland") == 0;
    if (!x11Wanted && !waylandWanted)
        refuse("SDL_VIDEODRIVER=" + oneLine(requested) + " shows no window on a desktop (x11 and wayland do)");

    const std::string display = environment("DISPLAY");
    const std::string wayland = waylandWanted ? waylandSocket() : "";
    if ((!x11Wanted || display.empty()) && wayland.empty()) {
        if (anyDriver)
            refuse("neither DISPLAY nor WAYLAND_DISPLAY is set");
        refuse(x11Wanted ? "SDL_VIDEODRIVER=x11, but DISPLAY is not set"
                         : "SDL_VIDEODRIVER=wayland, but WAYLAND_DISPLAY is not set");
    }

    // X first, as SDL itself would: asked ourselves, so that the server's
    // refusal is not mistaken for no server at all.
    std::string x11Failure;
    if (x11Wanted && !display.empty()) {
        std::string said;
        Display* x11 = openX11Connection(&said);
        if (x11 != nullptr) {
            std::string reason;
            if (!startSdl("x11", &reason)) {
                closeX11Connection(x11);
                refuse("SDL cannot use the X display at DISPLAY=" + oneLine(display) + ": " + reason);
            }
            checkDepth(x11);
            return x11;
        }
        x11Failure = said.empty() ? "no X server answers at DISPLAY=" + oneLine(display)
                                  : "the X server at DISPLAY=" + oneLine(display) + " refuses the connection: " + said;
        if (wayland.empty())
            refuse(x11Failure);
    }

    std::string reason;
    if (!startSdl("wayland", &reason)) {
        std::string whole =
            "no Wayland compositor answers at WAYLAND_DISPLAY=" + oneLine(wayland) + " (" + reason + ")";
        if (!x11Failure.empty())
            whole += ", and " + x11Failure;
        else if (x11Wanted)
            whole += ", and DISPLAY is not set";
        refuse(whole);
    }
    checkDepth(nullptr);
    return nullptr;
}
