#include "platform/print.h"

#include <QDir>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <cmath>
#include <cstdint>

#include "platform/canvas.h"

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

void paintRendered(QPainter& painter, const QRect& printable, const Canvas& canvas) {
    const QSize screen(canvas.width(), canvas.height());
    const QRect target = printTarget(printable, screen);
    if (target.isEmpty()) return;
    // At a printer's resolution a whole page could take gigabytes; beyond
    // the limit the screen is drawn as finely as it allows and then scaled
    // onto the page.
    QSize size = target.size();
    const double pixels = static_cast<double>(size.width()) * size.height();
    if (pixels > maxRenderPixels) size = (QSizeF(size) * std::sqrt(maxRenderPixels / pixels)).toSize();
    const QImage image = canvas.render(size.expandedTo(screen));
    painter.save();
    painter.setRenderHint(QPainter::LosslessImageRendering, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, image);
    painter.restore();
}

bool printCanvas(QPrinter& printer, const Canvas& canvas) {
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    paintRendered(painter, painter.viewport(), canvas);
    painter.end();
    return true;
}

}  // namespace veldan
