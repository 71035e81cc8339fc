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
#include <variant>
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
// A list's pick moved (dialogClicked: a line was double-clicked).
inline constexpr int dialogPickChanged = 3;
using DialogCallback = std::function<void(Dialog& dialog, int controlId, int eventKind)>;

enum class WindowPart { frame, graphics };
inline constexpr int windowMaximized = 2;
inline constexpr int exitModeCloseAtStop = 2;

enum class MenuAction {
    none,
    exit,
    print,
    saveBitmap,
    about,
    newMap,
    goTo,
    back,
    forward,
    largeMap,
    exportGeoTiff,
    dataFolder,
    help,
    placeNames
};
inline constexpr int menuItemEnabled = 4;

inline constexpr int restoreReplace = 3;

// Pointer events over the drawing area, each kind a bit of a mask.
inline constexpr int mouseLeftDown = 1;
inline constexpr int mouseLeftUp = 4;
inline constexpr int mouseMove = 64;
inline constexpr int pointerEvents = mouseLeftDown | mouseLeftUp | mouseMove;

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

// The window's size on the screen, as the desktop start keeps it.
struct WindowSize {
    int width = 0;  // 0: none
    int height = 0;
    bool maximized = true;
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
// Where the save dialogs ("Save screen as", "Print screen" to a file,
// "Export map as GeoTIFF") open and what they offer first.
struct SaveOptions {
    std::string folder;                 // absolute; empty: the working folder
    std::string name;                   // the name offered, without an ending; empty: none
    std::string defaultSuffix = "bmp";  // the filter with this ending is chosen first
};

// The screen's density as its maker gives it: device pixels per inch, and
// device pixels to a logical pixel; 0 dots per inch when it is not known.
struct ScreenDensity {
    double dotsPerInch = 0.0;
    double devicePixelRatio = 1.0;
};

// Runs as the user closes the window, on the window's thread, just before the
// process ends: with the window's size and the save dialogs' options then.
using ClosingHook = std::function<void(const WindowSize& size, const SaveOptions& save)>;

struct Menu {
    MenuItem title;
    std::vector<MenuItem> entries;
};

struct MouseEvent {
    // The fields in order; the later ones of a mere move left out.
    MouseEvent(int event_ = 0, int keyState_ = 0, std::int16_t x_ = 0, std::int16_t y_ = 0)
        : event(event_), keyState(keyState_), x(x_), y(y_) {}

    int event;  // one of the pointer kinds above
    int keyState;
    std::int16_t x;  // the pointer
    std::int16_t y;
};

// What the user asks of the map on the screen: another one, or something
// done with it. The window sends them (menu items, keys, the wheel, the
// mouse's side buttons) and a script may; the inspection makes the drag.
struct NewMapRequest {};  // "New map": the centre-point dialog
struct GoToRequest {};    // "Go to": the position field
struct BackRequest {};    // Back: the item, its shortcut or the mouse's back button
struct ForwardRequest {};
struct LayoutRequest {
    bool large = false;  // the layout asked for
};
// steps of the wheel (positive away from the user) or of + and - at (x, y).
// The wheel zooms only over the map; a key zooms about the middle of the
// map when the pointer is not over it (x, y -1 when it is off the window).
struct ZoomRequest {
    int steps = 0;
    std::int16_t x = -1;
    std::int16_t y = -1;
    bool fromKey = false;
};
struct PanRequest {
    Arrow arrow = Arrow::none;
};
// The map pressed at (fromX, fromY) and released at (x, y).
struct DragRequest {
    std::int16_t fromX = 0, fromY = 0, x = 0, y = 0;
};
struct ExportRequest {};      // "Export map as GeoTIFF"
struct DataFolderRequest {};  // "Data folder...": choose a folder of tile data or build the demo tiles
struct PlaceNamesRequest {
    bool on = false;  // "Place names": the large map's place labels asked for
};
// The window's drawing area took this size and kept it a moment (a window
// that follows its size only).
struct ResizeRequest {
    int width = 0, height = 0;
};
using MapRequest =
    std::variant<NewMapRequest, GoToRequest, BackRequest, ForwardRequest, LayoutRequest, ZoomRequest, PanRequest,
                 DragRequest, ExportRequest, DataFolderRequest, ResizeRequest, PlaceNamesRequest>;

// What the user asks at a pixel of the map that leaves the map as it is:
// Ctrl+C or the right button's "Copy position" (the position there to the
// clipboard), and its "Measure from here" (a line from there to the next
// click). Each one is kept, none replaces another.
struct CopyPositionRequest {
    std::int16_t x = 0, y = 0;
};
struct MeasureFromRequest {
    std::int16_t x = 0, y = 0;
};
using PointRequest = std::variant<CopyPositionRequest, MeasureFromRequest>;

// What nextInput gives: a pointer event, a request for another map or one
// at a point of this one.
using UserInput = std::variant<MouseEvent, MapRequest, PointRequest>;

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
    // The main window's size now; none without a window.
    virtual WindowSize windowSize() { return {}; }
    // From now on a window whose drawing area changes size shows the screen
    // scaled to it and sends a ResizeRequest once the size settles.
    virtual void followWindowSize() {}
    // The screen drawn on takes this size, cleared.
    virtual void resizeScreen(int width, int height);
    // A line under the drawing area, outside the screen drawn on (so in no
    // saved bitmap or print), for what the map shows: shown from now on, and
    // before the drawing area's size is asked.
    virtual void showStatusLine() {}
    virtual void setStatusText(std::string_view /*text*/) {}
    // The density of the screen the window is on.
    virtual ScreenDensity screenDensity() { return {}; }
    // What runs as the user closes the window (its close box, Exit); none:
    // nothing. It must not wait for the program thread, which may be busy.
    void setClosingHook(ClosingHook hook);
    void setExitMode(int mode);
    void deleteMenu(int menuPosition, int flags);
    void insertMenuItem(int menu, int item, int state, std::string_view text, MenuAction action, char mnemonic = 0,
                        std::string_view shortcut = {}, bool checkable = false);
    // The check mark of the checkable items with the action.
    void setMenuItemChecked(MenuAction action, bool checked);
    void setAboutText(std::string_view text);
    // The help window's text; none: no help window.
    void setHelpText(std::string_view text);
    // Greys or enables the items with the action.
    void setMenuItemEnabled(MenuAction action, bool enabled);
    // Where the save dialogs open from now on; saveOptions() gives them
    // with the folder the user last saved in.
    void setSaveOptions(const SaveOptions& options);
    SaveOptions saveOptions();
    void showTextCursor(int show);

