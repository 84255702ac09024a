#include "station/reset.h"

#include "core/state.h"
#include "platform/testing/driver.h"
#include "ui/station.h"

void resetProgram()
{
    // The order is the program's start read backwards, each layer reset once
    // nothing above it can still reach it.
    //
    // The window system first. Destroying the windows sends WM_DESTROY and
    // WM_NCDESTROY through ui's procedures: each field's procedure hands them
    // on through savedFieldProc to the edit control, which frees its state
    // at WM_NCDESTROY. Forgotten first, that saved procedure would be null
    // and every field's state would leak. The drawing objects belong to the
    // window system too, and go with it.
    headless::reset();
    // Then ui forgets the handles, which now name nothing.
    resetUiState();
    // Core last: its tag table holds the fields' handles, and whatever ui's
    // procedures may do to it while their windows go away must not outlive
    // the reset.
    resetCoreState();
}
