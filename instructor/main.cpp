// kelvaro-exercise: the station's window as always, with an exercise run on
// it in real time, the instructor's window beside it, and the debrief
// written at the end or when the window is closed.
#include <cstdio>
#include <string>
#include <vector>

#include "exercise/debrief.h"
#include "exercise/exercise.h"
#include "instructor/instructor.h"
#include "instructor/window.h"
#include "language/words.h"
#include "ui/station.h"

namespace {

constexpr int exitFailure = 2;

// The usage, in the form of kelvaro-sim's; the manual page says the same at
// length (tests/tools/manual-test compares them).
const char usage[] = "usage: kelvaro-exercise EXERCISE OUTDIR\n"
                     "       kelvaro-exercise --help | --version\n"
                     "\n"
                     "Opens the KELVARO operator station with the exercise file EXERCISE running\n"
                     "on it in real time, and beside it the instructor's window, titled Exercise,\n"
                     "with the exercise's title, brief and clock. At the exercise's end, or when a\n"
                     "window is closed before it, writes debrief.json, debrief.html, run.csv and\n"
                     "end.png into the folder OUTDIR, which is made if it is missing. Every bad\n"
                     "line of EXERCISE is reported before any window opens.\n"
                     "\n"
                     "Exit status: 0 once the debrief is written; 1 when no display can be\n"
                     "opened; 2 with \"kelvaro-exercise: FILE: line N: REASON\" for each bad line,\n"
                     "or when the command line is wrong or the debrief cannot be written.\n";

std::string outputFolder;
bool written = false;

void fail(const std::string& message)
{
    std::fprintf(stderr, "kelvaro-exercise: %s\n", message.c_str());
}

// At the end, from inside the station's timer message, or once the window
// closed: the window still shows the end.
void writeFiles()
{
    std::string error;
    written = writeExerciseFiles(outputFolder, &error);
    if (written) {
        showDebriefPlace("The debrief is in " + outputFolder);
        std::printf("kelvaro-exercise: the debrief is in %s\n", quotedWhole(outputFolder).c_str());
        std::fflush(stdout);
    } else {
        showDebriefPlace("The debrief could not be written: " + error);
        fail(error);
    }
}

int run(const std::string& exerciseFile)
{
    Exercise exercise;
    std::vector<std::string> errors;
    if (!loadExercise(exerciseFile, &exercise, &errors)) {
        for (const std::string& error : errors)
            fail(error);
        return exitFailure;
    }
    std::string error;
    if (!prepareDebriefFolder(outputFolder, &error)) {
        fail(error);
        return exitFailure;
    }

    // The station's window exactly as the program makes it.
    HINSTANCE instance = GetModuleHandleA(nullptr);
    const char* failure = nullptr;
    HWND window = openStation(instance, &failure);
    if (window == nullptr) {
        fail(failure);
        return exitFailure;
    }
    if (!registerExerciseClass(instance)) {
        fail("cannot register the exercise window class");
        return exitFailure;
    }
    setFinishHandler(writeFiles);
    setClockHandler(showExerciseClock);
    setChangeHandler(showExerciseChange);
    startExercise(exercise, window);
    HWND instructorWindow = createExerciseWindow(instance, window);
    if (instructorWindow == nullptr) {
        fail("cannot create the exercise window");
        return exitFailure;
    }
    ShowWindow(instructorWindow, SW_SHOWNORMAL);
    UpdateWindow(instructorWindow);
    // Back to the station: the trainee types into it.
    SetFocus(window);

    runMessageLoop();
    // Closed before the end: the run so far.
    finishExercise();
    return written ? 0 : exitFailure;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "--version")) {
        std::fputs(arguments[0] == "--version" ? "kelvaro-exercise " KELVARO_VERSION "\n" : usage, stdout);
        if (std::fflush(stdout) == 0)
            return 0;
        fail("cannot write to standard output");
        return exitFailure;
    }
    for (const std::string& argument : arguments) {
        if (argument.size() > 1 && argument[0] == '-') {
            fail("unknown option " + quoted(argument) + "; kelvaro-exercise --help says more");
            return exitFailure;
        }
    }
    if (arguments.size() != 2) {
        fail("takes an exercise file and a folder for the debrief; kelvaro-exercise --help says more");
        return exitFailure;
    }
    outputFolder = arguments[1];
    const int status = run(arguments[0]);
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(status));
}
