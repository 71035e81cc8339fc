#include "platform/display.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QString>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/font_options.h"

namespace veldan {

namespace {

struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

const char* program = "";
QtMessageHandler qtHandler = nullptr;
std::atomic<bool> startingUp{false};
std::mutex heldMutex;
std::vector<HeldMessage> held;

[[noreturn]] void endNow() {
    std::fflush(stderr);
    std::_Exit(1);
}

// Qt's words for a display connection that is gone (its X and Wayland
// plugins): what follows is their exit(1).
bool connectionBroke(const QString& message) { return message.contains(QLatin1String("connection broke")); }

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (startingUp.load()) {
        if (type == QtFatalMsg) {
            const char* display = std::getenv("DISPLAY");
            const std::string name = display && *display ? "\"" + std::string(display) + "\"" : "(DISPLAY is not set)";
            std::fprintf(stderr,
                         "%s: cannot open the display %s: set DISPLAY, or QT_QPA_PLATFORM=offscreen for no window\n",
                         program, name.c_str());
            endNow();
        }
        std::lock_guard lock(heldMutex);
        held.push_back({type, context.category ? context.category : "", message});
        return;
    }
    qtHandler(type, context, message);
    if (type != QtDebugMsg && type != QtInfoMsg && connectionBroke(message)) endNow();
}

void endAtExit() {
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace

void watchDisplay(const char* programName) {
    program = programName;
    startingUp = true;
    // Qt's own handler, which writes to standard error, shows the rest.
    const QtMessageHandler previous = qInstallMessageHandler(watchMessages);
    if (previous != watchMessages) qtHandler = previous;
}

void displayOpened() {
    startingUp = false;
    std::vector<HeldMessage> shown;
    {
        std::lock_guard lock(heldMutex);
        shown.swap(held);
    }
    for (const HeldMessage& m : shown) {
        const QMessageLogContext context(nullptr, 0, nullptr, m.category.empty() ? nullptr : m.category.c_str());
        watchMessages(m.type, context, m.text);
    }
}

std::unique_ptr<QApplication> openDisplay(int& argc, char** argv, const char* programName) {
    watchDisplay(programName);
    auto app = std::make_unique<QApplication>(argc, argv);
    displayOpened();
    return app;
}

void endAtAnyExit() {
    // Qt's process-wide caches that the program thread reaches while it
    // draws texts and writes the bitmap are made first, so that they are
    // destroyed after this handler runs, that is never.
    QFontDatabase::families();
    QImageWriter::supportedImageFormats();
    QImage scratch(16, 16, QImage::Format_RGB32);
    QPainter painter(&scratch);
    painter.setFont(QFont(QString::fromLatin1(fallbackFace), 10));
    painter.drawText(0, 12, QStringLiteral("0 N"));
    painter.end();
    std::atexit(endAtExit);
}

}  // namespace veldan
