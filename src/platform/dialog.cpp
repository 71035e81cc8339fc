// The dialog facility of Platform. Every widget is made, used and deleted on
// the GUI thread; the program's thread waits in runOnGuiThread meanwhile, and
// a callback, which already runs there, passes straight through.
#include "platform/dialog.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "platform/canvas.h"
#include "platform/dialog_window.h"
#include "platform/platform.h"

namespace veldan {

Dialog::Dialog() = default;

Dialog::~Dialog() {
    if (window && owner) owner->dialogRelease(*this);
}

bool Platform::dialogInit(int templateNumber, Dialog& dialog) {
    // A dialog cannot be rebuilt under its own running callback.
    if (dialog.window && dialog.window->running()) return false;
    dialogRelease(dialog);
    const DialogTemplate* found = findDialogTemplate(templateNumber);
    if (!found) return false;
    const DialogTemplate& dialogTemplate = *found;
    runOnGuiThread([&] { dialog.window = std::make_unique<DialogWindow>(dialogTemplate, dialog, dialogParent()); });
    dialog.owner = this;
    return true;
}

bool Platform::dialogSetText(Dialog& dialog, int controlId, std::string_view text) {
    if (!dialog.window) return false;
    const auto end = text.find_last_not_of(' ');
    const std::string_view kept = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
    bool done = false;
    runOnGuiThread([&] { done = dialog.window->setControlText(controlId, toQString(kept)); });
    return done;
}

void Platform::dialogGetText(Dialog& dialog, int controlId, std::string& buffer) {
    QString text;
    if (dialog.window) runOnGuiThread([&] { text = dialog.window->controlText(controlId); });
    // One character per UTF-16 unit, so positions in the buffer are
    // positions in the field; what Latin-1 cannot hold arrives as '?'.
    const QByteArray bytes = text.toLatin1();
    const std::size_t n = std::min(buffer.size(), static_cast<std::size_t>(bytes.size()));
    std::fill(buffer.begin(), buffer.end(), ' ');
    std::copy_n(bytes.constData(), n, buffer.begin());
}

std::string Platform::dialogGetUtf8Text(Dialog& dialog, int controlId) {
    QString text;
    if (dialog.window) runOnGuiThread([&] { text = dialog.window->controlText(controlId); });
    return text.toStdString();
}

bool Platform::dialogSetCallback(Dialog& dialog, int controlId, DialogCallback callback) {
    if (!dialog.window) return false;
    bool done = false;
    runOnGuiThread([&] { done = dialog.window->setCallback(controlId, std::move(callback)); });
    return done;
}

bool Platform::dialogSetLines(Dialog& dialog, int controlId, const std::vector<std::string>& utf8Lines) {
    if (!dialog.window) return false;
    bool done = false;
    runOnGuiThread([&] { done = dialog.window->setLines(controlId, utf8Lines); });
    return done;
}

int Platform::dialogPickedLine(Dialog& dialog, int controlId) {
    int line = -1;
    if (dialog.window) runOnGuiThread([&] { line = dialog.window->pickedLine(controlId); });
    return line;
}

int Platform::dialogRunModal(Dialog& dialog) {
    if (!dialog.window) return -1;
    int result = -1;
    runOnGuiThread([&] {
        DialogWindow& window = *dialog.window;
        if (window.running()) return;
        if (closesDialogsWhenShown()) {
            // A zero-time timer fires once the modal loop runs and the window shows.
            QTimer::singleShot(0, &window, [this, dialog = QPointer<QWidget>(&window)] {
                if (dialog) dialogShown(*dialog);
                if (dialog && dialog->isVisible()) dialog->close();
                // A close box that only calls back would leave the loop running.
                if (dialog && dialog->isVisible()) dialog->hide();
            });
        }
        result = window.run();
        if (window.releaseWhenDone) dialog.window.reset();
    });
    return result;
}

void Platform::dialogSetReturn(Dialog& dialog, int value) {
    if (!dialog.window) return;
    runOnGuiThread([&] { dialog.window->setReturnValue(value); });
}

bool Platform::dialogSetFocus(Dialog& dialog, int controlId) {
    if (!dialog.window) return false;
    bool done = false;
    runOnGuiThread([&] { done = dialog.window->focusControl(controlId); });
    return done;
}

void Platform::dialogClose(Dialog& dialog) {
    if (!dialog.window) return;
    runOnGuiThread([&] { dialog.window->finish(); });
}

void Platform::dialogRelease(Dialog& dialog) {
    if (!dialog.window) return;
    runOnGuiThread([&] {
        if (dialog.window->running()) {
            // Deleting the widgets under a running callback would pull them
            // from under it: end the dialog and free it when the loop is done.
            dialog.window->releaseWhenDone = true;
            dialog.window->finish();
            return;
        }
        dialog.window.reset();
    });
}

}  // namespace veldan
