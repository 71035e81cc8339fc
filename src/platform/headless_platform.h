// The platform without a window: the same canvas, message boxes recorded and
// answered with OK, mouse events from a script. Used by tests and by tools
// that render maps from the command line.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace veldan {

// How a stop ends a headless run: it unwinds the program's flow back to
// runHeadless, which is where a real stop would end the process.
struct ProgramStopped {};

struct RecordedMessage {
    std::string text;
    std::string caption;
};

class HeadlessPlatform : public Platform {
public:
    // The drawing area that configureWindow reports as the largest.
    explicit HeadlessPlatform(int width = 800, int height = 600);
    // The same screen, but made only when the window is configured (the
    // start-up's first drawing step), not here: a program that starts other
    // work in between (veldan-render its rows) has the screen's megabytes
    // faulted in and filled while that work runs.
    struct ScreenAtConfigure {};
    HeadlessPlatform(int width, int height, ScreenAtConfigure);

    void configureWindow(WindowConfig& config) override;
    void setWindowState(WindowPart part, int state) override;
    // Takes the next scripted input; an empty script is a stop, as the user
    // closing the window would be.
    UserInput nextInput() override;
    int messageBox(std::string_view text, std::string_view caption, int type) override;
    int askChoice(std::string_view text, std::string_view caption, const std::vector<std::string>& buttons) override;
    std::string chooseFolder(std::string_view caption) override;
    [[noreturn]] void stopProgram() override;
    // onSaveFileAsked's answer; none (a cancel) when it is not set.
    std::string askSaveFileName(std::string_view title, const std::vector<SaveFilter>& filters) override;
    // The size set by setWindowSize; none until then.
    WindowSize windowSize() override { return windowSize_; }
    void showStatusLine() override { statusLineShown_ = true; }
    void setStatusText(std::string_view text) override { statusTexts_.emplace_back(text); }
    ScreenDensity screenDensity() override { return density_; }

    // The window as the user leaves it: its size, and the window closed (the
    // closing hook run; the process would end there).
    void setWindowSize(const WindowSize& size) { windowSize_ = size; }
    void closeWindow();
    void setScreenDensity(const ScreenDensity& density) { density_ = density; }

    // The next thing the user does once the program waits for it.
    void scriptMouseEvent(const MouseEvent& event) { appendInput(event); }
    void scriptRequest(const MapRequest& request) { appendInput(request); }
    void scriptRequest(const PointRequest& request) { appendInput(request); }
    // What the user does at once, whether or not the program waits: as the
    // window delivers it.
    void deliverInput(const UserInput& input) { pushInput(input); }

    const std::vector<RecordedMessage>& messages() const { return messages_; }
    const std::string& windowTitle() const { return title_; }
    bool stopped() const { return stopped_; }
    int frameState() const { return frameState_; }
    bool statusLineShown() const { return statusLineShown_; }
    // Every status text in the order it was set.
    const std::vector<std::string>& statusTexts() const { return statusTexts_; }
    int graphicsState() const { return graphicsState_; }
    // Called with each message as it is recorded, for tools that show it.
    std::function<void(const RecordedMessage&)> onMessage;
    // Runs inside every modal dialog once it is shown, with its window, to
    // type and click there. A dialog still open when it returns is closed by
    // its close box, as it is when nothing is set.
    std::function<void(QWidget& dialog)> onDialogShown;
    // The button a question is answered with (recorded as a message too); the last when unset.
    std::function<int(const std::vector<std::string>& buttons)> onChoice;
    // The folder a folder dialog returns; none when unset.
    std::function<std::string()> onChooseFolder;
    // Answers a save dialog as the user would: the file name, or empty.
    std::function<std::string(std::string_view title, const std::vector<SaveFilter>& filters)> onSaveFileAsked;

protected:
    bool closesDialogsWhenShown() const override { return true; }
    void dialogShown(QWidget& window) override;

private:
    int width_;
    int height_;
    std::string title_;
    std::vector<RecordedMessage> messages_;
    bool stopped_ = false;
    int frameState_ = 0;
    int graphicsState_ = 0;
    WindowSize windowSize_;
    ScreenDensity density_;
    bool statusLineShown_ = false;
    std::vector<std::string> statusTexts_;
};

// Runs flow on the calling thread; returns true when it ended in a stop.
bool runHeadless(HeadlessPlatform& platform, const std::function<void()>& flow);

}  // namespace veldan
