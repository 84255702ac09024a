/*
 * Runs the edit and button class registrations from one call, edit first.
 */
#include "platform/controls.h"
#include "platform/controls/classes.h"

void registerControlClasses()
{
    registerEditClass();
    registerButtonClass();
}
