/*
 * Opens the station window from reset state in one fixed sequence, which the shorter overload
 * reuses.
 */
#include "station/open.h"

#include "platform/testing/driver.h"
#include "station/reset.h"
#include "ui/station.h"

HWND openFreshStation(int screenWidth, int screenHeight, const char** failure)
{
    resetProgram();
    // Follows the reset, which would put the screen back to 1024 by 768.
    headless::setScreenSize(screenWidth, screenHeight);
    const char* reason = nullptr;
    HWND window = openStation(GetModuleHandleA(nullptr), &reason);
    if (window == nullptr) {
        // Written only here, so a success leaves *failure untouched.
        if (failure != nullptr)
            *failure = reason;
        return nullptr;
    }
    headless::runUntilIdle();
    return window;
}

HWND openFreshStation(const char** failure)
{
    return openFreshStation(1024, 768, failure);
}
