// The twenty entry fields, the step-rate and mode buttons, and what Enter
// does in a field.
#include "ui/ui.h"

#include "core/convert.h"
#include "core/simulation.h"
#include "core/tags.h"

HFONT fieldFont = nullptr;
HWND modeButton[2] = {nullptr, nullptr};
WNDPROC savedFieldProc = nullptr;

namespace {

// Field texts go through one buffer; the formatter writes 81 bytes of it.
char fieldText[256];

// Enter arrives as a carriage return and reads at most fieldReadLength
// characters of the field, WM_GETTEXT's count leaving room for the zero.
constexpr WPARAM enterCharacter = '\r';
constexpr WPARAM enterReadCount = fieldReadLength + 1;

struct ButtonRecord {
    const char* text;
    int x, y, width, height;
    DWORD id;
};

const ButtonRecord buttonTable[6] = {
    {"1/20 sec", 700, 5, 80, 20, commandRate20}, {"1/10 sec", 700, 30, 80, 20, commandRate10},
    {"1/2  sec", 700, 55, 80, 20, commandRate2}, {"0    sec", 700, 80, 80, 20, commandStop},
    {"A", 130, 15, 20, 20, commandMode1},        {"A", 455, 205, 20, 20, commandMode2},
};

HMENU commandHandle(DWORD id)
{
    return reinterpret_cast<HMENU>(static_cast<LONG_PTR>(id));
}

void setFont(HWND control)
{
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(fieldFont), 0);
}

TagHandle focusedField()
{
    return GetFocus();
}

void setFieldText(TagHandle field, const char* text)
{
    SendMessageA(static_cast<HWND>(field), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

// Enter commits the field's number into its tag when the tag takes it, and
// shows the tag's value again either way.
void commitField(HWND field)
{
    SendMessageA(field, WM_GETTEXT, enterReadCount, reinterpret_cast<LPARAM>(fieldText));
    for (int n = 0; n < tagCount; ++n) {
        TagRecord& tag = tagTable[n];
        if (tag.hpe != field)
            continue;
        double value = 0.0;
        if (tagTakesEntry(n + 1, fieldText, &value))
            tag.val = value;
        formatReal(tag.val, fieldText, fieldDigits);
        SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(fieldText));
        return;
    }
}

}  // namespace

void createFieldFont()
{
    LOGFONTA description = {};
    description.lfHeight = -16;
    description.lfWeight = 500;
    lstrcpyA(description.lfFaceName, "Arial");
    fieldFont = CreateFontIndirectA(&description);
}

void createEntryFields(HWND window)
{
    for (TagRecord& tag : tagTable) {
        formatReal(tag.val, fieldText, fieldDigits);
        HWND field = CreateWindowExA(0, "EDIT", fieldText, WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, tag.xpe, tag.ype,
                                     tag.lxpe, tag.lype, window, commandHandle(0), mainInstance, nullptr);
        tag.hpe = field;
        setFont(field);
        // All the fields share one class, so one saved procedure serves them all.
        savedFieldProc =
            reinterpret_cast<WNDPROC>(SetWindowLongPtrA(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(fieldProc)));
    }
}

void createButtons(HWND window)
{
    for (const ButtonRecord& b : buttonTable) {
        HWND button = CreateWindowExA(0, "BUTTON", b.text, WS_CHILD | WS_VISIBLE, b.x, b.y, b.width, b.height, window,
                                      commandHandle(b.id), mainInstance, nullptr);
        setFont(button);
        if (b.id == commandMode1)
            modeButton[0] = button;
        else if (b.id == commandMode2)
            modeButton[1] = button;
    }
}

void installFieldAccess()
{
    fieldAccess.focusedWindow = focusedField;
    fieldAccess.setFieldText = setFieldText;
}

LRESULT CALLBACK fieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CHAR && wParam == enterCharacter)
        commitField(field);
    return CallWindowProcA(savedFieldProc, field, message, wParam, lParam);
}
