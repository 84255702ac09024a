// kelvaro-exercise: the station's window as always, with an exercise run on
// it in real time, the instructor's window beside it, and the debrief
// written at the end or when the run is stopped: a window closed, Ctrl+C,
// SIGTERM or SIGHUP, the display gone. While the run goes, run.csv and the
// journal grow in the folder (exercise/journal.h), so that a run killed
// outright is debriefed again from them with --debrief.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "exercise/debrief.h"
#include "exercise/exercise.h"
#include "exercise/journal.h"
#include "exercise/text.h"
#include "instructor/instructor.h"
#include "instructor/window.h"
#include "language/words.h"
#include "ui/station.h"

namespace {

constexpr int exitFailure = 2;

// The usage, in the form of kelvaro-sim's; the manual page says the same at
// length (tests/tools/manual-test compares them).
const char usage[] = "usage: kelvaro-exercise EXERCISE OUTDIR\n"
                     "       kelvaro-exercise --debrief OUTDIR\n"
                     "       kelvaro-exercise --help | --version\n"
                     "\n"
                     "Opens the KELVARO operator station with the exercise file EXERCISE running\n"
                     "on it in real time, and beside it the instructor's window, titled Exercise,\n"
                     "with the exercise's title, brief and clock. At the exercise's end, or when\n"
                     "the run is stopped before it (a window closed, Ctrl+C, SIGTERM, SIGHUP, the\n"
                     "display gone), writes debrief.json, debrief.html, run.csv and end.png into\n"
                     "the folder OUTDIR, which is made if it is missing. While the run goes,\n"
                     "run.csv and journal.txt grow there, flushed every second; --debrief makes\n"
                     "debrief.json and debrief.html again from them, for a run that was killed.\n"
                     "Every bad line of EXERCISE is reported before any window opens.\n"
                     "\n"
                     "Exit status: 0 once the debrief is written; 1 when no display can be\n"
                     "opened, or when it goes away (the debrief of the run so far is written\n"
                     "first); 2 with \"kelvaro-exercise: FILE: line N: REASON\" for each bad line,\n"
                     "or when the command line is wrong or the debrief cannot be written where\n"
                     "it was asked to go (it is then kept in another folder, which is named).\n";

std::string outputFolder;
bool written = false;
LiveRun live;

// The signal that asks the run to stop, or 0; the message loop reads it.
std::atomic<int> stopAsked{0};

void fail(const std::string& message)
{
    std::fprintf(stderr, "kelvaro-exercise: %s\n", message.c_str());
}

uint64_t steadyMillis()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

#ifdef _WIN32
// Ctrl+C and Ctrl+Break in the console, and its window closed, which
// Windows follows by ending the process once this returns: it waits until
// the debrief is written, for as long as Windows allows.
HANDLE debriefDone = nullptr;

BOOL WINAPI onConsoleStop(DWORD event)
{
    stopAsked.store(1);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && debriefDone != nullptr)
        WaitForSingleObject(debriefDone, 4500);
    return TRUE;
}

void catchStopSignals()
{
    debriefDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleStop, TRUE);
}

void debriefHandled()
{
    if (debriefDone != nullptr)
        SetEvent(debriefDone);
}
#else
// Only a flag: the message loop, which every timer message wakes, closes
// the window. A second signal while the debrief is being written ends the
// process as the signal would have; what the journal holds stays.
extern "C" void onStopSignal(int signal)
{
    if (stopAsked.exchange(signal) != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

void catchStopSignals()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action = {};
        // A signal ignored by whoever started the program (nohup, a
        // background job) stays ignored.
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            continue;
        action = {};
        action.sa_handler = onStopSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

void debriefHandled()
{
}
#endif

// At the end, from inside the station's timer message; once the run was
// stopped; or as the display goes: the window still shows the end.
void writeFiles()
{
    live.end(exerciseRecording());
    std::string error;
    std::string place;
    written = writeExerciseFiles(outputFolder, &place, &error);
    // The journal serves a debrief that could not be written.
    if (written)
        live.close();
    if (written) {
        showDebriefPlace("The debrief is in " + outputFolder);
        std::printf("kelvaro-exercise: the debrief is in %s\n", quotedWhole(outputFolder).c_str());
        std::fflush(stdout);
    } else {
        showDebriefPlace(place.empty() || place == outputFolder
                             ? "The debrief could not be written: " + error
                             : "The debrief could not go into " + outputFolder + "; it is in " + place);
        fail(error);
    }
    debriefHandled();
}

// The station's message loop, which also keeps the run on disk as it goes
// and closes the station's window when a signal asks the run to stop.
int runMessageLoopWithRun(HWND station)
{
    MSG message = {};
    bool closing = false;
    bool failureSaid = false;
    while (GetMessageA(&message, nullptr, 0, 0)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
        if (exerciseRunning())
            live.update(exerciseRecording(), steadyMillis());
        if (!failureSaid && !live.failure().empty()) {
            failureSaid = true;
            fail(live.failure() + "; the run is kept in memory to its end");
        }
        if (stopAsked.load() != 0 && !closing) {
            closing = true;
            PostMessageA(station, WM_CLOSE, 0, 0);
        }
    }
    return static_cast<int>(message.wParam);
}

int run(const std::string& exerciseFile)
{
    Exercise exercise;
    std::vector<std::string> errors;
    std::string bytes;
    if (!loadExercise(exerciseFile, &exercise, &errors, &bytes)) {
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
    // With a display: the run begins to replace what the folder held.
    if (!live.begin(outputFolder, exerciseFile, bytes, &error)) {
        fail(error);
        return exitFailure;
    }
    if (!registerExerciseClass(instance)) {
        fail("cannot register the exercise window class");
        return exitFailure;
    }
    catchStopSignals();
    setFinishHandler(writeFiles);
    setClockHandler(showExerciseClock);
    setChangeHandler(showExerciseChange);
    startExercise(exercise, window);
    live.update(exerciseRecording(), steadyMillis());
    HWND instructorWindow = createExerciseWindow(instance, window);
    if (instructorWindow == nullptr) {
        fail("cannot create the exercise window");
        return exitFailure;
    }
    ShowWindow(instructorWindow, SW_SHOWNORMAL);
    UpdateWindow(instructorWindow);
    // Back to the station: the trainee types into it.
    SetFocus(window);

    runMessageLoopWithRun(window);
    // Closed or stopped before the end: the run so far.
    finishExercise();
    return written ? 0 : exitFailure;
}

// --debrief OUTDIR: no window, no display.
int rebuild(const std::string& folder)
{
    RebuiltDebrief rebuilt;
    std::string error;
    if (!rebuildDebrief(folder, &rebuilt, &error)) {
        fail(error);
        return exitFailure;
    }
    std::printf("kelvaro-exercise: the debrief of the run to %s s, %zu ticks, is in %s\n",
                fixedNumber(seconds(rebuilt.stoppedAt)).c_str(), rebuilt.ticks, quotedWhole(folder).c_str());
    if (rebuilt.cutShort)
        std::printf("kelvaro-exercise: the last line of run.csv was cut short and is left out\n");
    if (std::fflush(stdout) != 0) {
        fail("cannot write to standard output");
        return exitFailure;
    }
    return 0;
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
    if (!arguments.empty() && arguments[0] == "--debrief") {
        if (arguments.size() != 2) {
            fail("--debrief takes the folder of a run; kelvaro-exercise --help says more");
            return exitFailure;
        }
        return rebuild(arguments[1]);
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
