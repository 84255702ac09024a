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
// wait that yields to the browser when the page's handlers run. So the
// program asks the page on a timer what the instructor did (a file opened,
// the end asked for, an event triggered, a freeze, a thaw, words told), the
// one thing the browser forces; what the page shows (the clock as the
// recorder tells it, the run's tells, warnings and events left, the
// results) it tells the page as it happens.
#include <cstdio>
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
// Puts the panel beside the station's canvas. A file the page was
// restarted with waits at once, to be taken as an opened one is.
void kelvaroPanelStart(int largestRead);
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
// Whether the instructor asked to end the run now, once.
int kelvaroPanelEndAsked();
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

// How often the program asks the page what the instructor did: a file
// opened or the end asked for shows within a fifth of a second.
constexpr UINT panelPeriod = 200;

enum Waiting { nothingWaiting = 0, fileOpened = 1, fileRestartedWith = 2 };

HWND station = nullptr;
// What the run runs on; it must outlive the run, that is the page.
Exercise exercise;

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += (out.empty() ? "" : "\n") + line;
    return out;
}

// Takes the waiting file and parses it into the exercise; its errors go to
// the panel. Texts from the file are Latin-1, the name already UTF-8.
bool parseWaiting(int nameSize, int size, bool readable, Exercise* into)
{
    std::string name(static_cast<size_t>(nameSize), '\0');
    std::string bytes(static_cast<size_t>(size), '\0');
    kelvaroPanelTake(name.data(), bytes.data());
    std::vector<std::string> errors;
    if (!readable)
        errors.push_back(name + ": cannot read: " + bytes);
    else if (parseExerciseFile(bytes, name, into, &errors)) {
        kelvaroPanelErrors("");
        return true;
    }
    kelvaroPanelErrors(joined(errors).c_str());
    return false;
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

void startWaiting(int nameSize, int size, bool readable)
{
    if (!parseWaiting(nameSize, size, readable, &exercise))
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

void CALLBACK updatePanel(HWND, UINT, UINT_PTR, DWORD)
{
    int nameSize = 0;
    int size = 0;
    int readable = 0;
    if (kelvaroPanelWaiting(&nameSize, &size, &readable) != nothingWaiting) {
        // Checked here, so that a bad file leaves the page and any run on
        // it as they are.
        Exercise checked;
        if (parseWaiting(nameSize, size, readable != 0, &checked))
            kelvaroPanelRestart();
    }
    if (exerciseRunning())
        takeInstructorCommands();
    if (exerciseRunning() && kelvaroPanelEndAsked() != 0)
        finishExercise();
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

    kelvaroPanelStart(static_cast<int>(largestFile));
    int nameSize = 0;
    int size = 0;
    int readable = 0;
    if (kelvaroPanelWaiting(&nameSize, &size, &readable) == fileRestartedWith)
        startWaiting(nameSize, size, readable != 0);
    SetTimer(nullptr, 0, panelPeriod, updatePanel);
    ExitProcess(static_cast<UINT>(runMessageLoop()));
}
