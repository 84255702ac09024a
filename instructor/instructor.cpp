#include "instructor/instructor.h"

#include <filesystem>
#include <optional>

#include "core/convert.h"
#include "core/model.h"
#include "core/tags.h"
#include "exercise/debrief.h"
#include "exercise/output.h"
#include "instructor/capture.h"
#include "language/words.h"
#include "ui/ui.h"

namespace {

struct InstructorState {
    const Exercise* exercise = nullptr;
    HWND mainWindow = nullptr;
    WNDPROC mainProcedure = nullptr;
    WNDPROC fieldProcedures[tagCount] = {};
    HWND fields[tagCount] = {};
    DWORD startTicks = 0;
    bool running = false;
    bool finished = false;
    // While an event sends a button's command, which is no operator's action.
    bool sendingEvent = false;
    std::optional<EventSchedule> schedule;
    Recording run;
    std::vector<ObjectiveResult> results;
    void (*finishHandler)() = nullptr;
};

InstructorState& state()
{
    static InstructorState instance;
    return instance;
}

const Exercise noExercise;

bool isTickTimer(WPARAM timer)
{
    for (const TickTimer& t : tickTimers) {
        if (t.id == timer)
            return true;
    }
    return false;
}

Millis clockTime()
{
    // Unsigned subtraction keeps the count right across GetTickCount's wrap.
    return static_cast<Millis>(static_cast<DWORD>(GetTickCount() - state().startTicks));
}

void sendCommand(DWORD command)
{
    InstructorState& s = state();
    s.sendingEvent = true;
    SendMessageA(s.mainWindow, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(s.mainWindow, static_cast<int>(command))));
    s.sendingEvent = false;
}

DWORD rateCommand(int stepsPerSecond)
{
    switch (stepsPerSecond) {
    case 20: return rateCommands[stepRate20];
    case 10: return rateCommands[stepRate10];
    case 2: return rateCommands[stepRate2];
    default: return rateCommands[stepRateStopped];
    }
}

void runEvent(const Event& event)
{
    switch (event.kind) {
    case EventKind::set: tagTable[event.tag - 1].val = event.value; break;
    case EventKind::mode:
        if (loopMode[event.loop - 1] != event.mode)
            sendCommand(modeCommands[event.loop - 1]);
        break;
    case EventKind::rate: sendCommand(rateCommand(event.stepsPerSecond)); break;
    case EventKind::group: sendCommand(commandGroup1 + static_cast<DWORD>(event.group) - 1); break;
    case EventKind::note: break;
    }
    recordEvent(state().run, event);
}

void runDueEvents(Millis time)
{
    for (const Event& event : state().schedule->due(time))
        runEvent(event);
}

// The operator's click, by the command the station acts on.
void recordCommand(DWORD command)
{
    InstructorState& s = state();
    const Millis time = clockTime();
    for (int rate = 0; rate <= stepRateStopped; ++rate) {
        if (command == rateCommands[rate]) {
            static constexpr int stepsPerSecond[] = {20, 10, 2, 0};
            recordAction(s.run, time, rateAction(stepsPerSecond[rate]));
            return;
        }
    }
    for (int loop = 0; loop < 2; ++loop) {
        if (command == modeCommands[loop]) {
            recordAction(s.run, time, modeAction(loop + 1, loopMode[loop]));
            return;
        }
    }
    if (command >= commandGroup1 && command < commandGroup1 + groupCount)
        recordAction(s.run, time, groupAction(static_cast<int>(command - commandGroup1) + 1));
}

LRESULT CALLBACK recordMainWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    InstructorState& s = state();
    const Millis now = clockTime();
    if (s.running && message == WM_TIMER && isTickTimer(wParam)) {
        if (now > s.exercise->end)
            finishExercise();
        else
            runDueEvents(now);
    }
    // The tick as the station is about to see it, at the rate in force.
    const bool tick = s.running && isTick(message, wParam, stepRate);
    const Millis period = tick ? static_cast<Millis>(tickTimers[stepRate].period) : 0;
    const bool operatorCommand = s.running && message == WM_COMMAND && !s.sendingEvent;
    const LRESULT result = CallWindowProcA(s.mainProcedure, window, message, wParam, lParam);
    if (tick && s.running)
        recordTick(s.run, now, period);
    if (operatorCommand && s.running)
        recordCommand(static_cast<DWORD>(wParam));
    return result;
}

int tagOfField(HWND field)
{
    for (int n = 0; n < tagCount; ++n) {
        if (state().fields[n] == field)
            return n + 1;
    }
    return 0;
}

