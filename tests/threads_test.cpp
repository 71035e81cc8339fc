// The hand-offs between the GUI thread and the program thread of the real
// window: drawing while the GUI thread repaints, prints and saves; message
// boxes and the mouse across the threads; stops while the program thread
// waits; the rows of a map sampled on several threads, also while its tiles
// are cut short under them. Also built with ThreadSanitizer
// (scripts/tsan.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPrinter>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QtGlobal>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "landcover/land_cover_classes.h"
#include "landcover/map_reads.h"
#include "landcover/profile.h"
#include "landcover/tile_format.h"
#include "landcover/tile_reader.h"
#include "map/map.h"
#include "platform/canvas.h"
#include "platform/display.h"
#include "platform/headless_platform.h"
#include "platform/qt_platform.h"
#include "support/modal.h"
#include "support/test_view.h"
#include "support/tile_writer.h"
#include "support/wait.h"

namespace veldan {
namespace {

constexpr Colour fillA = 0x0000FF;  // red
constexpr Colour fillB = 0xFF0000;  // blue

// The program's side runs on a thread of its own while the GUI thread
// handles its events and, between them, does guiRound until it says done.
void runBeside(const std::function<void(const std::atomic<bool>& stop)>& program,
               const std::function<bool()>& guiRound) {
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::thread thread([&] {
        program(stop);
        finished = true;
    });
    while (!finished) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!stop && guiRound()) stop = true;
    }
    thread.join();
}

// Whole-screen fills in two colours by turns, a text and a line above
// y = 60, until told to stop. Any one picture of the screen below y = 100
// is one colour or the other, never a mixture.
void drawInTurns(Platform& p, const std::atomic<bool>& stop, std::atomic<int>& fills) {
    p.selectFont("t'MS Sans Serif'H14w10eb");
    for (int i = 0; !stop || i < 4; ++i) {
        p.setDrawColour(i % 2 ? fillA : fillB);
        p.drawRectangle(rectangleFilled, 0, 0, 799, 599);
        p.setDrawColour(0x000000);
        p.moveTo(10, 10);
        p.drawText("Co-ordinates");
        p.moveTo(10, 50);
        p.lineTo(300, 40);
        p.setPixel(static_cast<std::int16_t>(i % 300), 55);
        ++fills;
    }
}

// "" when every sampled pixel of the picture below y = 100 has one of the
// two fill colours, all the same; otherwise what was found.
std::string oneFill(const QImage& image, int width, int height) {
    const QRgb first = image.pixel(0, 100) | 0xFF000000u;
    if (first != (toQRgb(fillA) | 0xFF000000u) && first != (toQRgb(fillB) | 0xFF000000u))
        return "neither fill at (0, 100)";
    for (int y = 100; y < height; y += 7)
        for (int x = 0; x < width; x += 5)
            if ((image.pixel(x, y) | 0xFF000000u) != first)
                return "mixed at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    return "";
}

QWidget& canvasView(QtPlatform& p) { return *qobject_cast<QScrollArea*>(p.window().centralWidget())->widget(); }

TEST(Threads, DrawingWhileTheGuiThreadRepaints) {
    QtPlatform p;
    std::atomic<int> fills{0};
    int pictures = 0;
    std::vector<std::string> torn;
    runBeside([&](const std::atomic<bool>& stop) { drawInTurns(p, stop, fills); },
              [&] {
                  if (fills == 0) return false;  // still the white screen
                  // What the window shows, painted by the view from the canvas.
                  const QImage shown = canvasView(p).grab().toImage();
                  const std::string bad = oneFill(shown, std::min(shown.width(), 400), std::min(shown.height(), 300));
                  if (!bad.empty()) torn.push_back(bad);
                  return ++pictures == 40;
              });
    EXPECT_THAT(torn, testing::IsEmpty());
    EXPECT_GT(fills, 4);
}

