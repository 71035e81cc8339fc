#include "platform/print.h"

#include <QDir>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <cstdint>

namespace veldan {

QRect printTarget(const QRect& printable, const QSize& image) {
    if (image.isEmpty() || printable.isEmpty()) return {};
    const std::int64_t pw = printable.width(), ph = printable.height();
    const std::int64_t iw = image.width(), ih = image.height();
    std::int64_t w = pw, h = ph;
    // Cross-multiplied so that an exact fit is not lost to a rounded ratio.
    if (iw * ph >= ih * pw)
        h = (pw * ih * 2 + iw) / (iw * 2);  // width fills the area, height rounded
    else
        w = (ph * iw * 2 + ih) / (ih * 2);
    const int x = printable.x() + static_cast<int>((pw - w) / 2);
    const int y = printable.y() + static_cast<int>((ph - h) / 2);
    return {x, y, static_cast<int>(w), static_cast<int>(h)};
}

void setUpScreenPrinter(QPrinter& printer, const QSize& screen) {
    // A name ending in .pdf turns the printer into a PDF writer; back to the
    // native format the dialog offers the default printer first again (on a
    // system without printers the format stays PDF), and keeps the file for
    // when the user picks printing to a file.
    printer.setOutputFileName(QDir::current().absoluteFilePath(QString::fromLatin1(printFileName)));
    printer.setOutputFormat(QPrinter::NativeFormat);
    printer.setPageOrientation(screen.width() > screen.height() ? QPageLayout::Landscape : QPageLayout::Portrait);
}

void paintFitted(QPainter& painter, const QRect& printable, const QImage& image) {
    const QRect target = printTarget(printable, image.size());
    if (target.isEmpty()) return;
    painter.setRenderHint(QPainter::LosslessImageRendering, true);
    painter.drawImage(target, image);
}

bool printImage(QPrinter& printer, const QImage& image) {
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    // Without full-page mode the device is the printable area.
    paintFitted(painter, painter.viewport(), image);
    painter.end();
    return true;
}

}  // namespace veldan
