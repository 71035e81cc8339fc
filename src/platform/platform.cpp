#include "platform/platform.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/canvas.h"
#include "platform/font_options.h"

namespace veldan {

struct Platform::DialogTemplates {
    std::map<int, DialogTemplate> byNumber;
};

struct Platform::MouseQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<UserInput> events;
};

std::vector<Menu> defaultMenus() {
    return {
        {{"File", MenuAction::none, menuItemEnabled, 0, ""},
         {{"Print", MenuAction::print, menuItemEnabled, 0, ""},
          {"Save as bitmap", MenuAction::saveBitmap, menuItemEnabled, 0, ""},
          {"Exit", MenuAction::exit, menuItemEnabled, 0, ""}}},
        {{"Help", MenuAction::none, menuItemEnabled, 0, ""}, {{"About", MenuAction::about, menuItemEnabled, 0, ""}}},
    };
}

Platform::Platform()
    : canvas_(std::make_unique<Canvas>()),
      menus_(defaultMenus()),
      dialogTemplates_(std::make_unique<DialogTemplates>()),
      mouse_(std::make_unique<MouseQueue>()) {}

Platform::Platform(int width, int height)
    : canvas_(std::make_unique<Canvas>(width, height)),
      menus_(defaultMenus()),
      dialogTemplates_(std::make_unique<DialogTemplates>()),
      mouse_(std::make_unique<MouseQueue>()) {}

Platform::~Platform() = default;

int Platform::askChoice(std::string_view text, std::string_view caption, const std::vector<std::string>& buttons) {
    messageBox(text, caption, messageOk);
    return buttons.empty() ? 0 : static_cast<int>(buttons.size()) - 1;
}

std::string Platform::chooseFolder(std::string_view /*caption*/) { return {}; }

void Platform::setExitMode(int mode) { exitMode_ = mode; }

void Platform::registerDialogTemplate(int templateNumber, DialogTemplate dialogTemplate) {
    dialogTemplates_->byNumber[templateNumber] = std::move(dialogTemplate);
}

const DialogTemplate* Platform::findDialogTemplate(int templateNumber) const {
    const auto it = dialogTemplates_->byNumber.find(templateNumber);
    return it == dialogTemplates_->byNumber.end() ? nullptr : &it->second;
}

void Platform::deleteMenu(int menuPosition, int /*flags*/) {
    if (menuPosition < 1 || menuPosition > static_cast<int>(menus_.size())) return;
    menus_.erase(menus_.begin() + (menuPosition - 1));
    menusChanged();
}

void Platform::insertMenuItem(int menu, int item, int state, std::string_view text, MenuAction action, char mnemonic,
                              std::string_view shortcut, bool checkable) {
    MenuItem entry{std::string(text), action, state, mnemonic, std::string(shortcut), checkable};
    if (item == 0) {
        // A title at a position past the end goes last, so that the bar has no gaps.
        const int at = std::clamp(menu - 1, 0, static_cast<int>(menus_.size()));
        menus_.insert(menus_.begin() + at, Menu{std::move(entry), {}});
    } else {
        if (menu < 1 || menu > static_cast<int>(menus_.size()) || item < 1) return;
        auto& entries = menus_[menu - 1].entries;
        const int at = std::min(item - 1, static_cast<int>(entries.size()));
        entries.insert(entries.begin() + at, std::move(entry));
    }
    menusChanged();
}

const std::vector<SaveFilter>& screenImageFilters() {
    static const std::vector<SaveFilter> filters{
        {"PNG images (*.png)", "png"},
        {"Bitmap files (*.bmp)", "bmp"},
        {"TIFF images (*.tif *.tiff)", "tif"},
    };
    return filters;
}

const std::vector<SaveFilter>& geoTiffFilters() {
    static const std::vector<SaveFilter> filters{{"GeoTIFF files (*.tif *.tiff)", "tif"}};
    return filters;
}

// Changed where the menu actions read it.
void Platform::setMenuItemChecked(MenuAction action, bool checked) {
    runOnGuiThread([&] {
        for (Menu& menu : menus_)
            for (MenuItem& item : menu.entries)
                if (item.action == action && item.checkable) item.checked = checked;
    });
    menusChanged();
}

// Set where the About action reads it, which may run at any time.
void Platform::setAboutText(std::string_view text) {
    std::string copy(text);
    runOnGuiThread([&] { aboutText_ = std::move(copy); });
}

void Platform::resizeScreen(int width, int height) { canvas_->resize(width, height); }

void Platform::setHelpText(std::string_view text) {
    std::string copy(text);
    runOnGuiThread([&] { helpText_ = std::move(copy); });
}

