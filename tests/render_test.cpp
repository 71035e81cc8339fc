/*
 * Checks a map renderer from its command line to its output files, first by calling its functions
 * in this process and then by running the built program as a child. A typical test enters a
 * temporary working directory, fills it with small land cover tiles, parses arguments, renders,
 * and compares the written image or class table with the raster and canvas in memory. Relative
 * file names depend on that directory staying current for the whole test. The tests of the built
 * programs exist only where the build defines the macro holding the program's path.
 */
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "landcover/land_cover_classes.h"
#include "landcover/tile_format.h"
#include "landcover/tile_reader.h"
#include "places/gazetteer.h"
#include "platform/canvas.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/tile_writer.h"
#include "veldan_render/render_arguments.h"
#include "veldan_render/render_map.h"
#include "veldan_render/terminal_progress.h"

extern char** environ;

namespace veldan {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::TempWorkingDirectory;

// Around 10 E, 51 N: sea in the north-west tile, inland water in the
// south-east, a missing tile north of the centre, land elsewhere.
void writeFixture(const fs::path& root, bool withDriveFile = true) {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything is rendered. Callers that pass false want the start-up message about the absent
    // file, which also shows that a map was started.
    if (withDriveFile) std::ofstream(root / "DRIVE.DAT") << "C\n";
    // Each tile covers one degree and is named by its south-west corner, so the loops span 8 to 12
    // E and 50 to 52 N. A 200 km map at 10 E, 51 N reaches about 0.9 degrees north and south and
    // 1.4 east and west, from roughly 8.6 E, 51.9 N to 11.4 E, 50.1 N. Its corners therefore lie
    // in the sea tile and the inland-water tile, and it stays within the fixture.
    for (int west = 8; west <= 11; ++west) {
        for (int south = 50; south <= 51; ++south) {
            LandCoverClass code = landCode;
            if (west == 8 && south == 51) code = seaCode;
            if (west == 11 && south == 50) code = inlandWaterCode;
            if (west == 10 && south == 51) continue;
            test::writeTile(root, 'C', west, south, test::uniformCodes(static_cast<std::int16_t>(code)));
        }
    }
    // Codes that change within a tile, so the raster is not all stripes.
    test::writeTile(root, 'C', 9, 50, [](int record, int row, int column) {
        // This replaces the uniform land tile the loop already wrote at 9 E, 50 N, so it has to
        // come after the loop.
        const std::int16_t codes[] = {0, 1, 2, 4, 6, 8, 10, 12, 14};
        // The code moves one step on for each record and for each 25 rows or columns, and wraps
        // after nine. Record 3, row 60, column 10 gives 3 + 2 + 0 = 5, which picks code 8.
        return codes[(record + row / 25 + column / 25) % 9];
    });
}

// For argument lists that are meant to be valid. A refusal is recorded as a failure with the
// parser's own message, and default arguments come back so that the test can go on without reading
// an empty optional.
RenderArguments parsed(const std::vector<std::string>& args) {
    std::string error;
    const auto arguments = parseRenderArguments(args, error);
    EXPECT_TRUE(arguments) << error;
    return arguments.value_or(RenderArguments{});
}

// Cuts the part of the canvas that a saved bitmap holds. The region's corners are both inclusive,
// hence the + 1 in width and height. The conversion matches the one in loaded(), because QImage's
// comparison calls images of different formats unequal even when their pixels agree.
QImage regionOf(RenderedMap& map) {
    const ScreenRegion r = savedBitmapRegion(map.view.screenWidth, map.view.screenHeight);
    return map.platform.canvas()
        .snapshot()
        .copy(r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1)
        .convertToFormat(QImage::Format_RGB32);
}

// What a FILE* received, for the progress line and the messages.
class CapturedStream {
public:
    CapturedStream() : file_(open_memstream(&data_, &size_)) {}
    ~CapturedStream() {
        // The stream must be closed before the buffer is freed, since closing flushes into the
        // buffer and may still move it. With open_memstream the buffer belongs to the caller, so
        // fclose does not release it.
        std::fclose(file_);
        std::free(data_);
    }
    std::FILE* file() { return file_; }
    std::string text() {
        // The buffer's address and size are brought up to date by a flush or a close, so without
        // this call the text could be stale or missing. The result is a copy, which stays valid
        // when later writes move the buffer.
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    // These two must be declared before file_. Members are initialised in order of declaration,
    // and open_memstream receives the addresses of both; initialised later, they would overwrite
    // what it had stored.
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

// The percentages of the bar's redraws, in order, and what follows the last.
std::vector<int> barPercents(const std::string& text, std::string& after) {
    std::vector<int> percents;
    std::size_t at = 0;
    // A redraw is a carriage return, "[", 40 bar cells, "] ", a number three characters wide and
    // "%". For a redraw at offset 0 the closing bracket is at 42, the number at 44 to 46, the
    // percent sign at 47, and the search goes on from 48.
    while ((at = text.find("\r[", at)) != std::string::npos) {
        const std::size_t close = at + 2 + 40;
        EXPECT_EQ(text.substr(close, 2), "] ") << text.substr(at);
        // The number is padded on the left with blanks, which stoi skips: "  0" reads as 0 and "
        // 50" as 50.
        percents.push_back(std::stoi(text.substr(close + 2, 3)));
        at = close + 6;
        EXPECT_EQ(text[close + 5], '%');
        // Overwritten at each redraw, so what remains is the text behind the last one. If the text
        // holds no bar, the caller's string is left as it was and the returned list is empty.
        after = text.substr(at);
    }
    return percents;
}

// A file that cannot be read gives a null image, which stays null through the conversion and so
// compares unequal to a drawn region.
QImage loaded(const fs::path& path) {
    return QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_RGB32);
}

// The codes of a --classes file, north row first.
std::vector<std::vector<LandCoverClass>> readClasses(const fs::path& path, std::string& problem) {
    const std::string text = readText(path);
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    // The first line holds the raster's size N, and N rows of N codes follow. If the file is
    // missing or does not start with a number, stoi throws, which GoogleTest reports as a failure
    // of the running test.
    const int n = std::stoi(line);
    std::vector<std::vector<LandCoverClass>> rows;
    while (std::getline(in, line)) {
        // Single blanks only: no leading, trailing or doubled ones.
        if (line.empty() || line.front() == ' ' || line.back() == ' ' || line.find("  ") != std::string::npos) {
            // The caller passes an empty string, and it stays empty when the file is well formed.
            // With several faults the last one found is kept, as each overwrites the one before.
            problem = "bad spacing in row " + std::to_string(rows.size() + 1);
        }
        std::istringstream codes(line);
        std::vector<LandCoverClass> row;
        LandCoverClass code;
        while (codes >> code) row.push_back(code);
        // Extraction stops at the first thing that is not a number, so a stray word shows up here
        // as a wrong count, as does a row with too many codes.
        if (static_cast<int>(row.size()) != n) problem = "row " + std::to_string(rows.size() + 1) + " is short";
        rows.push_back(row);
    }
    if (static_cast<int>(rows.size()) != n) problem = "wrong number of rows";
    // This needs the whole text, because getline returns the same last line with or without a
    // newline behind it.
    if (!text.empty() && text.back() != '\n') problem = "no newline at the end";
    return rows;
}

void expectClassesEqualRaster(const fs::path& path, const RenderedMap& map) {
    std::string problem;
    const auto rows = readClasses(path, problem);
    // An empty problem means that every row has as many codes as the first line states, and the
    // next check ties that number to the raster. Both must hold before the loops index into the
    // rows. An ASSERT here leaves this helper but not the test that called it.
    ASSERT_EQ(problem, "");
    const int n = map.view.rasterSize;
    ASSERT_EQ(static_cast<int>(rows.size()), n);
    // Differences are counted and checked once, so a wrong map gives one failure and not up to
    // 160,000 of them for a raster of 400 by 400. The raster counts rows and columns from 1, the
    // vectors from 0.
    int differing = 0;
    for (int row = 1; row <= n; ++row) {
        for (int column = 1; column <= n; ++column)
            differing += rows[row - 1][column - 1] != map.raster->at(row, column);
    }
    EXPECT_EQ(differing, 0);
}

// What a finished child process left behind. The tests expect status 0 for a map written, 2 for a
// command line that was refused, and 3 for an output that cannot be written.
struct ProgramRun {
    int status = -1;
    std::string error;
};

// Runs the program in folder with a clean environment.
ProgramRun runIn(const fs::path& folder, std::vector<std::string> args) {
    // The log lies in the run's own folder and is removed once read, so it does not stay among the
    // files the program wrote there.
    const fs::path log = folder / "stderr.txt";
    ProgramRun run;
    run.status = test::runProgramIn(folder, std::move(args), log);
    run.error = readText(log);
    fs::remove(log);
    return run;
}

TEST(RenderArguments, ReadsTheCommandLineAndNamesABadArgument) {
    // The longitude starts with a minus sign, so the parser must take "-9.5,50.25" as the value of
    // --centre and not as another option. 3000 km is the greatest length allowed.
    const RenderArguments all = parsed({"--centre", "-9.5,50.25", "--length", "3000", "--screen", "1024x768", "--out",
                                        "map.PNG", "--classes", "c.txt"});
    EXPECT_EQ(all.centreLon, -9.5);
    EXPECT_EQ(all.centreLat, 50.25);
    EXPECT_EQ(all.lengthKm, 3000);
    EXPECT_EQ(all.screenWidth, 1024);
    EXPECT_EQ(all.screenHeight, 768);
    EXPECT_EQ(all.out, "map.PNG");
    EXPECT_EQ(all.classes, "c.txt");
    // The same options in their joined form, with the value behind an equals sign in the same
    // argument.
    const RenderArguments joined = parsed({"--centre=-9.5,50.25", "--length=3000", "--screen=1024x768"});
    EXPECT_EQ(joined.centreLon, -9.5);
    EXPECT_EQ(joined.lengthKm, 3000);
    EXPECT_EQ(joined.screenHeight, 768);
    EXPECT_EQ(parsed({"--help"}).request, CommandLine::Outcome::help) << "nothing else needed";
    EXPECT_EQ(parsed({"--centre", "10,50", "-h"}).request, CommandLine::Outcome::help);
    EXPECT_EQ(parsed({"--version"}).request, CommandLine::Outcome::version);
    EXPECT_EQ(parsed({"--centre", "10,50", "--length", "100"}).request, CommandLine::Outcome::run);
    // The limits themselves are valid: 20 km is the shortest length, and 180 and -90 are the
    // outermost longitude and latitude. The options also come in the other order, and whatever is
    // not given must take its default.
    const RenderArguments defaults = parsed({"--length", "20", "--centre", "180,-90"});
    EXPECT_EQ(defaults.screenWidth, 800);
    EXPECT_EQ(defaults.screenHeight, 600);
    EXPECT_EQ(defaults.out, "VELDAN.BMP");
    EXPECT_EQ(defaults.classes, "");
    EXPECT_EQ(defaults.jobs, 0) << "as many threads as the machine has";
    EXPECT_EQ(parsed({"--centre", "10,50", "--length", "100", "--jobs", "8"}).jobs, 8);
    EXPECT_EQ(parsed({"--centre", "10,50", "--length", "100", "--out", "m.TIF", "--crs", "EPSG:27700"}).crs,
              "EPSG:27700");

    struct Case {
        std::vector<std::string> args;
        // Text that must occur somewhere in the error: the option at fault, or a longer piece
        // where the wording matters too.
        const char* names;
    };
    // Each list has one fault, so that the message can be tied to it. Several values lie just past
    // a limit: 19 and 3001 km against a range of 20 to 3000, longitude 181, and jobs 0 and 9. In
    // the last case the empty value behind "--length=" must be refused, not filled from the
    // argument that follows.
    const Case cases[] = {
        {{"--length", "100"}, "--centre"},
        {{"--centre", "10,50"}, "--length"},
        {{"--centre", "10", "--length", "100"}, "--centre"},
        {{"--centre", "10,50,1", "--length", "100"}, "--centre"},
        {{"--centre", "181,50", "--length", "100"}, "--centre"},
        {{"--centre", "10,-90.5", "--length", "100"}, "--centre"},
        {{"--centre", "nan,50", "--length", "100"}, "--centre"},
        {{"--centre", "10,50", "--length", "19"}, "--length"},
        {{"--centre", "10,50", "--length", "3001"}, "--length"},
        {{"--centre", "10,50", "--length", "100.5"}, "--length"},
        {{"--centre", "10,50", "--length", "100", "--screen", "775x600"}, "--screen"},
        {{"--centre", "10,50", "--length", "100", "--screen", "800x575"}, "--screen"},
        {{"--centre", "10,50", "--length", "100", "--screen", "800"}, "--screen"},
        {{"--centre", "10,50", "--length", "100", "--screen", "5000x600"}, "--screen"},
        {{"--centre", "10,50", "--length", "100", "--out", "map.jpg"}, "--out"},
        {{"--centre", "10,50", "--length", "100", "--out", "map.json"},
         "--out must name a .bmp, .png or .tif file (map.json is a table)"},
        {{"--centre", "10,50", "--length", "100", "--classes", ""}, "--classes"},
        {{"--centre", "10,50", "--length", "100", "--crs", "EPSG:27700"},
         "--crs needs a co-ordinate system and a .tif"},
        {{"--centre", "10,50", "--length", "100", "--out", "m.png", "--crs", "EPSG:27700"}, "--crs"},
        {{"--centre", "10,50", "--length", "100", "--out", "m.tif", "--crs", ""}, "--crs"},
        {{"--centre", "10,50", "--length", "100", "--jobs", "0"}, "--jobs"},
        {{"--centre", "10,50", "--length", "100", "--jobs", "9"}, "--jobs"},
        {{"--centre", "10,50", "--length", "100", "--jobs", "two"}, "--jobs"},
        {{"--centre", "10,50", "--length"}, "--length"},
        {{"--centre", "10,50", "--length", "100", "--zoom", "2"}, "--zoom"},
        {{"--centre", "10,50", "--length", "100", "--zoom=2"}, "unknown option '--zoom'"},
        {{"--centre", "10,50", "--length", "100", "map.png"}, "unexpected argument 'map.png'"},
        {{"--centre=", "--length", "100"}, "--centre"},
        {{"--centre", "10,50", "--length=", "--out", "m.png"}, "--length"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parseRenderArguments(c.args, error)) << c.names;
        EXPECT_NE(error.find(c.names), std::string::npos) << error;
    }
}

TEST(RenderMap, WritesTheViewersRegionAsBmpAndPngAndTheRasterAsText) {
    struct Case {
        const char* screen;
        int n;
    };
    // The raster's size follows from the screen's: 400 cells a side at 800x600 and 550 at
    // 1024x768. Each pass gets its own temporary directory, so files of the first cannot satisfy
    // the checks of the second.
    for (const Case c : {Case{"800x600", 400}, Case{"1024x768", 550}}) {
        SCOPED_TRACE(c.screen);
        TempWorkingDirectory cwd;
        writeFixture(cwd.path());
        const RenderArguments arguments = parsed({"--centre", "10,51", "--length", "200", "--screen", c.screen});
        RenderedMap map(arguments);
        renderMap(map, arguments);
        // A stopped run may leave the raster incomplete, so the comparisons below make sense only
        // for one that went through.
        ASSERT_FALSE(map.stopped);
        EXPECT_EQ(map.view.rasterSize, c.n);
        EXPECT_TRUE(map.platform.messages().empty());

        const QImage region = regionOf(map);
        std::string error;
        ASSERT_TRUE(writeMapImage(map, "map.png", error)) << error;
        ASSERT_TRUE(writeMapImage(map, "map.bmp", error)) << error;
        // A PNG file starts with the byte 0x89 and then the letters, hence the comparison from
        // offset 1.
        EXPECT_EQ(readText("map.png").substr(1, 3), "PNG");
        EXPECT_EQ(readText("map.bmp").substr(0, 2), "BM");
        EXPECT_EQ(loaded("map.png"), region);
        EXPECT_EQ(loaded("map.bmp"), region);
        // Only the files asked for: the viewer's own save would overwrite
        // the one a viewer left in the same folder.
        EXPECT_FALSE(fs::exists("VELDAN.BMP"));

        // The region starts at screen (1, 1): cell (1, 1) lies in the sea tile,
        // cell (N, N) in the inland-water tile.
        const int x0 = map.view.mapOriginX - 1;
        // Screen (1, 1) becomes pixel (0, 0) of the cut image, so 1 is taken off the map's origin.
        // The first cell is then at (x0, y0) and the last at x0 + N - 1, y0 + N - 1.
        const int y0 = map.view.mapOriginY - 1;
        EXPECT_EQ(region.pixel(x0, y0), toQRgb(0xFF4040));
        EXPECT_EQ(region.pixel(x0 + c.n - 1, y0 + c.n - 1), toQRgb(0xFC8080));
        // The saved region leaves out 25 columns and 105 rows of the screen, so 800x600 gives an
        // image of 775x495.
        EXPECT_EQ(region.width(), arguments.screenWidth - 25);
        EXPECT_EQ(region.height(), arguments.screenHeight - 105);

        ASSERT_TRUE(writeClassesText(*map.raster, map.view.rasterSize, "classes.txt", error)) << error;
        expectClassesEqualRaster("classes.txt", map);
    }
}

// The screen image, the class areas and the GeoTIFF follow one reading of a
// name: its last ending, in any case; an image of another ending is refused.
TEST(RenderMap, EveryFileTakesItsFormatFromItsNameInAnyCase) {
    TempWorkingDirectory cwd;
    writeFixture(cwd.path());
    const RenderArguments arguments = parsed({"--centre", "10,51", "--length", "200"});
    RenderedMap map(arguments);
    renderMap(map, arguments);
    ASSERT_FALSE(map.stopped);
    // The lengths are given because the TIFF signature ends in a zero byte, at which a string
    // built from the bare literal would stop after three characters. "II" marks little-endian byte
    // order, and "*" is 42, the number that identifies a TIFF.
    const std::string tiff("II*\0", 4), png("\x89PNG", 4), bmp("BM", 2);
    struct Image {
        const char* name;
        std::string start;  // the file's first bytes; empty: refused
        const char* why = "";
    };
    const Image images[] = {
        {"a.BMP", bmp},
        {"a.Png", png},
        {"a.tif", tiff},
        {"a.TIFF", tiff},
        {"a.jpg", "", "a screen image is a .bmp, .png or .tif file, and a.jpg ends in .jpg"},
        {"a.json", "", "a screen image is a .bmp, .png or .tif file, and a.json is a table"},
        {"a.png.gif", "", "a.png.gif ends in .gif"},
        {"a", "", "a has no ending"},
    };
    for (const Image& c : images) {
        SCOPED_TRACE(c.name);
        std::string error;
        const bool written = writeMapImage(map, c.name, error);
        if (c.start.empty()) {
            EXPECT_FALSE(written);
            // Searching backwards from position 0 can match at the very start only, so a result of
            // 0 means that the text begins with this prefix. The same idiom is used in the tests
            // below.
            EXPECT_EQ(error.rfind("cannot write " + std::string(c.name) + ": ", 0), 0u) << error;
            EXPECT_NE(error.find(c.why), std::string::npos) << error;
            EXPECT_FALSE(fs::exists(c.name)) << "never silently a BMP";
        } else {
            EXPECT_TRUE(written) << error;
            EXPECT_EQ(readText(c.name).substr(0, c.start.size()), c.start);
            // The pixels must survive each format unchanged, which a lossy compression would not
            // allow.
            EXPECT_EQ(loaded(c.name), regionOf(map));
        }
    }
    struct Table {
        const char* name;
        char first;  // '[' JSON, 'c' the CSV's header
    };
    // Names ending in .json, in any case, get JSON, and the other endings here get CSV, .txt
    // included. "s.json.csv" shows that the last ending decides.
    for (const Table c : {Table{"s.json", '['}, Table{"s.JSON", '['}, Table{"s.Json", '['}, Table{"s.csv", 'c'},
                          Table{"s.CSV", 'c'}, Table{"s.txt", 'c'}, Table{"s.json.csv", 'c'}}) {
        SCOPED_TRACE(c.name);
        std::string error;
        ASSERT_TRUE(writeClassAreas(map.view, *map.raster, c.name, error)) << error;
        EXPECT_EQ(readText(c.name).front(), c.first);
    }
}

TEST(TerminalProgress, RedrawsOneLineAsRowsFinishAndEndsIt) {
    CapturedStream out;
    {
        TerminalProgress progress(out.file());
        // Row 1 of 400 is 0.25 % and row 2 is 0.5 %; both count as 0, so the second call must
        // write nothing. Row 200 is 50 %, which fills 20 of the 40 cells.
        progress.showRow(1, 400);
        progress.showRow(2, 400);  // still 0 %: not drawn again
        progress.showRow(200, 400);
        EXPECT_EQ(out.text(),
                  "\r[........................................]   0%"
                  "\r[####################....................]  50%");
        progress.endLine();  // before a message
        // The second call finds no open line and must add nothing; the full text compared below
        // has a single newline there.
        progress.endLine();
        EXPECT_EQ(out.text().back(), '\n');
        // The bar starts again on a new line after endLine(). Its own newline must be there once
        // the object has gone out of scope, which is why the complete text is compared after the
        // block.
        progress.showRow(400, 400);
    }
    EXPECT_EQ(out.text(),
              "\r[........................................]   0%"
              "\r[####################....................]  50%\n"
              "\r[########################################] 100%\n");

    CapturedStream unused;
    { TerminalProgress progress(unused.file()); }
    EXPECT_EQ(unused.text(), "") << "no line was begun";
}

TEST(RenderMap, ProgressFollowsTheRowsAndMessagesStartOnTheirOwnLine) {
    TempWorkingDirectory cwd;
    // No DRIVE.DAT is written, which makes the start-up produce a message to place in front of the
    // bar.
    writeFixture(cwd.path(), false);
    const RenderArguments arguments = parsed({"--centre", "10,51", "--length", "200", "--out", "map.png"});
    CapturedStream err;
    // The last argument switches the progress bar on. The second run below passes false and must
    // give the message alone.
    ASSERT_EQ(runRender(arguments, err.file(), true), renderOk);
    const std::string text = err.text();
    // The start-up's message comes before the bar.
    const std::string message = "Info: Error opening DRIVE.DAT. Drive 'C' is used.\n";
    ASSERT_EQ(text.rfind(message, 0), 0u) << text;
    std::string after;
    // The message is cut off first, so the helper sees the bar's text only and its offsets start
    // at the first redraw.
    const std::vector<int> percents = barPercents(text.substr(message.size()), after);
    ASSERT_FALSE(percents.empty()) << text;
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    // adjacent_find looks for two equal neighbours. Together with the sorted check above it means
    // that the percentages strictly increase.
    EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end()) << "each percent drawn once";
    EXPECT_EQ(after, "\n");

