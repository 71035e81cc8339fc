// Faults from outside the program: tile files that change under the
// lookup, a working directory that takes no bitmap, a screen save to a path
// that cannot be written, a print that is cancelled.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/main_flow.h"
#include "input/data_input_template.h"
#include "landcover/land_cover_classes.h"
#include "landcover/map_reads.h"
#include "landcover/profile.h"
#include "landcover/reader_faults.h"
#include "landcover/tile_format.h"
#include "landcover/tile_reader.h"
#include "map/map.h"
#include "platform/canvas.h"
#include "platform/dialog_window.h"
#include "platform/headless_platform.h"
#include "platform/qt_platform.h"
#include "support/modal.h"
#include "support/test_view.h"
#include "support/tile_writer.h"
#include "veldan_render/render_map.h"

namespace veldan {
namespace {

namespace fs = std::filesystem;

QRgb screen(Colour colour) { return toQRgb(colour) | 0xFF000000u; }

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Without the file's bytes in the failure message: they may be a bitmap.
testing::AssertionResult holds(const fs::path& path, const std::string& text) {
    const std::string got = readAll(path);
    if (got == text) return testing::AssertionSuccess();
    return testing::AssertionFailure() << path << " holds " << got.size() << " bytes, not \"" << text << "\"";
}

// Writes past `bytes` fail as on a full disk (EFBIG), for root as well.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::int64_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// What Qt's writer makes of a screen region: 24 bits a pixel, rows padded
// to four bytes, after 54 bytes of headers.
std::int64_t bmpBytes(int width, int height) {
    return 54 + static_cast<std::int64_t>(height) * ((width * 3 + 3) / 4 * 4);
}

// --- Tiles that change between two lookups ---

std::int16_t hashCode(int record, int row, int column) {
    return static_cast<std::int16_t>((record * 10201 + (row - 1) * 101 + column) % 32749);
}

struct Lookup {
    LandCoverClass cls = -1;
    std::int32_t status = -1;
};

// The centre of the block of record r of a 3-second tile at (west, 0).
struct Position {
    double lon, lat;
};
Position inRecord(int west, int r) {
    const int br = (r - 1) / 12 + 1, bc = (r - 1) % 12 + 1;
    return {west + (300 * (bc - 1) + 150) / 3600.0, (300 * (br - 1) + 150) / 3600.0};
}

// A lookup that does not come back fails the test instead of hanging it: a
// reader stuck in opening a pipe is set free by opening the other end.
Lookup lookUp(LookupState& state, Position p, const fs::path& tile = {}) {
    auto pending = std::async(std::launch::async, [&] {
        Lookup result;
        readLandCover(state, p.lon, p.lat, result.cls, result.status);
        return result;
    });
    if (pending.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "the lookup did not return: " << tile;
        const int fd = ::open(tile.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    return pending.get();
}

struct Step {
    const char* what;
    int west, record;
    std::int32_t status;
    int opens, reads;  // added by this lookup
};

class TileFaults : public testing::Test {
protected:
    fs::path tile(int west, int records = tileRecords) {
        return test::writeTileRecords(cwd.path(), 'C', west, 0, hashCode, records);
    }

    // Class 0 with every failure: nothing of an earlier record.
    void run(const Step& s) {
        SCOPED_TRACE(s.what);
        const std::int64_t opens = state.stats.opens, reads = state.stats.reads;
        const Lookup got = lookUp(state, inRecord(s.west, s.record), cwd.path() / tilePath('C', tileName(s.west, 0)));
        EXPECT_EQ(got.status, s.status);
        EXPECT_EQ(got.cls, s.status == lookupOk ? hashCode(s.record, 51, 51) : 0);
        EXPECT_EQ(state.stats.opens - opens, s.opens);
        EXPECT_EQ(state.stats.reads - reads, s.reads);
    }

    test::TempWorkingDirectory cwd;
    LookupState state;
};

TEST_F(TileFaults, TileVanishes) {
    const fs::path t = tile(9);
    tile(10);
    run({"first lookup", 9, 1, lookupOk, 1, 1});
    fs::remove(t);
    const Step steps[] = {
        {"same block: the record in memory", 9, 1, lookupOk, 0, 0},
        // Removing a file takes its name, not the open file.
        {"another block of the open file", 9, 2, lookupOk, 0, 1},
        {"another tile", 10, 1, lookupOk, 1, 1},
        {"the vanished tile", 9, 1, lookupCannotOpen, 1, 0},
        {"not tried again", 9, 2, lookupCannotOpen, 0, 0},
    };
    for (const Step& s : steps) run(s);
}

TEST_F(TileFaults, OpenTileShrinks) {
    const fs::path t = tile(9);
    run({"first lookup", 9, 100, lookupOk, 1, 1});
    // 100 records and half of the 101st, under the same open file.
    fs::resize_file(t, recordOffset(TileKind::threeSecond, 101) + 10201);
    const Step steps[] = {
        {"a record that is gone", 9, 144, lookupCannotRead, 0, 1},
        {"the half record", 9, 101, lookupCannotRead, 0, 1},
        {"the record read before", 9, 100, lookupOk, 0, 0},
        {"a record that is left", 9, 99, lookupOk, 0, 1},
        {"the half record again", 9, 101, lookupCannotRead, 0, 1},
        {"the last good record is whole", 9, 99, lookupOk, 0, 0},
    };
    for (const Step& s : steps) run(s);
    fs::resize_file(t, 0);
    run({"emptied", 9, 1, lookupCannotRead, 0, 1});
    // Records are read from the file itself: what it no longer holds is a
    // failed read, also for the record read last.
    run({"emptied, the record read before", 9, 99, lookupCannotRead, 0, 0});
}

TEST_F(TileFaults, TileBecomesUnreadable) {
    struct Case {
        const char* what;
        void (*replace)(const fs::path& tile);
    };
    const Case cases[] = {
        {"no read permission", [](const fs::path& t) { fs::permissions(t, fs::perms::none); }},
        {"a folder",
         [](const fs::path& t) {
             fs::remove(t);
             fs::create_directory(t);
         }},
        {"a link to nowhere",
         [](const fs::path& t) {
             fs::remove(t);
             fs::create_symlink(t.parent_path() / "gone", t);
         }},
        {"a link to itself",
         [](const fs::path& t) {
             fs::remove(t);
             fs::create_symlink(t.filename(), t);
         }},
        // Opening a pipe waits for a writer that never comes.
        {"a named pipe",
         [](const fs::path& t) {
             fs::remove(t);
             ASSERT_EQ(::mkfifo(t.c_str(), 0644), 0);
         }},
        {"a device without end",
         [](const fs::path& t) {
             fs::remove(t);
             fs::create_symlink("/dev/zero", t);
         }},
    };
    tile(0);
    int west = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path t = tile(west);
        state = LookupState{};
        run({"readable", west, 1, lookupOk, 1, 1});
        run({"another tile", 0, 1, lookupOk, 1, 1});
        c.replace(t);
        // Root reads a file without read permission all the same.
        std::error_code ec;
        const bool stillReadable = fs::is_regular_file(t, ec) && ::access(t.c_str(), R_OK) == 0;
        if (!stillReadable) {
            run({"unreadable now", west, 1, lookupCannotOpen, 1, 0});
            run({"not tried again", west, 2, lookupCannotOpen, 0, 0});
        }
        ++west;
    }
}

// A pipe that takes the tile's name between any check of the name and the
// open must not hold the lookup. The two files keep their own names too, so
// that a stuck reader can be set free through the pipe's.
TEST_F(TileFaults, TileSwappedForAPipeDuringLookups) {
    const fs::path t = tile(9);
    tile(10);
    const fs::path file = t.string() + ".file", pipe = t.string() + ".pipe";
    fs::create_hard_link(t, file);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        const fs::path next = t.string() + ".next";
        for (bool toPipe = true; !stop; toPipe = !toPipe) {
            ::link((toPipe ? pipe : file).c_str(), next.c_str());
            ::rename(next.c_str(), t.c_str());
        }
    });
    int ok = 0, cannotOpen = 0;
    // Each lookup of tile 9 opens it anew: the one before was of tile 10.
    for (int k = 0; k < 500 && !HasFailure(); ++k) {
        const Lookup got = lookUp(state, inRecord(9, 1), pipe);
        if (got.status == lookupOk && got.cls == hashCode(1, 51, 51)) {
            ++ok;
        } else {
            EXPECT_EQ(got.status, lookupCannotOpen);
            EXPECT_EQ(got.cls, 0);
            ++cannotOpen;
        }
        const Lookup other = lookUp(state, inRecord(10, 1));
        EXPECT_EQ(other.status, lookupOk);
    }
    stop = true;
    swapper.join();
    EXPECT_GT(ok, 0);
    EXPECT_GT(cannotOpen, 0);
}

// A tile file rewritten in place, or replaced under its name, is read anew
// when the lookup comes back to it; a drive link pointed elsewhere is seen
// from the next map on.
TEST_F(TileFaults, TilesChangedBehindTheirOpenFiles) {
    const auto sea = test::uniformCodes(seaCode), town = test::uniformCodes(townCode);
    const auto lookAt = [&](int west) { return lookUp(state, inRecord(west, 1)); };
    const auto expect = [](Lookup got, LandCoverClass cls, const char* what) {
        EXPECT_EQ(got.status, lookupOk) << what;
        EXPECT_EQ(got.cls, cls) << what;
    };
    test::writeTile(cwd.path(), 'C', 0, 0, sea);
    const fs::path t9 = test::writeTile(cwd.path(), 'C', 9, 0, sea);
    expect(lookAt(9), seaCode, "first lookup");
    expect(lookAt(0), seaCode, "another tile");
    // A new file put in place under the name, as the tile builder does.
    const fs::path fresh = t9.string() + ".new";
    fs::copy_file(test::writeTile(cwd.path(), 'D', 9, 0, town), fresh);
    fs::rename(fresh, t9);
    expect(lookAt(9), townCode, "replaced by a new file");
    expect(lookAt(0), seaCode, "another tile again");
    {
        std::fstream f(t9, std::ios::in | std::ios::out | std::ios::binary);
        const std::string land(static_cast<std::size_t>(recordBytes(TileKind::threeSecond)), '\0');
        f.write(land.data(), static_cast<std::streamsize>(land.size()));  // record 1 now land
    }
    expect(lookAt(9), landCode, "written in place");

    // drive_c a link to one folder, then to another with other tiles.
    fs::rename(cwd.path() / "drive_c", cwd.path() / "first");
    test::writeTile(cwd.path() / "second", 'C', 0, 0, town);
    fs::rename(cwd.path() / "second" / "drive_c", cwd.path() / "second_drive");
    fs::create_directory_symlink("first", cwd.path() / "drive_c");
    expect(lookAt(0), seaCode, "through the first folder");
    expect(lookAt(9), landCode, "its other tile");
    fs::remove(cwd.path() / "drive_c");
    fs::create_directory_symlink("second_drive", cwd.path() / "drive_c");
    expect(lookAt(0), seaCode, "the same map goes on with the open file");
    {
        auto profile = std::make_unique<ProfileBuffer>();
        MapReads next(state, *profile, {}, {});
    }
    expect(lookAt(0), townCode, "the next map follows the link");
}

// The rows that the map reads while tiles change between two of them are
// what a run that started after the change would read.
TEST_F(TileFaults, ProfilesAcrossChangingTiles) {
    const fs::path t9 = tile(9);
    const fs::path t10 = tile(10);
    auto profile = std::make_unique<ProfileBuffer>();
    auto fresh = std::make_unique<ProfileBuffer>();
    const auto row = [&](LookupState& s, ProfileBuffer& p) {
        std::int32_t status = 0;
        sampleProfile(s, p, 1.0, 9.5, 0.3, 10.5, 0.3, status);  // block row 4 of both tiles
        return status;
    };
    struct Change {
        const char* what;
        std::function<void()> apply;
        std::int32_t status;  // of the last failed lookup
        bool allMissing;
    };
    const Change changes[] = {
        {"none", [] {}, lookupOk, false},
        {"the east tile vanishes", [&] { fs::remove(t10); }, lookupCannotOpen, false},
        // Three records: block row 1 only.
        {"the west tile shrinks", [&] { fs::resize_file(t9, 3 * recordBytes(TileKind::threeSecond)); },
         lookupCannotOpen, true},
        {"the east tile comes back", [&] { tile(10); }, lookupCannotRead, false},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        c.apply();
        const std::int32_t status = row(state, *profile);
        LookupState freshState;
        row(freshState, *fresh);
        EXPECT_EQ(status, c.status);
        ASSERT_EQ(profile->count, fresh->count);
        ASSERT_GT(profile->count, 100);
        int missing = 0;
        for (int k = 1; k <= profile->count; ++k) {
            EXPECT_EQ(profile->sample(k), fresh->sample(k)) << "sample " << k;
            if (profile->sample(k) == missingDataCode) ++missing;
        }
        if (c.allMissing) {
            EXPECT_EQ(missing, profile->count);
        } else if (c.status == lookupOk) {
            EXPECT_EQ(missing, 0);
        } else {
            EXPECT_GT(missing, 0);
            EXPECT_LT(missing, profile->count);
        }
    }
}

// --- A working directory that takes no VELDAN.BMP ---

// DRIVE.DAT and a sea tile around 9 30 E, 50 30 N.
void prepareSea(const fs::path& cwd) {
    std::ofstream(cwd / "DRIVE.DAT") << "C\n";
    test::writeTile(cwd, 'C', 9, 50, test::uniformCodes(seaCode));
}

// The whole run, the dialog answered with 9 30 E, 50 30 N, 20 km, then the
// pointer over the map.
void runOverSea(HeadlessPlatform& platform) {
    platform.onDialogShown = [](QWidget& w) {
        const std::pair<int, const char*> entries[] = {
            {lonDegreesId, "9"},    {lonHemisphereId, "E"}, {lonMinutesId, "30"}, {latDegreesId, "50"},
            {latHemisphereId, "N"}, {latMinutesId, "30"},   {lengthId, "20"}};
        for (const auto& [id, text] : entries) QTest::keyClicks(dialogControl(w, id), text);
        qobject_cast<QPushButton*>(dialogControl(w, okButtonId))->click();
    };
    platform.scriptMouseEvent({mouseMove, 0, 259, 254});
    EXPECT_TRUE(runHeadless(platform, [&] { runMainFlow(platform); }));
}

// A map's reads when the system refuses a mapping, an allocation or a
// thread: each is absorbed (the tile read through its descriptor, the
// memory of the cached files given back, the rows on fewer threads) into
// the whole map, or reported in a message and counted, never grey cells
// without a word. The rows without a thread come first: the helpers, once
// started, stay for the rest of the process.
TEST(ReaderFaultsTable, WholeMapOrReported) {
    test::TempWorkingDirectory cwd;
    const auto code = [](int record, int row, int column) {
        return static_cast<std::int16_t>((record * 7 + row * 3 + column) % 15);
    };
    for (int west = 7; west <= 12; ++west)
        for (int south = 47; south <= 51; ++south) test::writeTile(cwd.path(), 'C', west, south, code);
    const ViewGeometry view = test::testView(10.0, 50.0, 300);
    struct Map {
        std::unique_ptr<MapRaster> raster = std::make_unique<MapRaster>();
        std::vector<RecordedMessage> messages;
        LookupStats stats;
    };
    const auto acquire = [&](int jobs) {
        HeadlessPlatform platform(800, 600);
        LookupState lookup;
        lookup.threads = jobs;
        auto profile = std::make_unique<ProfileBuffer>();
        std::int32_t status = 0;
        Map map;
        EXPECT_FALSE(runHeadless(platform, [&] {
            acquireRaster(platform, view, *map.raster, {lookup, *profile, status});
        }));
        map.messages = platform.messages();
        map.stats = lookup.stats;
        return map;
    };
    constexpr int every = 1 << 30;
    struct Case {
        const char* what;
        int mappings, allocations, threadStarts, jobs;
        bool whole;
    };
    const Case cases[] = {
        {"no helper thread starts", 0, 0, every, 8, true},
        {"every mapping refused, one thread", every, 0, 0, 1, true},
        {"every mapping refused, eight threads", every, 0, 0, 8, true},
        {"the first ten mappings refused", 10, 0, 0, 8, true},
        {"one allocation refused, one thread", 0, 1, 0, 1, true},
        {"three allocations refused, eight threads", 0, 3, 0, 8, true},
        {"every allocation refused, one thread", 0, every, 0, 1, false},
        {"every allocation refused, eight threads", 0, every, 0, 8, false},
    };
    const Map reference = acquire(1);
    ASSERT_TRUE(reference.messages.empty());
    const int n = view.rasterSize;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        readerFaults().mappings = c.mappings;
        readerFaults().allocations = c.allocations;
        readerFaults().threadStarts = c.threadStarts;
        const Map map = acquire(c.jobs);
        readerFaults().mappings = 0;
        readerFaults().allocations = 0;
        readerFaults().threadStarts = 0;
        int differ = 0, missing = 0;
        for (int k = 1; k <= n; ++k)
            for (int column = 1; column <= n; ++column) {
                differ += map.raster->at(k, column) != reference.raster->at(k, column);
                missing += map.raster->at(k, column) == missingDataCode;
            }
        if (c.whole) {
            EXPECT_EQ(differ, 0);
            EXPECT_TRUE(map.messages.empty());
            EXPECT_EQ(map.stats.opensShortOfMemory, 0);
        } else {
            EXPECT_EQ(missing, differ) << "only missing data where the map differs";
            EXPECT_GT(map.stats.opensShortOfMemory, 0);
            ASSERT_EQ(map.messages.size(), 1u);
            EXPECT_EQ(map.messages[0].text,
                      "Some tile files could not be read for want of memory. The map shows missing data where they "
                      "lie.");
        }
    }
}

