#include "platform/qt_platform.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "cli/output_format.h"
#include "platform/canvas.h"
#include "platform/display.h"
#include "platform/pixel_blocks.h"
#include "platform/print.h"

namespace veldan {

namespace {

[[noreturn]] void endProcess() {
    std::fflush(nullptr);
    std::_Exit(0);
}

// Parks the calling thread for good: what a stop does to the program thread
// when the window is to stay open.
[[noreturn]] void parkForever() {
    std::mutex m;
    std::condition_variable never;
    std::unique_lock lock(m);
    for (;;) never.wait(lock);
}

int keyStateOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    int state = 0;
    if (buttons & Qt::LeftButton) state |= keyLeftButton;
    if (buttons & Qt::RightButton) state |= keyRightButton;
    if (modifiers & Qt::ShiftModifier) state |= keyShift;
    if (modifiers & Qt::ControlModifier) state |= keyControl;
    return state;
}

std::int16_t toPixel(double v) {
    return static_cast<std::int16_t>(std::clamp(static_cast<int>(std::floor(v)), -32768, 32767));
}

// Qt's degrees of a wheel turn, in eighths, per notch of a common wheel.
constexpr int wheelNotch = 120;

Arrow arrowOf(int key) {
    switch (key) {
        case Qt::Key_Up:
            return Arrow::up;
        case Qt::Key_Down:
            return Arrow::down;
        case Qt::Key_Left:
            return Arrow::left;
        case Qt::Key_Right:
            return Arrow::right;
        default:
            return Arrow::none;
    }
}

// + (and = beside it on many keyboards) zooms in, - out.
int zoomStepsOf(int key) {
    switch (key) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            return 1;
        case Qt::Key_Minus:
            return -1;
        default:
            return 0;
    }
}

// The text on the bar: the mnemonic marked for Qt, any '&' of the text itself
// kept as it reads.
QString menuBarText(const MenuItem& item) {
    QString text = toQString(item.text);
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    if (item.mnemonic) {
        const qsizetype at = text.indexOf(QLatin1Char(item.mnemonic));
        if (at >= 0) text.insert(at, QLatin1Char('&'));
    }
    return text;
}