TEST(Threads, PrintingAndSavingWhileTheProgramDraws) {
    QTemporaryDir dir;
    QtPlatform p;
    std::atomic<int> fills{0};
    int round = 0;
    std::vector<std::string> faults;
    runBeside([&](const std::atomic<bool>& stop) { drawInTurns(p, stop, fills); },
              [&] {
                  if (fills == 0) return false;  // still the white screen
                  ++round;
                  const std::string name = dir.filePath(QStringLiteral("screen%1").arg(round)).toStdString();
                  if (round % 2) {
                      QPrinter printer;
                      printer.setOutputFormat(QPrinter::PdfFormat);
                      printer.setOutputFileName(QString::fromStdString(name + ".pdf"));
                      if (!p.printTo(printer)) faults.push_back(name + ": not printed");
                      std::ifstream pdf(name + ".pdf", std::ios::binary);
                      std::string head(5, '\0');
                      pdf.read(head.data(), 5);
                      if (head != "%PDF-") faults.push_back(name + ": no PDF");
                  } else {
                      const QString path = QString::fromStdString(name + ".bmp");
                      if (!p.saveScreenTo(path)) faults.push_back(name + ": not saved");
                      const std::string bad = oneFill(QImage(path), 800, 600);
                      if (!bad.empty()) faults.push_back(name + ": " + bad);
                  }
                  return round == 10;
              });
    EXPECT_THAT(faults, testing::IsEmpty());
    EXPECT_GT(fills, 4);
}

TEST(Threads, MessageBoxesAndTheMouseCrossToTheProgramThread) {
    QtPlatform p;
    QString title, text;
    test::ModalScript script;
    script.expect<QMessageBox>([&](QMessageBox& box) {
        title = box.windowTitle();
        text = box.text();
        box.accept();
    });
    std::atomic<int> answer{-1};
    std::atomic<bool> waiting{false};
    std::vector<MouseEvent> got;
    int sent = 0;
    runBeside(
        [&](const std::atomic<bool>&) {
            answer = p.messageBox("Error opening DRIVE.DAT. Drive 'C' is used.", "Info", messageOk);
            waiting = true;
            for (int i = 0; i < 2; ++i) got.push_back(p.nextMouseEvent(mouseLeftDown | mouseMove));
        },
        [&] {
            if (!waiting || sent > 0) return false;
            // As the window system delivers them to the view.
            QWidget& view = canvasView(p);
            QMouseEvent move(QEvent::MouseMove, QPointF(10, 20), view.mapToGlobal(QPointF(10, 20)), Qt::NoButton,
                             Qt::NoButton, Qt::ShiftModifier);
            QApplication::sendEvent(&view, &move);
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(30, 40), view.mapToGlobal(QPointF(30, 40)),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&view, &press);
            ++sent;
            return false;
        });
    EXPECT_TRUE(script.done());
    EXPECT_THAT(script.unexpected(), testing::IsEmpty());
    EXPECT_EQ(title, QStringLiteral("Info"));
    EXPECT_EQ(text, QStringLiteral("Error opening DRIVE.DAT. Drive 'C' is used."));
    EXPECT_EQ(answer, 1);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].event, mouseMove);
    EXPECT_EQ(got[0].keyState, keyShift);
    EXPECT_EQ(got[0].x, 10);
    EXPECT_EQ(got[0].y, 20);
    EXPECT_EQ(got[1].event, mouseLeftDown);
    EXPECT_EQ(got[1].keyState, keyLeftButton);
    EXPECT_EQ(got[1].x, 30);
    EXPECT_EQ(got[1].y, 40);
}

// The menu's About runs on the GUI thread at any time, also while the
// program thread is still setting the window up.
TEST(Threads, AboutWhileTheProgramThreadSetsTheText) {
    QtPlatform p;
    const std::string texts[] = {"VELDAN_VIEWER program by\nfirst", "VELDAN_VIEWER program by\nsecond, a longer one"};
    std::vector<std::string> shown;
    test::ModalScript script;
    for (int i = 0; i < 5; ++i)
        script.expect<QMessageBox>([&](QMessageBox& box) {
            shown.push_back(box.text().toStdString());
            box.accept();
        });
    std::atomic<int> set{0};
    int asked = 0;
    runBeside(
        [&](const std::atomic<bool>& stop) {
            for (int i = 0; !stop; ++i) {
                p.setAboutText(texts[i % 2]);
                ++set;
            }
        },
        [&] {
            if (set == 0) return false;
            p.runMenuAction(MenuAction::about);
            return ++asked == 5;
        });
    EXPECT_TRUE(script.done());
    EXPECT_THAT(script.unexpected(), testing::IsEmpty());
    EXPECT_THAT(shown, testing::Each(testing::AnyOf(texts[0], texts[1])));
}