TEST(BitmapNotWritten, MapStaysAndInspectionGoesOn) {
    const std::string earlier = "an earlier VELDAN.BMP";
    struct Case {
        const char* what;
        bool earlierFile;
        bool readOnly;
        std::int64_t sizeLimit;  // 0: none
    };
    const Case cases[] = {
        {"VELDAN.BMP is a folder", false, false, 0},
        {"the folder is read-only", true, true, 0},
        {"the disk is full", true, false, 65536},
        // Qt's writer does not notice this one: its last bytes wait in a
        // buffer that is written when the file is closed.
        {"the disk fills 100 bytes before the end", true, false, bmpBytes(775, 495) - 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempWorkingDirectory cwd;
        prepareSea(cwd.path());
        if (c.earlierFile)
            std::ofstream("VELDAN.BMP") << earlier;
        else
            fs::create_directory("VELDAN.BMP");
        if (c.readOnly) {
            fs::permissions(cwd.path(), fs::perms::owner_read | fs::perms::owner_exec);
            if (::access(cwd.path().c_str(), W_OK) == 0) {
                fs::permissions(cwd.path(), fs::perms::owner_all);
                continue;  // root writes it anyway
            }
        }
        HeadlessPlatform platform(800, 600);
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (c.sizeLimit > 0) limit = std::make_unique<FileSizeLimit>(c.sizeLimit);
            runOverSea(platform);
        }
        fs::permissions(cwd.path(), fs::perms::owner_all);

        EXPECT_TRUE(platform.messages().empty());
        const Canvas& canvas = platform.canvas();
        EXPECT_EQ(canvas.pixel(259, 254), screen(0xFF4040)) << "the map";
        EXPECT_EQ(canvas.pixel(490, 220), screen(0x00FFFF)) << "the panel's outline";
        const std::vector<DrawnText> log = canvas.textLog();
        ASSERT_GE(log.size(), 5u);
        EXPECT_EQ(log[log.size() - 5].text, "Co-ordinates");
        EXPECT_EQ(log.back().text, "Sea");
        if (c.earlierFile)
            EXPECT_TRUE(holds("VELDAN.BMP", earlier));
        else
            EXPECT_TRUE(fs::is_directory("VELDAN.BMP"));
        EXPECT_FALSE(fs::exists("VELDAN.BMP.part"));
    }
}