// Shows the canvas at its own size in logical pixels, device pixel for
// device pixel from the canvas's display image, and feeds the mouse queue.
class CanvasView : public QWidget {
public:
    CanvasView(Canvas& canvas, std::function<void(const UserInput&)> mouse)
        : canvas_(canvas), mouse_(std::move(mouse)) {
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(canvas.width(), canvas.height());
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        // The screen the window is on may have changed.
        if (devicePixelRatio() != canvas_.devicePixelRatio()) canvas_.setDevicePixelRatio(devicePixelRatio());
        if (size() != QSize(canvas_.width(), canvas_.height())) {
            // Resized, the map not yet drawn again: the old one scaled to the new size meanwhile.
            QPoint origin;
            const QImage whole = canvas_.displayRegion(QRect(0, 0, canvas_.width(), canvas_.height()), origin);
            if (whole.isNull()) return;
            QPainter painter(this);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(QRectF(rect()), whole);
            return;
        }
        QPoint origin;
        const QImage part = canvas_.displayRegion(e->rect(), origin);
        if (part.isNull()) return;
        const double s = part.devicePixelRatio();
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QPointF(origin.x() / s, origin.y() / s), part);
    }
    // The canvas pixel under the pointer from the window's unrounded
    // position: Qt rounds the widget's own position to whole logical
    // pixels, which at a ratio above 1 is the neighbour on every other
    // device pixel.
    QPoint canvasPixel(const QSinglePointEvent* e) const {
        const double s = canvas_.devicePixelRatio();
        if (s == 1.0) return {toPixel(e->position().x()), toPixel(e->position().y())};
        const QPoint offset = mapTo(window(), QPoint(0, 0));
        return {std::clamp(logicalPixelOfScene(e->scenePosition().x(), offset.x(), s), -32768, 32767),
                std::clamp(logicalPixelOfScene(e->scenePosition().y(), offset.y(), s), -32768, 32767)};
    }
    MouseEvent pointerEvent(int kind, const QMouseEvent* e) const {
        const QPoint at = canvasPixel(e);
        return {kind, keyStateOf(e->buttons(), e->modifiers()), static_cast<std::int16_t>(at.x()),
                static_cast<std::int16_t>(at.y())};
    }
    void mouseMoveEvent(QMouseEvent* e) override { mouse_(pointerEvent(mouseMove, e)); }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::BackButton || e->button() == Qt::ForwardButton) {
            if (e->button() == Qt::BackButton)
                mouse_(MapRequest{BackRequest{}});
            else
                mouse_(MapRequest{ForwardRequest{}});
            return;
        }
        if (e->button() == Qt::RightButton) {
            showContextMenu(e);
            return;
        }
        if (e->button() != Qt::LeftButton) return;
        mouse_(pointerEvent(mouseLeftDown, e));
    }
    // The right button's menu: what it chooses goes into the queue with the
    // pixel the button was pressed on.
    void showContextMenu(const QMouseEvent* e) {
        const QPoint at = canvasPixel(e);
        QMenu menu(this);
        QAction* copy = menu.addAction(QStringLiteral("Copy position"));
        copy->setShortcut(QKeySequence::Copy);
        menu.addAction(QStringLiteral("Measure from here"));
        const QAction* chosen = menu.exec(e->globalPosition().toPoint());
        if (!chosen) return;
        const auto x = static_cast<std::int16_t>(at.x()), y = static_cast<std::int16_t>(at.y());
        mouse_(chosen == copy ? PointRequest{CopyPositionRequest{x, y}} : PointRequest{MeasureFromRequest{x, y}});
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        mouse_(pointerEvent(mouseLeftUp, e));
    }
    // A touch pad's pinch where the system reports it: a step for each
    // quarter of the scale gained or lost.
    bool event(QEvent* e) override {
        if (e->type() != QEvent::NativeGesture) return QWidget::event(e);
        auto* gesture = static_cast<QNativeGestureEvent*>(e);
        if (gesture->gestureType() != Qt::ZoomNativeGesture) return QWidget::event(e);
        e->accept();
        pinch_ += gesture->value();
        const int steps = static_cast<int>(pinch_ / 0.25);
        if (steps == 0) return true;
        pinch_ -= steps * 0.25;
        mouse_(MapRequest{ZoomRequest{steps, toPixel(gesture->position().x()), toPixel(gesture->position().y())}});
        return true;
    }
    // Off the drawing area the panel goes, as it does for a move beside the
    // map: a print or save from the menu bar then shows no stale panel.
    void leaveEvent(QEvent*) override { mouse_(MouseEvent{mouseMove, 0, -1, -1}); }
    // Fine-grained wheels and touch pads send parts of a notch; a step is
    // made once they add up to one.
    void wheelEvent(QWheelEvent* e) override {
        e->accept();
        wheelAngle_ += e->angleDelta().y();
        const int steps = wheelAngle_ / wheelNotch;
        if (steps == 0) return;
        wheelAngle_ -= steps * wheelNotch;
        const QPoint at = canvasPixel(e);
        mouse_(MapRequest{ZoomRequest{steps, static_cast<std::int16_t>(at.x()), static_cast<std::int16_t>(at.y())}});
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->matches(QKeySequence::Copy)) {
            e->accept();
            const QPoint at = mapFromGlobal(QCursor::pos());
            if (rect().contains(at))
                mouse_(PointRequest{
                    CopyPositionRequest{static_cast<std::int16_t>(at.x()), static_cast<std::int16_t>(at.y())}});
            return;
        }
        if (const int steps = zoomStepsOf(e->key());
            steps != 0 && !(e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier))) {
            e->accept();
            const QPoint at = mapFromGlobal(QCursor::pos());
            const bool inside = rect().contains(at);
            mouse_(MapRequest{ZoomRequest{steps, static_cast<std::int16_t>(inside ? at.x() : -1),
                                          static_cast<std::int16_t>(inside ? at.y() : -1), true}});
            return;
        }
        const Arrow arrow = arrowOf(e->key());
        if (arrow == Arrow::none || (e->modifiers() & ~Qt::KeypadModifier)) {
            QWidget::keyPressEvent(e);
            return;
        }
        e->accept();
        mouse_(MapRequest{PanRequest{arrow}});
    }