LRESULT CALLBACK recordField(HWND field, UINT message, WPARAM wParam, LPARAM lParam)
{
    InstructorState& s = state();
    const int tag = tagOfField(field);
    const WNDPROC next = tag != 0 ? s.fieldProcedures[tag - 1] : DefWindowProcA;
    if (!s.running || tag == 0 || message != WM_CHAR || wParam != '\r')
        return CallWindowProcA(next, field, message, wParam, lParam);
    // What Enter reads, and whether the tag takes it: the station's parser
    // and the tag's limits, as the field's own procedure decides.
    char text[fieldReadLength + 1] = {};
    GetWindowTextA(field, text, static_cast<int>(sizeof text));
    double value = 0.0;
    parseReal(&value, text);
    const TagRecord& record = tagTable[tag - 1];
    const bool accepted = record.lval <= value && value <= record.hval;
    const Millis time = clockTime();
    const LRESULT result = CallWindowProcA(next, field, message, wParam, lParam);
    if (s.running)
        recordAction(s.run, time, enterAction(tag, text, accepted));
    return result;
}

std::string clockText(Millis time)
{
    const Millis seconds = time / 1000;
    const Millis hours = seconds / 3600;
    const Millis minutes = seconds / 60 % 60;
    char text[40];
    if (hours > 0)
        wsprintfA(text, "%d:%02d:%02d", static_cast<int>(hours), static_cast<int>(minutes),
                  static_cast<int>(seconds % 60));
    else
        wsprintfA(text, "%d:%02d", static_cast<int>(minutes), static_cast<int>(seconds % 60));
    return text;
}

}  // namespace

void startExercise(const Exercise& exercise, HWND mainWindow)
{
    InstructorState& s = state();
    s.exercise = &exercise;
    s.mainWindow = mainWindow;
    s.run = Recording();
    s.results.clear();
    s.schedule.emplace(exercise);
    s.mainProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(mainWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recordMainWindow)));
    for (int n = 0; n < tagCount; ++n) {
        HWND field = static_cast<HWND>(tagTable[n].hpe);
        s.fields[n] = field;
        s.fieldProcedures[n] =
            reinterpret_cast<WNDPROC>(SetWindowLongPtrA(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recordField)));
    }
    s.startTicks = GetTickCount();
    s.running = true;
    s.finished = false;
    runDueEvents(0);
}

bool exerciseRunning()
{
    return state().running;
}

bool exerciseFinished()
{
    return state().finished;
}

Millis exerciseTime()
{
    const InstructorState& s = state();
    if (s.finished)
        return s.run.stoppedAt;
    return s.running ? clockTime() : 0;
}

std::string exerciseClockLine()
{
    const Millis end = exerciseBeingRun().end;
    const Millis time = exerciseTime() < end ? exerciseTime() : end;
    if (!exerciseFinished())
        return "Exercise time " + clockText(time) + " of " + clockText(end);
    if (time < end)
        return "Stopped at " + clockText(time) + " of " + clockText(end);
    return "Ended at " + clockText(end);
}

void setFinishHandler(void (*handler)())
{
    state().finishHandler = handler;
}

void finishExercise()
{
    InstructorState& s = state();
    if (!s.running)
        return;
    Millis stopped = clockTime();
    if (stopped >= s.exercise->end) {
        stopped = s.exercise->end;
        runDueEvents(stopped);
    }
    s.running = false;
    s.finished = true;
    s.run.stoppedAt = stopped;
    s.results = evaluateExercise(*s.exercise, s.run);
    if (s.finishHandler != nullptr)
        s.finishHandler();
}

const Exercise& exerciseBeingRun()
{
    return state().exercise != nullptr ? *state().exercise : noExercise;
}

const Recording& exerciseRecording()
{
    return state().run;
}

const std::vector<ObjectiveResult>& exerciseResults()
{
    return state().results;
}

bool prepareExerciseFolder(const std::string& folder, std::string* error)
{
    if (!prepareWritableFolder(folder, error))
        return false;
    for (const char* name : {"debrief.json", "run.csv", "debrief.html", "end.png"}) {
        const std::filesystem::path path = std::filesystem::path(folder) / name;
        std::error_code ignored;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) {
            *error = "cannot write " + quotedWhole(path.generic_string()) + ": it is a folder";
            return false;
        }
    }
    return true;
}

bool writeExerciseFiles(const std::string& folder, std::string* error)
{
    const InstructorState& s = state();
    std::string picture;
    if (!writeDebrief(folder, exerciseBeingRun(), s.run, s.results, error))
        return false;
    if (!captureClientPng(s.mainWindow, &picture, error)) {
        *error = "cannot take the window's picture: " + *error;
        return false;
    }
    return writeFileInFolder(folder, "end.png", picture, error);
}

void resetInstructor()
{
    state() = InstructorState();
}