// --- Writers and links ---

// The four writers of the programs, each to its name in the working
// directory.
struct Writer {
    const char* what;
    const char* name;
    std::function<bool()> write;
    std::string start;  // of what it writes
};

class Writers : public testing::Test {
protected:
    Writers() {
        arguments.centreLon = 9.5;
        arguments.centreLat = 50.5;
        arguments.lengthKm = 20;
        prepareSea(cwd.path());
        renderHere();
    }

    // The viewer's map step saves VELDAN.BMP in the working directory; the
    // render tool leaves that save out unless its run asks for it.
    bool renderHere() {
        map = std::make_unique<RenderedMap>(arguments);
        map->saveMapBitmap = true;
        renderMap(*map, arguments);
        return !map->stopped;
    }

    std::vector<Writer> writers() {
        return {
            {"Save screen as", "shot.bmp", [this] { return screen.saveScreenTo(QStringLiteral("shot.bmp")); }, "BM"},
            {"VELDAN.BMP", "VELDAN.BMP", [this] { return renderHere(); }, "BM"},
            {"--out", "out.png",
             [this] {
                 std::string error;
                 return writeMapImage(*map, "out.png", error);
             },
             "\x89PNG"},
            {"--classes", "classes.txt",
             [this] {
                 std::string error;
                 return writeClassesText(*map->raster, map->view.rasterSize, "classes.txt", error);
             },
             "400\n"},
        };
    }

