// Answering modal windows from a test. A modal window runs its own event
// loop, so the test cannot act after the call that opens it; a timer of this
// script looks for it and acts from inside that loop.
//
//   veldan::test::ModalScript script;
//   script.expect<QMessageBox>([&](QMessageBox& box) { text = box.text(); box.accept(); });
//   platform.saveScreenTo(path);  // returns once the box is answered
//
// A modal window that no step expects is closed and counted in unexpected(),
// so that a test fails instead of hanging.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace veldan::test {

// Types a path into a file dialog's name field, as a user would.
// QFileDialog::selectFile leaves the field as it is once it has the focus,
// which depends on how soon the window was activated: the dialog then gives
// its folder instead of the file.
inline void typeFileName(QFileDialog& dialog, const QString& path) {
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(path);
}

// The timeout only ends a wait for a window that never comes: far beyond
// what a loaded machine takes to open one.
class ModalScript {
public:
    explicit ModalScript(int timeoutMs = 120000) : timeoutMs_(timeoutMs) {
        clock_.start();
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    // The next modal window must be a W; act answers it.
    template <typename W>
    void expect(std::function<void(W&)> act) {
        steps_.push_back([act = std::move(act)](QWidget& w) {
            W* typed = qobject_cast<W*>(&w);
            if (!typed) return false;
            act(*typed);
            return true;
        });
    }

    bool done() const { return steps_.empty(); }
    // Window titles of the modal windows that came unexpected or of the
    // wrong type, or "(timeout)" when an expected one never came.
    const std::vector<std::string>& unexpected() const { return unexpected_; }

private:
    static void dismiss(QWidget& w) {
        if (auto* dialog = qobject_cast<QDialog*>(&w))
            dialog->reject();
        else
            w.close();
    }

    void poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (w && w->isVisible() && w != handled_) {
            handled_ = w;
            if (steps_.empty() || !steps_.front()(*w)) {
                unexpected_.push_back(w->windowTitle().toStdString());
                dismiss(*w);
            }
            if (!steps_.empty() && handled_ == w) steps_.pop_front();
            return;
        }
        if (!steps_.empty() && clock_.elapsed() > timeoutMs_) {
            unexpected_.push_back("(timeout)");
            steps_.clear();
        }
    }

    int timeoutMs_;
    QElapsedTimer clock_;
    QTimer timer_;
    QPointer<QWidget> handled_;
    std::deque<std::function<bool(QWidget&)>> steps_;
    std::vector<std::string> unexpected_;
};

}  // namespace veldan::test