    CapturedStream quiet;
    ASSERT_EQ(runRender(arguments, quiet.file(), false), renderOk);
    EXPECT_EQ(quiet.text(), message);
}

TEST(RenderMap, AMapWithoutDataIsWrittenWithAWarning) {
    TempWorkingDirectory cwd;
    // The drive is named but there are no tiles at all, so the map still comes out and the missing
    // data is reported as a warning, with status renderOk.
    std::ofstream("DRIVE.DAT") << "C\n";
    const RenderArguments arguments = parsed({"--centre", "10,51", "--length", "200", "--out", "empty.png"});
    CapturedStream err;
    EXPECT_EQ(runRender(arguments, err.file(), false), renderOk);
    EXPECT_EQ(err.text(), "veldan-render: warning: No tile files were found for this area under " +
                              fs::current_path().generic_string() + "/drive_c/veldan. DRIVE.DAT names drive C.\n");
    EXPECT_TRUE(fs::exists("empty.png"));
    EXPECT_FALSE(fs::exists("VELDAN.BMP")) << "only the file that --out names";

    // The same arguments again in the same process, now with tiles. The second run must notice
    // files that were not there during the first, and the one tile still missing from the fixture
    // must not bring the warning back.
    writeFixture(cwd.path());
    CapturedStream quiet;
    EXPECT_EQ(runRender(arguments, quiet.file(), false), renderOk);
    EXPECT_EQ(quiet.text(), "") << "some data: no warning";
}

#ifdef VELDAN_RENDER_PROGRAM
// The libraries a program names in its dynamic section (DT_NEEDED), read from
// its section headers; empty when the file is no 64-bit ELF file.
std::vector<std::string> neededLibraries(const std::string& path) {
    const std::string bytes = readText(path);
    std::vector<std::string> names;
    const auto at = [&](std::uint64_t offset, std::uint64_t size) {
        // Written as a subtraction because offset + size could wrap around in 64 bits: an offset
        // of 2^64 - 8 with a size of 16 would add up to 8 and seem to fit. The first condition
        // keeps the subtraction from going below zero.
        return offset <= bytes.size() && size <= bytes.size() - offset;
    };
    Elf64_Ehdr header{};
    if (!at(0, sizeof header)) return names;
    // The structures are copied out of the file's bytes, as nothing guarantees that an offset in
    // the string is aligned for them.
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return names;
    const auto section = [&](unsigned index) {
        // An index or offset outside the file gives back this zeroed header. As a section it has
        // type 0, which is not SHT_DYNAMIC, and as a string table it has size 0, so every name
        // offset is rejected. Neither caller needs a separate error path.
        Elf64_Shdr s{};
        const std::uint64_t offset = header.e_shoff + std::uint64_t{index} * header.e_shentsize;
        if (index < header.e_shnum && at(offset, sizeof s)) std::memcpy(&s, bytes.data() + offset, sizeof s);
        return s;
    };
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC || !at(dynamic.sh_offset, dynamic.sh_size)) continue;
        // The sh_link field of a dynamic section is the index of the string table that its
        // entries' names lie in.
        const Elf64_Shdr strings = section(dynamic.sh_link);
        if (!at(strings.sh_offset, strings.sh_size)) continue;
        // The condition asks for a whole entry, so a partial one at the end is not read. With
        // entries of 16 bytes and a section of 40, the offsets 0 and 16 are visited and 32 is not.
        for (std::uint64_t d = 0; d + sizeof(Elf64_Dyn) <= dynamic.sh_size; d += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry{};
            std::memcpy(&entry, bytes.data() + dynamic.sh_offset + d, sizeof entry);
            if (entry.d_tag == DT_NULL) break;
            // For DT_NEEDED the value is an offset into the string table, so it must lie inside
            // that table before it is used to form a pointer.
            if (entry.d_tag != DT_NEEDED || entry.d_un.d_val >= strings.sh_size) continue;
            const char* name = bytes.data() + strings.sh_offset + entry.d_un.d_val;
            // The length is limited to what is left of the table, in case the last name has no
            // terminating zero.
            names.emplace_back(name, strnlen(name, strings.sh_size - entry.d_un.d_val));
        }
    }
    return names;
}

