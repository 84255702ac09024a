/*
 * Subclasses the main window and the entry fields and turns the messages passing through into
 * calls on one ExerciseRecorder, with optional handlers told as well. Window procedures are plain
 * functions with no object of their own, so everything they share sits in the single
 * InstructorState. Each procedure asks the recorder before the station acts and reports to it
 * afterwards. Requests travel the other way through ButtonCommands, whose messages enter the same
 * main window procedure and are flagged so that they do not count as the operator's clicks.
 * startExercise has to hook the windows before any of this works.
 */
#include "instructor/instructor.h"

#include <optional>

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
    // The command carries no mode, because the button toggles. Loops count from 1, the command
    // table from 0.
    void switchMode(int loop, LoopMode) override { send(modeCommands[loop - 1]); }
    void setRate(int stepsPerSecond) override { send(rateCommand(stepsPerSecond)); }
    void selectGroup(int group) override { send(commandGroup1 + static_cast<DWORD>(group) - 1); }

private:
    // Any rate other than 20, 10 or 2, 0 included, becomes the stopped button.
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

// Both field arrays are indexed by tag number less one, like tagTable.
struct InstructorState {
    ExerciseRecorder recorder;
    ButtonCommands buttons;
    HWND mainWindow = nullptr;
    WNDPROC mainProcedure = nullptr;
    WNDPROC fieldProcedures[tagCount] = {};
    HWND fields[tagCount] = {};
    // While an event sends a button's command, which is no operator's action.
    bool sendingEvent = false;
    void (*actionHandler)(const OperatorAction&) = nullptr;
    void (*timerHandler)(UINT_PTR, bool) = nullptr;
};

InstructorState& state()
{
    static InstructorState instance;
    return instance;
}

// SendMessageA returns only when the window has handled the command, so the flag is up for exactly
// that time. The message passes through recordMainWindow, which sees the flag and records no
// click.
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

void tellAction(const OperatorAction& action)
{
    if (state().actionHandler != nullptr)
        state().actionHandler(action);
}

// The operator's click on a rate, mode or group button, by what it selects
// (a mode button toggles: the mode it would select), or none for any other
// command.
std::optional<OperatorAction> clickAction(DWORD command, StationClock time)
{
    OperatorAction action;
    action.at = time;
    for (int rate = 0; rate <= stepRateStopped; ++rate) {
        if (command == rateCommands[rate]) {
            // The order must follow the stepRate indexes that rateCommands uses, with stopped
            // last.
            static constexpr int stepsPerSecond[] = {20, 10, 2, 0};
            action.kind = OperatorAction::Kind::rate;
            action.stepsPerSecond = stepsPerSecond[rate];
            return action;
        }
    }
    for (int loop = 0; loop < 2; ++loop) {
        if (command == modeCommands[loop]) {
            action.kind = OperatorAction::Kind::mode;
            action.loop = loop + 1;
            // This holds only before the station handles the command: a loop now in automatic
            // gives loopManual. Asked after the toggle, it would name the mode just left.
            action.mode = loopMode[loop] == loopAutomatic ? loopManual : loopAutomatic;
            return action;
        }
    }
    // Group commands are consecutive, so commandGroup1 + 2 is group 3.
    if (command >= commandGroup1 && command < commandGroup1 + groupCount) {
        action.kind = OperatorAction::Kind::group;
        action.group = static_cast<int>(command - commandGroup1) + 1;
        return action;
    }
    return std::nullopt;
}

// The click as the recorder takes it, once the station has acted on it.
void recordClick(const OperatorAction& click)
{
    ExerciseRecorder& recorder = state().recorder;
    switch (click.kind) {
    case OperatorAction::Kind::rate: recorder.clickedRate(click.at, click.stepsPerSecond); break;
    case OperatorAction::Kind::mode: recorder.clickedMode(click.at, click.loop, click.mode); break;
    case OperatorAction::Kind::group: recorder.clickedGroup(click.at, click.group); break;
    // clickAction makes no action of this kind; entries reach the recorder from recordField.
    case OperatorAction::Kind::enter: break;
    }
}

void tellTimer(WPARAM timer, bool ticked)
{
    if (state().timerHandler != nullptr)
        state().timerHandler(timer, ticked);
}

