// The graphics window services the viewer runs on: one drawing canvas, the
// window and its menus, message boxes, the mouse, the program stop and the
// modal dialog facility. Two implementations share everything but the window:
// QtPlatform (a real window, qt_platform.h) and HeadlessPlatform (no window,
// headless_platform.h). Nothing of Qt shows through this header but the
// forward-declared QWidget of the protected hooks by which the
// implementations place and show dialogs, and the canvas (canvas.h), which is
// handed out for the implementations and for tests.
//
// Positions are 16-bit pixels from the top-left of the drawing area, y down.
// Colours are 0x00BBGGRR (red in the low byte).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialog_template.h"
#include "platform/drawing.h"

class QWidget;

namespace veldan {

class Canvas;
struct Dialog;

// Event kinds that a dialog callback receives.
inline constexpr int dialogTextChanged = 1;
inline constexpr int dialogClicked = 2;
using DialogCallback = std::function<void(Dialog& dialog, int controlId, int eventKind)>;

enum class WindowPart { frame, graphics };
inline constexpr int windowMaximized = 2;
inline constexpr int exitModeCloseAtStop = 2;

enum class MenuAction { none, exit, print, saveBitmap, about, newMap, goTo, back, forward, largeMap, exportGeoTiff };
inline constexpr int menuItemEnabled = 4;

inline constexpr int restoreReplace = 3;

inline constexpr int mouseLeftDown = 1;
inline constexpr int mouseLeftUp = 4;
inline constexpr int mouseMove = 64;
// Asks for another map; at most one waits at a time, the latest.
inline constexpr int mouseWheel = 128;    // wheelSteps: positive away from the user
inline constexpr int arrowKey = 256;      // arrow: which one
inline constexpr int newMapChosen = 512;  // the "New map" item or its shortcut
inline constexpr int historyBack = 1024;  // Back: the item, its shortcut or the mouse's back button
inline constexpr int historyForward = 2048;
inline constexpr int goToChosen = 4096;     // the "Go to" item or its shortcut
inline constexpr int zoomKey = 8192;        // + or -: wheelSteps as the wheel's, at the pointer if over the window
inline constexpr int layoutChosen = 32768;  // the "Large map" item: x 1 for the large layout, 0 for the classic
inline constexpr int exportChosen = 65536;  // "Export map as GeoTIFF"
inline constexpr int mapRequests = mouseWheel | arrowKey | newMapChosen | historyBack | historyForward | goToChosen |
                                   zoomKey | layoutChosen | exportChosen;
// Not from the platform: the inspection's name for a press over the map and
// a release away from it (at x, y; the press at fromX, fromY).
inline constexpr int mouseDrag = 16384;

enum class Arrow { none, up, down, left, right };
// Key state bits that come with a mouse event.
inline constexpr int keyLeftButton = 1;
inline constexpr int keyRightButton = 2;
inline constexpr int keyShift = 4;
inline constexpr int keyControl = 8;

inline constexpr int messageOk = 0;  // message box type: one OK button

// -1 in a field asks for the largest value; configureWindow writes back what
// it chose.
struct WindowConfig {
    std::int16_t pixelWidth = -1;
    std::int16_t pixelHeight = -1;
    std::int16_t textColumns = -1;
    std::int16_t textRows = -1;
    std::int16_t colourCount = -1;
    std::int32_t fontSize = -1;
    std::string title;  // 80 characters, blank-padded
};

// The menu bar as the program built it. Item 0 of a menu is its title on the
// bar; a menu without drop-down entries acts when its title is clicked.
struct MenuItem {
    std::string text;
    MenuAction action = MenuAction::none;
    int state = menuItemEnabled;
    char mnemonic = 0;       // the letter of text that Alt goes with; 0 for none
    std::string shortcut;    // a key sequence in Qt's portable text ("Ctrl+P"); empty for none
    bool checkable = false;  // shows a check mark when checked
    bool checked = false;
};

// A file type that a save dialog offers: the filter's text and the ending a
// name without one gets.
struct SaveFilter {
    const char* filter;
    const char* suffix;
};
struct Menu {
    MenuItem title;
    std::vector<MenuItem> entries;
};

struct MouseEvent {
    // The fields in order; the later ones of a mere move or press left out.
    MouseEvent(int event_ = 0, int keyState_ = 0, std::int16_t x_ = 0, std::int16_t y_ = 0, int wheelSteps_ = 0,
               Arrow arrow_ = Arrow::none)
        : event(event_), keyState(keyState_), x(x_), y(y_), wheelSteps(wheelSteps_), arrow(arrow_) {}

