// The operator station window: shell and dispatch (shell.cpp), entry fields
// and buttons (fields.cpp), plant picture and level bar (plant.cpp), trend
// chart and groups (trend.cpp). All state is static and single-instance.
// ui's own header: the rest of the program sees ui through ui/station.h.
#pragma once

#include "ui/commands.h"
#include "ui/station.h"
#include "ui/winapi.h"

// Shell.
constexpr int mainWidth = 800;
constexpr int mainHeight = 600;

extern HINSTANCE mainInstance;
extern HWND mainWindow;

// windowMain is openStation and runMessageLoop.
[[noreturn]] void entryRoutine();
int WINAPI windowMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);
LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Fields and buttons.
extern HFONT fieldFont;
extern HWND modeButton[2];  // loop 1 at [0]
// The entry fields' own procedure, which fieldProc hands every message on to.
extern WNDPROC savedFieldProc;
void createFieldFont();
void createEntryFields(HWND window);
void createButtons(HWND window);
void installFieldAccess();
LRESULT CALLBACK fieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam);

// Plant picture. The pen set and the label font are created at the first
// paint and kept.
struct PenSet {
    HPEN valve, pipe, signal, wall, frame, level, black, blue, yellow, red;
};
extern PenSet pens;
extern HFONT labelFont;
extern bool drawingObjectsCreated;
void createDrawingObjects();
void createPens();
void paintWindow(HWND window);
void drawLabels(HDC context);
void drawPlant(HDC context);
void fillBand(HWND window, int x, int y, int width, int count, HPEN pen);
void drawLevelBar(HWND window);

// Trend chart, in the plot area of ui/station.h.
struct TrendGroup {
    DWORD commandId;
    int g1, g2, g3;
};
extern const TrendGroup groupTable[groupCount];
extern int previousY[3];  // slot 1 at [0]
extern int chartDrawn;
void createGroupButtons(HWND window);
void selectGroup(HWND window, DWORD command);
void redrawTrend(HWND window);
void plotTrend(HDC context);
// A marker is drawn when its pen changed since it was last drawn; after
// forgetMarkers (a paint erases them) all are drawn again.
void drawMarkers(HWND window);
void forgetMarkers();
// The plot step erases only the rows of the erase column that its last
// segments drew into; this forgets them, as at the start.
void forgetSegmentEnds();
