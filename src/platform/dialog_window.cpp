#include "platform/dialog_window.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QValidator>
#include <algorithm>
#include <cmath>

#include "platform/canvas.h"
#include "platform/dialog.h"
#include "platform/font_options.h"

namespace veldan {

namespace {

constexpr int cancelId = 2;

// Turns letters into capitals as they arrive, typed or pasted; it never
// refuses anything, so the field keeps no filter of its own. One character
// at a time, so that no letter becomes two (as a whole-string upper case
// makes SS of sharp s) and the cursor stays where it was.
class CapitalsValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& /*pos*/) const override {
        for (QChar& c : input) c = c.toUpper();
        return Acceptable;
    }
};

}  // namespace

QFont dialogFont(const DialogTemplate& dialogTemplate) {
    QString face = toQString(dialogTemplate.fontFace);
    if (face.isEmpty() || !QFontDatabase::families().contains(face, Qt::CaseInsensitive))
        face = QString::fromLatin1(fallbackFace);
    QFont font(face);
    font.setPointSize(dialogTemplate.fontPoints > 0 ? dialogTemplate.fontPoints : 8);
    return font;
}

DialogUnits dialogUnitsOf(const QFont& font) {
    const QFontMetricsF metrics(font);
    const double letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {letters / 52.0, static_cast<int>(std::ceil(metrics.height()))};
}

DialogWindow::DialogWindow(const DialogTemplate& dialogTemplate, Dialog& handle, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      handle_(handle) {
    setModal(true);
    setWindowTitle(toQString(dialogTemplate.caption));
    setFont(dialogFont(dialogTemplate));
    const DialogUnits units = dialogUnitsOf(font());
    setFixedSize(units.toPixelsX(dialogTemplate.width), units.toPixelsY(dialogTemplate.height));

    QWidget* previous = nullptr;
    for (const DialogControl& control : dialogTemplate.controls) {
        QWidget* widget = addControl(control, units);
        if (!control.tabStop) {
            if (widget->focusPolicy() & Qt::TabFocus) widget->setFocusPolicy(Qt::ClickFocus);
            continue;
        }
        widget->setFocusPolicy(Qt::StrongFocus);
        if (previous)
            setTabOrder(previous, widget);
        else
            firstTabStop_ = widget;
        previous = widget;
    }
}

QWidget* DialogWindow::addControl(const DialogControl& control, const DialogUnits& units) {
    const PixelRect r = units.toPixels(control.x, control.y, control.width, control.height);
    const QString text = toQString(control.text);
    QWidget* widget = nullptr;
    switch (control.kind) {
        case ControlKind::entryField: {
            auto* edit = new QLineEdit(text, this);
            // No length limit of its own: what may stay is the callback's call.
            edit->setMaxLength(32767);
            if (control.capitals) edit->setValidator(new CapitalsValidator(edit));
            const int id = control.id;
            // textEdited, not textChanged: only the user's changes count, not
            // the program's setText.
            connect(edit, &QLineEdit::textEdited, this, [this, id] { entryEdited(id); });
            edit->installEventFilter(this);
            widget = edit;
            break;
        }
        case ControlKind::pushButton: {
            auto* button = new QPushButton(text, this);
            button->setAutoDefault(true);
            button->setDefault(control.defaultButton);
            const int id = control.id;
            connect(button, &QPushButton::clicked, this, [this, id] { activate(id); });
            widget = button;
            break;
        }
        case ControlKind::label: {
            auto* label = new QLabel(text, this);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment((control.rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
            label->setWordWrap(control.wordWrap);
            widget = label;
            break;
        }
        case ControlKind::list: {
            auto* list = new QListWidget(this);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            const int id = control.id;
            listId_ = id;
            connect(list, &QListWidget::currentRowChanged, this, [this, id] { listEvent(id, dialogPickChanged); });
            connect(list, &QListWidget::itemActivated, this, [this, id] { listEvent(id, dialogClicked); });
            widget = list;
            break;
        }
    }
    widget->setGeometry(r.x, r.y, r.width, r.height);
    if (control.id != noControlId) {
        widget->setObjectName(QString::number(control.id));
        controls_[control.id] = Control{widget, control.kind, {}};
    }
    return widget;
}

QWidget* DialogWindow::control(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second.widget;
}

bool DialogWindow::setControlText(int id, const QString& text) {
    QWidget* widget = control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(text);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        button->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(text);
    } else {
        return false;
    }
    return true;
}

QString DialogWindow::controlText(int id) const {
    QWidget* widget = control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    return {};
}

bool DialogWindow::setCallback(int id, DialogCallback callback) {
    const auto it = controls_.find(id);
    if (it == controls_.end() || it->second.kind == ControlKind::label) return false;
    it->second.callback = std::move(callback);
    return true;
}

bool DialogWindow::focusControl(int id) {
    QWidget* widget = control(id);
    if (!widget || widget->focusPolicy() == Qt::NoFocus) return false;
    widget->setFocus(Qt::OtherFocusReason);
    // As Tab leaves a field, so that what is typed next replaces the entry.
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->selectAll();
    return true;
}

bool DialogWindow::setLines(int id, const std::vector<std::string>& utf8Lines) {
    auto* list = qobject_cast<QListWidget*>(control(id));
    if (!list) return false;
    settingLines_ = true;
    list->clear();
    for (const std::string& line : utf8Lines) list->addItem(QString::fromStdString(line));
    list->setCurrentRow(-1);
    settingLines_ = false;
    return true;
}

int DialogWindow::pickedLine(int id) const {
    auto* list = qobject_cast<QListWidget*>(control(id));
    return list ? list->currentRow() : -1;
}

bool DialogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && listId_ != noControlId && qobject_cast<QLineEdit*>(watched)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* list = qobject_cast<QListWidget*>(control(listId_));
        if (list && list->count() > 0 && (key == Qt::Key_Down || key == Qt::Key_Up)) {
            const int row = list->currentRow();
            list->setCurrentRow(key == Qt::Key_Down ? std::min(row + 1, list->count() - 1) : std::max(row - 1, 0));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void DialogWindow::listEvent(int id, int kind) {
    if (settingLines_) return;
    const auto it = controls_.find(id);
    if (it == controls_.end() || !it->second.callback) return;
    const DialogCallback callback = it->second.callback;
    callback(handle_, id, kind);
}

int DialogWindow::run() {
    running_ = true;
    if (firstTabStop_) firstTabStop_->setFocus(Qt::TabFocusReason);
    exec();
    running_ = false;
    return returnValue_;
}

void DialogWindow::finish() { done(returnValue_); }

void DialogWindow::reject() { activate(cancelId); }

void DialogWindow::activate(int id) {
    const auto it = controls_.find(id);
    if (it != controls_.end() && it->second.callback) {
        // A copy: the callback may replace itself.
        const DialogCallback callback = it->second.callback;
        callback(handle_, id, dialogClicked);
        return;
    }
    returnValue_ = id;
    finish();
}

void DialogWindow::entryEdited(int id) {
    const auto it = controls_.find(id);
    if (it == controls_.end() || !it->second.callback) return;
    const DialogCallback callback = it->second.callback;
    callback(handle_, id, dialogTextChanged);
}

QWidget* dialogControl(QWidget& window, int id) {
    auto* dialog = dynamic_cast<DialogWindow*>(&window);
    return dialog ? dialog->control(id) : nullptr;
}

}  // namespace veldan
