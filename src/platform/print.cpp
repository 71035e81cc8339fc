#include "platform/print.h"

#include <QDir>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/canvas.h"
#include "platform/font_options.h"
#include "platform/pixel_blocks.h"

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

QImage renderScreen(const Canvas& canvas, const QSize& size) {
    std::vector<Canvas::LiveText> texts;
    const QImage logical = canvas.withoutLiveTexts(texts);
    QImage out(size, QImage::Format_RGB32);
    if (out.isNull() || logical.isNull()) return out;
    const double sx = static_cast<double>(size.width()) / logical.width();
    const double sy = static_cast<double>(size.height()) / logical.height();
    scaleBlocks(logical, {0, 0, logical.width() - 1, logical.height() - 1}, out, sx, sy);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    for (const Canvas::LiveText& t : texts) {
        const QFont font = scaledFont(t.font, sy);
        // No further than a pixel beyond what the text covered, so that it
        // does not reach over what was drawn beside it later.
        const QRect box = t.box.adjusted(-1, -1, 1, 1);
        painter.setClipRect(QRect(QPoint(scaledEdge(box.left(), sx), scaledEdge(box.top(), sy)),
                                  QPoint(scaledEdge(box.right() + 1, sx) - 1, scaledEdge(box.bottom() + 1, sy) - 1)));
        painter.setFont(font);
        painter.setPen(QColor(t.rgb));
        painter.drawText(scaledEdge(t.x, sx), scaledEdge(t.y, sy) + QFontMetrics(font).ascent(), t.text);
    }
    painter.end();
    return out;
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
    const QImage image = renderScreen(canvas, size.expandedTo(screen));
    painter.save();
    painter.setRenderHint(QPainter::LosslessImageRendering, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, image);
    painter.restore();
}

bool printCanvas(QPrinter& printer, const Canvas& canvas) {
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    // Without full-page mode the device is the printable area.
    paintRendered(painter, painter.viewport(), canvas);
    painter.end();
    return true;
}

}  // namespace veldan
