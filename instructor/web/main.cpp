// The program in the browser: the station's window as the desktop's kelvaro
// makes it, and beside its canvas the exercise panel of
// instructor/web/panel.js. A file opened there is read by the same parser
// as kelvaro-exercise reads its file, and its errors are shown there; a
// good one restarts the page with the file kept for the new page, which
// runs it from the station's start as kelvaro-exercise runs its file from
// a new process, with the same recorder in front of the same window. At the
// end the debrief's files go to the page, not into a folder.
//
// The page never calls the program: the program may be asleep inside a
// wait that yields to the browser when the page's handlers run. So what the
// instructor did (a file read, "End the exercise now", an event triggered,
// a freeze, a thaw, words told) the panel posts to
// the station's window as a message of the program's own, which wakes the
// program as input does (kelvaroPage.post); the program then asks the page
// for what it needs. What the page shows (the clock as the recorder tells
// it, the run's tells, warnings and events left, the results) the program
// tells the page as it happens. No timer runs for the panel.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "exercise/debrief.h"
#include "exercise/exercise.h"
#include "exercise/text.h"
#include "instructor/capture.h"
#include "instructor/instructor.h"
#include "ui/station.h"

// The page's side, in instructor/web/panel.js. Texts go both ways as
// UTF-8.
extern "C" {
// Puts the panel beside the station's canvas, which posts message to the
// window when a file waits and message + 1 when the instructor asks to end
// the run. A file the page was restarted with waits at once, to be taken as
// an opened one is, without a message.
void kelvaroPanelStart(int largestRead, int window, int message);
// Whether a file waits: 0 when none does, 1 for one the instructor opened,
// 2 for the one the page was restarted with. Gives the sizes of its name
// and of what was read of it, at most largestRead + 1 bytes, or of why it
// could not be read, when readable is 0.
int kelvaroPanelWaiting(int* nameSize, int* size, int* readable);
// Copies the waiting file's name and its bytes, or the reason; the file is
// no longer waiting, but kept to restart with.
void kelvaroPanelTake(char* name, char* bytes);
// Restarts the page with the file taken last; the page says so itself
// when it cannot keep the file for the new page.
void kelvaroPanelRestart();
// Errors of the last file opened, one a line; empty to clear them.
void kelvaroPanelErrors(const char* lines);
// The exercise's title and its brief, one paragraph a line.
void kelvaroPanelExercise(const char* title, const char* brief);
void kelvaroPanelClock(const char* line);
// A file of the debrief, for the page to offer in the order handed.
void kelvaroPanelFile(const char* name, const unsigned char* bytes, int size);
// The run is over: the results as debrief.json has them, and what went
// wrong in making the files, if anything. Opens debrief.html.
void kelvaroPanelDebrief(const char* json, const char* problem);
// What the panel shows of the run beside its clock, each a line of its own:
// the events the instructor may still trigger ("INDEX<tab>NAME"), the
// warnings that hold, the words told to the trainee ("TIME<tab>TEXT", the
// oldest first); whether a freeze is in force or asked for, and whether the
// station is frozen now.
void kelvaroPanelRun(const char* events, const char* warnings, const char* tells, int freezing, int frozen);
// The instructor's next command, if any: 0 for none, 1 to trigger the event
// of index *argument, 2 to freeze, 3 to thaw, 4 to tell a text of *argument
// bytes, which kelvaroPanelTakeText then copies, in Latin-1.
int kelvaroPanelCommand(int* argument);
void kelvaroPanelTakeText(char* bytes);
}

namespace {

// What the panel posts to the station's window.
constexpr UINT fileWaitingMessage = WM_APP;
constexpr UINT endAskedMessage = WM_APP + 1;
constexpr UINT commandWaitingMessage = WM_APP + 2;

// A file opened while the station runs is read a slice at a time on a timer
// of its own, which runs only while there is a file to read: a few
// milliseconds of reading, then the station's messages, its ticks among
// them, so that a megabyte of bad lines stops no tick.
constexpr UINT_PTR readingTimer = 0x4B52;
constexpr UINT readingPeriod = 10;
constexpr DWORD sliceMilliseconds = 5;
constexpr size_t linesAtATime = 256;

enum Waiting { nothingWaiting = 0, fileOpened = 1, fileRestartedWith = 2 };

HWND station = nullptr;
WNDPROC stationProcedure = nullptr;
// What the run runs on; it must outlive the run, that is the page.
Exercise exercise;

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += (out.empty() ? "" : "\n") + line;
    return out;
}

// The file being read.
std::optional<ExerciseReader> reading;

// Takes the waiting file into a reader; a file that could not be read is
// said on the panel at once. Texts from the file are Latin-1, the name
// already UTF-8.
bool takeWaiting(int nameSize, int size, bool readable)
{
    std::string name(static_cast<size_t>(nameSize), '\0');
    std::string bytes(static_cast<size_t>(size), '\0');
    kelvaroPanelTake(name.data(), bytes.data());
    if (!readable) {
        kelvaroPanelErrors((name + ": cannot read: " + bytes).c_str());
        return false;
    }
    reading.emplace(bytes, name);
    return true;
}

// The reader's result into the exercise; its errors go to the panel.
bool finishReading(Exercise* into)
{
    std::vector<std::string> errors;
    const bool good = reading->finish(into, &errors);
    reading.reset();
    kelvaroPanelErrors(joined(errors).c_str());
    return good;
}

void showClock(const std::string& line)
{
    kelvaroPanelClock(line.c_str());
}

