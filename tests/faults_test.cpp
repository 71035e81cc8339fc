// Faults from outside the program: tile files that change under the
// lookup, a working directory that takes no bitmap, a screen save to a path
// that cannot be written, a print that is cancelled, and the stop signals
// reaching each program at any moment of its work.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/main_flow.h"
#include "files/outside_file.h"
#include "files/stop_signals.h"
#include "input/data_input_template.h"
#include "landcover/land_cover_classes.h"
#include "landcover/lookup_rows.h"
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
#include "support/files.h"
#include "support/land_cover.h"
#include "support/modal.h"
#include "support/screen_colour.h"
#include "support/test_view.h"
#include "support/tile_writer.h"
#include "support/wait.h"
#include "veldan_render/render_map.h"

namespace veldan {
namespace {

namespace fs = std::filesystem;

using test::Lookup;
using test::readText;
using test::screen;

// Without the file's bytes in the failure message: they may be a bitmap.
testing::AssertionResult holds(const fs::path& path, const std::string& text) {
    const std::string got = readText(path);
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

// The centre of the block of record r of a 3-second tile at (west, 0).
struct Position {
    double lon, lat;
};
Position inRecord(int west, int r) {
    const int br = (r - 1) / 12 + 1, bc = (r - 1) % 12 + 1;
    return {west + (300 * (bc - 1) + 150) / 3600.0, (300 * (br - 1) + 150) / 3600.0};
}

// A lookup that does not come back fails the test instead of hanging it: a
// reader stuck in opening a pipe is seen there and set free by opening the
// other end.
Lookup lookUp(LookupState& state, Position p, const fs::path& tile = {}) {
    auto pending = std::async(std::launch::async, [&] { return test::lookUp(state, p.lon, p.lat); });
    const auto returned = [&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    test::waitUntil([&] { return returned() || test::sleepsIn(getpid(), "wait_for_partner"); });
    if (!returned()) {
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

// Each case with its samples read through the tile's mapping and, as a map
// whose samples lie sparse reads them, by call on its descriptor.
class TileFaults : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { freshState(); }
    void freshState() {
        state = LookupState{};
        if (GetParam()) startMapLookups(state, true);
    }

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

TEST_P(TileFaults, TileVanishes) {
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

TEST_P(TileFaults, OpenTileShrinks) {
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

// A file cut inside the very sample that a lookup reads by call: the two
// bytes are not there, a failed read, whatever the mapping would show of
// the page past the file's end.
TEST_P(TileFaults, CutInsideTheSampleReadByCall) {
    if (!GetParam()) GTEST_SKIP() << "a mapping reads the page past the end as zeros";
    const fs::path t = tile(9);
    run({"first lookup", 9, 100, lookupOk, 1, 1});
    // The centre sample of record 101 starts at its byte 10200: one byte of
    // it is left.
    fs::resize_file(t, recordOffset(TileKind::threeSecond, 101) + 10201);
    run({"the sample cut in half", 9, 101, lookupCannotRead, 0, 1});
    run({"the record read before", 9, 100, lookupOk, 0, 0});
    run({"the cut record again, refused by the size", 9, 101, lookupCannotRead, 0, 1});
}

TEST_P(TileFaults, TileBecomesUnreadable) {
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
        freshState();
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
TEST_P(TileFaults, TileSwappedForAPipeDuringLookups) {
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
    // At least 500, and on until both have been seen, however the swapper
    // is scheduled.
    const auto giveUp = std::chrono::steady_clock::now() + test::patience;
    for (int k = 0;
         (k < 500 || ((ok == 0 || cannotOpen == 0) && std::chrono::steady_clock::now() < giveUp)) && !HasFailure();
         ++k) {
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
TEST_P(TileFaults, TilesChangedBehindTheirOpenFiles) {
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
    if (GetParam()) startMapLookups(state, true);  // the map ended with the mappings
    expect(lookAt(0), townCode, "the next map follows the link");
}

// The rows that the map reads while tiles change between two of them are
// what a run that started after the change would read.
TEST_P(TileFaults, ProfilesAcrossChangingTiles) {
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

INSTANTIATE_TEST_SUITE_P(Reads, TileFaults, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "ByCall" : "Mapped"; });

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
// memory of the cached files given back, the rows on fewer threads, a
// helper's row sampled again on the map's own thread) into the whole map,
// or reported in a message and counted, never grey cells without a word
// and never a crash. The rows without a thread come first: the helpers,
// once started, stay for the rest of the process.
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
        int mappings, allocations, threadStarts, arcTables, jobs;
        bool whole;
    };
    const Case cases[] = {
        {"no helper thread starts", 0, 0, every, 0, 8, true},
        {"every mapping refused, one thread", every, 0, 0, 0, 1, true},
        {"every mapping refused, eight threads", every, 0, 0, 0, 8, true},
        {"the first ten mappings refused", 10, 0, 0, 0, 8, true},
        {"one allocation refused, one thread", 0, 1, 0, 0, 1, true},
        {"three allocations refused, eight threads", 0, 3, 0, 0, 8, true},
        {"every allocation refused, one thread", 0, every, 0, 0, 1, false},
        {"every allocation refused, eight threads", 0, every, 0, 0, 8, false},
        // The sines of the first row's samples grow and their cosines cannot:
        // the next rows must not take positions from the one table alone.
        {"a row's table of cosines cannot grow, one thread", 0, 0, 0, 1, 1, false},
        {"a helper's table of cosines cannot grow, eight threads", 0, 0, 0, 1, 8, true},
    };
    const Map reference = acquire(1);
    ASSERT_TRUE(reference.messages.empty());
    const int n = view.rasterSize;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        readerFaults().mappings = c.mappings;
        readerFaults().allocations = c.allocations;
        readerFaults().threadStarts = c.threadStarts;
        readerFaults().arcTables = c.arcTables;
        const Map map = acquire(c.jobs);
        readerFaults().mappings = 0;
        readerFaults().allocations = 0;
        readerFaults().threadStarts = 0;
        readerFaults().arcTables = 0;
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
            // Never missing data without a word: the map's reason, shown in a box
            // by the viewer and as a warning with status 1 by veldan-render.
            EXPECT_EQ(incompleteMapReason(map.stats),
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
            EXPECT_EQ(readText(w.name).substr(0, w.start.size()), w.start);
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
    // BMP is the filter chosen at first.
    EXPECT_TRUE(text.contains(typed + QStringLiteral(".bmp:"))) << text.toStdString();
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
            EXPECT_EQ(readText(pdf).substr(0, 5), "%PDF-");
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

// The stop signals at any moment of a program's work. A signal is sent once
// the program has taken the stop signals (its /proc status shows them
// blocked, and SIGPIPE caught): before that no program can take them, and a
// signal sent after a fixed time may come first on a loaded machine.

constexpr int stopSignalsSent[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

std::string signalName(int signal) {
    switch (signal) {
        case SIGHUP:
            return "SIGHUP";
        case SIGINT:
            return "SIGINT";
        case SIGQUIT:
            return "SIGQUIT";
        case SIGTERM:
            return "SIGTERM";
        case SIGPIPE:
            return "SIGPIPE";
    }
    return std::to_string(signal);
}

// Spawn attributes that start a program as from a shell: the stop signals
// neither blocked nor ignored, whatever the test runner left them.
class DefaultSignals {
public:
    DefaultSignals() {
        posix_spawnattr_init(&attributes_);
        sigset_t none, stops;
        sigemptyset(&none);
        sigemptyset(&stops);
        for (const int signal : stopSignalsSent) sigaddset(&stops, signal);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &stops);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~DefaultSignals() { posix_spawnattr_destroy(&attributes_); }
    DefaultSignals(const DefaultSignals&) = delete;
    DefaultSignals& operator=(const DefaultSignals&) = delete;
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// A program running beside the test in folder, its standard error in log,
// with the test's environment and TMPDIR set to tmp.
class Running {
public:
    Running(std::vector<std::string> args, const fs::path& folder, const fs::path& log, const fs::path& tmp) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("TMPDIR=")) env.emplace_back(*e);
        env.push_back("TMPDIR=" + tmp.string());
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const DefaultSignals defaults;
        if (posix_spawn(&pid_, argv[0], &actions, defaults.attributes(), argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Running() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    pid_t pid() const { return pid_; }
    bool ended() {
        if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return ended_;
    }
    // The exit status, or 1000 + the signal that ended it.
    int wait() {
        while (!ended_ && waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        ended_ = true;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 1000 + WTERMSIG(status_);
    }
    // Whether the program takes the stop signals now; false once it has
    // ended, or when a minute has not brought it there.
    bool waitUntilItTakesStops() {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            if (ended() || std::chrono::steady_clock::now() > giveUp) return false;
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            unsigned long long blocked = 0, caught = 0;
            for (std::string line; std::getline(status, line);) {
                if (line.starts_with("SigBlk:")) blocked = std::stoull(line.substr(7), nullptr, 16);
                if (line.starts_with("SigCgt:")) caught = std::stoull(line.substr(7), nullptr, 16);
            }
            const auto bit = [](int signal) { return 1ull << (signal - 1); };
            const unsigned long long stops = bit(SIGHUP) | bit(SIGINT) | bit(SIGQUIT) | bit(SIGTERM);
            if ((blocked & stops) == stops && (caught & bit(SIGPIPE))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

// Files below folder by name, with their bytes.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    std::map<std::string, std::string> found;
    if (!fs::exists(folder)) return found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_directory()) continue;
        found[entry.path().lexically_relative(folder).string()] = readText(entry.path());
    }
    return found;
}

// What a run leaves that only a run under way may have: temporaries, what
// GDAL writes beside them, claims.
std::vector<std::string> leftBehind(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& [name, bytes] : filesBelow(folder)) {
        if (name.find(".part") != std::string::npos || name.ends_with(".lock") || name.ends_with(".ovr.tmp"))
            found.push_back(name);
    }
    return found;
}

// Processes still alive whose command line mentions text (GMT's children
// name the build's work folder), waited for up to 10 s: they may take a
// moment to go after their parent.
std::vector<std::string> processesNaming(const std::string& text) {
    std::vector<std::string> found;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        found.clear();
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == getpid()) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const std::size_t close = line.rfind(')');
            if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') continue;
            std::ifstream cmdline(entry.path() / "cmdline");
            std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
            std::replace(args.begin(), args.end(), '\0', ' ');
            if (args.find(text) != std::string::npos) found.push_back(name + ": " + args);
        }
        if (found.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return found;
}

// One program's run stopped by a stop signal at a random moment of its work,
// then run again to the end: the rerun leaves what a run that was never
// stopped leaves. Each signal is a test of its own, so that they run side by
// side.
class Stops : public testing::TestWithParam<int> {
protected:
    struct Work {
        std::vector<std::string> args;
        fs::path output;          // below cwd: compared with the clean run's
        std::string stoppedLine;  // in the log of a stopped run
    };

    void SetUp() override {
        fs::create_directories(tmp);
        seed = std::random_device{}();
    }

    // The clean run, and how long it works once it takes the stop signals:
    // false when it cannot run here (no GMT).
    bool cleanRun(const Work& work, std::string& log) {
        Running run(work.args, cwd.path(), cwd.path() / "clean.log", tmp);
        run.waitUntilItTakesStops();
        const auto start = std::chrono::steady_clock::now();
        const int status = run.wait();
        working = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        log = readText(cwd.path() / "clean.log");
        if (status != 0) return false;
        clean = filesBelow(cwd.path() / work.output);
        empty(cwd.path() / work.output);
        return !clean.empty();
    }

    void stopAtARandomMoment(const Work& work) {
        const int signal = GetParam();
        std::mt19937 random(seed);
        // A run that ends before its signal tells nothing: again, sooner.
        int longest = static_cast<int>(working.count());
        for (int attempt = 0; attempt < 5; ++attempt, longest /= 2) {
            const int wait = std::uniform_int_distribution<int>(0, std::max(longest, 0))(random);
            SCOPED_TRACE(signalName(signal) + " " + std::to_string(wait) + " ms after the start (seed " +
                         std::to_string(seed) + ")");
            const fs::path log = cwd.path() / "stopped.log";
            int status = -1;
            {
                Running run(work.args, cwd.path(), log, tmp);
                ASSERT_TRUE(run.waitUntilItTakesStops()) << readText(log);
                std::this_thread::sleep_for(std::chrono::milliseconds(wait));
                if (!run.ended()) kill(run.pid(), signal);
                status = run.wait();
            }
            const std::string said = readText(log);
            EXPECT_THAT(leftBehind(cwd.path()), testing::IsEmpty());
            EXPECT_THAT(processesNaming(tmp.string()), testing::IsEmpty());
            EXPECT_THAT(workFolders(), testing::IsEmpty());
            if (status != 130) {
                // Ended before the signal came.
                EXPECT_EQ(status, 0) << said;
                EXPECT_EQ(said.find("stopped"), std::string::npos) << said;
                empty(cwd.path() / work.output);
                continue;
            }
            EXPECT_NE(said.find(work.stoppedLine), std::string::npos) << said;
            Running again(work.args, cwd.path(), cwd.path() / "again.log", tmp);
            ASSERT_EQ(again.wait(), 0) << readText(cwd.path() / "again.log");
            EXPECT_TRUE(filesBelow(cwd.path() / work.output) == clean) << "not as a clean run leaves it";
            EXPECT_THAT(leftBehind(cwd.path()), testing::IsEmpty());
            return;
        }
        ADD_FAILURE() << "every run ended before its signal";
    }

    static void empty(const fs::path& folder) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    }

    // The builders' work folders left in TMPDIR (Qt keeps a runtime folder
    // there too).
    std::vector<std::string> workFolders() const {
        std::vector<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(tmp))
            if (entry.path().filename().string().starts_with("veldan")) found.push_back(entry.path().string());
        return found;
    }

    test::TempWorkingDirectory cwd;
    fs::path tmp = cwd.path() / "tmp";
    std::map<std::string, std::string> clean;
    std::chrono::milliseconds working{0};
    unsigned seed = 0;
};

INSTANTIATE_TEST_SUITE_P(EachSignal, Stops, testing::ValuesIn(stopSignalsSent),
                         [](const testing::TestParamInfo<int>& info) { return signalName(info.param); });

constexpr std::int16_t fourClasses[] = {landCode, seaCode, inlandWaterCode, coastalCode};

bool lacksGmt(const std::string& log) {
    return log.find("GMT") != std::string::npos || log.find("gmt") != std::string::npos;
}

// The demo overlay's script, with the tile builder given; false with why in
// log when GMT or GDAL's tools are missing here.
bool demoOverlay(const std::string& tilesProgram, const std::string& drive, const std::string& work, std::string& log,
                 bool& missing) {
    const std::string script = "VELDAN_TILES=" + tilesProgram + " bash " + VELDAN_OVERLAY_SCRIPT + " " + drive + " " +
                               work + " > overlay.log 2>&1";
    const bool ran = std::system(script.c_str()) == 0;
    log = readText("overlay.log");
    missing = !ran && (lacksGmt(log) || log.find("gdal_rasterize") != std::string::npos ||
                       log.find("ogr2ogr") != std::string::npos);
    return ran;
}

TEST_P(Stops, AGmtBuild) {
    // Two coast tiles of Jutland and Zealand: a second or two of GMT each.
    const Work work{{VELDAN_TILES_PROGRAM, "--region", "10/11/54/56", "--drive", "drive_c", "--jobs", "2"},
                    "drive_c",
                    "veldan-tiles: stopped"};
    std::string log;
    if (!cleanRun(work, log)) {
        if (lacksGmt(log)) GTEST_SKIP() << log;
        FAIL() << log;
    }
    stopAtARandomMoment(work);
}

TEST_P(Stops, AnOverlayBuild) {
    // The demo overlay's rasters, made as the script makes them.
    std::string log;
    bool missing = false;
    if (!demoOverlay("true", "unused", "overlay", log, missing)) {
        if (missing) GTEST_SKIP() << log;
        FAIL() << log;
    }
    const std::string towns = (cwd.path() / "overlay/towns.tif").string();
    const std::string coast = (cwd.path() / "overlay/coast.tif").string();
    const std::string map = (cwd.path() / "overlay/coast.map").string();
    const Work work{{VELDAN_TILES_PROGRAM, "--region", "12/13/55/57", "--drive", "drive_c", "--jobs", "2", "--overlay",
                     towns, "--class-map", "worldcover", "--overlay", coast, "--class-map", map},
                    "drive_c",
                    "veldan-tiles: stopped"};
    ASSERT_TRUE(cleanRun(work, log)) << log;
    stopAtARandomMoment(work);
}

TEST_P(Stops, AnExport) {
    // Tiles of the fixtures, built without GMT: the export alone is stopped.
    for (int west = 8; west < 12; ++west)
        for (int south = 49; south < 51; ++south)
            test::writeTile(cwd.path(), 'C', west, south, [west, south](int record, int row, int column) {
                return fourClasses[(record + row * west + column * south) % 4];
            });
    fs::create_directories("out");
    const Work work{{VELDAN_TILES_PROGRAM, "--region", "8/12/49/51", "--drive", "drive_c", "--export", "out/all.tif"},
                    "out",
                    "veldan-tiles: stopped"};
    std::string log;
    ASSERT_TRUE(cleanRun(work, log)) << log;
    stopAtARandomMoment(work);
}

TEST_P(Stops, AMapOfVeldanRender) {
    for (int west = 8; west < 12; ++west)
        for (int south = 49; south < 52; ++south)
            test::writeTile(cwd.path(), 'C', west, south, [west, south](int record, int row, int column) {
                return fourClasses[(record * row + west * column + south) % 4];
            });
    std::ofstream("DRIVE.DAT") << "C\n";
    fs::create_directories("out");
    const Work work{{VELDAN_RENDER_PROGRAM, "--centre", "10,50.5", "--length", "300", "--out", "out/map.tif",
                     "--classes", "out/classes.txt", "--stats", "out/areas.csv"},
                    "out",
                    "veldan-render: stopped"};
    std::string log;
    ASSERT_TRUE(cleanRun(work, log)) << log;
    stopAtARandomMoment(work);
}

#ifdef VELDAN_VIEWER_PROGRAM
TEST_P(Stops, TheViewer) {
    // The plain start: the window, then the centre-point dialog, which waits.
    std::ofstream("DRIVE.DAT") << "C\n";
    test::writeTile(cwd.path(), 'C', 9, 50, test::uniformCodes(seaCode));
    std::mt19937 random(seed);
    const int wait = std::uniform_int_distribution<int>(0, 500)(random);
    SCOPED_TRACE(signalName(GetParam()) + " " + std::to_string(wait) + " ms after the start");
    Running viewer({VELDAN_VIEWER_PROGRAM}, cwd.path(), cwd.path() / "viewer.log", tmp);
    ASSERT_TRUE(viewer.waitUntilItTakesStops()) << readText(cwd.path() / "viewer.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    kill(viewer.pid(), GetParam());
    EXPECT_EQ(viewer.wait(), 130) << readText(cwd.path() / "viewer.log");
    EXPECT_NE(readText(cwd.path() / "viewer.log").find("veldan-viewer: stopped"), std::string::npos);
    EXPECT_THAT(leftBehind(cwd.path()), testing::IsEmpty());
}
#endif

// Standard error into a pipe whose reader has ended (`2>&1 | head -1` that
// has its line): the write's SIGPIPE is a stop as any other.
TEST(StopByPipe, AWriteToAClosedStandardErrorIsAStop) {
    test::TempWorkingDirectory cwd;
    for (int west = 8; west < 12; ++west)
        for (int south = 49; south < 51; ++south)
            test::writeTile(cwd.path(), 'C', west, south, test::uniformCodes(landCode));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ::close(ends[0]);
    std::vector<std::string> args{VELDAN_TILES_PROGRAM, "--region", "8/12/49/51", "--drive", "drive_c",
                                  "--export",           "all.tif"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    pid_t pid = -1;
    const DefaultSignals defaults;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, defaults.attributes(), argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    EXPECT_FALSE(fs::exists("all.tif"));
    EXPECT_THAT(leftBehind(cwd.path()), testing::IsEmpty());
}

// A stop waits for the children given to it (the viewer's tile builder) to
// end on its SIGTERM before the process ends, so that none runs on.
TEST(StopCleanup, EndsTheChildrenGivenToItFirst) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t process = fork();
    if (process == 0) {
        ::close(ends[0]);
        const StopSignals stops({.begin = {}, .nudge = {}, .grace = {}, .message = {}});
        char sleep[] = "/bin/sleep", seconds[] = "60";
        char* argv[] = {sleep, seconds, nullptr};
        // With the signals' default actions, as a program that takes none.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        pid_t child = -1;
        if (posix_spawn(&child, argv[0], nullptr, &attributes, argv, environ) != 0) _exit(2);
        endOnStop(child);
        if (::write(ends[1], &child, sizeof child) != sizeof child) _exit(2);
        for (;;) ::pause();
    }
    ::close(ends[1]);
    pid_t child = -1;
    ASSERT_EQ(::read(ends[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(ends[0]);
    kill(process, SIGHUP);
    int status = 0;
    ASSERT_EQ(waitpid(process, &status, 0), process);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    // Ended before its parent: at most a zombie for init to reap.
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
        const std::size_t close = line.rfind(')');
        EXPECT_EQ(line.substr(close + 2, 1), "Z") << line;
    }
}

// The script from any folder, with its folders relative to there.
TEST(DemoOverlay, BuildsFromRelativeFolders) {
    test::TempWorkingDirectory cwd;
    std::string log;
    bool missing = false;
    if (!demoOverlay(VELDAN_TILES_PROGRAM, "made/drive", "made/work", log, missing)) {
        if (missing) GTEST_SKIP() << log;
        FAIL() << log;
    }
    EXPECT_NE(log.find("15 built"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists("made/work/towns.tif"));
    EXPECT_FALSE(filesBelow("made/drive/veldan").empty());
}

// A stop takes the temporaries of the files being written, what GDAL made
// beside them, and the files given to it; never a file put in place.
TEST(StopCleanup, RemovesTemporariesAndClaimsButNothingInPlace) {
    test::TempWorkingDirectory cwd;
    std::ofstream("claim.lock") << "";
    std::ofstream("kept.lock") << "";
    removeOnStop("claim.lock");
    removeOnStop("kept.lock");
    keepOnStop("kept.lock");
    PendingFile done, pending;
    std::string error;
    ASSERT_TRUE(done.create("done.txt", error) && done.write("done", error) && done.commit(error)) << error;
    ASSERT_TRUE(pending.create("pending.tif", error)) << error;
    std::ofstream(pending.path() + ".ovr.tmp") << "overviews";
    // Opened by name elsewhere, as veldan-render's GeoTIFF module does with a
    // copy of this code of its own.
    const std::string other = temporaryNameFor("other.tif");
    const FileHandle held(::open(other.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(held.isOpen());
    std::ofstream(other + ".aux.xml") << "side";
    const pid_t child = fork();
    if (child == 0) {
        removeForStop();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(cwd.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"done.txt", "kept.lock"}));
    pending.discard();
}

// A module's copy of the temporaries' list, as the GeoTIFF writer keeps
// one: a temporary it made by name (no descriptor left open, so that only
// its list knows it) and a claim of its own.
struct ModuleList {
    std::string temporary, claim;
    std::vector<int> asked;  // forGood of each call
};
ModuleList moduleList;

void giveModuleList(int forGood, void (*each)(const char* path, int temporary, void* context), void* context) {
    moduleList.asked.push_back(forGood);
    each(moduleList.temporary.c_str(), 1, context);
    each(moduleList.claim.c_str(), 0, context);
}

// A stop asks a loaded module for its list, first as it is and then for good,
// takes what it names, and once more just before the end takes a temporary
// that a library thread made again by name meanwhile.
TEST(StopCleanup, TakesAModulesTemporariesAndWhatALibraryMakesAgain) {
    test::TempWorkingDirectory cwd;
    moduleList = {temporaryNameFor("map.tif"), "module.lock", {}};
    std::ofstream(moduleList.temporary) << "strips";
    std::ofstream(moduleList.temporary + ".aux.xml") << "side";
    std::ofstream(moduleList.claim) << "";
    const pid_t child = fork();
    if (child == 0) {
        takeAlsoForStop(giveModuleList);
        removeForStop();
        const bool taken = !fs::exists(moduleList.temporary) && !fs::exists(moduleList.claim);
        std::ofstream(moduleList.temporary) << "made again";
        removeAgainForStop();
        _exit(!taken ? 1 : moduleList.asked != std::vector<int>{0, 1} ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the module's files were left, 2: its list was not asked twice";
    EXPECT_TRUE(fs::is_empty(cwd.path())) << "the temporary made again, or GDAL's side file, was left";
}

}  // namespace
}  // namespace veldan