void Platform::setMenuItemEnabled(MenuAction action, bool enabled) {
    bool changed = false;
    runOnGuiThread([&] {
        for (Menu& menu : menus_)
            for (MenuItem& item : menu.entries)
                if (item.action == action) {
                    const int state = enabled ? menuItemEnabled : 0;
                    changed |= item.state != state;
                    item.state = state;
                }
    });
    if (changed) menusChanged();
}

void Platform::setSaveOptions(const SaveOptions& options) {
    runOnGuiThread([&] { saveOptions_ = options; });
}

void Platform::setClosingHook(ClosingHook hook) {
    runOnGuiThread([&] { closingHook_ = std::move(hook); });
}

SaveOptions Platform::saveOptions() {
    SaveOptions options;
    runOnGuiThread([&] { options = saveOptions_; });
    return options;
}

// The canvas has no text cursor to hide.
void Platform::showTextCursor(int /*show*/) {}

int Platform::initFonts() {
    awaitFontConfiguration();
    return static_cast<int>(QFontDatabase::families().size());
}

void Platform::copyToClipboard(std::string_view text) {
    const QString copied = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    runOnGuiThread([&] {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(copied);
    });
}

int Platform::selectFont(std::string_view options) { return canvas_->selectFont(options); }
int Platform::textWidth(std::string_view text) { return canvas_->textWidth(text); }
void Platform::drawText(std::string_view text) { canvas_->drawText(text); }
Colour Platform::setDrawColour(Colour colour) { return canvas_->setDrawColour(colour); }
Colour Platform::setBackgroundColour(Colour colour) { return canvas_->setBackgroundColour(colour); }
void Platform::clearScreen(int /*flags*/) { canvas_->clear(); }
void Platform::moveTo(std::int16_t x, std::int16_t y) { canvas_->moveTo(x, y); }
void Platform::lineTo(std::int16_t x, std::int16_t y) { canvas_->lineTo(x, y); }
void Platform::setPixel(std::int16_t x, std::int16_t y) { canvas_->setPixel(x, y); }
void Platform::drawPixelRow(std::int16_t x, std::int16_t y, std::span<const Colour> colours) {
    canvas_->drawPixelRow(x, y, colours);
}

void Platform::drawRectangle(int mode, std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    canvas_->drawRectangle(mode, x1, y1, x2, y2);
}

std::int32_t Platform::imageSize(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    return canvas_->imageSize(x1, y1, x2, y2);
}

void Platform::captureImage(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2,
                            std::vector<std::uint8_t>& buffer) {
    canvas_->captureImage(x1, y1, x2, y2, buffer);
}

void Platform::restoreImage(std::int16_t x, std::int16_t y, const std::vector<std::uint8_t>& buffer, int /*action*/) {
    canvas_->restoreImage(x, y, buffer);
}

bool Platform::saveScreenRegion(const std::string& fileName, std::int16_t x1, std::int16_t y1, std::int16_t x2,
                                std::int16_t y2, std::string* error) {
    QString why;
    if (canvas_->saveRegion(QString::fromLocal8Bit(fileName.data(), static_cast<qsizetype>(fileName.size())), x1, y1,
                            x2, y2, &why))
        return true;
    if (error) *error = why.toStdString();
    return false;
}

MouseEvent Platform::nextMouseEvent(int mask) {
    for (;;) {
        const UserInput input = nextInput();
        if (const auto* mouse = std::get_if<MouseEvent>(&input); mouse && (mouse->event & mask)) return *mouse;
    }
}

void Platform::pushInput(const UserInput& input) { queueInput(input, true); }

void Platform::appendInput(const UserInput& input) { queueInput(input, false); }

void Platform::queueInput(const UserInput& input, bool replaceWaitingRequest) {
    const auto isRequest = [](const UserInput& i) { return std::holds_alternative<MapRequest>(i); };
    const auto isMove = [](const UserInput& i) {
        const auto* mouse = std::get_if<MouseEvent>(&i);
        return mouse && mouse->event == mouseMove;
    };
    {
        std::lock_guard lock(mouse_->mutex);
        auto& events = mouse_->events;
        if (replaceWaitingRequest && isRequest(input)) std::erase_if(events, isRequest);
        if (isMove(input) && !events.empty() && isMove(events.back()))
            events.back() = input;
        else
            events.push_back(input);
    }
    mouse_->ready.notify_all();
}

bool Platform::popInput(UserInput& input, bool block) {
    std::unique_lock lock(mouse_->mutex);
    auto& events = mouse_->events;
    while (events.empty()) {
        if (!block) return false;
        mouse_->ready.wait(lock);
    }
    input = events.front();
    events.pop_front();
    return true;
}

}  // namespace veldan
