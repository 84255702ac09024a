#include "instructor/instructor.h"

#include <utility>

#include "core/convert.h"
#include "core/tags.h"
#include "exercise/debrief.h"
#include "instructor/capture.h"
#include "ui/station.h"

namespace {

// Carries out the events' requests as clicks on the station's buttons do:
// the button's command sent to the main window, the station running the same
// code as for a click, the focus staying where the trainee left it.
class ButtonCommands final : public StationRequests {
public:
    void switchMode(int loop, LoopMode) override { send(modeCommands[loop - 1]); }
    void setRate(int stepsPerSecond) override { send(rateCommand(stepsPerSecond)); }
    void selectGroup(int group) override { send(commandGroup1 + static_cast<DWORD>(group) - 1); }

private:
    static DWORD rateCommand(int stepsPerSecond)
    {
        switch (stepsPerSecond) {
        case 20: return rateCommands[stepRate20];
        case 10: return rateCommands[stepRate10];
        case 2: return rateCommands[stepRate2];
        default: return rateCommands[stepRateStopped];
        }
    }

    void send(DWORD command);
};

struct InstructorState {
    ExerciseRecorder recorder;
    ButtonCommands buttons;
    HWND mainWindow = nullptr;
    WNDPROC mainProcedure = nullptr;
    WNDPROC fieldProcedures[tagCount] = {};
    HWND fields[tagCount] = {};
    // While an event sends a button's command, which is no operator's action.
    bool sendingEvent = false;
};

InstructorState& state()
{
    static InstructorState instance;
    return instance;
}

void ButtonCommands::send(DWORD command)
{
    InstructorState& s = state();
    s.sendingEvent = true;
    SendMessageA(s.mainWindow, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(s.mainWindow, static_cast<int>(command))));
    s.sendingEvent = false;
}

bool isTickTimer(WPARAM timer)
{
    for (const TickTimer& t : tickTimers) {
        if (t.id == timer)
            return true;
    }
    return false;
}

StationClock now()
{
    return GetTickCount();
}

// The operator's click on a rate or mode button as the timeline says it,
// or "" for any other command.
std::string plantAction(DWORD command)
{
    for (int rate = 0; rate <= stepRateStopped; ++rate) {
        if (command == rateCommands[rate]) {
            static constexpr int stepsPerSecond[] = {20, 10, 2, 0};
            return rateAction(stepsPerSecond[rate]);
        }
    }
    for (int loop = 0; loop < 2; ++loop) {
        // The button toggles: the mode it would select.
        if (command == modeCommands[loop])
            return modeAction(loop + 1, loopMode[loop] == loopAutomatic ? loopManual : loopAutomatic);
    }
    return std::string();
}

// The operator's click, by the command the station acts on.
void recordCommand(DWORD command)
{
    ExerciseRecorder& recorder = state().recorder;
    for (int rate = 0; rate <= stepRateStopped; ++rate) {
        if (command == rateCommands[rate]) {
            static constexpr int stepsPerSecond[] = {20, 10, 2, 0};
            recorder.clickedRate(now(), stepsPerSecond[rate]);
            return;
        }
    }
    for (int loop = 0; loop < 2; ++loop) {
        if (command == modeCommands[loop]) {
            recorder.clickedMode(now(), loop + 1, loopMode[loop]);
            return;
        }
    }
    if (command >= commandGroup1 && command < commandGroup1 + groupCount)
        recorder.clickedGroup(now(), static_cast<int>(command - commandGroup1) + 1);
}