// --- Stops, each in a process of its own ---

enum class WaitFor { mouse, messageBox, nothing };
enum class Stop { exitMenu, closeWindow, programStop };

// The whole run: the program thread waits as told, and once it does the GUI
// thread stops it. Never returns; the process ends with the stop's status,
// or with 3 when the wait came back.
[[noreturn]] void stopWhileWaiting(WaitFor wait, Stop stop) {
    QtPlatform p;
    p.setExitMode(exitModeCloseAtStop);
    static std::atomic<bool> waiting{false};
    static std::atomic<bool> guiTurning{false};
    static std::atomic<pid_t> programThread{0};
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        guiTurning = true;
        const bool ready = wait == WaitFor::messageBox
                               ? qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr
                               : waiting.load();
        // And the program thread inside its wait: asleep.
        if (!ready || (wait != WaitFor::nothing && !test::threadSleeps(programThread))) return;
        poll.stop();
        QTimer::singleShot(0, [&p, stop] {
            std::fprintf(stderr, "stopping now\n");
            if (stop == Stop::exitMenu)
                p.runMenuAction(MenuAction::exit);
            else if (stop == Stop::closeWindow)
                p.window().close();
        });
    });
    poll.start(5);
    p.run([wait, stop](Platform& platform) {
        programThread = gettid();
        waiting = true;
        if (wait == WaitFor::mouse) {
            platform.nextMouseEvent(mouseLeftDown | mouseMove);
        } else if (wait == WaitFor::messageBox) {
            platform.messageBox("This program requires at least a 800 x 600 pixels screen!", "Resolution", messageOk);
        } else if (stop == Stop::programStop) {
            // Once the GUI thread goes round its event loop.
            test::waitUntil([] { return guiTurning.load(); });
            std::fprintf(stderr, "stopping now\n");
            platform.stopProgram();
        }
        std::fprintf(stderr, "the wait came back\n");
        std::_Exit(3);
    });
}

TEST(ThreadsDeathTest, StopWhileTheProgramThreadWaitsEndsWithStatusZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        WaitFor wait;
        Stop stop;
    };
    const Case cases[] = {
        {"Exit Program while waiting for the mouse", WaitFor::mouse, Stop::exitMenu},
        {"window closed while waiting for the mouse", WaitFor::mouse, Stop::closeWindow},
        {"Exit Program while a message box is open", WaitFor::messageBox, Stop::exitMenu},
        {"window closed while a message box is open", WaitFor::messageBox, Stop::closeWindow},
        {"the program's own stop", WaitFor::nothing, Stop::programStop},
    };
    // A race that ThreadSanitizer reports on the way fails the case too.
    const auto clean =
        testing::AllOf(testing::HasSubstr("stopping now"), testing::Not(testing::HasSubstr("ThreadSanitizer")),
                       testing::Not(testing::HasSubstr("the wait came back")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(stopWhileWaiting(c.wait, c.stop), testing::ExitedWithCode(0), clean);
    }
}