    test::TempWorkingDirectory cwd;
    QtPlatform screen;
    RenderArguments arguments;
    std::unique_ptr<RenderedMap> map;
};

// Files beside name that a writer may have left: name.<anything>.part.
std::vector<std::string> leftOver(const std::string& name, const std::string& except) {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
        const std::string file = entry.path().filename().string();
        if (file != except && file.rfind(name + ".", 0) == 0 && file.size() > name.size() + 5 &&
            file.compare(file.size() - 5, 5, ".part") == 0)
            found.push_back(file);
    }
    return found;
}

// A link where a writer puts its file or its temporary file may point at
// anything of the user's: it is replaced or passed by, never written through.
TEST_F(Writers, NeverWriteThroughALink) {
    const std::string kept = "the user's own file";
    struct Placement {
        const char* what;
        const char* suffix;  // of the link's name after the writer's name
        bool dangling;       // the link points to no file
    };
    const Placement placements[] = {
        {"a link at the temporary name", ".part", false},
        {"a link to nowhere at the temporary name", ".part", true},
        {"a link at the name", "", false},
    };
    for (const Writer& w : writers()) {
        for (const Placement& p : placements) {
            SCOPED_TRACE(std::string(w.what) + ", " + p.what);
            const fs::path target = cwd.path() / "target";
            fs::remove(target);
            if (!p.dangling) std::ofstream(target) << kept;
            fs::remove(w.name);
            const std::string link = std::string(w.name) + p.suffix;
            fs::remove(link);
            fs::create_symlink(target, link);

            EXPECT_TRUE(w.write());
            if (p.dangling)
                EXPECT_FALSE(fs::exists(target));
            else
                EXPECT_TRUE(holds(target, kept));
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(w.name)));
            EXPECT_EQ(readAll(w.name).substr(0, w.start.size()), w.start);
            if (*p.suffix) {
                EXPECT_TRUE(fs::is_symlink(link));
            }
            EXPECT_EQ(leftOver(w.name, link), std::vector<std::string>{});
            fs::remove(link);
        }
    }
}

