#include <QApplication>

#include "app/startup.h"
#include "platform/qt_platform.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    veldan::QtPlatform platform;
    platform.run([](veldan::Platform& p) { veldan::runMainFlow(p); });
}