// The whole run: the program thread writes the settings over and over, as
// after each map, and the GUI thread closes the window meanwhile. The
// closing hook writes the window's size through the same keeper without
// waiting for the program thread, says what the file holds then, and the
// process ends with status 0; no later write of the program thread is kept
// over it.
[[noreturn]] void closeWhileSettingsAreWritten(Stop stop) {
    QtPlatform p({1000, 700, false});
    p.setExitMode(exitModeCloseAtStop);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("veldan-close-" + std::to_string(getpid()) + ".txt")).string();
    const auto keeper = std::make_shared<SettingsKeeper>(path);
    p.setClosingHook([keeper, path](const WindowSize& size, const SaveOptions& save) {
        std::string error;
        const bool written = keeper->writeAtClose(size.width, size.height, size.maximized, save.folder, error);
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "closed, %s: %s", written ? "written" : error.c_str(), text.c_str());
        std::filesystem::remove(path);
    });
    static std::atomic<int> writes{0};
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (writes < 20) return;
        poll.stop();
        QTimer::singleShot(0, [&p, stop] {
            std::fprintf(stderr, "closing now\n");
            if (stop == Stop::exitMenu)
                p.runMenuAction(MenuAction::exit);
            else
                p.window().close();
        });
    });
    poll.start(5);
    p.run([keeper](Platform&) {
        Settings settings;
        settings.lastMap = MapPlace{9.5, 50.5, 60};
        for (int i = 0;; ++i) {
            settings.lastMap->length = 60 + i % 2;
            std::string error;
            keeper->write(settings, error);
            ++writes;
        }
    });
}

TEST(ThreadsDeathTest, ACloseWhileTheProgramThreadWritesTheSettingsKeepsTheWindowsSize) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto kept = testing::AllOf(
        testing::HasSubstr("closing now"), testing::Not(testing::HasSubstr("ThreadSanitizer")),
        testing::ContainsRegex("closed, written: veldan-viewer settings 1\nmap 9\\.5[0-9]* 50\\.5[0-9]* 6[01]\n"
                               "window [0-9]+ [0-9]+ normal\n$"));
    for (const Stop stop : {Stop::closeWindow, Stop::exitMenu}) {
        SCOPED_TRACE(stop == Stop::exitMenu ? "Exit Program" : "the window closed");
        EXPECT_EXIT(closeWhileSettingsAreWritten(stop), testing::ExitedWithCode(0), kept);
    }
}

// --- The display going away, each in a process of its own ---

enum class Busy { messageBox, drawingText };
enum class Loss { exitAlone, messageThenExit };

// The whole run: the program thread waits in a message box or draws texts,
// and once it does the GUI thread loses the display as Qt's X plugin does:
// exit(1), after its message or, as a harder case, without one. Never
// returns; the process ends with the loss's status, with 98 when it is
// still running half a minute after the loss (however loaded the machine,
// that is a hang), or with 3 when the wait came back.
[[noreturn]] void loseDisplayWhile(Busy busy, Loss loss) {
    watchDisplay("threads_test");
    displayOpened();
    QtPlatform p;
    p.setExitMode(exitModeCloseAtStop);
    static std::atomic<bool> ready{false};
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const bool waiting = busy == Busy::messageBox
                                 ? qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr
                                 : ready.load();
        if (!waiting) return;
        poll.stop();
        QTimer::singleShot(0, [loss] {
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::seconds(30));
                std::fprintf(stderr, "still running half a minute after the loss\n");
                std::_Exit(98);
            }).detach();
            std::fprintf(stderr, "losing the display now\n");
            if (loss == Loss::messageThenExit) qWarning("The X11 connection broke (error 1). Did the X11 server die?");
            std::exit(1);
        });
    });
    poll.start(5);
    p.run([busy](Platform& platform) {
        if (busy == Busy::messageBox) {
            platform.messageBox("Error opening DRIVE.DAT. Drive 'C' is used.", "Info", messageOk);
        } else {
            platform.selectFont("t'MS Sans Serif'H14w10eb");
            for (int i = 0;; ++i) {
                platform.moveTo(10, static_cast<std::int16_t>(10 + i % 500));
                platform.drawText("Co-ordinates 12" + std::to_string(i));
                platform.selectFont(i % 2 ? "t'MS Sans Serif'H24w18eb" : "t'MS Sans Serif'H10w6eb");
                ready = true;
            }
        }
        std::fprintf(stderr, "the wait came back\n");
        std::_Exit(3);
    });
}