private:
    Canvas& canvas_;
    std::function<void(const UserInput&)> mouse_;
    int wheelAngle_ = 0;
    double pinch_ = 0.0;
};

}  // namespace

// Calls from the program thread for the GUI thread. They pass through this
// queue under its mutex, and Qt's event only wakes the GUI thread, so that
// the hand-off is ordered by a lock that ThreadSanitizer sees; the event
// carries nothing that the GUI thread reads: the queue it names is the
// receiver, made on the GUI thread.
struct QtPlatform::GuiCalls : QObject {
    struct Call {
        const std::function<void()>* fn;
        bool done = false;
    };
    std::mutex mutex;
    std::condition_variable done;
    std::deque<Call*> queue;

    // Posted under the lock, which the GUI thread takes before it runs the
    // calls and frees the event: the event is then ordered before both.
    void wake() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }

protected:
    void customEvent(QEvent* /*wake*/) override {
        std::unique_lock lock(mutex);
        while (!queue.empty()) {
            Call* call = queue.front();
            queue.pop_front();
            lock.unlock();
            (*call->fn)();
            lock.lock();
            call->done = true;
            done.notify_all();
        }
    }
};

// The window manager's close button on the main window. Qt drops that
// request while a modal window (the input dialog, a message box) blocks the
// main window, but closing the window ends the program at any time; on X the
// request is seen here, before Qt drops it.
class QtPlatform::CloseRequests : public QAbstractNativeEventFilter {
public:
    CloseRequests(xcb_connection_t* connection, xcb_window_t window, QtPlatform& platform)
        : protocols_(atom(connection, "WM_PROTOCOLS")),
          deleteWindow_(atom(connection, "WM_DELETE_WINDOW")),
          window_(window),
          platform_(platform) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) override {
        if (eventType != "xcb_generic_event_t" || protocols_ == XCB_ATOM_NONE) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->window == window_ && client->format == 32 && client->type == protocols_ &&
            client->data.data32[0] == deleteWindow_)
            platform_.closeWindow();
        return false;
    }

private:
    static xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        if (!reply) return XCB_ATOM_NONE;
        const xcb_atom_t value = reply->atom;
        std::free(reply);
        return value;
    }

    xcb_atom_t protocols_;
    xcb_atom_t deleteWindow_;
    xcb_window_t window_;
    QtPlatform& platform_;
};

// Wakes the GUI thread to repaint what changed, as GuiCalls wakes it for
// calls: posted under a lock that the GUI thread takes before the event is
// freed, and carrying nothing, so that ThreadSanitizer sees the order.
struct RepaintWaker : QObject {
    std::mutex mutex;
    std::function<void()> repaint;  // set before the program thread starts

    void wake() {
        std::lock_guard lock(mutex);
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

protected:
    void customEvent(QEvent* /*wake*/) override {
        { std::lock_guard lock(mutex); }
        repaint();
    }
};

class QtPlatform::Window : public QMainWindow {
public:
    explicit Window(QtPlatform& platform) : platform_(platform) {
        scroll_ = new QScrollArea(this);
        scroll_->setWidgetResizable(false);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view_ = new CanvasView(platform.canvas(), [&platform](const UserInput& e) { platform.pushInput(e); });
        scroll_->setWidget(view_);
        // The arrow keys move the map, not the scroll bars.
        scroll_->setFocusPolicy(Qt::NoFocus);
        setCentralWidget(scroll_);
        view_->setFocus();
        // The canvas tells once per change that it has changed; the area is
        // taken only here, so any number of changes before this runs are one
        // repaint, and the repaint follows the change at once.
        repaintWaker_.repaint = [this] {
            const QRect changed = platform_.canvas().takeChanged();
            if (!changed.isEmpty()) view_->repaint(changed);
        };
        platform.canvas().setChangeListener([waker = &repaintWaker_] { waker->wake(); });
    }
    ~Window() override { platform_.canvas().setChangeListener({}); }

