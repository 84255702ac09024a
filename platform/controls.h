// The system's own control classes, "EDIT" and "BUTTON", written as ordinary
// window procedures on the Win32 subset. The window layer registers them
// before the first window is created and again after a reset.
#pragma once

void registerControlClasses();