// The time is taken once, so the recorder and the handlers get the same stamp for one message.
// beforeTimer comes first because events it runs can send commands back into this procedure, or
// change whether the run is frozen, before the station sees the timer. Ticks and clicks are
// recorded only after the station's procedure returns, when their effect is in place. A
// WM_ENDSESSION with wParam 0 means the session goes on, so it does not finish the run.
LRESULT CALLBACK recordMainWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    InstructorState& s = state();
    ExerciseRecorder& recorder = s.recorder;
    const StationClock time = now();
    const bool tickTimer = message == WM_TIMER && isTickTimer(wParam);
    if (tickTimer) {
        recorder.beforeTimer(time);
        // Frozen, the station does not see its timers, so no tick runs.
        if (recorder.frozen()) {
            tellTimer(wParam, false);
            return 0;
        }
    }
    // The session or the display ends, and the process with it: the run so
    // far, now.
    if (message == WM_ENDSESSION && wParam != 0)
        recorder.finish(time);
    // The tick as the station is about to see it, at the rate in force.
    const bool tick = recorder.running() && isTick(message, wParam, stepRate);
    // Worked out after beforeTimer, which may have changed stepRate through a rate event, and
    // before the station handles the message. The period is looked up only for a tick.
    const Millis period = tick ? static_cast<Millis>(tickTimers[stepRate].period) : 0;
    // Unlike tick, this does not ask for a running exercise, since the timer handler is also told
    // of ticks outside a run.
    const bool stationTick = isTick(message, wParam, stepRate);
    const bool operatorCommand = recorder.running() && message == WM_COMMAND && !s.sendingEvent;
    // The whole wParam is compared, including the notification code in its high word. BN_CLICKED
    // is 0, so a click leaves just the command number.
    const std::optional<OperatorAction> click =
        operatorCommand ? clickAction(static_cast<DWORD>(wParam), time) : std::nullopt;
    // Frozen, the rate and mode buttons change nothing of the plant.
    if (click && click->kind != OperatorAction::Kind::group && recorder.clickRefusal() != nullptr) {
        recorder.refusedClick(time,
                              click->kind == OperatorAction::Kind::rate ? rateAction(click->stepsPerSecond)
                                                                        : modeAction(click->loop, click->mode),
                              recorder.clickRefusal());
        tellAction(*click);
        return 0;
    }
    // CallWindowProcA is needed instead of a direct call, because the value SetWindowLongPtrA
    // returned may be a handle and not a function's address.
    const LRESULT result = CallWindowProcA(s.mainProcedure, window, message, wParam, lParam);
    if (tick)
        recorder.afterTick(time, period);
    if (click) {
        recordClick(*click);
        tellAction(*click);
    }
    if (tickTimer)
        tellTimer(wParam, stationTick);
    return result;
}

void tellEntry(StationClock time, int tag, const char* text)
{
    OperatorAction action;
    action.kind = OperatorAction::Kind::enter;
    action.at = time;
    action.tag = tag;
    action.text = text;
    tellAction(action);
}

// Gives 0 for a window that is not in the table, which no tag has, as tags count from 1.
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
    // Once resetInstructor has emptied the table, a field that still exists is found as tag 0, and
    // its messages get the default handling.
    const WNDPROC next = tag != 0 ? s.fieldProcedures[tag - 1] : DefWindowProcA;
    if (!s.recorder.running() || tag == 0 || message != WM_CHAR || wParam != '\r')
        return CallWindowProcA(next, field, message, wParam, lParam);
    // What Enter reads, and whether the tag takes it, by the rule the
    // field's own procedure follows.
    char text[fieldReadLength + 1] = {};
    // The size counts the closing zero, so at most fieldReadLength characters are read and a
    // longer text is cut.
    GetWindowTextA(field, text, static_cast<int>(sizeof text));
    // Refused (frozen, or the tag locked), the field shows the tag's value
    // again, as the station does when a tag refuses a text.
    if (const char* why = s.recorder.entryRefusal(tag)) {
        char shown[formatBytes];
        formatReal(tagTable[tag - 1].val, shown, fieldDigits);
        SetWindowTextA(field, shown);
        const StationClock time = now();
        s.recorder.refusedEntry(time, tag, text, why);
        tellEntry(time, tag, text);
        return 0;
    }
    double read = 0.0;
    // Judged on the copy made above, before the field's procedure runs, since that procedure
    // writes the tag's value back into the field.
    const bool accepted = tagTakesEntry(tag, text, &read);
    const StationClock time = now();
    const LRESULT result = CallWindowProcA(next, field, message, wParam, lParam);
    // The value is read after the field's procedure has run. For a tag at 50 with limits 0 to 100,
    // an entry of 60 is recorded with 60, and a refused 120 with the 50 that stayed.
    s.recorder.entered(time, tag, text, accepted, tagTable[tag - 1].val);
    tellEntry(time, tag, text);
    return result;
}

}  // namespace

// Call it once for a given window. A second call would save recordMainWindow as its own next
// procedure, and a message passed on would then call itself without end.
void startExercise(const Exercise& exercise, HWND mainWindow)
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
    // Comes last because the events due at 0 run inside it, and their commands need mainWindow and
    // the saved procedures.
    s.recorder.start(exercise, s.buttons, now());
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

void finishExercise()
{
    state().recorder.finish(now());
}

void setActionHandler(void (*handler)(const OperatorAction& action))
{
    state().actionHandler = handler;
}

void setTimerHandler(void (*handler)(UINT_PTR timer, bool ticked))
{
    state().timerHandler = handler;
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

// A failed picture does not stop the debrief: the other files are still written, and the result is
// then false with the picture's reason. If the files did not go to the folder asked for, the
// writer's error is the one reported and the picture's reason is dropped.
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

// Also drops the handlers, the window handles and the saved procedures. recordMainWindow then has
// nothing to pass messages on to, so the old main window must receive none after this.
void resetInstructor()
{
    state() = InstructorState();
}