// Every library named is loaded and bound at each start, before the first
// map: veldan-render draws without a window, so the widgets, printing and X
// stay the viewer's, and the places' library (with GIO under it) is loaded
// only when a place is read.
TEST(RenderProgram, StartsWithoutTheWindowsLibraries) {
    const std::vector<std::string> needed = neededLibraries(VELDAN_RENDER_PROGRAM);
    ASSERT_FALSE(needed.empty()) << "no dynamic section read from " << VELDAN_RENDER_PROGRAM;
    const auto names = [&](const std::string& start) {
        // Names are compared by their start because the entries carry a version behind ".so", such
        // as libQt6Gui.so.6.
        return std::any_of(needed.begin(), needed.end(), [&](const std::string& n) { return n.starts_with(start); });
    };
    EXPECT_TRUE(names("libQt6Gui.so")) << "the reading of the file itself";
    for (const char* windows :
         {"libQt6Widgets.so", "libQt6PrintSupport.so", "libxcb.so", "libgeonames.so", "libgio-2.0.so"})
        EXPECT_FALSE(names(windows)) << VELDAN_RENDER_PROGRAM << " needs " << windows;
}

TEST(RenderProgram, WritesWhatTheHeadlessMapDrew) {
    TempWorkingDirectory cwd;
    writeFixture(cwd.path());
    // The child runs in the directory that is also current for this process, so the relative names
    // below find the files it wrote.
    const ProgramRun run = runIn(cwd.path(), {VELDAN_RENDER_PROGRAM, "--centre", "10,51", "--length", "200", "--screen",
                                              "1024x768", "--out", "out.png", "--classes", "classes.txt"});
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.error, "");

    // The same map is drawn again in this process with the same centre, length and screen, to
    // serve as the expected result.
    const RenderArguments arguments = parsed({"--centre", "10,51", "--length", "200", "--screen", "1024x768"});
    RenderedMap map(arguments);
    renderMap(map, arguments);
    EXPECT_EQ(loaded("out.png"), regionOf(map));
    expectClassesEqualRaster("classes.txt", map);
}

