// An exercise on the real station window, headless: the events between the
// ticks, the recorder's ticks and actions, the station left as it is, the
// end picture and the instructor's window.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "core/model.h"
#include "core/simulation.h"
#include "exercise/exercise.h"
#include "instructor/capture.h"
#include "instructor/instructor.h"
#include "instructor/window.h"
#include "platform/testing/driver.h"
#include "station/reset.h"
#include "tests/station/window_fixture.h"

namespace {

class ExerciseTest : public WindowTest {
protected:
    void TearDown() override
    {
        WindowTest::TearDown();
        resetInstructor();
        resetExerciseWindow();
        setChangeHandler(nullptr);
        setClockHandler(nullptr);
    }

    void start(const std::string& text, int screenWidth = 1024)
    {
        std::vector<std::string> errors;
        ASSERT_TRUE(parseExercise(text, "ex.txt", &exercise, &errors)) << errors.front();
        openWindow(screenWidth, 768);
        startExercise(exercise, window);
    }

    // The timeline's texts in the order recorded, "event TIME: ...",
    // "action TIME: ...", "instructor TIME: ..." or "warning TIME: ...".
    static std::vector<std::string> timeline()
    {
        static const char* const kinds[] = {"event ", "action ", "instructor ", "warning "};
        std::vector<std::string> texts;
        for (const TimelineEntry& entry : exerciseRecording().timeline)
            texts.push_back(kinds[static_cast<int>(entry.kind)] + std::to_string(entry.time) + ": " + entry.text);
        return texts;
    }

    static const Tick* tickAt(Millis time)
    {
        for (const Tick& tick : exerciseRecording().ticks) {
            if (tick.time == time)
                return &tick;
        }
        return nullptr;
    }

