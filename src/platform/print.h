// "Print screen": the screen on one page, as large as the printable area
// allows, drawn afresh at the page's resolution. Qt only; the window's menu
// action uses it.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;
class QPrinter;

namespace veldan {

// The file that printing to PDF offers first: in the working directory,
// where the viewer also saves VELDAN.BMP.
inline constexpr const char* printFileName = "VELDAN.pdf";

// Where an image of size image goes on a page whose printable area is
// printable (device pixels): the largest rectangle of the image's
// proportions inside it, centred. Empty for an empty image or area.
QRect printTarget(const QRect& printable, const QSize& image);

// The menu's printer before its dialog opens: the default printer, landscape
// for a screen wider than tall, and the PDF file offered in the working
// directory.
void setUpScreenPrinter(QPrinter& printer, const QSize& screen);

class Canvas;

// Drawing the screen afresh for a page takes at most this many pixels.
inline constexpr double maxRenderPixels = 24e6;

// The screen drawn afresh at size device pixels: cells as uniform blocks,
// texts drawn with their fonts at that resolution, as far as no later
// drawing went over them (those stay as they are shown).
QImage renderScreen(const Canvas& canvas, const QSize& size);

// The screen drawn afresh at the resolution of its target on the page
// (printTarget of printable, up to maxRenderPixels, never below the screen's
// own size) and placed there losslessly: cells as uniform blocks, texts
// drawn at that resolution.
void paintRendered(QPainter& painter, const QRect& printable, const Canvas& canvas);

// "Print screen" of the canvas on printer's first page; false when the
// printer does not start.
bool printCanvas(QPrinter& printer, const Canvas& canvas);

}  // namespace veldan