// As the images: a full disk keeps the earlier file.
TEST_F(Writers, ClassesOnAFullDiskKeepTheEarlierFile) {
    const std::string earlier = "an earlier classes file";
    std::string error;
    ASSERT_TRUE(writeClassesText(*map->raster, map->view.rasterSize, "whole.txt", error)) << error;
    const std::int64_t bytes = static_cast<std::int64_t>(fs::file_size("whole.txt"));
    for (const std::int64_t limit : {std::int64_t{65536}, bytes - 100}) {
        SCOPED_TRACE(limit);
        std::ofstream("classes.txt") << earlier;
        bool written = true;
        {
            FileSizeLimit full(limit);
            written = writeClassesText(*map->raster, map->view.rasterSize, "classes.txt", error);
        }
        EXPECT_FALSE(written);
        EXPECT_NE(error.find("cannot write classes.txt: File too large"), std::string::npos) << error;
        EXPECT_TRUE(holds("classes.txt", earlier));
        EXPECT_EQ(leftOver("classes.txt", ""), std::vector<std::string>{});
    }
}

// --- The screen menu's save and print ---

class ScreenMenu : public testing::Test {
protected:
    ScreenMenu() {
        platform.setDrawColour(0x0000FF);
        platform.drawRectangle(rectangleFilled, 10, 10, 200, 100);
        before = platform.canvas().snapshot();
    }

