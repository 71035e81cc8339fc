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

enum class MenuAction { none, exit, print, saveBitmap, about };
inline constexpr int menuItemEnabled = 4;

inline constexpr int restoreReplace = 3;

inline constexpr int mouseLeftDown = 1;
inline constexpr int mouseMove = 64;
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
};
struct Menu {
    MenuItem title;
    std::vector<MenuItem> entries;
};

struct MouseEvent {
    int event = 0;  // mouseLeftDown or mouseMove
    int keyState = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
};

class Platform {
public:
    Platform();
    virtual ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    // --- window and menus ---
    virtual void configureWindow(WindowConfig& config) = 0;
    virtual void setWindowState(WindowPart part, int state) = 0;
    void setExitMode(int mode);
    void deleteMenu(int menuPosition, int flags);
    void insertMenuItem(int menu, int item, int state, std::string_view text, MenuAction action);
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
    // Blocks until an event in mask (mouseLeftDown | mouseMove) arrives.
    virtual int waitMouseEvent(int mask, int& keyState, std::int16_t& x, std::int16_t& y) = 0;
    virtual int messageBox(std::string_view text, std::string_view caption, int type) = 0;
    [[noreturn]] virtual void stopProgram() = 0;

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

    // Mouse events for waitMouseEvent; consecutive moves are merged so that a
    // slow reader never falls behind the pointer.
    void pushMouseEvent(const MouseEvent& event);
    bool popMouseEvent(int mask, MouseEvent& event, bool block);

    std::unique_ptr<Canvas> canvas_;

private:
    struct DialogTemplates;
    // Null when no template has this number.
    const DialogTemplate* findDialogTemplate(int templateNumber) const;

    struct MouseQueue;

    std::vector<Menu> menus_;
    std::unique_ptr<DialogTemplates> dialogTemplates_;
    std::string aboutText_;
    int exitMode_ = 0;
    std::unique_ptr<MouseQueue> mouse_;
};

// The menu bar that a new platform shows before the program builds its own.
std::vector<Menu> defaultMenus();

}  // namespace veldan