// 200 tiles from 0 to 19 E and 49 to 58 N, each a hard link to one whole
// town tile of its kind, and a 1000 km map over them: more tiles than a low
// limit of open files lets the program hold open at once, and more mapped
// than a low limit of address space holds.
class LowLimitMap {
public:
    LowLimitMap() {
        std::ofstream(cwd.path() / "DRIVE.DAT") << "C\n";
        // The two originals lie under a root of their own, "whole", apart from the drive folder
        // the map is read from. They are still in the same temporary directory, since a hard link
        // cannot cross file systems.
        const fs::path whole3 = test::writeTile(cwd.path() / "whole", 'C', 0, 0, test::uniformCodes(townCode));
        const fs::path whole6 = test::writeTile(cwd.path() / "whole", 'C', 0, 60, test::uniformCodes(townCode));
        // Twenty columns of ten tiles. The 1000 km map at 10 E, 54 N covers about 49.5 to 58.5 N
        // and, at its widest, 1.4 to 18.6 E, so it stays within them and no cell should be
        // missing.
        for (int west = 0; west <= 19; ++west)
            for (int south = 49; south <= 58; ++south) {
                const fs::path t = cwd.path() / tilePath('C', tileName(west, south));
                fs::create_directories(t.parent_path());
                // The links give the program 200 separate paths to open while the disk holds two
                // tiles. The kind must fit the tile's latitude, so tileKindFor() chooses which
                // original is linked.
                fs::create_hard_link(tileKindFor(south) == TileKind::threeSecond ? whole3 : whole6, t);
            }
        // The map without a limit is the reference for all limited runs. A constructor cannot use
        // ASSERT, so a failure here does not end the test; each test therefore asserts whole()
        // before it relies on the reference.
        const ProgramRun unlimited = render("", 8, "unlimited.txt");
        EXPECT_EQ(unlimited.status, 0) << unlimited.error;
        reference = readText(cwd.path() / "unlimited.txt");
    }

