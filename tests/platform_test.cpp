/*
 * Drives the drawing, font, menu, input, window and printing code through its public calls and
 * checks the result pixel by pixel, event by event or byte by byte. Most drawing tests paint on a
 * HeadlessPlatform and read the canvas back through pixel() or a snapshot; the window tests send
 * synthetic Qt events to a QtPlatform's view and take what arrives from its input queue. Two
 * images matter throughout: the logical one, a pixel per program coordinate, and the display one
 * at the device pixel ratio. Several tests compare two platforms given the same drawScene, so both
 * must receive the same calls in the same order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPrinter>
#include <QScrollArea>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <cmath>
#include <filesystem>
#include <thread>

#include "app/menus.h"
#include "platform/canvas.h"
#include "platform/font_options.h"
#include "platform/headless_platform.h"
#include "platform/image_file.h"
#include "platform/pixel_blocks.h"
#include "platform/print.h"
#include "platform/qt_platform.h"
#include "support/files.h"

namespace veldan {
namespace {

constexpr Colour red = 0x0000FF;  // 0x00BBGGRR
// QRgb is 0xAARRGGBB, the reverse byte order of Colour, so this is the same red as above. Drawing
// calls take the first form, and pixel() and QImage give back the second.
constexpr QRgb redRgb = 0xFFFF0000;
// A new headless screen reads as this colour, so a white pixel in these tests means that nothing
// was drawn there.
constexpr QRgb whiteRgb = 0xFFFFFFFF;

// Both end points belong to the line.
struct LineCase {
    int x1, y1, x2, y2;
};

class CanvasLines : public testing::TestWithParam<LineCase> {};

TEST_P(CanvasLines, IncludeBothEndPointsAndNothingBeyond) {
    const auto [x1, y1, x2, y2] = GetParam();
    HeadlessPlatform p(100, 100);
    p.setDrawColour(red);
    // The drawing calls take 16-bit coordinates while the cases hold int, hence the casts here and
    // in the tests below; the values used all fit.
    p.moveTo(static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y1));
    p.lineTo(static_cast<std::int16_t>(x2), static_cast<std::int16_t>(y2));
    EXPECT_EQ(p.canvas().pixel(x1, y1), redRgb);
    EXPECT_EQ(p.canvas().pixel(x2, y2), redRgb);
    // One step past the end along the line's direction stays untouched.
    const int sx = (x2 > x1) - (x2 < x1), sy = (y2 > y1) - (y2 < y1);
    // sx and sy are the signs of the direction: 10,10 to 40,25 gives 1,1 and looks at 41,26. For
    // the single point 7,7 both are 0, and the pixel looked at would be the red end point itself,
    // so the check is left out.
    if (sx || sy) {
        EXPECT_EQ(p.canvas().pixel(x2 + sx, y2 + sy), whiteRgb);
    }
    // The current position ends on the last point given, so a following lineTo continues from
    // there.
    EXPECT_EQ(p.canvas().currentX(), x2);
    EXPECT_EQ(p.canvas().currentY(), y2);
}

// Horizontal, vertical and sloping lines each run both ways, then comes one rising to the right
// and one of a single point. A line that drops its first or last pixel in just one direction fails
// here.
INSTANTIATE_TEST_SUITE_P(Directions, CanvasLines,
                         testing::Values(LineCase{10, 10, 20, 10}, LineCase{20, 10, 10, 10}, LineCase{10, 10, 10, 30},
                                         LineCase{10, 30, 10, 10}, LineCase{10, 10, 40, 25}, LineCase{40, 25, 10, 10},
                                         LineCase{5, 50, 50, 5}, LineCase{7, 7, 7, 7}));

TEST(Canvas, LineCountsEveryPixelOnce) {
    HeadlessPlatform p(100, 100);
    p.setDrawColour(red);
    p.moveTo(10, 20);
    p.lineTo(59, 20);
    int count = 0;
    // Each comparison adds 0 or 1. Columns 10 to 59 with both ends are 59 - 10 + 1 = 50 pixels,
    // and scanning the whole row also catches strays outside the line.
    for (int x = 0; x < 100; ++x) count += p.canvas().pixel(x, 20) == redRgb;
    EXPECT_EQ(count, 50);
}

TEST(Canvas, RectanglesIncludeBothCorners) {
    HeadlessPlatform p(100, 100);
    p.setDrawColour(red);
    p.drawRectangle(rectangleOutline, 10, 10, 20, 15);
    // The four corners come first, then a point in the middle of the top edge and one in the
    // middle of the left edge.
    for (auto [x, y] : {std::pair{10, 10}, {20, 10}, {10, 15}, {20, 15}, {15, 10}, {10, 12}})
        EXPECT_EQ(p.canvas().pixel(x, y), redRgb) << x << "," << y;
    EXPECT_EQ(p.canvas().pixel(15, 12), whiteRgb) << "outline leaves the inside";
    // One pixel right of the corner 20,15 and, next, one below it: the far edges are drawn, but
    // nothing after them.
    EXPECT_EQ(p.canvas().pixel(21, 15), whiteRgb);
    EXPECT_EQ(p.canvas().pixel(20, 16), whiteRgb);

    p.setDrawColour(0x00FF00);
    p.drawRectangle(rectangleFilled, 40, 40, 30, 30);  // corners in either order
    // From 40,40 to 30,30 with both corners is a square of 11 x 11 pixels. Pure green reads the
    // same in both byte orders.
    for (int y = 30; y <= 40; ++y)
        for (int x = 30; x <= 40; ++x) ASSERT_EQ(p.canvas().pixel(x, y), 0xFF00FF00) << x << "," << y;
    // Just right of the square and, next, just above it, where a mistake in swapping the corners
    // would spill over.
    EXPECT_EQ(p.canvas().pixel(41, 40), whiteRgb);
    EXPECT_EQ(p.canvas().pixel(30, 29), whiteRgb);
}

TEST(Canvas, DrawingOffTheScreenIsClipped) {
    HeadlessPlatform p(50, 50);
    p.setDrawColour(red);
    // The coordinates go to the limits of 16 bits. The rectangle below spans 32767 + 32768 = 65535
    // steps, more than a signed 16-bit width can hold, so the extent has to be worked out in a
    // wider type and clipped to the 50 x 50 screen.
    p.moveTo(-30000, -30000);
    p.lineTo(30000, 30000);
    p.drawRectangle(rectangleFilled, -32768, -32768, 32767, 32767);
    p.setPixel(-1, 60);
    // The last pixel on the screen lies both on the diagonal and in the rectangle, so clipping
    // must not cut off the visible part.
    EXPECT_EQ(p.canvas().pixel(49, 49), redRgb);
}

TEST(Canvas, ColoursAreBlueGreenRedAndSetReturnsThePrevious) {
    HeadlessPlatform p(10, 10);
    // The draw colour starts as black. Each call hands back the colour it replaces, which lets a
    // caller put it back afterwards.
    EXPECT_EQ(p.setDrawColour(0x123456), 0x000000u);
    EXPECT_EQ(p.setDrawColour(red), 0x123456u);
    p.setPixel(1, 1);
    EXPECT_EQ(p.canvas().pixel(1, 1), redRgb);
    p.setBackgroundColour(0xFF0000);  // blue
    // Clearing fills with the background colour set just before, over the red pixel too: blue is
    // the high byte of a Colour and the low byte of a QRgb.
    p.clearScreen(0);
    EXPECT_EQ(p.canvas().pixel(1, 1), 0xFF0000FF);
}

// Wider and taller, narrower and shorter, and each alone: what was drawn
// stays where it was as far as the new size reaches, the rest is background.
TEST(Canvas, ResizeKeepsThePixelsThatStillFit) {
    // The last size is the one the screen already has, so a resize that changes nothing must also
    // keep each pixel.
    const QSize sizes[] = {{70, 50}, {20, 12}, {60, 15}, {25, 45}, {40, 30}};
    for (const QSize& size : sizes) {
        HeadlessPlatform p(40, 30);
        p.setBackgroundColour(0x00FF00);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                // The colour encodes the position: x * 6 is at most 234 and y * 8 at most 232, so
                // each stays within its own byte and no two pixels match. The fixed blue part
                // keeps them all apart from the green background, so a shifted or lost pixel
                // shows.
                p.setDrawColour(static_cast<Colour>(x * 6 | (y * 8) << 8 | 0x300000));
                p.setPixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
            }
        const QImage before = p.canvas().snapshot();
        // Resizing goes straight to the canvas, after the background colour was set on the
        // platform; the area gained must take that colour.
        p.canvas().resize(size.width(), size.height());
        const QImage after = p.canvas().snapshot();
        ASSERT_EQ(after.size(), size);
        // A pixel inside both the old 40 x 30 and the new size must be unchanged, and the others
        // must be background. At 60 x 15, for example, columns 40 to 59 are new and rows 15 to 29
        // are gone.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                ASSERT_EQ(after.pixel(x, y), x < 40 && y < 30 ? before.pixel(x, y) : 0xFF00FF00)
                    << size.width() << "x" << size.height() << " at " << x << "," << y;
    }
}

TEST(Canvas, CaptureAndRestoreRoundTrip) {
    HeadlessPlatform p(60, 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            // x * 4 and y * 4 reach 236 at most, so the two bytes identify the pixel and a restore
            // that is off by one column or row cannot pass.
            p.setDrawColour(static_cast<Colour>(x * 4 | (y * 4) << 8 | ((x + y) & 0xFF) << 16));
            p.setPixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
        }
    const QImage before = p.canvas().snapshot();
    const std::int32_t size = p.imageSize(5, 7, 24, 19);
    // Both corners count: 24 - 5 + 1 = 20 columns and 19 - 7 + 1 = 13 rows, at four bytes a pixel
    // at least 1040 bytes. The size may be larger, so that the format has room for more than the
    // pixels.
    ASSERT_GE(size, 20 * 13 * 4);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
    p.captureImage(5, 7, 24, 19, buffer);
    // The screen turns white between capture and restore, so the colours found later can only come
    // from the buffer.
    p.clearScreen(0);
    // The call gets just the top left corner; the width and height have to come out of the buffer
    // itself.
    p.restoreImage(5, 7, buffer, restoreReplace);
    const QImage after = p.canvas().snapshot();
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            // Outside the rectangle the pixels must still be white, which shows that the restore
            // writes nothing beyond the captured area.
            const bool inside = x >= 5 && x <= 24 && y >= 7 && y <= 19;
            ASSERT_EQ(after.pixel(x, y), inside ? before.pixel(x, y) : whiteRgb) << x << "," << y;
        }
    EXPECT_EQ(p.imageSize(100, 100, 200, 200), 0) << "a rectangle off the screen holds nothing";
}

TEST(Canvas, RestoreIgnoresABufferThatIsTooShort) {
    HeadlessPlatform p(20, 20);
    // Eleven bytes here, and none at all in the second call below: neither may draw anything, and
    // the length of the buffer has to be respected before pixels are taken from it.
    std::vector<std::uint8_t> buffer{0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
    p.restoreImage(0, 0, buffer, restoreReplace);
    p.restoreImage(0, 0, {}, restoreReplace);
    EXPECT_EQ(p.canvas().pixel(0, 0), whiteRgb);
}

TEST(Canvas, SaveScreenRegionWritesExactlyTheRectangleAsBmp) {
    QTemporaryDir dir;
    HeadlessPlatform p(100, 80);
    p.setDrawColour(red);
    p.setPixel(1, 1);
    p.setDrawColour(0x00FF00);
    p.setPixel(75, 55);
    const std::string file = dir.filePath("out.bmp").toStdString();
    // With no file of that name present, the first save has to create it; the second save further
    // down covers the case where it exists.
    QFile::remove(QString::fromStdString(file));
    ASSERT_TRUE(p.saveScreenRegion(file, 1, 1, 75, 55));
    QFile raw(QString::fromStdString(file));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // A BMP file begins with these two letters. Reading the raw bytes checks the format itself,
    // where QImage would accept other formats under the same name.
    EXPECT_EQ(raw.read(2), QByteArray("BM"));
    raw.close();
    QImage image(QString::fromStdString(file));
    // Columns 1 to 75 and rows 1 to 55 are 75 x 55 pixels, so the points drawn at 1,1 and 75,55
    // become 0,0 and 74,54 in the file.
    ASSERT_EQ(image.size(), QSize(75, 55));
    EXPECT_EQ(image.pixel(0, 0), redRgb);
    EXPECT_EQ(image.pixel(74, 54), 0xFF00FF00);
    EXPECT_EQ(image.pixel(30, 30), whiteRgb);

    // A second save replaces the first.
    ASSERT_TRUE(p.saveScreenRegion(file, 0, 0, 9, 9));
    EXPECT_EQ(QImage(QString::fromStdString(file)).size(), QSize(10, 10));
    // No file with .part added to the name may stay behind once a save has succeeded.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(file + ".part")));
}

// The region is encoded straight from the screen; the bytes must be those
// Qt's writer makes of a copy of it: rows bottom up, each padded to four
// bytes, pixels off the screen black.
TEST(Canvas, BmpOfARegionIsWhatQtWritesForACopyOfIt) {
    // The largest channel values are 30 * 6 + 1 = 181, 40 * 4 + 2 = 162 and 7 * 6 + 11 * 4 + 3 =
    // 89. All fit a byte, so each pixel keeps a colour of its own.
    QImage image(7, 5, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(30 * x + 1, 40 * y + 2, 7 * x + 11 * y + 3));
    // The rectangles are 7, 1, 2, 3, 4, 6 and 5 pixels wide. At three bytes a pixel, widths of 1,
    // 2, 3 and 4 need 1, 2, 3 and 0 bytes of padding, so each amount occurs. The last two reach
    // over the left and top and over the right and bottom edges.
    const PixelRect rects[] = {{0, 0, 6, 4}, {1, 1, 1, 1},   {0, 0, 1, 3}, {2, 0, 4, 2},
                               {3, 1, 6, 4}, {-2, -1, 3, 2}, {5, 3, 9, 6}};
    for (const PixelRect& r : rects) {
        QByteArray qt;
        QBuffer buffer(&qt);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(QImageWriter(&buffer, "bmp").write(copyOf(image, r)));
        // The whole file is compared, headers included, so any difference in a header field fails
        // as well as one in the pixels.
        EXPECT_EQ(bmpFileOf(image, r), qt.toStdString())
            << r.left << "," << r.top << " to " << r.right << "," << r.bottom;
    }
}

// The file is written a band of rows at a time: a screen taller than several
// bands, and a region off its edges that ends inside a band.
TEST(Canvas, SavedBmpOfManyBandsIsWhatQtWritesForACopy) {
    QTemporaryDir dir;
    HeadlessPlatform p(1500, 120);
    // One buffer serves for all rows and is filled anew each time. The colours depend on both x
    // and y, so bands written in the wrong order or repeated would not match.
    std::vector<Colour> row(1500);
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 1500; ++x)
            row[static_cast<std::size_t>(x)] = static_cast<Colour>((x * 7 + y) & 0xFF) |
                                               (static_cast<Colour>((y * 3 + x / 5) & 0xFF) << 8) |
                                               (static_cast<Colour>((x ^ y) & 0xFF) << 16);
        p.drawPixelRow(0, static_cast<std::int16_t>(y), row);
    }
    const std::string file = dir.filePath("bands.bmp").toStdString();
    // The first region hangs over the left, top and right edges: 1506 x 120 pixels, of which three
    // columns on either side and two rows above are off the screen. The second is the whole
    // screen, the third a single column 114 rows high.
    for (const PixelRect& r : {PixelRect{-3, -2, 1502, 117}, PixelRect{0, 0, 1499, 119}, PixelRect{10, 5, 10, 118}}) {
        // The three regions go to the same file name, so each save must fully replace the one
        // before; remains of a larger earlier file would show in the comparison.
        ASSERT_TRUE(p.saveScreenRegion(file, static_cast<std::int16_t>(r.left), static_cast<std::int16_t>(r.top),
                                       static_cast<std::int16_t>(r.right), static_cast<std::int16_t>(r.bottom)));
        QByteArray qt;
        QBuffer buffer(&qt);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(QImageWriter(&buffer, "bmp").write(copyOf(p.canvas().snapshot(), r)));
        EXPECT_EQ(test::readText(file), qt.toStdString())
            << r.left << "," << r.top << " to " << r.right << "," << r.bottom;
    }
}

// A screen made when the window is configured (as veldan-render has it) is
// the screen made at once: its size, the window's, and its pixels.
TEST(Canvas, AScreenMadeAtConfigureIsTheScreenMadeAtOnce) {
    HeadlessPlatform atOnce(1024, 768);
    HeadlessPlatform later(1024, 768, HeadlessPlatform::ScreenAtConfigure{});
    for (HeadlessPlatform* p : {&atOnce, &later}) {
        // The config starts with its defaults, and configureWindow writes the size of the drawing
        // area back into it.
        WindowConfig config;
        p->configureWindow(config);
        EXPECT_EQ(config.pixelWidth, 1024);
        EXPECT_EQ(config.pixelHeight, 768);
    }
    // The snapshots are taken only after both windows are configured, because the second platform
    // has no screen before that.
    EXPECT_EQ(later.canvas().snapshot(), atOnce.canvas().snapshot());
}

TEST(Canvas, FailedSaveReportsAndLeavesTheEarlierFile) {
    QTemporaryDir dir;
    HeadlessPlatform p(30, 30);
    const std::string file = dir.filePath("keep.bmp").toStdString();
    ASSERT_TRUE(p.saveScreenRegion(file, 0, 0, 9, 9));
    // The directory "missing" does not exist, so no file can be created there and the save must
    // return false.
    EXPECT_FALSE(p.saveScreenRegion(dir.filePath("missing/x.bmp").toStdString(), 0, 0, 9, 9));
    if (geteuid() != 0) {  // root writes anywhere
        // Without write permission on the directory no file can be created, renamed or removed in
        // it. The save must then report failure and leave the 10 x 10 picture of the first save,
        // not a 20 x 20 one or a broken file.
        ASSERT_EQ(chmod(dir.path().toLocal8Bit().constData(), 0500), 0);
        EXPECT_FALSE(p.saveScreenRegion(file, 0, 0, 19, 19));
        // The permission has to come back before the test ends, since QTemporaryDir deletes its
        // contents in its destructor and could not do so in a read-only directory.
        chmod(dir.path().toLocal8Bit().constData(), 0700);
    }
    EXPECT_EQ(QImage(QString::fromStdString(file)).size(), QSize(10, 10));
}

TEST(Canvas, TextIsLoggedAtItsTopLeftAndThePositionAdvances) {
    HeadlessPlatform p(400, 100);
    p.selectFont("t'MS Sans Serif'H14w10eb");
    p.setDrawColour(red);
    p.moveTo(20, 30);
    // The width depends on the selected font, so it is measured after selectFont and before the
    // text moves the position.
    const int width = p.textWidth("Scale");
    ASSERT_GT(width, 0);
    p.drawText("Scale");
    // Drawing a text moves x on by the measured width and leaves y alone, so the next drawText
    // joins on without a moveTo. The second log entry below confirms it by starting at 20 + width.
    EXPECT_EQ(p.canvas().currentX(), 20 + width);
    EXPECT_EQ(p.canvas().currentY(), 30);
    p.drawText(": 1");
    const auto log = p.canvas().textLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].x, 20);
    EXPECT_EQ(log[0].y, 30);
    EXPECT_EQ(log[0].text, "Scale");
    EXPECT_EQ(log[0].colour, red);
    // The log keeps the font as the option string that was passed in, not as a resolved face.
    EXPECT_EQ(log[0].font, "t'MS Sans Serif'H14w10eb");
    EXPECT_EQ(log[1].x, 20 + width);
    // Transparent: only text pixels change, and none above the top-left.
    for (int x = 0; x < 400; ++x) EXPECT_EQ(p.canvas().pixel(x, 29), whiteRgb);
}

// Cells of distinct colours, a diagonal line, an outline and a filled
// rectangle, and a text: one of each kind of drawing.
void drawScene(Platform& p) {
    // Everything fits on 80 x 50, the smallest screen used with this scene. The row of 60 cells
    // has a different colour in each, so a cell that lands in the wrong place is noticed.
    for (int x = 0; x < 60; ++x) {
        p.setDrawColour(static_cast<Colour>((x * 4) | (x * 2) << 8 | 0x400000));
        p.setPixel(static_cast<std::int16_t>(x), 2);
    }
    p.setDrawColour(red);
    p.moveTo(3, 5);
    p.lineTo(40, 17);
    p.setDrawColour(0x00FF00);
    p.drawRectangle(rectangleOutline, 45, 6, 58, 18);
    p.drawRectangle(rectangleFilled, 50, 20, 55, 24);
    // The font remains selected after the scene. Callers rely on that when they measure
    // "Morphology" with textWidth or draw further texts without choosing a font.
    p.selectFont("t'MS Sans Serif'H14w10eb");
    p.setDrawColour(0x000000);
    p.moveTo(4, 24);
    p.drawText("Morphology");
}

// The logical pixel that device pixel d lies in at ratio s, by the edges
// floor(x * s + 0.5).
int logicalOf(int d, double s) {
    // The quotient is only a first guess, since the edges are rounded. At ratio 1.25 the edges are
    // 0, 1, 3, 4, 5: device pixel 1 gives 1 / 1.25 = 0.8, so 0, and the first loop moves it on to
    // 1, whose block covers device pixels 1 and 2.
    int x = static_cast<int>(d / s);
    while (std::floor((x + 1) * s + 0.5) <= d) ++x;
    while (std::floor(x * s + 0.5) > d) --x;
    return x;
}

// First aligned n x n block of device pixels inside the logical box that is
// not of one colour; false when every block is.
bool someBlockMixed(const QImage& display, const QRect& box, int n) {
    // The box is in logical pixels and n is the whole-number ratio. QRect's bottom() and right()
    // are the last pixels inside, hence the + 1. For a box 16 high from row 24 and n = 2, y runs
    // from 48 in steps of 2 and stays below 80. The scaled box must lie within the image.
    for (int y = box.top() * n; y + n <= (box.bottom() + 1) * n; y += n)
        for (int x = box.left() * n; x + n <= (box.right() + 1) * n; x += n)
            for (int i = 0; i < n * n; ++i)
                if (display.pixel(x + i % n, y + i / n) != display.pixel(x, y)) return true;
    return false;
}

TEST(CanvasDisplay, AtRatioTwoEachLogicalPixelIsItsDeviceBlockAndTextsAreSharp) {
    HeadlessPlatform plain(80, 50), dense(80, 50);
    // The ratio is set before anything is drawn, so that the text is rendered at device resolution
    // from the start.
    dense.canvas().setDevicePixelRatio(2.0);
    drawScene(plain);
    drawScene(dense);
    const QImage logical = dense.canvas().snapshot();
    EXPECT_EQ(logical, plain.canvas().snapshot()) << "the logical image is the same at every ratio";
    const QImage display = dense.canvas().displaySnapshot();
    ASSERT_EQ(display.size(), QSize(160, 100));
    const int textWidth = dense.textWidth("Morphology");
    // The box starts where drawScene puts the text and is 16 rows high, enough for its font of
    // cell height 14.
    const QRect text(4, 24, textWidth, 16);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 160; ++x)
            if (!text.adjusted(-2, -2, 2, 2).contains(x / 2, y / 2)) {
                // Outside the text, grown by two logical pixels for glyph edges that reach past
                // the measured width, halving the device coordinates must give the logical pixel:
                // 101,7 shows 50,3.
                ASSERT_EQ(display.pixel(x, y), logical.pixel(x / 2, y / 2)) << x << "," << y;
            }
    EXPECT_TRUE(someBlockMixed(display, text, 2)) << "the text is drawn at device resolution, not as blocks";
    EXPECT_EQ(plain.canvas().displaySnapshot(), plain.canvas().snapshot()) << "at 1 the display is the screen";
}

TEST(CanvasDisplay, SavedRegionIsTheLogicalImageAtEveryRatio) {
    QTemporaryDir dir;
    HeadlessPlatform plain(80, 50), dense(80, 50);
    dense.canvas().setDevicePixelRatio(2.0);
    drawScene(plain);
    drawScene(dense);
    const std::string a = dir.filePath("a.bmp").toStdString(), b = dir.filePath("b.bmp").toStdString();
    ASSERT_TRUE(plain.saveScreenRegion(a, 2, 2, 70, 45));
    // The region includes the text, the one part where the two display images differ. Equal files
    // therefore mean that saving reads the logical image and not the display one.
    ASSERT_TRUE(dense.saveScreenRegion(b, 2, 2, 70, 45));
    QFile fa(QString::fromStdString(a)), fb(QString::fromStdString(b));
    ASSERT_TRUE(fa.open(QIODevice::ReadOnly));
    ASSERT_TRUE(fb.open(QIODevice::ReadOnly));
    EXPECT_EQ(fa.readAll(), fb.readAll());
}

class CanvasRatios : public testing::TestWithParam<double> {};

TEST_P(CanvasRatios, CaptureAndRestoreRoundTripOnBothImages) {
    HeadlessPlatform p(80, 50);
    p.canvas().setDevicePixelRatio(GetParam());
    drawScene(p);
    const QImage logical = p.canvas().snapshot();
    const QImage display = p.canvas().displaySnapshot();
    // Row 19 lies just below the outline, which ends at row 18, so the capture holds the filled
    // rectangle and the text whole.
    const std::int32_t size = p.imageSize(0, 19, 79, 49);
    ASSERT_GT(size, 0);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
    p.captureImage(0, 19, 79, 49, buffer);
    p.setDrawColour(0xFF0000);
    // The captured area is painted over and gets another text, so neither the old pixels nor the
    // old sharp glyphs survive anywhere but in the buffer.
    p.drawRectangle(rectangleFilled, 0, 19, 79, 49);
    p.setDrawColour(0x00FFFF);
    p.moveTo(6, 26);
    p.drawText("Co-ordinates");
    p.restoreImage(0, 19, std::vector<std::uint8_t>(), restoreReplace);  // ignored
    p.setDrawColour(0xFFFFFF);
    p.drawRectangle(rectangleFilled, 0, 19, 79, 49);
    p.setDrawColour(0x00FF00);
    p.drawRectangle(rectangleFilled, 50, 20, 55, 24);  // the part of the scene outside the capture
    p.restoreImage(0, 19, buffer, restoreReplace);
    EXPECT_EQ(p.canvas().snapshot(), logical);
    // The display image must come back exactly as well. A restore that only enlarged logical
    // pixels would lose the sharp text and fail here, even if the check before it passed.
    EXPECT_EQ(p.canvas().displaySnapshot(), display);
}

TEST_P(CanvasRatios, NeighbouringCellsNeitherOverlapNorLeaveGaps) {
    const double s = GetParam();
    HeadlessPlatform p(201, 8);
    p.canvas().setDevicePixelRatio(s);
    for (int x = 0; x < 201; ++x) {
        // Colours run from 1 to 201, so cell 0 is not black, and after subtracting 1 a colour read
        // back is the number of its cell.
        p.setDrawColour(static_cast<Colour>(x + 1));
        p.setPixel(static_cast<std::int16_t>(x), 3);
    }
    const QImage display = p.canvas().displaySnapshot();
    // The display width is rounded in the same way as the cell edges: 201 columns make 402, 302
    // and 251 device pixels at ratios 2, 1.5 and 1.25.
    ASSERT_EQ(display.width(), static_cast<int>(std::floor(201 * s + 0.5)));
    // These are the device rows of logical row 3. At 1.5 they run from floor(5.0) = 5 up to but
    // not including floor(6.5) = 6, a single row.
    const int top = static_cast<int>(std::floor(3 * s + 0.5)), bottom = static_cast<int>(std::floor(4 * s + 0.5));
    ASSERT_LT(top, bottom);
    for (int y = top; y < bottom; ++y) {
        // Runs of one cell each, in order, every cell there, each ceil(s)
        // or floor(s) wide.
        int cell = 0, run = 0;
        for (int x = 0; x < display.width(); ++x) {
            // White background left in a gap would decode to a number far above any cell and fail
            // the check for the next cell in order.
            const int c = static_cast<int>(fromQRgb(display.pixel(x, y))) - 1;
            if (c != cell) {
                ASSERT_EQ(c, cell + 1) << "device pixel " << x << " row " << y;
                ASSERT_GE(run, static_cast<int>(std::floor(s)));
                cell = c;
                run = 0;
            }
            ++run;
            ASSERT_LE(run, static_cast<int>(std::ceil(s))) << "device pixel " << x;
            // Order and width alone could still hold with the cells shifted, so each device pixel
            // is also compared with the edge formula.
            ASSERT_EQ(c, logicalOf(x, s));
        }
        EXPECT_EQ(cell, 200);
    }
}

// Rows inside, clipped at either side, off the screen and across the text
// that drawScene leaves, on the logical and the display image: the row draws
// what setPixel in each colour draws, marks the same change and takes the
// same texts out of printing afresh.
TEST_P(CanvasRatios, APixelRowDrawsWhatSetPixelDrawsInEachColour) {
    // x and y are where the row starts, and count is its number of pixels; x may be negative and
    // the row may run past the right edge.
    struct Row {
        int x, y, count;
    };
    // Of the second row, -7 to 4, only five pixels are on the screen; the third runs past the
    // right edge and the fourth past both. Rows -1 and 50 are just off the top and bottom, one row
    // fits the width of 80 exactly, one is a single pixel and the last ends at -11, wholly off the
    // left.
    const Row rows[] = {{5, 30, 40}, {-7, 31, 12}, {70, 32, 20}, {-3, 33, 90}, {10, -1, 5},
                        {10, 50, 5}, {0, 28, 80},  {30, 40, 1},  {-20, 41, 10}};
    for (const Row& r : rows) {
        HeadlessPlatform byRow(80, 50), byPixel(80, 50);
        for (HeadlessPlatform* p : {&byRow, &byPixel}) {
            p->canvas().setDevicePixelRatio(GetParam());
            drawScene(*p);
            p->setDrawColour(0x123456);
            // Taking the changes here empties the record that drawScene filled, so the comparison
            // at the end sees only what the row itself marked.
            p->canvas().takeChanged();
        }
        std::vector<Colour> colours;
        // Multiples of one value are distinct and, with at most 90 of them, stay within 24 bits,
        // so swapped or shifted pixels differ.
        for (int i = 0; i < r.count; ++i) colours.push_back(static_cast<Colour>(0x010203 * (i + 1)));
        byRow.drawPixelRow(static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y), colours);
        for (int i = 0; i < r.count; ++i) {
            byPixel.setDrawColour(colours[static_cast<std::size_t>(i)]);
            byPixel.setPixel(static_cast<std::int16_t>(r.x + i), static_cast<std::int16_t>(r.y));
        }
        // setPixel needs the draw colour changed for each pixel, so it is put back here.
        // drawPixelRow must leave it untouched, which the last check of the loop verifies.
        byPixel.setDrawColour(0x123456);
        const std::string where = std::to_string(r.x) + "," + std::to_string(r.y) + " x" + std::to_string(r.count);
        EXPECT_EQ(byRow.canvas().snapshot(), byPixel.canvas().snapshot()) << where;
        EXPECT_EQ(byRow.canvas().displaySnapshot(), byPixel.canvas().displaySnapshot()) << where;
        // At three times the screen's size the texts still showing are drawn afresh. The images
        // agree only if both ways of drawing treat the same texts as covered.
        EXPECT_EQ(renderScreen(byRow.canvas(), QSize(240, 150)), renderScreen(byPixel.canvas(), QSize(240, 150)))
            << where;
        EXPECT_EQ(byRow.canvas().takeChanged(), byPixel.canvas().takeChanged()) << where;
        EXPECT_EQ(byRow.canvas().drawColour(), 0x123456u) << where;
    }
}

// At 2 each cell has the same width in device pixels. At 1.5 and 1.25 widths of one and two
// alternate unevenly, which is where gaps and overlaps would arise.
INSTANTIATE_TEST_SUITE_P(Ratios, CanvasRatios, testing::Values(2.0, 1.5, 1.25));

TEST(CanvasDisplay, PrintDrawsAfreshTheTextsShownNotThoseCovered) {
    HeadlessPlatform p(80, 70);
    drawScene(p);
    // Partly covered and then restored, as the panel does to the legend
    // under it: drawn afresh again.
    std::vector<std::uint8_t> saved(static_cast<std::size_t>(p.imageSize(0, 20, 79, 30)));
    // Rows 20 to 30 cut through the text, which begins at row 24. Covering and restoring this part
    // must leave the text counted as shown, not as lost.
    p.captureImage(0, 20, 79, 30, saved);
    p.setDrawColour(0xFF0000);
    p.drawRectangle(rectangleFilled, 0, 20, 79, 30);
    p.restoreImage(0, 20, saved, restoreReplace);
    // Drawn and then covered: no trace of it may come back on paper.
    p.moveTo(2, 48);
    p.drawText("Sea");
    p.setDrawColour(0xFF0000);
    // The blue rectangle covers "Sea" completely, so the text is gone from the screen although it
    // was drawn.
    p.drawRectangle(rectangleFilled, 0, 47, 40, 69);
    const QImage logical = p.canvas().snapshot();
    // 240 x 210 is exactly three times the 80 x 70 screen, so each logical pixel becomes a block
    // of 3 x 3 and x / 3, y / 3 finds it again.
    const QImage page = renderScreen(p.canvas(), QSize(240, 210));
    ASSERT_EQ(page.size(), QSize(240, 210));
    const QRect text(4, 24, p.textWidth("Morphology"), 16);
    for (int y = 0; y < 210; ++y)
        for (int x = 0; x < 240; ++x)
            if (!text.adjusted(-2, -2, 2, 2).contains(x / 3, y / 3)) {
                // The area of the covered text falls under this exact comparison, so a single
                // pixel of "Sea" drawn again on the page would fail.
                ASSERT_EQ(page.pixel(x, y), logical.pixel(x / 3, y / 3)) << x << "," << y;
            }
    EXPECT_TRUE(someBlockMixed(page, text, 3)) << "the text is drawn at the page's resolution";
}

TEST(Canvas, FontHeightIsTheCellAndWidthALimit) {
    HeadlessPlatform p(10, 10);
    p.selectFont("t'MS Sans Serif'H14eb");
    // Without a w option there is no limit, which gives the width that the later selections are
    // measured against.
    const int natural = p.textWidth("Co-ordinates 0123456789");
    p.selectFont("t'MS Sans Serif'H14w10eb");
    EXPECT_EQ(p.textWidth("Co-ordinates 0123456789"), natural) << "a face narrower than the limit keeps its width";
    p.selectFont("t'MS Sans Serif'H14w3eb");
    EXPECT_LT(p.textWidth("Co-ordinates 0123456789"), natural * 3 / 4) << "a wider face is condensed";
    // The panel under the mouse has 155 pixels for its 27 characters at 800 x 600.
    p.selectFont("t'MS Sans Serif'H14w10eb");
    // The font is selected again just before, because the width limit of 3 from the previous check
    // would make any text fit.
    EXPECT_LE(p.textWidth(": 009 E 25'53\"  49 N 55'34\""), 155);
    EXPECT_LE(p.textWidth("Co-ordinates"), 90);
}

// An option string and the values expected from it; a part the string does not give is an empty
// face, 0 or false.
struct FontCase {
    const char* options;
    const char* face;
    int height, width;
    bool bold, bestFit;
};

class FontOptions : public testing::TestWithParam<FontCase> {};

TEST_P(FontOptions, Parse) {
    const FontCase c = GetParam();
    const FontRequest r = parseFontOptions(c.options);
    EXPECT_EQ(r.face.toStdString(), c.face);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.bold, c.bold);
    EXPECT_EQ(r.bestFit, c.bestFit);
}

// The letters count in either case, as T, h and W show. A face without its closing quote takes the
// rest of the string, a huge height is capped at 10000, and a w without digits leaves the width at
// 0. An empty string gives a request with nothing set.
INSTANTIATE_TEST_SUITE_P(Strings, FontOptions,
                         testing::Values(FontCase{"t'MS Sans Serif'H24w18eb", "MS Sans Serif", 24, 18, true, true},
                                         FontCase{"T'Courier'h10W6", "Courier", 10, 6, false, false},
                                         FontCase{"h12", "", 12, 0, false, false},
                                         FontCase{"t'unterminated", "unterminated", 0, 0, false, false},
                                         FontCase{"h99999999999w", "", 10000, 0, false, false},
                                         FontCase{"", "", 0, 0, false, false}));

TEST(Headless, MessagesAreRecordedAndAnEmptyMouseScriptStops) {
    HeadlessPlatform p;
    p.messageBox("text", "Caption", messageOk);
    ASSERT_EQ(p.messages().size(), 1u);
    EXPECT_EQ(p.messages()[0].text, "text");
    EXPECT_EQ(p.messages()[0].caption, "Caption");

    p.scriptMouseEvent({mouseMove, 0, 3, 4});
    p.scriptMouseEvent({mouseMove, 0, 5, 6});  // merged with the move before
    p.scriptMouseEvent({mouseLeftDown, keyLeftButton, 7, 8});
    // The mask allows both kinds, and the first event out is the move with the coordinates of the
    // second one, 5,6; the one at 3,4 is never delivered.
    const MouseEvent move = p.nextMouseEvent(mouseMove | mouseLeftDown);
    EXPECT_EQ(move.event, mouseMove);
    EXPECT_EQ(move.x, 5);
    EXPECT_EQ(move.y, 6);
    const MouseEvent press = p.nextMouseEvent(mouseLeftDown);
    EXPECT_EQ(press.event, mouseLeftDown);
    EXPECT_EQ(press.keyState, keyLeftButton);
    // With the script used up there is nothing to wait for. runHeadless returns true when the call
    // inside ended for that reason, and the platform then counts as stopped.
    EXPECT_TRUE(runHeadless(p, [&] { p.nextMouseEvent(mouseMove); }));
    EXPECT_TRUE(p.stopped());
}

TEST(Headless, EventsOutsideTheMaskAreDropped) {
    HeadlessPlatform p;
    p.scriptMouseEvent({mouseMove, 0, 1, 1});
    p.scriptMouseEvent({mouseLeftDown, 0, 2, 2});
    // The move stands first but is not in the mask, so it is thrown away on the way to the press
    // and not kept for a later call.
    const MouseEvent press = p.nextMouseEvent(mouseLeftDown);
    EXPECT_EQ(press.event, mouseLeftDown);
    EXPECT_EQ(press.x, 2);
}

TEST(Headless, ARequestForAnotherMapReplacesOneThatStillWaits) {
    HeadlessPlatform p;
    // As the window delivers them while a map is built: the last request
    // wins, moves and presses stay.
    p.deliverInput(MapRequest{ZoomRequest{1, 10, 20}});
    p.deliverInput(MouseEvent{mouseLeftDown, keyLeftButton, 7, 8});
    p.deliverInput(MapRequest{PanRequest{Arrow::left}});
    p.deliverInput(MapRequest{ZoomRequest{-1, 30, 40}});
    // The press comes out first although a request was delivered before it: the request that
    // replaced the earlier ones waits behind the press.
    EXPECT_EQ(std::get<MouseEvent>(p.nextInput()).event, mouseLeftDown);
    const auto last = std::get<ZoomRequest>(std::get<MapRequest>(p.nextInput()));
    // Only the third request is left. The zoom at 10,20 and the pan are gone, so a slow map build
    // is followed by one new map instead of three.
    EXPECT_EQ(last.x, 30);
    EXPECT_EQ(last.steps, -1);
    EXPECT_TRUE(runHeadless(p, [&] { p.nextInput(); })) << "nothing else waits";

    // A script is what the user does each time the program waits: all kept.
    HeadlessPlatform scripted;
    scripted.scriptRequest(ZoomRequest{1, 10, 20});
    scripted.scriptRequest(ZoomRequest{1, 10, 20});
    EXPECT_TRUE(std::holds_alternative<MapRequest>(scripted.nextInput()));
    EXPECT_TRUE(std::holds_alternative<MapRequest>(scripted.nextInput()));
}

TEST(Menus, ModelIgnoresMissingPositions) {
    HeadlessPlatform p;
    ASSERT_FALSE(p.menus().empty()) << "a new platform has a default menu bar";
    // Item 0 addresses the menu itself. Deleting from the highest position down keeps the lower
    // ones from shifting during the loop, and positions without a menu are passed over.
    for (int position = 7; position >= 1; --position) p.deleteMenu(position, 0);
    EXPECT_TRUE(p.menus().empty());
    p.insertMenuItem(1, 1, menuItemEnabled, "orphan", MenuAction::print);  // no menu 1 yet
    EXPECT_TRUE(p.menus().empty());
    p.insertMenuItem(1, 0, menuItemEnabled, "A", MenuAction::none);
    // Position 5 is beyond the end when only one menu exists, so the menu is appended and becomes
    // the second. Item 9 below likewise becomes the second entry of menu 1.
    p.insertMenuItem(5, 0, menuItemEnabled, "B", MenuAction::about);
    p.insertMenuItem(1, 1, menuItemEnabled, "a1", MenuAction::print);
    p.insertMenuItem(1, 9, menuItemEnabled, "a2", MenuAction::saveBitmap);
    ASSERT_EQ(p.menus().size(), 2u);
    EXPECT_EQ(p.menus()[1].title.text, "B");
    ASSERT_EQ(p.menus()[0].entries.size(), 2u);
    EXPECT_EQ(p.menus()[0].entries[1].text, "a2");
}

TEST(QtWindow, ShowsTheMenuBarAndTheTitleAsBuilt) {
    QtPlatform p;
    // The platform comes with default menus, which have to go first or the viewer's would be added
    // to them.
    for (int position = 7; position >= 1; --position) p.deleteMenu(position, 0);
    for (const MenuBarItem& m : viewerMenus)
        if (shownIn(m, false)) p.insertMenuItem(m.menu, m.item, menuItemEnabled, m.text, m.action);
    WindowConfig config;
    config.title = "VELDAN_VIEWER program";
    // The title is padded with blanks to 80 characters, and the window must show it without them.
    config.title.resize(80, ' ');
    p.configureWindow(config);

    EXPECT_EQ(p.window().windowTitle(), QStringLiteral("VELDAN_VIEWER program"));
    EXPECT_GT(config.pixelWidth, 0);
    EXPECT_EQ(p.canvas().width(), config.pixelWidth);
    EXPECT_EQ(p.canvas().height(), config.pixelHeight);
    // Each of the viewer's menus on the bar, its entries in a drop-down; a
    // menu without entries acts on the bar itself.
    const auto actions = p.window().menuBar()->actions();
    // Rows of the table with item 0 are titles on the bar and the others are entries below them.
    // Only titles that shownIn accepts count.
    qsizetype menuCount = 0;
    for (const MenuBarItem& m : viewerMenus) menuCount += m.item == 0 && shownIn(m, false);
    ASSERT_EQ(actions.size(), menuCount);
    for (const MenuBarItem& title : viewerMenus) {
        if (title.item != 0 || !shownIn(title, false)) continue;
        SCOPED_TRACE(title.text);
        // Menus are numbered from 1, the bar's list of actions from 0.
        const QAction* action = actions[title.menu - 1];
        EXPECT_EQ(action->text(), QString::fromUtf8(title.text));
        QStringList expected;
        for (const MenuBarItem& m : viewerMenus) {
            if (m.menu == title.menu && m.item != 0 && shownIn(m, false)) expected << QString::fromUtf8(m.text);
        }
        // A title without entries must have no drop-down, because one would keep a click on the
        // bar from triggering the action itself.
        if (expected.isEmpty()) {
            EXPECT_EQ(action->menu(), nullptr) << "acts on the bar, no drop-down";
            continue;
        }
        ASSERT_NE(action->menu(), nullptr);
        QStringList entries;
        for (const QAction* entry : action->menu()->actions()) entries << entry->text();
        EXPECT_EQ(entries, expected);
    }
}

// The status line lies under the drawing area, not on the screen drawn on.
TEST(QtWindow, TheStatusLineIsBelowTheDrawingArea) {
    QtPlatform p;
    WindowConfig config;
    p.configureWindow(config);
    const int without = config.pixelHeight;
    p.showStatusLine();
    p.setStatusText("Across 870 km, down 670 km");
    // The config has to be fresh, since the first configureWindow wrote its sizes into it and they
    // would otherwise go in again as a request.
    config = WindowConfig{};
    p.configureWindow(config);
    const auto* bar = p.window().findChild<QStatusBar*>();
    ASSERT_NE(bar, nullptr);
    const auto* label = bar->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Across 870 km, down 670 km"));
    // The drawing area gives up at least the height the bar asks for, and the canvas must follow
    // the new height rather than keep the old one.
    EXPECT_LE(config.pixelHeight, without - bar->sizeHint().height());
    EXPECT_EQ(p.canvas().height(), config.pixelHeight);
    const ScreenDensity density = p.screenDensity();
    EXPECT_GT(density.devicePixelRatio, 0.0);
}

// The text as the bar shows it: Qt's mnemonic mark taken out, a doubled one
// read as one.
QString shownText(const QAction* action) {
    QString text = action->text();
    // Doubled marks are parked under a control character first, or removing single marks would
    // take them too: "Fish && &chips" becomes "Fish & chips".
    text.replace(QLatin1String("&&"), QLatin1String("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

TEST(QtWindow, MenusHaveTheirMnemonicsAndShortcutsAndKeepTheirTexts) {
    QtPlatform p;
    for (int position = 7; position >= 1; --position) p.deleteMenu(position, 0);
    for (const MenuBarItem& m : viewerMenus)
        if (shownIn(m, false))
            p.insertMenuItem(m.menu, m.item, menuItemEnabled, m.text, m.action, m.mnemonic, m.shortcut);
    // The text has an ampersand of its own and the Alt letter is in its second word. The ampersand
    // must reach Qt doubled and the mark must go before the c; otherwise the shown text or the
    // mnemonic would be wrong.
    p.insertMenuItem(4, 0, menuItemEnabled, "Fish & chips", MenuAction::none, 'c');

    const auto bar = p.window().menuBar()->actions();
    ASSERT_EQ(bar.size(), 4);
    EXPECT_EQ(shownText(bar[3]), QStringLiteral("Fish & chips"));
    EXPECT_EQ(QKeySequence::mnemonic(bar[3]->text()), QKeySequence(Qt::ALT | Qt::Key_C));
    for (const MenuBarItem& m : viewerMenus) {
        if (!shownIn(m, false)) continue;
        SCOPED_TRACE(m.text);
        // Menus and entries both count from 1 in the table, so one is subtracted to index Qt's
        // lists.
        const QAction* action = m.item == 0 ? bar[m.menu - 1] : bar[m.menu - 1]->menu()->actions()[m.item - 1];
        EXPECT_EQ(shownText(action), QString::fromUtf8(m.text));
        // Qt reports a mnemonic as Alt with the capital letter, so the table's letter is converted
        // before comparing.
        EXPECT_EQ(QKeySequence::mnemonic(action->text()),
                  QKeySequence(QKeyCombination(Qt::ALT, static_cast<Qt::Key>(QChar(m.mnemonic).toUpper().unicode()))));
        EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromUtf8(m.shortcut)));
    }
}

// The bar as the user meets it, written out here instead of read from the
// menu table: a changed text, order, Alt letter or shortcut fails.
TEST(QtWindow, ViewerMenuBarReadsAsTheUserKnowsIt) {
    QtPlatform p;
    insertViewerMenus(p);
    // One line describes one action: indent, text and Alt letter, then the shortcut and check
    // state where there are any. PortableText keeps the key names the same on each system and in
    // each language.
    const auto describe = [](const QAction* action, const QString& indent) {
        QString line = indent + shownText(action) + " | " +
                       QKeySequence::mnemonic(action->text()).toString(QKeySequence::PortableText);
        if (!action->shortcut().isEmpty()) line += " | " + action->shortcut().toString(QKeySequence::PortableText);
        if (action->isCheckable()) line += action->isChecked() ? " | checked" : " | unchecked";
        return line;
    };
    QStringList bar;
    for (const QAction* title : p.window().menuBar()->actions()) {
        bar << describe(title, "");
        if (title->menu())
            for (const QAction* entry : title->menu()->actions()) bar << describe(entry, "  ");
    }
    // The same Alt letter may occur on the bar and in a drop-down, as Alt+S does here, because the
    // two are not open to the same key press.
    const QStringList expected{
        "Exit Program | Alt+E | Ctrl+Q",
        "Screen | Alt+S",
        "  Print screen | Alt+P | Ctrl+P",
        "  Save screen as | Alt+S | Ctrl+S",
        "  Export map as GeoTIFF | Alt+E | Ctrl+E",
        "  New map | Alt+N | Ctrl+N",
        "  Go to | Alt+G | Ctrl+G",
        "  Back | Alt+B | Alt+Left",
        "  Forward | Alt+F | Alt+Right",
        "  Large map | Alt+L | Ctrl+L | unchecked",
        "  Place names | Alt+M | unchecked",
        "About | Alt+A | F1",
    };
    EXPECT_EQ(bar, expected);

    // The program's layout shows as the check mark.
    p.setMenuItemChecked(MenuAction::largeMap, true);
    bar.clear();
    for (const QAction* entry : p.window().menuBar()->actions()[1]->menu()->actions()) bar << describe(entry, "");
    // "Large map" is the last entry but one, and the list was rebuilt from menu 1, the second on
    // the bar, without its title or indent.
    EXPECT_EQ(bar[bar.size() - 2], "Large map | Alt+L | Ctrl+L | checked");
}

// The request that waits next, of its kind; fails the test when the next
// input is of another kind.
template <class Request>
Request nextRequest(Platform& p) {
    // One input leaves the queue whether or not it matches. The check is an EXPECT, since ASSERT
    // cannot be used in a function that returns a value, and a mismatch yields a default Request
    // so that the caller can go on.
    const UserInput input = p.nextInput();
    const auto* request = std::get_if<MapRequest>(&input);
    EXPECT_TRUE(request && std::holds_alternative<Request>(*request));
    return request && std::holds_alternative<Request>(*request) ? std::get<Request>(*request) : Request{};
}

TEST(QtWindow, WheelKeysLeavingAndNewMapReachTheQueue) {
    QtPlatform p;
    QWidget* view = qobject_cast<QScrollArea*>(p.window().centralWidget())->widget();
    ASSERT_NE(view, nullptr);
    // The angle is in Qt's units of an eighth of a degree, in which a usual wheel notch is 120.
    // The event is sent to the view at 100,120, the point the zoom should carry.
    const auto turn = [&](int angle) {
        QWheelEvent wheel(QPointF(100, 120), view->mapToGlobal(QPointF(100, 120)), QPoint(), QPoint(0, angle),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view, &wheel);
    };

    turn(120);
    ZoomRequest zoom = nextRequest<ZoomRequest>(p);
    EXPECT_EQ(zoom.steps, 1);
    EXPECT_EQ(zoom.x, 100);
    EXPECT_EQ(zoom.y, 120);
    EXPECT_FALSE(zoom.fromKey);
    // Parts of a notch add up to one step; a turn back is a step down.
    turn(60);
    turn(60);
    turn(-120);
    EXPECT_EQ(nextRequest<ZoomRequest>(p).steps, -1) << "the step up still waited and was replaced";

    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &right);
    EXPECT_EQ(nextRequest<PanRequest>(p).arrow, Arrow::right);

    // Leaving must arrive as a mouse move with a negative x, so the program learns of it through
    // the same events as any other move.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view, &leave);
    const UserInput left = p.nextInput();
    ASSERT_TRUE(std::holds_alternative<MouseEvent>(left));
    EXPECT_EQ(std::get<MouseEvent>(left).event, mouseMove);
    EXPECT_LT(std::get<MouseEvent>(left).x, 0) << "off the drawing area, where the panel is taken down";

    p.runMenuAction(MenuAction::newMap);
    nextRequest<NewMapRequest>(p);
}

TEST(QtWindow, DragBackForwardAndZoomKeysReachTheQueue) {
    QtPlatform p;
    QWidget* view = qobject_cast<QScrollArea*>(p.window().centralWidget())->widget();
    ASSERT_NE(view, nullptr);
    const int all = mouseMove | mouseLeftDown | mouseLeftUp;
    // The buttons argument is the state after the event: the button is held during a press and no
    // longer held during its release.
    const auto button = [&](QEvent::Type type, Qt::MouseButton which, QPointF at) {
        QMouseEvent e(type, at, view->mapTo(view->window(), at), view->mapToGlobal(at), which,
                      type == QEvent::MouseButtonPress ? which : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &e);
    };
    button(QEvent::MouseButtonPress, Qt::LeftButton, QPointF(100, 120));
    // Press and release are at different points and each must keep its own, because the program
    // can only tell a drag from the distance between them.
    button(QEvent::MouseButtonRelease, Qt::LeftButton, QPointF(140, 90));
    MouseEvent e = p.nextMouseEvent(all);
    EXPECT_EQ(e.event, mouseLeftDown);
    EXPECT_EQ(e.x, 100);
    e = p.nextMouseEvent(all);
    EXPECT_EQ(e.event, mouseLeftUp);
    EXPECT_EQ(e.x, 140);
    EXPECT_EQ(e.y, 90);

    // The side buttons become map requests and not mouse events, so they are read with
    // nextRequest.
    button(QEvent::MouseButtonPress, Qt::BackButton, QPointF(10, 10));
    nextRequest<BackRequest>(p);
    button(QEvent::MouseButtonPress, Qt::ForwardButton, QPointF(10, 10));
    nextRequest<ForwardRequest>(p);

    // The equals key zooms in too, as plus shares that key on many keyboards and would otherwise
    // need Shift.
    for (const auto& [key, steps] : {std::pair{Qt::Key_Plus, 1}, {Qt::Key_Equal, 1}, {Qt::Key_Minus, -1}}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &press);
        const ZoomRequest zoom = nextRequest<ZoomRequest>(p);
        // fromKey tells a zoom by key from one by the wheel, for which the previous test expects
        // false.
        EXPECT_TRUE(zoom.fromKey);
        EXPECT_EQ(zoom.steps, steps);
    }
    p.runMenuAction(MenuAction::goTo);
    nextRequest<GoToRequest>(p);
    p.runMenuAction(MenuAction::back);
    nextRequest<BackRequest>(p);
    p.runMenuAction(MenuAction::forward);
    nextRequest<ForwardRequest>(p);
}

// Qt gives the widget's position rounded to whole logical pixels; the
// window's (scene) position is the device pixel over the ratio.
TEST(QtWindow, EveryDevicePixelOfACellsBlockReadsThatCell) {
    QtPlatform p;
    QWidget* view = qobject_cast<QScrollArea*>(p.window().centralWidget())->widget();
    ASSERT_NE(view, nullptr);
    // The view does not start at the window's corner, since the menu bar is above it, so scene
    // positions need this offset.
    const QPoint offset = view->mapTo(view->window(), QPoint(0, 0));
    for (const double s : {1.0, 1.5, 2.0}) {
        p.canvas().setDevicePixelRatio(s);
        // The map's first and last columns of a wide screen, and those beside them.
        for (const int cell : {79, 80, 81, 82, 628, 629, 630, 631}) {
            for (int d = scaledEdge(cell, s); d < scaledEdge(cell + 1, s); ++d) {
                SCOPED_TRACE("ratio " + std::to_string(s) + ", cell " + std::to_string(cell) + ", device pixel " +
                             std::to_string(d));
                // The widget's device pixel d from its own first one, in the window.
                const double sceneX = (scaledEdge(offset.x(), s) + d) / s;
                const double sceneY = (scaledEdge(offset.y(), s) + d) / s;
                const QPointF scene(sceneX, sceneY);
                // This imitates the rounding of Qt. At ratio 1.5 and with no offset, cell 80
                // covers device pixels 120 and 121, yet 121 / 1.5 = 80.67 rounds to 81. The right
                // cell can only be found from the scene position, which the event carries
                // unrounded.
                const QPointF rounded = QPointF((scene - QPointF(offset)).toPoint());
                QMouseEvent move(QEvent::MouseMove, rounded, scene, view->mapToGlobal(rounded), Qt::NoButton,
                                 Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(view, &move);
                // Each move is read before the next is sent, so that moves waiting together cannot
                // hide one another.
                const MouseEvent e = p.nextMouseEvent(mouseMove);
                EXPECT_EQ(e.x, cell);
                EXPECT_EQ(e.y, cell);
            }
        }
    }
}

TEST(QtWindow, ProgramThreadDrawsWhileTheGuiThreadRepaints) {
    QtPlatform p;
    // Both threads use the flag, so it has to be atomic. It is set after the last pixel and ends
    // the repaint loop.
    std::atomic<bool> done{false};
    std::thread program([&] {
        p.setDrawColour(red);
        // i % 100 and i / 100 fill 100 columns of 20 rows, and the last step, 1999, is the pixel
        // 99,19 checked at the end.
        for (int i = 0; i < 2000; ++i)
            p.setPixel(static_cast<std::int16_t>(i % 100), static_cast<std::int16_t>(i / 100));
        done = true;
    });
    // The GUI thread keeps repainting while the program thread draws.
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The join comes before the canvas is read and before the thread object is destroyed;
    // destroying a std::thread that is still joinable ends the program.
    program.join();
    EXPECT_EQ(p.canvas().pixel(99, 19), redRgb);
}

// --- print ---

TEST(Print, TargetIsTheLargestCentredRectangleOfTheImagesShape) {
    struct Case {
        const char* what;
        QRect printable;
        QSize image;
        QRect target;
    };
    // The limiting side is filled and the other is scaled and rounded. In the first case 755 *
    // 1024 / 768 = 1006.67 gives 1007, and (1075 - 1007) / 2 = 34 centres it; in the second, (1075
    // - 566) / 2 = 254.5 is cut to 254. An empty image or area yields an empty rectangle.
    const Case cases[] = {
        {"wide image on a landscape page, height limits", {0, 0, 1075, 755}, {1024, 768}, {34, 0, 1007, 755}},
        {"wide image on a portrait page, width limits", {0, 0, 755, 1075}, {1024, 768}, {0, 254, 755, 566}},
        {"tall image on a landscape page", {0, 0, 1000, 500}, {100, 400}, {437, 0, 125, 500}},
        {"same shape fills it whole", {10, 20, 400, 300}, {800, 600}, {10, 20, 400, 300}},
        {"a half pixel rounds up", {0, 0, 3, 100}, {2, 1}, {0, 49, 3, 2}},
        {"small image scaled up", {5, 5, 200, 200}, {4, 2}, {5, 55, 200, 100}},
        {"empty image", {0, 0, 100, 100}, {0, 50}, {}},
        {"empty area", {0, 0, 0, 100}, {50, 50}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(printTarget(c.printable, c.image), c.target);
    }
}

// Onto an image as the page: the screen lands in its target rectangle, its
// corner pixels at the target's corners, and nothing outside it.
TEST(Print, PaintRenderedDrawsTheScreenIntoItsTarget) {
    Canvas screen(40, 20);
    // The screen is red with a blue pixel in its first corner and a green one in its last, so a
    // picture that is flipped, cropped or misplaced shows at the corners.
    screen.setBackgroundColour(0x0000FF);
    screen.clear();
    screen.setDrawColour(0xFF0000);
    screen.setPixel(0, 0);
    screen.setDrawColour(0x00FF00);
    screen.setPixel(39, 19);
    QImage page(300, 400, QImage::Format_RGB32);
    page.fill(whiteRgb);
    const QRect printable(10, 30, 280, 340);
    {
        // The inner block ends the painter before the page is read, so that the drawing is
        // complete by then.
        QPainter painter(&page);
        paintRendered(painter, printable, screen);
    }
    const QRect t = printTarget(printable, QSize(40, 20));
    // The width limits: 280 / 40 = 7, so the height is 20 * 7 = 140 and the top is 30 + (340 -
    // 140) / 2 = 130.
    ASSERT_EQ(t, QRect(10, 130, 280, 140));
    EXPECT_EQ(page.pixel(t.left(), t.top()), 0xFF0000FFu);
    EXPECT_EQ(page.pixel(t.right(), t.bottom()), 0xFF00FF00u);
    EXPECT_EQ(page.pixel(t.center()), redRgb);
    // The four checks from here look one pixel beyond each side. QRect's right() and bottom()
    // still lie inside, so + 1 is the first pixel outside.
    EXPECT_EQ(page.pixel(t.left(), t.top() - 1), whiteRgb);
    EXPECT_EQ(page.pixel(t.right(), t.bottom() + 1), whiteRgb);
    EXPECT_EQ(page.pixel(t.left() - 1, t.center().y()), whiteRgb);
    EXPECT_EQ(page.pixel(t.right() + 1, t.center().y()), whiteRgb);
}

// The menu's printer offers VELDAN.pdf in the working directory and turns the
// page for a wide screen; printed to PDF, the page is landscape and holds
// the screen whole, Flate-compressed rather than as a JPEG, and never at
// fewer pixels than the screen's own.
TEST(Print, ScreenToPdfOnALandscapePageLosslessly) {
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // The working directory belongs to the whole process, so it is put back even when an ASSERT
    // leaves the test early. Being declared after dir, this object is destroyed first, and the
    // process has left the directory before it is deleted.
    struct Restore {
        QString path;
        ~Restore() { QDir::setCurrent(path); }
    } restore{before};
    struct Case {
        QSize screen;
        QPageLayout::Orientation orientation;
    };
    // The square screen counts as portrait: only a screen wider than it is high turns the page.
    for (const Case& c : {Case{{1024, 768}, QPageLayout::Landscape}, Case{{600, 800}, QPageLayout::Portrait},
                          Case{{700, 700}, QPageLayout::Portrait}}) {
        SCOPED_TRACE(c.screen.width());
        QPrinter printer;
        setUpScreenPrinter(printer, c.screen);
        EXPECT_EQ(printer.outputFileName(), QDir(dir.path()).absoluteFilePath(QStringLiteral("VELDAN.pdf")));
        EXPECT_EQ(printer.pageLayout().orientation(), c.orientation);

        // The format is set to PDF explicitly, so the output goes to the file whatever printers
        // the system has.
        printer.setOutputFormat(QPrinter::PdfFormat);
        // At 72 dpi every page here is smaller than its screen, which is then
        // drawn at its own pixels.
        printer.setResolution(72);
        Canvas screen(c.screen.width(), c.screen.height());
        screen.setBackgroundColour(0x0000FF);
        screen.clear();
        ASSERT_TRUE(printCanvas(printer, screen));
        QFile file(printer.outputFileName());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray pdf = file.readAll();
        // Each case writes the same name, so the file is removed once read; otherwise a print that
        // produced nothing could pass on the pages of the case before.
        file.remove();
        EXPECT_TRUE(pdf.startsWith("%PDF-"));
        const QRectF page = printer.pageLayout().fullRect(QPageLayout::Point);
        EXPECT_EQ(page.width() > page.height(), c.orientation == QPageLayout::Landscape);
        // The dictionary of an image in a PDF is plain text even when its pixel data is
        // compressed, so its size can be searched for in the raw bytes.
        const QByteArray size =
            QStringLiteral("/Width %1\n/Height %2").arg(c.screen.width()).arg(c.screen.height()).toLatin1();
        EXPECT_TRUE(pdf.contains(size)) << "the screen's own pixels";
        // DCTDecode is the PDF filter for JPEG data, which would blur the screen's sharp edges.
        EXPECT_FALSE(pdf.contains("/DCTDecode")) << "no JPEG";
    }
}

}  // namespace
}  // namespace veldan