    void fitCanvas() {
        if (!following_) view_->setFixedSize(platform_.canvas().width(), platform_.canvas().height());
    }
    // The drawing area fills the window; its size, once it has stayed so a
    // moment, goes to the program as a request.
    void follow(std::function<void(QSize)> settled) {
        following_ = true;
        settled_ = std::move(settled);
        view_->setMinimumSize(0, 0);
        view_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        scroll_->setWidgetResizable(true);
        settle_.setSingleShot(true);
        settle_.setInterval(300);
        QObject::connect(&settle_, &QTimer::timeout, this, [this] { settled_(scroll_->viewport()->size()); });
    }
    // A line under the drawing area: a label, which the menus' passing tips
    // hide only while they show.
    void showStatusLine() {
        if (status_) return;
        status_ = new QLabel(statusBar());
        statusBar()->addWidget(status_, 1);
        statusBar()->setSizeGripEnabled(false);
        statusBar()->show();
    }
    void setStatusText(const QString& text) {
        if (status_) status_->setText(text);
    }
    int statusLineHeight() const { return status_ ? statusBar()->sizeHint().height() : 0; }
    // The drawing area as the layout gives it, without room for scroll bars.
    QSize viewportSize() {
        if (layout()) layout()->activate();
        return scroll_->maximumViewportSize();
    }

protected:
    void closeEvent(QCloseEvent* e) override {
        e->accept();
        platform_.closeWindow();
    }
    void resizeEvent(QResizeEvent* e) override {
        QMainWindow::resizeEvent(e);
        if (following_) settle_.start();
    }

private:
    QtPlatform& platform_;
    bool following_ = false;
    QTimer settle_;
    std::function<void(QSize)> settled_;
    QScrollArea* scroll_;
    CanvasView* view_;
    QLabel* status_ = nullptr;
    RepaintWaker repaintWaker_;
};

QtPlatform::QtPlatform(const WindowSize& size)
    : guiCalls_(std::make_unique<GuiCalls>()), window_(std::make_unique<Window>(*this)) {
    rebuildMenuBar();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) window_->setGeometry(screen->availableGeometry());
    keptSize_ = size.width > 0 && size.height > 0 && !size.maximized;
    const bool keptSize = keptSize_;
    if (keptSize) {
        const QSize available = screen ? screen->availableGeometry().size() : QSize(size.width, size.height);
        window_->resize(std::min(size.width, available.width()), std::min(size.height, available.height()));
        window_->show();
    } else {
        window_->showMaximized();
    }
    // Let the window manager place and size the window before the program
    // asks how large its drawing area is.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (window_->isVisible() && (keptSize || window_->isMaximized()) && settle.elapsed() > 100) break;
    }
    // The offscreen platform offers the X interface too, without a connection.
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 && x11->connection() && QGuiApplication::platformName() == QLatin1String("xcb")) {
        closeRequests_ =
            std::make_unique<CloseRequests>(x11->connection(), static_cast<xcb_window_t>(window_->winId()), *this);
        QCoreApplication::instance()->installNativeEventFilter(closeRequests_.get());
    }
}

QtPlatform::~QtPlatform() = default;

QMainWindow& QtPlatform::window() { return *window_; }

void QtPlatform::run(std::function<void(Platform&)> flow) {
    endAtAnyExit();
    std::thread program([this, flow = std::move(flow)] { flow(*this); });
    program.detach();
    QApplication::exec();
    endProcess();
}

void QtPlatform::runOnGuiThread(const std::function<void()>& fn) {
    if (QThread::currentThread() == window_->thread()) {
        fn();
        return;
    }
    GuiCalls& calls = *guiCalls_;
    GuiCalls::Call call{&fn};
    std::unique_lock lock(calls.mutex);
    calls.queue.push_back(&call);
    calls.wake();
    calls.done.wait(lock, [&call] { return call.done; });
}

