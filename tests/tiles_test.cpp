#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "landcover/land_cover_classes.h"
#include "landcover/tile_format.h"
#include "landcover/tile_reader.h"
#include "support/tile_writer.h"
#include "veldan_tiles/gmt_landmask.h"
#include "veldan_tiles/tile_assembly.h"
#include "veldan_tiles/tile_build.h"
#include "veldan_tiles/tile_region.h"
#include "veldan_tiles/tiles_arguments.h"

extern char** environ;

namespace veldan {
namespace {

namespace fs = std::filesystem;
using test::TempWorkingDirectory;

std::vector<unsigned char> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::int16_t sampleIn(const std::vector<unsigned char>& file, TileKind kind, int record, int column, int row) {
    const auto at = static_cast<std::size_t>(recordOffset(kind, record) + sampleOffset(kind, column, row));
    return static_cast<std::int16_t>(file[at] | (file[at + 1] << 8));
}

// Every record's east column against the west column of the record east of
// it, and its north row against the south row of the record north of it.
int edgeMismatches(const std::vector<unsigned char>& file, TileKind kind) {
    const int columns = blockColumns(kind);
    int mismatches = 0;
    for (int br = 1; br <= blocksPerSide; ++br) {
        for (int bc = 1; bc <= blocksPerSide; ++bc) {
            const int r = recordNumber(br, bc);
            if (bc < blocksPerSide) {
                for (int row = 1; row <= blockRows; ++row) {
                    mismatches +=
                        sampleIn(file, kind, r, columns, row) != sampleIn(file, kind, recordNumber(br, bc + 1), 1, row);
                }
            }
            if (br < blocksPerSide) {
                for (int column = 1; column <= columns; ++column) {
                    mismatches += sampleIn(file, kind, r, column, blockRows) !=
                                  sampleIn(file, kind, recordNumber(br + 1, bc), column, 1);
                }
            }
        }
    }
    return mismatches;
}

LandCoverClass classAt(double lon, double lat) {
    LookupState state;
    LandCoverClass cls = -1;
    std::int32_t status = -1;
    readLandCover(state, lon, lat, cls, status);
    EXPECT_EQ(status, lookupOk) << lon << ", " << lat;
    return cls;
}

// Runs a program; its standard error comes back in error.
int runProgram(const std::vector<std::string>& args, std::string& error,
               const std::vector<std::string>* env = nullptr) {
    const WorkDirectory scratch;
    const fs::path log = scratch.path() / "stderr";
    std::vector<std::string> strings = args;
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = env ? *env : std::vector<std::string>{};
    std::vector<char*> envp;
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const std::vector<unsigned char> text = readFile(log);
    error.assign(text.begin(), text.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TileRegion, ParsesBoxesAndListsTheirTiles) {
    struct Case {
        const char* text;
        std::size_t tiles;  // 0: refused
        const char* first = nullptr;
        const char* last = nullptr;
    };
    const Case cases[] = {
        {"6/15/47/58", 99, "e006n47.33v", "e014n57.63v"},
        {"9.5/10.2/54.1/54.9", 2, "e009n54.63v", "e010n54.63v"},
        {"-180/-179/-90/-89", 1, "w180s90.63v", "w180s90.63v"},
        {"179/180/89/90", 1, "e179n89.63v", "e179n89.63v"},
        {"-10.5/-9/-50/-49", 2, "w011s50.33v", "w010s50.33v"},
        {"9/10/49/51", 2, "e009n49.33v", "e009n50.63v"},
        {"-181/10/0/1", 0},
        {"0/180.5/0/1", 0},
        {"0/1/-91/1", 0},
        {"0/1/0/90.1", 0},
        {"10/10/0/1", 0},
        {"11/10/0/1", 0},
        {"0/1/5/5", 0},
        {"0/1/0", 0},
        {"0/1/0/1/2", 0},
        {"0/x/0/1", 0},
        {"0/1//1", 0},
        {"nan/1/0/1", 0},
        {"0/inf/0/1", 0},
        {"", 0},
        {"0/1/0/1 ", 0},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto region = parseTileRegion(c.text, error);
        if (c.tiles == 0) {
            EXPECT_FALSE(region) << c.text;
            EXPECT_NE(error.find("--region"), std::string::npos) << c.text << ": " << error;
            continue;
        }
        ASSERT_TRUE(region) << c.text << ": " << error;
        const std::vector<TileCorner> tiles = tilesIn(*region);
        ASSERT_EQ(tiles.size(), c.tiles) << c.text;
        EXPECT_EQ(tileNameOf(tiles.front()), c.first) << c.text;
        EXPECT_EQ(tileNameOf(tiles.back()), c.last) << c.text;
    }
    EXPECT_EQ(tileRelativePath({-10, 50}), "veldan/w010/w010n50.63v");
}

TEST(TilesArguments, RefusesBadCommandLinesNamingTheArgument) {
    struct Case {
        std::vector<std::string> args;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {{"--region", "6/15/47/58", "--drive", "d"}, nullptr},
        {{"--drive", "d", "--jobs", "3", "--region", "6/15/47/58"}, nullptr},
        {{"--region", "6/15/47/58"}, "--drive"},
        {{"--drive", "d"}, "--region"},
        {{"--region", "6/15/47/58", "--drive"}, "--drive"},
        {{"--region", "6/15/47/58", "--drive", ""}, "--drive"},
        {{"--region", "6/15/47/58", "--drive", "d", "--jobs", "0"}, "--jobs"},
        {{"--region", "6/15/47/58", "--drive", "d", "--jobs", "2x"}, "--jobs"},
        {{"--region", "6/15/47/58", "--drive", "d", "--jobs", "-1"}, "--jobs"},
        {{"--region", "6/15/47/58", "--drive", "d", "--verbose"}, "--verbose"},
        {{"--region", "15/6/47/58", "--drive", "d"}, "--region"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto parsed = parseTilesArguments(c.args, 7, error);
        if (!c.error) {
            ASSERT_TRUE(parsed) << error;
            EXPECT_EQ(parsed->drive, "d");
            EXPECT_EQ(parsed->jobs, c.args.size() > 4 ? 3 : 7);
            continue;
        }
        EXPECT_FALSE(parsed) << c.args.back();
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }

    TempWorkingDirectory cwd;
    std::ofstream("plain") << "x";
    std::string error;
    EXPECT_FALSE(parseTilesArguments({"--region", "0/1/0/1", "--drive", "plain"}, 1, error));
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
}

// A grid whose every node has its own level pattern, so that a flipped row
// order, a shifted block or a wrong stride reads back as a wrong class.
ShoreGrid patternGrid(TileKind kind) {
    ShoreGrid grid;
    grid.columns = kind == TileKind::threeSecond ? 1201 : 601;
    grid.rows = 1201;
    grid.levels.resize(std::size_t(grid.columns) * grid.rows);
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.columns; ++c) {
            grid.levels[std::size_t(r) * grid.columns + c] = static_cast<std::int16_t>((r * 7 + c * 3 + r / 97) % 5);
        }
    }
    return grid;
}

TEST(TileAssembly, GridNodesReadBackThroughTheLookupWithTheirClasses) {
    // Ocean, land, lake, island in a lake, pond.
    const LandCoverClass classOfLevel[] = {seaCode, landCode, inlandWaterCode, landCode, inlandWaterCode};
    struct Case {
        int west, south;
    };
    for (const Case tile : {Case{9, 47}, Case{10, 54}}) {
        SCOPED_TRACE(tile.south);
        TempWorkingDirectory cwd;
        const TileKind kind = tileKindFor(tile.south);
        const ShoreGrid grid = patternGrid(kind);
        const std::vector<unsigned char> bytes = assembleTile(kind, grid);
        ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), tileFileBytes(kind));
        EXPECT_EQ(edgeMismatches(bytes, kind), 0);