TEST(ThreadsDeathTest, DisplayLostWhileTheProgramThreadIsBusyEndsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        Busy busy;
        Loss loss;
    };
    const Case cases[] = {
        {"message box open, Qt's message then exit", Busy::messageBox, Loss::messageThenExit},
        {"message box open, exit alone", Busy::messageBox, Loss::exitAlone},
        {"drawing texts, Qt's message then exit", Busy::drawingText, Loss::messageThenExit},
        {"drawing texts, exit alone", Busy::drawingText, Loss::exitAlone},
    };
    const auto clean = testing::AllOf(testing::HasSubstr("losing the display now"),
                                      testing::Not(testing::HasSubstr("ThreadSanitizer")),
                                      testing::Not(testing::HasSubstr("the wait came back")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(loseDisplayWhile(c.busy, c.loss), testing::ExitedWithCode(1), clean);
    }
}

// --- a map's rows on several threads ---

struct RowsMap {
    std::unique_ptr<MapRaster> raster = std::make_unique<MapRaster>();
    std::vector<int> told;  // the rows onRow was told of, in that order
    std::int32_t status = 0;
    int n = 0;
};

RowsMap acquireOn(LookupState& lookup, int threads, std::int32_t lengthKm = 300) {
    HeadlessPlatform platform(800, 600);
    const ViewGeometry view = test::testView(10.0, 50.0, lengthKm);  // 400 rows
    auto profile = std::make_unique<ProfileBuffer>();
    RowsMap map;
    map.n = view.rasterSize;
    lookup.threads = threads;
    EXPECT_FALSE(runHeadless(platform, [&] {
        acquireRaster(platform, view, *map.raster,
                      {lookup, *profile, map.status, [&](int row, int) { map.told.push_back(row); }});
    }));
    return map;
}

// The same map read straight through the map-reads object, its samples
// taken as `reads` says, with the cells written as the acquisition writes
// them.
RowsMap readOn(LookupState& lookup, int threads, std::int32_t lengthKm, SampleReads reads) {
    const ViewGeometry view = test::testView(10.0, 50.0, lengthKm);
    auto profile = std::make_unique<ProfileBuffer>();
    RowsMap map;
    map.n = view.rasterSize;
    map.raster->fit(map.n);
    lookup.threads = threads;
    const int n = map.n;
    MapReads rows(lookup, *profile, {rowEnds(view, n), view.kmPerPixel, n, view.displayLength, reads},
                  [&map, n](int k, int first, int last, const ProfileBuffer& p) {
                      for (int c = first; c <= std::min(last, n); ++c)
                          map.raster->at(k, c) = c <= p.count ? p.sample(c) : missingDataCode;
                  });
    for (int k; (k = rows.nextRow(map.status)) > 0;) map.told.push_back(k);
    return map;
}

// The same raster and status as the reference, the rows told in order.
void expectSameMap(const RowsMap& map, const RowsMap& reference) {
    EXPECT_EQ(map.status, reference.status);
    ASSERT_EQ(map.told.size(), static_cast<std::size_t>(map.n));
    for (int k = 1; k <= map.n; ++k) ASSERT_EQ(map.told[static_cast<std::size_t>(k - 1)], k);
    int differ = 0;
    for (int k = 1; k <= map.n; ++k)
        for (int c = 1; c <= map.n; ++c) differ += map.raster->at(k, c) != reference.raster->at(k, c);
    EXPECT_EQ(differ, 0);
}

std::int16_t variedCode(int record, int row, int column) {
    return static_cast<std::int16_t>((record * 7 + row * 3 + column) % 15);
}

// Around 10 E 50 N, in place of what was there (a hard link included): a tile
// missing, one of 100 records, one a byte short and one that is a folder.
void placeOddTiles(const std::filesystem::path& root) {
    const auto cleared = [&](int west, int south) {
        const std::filesystem::path path = root / tilePath('C', tileName(west, south));
        std::filesystem::remove(path);
        return path;
    };
    cleared(9, 49);
    cleared(10, 49);
    test::writeTileRecords(root, 'C', 10, 49, variedCode, 100);
    cleared(10, 50);
    test::writeTileBytes(root, 'C', 10, 50, variedCode, tileFileBytes(TileKind::sixSecond) - 1);
    std::filesystem::create_directory(cleared(11, 50));
}

int missingCells(const RowsMap& map) {
    int missing = 0;
    for (int k = 1; k <= map.n; ++k)
        for (int c = 1; c <= map.n; ++c) missing += map.raster->at(k, c) == missingDataCode;
    return missing;
}