    // Whether the map without a limit has every tile's cells.
    bool whole() const { return !reference.empty() && reference.find("-9999") == std::string::npos; }

    // The map under `ulimit` with these options (none for ""), its classes
    // written to `classes`.
    ProgramRun render(const std::string& limit, int jobs, const std::string& classes) {
        std::vector<std::string> args{
            VELDAN_RENDER_PROGRAM, "--centre", "10,54",  "--length",          "1000", "--out", classes + ".png",
            "--classes",           classes,    "--jobs", std::to_string(jobs)};
        // The shell sets the limit and then replaces itself with the program, so the status and
        // messages that come back are the program's own. The first argument behind the script
        // becomes $0, here the program's path, and the rest become "$@". If ulimit fails, && keeps
        // the program from running without the limit.
        if (!limit.empty()) args.insert(args.begin(), {"/bin/sh", "-c", "ulimit " + limit + " && exec \"$0\" \"$@\""});
        return runIn(cwd.path(), args);
    }

    TempWorkingDirectory cwd;
    std::string reference;
};

// Under each limit the map is the same as without one, on one helper or
// eight: fewer helpers run, and a tile whose open takes one of the last
// descriptors is kept mapped without it, whatever the threads' timing.
TEST(RenderProgram, LowLimitOfOpenFiles) {
    LowLimitMap map;
    ASSERT_TRUE(map.whole());
    for (const int files : {12, 16, 24, 32, 64}) {
#ifdef __SANITIZE_ADDRESS__
        // The sanitizers' own checks need descriptors too (a pipe for each
        // probe of memory), which the lower limits take away from them.
        if (files < 64) continue;
#endif
        for (const int jobs : {1, 8}) {
            SCOPED_TRACE(::testing::Message() << "ulimit -n " << files << ", --jobs " << jobs);
            // The name is different for each limit and number of jobs, for example at12-8.txt, so
            // a run that wrote nothing cannot pass on the file of an earlier one.
            const std::string classes = "at" + std::to_string(files) + "-" + std::to_string(jobs) + ".txt";
            const ProgramRun run = map.render("-n " + std::to_string(files), jobs, classes);
            EXPECT_EQ(run.status, 0) << run.error;
            EXPECT_EQ(run.error, "");
            EXPECT_EQ(readText(map.cwd.path() / classes), map.reference);
        }
    }
}

// Under a low limit of address space the tiles that cannot be mapped are
// read through their descriptors, and memory short for the rest costs the
// cached mappings and the helpers first: the map comes out whole, or the
// program says what it could not do and exits with a status other than 0;
// never a map with tiles drawn as missing without a word, never an abort.
TEST(RenderProgram, LowLimitOfAddressSpace) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than these limits";
#endif
    LowLimitMap map;
    ASSERT_TRUE(map.whole());
    // Counts the runs that came out whole. If all eight failed with a message, the comparison with
    // the reference would not have been made once, so the test asks for at least one at the end.
    int whole = 0;
    // ulimit -v counts in units of 1024 bytes, so these limits run from about 195 to 586 MiB.
    for (const int kb : {200000, 300000, 400000, 600000}) {
        for (const int jobs : {1, 8}) {
            SCOPED_TRACE(::testing::Message() << "ulimit -v " << kb << ", --jobs " << jobs);
            const std::string classes = "v" + std::to_string(kb) + "-" + std::to_string(jobs) + ".txt";
            const ProgramRun run = map.render("-v " + std::to_string(kb), jobs, classes);
            // These are the statuses of an orderly exit. A process ended by a signal, as by an
            // abort, must not pass for one of them.
            EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 3) << run.status << ": " << run.error;
            if (run.status == 0) {
                EXPECT_EQ(readText(map.cwd.path() / classes), map.reference) << run.error;
                ++whole;
            } else {
                EXPECT_NE(run.error, "");
            }
        }
    }
    EXPECT_GT(whole, 0);
}