    int event;  // one of the kinds above
    int keyState;
    std::int16_t x;  // the pointer
    std::int16_t y;
    int wheelSteps;
    Arrow arrow;
    std::int16_t fromX = 0;  // mouseDrag: where the press was
    std::int16_t fromY = 0;
};

// What "Save screen as" offers, PNG first; each writes the format of its
// ending.
const std::vector<SaveFilter>& screenImageFilters();
// What "Export map as GeoTIFF" offers.
const std::vector<SaveFilter>& geoTiffFilters();

class Platform {
public:
    Platform();
    // With its screen made at this size at once.
    Platform(int width, int height);
    virtual ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    // --- window and menus ---
    virtual void configureWindow(WindowConfig& config) = 0;
    virtual void setWindowState(WindowPart part, int state) = 0;
    void setExitMode(int mode);
    void deleteMenu(int menuPosition, int flags);
    void insertMenuItem(int menu, int item, int state, std::string_view text, MenuAction action, char mnemonic = 0,
                        std::string_view shortcut = {}, bool checkable = false);
    // The check mark of the checkable items with the action.
    void setMenuItemChecked(MenuAction action, bool checked);
    void setAboutText(std::string_view text);
    void showTextCursor(int show);

    // --- fonts and text ---
    int initFonts();
    int selectFont(std::string_view options);
    int textWidth(std::string_view text);
    void drawText(std::string_view text);

    // --- drawing ---
    Colour setDrawColour(Colour colour);
    Colour setBackgroundColour(Colour colour);
    void clearScreen(int flags);
    void moveTo(std::int16_t x, std::int16_t y);
    void lineTo(std::int16_t x, std::int16_t y);
    void drawRectangle(int mode, std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);
    void setPixel(std::int16_t x, std::int16_t y);
    // colours[i] at (x + i, y), as setPixel in each colour; the drawing
    // colour stays as it was.
    void drawPixelRow(std::int16_t x, std::int16_t y, std::span<const Colour> colours);

    // --- screen images ---
    // Bytes a buffer for captureImage needs; 0 for a rectangle that holds no
    // pixel of the screen.
    std::int32_t imageSize(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);
    void captureImage(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2,
                      std::vector<std::uint8_t>& buffer);
    void restoreImage(std::int16_t x, std::int16_t y, const std::vector<std::uint8_t>& buffer, int action);
    // True when the file was written; otherwise error, when given, holds the
    // reason. A failed save changes nothing else.
    bool saveScreenRegion(const std::string& fileName, std::int16_t x1, std::int16_t y1, std::int16_t x2,
                          std::int16_t y2, std::string* error = nullptr);

    // --- user ---
    // Blocks until an event in mask (any of the kinds above) arrives.
    virtual MouseEvent nextMouseEvent(int mask) = 0;
    virtual int messageBox(std::string_view text, std::string_view caption, int type) = 0;
    // A question with buttons of its own; the index of the one chosen. Escape and the close box
    // choose the last. Without buttons of its own a platform shows the text and answers the last.
    virtual int askChoice(std::string_view text, std::string_view caption, const std::vector<std::string>& buttons);
    // A folder the user picks; empty when none was.
    virtual std::string chooseFolder(std::string_view caption);
    [[noreturn]] virtual void stopProgram() = 0;
    // The name the user gives a file to be written, the first filter chosen
    // at the start; empty when the user cancels.
    virtual std::string askSaveFileName(std::string_view title, const std::vector<SaveFilter>& filters) = 0;

