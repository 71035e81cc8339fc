#include "platform/headless_platform.h"

#include "platform/canvas.h"

namespace veldan {

namespace {

std::string trimmedTitle(const std::string& title) {
    const auto end = title.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : title.substr(0, end + 1);
}

}  // namespace

// The screen made at its size once, not made and then made again.
HeadlessPlatform::HeadlessPlatform(int width, int height) : Platform(width, height), width_(width), height_(height) {}

HeadlessPlatform::HeadlessPlatform(int width, int height, ScreenAtConfigure)
    : Platform(1, 1), width_(width), height_(height) {}

void HeadlessPlatform::configureWindow(WindowConfig& config) {
    if (config.pixelWidth < 0 || config.pixelWidth > width_) config.pixelWidth = static_cast<std::int16_t>(width_);
    if (config.pixelHeight < 0 || config.pixelHeight > height_) config.pixelHeight = static_cast<std::int16_t>(height_);
    title_ = trimmedTitle(config.title);
    canvas_->resize(config.pixelWidth, config.pixelHeight);
}

void HeadlessPlatform::setWindowState(WindowPart part, int state) {
    (part == WindowPart::frame ? frameState_ : graphicsState_) = state;
}

UserInput HeadlessPlatform::nextInput() {
    UserInput input;
    if (!popInput(input, false)) stopProgram();
    return input;
}

int HeadlessPlatform::messageBox(std::string_view text, std::string_view caption, int /*type*/) {
    messages_.push_back({std::string(text), std::string(caption)});
    if (onMessage) onMessage(messages_.back());
    return 1;  // OK
}

int HeadlessPlatform::askChoice(std::string_view text, std::string_view caption,
                                const std::vector<std::string>& buttons) {
    messageBox(text, caption, messageOk);
    const int last = buttons.empty() ? 0 : static_cast<int>(buttons.size()) - 1;
    if (!onChoice) return last;
    const int chosen = onChoice(buttons);
    return chosen >= 0 && chosen <= last ? chosen : last;
}

std::string HeadlessPlatform::chooseFolder(std::string_view /*caption*/) {
    return onChooseFolder ? onChooseFolder() : std::string();
}

void HeadlessPlatform::stopProgram() {
    stopped_ = true;
    throw ProgramStopped{};
}

void HeadlessPlatform::closeWindow() {
    if (closingHook_) closingHook_(windowSize_, saveOptions_);
}

// Nothing of the widgets here: veldan-render runs this platform and links
// Qt's widgets only if something it links calls into them.
void HeadlessPlatform::dialogShown(QWidget& window) {
    if (onDialogShown) onDialogShown(window);
}

bool runHeadless(HeadlessPlatform& platform, const std::function<void()>& flow) {
    (void)platform;
    try {
        flow();
    } catch (const ProgramStopped&) {
        return true;
    }
    return false;
}

std::string HeadlessPlatform::askSaveFileName(std::string_view title, const std::vector<SaveFilter>& filters) {
    return onSaveFileAsked ? onSaveFileAsked(title, filters) : std::string();
}

}  // namespace veldan
