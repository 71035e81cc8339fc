// The widgets of one dialog, built from its template: a QDialog whose
// controls are addressed by their template id. GUI thread only.
#pragma once

#include <QDialog>
#include <QFont>
#include <map>

#include "platform/dialog_template.h"
#include "platform/dialog_units.h"
#include "platform/platform.h"

namespace veldan {

// The template's face at its size, or the installed sans face in its place.
QFont dialogFont(const DialogTemplate& dialogTemplate);
DialogUnits dialogUnitsOf(const QFont& font);

class DialogWindow : public QDialog {
public:
    DialogWindow(const DialogTemplate& dialogTemplate, Dialog& handle, QWidget* parent);

    QWidget* control(int id) const;
    bool setControlText(int id, const QString& text);
    QString controlText(int id) const;
    bool setCallback(int id, DialogCallback callback);
    bool focusControl(int id);
    bool setLines(int id, const std::vector<std::string>& utf8Lines);
    int pickedLine(int id) const;

    // Runs the modal loop; the return value once it is closed.
    int run();
    bool running() const { return running_; }
    void setReturnValue(int value) { returnValue_ = value; }
    void finish();
    // dialogRelease from inside a callback: freed when the loop has ended.
    bool releaseWhenDone = false;

protected:
    // Escape and the close box.
    void reject() override;
    // Up and Down in an entry field move the list's pick.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* addControl(const DialogControl& control, const DialogUnits& units);
    void activate(int id);
    void entryEdited(int id);
    void listEvent(int id, int kind);
    bool settingLines_ = false;

    struct Control {
        QWidget* widget = nullptr;
        ControlKind kind = ControlKind::label;
        DialogCallback callback;
    };

    Dialog& handle_;
    std::map<int, Control> controls_;
    QWidget* firstTabStop_ = nullptr;
    int listId_ = noControlId;
    int returnValue_ = 0;
    bool running_ = false;
};

// The control with this id of a dialog's window, for tests that drive it;
// null when there is none.
QWidget* dialogControl(QWidget& window, int id);

}  // namespace veldan
