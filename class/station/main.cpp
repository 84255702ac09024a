// The station on the class's trainee page: the station's window as the
// desktop's kelvaro makes it, running the class's exercise with the same
// recorder in front of the same window as kelvaro.html and kelvaro-sim, on
// the browser presenter's paced clock (platform/web/clock.h), so that the
// server's replay of the run (class/shadow.h) steps as it does. It tells
// the page (class/station/station.js, and class/web/trainee.js beyond it)
// every input as it takes effect, with the ticks run and the station's
// clock then, a digest of the tags at every whole second and at the end,
// and the clock's line; it takes the instructor's commands from the page.
//
// The window and the exercise start together at clock 0, held there until
// the page releases the clock: at the instructor's start, or at once for a
// seat that joins a running class.
//
// As in kelvaro.html, the page never calls the program, which may be asleep
// in a wait that yields to the browser: the program asks the page for
// commands on a timer, whose messages come after the station's tick timers
// of the same time, so a command takes effect between two of its instants.
#include <cstdio>
#include <string>
#include <vector>

#include "core/tags.h"
#include "exercise/debrief.h"
#include "exercise/exercise.h"
#include "exercise/text.h"
#include "instructor/instructor.h"
#include "platform/web/clock.h"
#include "ui/station.h"

// The page's side, in class/station/station.js. Texts go as UTF-8.
extern "C" {
// The exercise's text: its size, then its bytes.
int kelvaroClassExerciseSize();
void kelvaroClassExercise(char* bytes);
// Whether the clock is held.
int kelvaroClassHeld();
void kelvaroClassClock(const char* line);
// An input taken: {"kind", "tick", "clock", "time", and the kind's fields}.
void kelvaroClassInput(const char* json);
// The twenty tag values after tick ticks, at the station's clock and the
// exercise time; final when the run has just finished.
void kelvaroClassDigest(double tick, double clock, double time, const double* tags, int final);
// The next command the page holds: its id and kind (commandKinds), the
// tell's text or the trigger's name in text; 0 when none waits.
int kelvaroClassCommand(double* id, int* kind, char* text, int size);
// What the page shows beside the station changed (showRun).
void kelvaroClassShown(const char* json);
// The run is over: debrief.json.
void kelvaroClassFinished(const char* json);
void kelvaroClassFailed(const char* why);
}