    Exercise exercise;
};

// The events of one time run in file order before the first tick at or
// after it: the tick at 1.05 s is the first to see a set point given for
// 1.025 s, and the tick at 1 s still has the old one.
TEST_F(ExerciseTest, EventsRunBeforeTheFirstTickAtOrAfterTheirTime)
{
    start("title t\nat 1.025 set LRC2.SP 40\nat 1.025 set LRC2.SP 41.5\nat 2 note two\nend 3\n");
    advance(1100);
    ASSERT_NE(tickAt(1000), nullptr);
    ASSERT_NE(tickAt(1050), nullptr);
    EXPECT_EQ(tickAt(1000)->values[tagLrc2Sp - 1], 75.0);
    EXPECT_EQ(tickAt(1050)->values[tagLrc2Sp - 1], 41.5);
    advance(2000);
    EXPECT_EQ(timeline(), (std::vector<std::string>{"event 1025: set LRC2.SP 40", "event 1025: set LRC2.SP 41.5",
                                                    "event 2000: two"}));
    ASSERT_EQ(exerciseRecording().ticks.size(), 60u) << "ticks at 50 ms steps from 0.05 s to the end at 3 s";
    EXPECT_EQ(exerciseRecording().ticks.back().time, 3000);
}

// A set changes the tag and nothing the trainee is doing: the field keeps
// the focus and the half-typed text, and the trainee's Enter then wins.
TEST_F(ExerciseTest, SetLeavesTheFocusAndTheTextBeingTyped)
{
    start("title t\nat 1 set LRC2.SP 40\nend 5\n");
    click(field(tagLrc2Sp), 5, 5);
    SetWindowTextA(field(tagLrc2Sp), "");
    typeText("55");
    advance(1500);
    EXPECT_EQ(tagTable[tagLrc2Sp - 1].val, 40.0);
    EXPECT_EQ(headless::focus(), field(tagLrc2Sp));
    EXPECT_EQ(text(field(tagLrc2Sp)), "55");
    pressKey(VK_RETURN);
    EXPECT_EQ(tagTable[tagLrc2Sp - 1].val, 55.0);
    EXPECT_EQ(timeline(),
              (std::vector<std::string>{"event 1000: set LRC2.SP 40", "action 1500: enter LRC2.SP \"55\": accepted"}));
}

// Mode, rate and group as the buttons would have them, recorded as events;
// a mode the loop is in already changes nothing.
TEST_F(ExerciseTest, ModeRateAndGroupDoWhatTheButtonsDo)
{
    start("title t\nat 1 mode 1 manual\nat 1.5 mode 1 manual\nat 2 rate 2\nat 4 rate stop\nat 5 rate 20\n"
          "at 5 group 4\nat 5 mode FRC1 auto\nend 6\n");
    click(field(tagKr), 5, 5);
    advance(1000);
    EXPECT_EQ(loopMode[0], loopManual);
    EXPECT_EQ(text(child(commandMode1)), "M");
    advance(1000);
    EXPECT_EQ(loopMode[0], loopManual) << "a second manual leaves the loop in manual";
    EXPECT_EQ(stepRate, stepRate2);
    advance(4000);
    EXPECT_EQ(loopMode[0], loopAutomatic);
    EXPECT_EQ(text(child(commandMode1)), "A");
    EXPECT_EQ(g1, 10) << "group 4 pens LRC2.PV, SP and MV";
    EXPECT_EQ(headless::focus(), field(tagKr)) << "events leave the focus where the trainee put it";

    // At 2 steps a second from 2 s, none from 4 s, 20 again from 5 s.
    std::vector<Millis> times;
    for (const Tick& tick : exerciseRecording().ticks) {
        if (tick.time > 1900)
            times.push_back(tick.time * 1000 + tick.period);
    }
    const std::vector<Millis> expected = {1950050, 2000500, 2500500, 3000500, 3500500, 5000050, 5050050, 5100050};
    ASSERT_GE(times.size(), expected.size());
    EXPECT_EQ(std::vector<Millis>(times.begin(), times.begin() + 8), expected);
    for (const std::string& entry : timeline())
        EXPECT_EQ(entry.rfind("event ", 0), 0u) << entry << " is an instructor's event, not an action";
}

// Each Enter with the text the field reads and whether the tag took it, the
// station's verdict; each click of a rate, mode or group button.
TEST_F(ExerciseTest, RecordsEveryOperatorAction)
{
    start("title t\nend 10\n");
    // The text goes in whole; Enter reads eleven characters of it. The
    // station's parser skips what is not a digit, a point or a minus.
    struct Entry {
        const char* typed;
        const char* read;
        bool accepted;
        double after;
    };
    const Entry entries[] = {
        {"40", "40", true, 40.0},
        {"250", "250", false, 40.0},
        {"12.5x", "12.5x", true, 12.5},
        {"1234567890123", "12345678901", false, 12.5},
        {"", "", true, 0.0},
    };
    for (const Entry& e : entries) {
        enter(tagLrc2Sp, e.typed);
        EXPECT_EQ(tagTable[tagLrc2Sp - 1].val, e.after) << e.typed;
        EXPECT_EQ(timeline().back(),
                  "action 0: enter LRC2.SP \"" + std::string(e.read) + "\": " + (e.accepted ? "accepted" : "refused"))
            << e.typed;
        EXPECT_EQ(exerciseRecording().timeline.back().tagValue, e.after) << e.typed;
    }
    advance(500);
    clickControl(commandRate2);
    clickControl(commandMode2);
    clickControl(commandMode2);
    clickControl(commandGroup1 + 6);
    clickControl(commandStop);
    const std::vector<std::string> all = timeline();
    EXPECT_EQ(std::vector<std::string>(all.end() - 5, all.end()),
              (std::vector<std::string>{"action 500: rate 2", "action 500: mode LRC2 manual",
                                        "action 500: mode LRC2 auto", "action 500: group 7", "action 500: rate stop"}));
}

// With the recorder in front, the station draws what it draws without it:
// the same input on a fresh program with and without an exercise.
TEST_F(ExerciseTest, TheStationDrawsTheSameWithTheRecorder)
{
    const auto drive = [this]() {
        advance(3000);
        enter(tagLrc2Sp, "40");
        clickControl(commandGroup1 + 3);
        advance(2000);
        clickControl(commandMode1);
        advance(1000);
        std::vector<COLORREF> pixels;
        for (int y = 0; y < 575; ++y)
            for (int x = 0; x < 794; ++x)
                pixels.push_back(pixel(x, y));
        return pixels;
    };
    openWindow();
    const std::vector<COLORREF> without = drive();
    resetProgram();
    start("title t\nat 1 note nothing happens\nend 60\n");
    const std::vector<COLORREF> with = drive();
    EXPECT_TRUE(with == without);
    EXPECT_EQ(exerciseRecording().ticks.size(), 120u);
}

// end.png is the client area as the window shows it, pixel for pixel.
TEST_F(ExerciseTest, TheEndPictureIsTheWindowsPixels)
{
    start("title t\nat 1 group 3\nend 2\n");
    advance(2000);
    std::string png;
    std::string error;
    ASSERT_TRUE(captureClientPng(window, &png, &error)) << error;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
    image.format = PNG_FORMAT_RGB;
    ASSERT_EQ(image.width, 794u);
    ASSERT_EQ(image.height, 575u);
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    int differing = 0;
    for (int y = 0; y < 575; ++y) {
        for (int x = 0; x < 794; ++x) {
            const uint8_t* p = &rgb[(size_t(y) * 794 + x) * 3];
            differing += RGB(p[0], p[1], p[2]) != pixel(x, y);
        }
    }
    EXPECT_EQ(differing, 0);
}

// The run ends at its end time on the first timer message after it; the
// station runs on, unrecorded. Closed early, it keeps the run so far.
TEST_F(ExerciseTest, EndsAtItsEndOrWhenStoppedEarly)
{
    int finishes = 0;
    static int* counter = nullptr;
    counter = &finishes;
    setFinishHandler([] { ++*counter; });
    start("title t\nat 2 set KR 0.5\nobjective k: KR within 0 of 0.09 from 0 to 2\nend 2\n");
    advance(2000);
    EXPECT_TRUE(exerciseRunning()) << "the tick at the end belongs to the run";
    advance(50);
    EXPECT_TRUE(exerciseFinished());
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(exerciseRecording().stoppedAt, 2000);
    EXPECT_EQ(exerciseRecording().ticks.back().time, 2000);
    ASSERT_EQ(exerciseResults().size(), 1u);
    EXPECT_FALSE(exerciseResults()[0].met) << "the set of KR ran before the tick at 2 s";
    advance(1000);
    EXPECT_EQ(exerciseRecording().ticks.size(), 40u);
    EXPECT_EQ(exerciseTime(), 2000);
    finishExercise();
    EXPECT_EQ(finishes, 1);

    resetProgram();
    resetInstructor();
    setFinishHandler(nullptr);
    start("title t\nat 30 note never\nobjective k: KR within 0 of 0.09 from 0 to 10\nend 60\n");
    advance(5000);
    headless::closeWindow(window);
    EXPECT_TRUE(headless::quitPending());
    finishExercise();
    EXPECT_EQ(exerciseRecording().stoppedAt, 5000);
    EXPECT_EQ(exerciseRecording().ticks.size(), 100u);
    EXPECT_TRUE(exerciseRecording().timeline.empty());
    EXPECT_FALSE(exerciseResults()[0].met) << "a run closed before T2 is not met";
}

// The instructor's window: beside the station where the screen has room,
// the title and brief once the run starts, the results at the end, and its
// close box closes the station.
TEST_F(ExerciseTest, TheExerciseWindow)
{
    std::vector<std::string> errors;
    ASSERT_TRUE(parseExercise("title Short step\nbrief Bring the level down.\nobjective a: KR within 1 of 0.09 "
                              "from 0 to 1\nend 1\n",
                              "ex.txt", &exercise, &errors));
    openWindow(1920, 1080);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    ASSERT_TRUE(registerExerciseClass(instance));
    HWND instructor = createExerciseWindow(instance, window);
    ASSERT_NE(instructor, nullptr);
    ShowWindow(instructor, SW_SHOWNORMAL);
    UpdateWindow(instructor);
    runUntilIdle();
    EXPECT_EQ(headless::findWindow(exerciseClassName, exerciseCaption), instructor);
    RECT main = {};
    RECT beside = {};
    GetWindowRect(window, &main);
    GetWindowRect(instructor, &beside);
    EXPECT_EQ(beside.left, main.right + 8);
    EXPECT_EQ(beside.top, main.top);
    EXPECT_EQ(beside.right - beside.left, exerciseWidth);

    // Pixels that are not the plain face, in a box of the client area.
    const auto marked = [&](int top, int bottom) {
        int count = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 10; x < 60; ++x)
                count += headless::pixel(instructor, x, y) != GetSysColor(COLOR_BTNFACE);
        return count;
    };
    EXPECT_EQ(marked(10, 40), 0) << "no title before the run";
    setClockHandler(showExerciseClock);
    startExercise(exercise, window);
    advance(250);
    EXPECT_GT(marked(10, 40), 10) << "the title and the brief once the run has started";
    EXPECT_EQ(marked(360, 400), 0) << "no results before the end";
    advance(850);
    showDebriefPlace("The debrief is in out");
    runUntilIdle();
    EXPECT_TRUE(exerciseFinished());
    EXPECT_GT(marked(360, 400), 10) << "the results are shown";