    // --- the dialog facility (dialog.cpp) ---
    // Templates are kept by number; the program registers its own before it
    // opens them. A later template with the same number replaces the earlier.
    void registerDialogTemplate(int templateNumber, DialogTemplate dialogTemplate);
    // Builds the dialog from the template; false when there is none. A
    // dialog that was loaded before is released first.
    bool dialogInit(int templateNumber, Dialog& dialog);
    // The first text.size() characters, trailing blanks removed. Raises no
    // callback. False for a control the dialog does not have.
    bool dialogSetText(Dialog& dialog, int controlId, std::string_view text);
    // The text as shown, copied into buffer and padded with blanks to the
    // buffer's size; characters past it are not seen.
    void dialogGetText(Dialog& dialog, int controlId, std::string& buffer);
    // The whole text as shown, in UTF-8: for fields that take pasted marks
    // beyond Latin-1.
    std::string dialogGetUtf8Text(Dialog& dialog, int controlId);
    // From now on the callback runs for the control's main event: every
    // change the user makes to an entry field (dialogTextChanged), a click on
    // a push button (dialogClicked), which then no longer closes the dialog.
    bool dialogSetCallback(Dialog& dialog, int controlId, DialogCallback callback);
    // Shows the dialog and returns its return value once it is closed. A push
    // button without a callback closes it with its id; Escape and the close
    // box act as button 2 (Cancel), Enter as the default button.
    int dialogRunModal(Dialog& dialog);
    void dialogSetReturn(Dialog& dialog, int value);
    // Moves the keyboard focus to the control, with an entry field's text
    // selected as Tab leaves it. False for a control the dialog does not
    // have or one that takes no focus.
    bool dialogSetFocus(Dialog& dialog, int controlId);
    // Inside a callback the dialog ends when the callback has returned.
    void dialogClose(Dialog& dialog);
    void dialogRelease(Dialog& dialog);

    // --- for the implementations and for tests ---
    // The canvas itself, a Qt type (canvas.h): the implementations show and
    // copy it, and tests read its pixels and its text log. Programs and tools
    // draw and save through the operations above.
    Canvas& canvas() { return *canvas_; }
    const std::vector<Menu>& menus() const { return menus_; }
    const std::string& aboutText() const { return aboutText_; }
    int exitMode() const { return exitMode_; }

protected:
    // Runs fn on the thread that owns the widgets and returns when it is done.
    virtual void runOnGuiThread(const std::function<void()>& fn) { fn(); }
    // The menu model changed; the real window rebuilds its menu bar.
    virtual void menusChanged() {}
    // The widget that dialogs open over; none means centred on the screen.
    virtual QWidget* dialogParent() { return nullptr; }
    // A dialog's modal loop is about to start; its first event shows the
    // window (GUI thread).
    virtual void dialogOpening(QWidget& /*window*/) {}

    // Mouse events for nextMouseEvent; consecutive moves are merged so that a
    // slow reader never falls behind the pointer, and a request for another
    // map replaces one that still waits, so that turns and key presses made
    // while a map is built do not pile up.
    void pushMouseEvent(const MouseEvent& event);
    // As a script gives it: every request kept, in order.
    void appendMouseEvent(const MouseEvent& event);
    bool popMouseEvent(int mask, MouseEvent& event, bool block);

    std::unique_ptr<Canvas> canvas_;

private:
    struct DialogTemplates;
    // Null when no template has this number.
    const DialogTemplate* findDialogTemplate(int templateNumber) const;

    struct MouseQueue;
    void queueMouseEvent(const MouseEvent& event, bool replaceWaitingRequest);

    std::vector<Menu> menus_;
    std::unique_ptr<DialogTemplates> dialogTemplates_;
    std::string aboutText_;
    int exitMode_ = 0;
    std::unique_ptr<MouseQueue> mouse_;
};

// The menu bar that a new platform shows before the program builds its own.
std::vector<Menu> defaultMenus();

}  // namespace veldan