namespace {

// The commands as the page numbers them.
enum CommandKind { commandFreeze = 1, commandThaw = 2, commandTrigger = 3, commandTell = 4, commandEnd = 5 };

// How often the program asks the page for commands.
constexpr UINT commandPeriod = 100;

Exercise exercise;
int64_t ticks = 0;

bool held()
{
    return kelvaroClassHeld() != 0;
}

// The station's clock since the run started: the window and the run
// started together at its 0.
int64_t clockNow()
{
    return static_cast<int64_t>(GetTickCount());
}

// An input's fields as the protocol has them, the common ones first.
std::string inputJson(const char* kind, const std::string& fields)
{
    return std::string("{\"kind\":\"") + kind + "\",\"tick\":" + std::to_string(ticks) +
           ",\"clock\":" + std::to_string(clockNow()) + ",\"time\":" + std::to_string(exerciseTime()) +
           (fields.empty() ? "" : "," + fields) + "}";
}

void reportAction(const OperatorAction& action)
{
    switch (action.kind) {
    case OperatorAction::Kind::enter:
        kelvaroClassInput(
            inputJson("enter", "\"tag\":" + std::to_string(action.tag) + ",\"text\":" + jsonString(action.text))
                .c_str());
        break;
    case OperatorAction::Kind::mode:
        kelvaroClassInput(inputJson("mode", "\"loop\":" + std::to_string(action.loop) + ",\"mode\":\"" +
                                                (action.mode == loopManual ? "manual" : "auto") + "\"")
                              .c_str());
        break;
    case OperatorAction::Kind::rate:
        kelvaroClassInput(inputJson("rate", "\"stepsPerSecond\":" + std::to_string(action.stepsPerSecond)).c_str());
        break;
    case OperatorAction::Kind::group:
        kelvaroClassInput(inputJson("group", "\"group\":" + std::to_string(action.group)).c_str());
        break;
    }
}

void digest(bool final)
{
    double tags[tagCount];
    for (int n = 0; n < tagCount; ++n)
        tags[n] = tagTable[n].val;
    kelvaroClassDigest(static_cast<double>(ticks), static_cast<double>(clockNow()), static_cast<double>(exerciseTime()),
                       tags, final ? 1 : 0);
}

// After each message of a tick timer: the ticks counted, and after the last
// of a whole second's messages (the half-second timer's, made last), the
// digest of that second.
void afterTimer(UINT_PTR timer, bool ticked)
{
    if (ticked)
        ++ticks;
    if (timer == timerRate2 && exerciseRunning() && clockNow() % 1000 == 0)
        digest(false);
}

void showClock(const std::string& line)
{
    kelvaroClassClock(line.c_str());
}

void finished()
{
    digest(true);
    kelvaroClassFinished(debriefJson(exerciseBeingRun(), exerciseRecording(), exerciseResults()).c_str());
}

// The instructor's commands, as the station carries them out: each given
// to the recorder (the words and the name in the station's Latin-1) and
// reported to the server as the input of its kind, at the clock it was
// given, whether the recorder took it or refused it (a freeze while
// frozen): the server's replay gives it to its own recorder at the same
// place, which decides alike.
struct CommandRule {
    int kind;
    void (*apply)(double id, const std::string& text);
};

std::string commandField(double id)
{
    return "\"command\":" + std::to_string(static_cast<int64_t>(id));
}

void freeze(double id, const std::string&)
{
    std::string refused;
    freezeExercise(&refused);
    kelvaroClassInput(inputJson("freeze", commandField(id)).c_str());
}

void thaw(double id, const std::string&)
{
    std::string refused;
    thawExercise(&refused);
    kelvaroClassInput(inputJson("thaw", commandField(id)).c_str());
}

void trigger(double id, const std::string& name)
{
    std::string refused;
    triggerExerciseEvent(latin1FromUtf8(name), &refused);
    kelvaroClassInput(inputJson("trigger", commandField(id)).c_str());
}

void tell(double id, const std::string& text)
{
    std::string refused;
    tellTrainee(latin1FromUtf8(text), &refused);
    kelvaroClassInput(inputJson("tell", commandField(id)).c_str());
}

// The instructor ended the class before the exercise's end.
void end(double, const std::string&)
{
    if (!exerciseRunning())
        return;
    kelvaroClassInput(inputJson("end", "").c_str());
    finishExercise();
}

constexpr CommandRule commandRules[] = {
    {commandFreeze, freeze}, {commandThaw, thaw}, {commandTrigger, trigger}, {commandTell, tell}, {commandEnd, end},
};

// What the page shows beside the station: whether the run is frozen, the
// warnings that hold and the words told, the exercise's and the
// instructor's, oldest first.
void showRun()
{
    const ExerciseRecorder& recorder = exerciseRecorder();
    std::string json = std::string("{\"frozen\":") + (recorder.freezing() ? "true" : "false") + ",\"warnings\":[";
    bool first = true;
    for (const int warning : recorder.warningsHolding()) {
        json += (first ? "" : ",") + jsonString(exerciseBeingRun().warnings[static_cast<size_t>(warning)].name);
        first = false;
    }
    json += "],\"tells\":[";
    first = true;
    for (const Told& told : recorder.tells()) {
        json += std::string(first ? "" : ",") + "{\"time\":" + jsonString(clockText(told.time)) +
                ",\"text\":" + jsonString(told.text) + "}";
        first = false;
    }
    kelvaroClassShown((json + "]}").c_str());
}

void CALLBACK takeCommands(HWND, UINT, UINT_PTR, DWORD)
{
    double id = 0;
    int kind = 0;
    char text[2048] = "";
    while (kelvaroClassCommand(&id, &kind, text, static_cast<int>(sizeof text)) != 0) {
        for (const CommandRule& rule : commandRules) {
            if (rule.kind == kind && exerciseRunning())
                rule.apply(id, text);
        }
    }
}

std::string exerciseText()
{
    std::string bytes(static_cast<size_t>(kelvaroClassExerciseSize()), '\0');
    kelvaroClassExercise(bytes.data());
    return bytes;
}

}  // namespace

int main()
{
    std::vector<std::string> errors;
    if (!parseExerciseFile(exerciseText(), "exercise", &exercise, &errors)) {
        std::string why;
        for (const std::string& error : errors)
            why += (why.empty() ? "" : "\n") + error;
        kelvaroClassFailed(why.c_str());
        return 1;
    }
    paceWebClock(held);
    const char* failure = nullptr;
    HWND station = openStation(GetModuleHandleA(nullptr), &failure);
    if (station == nullptr) {
        kelvaroClassFailed(failure);
        return 1;
    }
    setClockHandler(showClock);
    setFinishHandler(finished);
    setActionHandler(reportAction);
    setTimerHandler(afterTimer);
    setChangeHandler(showRun);
    startExercise(exercise, station);
    SetTimer(nullptr, 0, commandPeriod, takeCommands);
    ExitProcess(static_cast<UINT>(runMessageLoop()));
}