    headless::closeWindow(instructor);
    EXPECT_TRUE(headless::quitPending()) << "closing it closes the station";
}

// The instructor's controls in the Exercise window: a button for each
// event not yet run, Freeze and Thaw, a field and Tell; what they do is the
// recorder's, at the next timer message. The trainee sees FROZEN, the
// warnings and the words told.
TEST_F(ExerciseTest, TheInstructorsControls)
{
    std::vector<std::string> errors;
    ASSERT_TRUE(parseExercise("title Trip\nevent Trip the valve\n+0 set KR 0.5\n+0 tell Tripped.\ndone\nevent other\n"
                              "+0 note n\ndone\nwarn high: KR above 0.2\nend 60\n",
                              "ex.txt", &exercise, &errors))
        << errors.front();
    openWindow(1920, 1080);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    ASSERT_TRUE(registerExerciseClass(instance));
    setClockHandler(showExerciseClock);
    setChangeHandler(showExerciseChange);
    startExercise(exercise, window);
    HWND instructor = createExerciseWindow(instance, window);
    ASSERT_NE(instructor, nullptr);
    ShowWindow(instructor, SW_SHOWNORMAL);
    runUntilIdle();
    const auto clickChild = [&](int id) {
        HWND child = headless::childById(instructor, id);
        ASSERT_NE(child, nullptr) << id;
        headless::click(child, 5, 5);
    };
    ASSERT_NE(headless::childById(instructor, firstEventButtonId), nullptr);
    EXPECT_EQ(text(headless::childById(instructor, firstEventButtonId)), "Trip the valve");
    advance(1000);
    clickChild(firstEventButtonId);
    runUntilIdle();
    EXPECT_EQ(headless::focus(), window) << "the keyboard goes back to the station";
    EXPECT_EQ(headless::childById(instructor, firstEventButtonId), nullptr) << "the button of an event asked for goes";
    EXPECT_EQ(tagTable[tagKr - 1].val, 0.09) << "it runs at the next timer message";
    advance(50);
    EXPECT_EQ(tagTable[tagKr - 1].val, 0.5);
    EXPECT_NE(headless::childById(instructor, firstEventButtonId + 1), nullptr);
    for (int id : {freezeButtonId, tellFieldId, tellButtonId})
        EXPECT_NE(headless::childById(instructor, id), nullptr) << id;

    // Frozen: no tick, the clock says FROZEN, Enter and the rate buttons refused.
    clickChild(freezeButtonId);
    advance(50);
    EXPECT_EQ(text(headless::childById(instructor, freezeButtonId)), "Thaw");
    const size_t ticks = exerciseRecording().ticks.size();
    advance(2000);
    EXPECT_EQ(exerciseRecording().ticks.size(), ticks);
    EXPECT_EQ(exerciseClockLine().rfind("FROZEN at 0:01 of 1:00", 0), 0u) << exerciseClockLine();
    enter(tagLrc2Sp, "40");
    EXPECT_EQ(tagTable[tagLrc2Sp - 1].val, 75.0);
    EXPECT_EQ(text(field(tagLrc2Sp)), "75.0000") << "the field shows its tag again";
    clickControl(commandRate2);
    EXPECT_EQ(stepRate, stepRate20);
    clickChild(tellFieldId);
    typeText("Stay calm.");
    pressKey(VK_RETURN);
    advance(50);
    EXPECT_EQ(text(headless::childById(instructor, tellFieldId)), "");
    clickChild(freezeButtonId);
    advance(500);
    EXPECT_FALSE(exerciseRecorder().frozen());
    EXPECT_EQ(text(headless::childById(instructor, freezeButtonId)), "Freeze");
    advance(100);
    EXPECT_GT(exerciseRecording().ticks.size(), ticks);

    std::vector<std::string> all = timeline();
    std::vector<std::string> expected = {
        "instructor 1050: trigger Trip the valve",
        "event 1050: Trip the valve: set KR 0.5",
        "event 1050: Trip the valve: tell Tripped.",
        "warning 1050: high: KR above 0.2",
        "instructor 1100: freeze",
        "action 1100: enter LRC2.SP \"40\": refused (frozen)",
        "action 1100: rate 2: refused (frozen)",
        "instructor 1100: tell Stay calm.",
        "instructor 1100: thaw, frozen for 2.5 s",
    };
    EXPECT_EQ(all, expected);
    ASSERT_EQ(exerciseRecorder().tells().size(), 2u);
    EXPECT_EQ(exerciseRecorder().tells()[1].text, "Stay calm.");
    EXPECT_TRUE(exerciseRecorder().tells()[1].byHand);

    // Red of the warning and of FROZEN, the pale ground of the newest tell.
    int red = 0;
    int pale = 0;
    for (int y = 0; y < 575; ++y) {
        for (int x = 0; x < exerciseWidth - 6; ++x) {
            const COLORREF c = headless::pixel(instructor, x, y);
            red += c == RGB(176, 0, 0);
            pale += c == RGB(255, 248, 200);
        }
    }
    EXPECT_GT(red, 50) << "the warning";
    EXPECT_GT(pale, 1000) << "the newest tell";
}