        const fs::path path = cwd.path() / "drive_c" / tileRelativePath({tile.west, tile.south});
        std::string error;
        ASSERT_TRUE(writeTileFile(path, bytes, error)) << error;
        EXPECT_TRUE(tileComplete(path, kind));
        EXPECT_FALSE(fs::exists(partialTilePath(path)));

        // Nodes at the corners, on block edges and inside blocks.
        const double columnStep = columnSpacingSeconds(kind) / 3600.0;
        const double rowStep = 3.0 / 3600.0;
        const int nodes[][2] = {{0, 0},    {0, 1200},  {1200, 0},  {1199, grid.columns - 2}, {100, 100},
                                {101, 99}, {600, 300}, {1100, 50}, {5, grid.columns - 3}};
        for (const auto& node : nodes) {
            const int rowFromSouth = node[0];
            const int column = std::min(node[1], grid.columns - 1);
            // The last node of each side is asked a hair south-west of it,
            // so the lookup stays in this tile.
            const double lon = tile.west + column * columnStep + (column == grid.columns - 1 ? -1e-7 : 1e-7);
            const double lat = tile.south + rowFromSouth * rowStep + (rowFromSouth == 1200 ? -1e-7 : 1e-7);
            EXPECT_EQ(classAt(lon, lat), classOfLevel[grid.level(1200 - rowFromSouth, column)])
                << "row " << rowFromSouth << " column " << column;
        }
    }
}

