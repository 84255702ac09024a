// The window system's start: the presenter once per process, the system
// classes at the start and again after every restart.
#include "platform/startup.h"

#include "platform/controls.h"
#include "platform/gdi_internal.h"
#include "platform/presenter.h"
#include "platform/window_internal.h"

namespace {

bool started = false;

}  // namespace

void ensureStarted()
{
    if (started)
        return;
    // Set first: the registration below enters the window system again.
    started = true;
    presenter().start();
    registerControlClasses();
}

void restartWindowSystem()
{
    ensureStarted();
    // The windows go first, while the classes and drawing objects their
    // procedures may still use at WM_DESTROY are there.
    resetWindowSystem();
    gdiResetObjects();
    registerControlClasses();
}

void stopWindowSystem()
{
    if (started)
        presenter().shutdown();
}