// Whole tiles from 7 E to 13 E, 47 N to 52 N, with the odd ones around 10 E 50 N.
void writeTilesAroundOddOnes(const std::filesystem::path& root) {
    for (int west = 7; west <= 12; ++west)
        for (int south = 47; south <= 51; ++south) test::writeTile(root, 'C', west, south, variedCode);
    placeOddTiles(root);
}

// Full tiles, a missing one, one of 100 records, one a byte short and one
// that is a folder: the same raster and the same status on any number of
// threads, the rows told in order, on a fresh lookup and on one that kept
// its tiles from the map before.
TEST(MapRows, SameMapOnAnyNumberOfThreads) {
    test::TempWorkingDirectory cwd;
    writeTilesAroundOddOnes(cwd.path());

    LookupState single;
    const RowsMap reference = acquireOn(single, 1);
    ASSERT_EQ(reference.n, 400);
    const int missing = missingCells(reference);
    ASSERT_GT(missing, 0);
    ASSERT_LT(missing, reference.n * reference.n / 2);

    LookupState kept;
    for (int threads : {2, 3, 8, 8}) {
        SCOPED_TRACE(threads);
        LookupState fresh;
        for (LookupState* lookup : {&fresh, &kept}) {
            expectSameMap(acquireOn(*lookup, threads), reference);
        }
    }
    // Samples read by call, or through the mappings, on a lookup that kept
    // its tiles read the other way: the same map.
    for (int threads : {1, 2, 8})
        for (SampleReads reads : {SampleReads::byCall, SampleReads::mapped, SampleReads::byCall}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, reads " << static_cast<int>(reads));
            expectSameMap(readOn(kept, threads, 300, reads), reference);
        }
}

// Rows started ahead for a map (as veldan-render starts them before its
// screen is set up), then the map acquired: the same raster, status and rows
// told as rows read by the map itself, whether the rows ahead are its own
// and taken, or another map's and ended first, on one thread or eight.
TEST(MapRows, RowsStartedAheadAreTakenOrEndedAndTheMapIsTheSame) {
    test::TempWorkingDirectory cwd;
    writeTilesAroundOddOnes(cwd.path());
    LookupState single;
    const RowsMap reference = acquireOn(single, 1);
    const auto acquireAfter = [](LookupState& lookup, int threads, std::int32_t aheadKm) {
        HeadlessPlatform platform(800, 600);
        const ViewGeometry view = test::testView(10.0, 50.0, 300);
        auto profile = std::make_unique<ProfileBuffer>();
        RowsMap map;
        map.n = view.rasterSize;
        lookup.threads = threads;
        const RowsAheadHandle ahead =
            startRowsAhead(test::testView(10.0, 50.0, aheadKm), *map.raster, lookup, *profile);
        EXPECT_FALSE(runHeadless(platform, [&] {
            acquireRaster(platform, view, *map.raster,
                          {lookup, *profile, map.status, [&](int row, int) { map.told.push_back(row); }, ahead.get()});
        }));
        return map;
    };
    for (const int threads : {1, 8}) {
        for (const std::int32_t aheadKm : {300, 200}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, rows ahead for " << aheadKm << " km");
            LookupState lookup;
            expectSameMap(acquireAfter(lookup, threads, aheadKm), reference);
        }
    }
}