void QtPlatform::configureWindow(WindowConfig& config) {
    runOnGuiThread([&] {
        QSize area = window_->viewportSize();
        if (area.width() < 100 || area.height() < 100) {
            // Not laid out yet: the screen less the menu bar and a frame.
            const QScreen* screen = QGuiApplication::primaryScreen();
            const QSize avail = screen ? screen->availableGeometry().size() : QSize(800, 600);
            const int title = window_->style()->pixelMetric(QStyle::PM_TitleBarHeight);
            area = QSize(avail.width(), avail.height() - title - window_->menuBar()->sizeHint().height() -
                                            window_->statusLineHeight());
        }
        const int width =
            std::clamp(config.pixelWidth < 0 ? area.width() : std::min<int>(config.pixelWidth, area.width()), 1, 32767);
        const int height = std::clamp(
            config.pixelHeight < 0 ? area.height() : std::min<int>(config.pixelHeight, area.height()), 1, 32767);
        canvas().setDevicePixelRatio(window_->devicePixelRatio());
        canvas().resize(width, height);
        window_->fitCanvas();
        config.pixelWidth = static_cast<std::int16_t>(width);
        config.pixelHeight = static_cast<std::int16_t>(height);
        const auto end = config.title.find_last_not_of(' ');
        window_->setWindowTitle(toQString(end == std::string::npos ? std::string() : config.title.substr(0, end + 1)));
    });
}

void QtPlatform::setWindowState(WindowPart /*part*/, int state) {
    // The frame and the graphics window are one QMainWindow here; one shown
    // at the size kept from the last run stays so.
    if (state != windowMaximized) return;
    if (!keptSize_) runOnGuiThread([this] { window_->showMaximized(); });
}

void QtPlatform::followWindowSize() {
    runOnGuiThread([this] {
        window_->follow([this](QSize size) { pushInput(MapRequest{ResizeRequest{size.width(), size.height()}}); });
    });
}

void QtPlatform::resizeScreen(int width, int height) {
    runOnGuiThread([&] {
        canvas().resize(width, height);
        window_->fitCanvas();
    });
}

void QtPlatform::showStatusLine() {
    runOnGuiThread([this] { window_->showStatusLine(); });
}

void QtPlatform::setStatusText(std::string_view text) {
    const QString qtext = toQString(text);
    runOnGuiThread([&] { window_->setStatusText(qtext); });
}

// Qt gives the physical density in logical pixels per inch.
ScreenDensity QtPlatform::screenDensity() {
    ScreenDensity density;
    runOnGuiThread([&] {
        const QScreen* screen = window_->screen();
        if (!screen) return;
        density.devicePixelRatio = screen->devicePixelRatio();
        if (screen->physicalSize().width() > 0)
            density.dotsPerInch = screen->physicalDotsPerInch() * density.devicePixelRatio;
    });
    return density;
}

void QtPlatform::closeWindow() {
    if (closingHook_) closingHook_(windowSize(), saveOptions_);
    endProcess();
}

WindowSize QtPlatform::windowSize() {
    WindowSize size;
    runOnGuiThread([&] {
        size.width = window_->width();
        size.height = window_->height();
        size.maximized = window_->isMaximized();
    });
    return size;
}

UserInput QtPlatform::nextInput() {
    UserInput input;
    popInput(input, true);
    return input;
}

int QtPlatform::messageBox(std::string_view text, std::string_view caption, int /*type*/) {
    const QString qtext = toQString(text);
    const QString qcaption = toQString(caption);
    runOnGuiThread([&] {
        const bool serious = qcaption == QLatin1String("Error") || qcaption == QLatin1String("Resolution");
        QMessageBox box(serious ? QMessageBox::Warning : QMessageBox::Information, qcaption, qtext, QMessageBox::Ok,
                        window_.get());
        box.exec();
    });
    return 1;  // OK
}

