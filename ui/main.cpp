// The program: the entry routine never returns; it ends the process with
// the window's exit code.
#include "ui/ui.h"

int main()
{
    entryRoutine();
}