TEST(TileAssembly, OnlyAWholeTileCountsAsComplete) {
    TempWorkingDirectory cwd;
    const fs::path path = test::writeTileRecords(cwd.path(), 'C', 10, 54, test::uniformCodes(seaCode), 143);
    EXPECT_FALSE(tileComplete(path, TileKind::sixSecond));
    EXPECT_FALSE(tileComplete(cwd.path() / "none", TileKind::sixSecond));
    EXPECT_FALSE(tileComplete(cwd.path(), TileKind::sixSecond));  // a folder
    test::writeTile(cwd.path(), 'C', 10, 54, test::uniformCodes(seaCode));
    EXPECT_TRUE(tileComplete(path, TileKind::sixSecond));
    EXPECT_FALSE(tileComplete(path, TileKind::threeSecond));

    // A rewrite replaces the file whole.
    std::string error;
    const std::vector<unsigned char> bytes = assembleTile(TileKind::sixSecond, patternGrid(TileKind::sixSecond));
    ASSERT_TRUE(writeTileFile(path, bytes, error)) << error;
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(TileBuild, ProgressText) {
    TileBuildProgress p;
    p.total = 99;
    p.done = 37;
    p.built = 30;
    p.elapsedSeconds = 12.4;
    p.secondsLeft = 80.6;
    EXPECT_EQ(progressText(p), "37 of 99 tiles, 0:12 elapsed, about 1:21 left");
    p.secondsLeft = -1;
    EXPECT_EQ(progressText(p), "37 of 99 tiles, 0:12 elapsed, estimating");
    p.done = 99;
    EXPECT_EQ(progressText(p), "99 of 99 tiles, 0:12 elapsed");
}

#ifdef VELDAN_TILES_PROGRAM
TEST(TilesProgram, BadArgumentsAndAMissingGmtExitWithTwoAndWriteNothing) {
    TempWorkingDirectory cwd;
    const std::string drive = (cwd.path() / "drive_c").string();
    struct Case {
        std::vector<std::string> args;
        bool withoutGmt;
        const char* message;
    };
    const Case cases[] = {
        {{"--region", "6/15/58/47", "--drive", drive}, false, "--region: S must lie south of N"},
        {{"--region", "-190/15/47/58", "--drive", drive}, false, "--region lies outside"},
        {{"--region", "6/15/47/58"}, false, "--drive is missing"},
        {{"--region", "6/15/47/58", "--drive", drive, "--jobs", "many"}, false, "--jobs"},
        {{"--region", "10/11/54/55", "--drive", drive}, true, "GMT is missing"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{VELDAN_TILES_PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::vector<std::string> noGmt{"PATH=" + cwd.path().string()};
        std::string error;
        EXPECT_EQ(runProgram(args, error, c.withoutGmt ? &noGmt : nullptr), 2) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find("usage: veldan-tiles") != std::string::npos, !c.withoutGmt) << error;
        EXPECT_FALSE(fs::exists(drive)) << c.message;
    }
}

TEST(TilesProgram, CheckTellsWhetherEveryTileIsComplete) {
    TempWorkingDirectory cwd;
    const std::string drive = (cwd.path() / "drive_c").string();
    const std::vector<std::string> check{VELDAN_TILES_PROGRAM, "--check", "--region", "9/11/49/50", "--drive", drive};
    std::string error;
    test::writeTile(cwd.path(), 'C', 9, 49, test::uniformCodes(landCode));
    test::writeTileRecords(cwd.path(), 'C', 10, 49, test::uniformCodes(landCode), 100);
    EXPECT_EQ(runProgram(check, error), 1);
    EXPECT_NE(error.find("1 of 2 tiles complete"), std::string::npos) << error;
    test::writeTile(cwd.path(), 'C', 10, 49, test::uniformCodes(landCode));
    EXPECT_EQ(runProgram(check, error), 0) << error;
}
#endif

// The tests below run GMT on the full-resolution shorelines.
class TileBuildWithGmt : public ::testing::Test {
protected:
    void SetUp() override {
        gmt_ = findGmt();
        std::string why;
        if (!probeGmt(gmt_, work_.path(), children_, why)) GTEST_SKIP() << why;
    }

    TileBuildResult build(const char* region, int jobs = 2) {
        std::string error;
        const auto parsed = parseTileRegion(region, error);
        EXPECT_TRUE(parsed) << error;
        const TileBuildRequest request{*parsed, cwd_.path() / "drive_c", jobs, gmt_, work_.path()};
        return buildTiles(request, children_, [](const TileBuildProgress&) { return true; });
    }

    TempWorkingDirectory cwd_;
    WorkDirectory work_;
    ChildProcesses children_;
    fs::path gmt_;
};

struct KnownPoint {
    double lon, lat;
    LandCoverClass cls;
    const char* what;
};

void expectKnownTile(const fs::path& cwd, const char* name, const std::vector<KnownPoint>& points) {
    const fs::path path = cwd / "drive_c" / "veldan" / std::string(name, 4) / name;
    const TileKind kind = name[8] == '3' ? TileKind::threeSecond : TileKind::sixSecond;
    const std::vector<unsigned char> file = readFile(path);
    ASSERT_EQ(static_cast<std::int64_t>(file.size()), tileFileBytes(kind)) << path;
    EXPECT_EQ(edgeMismatches(file, kind), 0);
    for (const KnownPoint& p : points) EXPECT_EQ(classAt(p.lon, p.lat), p.cls) << p.what;
}

TEST_F(TileBuildWithGmt, SeaCoastAndLakeTileSkippedWhenCompleteAndRebuiltWhenShort) {
    const TileBuildResult first = build("10/11/54/55");
    ASSERT_TRUE(first.errors.empty()) << first.errors.front();
    EXPECT_EQ(first.progress.built, 1);
    // The Baltic between Fehmarn and Lolland, Holstein, the Great Ploen lake.
    expectKnownTile(cwd_.path(), "e010n54.63v",
                    {{10.75, 54.45, seaCode, "Baltic"},
                     {10.90, 54.90, seaCode, "Baltic south of Langeland"},
                     {10.20, 54.10, landCode, "Holstein"},
                     {10.42, 54.15, inlandWaterCode, "Grosser Ploener See"}});
    EXPECT_FALSE(fs::exists(cwd_.path() / "gmt.history"));

    const fs::path path = cwd_.path() / "drive_c/veldan/e010/e010n54.63v";
    const std::vector<unsigned char> whole = readFile(path);
    const TileBuildResult second = build("10/11/54/55");
    EXPECT_EQ(second.progress.built, 0);
    EXPECT_EQ(second.progress.skipped, 1);

    fs::resize_file(path, 1000);
    const TileBuildResult third = build("10/11/54/55");
    EXPECT_EQ(third.progress.built, 1);
    EXPECT_EQ(readFile(path), whole);
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(TileBuildWithGmt, ThreeSecondTileWithALakeAndAnIslandInIt) {
    const TileBuildResult result = build("9/10/47/48");
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();
    // Lake Constance and Reichenau, GSHHG's island in a lake.
    expectKnownTile(cwd_.path(), "e009n47.33v",
                    {{9.35, 47.60, inlandWaterCode, "Lake Constance"},
                     {9.06, 47.70, landCode, "Reichenau"},
                     {9.80, 47.90, landCode, "Allgaeu"}});
}

TEST_F(TileBuildWithGmt, AStopEndsGmtAndLeavesNoPartialTile) {
    std::string why;
    const auto region = parseTileRegion("8/10/47/48", why);
    ASSERT_TRUE(region);
    const TileBuildRequest request{*region, cwd_.path() / "drive_c", 2, gmt_, work_.path()};
    const TileBuildResult result = buildTiles(request, children_, [](const TileBuildProgress&) { return false; });
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.progress.built, 0);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_FALSE(fs::exists(cwd_.path() / "drive_c"));
}

}  // namespace
}  // namespace veldan
