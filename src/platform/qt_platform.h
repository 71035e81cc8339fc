// The platform in a real window: a QMainWindow that shows the canvas, the
// menu bar the program builds, message boxes, the mouse, print, save and
// About. The GUI thread owns every widget; the program's flow runs on a
// thread of its own and reaches the widgets only through runOnGuiThread.
#pragma once

#include <functional>
#include <memory>

#include "platform/platform.h"

class QMainWindow;
class QPrinter;
class QString;

namespace veldan {

class QtPlatform : public Platform {
public:
    // Needs a QApplication; shows the window, maximized or at the size given.
    explicit QtPlatform(const WindowSize& size = {});
    ~QtPlatform() override;

    // Starts flow on the program thread and runs the GUI until the program
    // ends; never returns: the process ends with status 0.
    [[noreturn]] void run(std::function<void(Platform&)> flow);

    void configureWindow(WindowConfig& config) override;
    void setWindowState(WindowPart part, int state) override;
    WindowSize windowSize() override;
    void followWindowSize() override;
    void resizeScreen(int width, int height) override;
    void showStatusLine() override;
    void setStatusText(std::string_view text) override;
    ScreenDensity screenDensity() override;
    UserInput nextInput() override;
    int messageBox(std::string_view text, std::string_view caption, int type) override;
    int askChoice(std::string_view text, std::string_view caption, const std::vector<std::string>& buttons) override;
    std::string chooseFolder(std::string_view caption) override;
    [[noreturn]] void stopProgram() override;
    std::string askSaveFileName(std::string_view title, const std::vector<SaveFilter>& filters) override;

    // The predefined actions, as the menu bar runs them (GUI thread).
    void runMenuAction(MenuAction action);
    // "Print screen" on printer: its dialog, then the screen unless the
    // dialog is cancelled.
    void printScreen(QPrinter& printer);
    // The screen as it is now onto printer, without a dialog; false after a
    // message when the printer does not start.
    bool printTo(QPrinter& printer);
    // "Save screen as" once the path is chosen: false after a message that
    // names the path and the reason.
    bool saveScreenTo(const QString& path);
    QMainWindow& window();

protected:
    void runOnGuiThread(const std::function<void()>& fn) override;
    void menusChanged() override;
    QWidget* dialogParent() override;

private:
    struct GuiCalls;
    class CloseRequests;
    class Window;
    friend class Window;
    void rebuildMenuBar();
    void saveScreenAs();
    // The user closed the window: the closing hook, then the end (GUI thread).
    [[noreturn]] void closeWindow();
    void showHelp();

    std::unique_ptr<GuiCalls> guiCalls_;  // outlives the window, whose events run its calls
    std::unique_ptr<Window> window_;
    std::unique_ptr<CloseRequests> closeRequests_;
    bool keptSize_ = false;  // shown at the size kept from the last run, not maximized
};

}  // namespace veldan