    test::TempWorkingDirectory cwd;
    QtPlatform platform;
    QImage before;
};

TEST_F(ScreenMenu, SaveToAPathThatCannotBeWritten) {
    const std::string earlier = "an earlier file";
    const std::int64_t screenBytes = bmpBytes(platform.canvas().width(), platform.canvas().height());
    struct Case {
        const char* what;
        const char* path;
        const char* reason;
        std::int64_t sizeLimit;  // 0: none
    };
    const Case cases[] = {
        {"a folder that does not exist", "missing/shot.bmp", "No such file or directory", 0},
        {"a folder", "folder.bmp", "Is a directory", 0},
        {"below a file", "file/shot.bmp", "Not a directory", 0},
        {"the disk is full", "full.bmp", "File too large", 65536},
        {"the disk fills 100 bytes before the end", "nearly.bmp", "File too large", screenBytes - 100},
    };
    fs::create_directory("folder.bmp");
    std::ofstream("file") << earlier;
    std::ofstream("full.bmp") << earlier;
    std::ofstream("nearly.bmp") << earlier;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = QString::fromStdString((cwd.path() / c.path).string());
        QString title, text;
        test::ModalScript script;
        script.expect<QMessageBox>([&](QMessageBox& box) {
            title = box.windowTitle();
            text = box.text();
            box.accept();
        });
        bool saved = true;
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (c.sizeLimit > 0) limit = std::make_unique<FileSizeLimit>(c.sizeLimit);
            saved = platform.saveScreenTo(path);
        }
        EXPECT_FALSE(saved);
        EXPECT_TRUE(script.done());
        EXPECT_TRUE(script.unexpected().empty());
        EXPECT_EQ(title, QStringLiteral("Save screen as"));
        EXPECT_TRUE(text.contains(path)) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(c.reason))) << text.toStdString();
        EXPECT_EQ(platform.canvas().snapshot(), before);
        EXPECT_FALSE(fs::exists(path.toStdString() + ".part"));
    }
    EXPECT_FALSE(fs::exists("missing"));
    EXPECT_TRUE(fs::is_directory("folder.bmp"));
    EXPECT_TRUE(fs::is_empty("folder.bmp"));
    for (const char* name : {"file", "full.bmp", "nearly.bmp"}) EXPECT_TRUE(holds(name, earlier));
}