TEST(RenderProgram, MessagesAndBadArgumentsGoToStandardError) {
    TempWorkingDirectory cwd;
    writeFixture(cwd.path(), false);
    // Without DRIVE.DAT the viewer says so in a box and goes on with drive C.
    const ProgramRun noDriveFile = runIn(cwd.path(), {VELDAN_RENDER_PROGRAM, "--centre", "10,51", "--length", "200"});
    EXPECT_EQ(noDriveFile.status, 0);
    EXPECT_EQ(noDriveFile.error, "Info: Error opening DRIVE.DAT. Drive 'C' is used.\n");
    EXPECT_TRUE(fs::exists("VELDAN.BMP"));
    // Removed so that the checks after each refused command line can tell whether that run wrote
    // the default output.
    fs::remove("VELDAN.BMP");

    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--centre", "10,51", "--length", "5000"}, "veldan-render: --length wants whole km from 20 to 3000\n"},
        {{"--centre", "10,51", "--length", "200", "--screen", "640x480"}, "veldan-render: --screen must be"},
        {{"--centre", "10;51", "--length", "200"}, "veldan-render: --centre wants LON,LAT"},
        {{"--length", "200", "--out", "x.gif", "--centre", "10,51"}, "veldan-render: --out must name"},
        {{"--place", "Xqzzy", "--length", "200"}, "veldan-render: --place \"Xqzzy\": no place's name starts so"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{VELDAN_RENDER_PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // A refusal must show three things: status 2, its message at the very start of standard
        // error, and the usage after it. No map may be left under the default name.
        const ProgramRun run = runIn(cwd.path(), args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.error.rfind(c.message, 0), 0u) << run.error;
        EXPECT_NE(run.error.find("usage: veldan-render"), std::string::npos) << run.error;
        EXPECT_FALSE(fs::exists("VELDAN.BMP")) << c.message;
    }

    // Help and version on standard output, whatever else is given.
    const fs::path out = cwd.path() / "stdout.txt";
    for (const char* ask : {"--help", "--version"}) {
        SCOPED_TRACE(ask);
        const std::string command = std::string(VELDAN_RENDER_PROGRAM) + " " + ask + " --zoom >" + out.string();
        // On Linux std::system returns a wait status with the exit code in its second byte, so
        // exit code 2 comes back as 2 << 8, which is 512.
        EXPECT_EQ(std::system(command.c_str()), 2 << 8) << "an unknown option is still an error";
        const ProgramRun run = runIn(cwd.path(), {VELDAN_RENDER_PROGRAM, ask});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.error, "");
    }
    // runIn() collects standard error only, so the help text is sent to a file through the shell
    // and read from there.
    const std::string command = std::string(VELDAN_RENDER_PROGRAM) + " --help >" + out.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string help = readText(out);
    EXPECT_EQ(help.rfind("Usage: veldan-render [options]\n", 0), 0u) << help;
    for (const char* part :
         {"--centre <LON,LAT>", "--length <KM>", "--screen <WxH>", "(default: 800x600)", "--out <FILE>", "VELDAN.BMP)",
          "--classes <FILE>", "--version", "Example:\n  veldan-render --centre 12.57,55.68"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    fs::remove(out);

    // An output that cannot be written is told apart from a bad command line.
    const ProgramRun unwritable = runIn(
        cwd.path(), {VELDAN_RENDER_PROGRAM, "--centre", "10,51", "--length", "200", "--out", "no/such/folder/m.png"});
    // Status 3 and not 2, because the command line itself is valid and only the folder of the
    // output is missing.
    EXPECT_EQ(unwritable.status, 3);
    EXPECT_NE(unwritable.error.find("cannot write no/such/folder/m.png"), std::string::npos) << unwritable.error;
}

// The program loads its GeoTIFF writer beside itself; this test links the
// same writer in, so the two files must agree byte for byte.
TEST(RenderProgram, WritesTheGeoTiffThroughItsModule) {
    TempWorkingDirectory cwd;
    writeFixture(cwd.path());
    const ProgramRun run =
        runIn(cwd.path(), {VELDAN_RENDER_PROGRAM, "--centre", "10,51", "--length", "200", "--out", "program.tif"});
    ASSERT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.error, "");
    // Draws the same map through the writer linked into this test, under another name so that both
    // files exist for the comparison.
    ASSERT_EQ(runRender(parsed({"--centre", "10,51", "--length", "200", "--out", "linked.tif"}), stderr, false),
              renderOk);
    const std::string written = readText("program.tif");
    EXPECT_EQ(written.substr(0, 4), std::string("II*\0", 4));
    // Compared inside EXPECT_TRUE so that a difference does not print two binary files into the
    // test's output.
    EXPECT_TRUE(written == readText("linked.tif"));

    // A system PROJ does not know is refused before the map is drawn.
    const ProgramRun unknown = runIn(cwd.path(), {VELDAN_RENDER_PROGRAM, "--centre", "10,51", "--length", "200",
                                                  "--out", "unknown.tif", "--crs", "EPSG:999999"});
    EXPECT_EQ(unknown.status, 3);
    EXPECT_EQ(unknown.error,
              "veldan-render: cannot write unknown.tif: EPSG:999999 is not a co-ordinate system PROJ "
              "knows with east and north on a plane or in degrees\n");
    EXPECT_FALSE(fs::exists("unknown.tif"));
#ifndef __SANITIZE_ADDRESS__
    // Under AddressSanitizer the leak check's tracer dies at this program's
    // exit here (signal 11, status 1); geotiff_test runs the same writing in
    // its own process under the sanitizers.
    const ProgramRun national = runIn(cwd.path(), {VELDAN_RENDER_PROGRAM, "--centre", "10,51", "--length", "200",
                                                   "--out", "national.tif", "--crs", "EPSG:25832"});
    EXPECT_EQ(national.status, 0) << national.error;
    EXPECT_EQ(readText("national.tif").substr(0, 4), std::string("II*\0", 4));
#endif
}

// Without its module beside it or in its prefix, the program says so before
// it draws the map and writes nothing; one in the working directory is not
// taken instead.
TEST(RenderProgram, AMissingGeoTiffModuleIsAnErrorAndNotLookedForInTheWorkingDirectory) {
    TempWorkingDirectory cwd;
    writeFixture(cwd.path(), false);  // a drawn map would say so
    fs::create_directory("alone");
    // The copy has no module beside it, which is the condition under test. The next line puts a
    // real module into the working directory, where the program must leave it alone.
    fs::copy_file(VELDAN_RENDER_PROGRAM, "alone/veldan-render");
    fs::copy_file(fs::path(VELDAN_RENDER_PROGRAM).parent_path() / "veldan-geotiff.so", "veldan-geotiff.so");
    const ProgramRun run = runIn(cwd.path(), {(cwd.path() / "alone/veldan-render").string(), "--centre", "10,51",
                                              "--length", "200", "--out", "map.tif"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.error.rfind("veldan-render: cannot write map.tif: ", 0), 0u) << run.error;
    EXPECT_NE(run.error.find("veldan-geotiff.so"), std::string::npos) << run.error;
    EXPECT_FALSE(fs::exists("map.tif"));
    // Without DRIVE.DAT a started map would report that it could not open that file. The absence
    // of that message shows that the run ended before drawing.
    EXPECT_EQ(run.error.find("Error opening"), std::string::npos) << "no map drawn: " << run.error;
}
#endif

#ifdef VELDAN_TILES_PROGRAM
// Over tiles that veldan-tiles built with GMT: a map on the pole, whose rows
// cross every tile of the polar row, and one across the 180th meridian,
// whose centre column lies on it.
TEST(RenderBuiltTiles, AMapOnThePoleAndOneAcrossThe180thMeridian) {
    TempWorkingDirectory cwd;
    std::ofstream(cwd.path() / "DRIVE.DAT") << "C\n";
    // The map on the pole needs the polar row's tiles all the way round. The other two regions are
    // the degrees on either side of the 180th meridian, one with east and one with west
    // longitudes.
    for (const char* region : {"-180/180/89/90", "179/180/70/72", "-180/-179/70/72"}) {
        const ProgramRun run =
            runIn(cwd.path(), {VELDAN_TILES_PROGRAM, "--region", region, "--drive", "drive_c", "--jobs", "8"});
        // A machine without GMT cannot build the tiles, so the test is skipped there. Other
        // failures of the tile builder still count as failures.
        if (run.status == 2 && run.error.find("GMT") != std::string::npos) GTEST_SKIP() << run.error;
        ASSERT_EQ(run.status, 0) << run.error;
    }
    struct Case {
        const char* centre;
        const char* length;
    };
    // The second map is 50 km wide at 71.2 N, where a degree of longitude is about 36 km. It
    // reaches some 0.7 degrees to each side of the meridian and 0.2 degrees north and south, so it
    // stays inside the tiles built above and crosses from one row of them to the next at 71 N.
    for (const Case c : {Case{"0,90", "20"}, Case{"180,71.2", "50"}}) {
        SCOPED_TRACE(c.centre);
        const RenderArguments arguments = parsed({"--centre", c.centre, "--length", c.length, "--screen", "800x600"});
        RenderedMap map(arguments);
        renderMap(map, arguments);
        ASSERT_FALSE(map.stopped);
        EXPECT_EQ(map.profileStatus, 0);
        const int n = map.view.rasterSize;
        int missing = 0, land = 0, sea = 0, centreMismatches = 0;
        // A lookup state of its own, so the values to compare with come from direct readings and
        // not from the rendered raster.
        LookupState direct;
        for (int row = 1; row <= n; ++row) {
            for (int column = 1; column <= n; ++column) {
                const LandCoverClass cls = map.raster->at(row, column);
                missing += cls == missingDataCode;
                land += cls == landCode;
                sea += cls == seaCode;
            }
            // Sample N/2 + 1 lies half the length from the row's west end:
            // on the centre meridian at the row's latitude.
            const double lat = map.view.northEdge - (row - 1) * map.view.latStep;
            // Both longitudes name the same meridian, 180 and -180 or 0 and -360. The direct
            // reading must give the raster's value for each of them, although they are a full turn
            // apart.
            for (const double lon : {map.view.centreLon, map.view.centreLon - 360}) {
                LandCoverClass want = -1;
                std::int32_t status = -1;
                readLandCover(direct, lon, lat, want, status);
                // A failed lookup and a differing code each count as one mismatch. With 400 cells
                // a side the centre sample is column 201.
                centreMismatches += status != lookupOk || map.raster->at(row, n / 2 + 1) != want;
            }
        }
        EXPECT_EQ(missing, 0);
        EXPECT_EQ(centreMismatches, 0);
        if (map.view.centreLat == 90) {
            EXPECT_EQ(sea, n * n);  // the Arctic Ocean
        } else {
            EXPECT_GT(land, n * n / 10);  // Wrangel Island
            EXPECT_GT(sea, n * n / 100);
        }
    }
}
#endif

#if defined(VELDAN_RENDER_PROGRAM) && defined(VELDAN_TILES_PROGRAM)
// Both tools read an output's format from its name alike: the ending in any
// case, never an ending without a name before it.
TEST(OutputNames, BothToolsWriteTheFormatTheNameAsksForOrRefuseIt) {
    TempWorkingDirectory cwd;
    writeFixture(cwd.path());
    const std::string tiff("II*\0", 4), png("\x89PNG", 4), bmp("BM", 2);
    struct Case {
        const char* name;
        std::string rendered;  // the file's first bytes, or the refusal
        std::string exported;
    };
    const Case cases[] = {
        {"a.tif", tiff, tiff},
        {"A.TIF", tiff, tiff},
        {"a.Tif", tiff, tiff},
        {"a.tiff", tiff, tiff},
        {".tif", "--out must name a .bmp, .png or .tif file (.tif has no name before its ending)",
         "--export must name a .tif file (.tif has no name before its ending)"},
        {"a.tif.png", png, "--export must name a .tif file (a.tif.png is an image)"},
        {"a.png", png, "--export must name a .tif file (a.png is an image)"},
        {"a.bmp", bmp, "--export must name a .tif file (a.bmp is an image)"},
        {"a", "--out must name a .bmp, .png or .tif file (a has no ending)",
         "--export must name a .tif file (a has no ending)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> render = {
            VELDAN_RENDER_PROGRAM, "--centre", "10,51", "--length", "200", "--out", c.name};
        const std::vector<std::string> tiles = {VELDAN_TILES_PROGRAM, "--export", c.name,   "--region",
                                                "9/10/50/51",         "--drive",  "drive_c"};
        // Each name goes to both tools in turn, the renderer first, with what that tool should do:
        // the first bytes of a file, or a refusal.
        for (const auto& [args, expected] : {std::pair{render, c.rendered}, std::pair{tiles, c.exported}}) {
            const ProgramRun run = runIn(cwd.path(), args);
            // A refusal starts with the option's name, and none of the file signatures starts with
            // "--", so these two characters are enough to tell the cases apart.
            if (expected.rfind("--", 0) == 0) {
                EXPECT_EQ(run.status, 2) << args[0];
                EXPECT_NE(run.error.find(expected), std::string::npos) << run.error;
                EXPECT_FALSE(fs::exists(c.name)) << args[0];
            } else {
                EXPECT_EQ(run.status, 0) << args[0] << ": " << run.error;
                EXPECT_EQ(readText(c.name).substr(0, expected.size()), expected) << args[0];
            }
            // Cleared after every run, so the second tool is not judged by a file the first one
            // wrote. Removing a file that does not exist is no error for fs::remove, which covers
            // the refused names and the formats without a side file.
            fs::remove(c.name);
            fs::remove(std::string(c.name) + ".aux.xml");
        }
    }
}
#endif

TEST(RenderArguments, PlaceAndAtCentreTheMapAsCentreDoes) {
    // Fulda lies in the fixture's tile of changing codes.
    const std::vector<const Place*> fulda = Gazetteer::builtIn().search("Fulda", 1);
    ASSERT_EQ(fulda.size(), 1u);
    char lonLat[64], latLon[64];
    // Seventeen significant digits carry a double through text and back without change. The centre
    // given in figures is then exactly the place's own, and the maps can be compared cell for
    // cell.
    std::snprintf(lonLat, sizeof lonLat, "%.17g,%.17g", fulda[0]->lon, fulda[0]->lat);
    // Latitude comes first here, the reverse of --centre, and the length is part of the text, so
    // the case that uses it gives no --length.
    std::snprintf(latLon, sizeof latLon, "%.17g, %.17g 200 km", fulda[0]->lat, fulda[0]->lon);
    TempWorkingDirectory cwd;
    writeFixture(cwd.path());
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{"--centre", lonLat, "--length", "200"}, ""},
        {{"--place", "fulda", "--length", "200"},
         "veldan-render: centre Fulda, Hesse, Germany at 50.55162 N, 9.67518 E\n"},
        {{"--at", latLon}, "veldan-render: centre 50.55162 N, 9.67518 E\n"},
        {{"--at", "Fulda, Germany", "--length", "200"},
         "veldan-render: centre Fulda, Hesse, Germany at 50.55162 N, 9.67518 E\n"},
        {{"--at",
          "https://www.openstreetmap.org/#map=9/" + std::string(latLon).substr(0, std::string(latLon).find(',')) + "/" +
              std::string(lonLat).substr(0, std::string(lonLat).find(',')),
          "--length", "200"},
         "veldan-render: centre 50.55162 N, 9.67518 E\n"},
    };
    std::string first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = c.args;
        for (const char* more : {"--out", "map.png", "--classes", "classes.txt"}) args.push_back(more);
        CapturedStream err;
        ASSERT_EQ(runRender(parsed(args), err.file(), false), renderOk);
        EXPECT_EQ(err.text(), c.said);
        const std::string classes = readText("classes.txt");
        // The first case, with --centre, sets the reference, and the others must give the same
        // table however their centre was named.
        if (first.empty()) first = classes;
        EXPECT_EQ(classes, first) << "the same cells";
        // The table opens with the raster's size, which is 400 for the default screen.
        EXPECT_EQ(classes.substr(0, 4), "400\n");
    }

    struct Refusal {
        std::vector<std::string> args;
        const char* names;
    };
    // Unlike the table of bad arguments above, these errors must match in full. They cover an
    // unknown place, a latitude out of range, a length found nowhere, two ways of giving the
    // centre at once, and --places without the large layout.
    const Refusal refusals[] = {
        {{"--place", "Xqzzy", "--length", "200"},
         "--place \"Xqzzy\": no place's name starts so (GeoNames' towns of 15,000 people or more)"},
        {{"--at", "95, 12", "--length", "200"},
         "--at \"95, 12\": Cannot read \"95\": a latitude lies within 90 degrees of the equator."},
        {{"--at", "55.6761, 12.5683"}, "--length is missing"},
        {{"--place", "Fulda", "--centre", "10,51", "--length", "200"}, "give one of --centre, --place and --at"},
        {{"--centre", "10,51", "--length", "200", "--places"}, "--places needs --layout large"},
    };
    for (const Refusal& r : refusals) {
        std::string error;
        EXPECT_FALSE(parseRenderArguments(r.args, error)) << r.names;
        EXPECT_EQ(error, r.names);
    }
    EXPECT_EQ(parsed({"--at", "55.6761, 12.5683 300 km", "--length", "200"}).lengthKm, 200) << "--length first";
}

