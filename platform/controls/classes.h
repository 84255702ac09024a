// The control classes, each registered by its own file.
#pragma once

void registerEditClass();
void registerButtonClass();