LRESULT CALLBACK recordMainWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    InstructorState& s = state();
    ExerciseRecorder& recorder = s.recorder;
    const StationClock time = now();
    if (message == WM_TIMER && isTickTimer(wParam)) {
        recorder.beforeTimer(time);
        // Frozen, the station does not see its timers, so no tick runs.
        if (recorder.frozen())
            return 0;
    }
    // The session or the display ends, and the process with it: the run so
    // far, now.
    if (message == WM_ENDSESSION && wParam != 0)
        recorder.finish(time);
    // The tick as the station is about to see it, at the rate in force.
    const bool tick = recorder.running() && isTick(message, wParam, stepRate);
    const Millis period = tick ? static_cast<Millis>(tickTimers[stepRate].period) : 0;
    const bool operatorCommand = recorder.running() && message == WM_COMMAND && !s.sendingEvent;
    // Frozen, the rate and mode buttons change nothing of the plant.
    if (operatorCommand && recorder.clickRefusal() != nullptr) {
        const std::string action = plantAction(static_cast<DWORD>(wParam));
        if (!action.empty()) {
            recorder.refusedClick(time, action, recorder.clickRefusal());
            return 0;
        }
    }
    const LRESULT result = CallWindowProcA(s.mainProcedure, window, message, wParam, lParam);
    if (tick)
        recorder.afterTick(time, period);
    if (operatorCommand)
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
    if (!s.recorder.running() || tag == 0 || message != WM_CHAR || wParam != '\r')
        return CallWindowProcA(next, field, message, wParam, lParam);
    // What Enter reads, and whether the tag takes it, by the rule the
    // field's own procedure follows.
    char text[fieldReadLength + 1] = {};
    GetWindowTextA(field, text, static_cast<int>(sizeof text));
    // Refused (frozen, or the tag locked), the field shows the tag's value
    // again, as the station does when a tag refuses a text.
    if (const char* why = s.recorder.entryRefusal(tag)) {
        char shown[formatBytes];
        formatReal(tagTable[tag - 1].val, shown, fieldDigits);
        SetWindowTextA(field, shown);
        s.recorder.refusedEntry(now(), tag, text, why);
        return 0;
    }
    double read = 0.0;
    const bool accepted = tagTakesEntry(tag, text, &read);
    const StationClock time = now();
    const LRESULT result = CallWindowProcA(next, field, message, wParam, lParam);
    s.recorder.entered(time, tag, text, accepted, tagTable[tag - 1].val);
    return result;
}

}  // namespace

void startExercise(const Exercise& exercise, HWND mainWindow, RunAbout about)
{
    InstructorState& s = state();
    s.mainWindow = mainWindow;
    s.mainProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(mainWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recordMainWindow)));
    for (int n = 0; n < tagCount; ++n) {
        HWND field = static_cast<HWND>(tagTable[n].hpe);
        s.fields[n] = field;
        s.fieldProcedures[n] =
            reinterpret_cast<WNDPROC>(SetWindowLongPtrA(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recordField)));
    }
    s.recorder.start(exercise, s.buttons, now(), std::move(about));
}

void setExerciseTrainee(const std::string& name)
{
    state().recorder.setTrainee(name);
}

bool exerciseRunning()
{
    return state().recorder.running();
}

bool exerciseFinished()
{
    return state().recorder.finished();
}

Millis exerciseTime()
{
    return state().recorder.time(now());
}

std::string exerciseClockLine()
{
    return state().recorder.clockLine(now());
}

void setFinishHandler(void (*handler)())
{
    state().recorder.setFinishHandler(handler);
}

void setClockHandler(void (*handler)(const std::string& line))
{
    state().recorder.setClockHandler(handler);
}

void setChangeHandler(void (*handler)())
{
    state().recorder.setChangeHandler(handler);
}

void finishExercise(RunEnded how)
{
    state().recorder.finish(now(), how);
}

bool triggerExerciseEvent(std::string_view name, std::string* reason)
{
    return state().recorder.trigger(now(), name, reason);
}

bool freezeExercise(std::string* reason)
{
    return state().recorder.freeze(now(), reason);
}

bool thawExercise(std::string* reason)
{
    return state().recorder.thaw(now(), reason);
}

bool tellTrainee(std::string_view text, std::string* reason)
{
    return state().recorder.tell(now(), text, reason);
}

const ExerciseRecorder& exerciseRecorder()
{
    return state().recorder;
}

const Exercise& exerciseBeingRun()
{
    return state().recorder.exercise();
}

const Recording& exerciseRecording()
{
    return state().recorder.recording();
}

const std::vector<ObjectiveResult>& exerciseResults()
{
    return state().recorder.results();
}

bool writeExerciseFiles(const std::string& folder, std::string* place, std::string* error)
{
    std::vector<DebriefFile> files = debriefFiles(exerciseBeingRun(), exerciseRecording(), exerciseResults());
    std::string picture;
    std::string why;
    const bool pictured = captureClientPng(state().mainWindow, &picture, &why);
    if (pictured)
        files.push_back({endPictureName, std::move(picture)});
    if (writeDebriefFiles(folder, files, place, error) != DebriefWritten::asked)
        return false;
    if (!pictured)
        *error = "cannot take the window's picture: " + why;
    return pictured;
}

void resetInstructor()
{
    state() = InstructorState();
}
