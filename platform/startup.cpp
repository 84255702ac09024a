// The window system's start: the presenter and the system classes, once per
// process.
#include "platform/startup.h"

#include "platform/controls.h"
#include "platform/presenter.h"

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

void stopWindowSystem()
{
    if (started)
        presenter().shutdown();
}