// A 3000 km map, whose rows the helpers sample in parts, over tiles linked to
// one of each kind with the same odd ones in the middle: the same raster and
// status on any number of threads.
TEST(MapRows, SameLongMapOnAnyNumberOfThreads) {
    test::TempWorkingDirectory cwd;
    const std::filesystem::path three = test::writeTile(cwd.path() / "whole", 'C', 0, 0, variedCode);
    const std::filesystem::path six = test::writeTile(cwd.path() / "whole", 'C', 0, 60, variedCode);
    for (int west = -25; west <= 45; ++west)
        for (int south = 35; south <= 66; ++south) {
            const TileKey key = tileKeyFromSignedWest(west, south);
            const std::filesystem::path path = cwd.path() / tilePath('C', tileName(key.westEdge, key.southEdge));
            std::filesystem::create_directories(path.parent_path());
            std::filesystem::create_hard_link(tileKindFor(south) == TileKind::threeSecond ? three : six, path);
        }
    placeOddTiles(cwd.path());
    // Further south, the last failing rows: one that cannot be opened west of
    // the centre, one empty east of it, so that the map's status is the east
    // part's, as on one thread.
    std::filesystem::remove(cwd.path() / tilePath('C', tileName(9, 45)));
    const auto empty = cwd.path() / tilePath('C', tileName(11, 45));
    std::filesystem::remove(empty);
    std::ofstream{empty};

    LookupState single;
    const RowsMap reference = acquireOn(single, 1, 3000);
    ASSERT_EQ(reference.status, lookupCannotRead);
    const int missing = missingCells(reference);
    ASSERT_GT(missing, 0);
    ASSERT_LT(missing, reference.n * reference.n / 50);
    for (int threads : {2, 3, 8}) {
        SCOPED_TRACE(threads);
        LookupState lookup;
        expectSameMap(acquireOn(lookup, threads, 3000), reference);
    }
    // A map this long reads its samples by call: through the mappings too,
    // the same map.
    for (int threads : {1, 8}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads, mapped");
        LookupState lookup;
        expectSameMap(readOn(lookup, threads, 3000, SampleReads::mapped), reference);
    }
}

// Resident bytes of the mappings of files under `folder`, from the kernel's
// own account of this process.
std::int64_t residentUnder(const std::filesystem::path& folder) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inFolder = false;
    std::int64_t kb = 0;
    const std::string prefix = folder.string();
    while (std::getline(smaps, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            if (inFolder) kb += std::stoll(line.substr(4));
        } else if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            // A mapping's first line: its address range, then what it maps.
            inFolder = line.find(prefix) != std::string::npos;
        }
    }
    return kb * 1024;
}

// The threads of a map open each tile once between them, and the pages the
// rows have passed go back to the page cache: after the map the tiles'
// mappings hold almost none of what it read.
TEST(MapRows, ThreadsShareEachTileAndGiveBackItsPages) {
    test::TempWorkingDirectory cwd;
    for (int west = 7; west <= 12; ++west)
        for (int south = 47; south <= 51; ++south) test::writeTile(cwd.path(), 'C', west, south, variedCode);

    LookupState single;
    acquireOn(single, 1);
    ASSERT_GT(single.stats.opens, 10);
    std::set<std::pair<int, int>> planned;  // the tiles the rows read that are there
    const std::int64_t read = [&] {
        const ViewGeometry view = test::testView(10.0, 50.0, 300);
        std::int64_t bytes = 0;
        for (const TileRange& r : profileReads(rowEnds(view, view.rasterSize), view.kmPerPixel)) {
            bytes += r.bytes;
            if (std::filesystem::exists(cwd.path() / tilePath('C', tileName(r.key.westEdge, r.key.southEdge))))
                planned.insert({r.key.westEdge, r.key.southEdge});
        }
        return bytes;
    }();
    EXPECT_EQ(single.stats.opens, static_cast<std::int64_t>(planned.size())) << "each tile opened once";
    ASSERT_GT(read, std::int64_t{20} << 20);
    // What stays is what the kernel mapped around the last reads of each tile.
    const std::filesystem::path tiles = std::filesystem::canonical(cwd.path());
    const std::int64_t afterSingle = residentUnder(tiles);
    EXPECT_LT(afterSingle, read / 5);

    LookupState threaded;
    acquireOn(threaded, 8);
    EXPECT_EQ(threaded.stats.opens, single.stats.opens) << "the helpers' opens included";
    const std::int64_t afterThreaded = residentUnder(tiles);
    EXPECT_LT(afterThreaded - afterSingle, read / 5);

    // Samples read by call: each tile opened once all the same, and not a
    // page more in the tiles' mappings.
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        LookupState byCall;
        readOn(byCall, threads, 300, SampleReads::byCall);
        EXPECT_EQ(byCall.stats.opens, single.stats.opens);
        EXPECT_LE(residentUnder(tiles), afterThreaded);
    }
}