TEST_F(ScreenMenu, SaveThroughTheMenuNamesThePathTheDialogGave) {
    const QString typed = QString::fromStdString((cwd.path() / "missing" / "shot").string());
    QString text;
    test::ModalScript script;
    script.expect<QFileDialog>([&](QFileDialog& dialog) {
        test::typeFileName(dialog, typed);
        static_cast<QDialog&>(dialog).accept();
    });
    script.expect<QMessageBox>([&](QMessageBox& box) {
        text = box.text();
        box.accept();
    });
    platform.runMenuAction(MenuAction::saveBitmap);
    EXPECT_TRUE(script.done());
    EXPECT_TRUE(script.unexpected().empty());
    // PNG is the filter chosen at first.
    EXPECT_TRUE(text.contains(typed + QStringLiteral(".png:"))) << text.toStdString();
    EXPECT_EQ(platform.canvas().snapshot(), before);
}

TEST_F(ScreenMenu, PrintCancelledPrintsNothing) {
    const fs::path pdf = cwd.path() / "print.pdf";
    struct Case {
        const char* what;
        bool accept;
    };
    // Accepting shows that the test sees a print when there is one.
    const Case cases[] = {{"cancelled", false}, {"accepted", true}, {"cancelled again", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(pdf);
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf.string()));
        test::ModalScript script;
        script.expect<QPrintDialog>([&](QPrintDialog& dialog) {
            if (c.accept)
                dialog.accept();
            else
                dialog.reject();
        });
        platform.printScreen(printer);
        EXPECT_TRUE(script.done());
        EXPECT_TRUE(script.unexpected().empty());
        EXPECT_EQ(platform.canvas().snapshot(), before);
        if (c.accept)
            EXPECT_EQ(readAll(pdf).substr(0, 5), "%PDF-");
        else
            EXPECT_FALSE(fs::exists(pdf));
    }

    // The menu's own printer, the dialog cancelled: no message either.
    test::ModalScript script;
    script.expect<QPrintDialog>([](QPrintDialog& dialog) { dialog.reject(); });
    platform.runMenuAction(MenuAction::print);
    EXPECT_TRUE(script.done());
    EXPECT_TRUE(script.unexpected().empty());
    EXPECT_EQ(platform.canvas().snapshot(), before);
    EXPECT_TRUE(fs::is_empty(cwd.path()));
}

}  // namespace
}  // namespace veldan