int QtPlatform::askChoice(std::string_view text, std::string_view caption, const std::vector<std::string>& buttons) {
    if (buttons.empty()) return QtPlatform::messageBox(text, caption, messageOk), 0;
    const QString qtext = toQString(text);
    const QString qcaption = toQString(caption);
    int chosen = static_cast<int>(buttons.size()) - 1;
    runOnGuiThread([&] {
        QMessageBox box(QMessageBox::Information, qcaption, qtext, QMessageBox::NoButton, window_.get());
        std::vector<QAbstractButton*> added;
        for (std::size_t k = 0; k < buttons.size(); ++k) {
            const bool last = k + 1 == buttons.size();
            added.push_back(
                box.addButton(toQString(buttons[k]), last ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
        }
        box.setEscapeButton(added.back());
        box.setDefaultButton(qobject_cast<QPushButton*>(added.front()));
        box.exec();
        for (std::size_t k = 0; k < added.size(); ++k)
            if (box.clickedButton() == added[k]) chosen = static_cast<int>(k);
    });
    return chosen;
}

std::string QtPlatform::chooseFolder(std::string_view caption) {
    const QString qcaption = toQString(caption);
    QString folder;
    runOnGuiThread([&] { folder = QFileDialog::getExistingDirectory(window_.get(), qcaption, QDir::currentPath()); });
    return folder.toStdString();
}

void QtPlatform::stopProgram() {
    if (exitMode() == exitModeCloseAtStop) endProcess();
    // Otherwise the window stays until the user closes it.
    if (QThread::currentThread() == window_->thread()) {
        QApplication::exec();
        endProcess();
    }
    parkForever();
}

QWidget* QtPlatform::dialogParent() { return window_.get(); }

void QtPlatform::menusChanged() {
    runOnGuiThread([this] { rebuildMenuBar(); });
}

void QtPlatform::rebuildMenuBar() {
    QMenuBar* bar = window_->menuBar();
    bar->clear();
    for (const Menu& menu : menus()) {
        const bool enabled = menu.title.state == menuItemEnabled;
        if (menu.entries.empty()) {
            QAction* action = bar->addAction(menuBarText(menu.title));
            action->setEnabled(enabled);
            action->setShortcut(QKeySequence(toQString(menu.title.shortcut)));
            const MenuAction what = menu.title.action;
            QObject::connect(action, &QAction::triggered, window_.get(), [this, what] { runMenuAction(what); });
            continue;
        }
        QMenu* drop = bar->addMenu(menuBarText(menu.title));
        drop->setEnabled(enabled);
        for (const MenuItem& item : menu.entries) {
            QAction* action = drop->addAction(menuBarText(item));
            action->setEnabled(item.state == menuItemEnabled);
            action->setShortcut(QKeySequence(toQString(item.shortcut)));
            action->setCheckable(item.checkable);
            action->setChecked(item.checked);
            const MenuAction what = item.action;
            QObject::connect(action, &QAction::triggered, window_.get(), [this, what] { runMenuAction(what); });
        }
    }
}

void QtPlatform::runMenuAction(MenuAction action) {
    switch (action) {
        case MenuAction::exit:
            closeWindow();
        case MenuAction::print: {
            // At the printer's own resolution, where texts are drawn sharp.
            QPrinter printer(QPrinter::HighResolution);
            setUpScreenPrinter(printer, QSize(canvas().width(), canvas().height()));
            // Where the other save dialogs open, when the map names its files.
            const SaveOptions& place = saveOptions_;
            if (!place.name.empty())
                printer.setOutputFileName(QDir(place.folder.empty() ? QDir::currentPath() : toQString(place.folder))
                                              .absoluteFilePath(toQString(place.name) + QStringLiteral(".pdf")));
            printScreen(printer);
            if (!place.name.empty() && printer.outputFormat() == QPrinter::PdfFormat &&
                !printer.outputFileName().isEmpty())
                saveOptions_.folder = QFileInfo(printer.outputFileName()).absolutePath().toStdString();
            break;
        }
        case MenuAction::saveBitmap:
            saveScreenAs();
            break;
        case MenuAction::about:
            QMessageBox::information(window_.get(), QStringLiteral("About"), toQString(aboutText()));
            break;
        case MenuAction::newMap:
            pushInput(MapRequest{NewMapRequest{}});
            break;
        case MenuAction::goTo:
            pushInput(MapRequest{GoToRequest{}});
            break;
        case MenuAction::back:
            pushInput(MapRequest{BackRequest{}});
            break;
        case MenuAction::forward:
            pushInput(MapRequest{ForwardRequest{}});
            break;
        case MenuAction::largeMap: {
            // The other layout than the one the program last took up: clicks
            // made while a map is built ask for the same, not for a change
            // back.
            bool large = false;
            for (const Menu& menu : menus())
                for (const MenuItem& item : menu.entries)
                    if (item.action == MenuAction::largeMap) large = item.checked;
            pushInput(MapRequest{LayoutRequest{!large}});
            break;
        }
        case MenuAction::exportGeoTiff:
            pushInput(MapRequest{ExportRequest{}});
            break;
        case MenuAction::dataFolder:
            pushInput(MapRequest{DataFolderRequest{}});
            break;
        case MenuAction::help:
            showHelp();
            break;
        case MenuAction::placeNames: {
            // As for the layout: the other choice than the one last taken up.
            bool on = false;
            for (const Menu& menu : menus())
                for (const MenuItem& item : menu.entries)
                    if (item.action == MenuAction::placeNames) on = item.checked;
            pushInput(MapRequest{PlaceNamesRequest{!on}});
            break;
        }
        case MenuAction::none:
            break;
    }
}

void QtPlatform::showHelp() {
    if (helpText().empty()) return;
    QDialog dialog(window_.get());
    dialog.setWindowTitle(QStringLiteral("Help"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QPlainTextEdit(toQString(helpText()), &dialog);
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    const QFontMetrics metrics(text->font());
    dialog.resize(metrics.horizontalAdvance(QString(112, QLatin1Char('M'))),
                  std::min(metrics.lineSpacing() * 40, window_->height()));
    dialog.exec();
}

void QtPlatform::printScreen(QPrinter& printer) {
    QPrintDialog dialog(&printer, window_.get());
    if (dialog.exec() != QDialog::Accepted) return;
    printTo(printer);
}

bool QtPlatform::printTo(QPrinter& printer) {
    if (printCanvas(printer, canvas())) return true;
    QMessageBox::warning(window_.get(), QStringLiteral("Print screen"),
                         QStringLiteral("The printer could not be started."));
    return false;
}

namespace {

// The ending of one of the filters' formats stays; a name with none (or
// with another, such as "a.jpg" or "55.68N") takes the chosen filter's.
QString runSaveDialog(QWidget* parent, const QString& title, const std::vector<SaveFilter>& filters,
                      SaveOptions& options) {
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QStringList names;
    for (const SaveFilter& f : filters) names << QString::fromLatin1(f.filter);
    dialog.setNameFilters(names);
    std::size_t first = 0;
    for (std::size_t k = 0; k < filters.size(); ++k)
        if (options.defaultSuffix == filters[k].suffix) first = k;
    if (!filters.empty()) dialog.selectNameFilter(names.at(static_cast<qsizetype>(first)));
    dialog.setDirectory(options.folder.empty() ? QDir::currentPath() : toQString(options.folder));
    if (!options.name.empty() && !filters.empty())
        dialog.selectFile(toQString(options.name) + QLatin1Char('.') + QString::fromLatin1(filters[first].suffix));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    QString path = dialog.selectedFiles().constFirst();
    const qsizetype chosen = names.indexOf(dialog.selectedNameFilter());
    std::string why;
    const std::optional<OutputFormat> asked = outputFormatOf(path.toStdString(), why);
    bool offered = false;
    for (const SaveFilter& f : filters) offered |= asked && asked == outputFormatOf(std::string("a.") + f.suffix, why);
    if (!offered && !filters.empty())
        path +=
            QLatin1Char('.') + QString::fromLatin1(filters[static_cast<std::size_t>(chosen < 0 ? 0 : chosen)].suffix);
    options.folder = QFileInfo(path).absolutePath().toStdString();
    return path;
}

}  // namespace

void QtPlatform::saveScreenAs() {
    const QString path =
        runSaveDialog(window_.get(), QStringLiteral("Save screen as"), screenImageFilters(), saveOptions_);
    if (!path.isEmpty()) saveScreenTo(path);
}

std::string QtPlatform::askSaveFileName(std::string_view title, const std::vector<SaveFilter>& filters) {
    std::string chosen;
    const QString qtitle = toQString(title);
    runOnGuiThread([&] { chosen = runSaveDialog(window_.get(), qtitle, filters, saveOptions_).toStdString(); });
    return chosen;
}

bool QtPlatform::saveScreenTo(const QString& path) {
    QString error;
    if (canvas().saveRegion(path, 0, 0, canvas().width() - 1, canvas().height() - 1, &error)) return true;
    QMessageBox::warning(window_.get(), QStringLiteral("Save screen as"),
                         QStringLiteral("The screen could not be saved as %1: %2").arg(path, error));
    return false;
}

}  // namespace veldan