// The window has rows for six events' buttons: the first six left, in the
// file's order, the next taking the place of one that ran.
TEST_F(ExerciseTest, TheFirstSixEventsLeftHaveButtons)
{
    std::string text = "title Many\n";
    for (int i = 1; i <= 8; ++i)
        text += "event e" + std::to_string(i) + "\n+0 note " + std::to_string(i) + "\ndone\n";
    std::vector<std::string> errors;
    ASSERT_TRUE(parseExercise(text + "end 60\n", "ex.txt", &exercise, &errors)) << errors.front();
    openWindow(1920, 1080);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    ASSERT_TRUE(registerExerciseClass(instance));
    setChangeHandler(showExerciseChange);
    startExercise(exercise, window);
    HWND instructor = createExerciseWindow(instance, window);
    ASSERT_NE(instructor, nullptr);
    const auto shown = [&] {
        std::string names;
        for (int i = 0; i < 8; ++i) {
            if (HWND button = headless::childById(instructor, firstEventButtonId + i))
                names += headless::windowText(button) + " ";
        }
        return names;
    };
    EXPECT_EQ(shown(), "e1 e2 e3 e4 e5 e6 ");
    headless::click(headless::childById(instructor, firstEventButtonId + 2), 5, 5);
    EXPECT_EQ(shown(), "e1 e2 e4 e5 e6 e7 ");
}

}  // namespace
