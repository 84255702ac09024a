// The clipboard belongs to the presenter: the desktop's on a display, a
// buffer in memory headless.
#include "platform/clipboard.h"

#include "platform/presenter.h"
#include "platform/startup.h"

void clipboardSetText(const char* text)
{
    ensureStarted();
    presenter().clipboardSet(text != nullptr ? text : "");
}

int clipboardGetText(char* text, int count)
{
    ensureStarted();
    if (text == nullptr || count <= 0)
        return 0;
    return presenter().clipboardGet(text, count);
}