    // The system's clipboard takes the text (UTF-8).
    void copyToClipboard(std::string_view text);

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
    // Blocks until the user does something: a pointer event or a request.
    virtual UserInput nextInput() = 0;
    // Blocks until a pointer event in mask arrives; what comes before it is
    // dropped.
    MouseEvent nextMouseEvent(int mask);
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
    // A list's lines, none picked; raises no callback.
    bool dialogSetLines(Dialog& dialog, int controlId, const std::vector<std::string>& utf8Lines);
    // The picked line of a list from 0, or -1 for none.
    int dialogPickedLine(Dialog& dialog, int controlId);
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
    const std::string& helpText() const { return helpText_; }
    int exitMode() const { return exitMode_; }

protected:
    // Runs fn on the thread that owns the widgets and returns when it is done.
    virtual void runOnGuiThread(const std::function<void()>& fn) { fn(); }
    // The menu model changed; the real window rebuilds its menu bar.
    virtual void menusChanged() {}
    // The widget that dialogs open over; none means centred on the screen.
    virtual QWidget* dialogParent() { return nullptr; }
    // Whether a dialog is closed by its close box as soon as its modal loop
    // shows it (the headless platform, which no one sits at), after
    // dialogShown; GUI thread.
    virtual bool closesDialogsWhenShown() const { return false; }
    virtual void dialogShown(QWidget& /*window*/) {}

    // Input for nextInput; consecutive moves are merged so that a slow
    // reader never falls behind the pointer, and a request replaces one that
    // still waits, so that turns and key presses made while a map is built
    // do not pile up.
    void pushInput(const UserInput& input);
    // As a script gives it: every request kept, in order.
    void appendInput(const UserInput& input);
    bool popInput(UserInput& input, bool block);

    std::unique_ptr<Canvas> canvas_;

private:
    struct DialogTemplates;
    // Null when no template has this number.
    const DialogTemplate* findDialogTemplate(int templateNumber) const;

    struct MouseQueue;
    void queueInput(const UserInput& input, bool replaceWaitingRequest);

    std::vector<Menu> menus_;
    std::unique_ptr<DialogTemplates> dialogTemplates_;
    std::string aboutText_;
    std::string helpText_;

protected:
    SaveOptions saveOptions_;  // read and changed on the GUI thread
    ClosingHook closingHook_;  // set and run on the GUI thread

private:
    int exitMode_ = 0;
    std::unique_ptr<MouseQueue> mouse_;
};

// The menu bar that a new platform shows before the program builds its own.
std::vector<Menu> defaultMenus();

}  // namespace veldan