void showRun()
{
    const ExerciseRecorder& recorder = exerciseRecorder();
    const Exercise& run = exerciseBeingRun();
    std::string events;
    for (int event : recorder.eventsLeft())
        events +=
            std::to_string(event) + "\t" + utf8FromLatin1(run.namedEvents[static_cast<size_t>(event)].name) + "\n";
    std::string warnings;
    for (int w : recorder.warningsHolding()) {
        const Warning& warning = run.warnings[static_cast<size_t>(w)];
        warnings += utf8FromLatin1(warning.name + " (" + warning.condition + ")") + "\n";
    }
    std::string tells;
    for (const Told& told : recorder.tells())
        tells += clockText(told.time) + "\t" + utf8FromLatin1(told.text) + "\n";
    kelvaroPanelRun(events.c_str(), warnings.c_str(), tells.c_str(), recorder.freezing() ? 1 : 0,
                    recorder.frozen() ? 1 : 0);
}

// What the instructor did in the panel since the last look, in order.
void takeInstructorCommands()
{
    int argument = 0;
    std::string reason;
    for (int kind = 0; (kind = kelvaroPanelCommand(&argument)) != 0;) {
        const std::vector<NamedEvent>& events = exerciseBeingRun().namedEvents;
        if (kind == 1 && argument >= 0 && static_cast<size_t>(argument) < events.size()) {
            triggerExerciseEvent(events[static_cast<size_t>(argument)].name, &reason);
        } else if (kind == 2) {
            freezeExercise(&reason);
        } else if (kind == 3) {
            thawExercise(&reason);
        } else if (kind == 4) {
            std::string text(static_cast<size_t>(argument), '\0');
            kelvaroPanelTakeText(text.data());
            tellTrainee(text, &reason);
        }
    }
}

void handDebrief()
{
    std::string json;
    for (const DebriefFile& file : debriefFiles(exerciseBeingRun(), exerciseRecording(), exerciseResults())) {
        kelvaroPanelFile(file.name, reinterpret_cast<const unsigned char*>(file.bytes.data()),
                         static_cast<int>(file.bytes.size()));
        if (std::string(file.name) == debriefJsonName)
            json = file.bytes;
    }
    std::string picture;
    std::string error;
    std::string problem;
    if (captureClientPng(station, &picture, &error))
        kelvaroPanelFile(endPictureName, reinterpret_cast<const unsigned char*>(picture.data()),
                         static_cast<int>(picture.size()));
    else
        problem = "The window's picture could not be taken: " + error;
    kelvaroPanelDebrief(json.c_str(), problem.c_str());
}

// The file the page was restarted with, read at once: the run starts only
// once it is read.
void startWaiting(int nameSize, int size, bool readable)
{
    if (!takeWaiting(nameSize, size, readable) || !finishReading(&exercise))
        return;
    setFinishHandler(handDebrief);
    setClockHandler(showClock);
    setChangeHandler(showRun);
    startExercise(exercise, station);
    std::string brief;
    for (const std::string& paragraph : briefParagraphs(exercise))
        brief += utf8FromLatin1(paragraph) + "\n";
    kelvaroPanelExercise(utf8FromLatin1(exercise.title).c_str(), brief.c_str());
    showRun();
}

// A file the instructor opened: checked here, a slice at a time, so that a
// bad one leaves the page as it is and a good one restarts it. A file opened
// meanwhile takes the place of the one being read.
void takeOpenedFile()
{
    int nameSize = 0;
    int size = 0;
    int readable = 0;
    if (kelvaroPanelWaiting(&nameSize, &size, &readable) == nothingWaiting)
        return;
    if (takeWaiting(nameSize, size, readable != 0))
        SetTimer(station, readingTimer, readingPeriod, nullptr);
}

void readSlice()
{
    if (!reading) {
        KillTimer(station, readingTimer);
        return;
    }
    const DWORD begun = GetTickCount();
    bool more = true;
    while (more && GetTickCount() - begun < sliceMilliseconds)
        more = reading->step(linesAtATime);
    if (more)
        return;
    KillTimer(station, readingTimer);
    Exercise checked;
    if (finishReading(&checked))
        kelvaroPanelRestart();
}

// In front of the station's procedure (and behind the recorder's, once a
// run starts): the panel's messages, everything else passed on.
LRESULT CALLBACK panelMessages(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == fileWaitingMessage) {
        takeOpenedFile();
        return 0;
    }
    if (message == endAskedMessage) {
        if (exerciseRunning())
            finishExercise();
        return 0;
    }
    if (message == commandWaitingMessage) {
        if (exerciseRunning())
            takeInstructorCommands();
        return 0;
    }
    if (message == WM_TIMER && wParam == readingTimer) {
        readSlice();
        return 0;
    }
    return CallWindowProcA(stationProcedure, window, message, wParam, lParam);
}

}  // namespace

int main()
{
    // The station's window exactly as the program makes it.
    const char* failure = nullptr;
    station = openStation(GetModuleHandleA(nullptr), &failure);
    if (station == nullptr) {
        std::fprintf(stderr, "kelvaro: %s\n", failure);
        return 1;
    }

    stationProcedure =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(station, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(panelMessages)));
    kelvaroPanelStart(static_cast<int>(largestFile), static_cast<int>(reinterpret_cast<uintptr_t>(station)),
                      static_cast<int>(fileWaitingMessage));
    int nameSize = 0;
    int size = 0;
    int readable = 0;
    if (kelvaroPanelWaiting(&nameSize, &size, &readable) == fileRestartedWith)
        startWaiting(nameSize, size, readable != 0);
    ExitProcess(static_cast<UINT>(runMessageLoop()));
}