TEST(RenderMap, ACentreWithoutDataThatSwappedHasDataSaysSo) {
    TempWorkingDirectory cwd;
    writeFixture(cwd.path());
    // 50.5 E, 9.5 N has no tile; 9.5 E, 50.5 N has.
    CapturedStream err;
    // The centre is outside the fixture, but its two numbers swapped fall into a tile, so the
    // usual warning is followed by a second one that suggests the swap. Both are warnings, and the
    // map is still written.
    EXPECT_EQ(runRender(parsed({"--centre", "50.5,9.5", "--length", "200", "--out", "m.png"}), err.file(), false),
              renderOk);
    EXPECT_EQ(err.text(), "veldan-render: warning: No tile files were found for this area under " +
                              fs::current_path().generic_string() +
                              "/drive_c/veldan. DRIVE.DAT names drive C.\n"
                              "veldan-render: warning: --centre 50.5,9.5 is longitude 50.5, latitude 9.5, where there "
                              "is no data; the other way round there is: --centre 9.5,50.5, or --at \"50.5, 9.5\" for "
                              "latitude, longitude as a web map copies them\n");
    // Neither way round: the one warning; a number past 90 cannot be a latitude.
    for (const char* centre : {"40.5,20.5", "120.5,9.5"}) {
        CapturedStream one;
        EXPECT_EQ(runRender(parsed({"--centre", centre, "--length", "200", "--out", "m.png"}), one.file(), false),
                  renderOk);
        const std::string said = one.text();
        // Each warning is one line, so a single newline means that no swap was suggested.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    // The same swapped centre with data at it: no warning at all.
    CapturedStream none;
    EXPECT_EQ(runRender(parsed({"--centre", "9.5,50.5", "--length", "200", "--out", "m.png"}), none.file(), false),
              renderOk);
    EXPECT_EQ(none.text(), "");
}

TEST(RenderMap, PlacesDrawsPlaceNamesOnTheLargeLayoutOnly) {
    TempWorkingDirectory cwd;
    writeFixture(cwd.path());
    // Renders a map and returns the texts drawn on its canvas, with the picture handed out through
    // the second parameter. The canvas ends with the lambda, so the texts are copied out and the
    // picture is kept as a snapshot.
    const auto textsOf = [](const std::vector<std::string>& args, QImage& image) {
        const RenderArguments arguments = parsed(args);
        RenderedMap map(arguments);
        renderMap(map, arguments);
        image = map.platform.canvas().snapshot();
        std::vector<std::string> texts;
        for (const DrawnText& t : map.platform.canvas().textLog()) texts.push_back(t.text);
        return texts;
    };
    const std::vector<std::string> large = {"--centre", "9.7,50.6", "--length", "100",
                                            "--layout", "large",    "--raster", "600"};
    std::vector<std::string> withPlaces = large;
    // The two argument lists differ in this option alone, so any difference between the maps comes
    // from it.
    withPlaces.push_back("--places");
    QImage without, with;
    const std::vector<std::string> plain = textsOf(large, without);
    const std::vector<std::string> named = textsOf(withPlaces, with);
    // The name must be absent without the option and present with it; the first check rules out
    // that the map shows it anyway. Fulda lies about 6 km from the centre of this 100 km map, well
    // inside it.
    EXPECT_EQ(std::find(plain.begin(), plain.end(), "Fulda"), plain.end());
    EXPECT_NE(std::find(named.begin(), named.end(), "Fulda"), named.end());
    // The log of texts could be filled without anything visible, so the pictures themselves must
    // differ too.
    EXPECT_NE(without, with);
}

}  // namespace
}  // namespace veldan