// Tiles cut short in place under their mappings, at record edges, inside
// records and to nothing, and put back whole under their names, while maps
// are drawn on one and on eight threads, their samples read through the
// mappings and by call: the maps end, without a signal, and each cell is
// the tile's one code or missing data. Once the tiles stay
// whole, the same lookup draws the whole map again.
TEST(MapRows, TilesCutShortDuringMaps) {
    test::TempWorkingDirectory cwd;
    struct Tile {
        std::filesystem::path path, whole;  // the tile and a whole copy of one of its kind
        std::int64_t bytes;
    };
    // Whole tiles of each kind to put back from, outside the drive.
    const std::filesystem::path whole3 = test::writeTile(cwd.path() / "whole", 'C', 0, 0, test::uniformCodes(townCode));
    const std::filesystem::path whole6 =
        test::writeTile(cwd.path() / "whole", 'C', 0, 60, test::uniformCodes(townCode));
    std::vector<Tile> tiles;
    for (int west = 7; west <= 12; ++west)
        for (int south = 47; south <= 51; ++south) {
            const TileKind kind = tileKindFor(south);
            tiles.push_back({test::writeTile(cwd.path(), 'C', west, south, test::uniformCodes(townCode)),
                             kind == TileKind::threeSecond ? whole3 : whole6, tileFileBytes(kind)});
        }
    std::atomic<bool> stop{false};
    std::atomic<int> cuts{0};
    std::thread cutter([&] {
        std::mt19937 random(7);
        while (!stop) {
            const Tile& t = tiles[random() % tiles.size()];
            const TileKind kind =
                t.bytes == tileFileBytes(TileKind::threeSecond) ? TileKind::threeSecond : TileKind::sixSecond;
            const std::int64_t sizes[] = {0, 4096, recordOffset(kind, 1 + static_cast<int>(random() % 144)),
                                          recordOffset(kind, 1 + static_cast<int>(random() % 144)) + 5000,
                                          static_cast<std::int64_t>(random() % t.bytes)};
            std::error_code ec;
            std::filesystem::resize_file(t.path, static_cast<std::uintmax_t>(sizes[random() % 5]), ec);
            ++cuts;
            std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 1500));
            // Whole again: a fresh copy renamed over the name.
            const std::filesystem::path fresh = t.path.string() + ".whole";
            std::filesystem::copy_file(t.whole, fresh, std::filesystem::copy_options::overwrite_existing, ec);
            std::filesystem::rename(fresh, t.path, ec);
        }
    });
    LookupState lookup;
    int wrong = 0, missing = 0;
    // At least 24 maps, and on until the cutter has been seen at work,
    // however it is scheduled.
    const auto giveUp = std::chrono::steady_clock::now() + test::patience;
    for (int round = 0; round < 24 || ((cuts <= 24 || missing == 0) && std::chrono::steady_clock::now() < giveUp);
         ++round) {
        const int threads = round % 2 ? 8 : 1;
        const RowsMap map =
            round % 4 < 2 ? acquireOn(lookup, threads) : readOn(lookup, threads, 300, SampleReads::byCall);
        for (int k = 1; k <= map.n; ++k)
            for (int c = 1; c <= map.n; ++c) {
                const LandCoverClass code = map.raster->at(k, c);
                missing += code == missingDataCode;
                wrong += code != missingDataCode && code != townCode;
            }
    }
    stop = true;
    cutter.join();
    EXPECT_GT(cuts, 24);
    EXPECT_GT(missing, 0);
    EXPECT_EQ(wrong, 0);
    for (const Tile& t : tiles) ASSERT_EQ(std::filesystem::file_size(t.path), static_cast<std::uintmax_t>(t.bytes));
    const RowsMap after = acquireOn(lookup, 8);
    int missingAfter = 0;
    for (int k = 1; k <= after.n; ++k)
        for (int c = 1; c <= after.n; ++c) missingAfter += after.raster->at(k, c) != townCode;
    EXPECT_EQ(missingAfter, 0);
}

}  // namespace
}  // namespace veldan
