#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/outside_file.h"
#include "host/usable_cpus.h"
#include "landcover/land_cover_classes.h"
#include "landcover/tile_format.h"
#include "landcover/tile_reader.h"
#include "support/files.h"
#include "support/tile_writer.h"
#include "support/wait.h"
#include "veldan_tiles/gmt_landmask.h"
#include "veldan_tiles/tile_assembly.h"
#include "veldan_tiles/tile_build.h"
#include "veldan_tiles/tile_cost.h"
#include "veldan_tiles/tile_region.h"
#include "veldan_tiles/tile_store.h"
#include "veldan_tiles/tiles_arguments.h"

extern char** environ;

namespace veldan {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::TempWorkingDirectory;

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

// A program running beside the test; its standard error goes to a file.
class RunningProgram {
public:
    // In a process group of its own when ownGroup, as a batch task is.
    RunningProgram(const std::vector<std::string>& args, const std::vector<std::string>* env = nullptr,
                   bool ownGroup = false) {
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
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (ownGroup) {
            posix_spawnattr_setpgroup(&attributes, 0);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        }
        if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), env ? envp.data() : environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~RunningProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status (-1 when it did not start or a signal ended it).
    int wait(std::string& error) {
        if (pid_ <= 0) return -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        const std::vector<unsigned char> text = readBytes(log_);
        error.assign(text.begin(), text.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    WorkDirectory scratch_;
    fs::path log_ = scratch_.path() / "stderr";
    pid_t pid_ = -1;
};

// Runs a program; its standard error comes back in error.
int runProgram(const std::vector<std::string>& args, std::string& error,
               const std::vector<std::string>* env = nullptr) {
    RunningProgram program(args, env);
    return program.wait(error);
}

// The environment with one variable set.
std::vector<std::string> environmentWith(const std::string& name, const std::string& value) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind(name + "=", 0) != 0) env.emplace_back(*e);
    }
    env.push_back(name + "=" + value);
    return env;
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
        // Across the 180th meridian, as GMT's -R: W > E, or E beyond 180.
        {"178/-178/-19/-16", 12, "e178s19.33v", "w179s17.33v"},
        {"178/182/-19/-16", 12, "e178s19.33v", "w179s17.33v"},
        {"179.5/-179.5/0/1", 2, "e179n00.33v", "w180n00.33v"},
        {"0/180.5/0/1", 181, "e000n00.33v", "w180n00.33v"},
        // A crossing wider than 180 degrees is taken for W and E swapped; written W < E it is meant.
        {"11/10/0/1", 0},
        {"170/-0.5/0/1", 0},
        {"11/369/0/1", 358, "e011n00.33v", "e008n00.33v"},
        {"90/-90/0/1", 180, "e090n00.33v", "w091n00.33v"},
        {"-180/180/0/1", 360, "w180n00.33v", "e179n00.33v"},
        {"0.5/360.5/0/1", 360, "e000n00.33v", "w001n00.33v"},
        {"-181/10/0/1", 0},
        {"181/182/0/1", 0},
        {"180/-180/0/1", 0},
        {"10/-181/0/1", 0},
        {"178/538.5/0/1", 0},
        {"0/1/-91/1", 0},
        {"0/1/0/90.1", 0},
        {"10/10/0/1", 0},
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

TEST(TileRegion, NamesBothReadingsOfASwappedBox) {
    std::string error;
    EXPECT_FALSE(parseTileRegion("10/5/50/51", error));
    EXPECT_EQ(error,
              "--region 10/5 would span 355 degrees across the 180th meridian; did you mean 5/10? A box "
              "across the 180th meridian is written 178/-178 or 178/182; a box wider than 180 degrees "
              "with W < E");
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
        {{"--region", "15/15/47/58", "--drive", "d"}, "--region"},
        {{"--region", "178/-178/-19/-16", "--drive", "d", "--overlay", "a.tif", "--class-map", "codes"},
         "180th meridian"},
        {{"--world", "--region", "6/15/47/58", "--drive", "d"}, "--world and --region"},
        {{"--region", "6/15/47/58", "--world", "--drive", "d"}, "--world and --region"},
        {{"--world", "--drive", "d", "--shard"}, "--shard"},
        {{"--world", "--drive", "d", "--shard", "3/3"}, "--shard"},
        {{"--world", "--drive", "d", "--shard", "-1/3"}, "--shard"},
        {{"--world", "--drive", "d", "--shard", "0/0"}, "--shard"},
        {{"--world", "--drive", "d", "--shard", "1"}, "--shard"},
        {{"--world", "--drive", "d", "--shard", "1/2/3"}, "--shard"},
        {{"--world", "--drive", "d", "--shard", " 1/2"}, "--shard"},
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

    std::string why;
    const auto world = parseTilesArguments({"--world", "--drive", "d", "--shard", "15/16"}, 7, why);
    ASSERT_TRUE(world) << why;
    EXPECT_EQ(tilesIn(world->region).size(), 64800u);
    EXPECT_EQ(world->shard.index, 15);
    EXPECT_EQ(world->shard.count, 16);
    const auto whole = parseTilesArguments({"--region", "0/1/0/1", "--drive", "d"}, 7, why);
    ASSERT_TRUE(whole) << why;
    EXPECT_EQ(whole->shard.count, 1);

    // Qt's conventions: --opt=value, help and version before anything else
    // is looked at, an unknown option named as typed.
    const auto joined = parseTilesArguments({"--region=6/15/47/58", "--drive=d", "--jobs=3", "--check"}, 7, why);
    ASSERT_TRUE(joined) << why;
    EXPECT_EQ(joined->jobs, 3);
    EXPECT_TRUE(joined->checkOnly);
    EXPECT_EQ(parseTilesArguments({"--help"}, 7, why).value().request, CommandLine::Outcome::help);
    EXPECT_EQ(parseTilesArguments({"-v", "--drive", "d"}, 7, why).value().request, CommandLine::Outcome::version);
    EXPECT_FALSE(parseTilesArguments({"--world", "--drive", "d", "--zoom=2"}, 7, why));
    EXPECT_NE(why.find("unknown option '--zoom'"), std::string::npos) << why;
    EXPECT_FALSE(parseTilesArguments({"--world=yes", "--drive", "d"}, 7, why)) << "a switch takes no value";

    // Each class map goes with the raster before it, whatever the form.
    const auto layered = parseTilesArguments(
        {"--region", "6/7/47/48", "--drive", "d", "--overlay=a.tif", "--class-map=codes", "--source", "b.tif",
         "--class-map", "worldcover", "--overlay", "c.tif", "--class-map", "corine"},
        7, why);
    ASSERT_TRUE(layered) << why;
    ASSERT_EQ(layered->overlays.size(), 2u);
    EXPECT_EQ(layered->overlays[0].source, "a.tif");
    EXPECT_EQ(layered->overlays[0].classMap, "codes");
    EXPECT_EQ(layered->overlays[1].source, "c.tif");
    EXPECT_EQ(layered->overlays[1].classMap, "corine");
    ASSERT_TRUE(layered->source);
    EXPECT_EQ(layered->source->classMap, "worldcover");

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
        const std::vector<unsigned char> bytes = assembleTile(kind, codesOfShores(grid));
        ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), tileFileBytes(kind));
        EXPECT_EQ(edgeMismatches(bytes, kind), 0);

        const fs::path path = cwd.path() / "drive_c" / tileRelativePath({tile.west, tile.south});
        std::string error;
        ASSERT_TRUE(writeTileFile(path, bytes, error)) << error;
        EXPECT_TRUE(tileComplete(path, kind));
        EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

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
    const std::vector<unsigned char> bytes =
        assembleTile(TileKind::sixSecond, codesOfShores(patternGrid(TileKind::sixSecond)));
    ASSERT_TRUE(writeTileFile(path, bytes, error)) << error;
    EXPECT_EQ(readBytes(path), bytes);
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

TEST(TileAssembly, AGridAllOfOneClassIsUniform) {
    struct Case {
        std::vector<std::int16_t> levels;
        LandCoverClass uniform;  // -1: not uniform
    };
    const Case cases[] = {
        {{shoreOcean, shoreOcean, shoreOcean, shoreOcean}, seaCode},
        {{shoreLand, shoreIsland, shoreLand, shoreLand}, landCode},  // an island in a lake is land
        {{shoreLake, shorePond, shorePond, shoreLake}, inlandWaterCode},
        {{shoreOcean, shoreOcean, shoreOcean, shoreLand}, -1},
        {{shoreLand, shoreLand, shoreLake, shoreLand}, -1},
    };
    for (const Case& c : cases) {
        ShoreGrid grid{2, 2, c.levels};
        const std::optional<LandCoverClass> got = uniformCode(codesOfShores(grid));
        EXPECT_EQ(got.value_or(-1), c.uniform) << c.levels[3];
    }
    EXPECT_FALSE(uniformCode(codesOfShores(patternGrid(TileKind::sixSecond))));
    ShoreGrid sea = patternGrid(TileKind::threeSecond);
    std::fill(sea.levels.begin(), sea.levels.end(), shoreOcean);
    EXPECT_EQ(assembleTile(TileKind::threeSecond, codesOfShores(sea)),
              uniformTileBytes(TileKind::threeSecond, seaCode));
}

class TileStoreTest : public ::testing::Test {
protected:
    fs::path tilePathOf(int west, int south) const { return cwd.path() / "drive_c" / tileRelativePath({west, south}); }
    static struct stat statOf(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return st;
    }

    TempWorkingDirectory cwd;
    SharedTiles shared{cwd.path() / "drive_c"};
};

TEST_F(TileStoreTest, UniformTilesAreLinksToOneSharedFileThatARebuildLeavesAlone) {
    const fs::path a = tilePathOf(-30, 0), b = tilePathOf(-29, 0), c = tilePathOf(-30, 60);
    std::string error;
    ASSERT_EQ(shared.place(a, TileKind::threeSecond, seaCode, error), SharedTiles::Placed::linked) << error;
    ASSERT_EQ(shared.place(b, TileKind::threeSecond, seaCode, error), SharedTiles::Placed::linked) << error;
    ASSERT_EQ(shared.place(c, TileKind::sixSecond, landCode, error), SharedTiles::Placed::linked) << error;
    const fs::path seaFile = shared.sharedPath(TileKind::threeSecond, seaCode);
    EXPECT_EQ(seaFile, cwd.path() / "drive_c/veldan/.same/3s-1");
    EXPECT_EQ(statOf(a).st_ino, statOf(seaFile).st_ino);
    EXPECT_EQ(statOf(b).st_ino, statOf(seaFile).st_ino);
    EXPECT_EQ(statOf(seaFile).st_nlink, 3u);
    EXPECT_EQ(readBytes(c), uniformTileBytes(TileKind::sixSecond, landCode));
    EXPECT_TRUE(tileComplete(a, TileKind::threeSecond));
    // The viewer reads a linked tile as any other.
    EXPECT_EQ(classAt(-29.5, 0.5), seaCode);
    EXPECT_EQ(classAt(-29.5, 60.5), landCode);
    EXPECT_EQ(shared.fallbackReason(), "");

    // A rebuild replaces the link; the shared file and the other tile keep
    // their bytes.
    const std::vector<unsigned char> mixed =
        assembleTile(TileKind::threeSecond, codesOfShores(patternGrid(TileKind::threeSecond)));
    ASSERT_TRUE(writeTileFile(a, mixed, error)) << error;
    EXPECT_EQ(readBytes(a), mixed);
    EXPECT_EQ(readBytes(seaFile), uniformTileBytes(TileKind::threeSecond, seaCode));
    EXPECT_EQ(readBytes(b), uniformTileBytes(TileKind::threeSecond, seaCode));
    EXPECT_EQ(statOf(seaFile).st_nlink, 2u);
    ASSERT_EQ(shared.place(a, TileKind::threeSecond, seaCode, error), SharedTiles::Placed::linked) << error;
    EXPECT_EQ(statOf(seaFile).st_nlink, 3u);
}

TEST_F(TileStoreTest, ASharedFileWithWrongBytesIsReplacedNotTrusted) {
    const fs::path seaFile = shared.sharedPath(TileKind::sixSecond, seaCode);
    fs::create_directories(seaFile.parent_path());
    struct Case {
        const char* what;
        std::int64_t bytes;
        unsigned char value;
    };
    for (const Case c :
         {Case{"short", 1000, 1}, Case{"right size, wrong code", tileFileBytes(TileKind::sixSecond), 2}}) {
        SCOPED_TRACE(c.what);
        SharedTiles fresh{cwd.path() / "drive_c"};
        {
            std::ofstream out(seaFile, std::ios::binary | std::ios::trunc);
            for (std::int64_t k = 0; k < c.bytes; ++k) out.put(static_cast<char>(k % 2 ? 0 : c.value));
        }
        // A tile of someone else's that is that same file keeps its bytes.
        const fs::path other = cwd.path() / "other";
        fs::remove(other);
        fs::create_hard_link(seaFile, other);
        const std::vector<unsigned char> before = readBytes(other);
        std::string error;
        const fs::path tile = tilePathOf(-30, 70);
        ASSERT_EQ(fresh.place(tile, TileKind::sixSecond, seaCode, error), SharedTiles::Placed::linked) << error;
        EXPECT_EQ(readBytes(tile), uniformTileBytes(TileKind::sixSecond, seaCode));
        EXPECT_EQ(readBytes(seaFile), uniformTileBytes(TileKind::sixSecond, seaCode));
        EXPECT_EQ(readBytes(other), before);
    }
}

TEST_F(TileStoreTest, WhereLinksCannotBeMadeUniformTilesArePlainCopies) {
    // The shared folder on another filesystem: link() across it fails.
    const fs::path elsewhere = fs::path("/dev/shm") / cwd.path().filename();
    std::error_code ec;
    fs::create_directories(elsewhere, ec);
    struct stat here {
    }, there{};
    if (ec || stat(cwd.path().c_str(), &here) != 0 || stat(elsewhere.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev) {
        fs::remove_all(elsewhere, ec);
        GTEST_SKIP() << "no second filesystem at /dev/shm";
    }
    fs::create_directories(cwd.path() / "drive_c/veldan");
    fs::create_directory_symlink(elsewhere, cwd.path() / "drive_c/veldan/.same");
    std::string error;
    for (int west : {-30, -29}) {
        const fs::path tile = tilePathOf(west, 0);
        EXPECT_EQ(shared.place(tile, TileKind::threeSecond, landCode, error), SharedTiles::Placed::copied) << error;
        EXPECT_EQ(readBytes(tile), uniformTileBytes(TileKind::threeSecond, landCode));
        EXPECT_EQ(statOf(tile).st_nlink, 1u);
    }
    EXPECT_NE(shared.fallbackReason().find("no hard links"), std::string::npos) << shared.fallbackReason();
    fs::remove_all(elsewhere, ec);
}

TEST_F(TileStoreTest, NoWriterFollowsALinkPlacedAtOneOfItsNames) {
    enum class Writer { tileFile, sharedTile, claim };
    struct Case {
        const char* what;
        Writer writer;
        std::string linkAt;  // below the drive folder
    };
    const std::string tile = "veldan/w030/w030n00.33v";
    const Case cases[] = {
        {"the tile's old temporary name", Writer::tileFile, tile + ".part"},
        {"the tile itself", Writer::tileFile, tile},
        {"a uniform tile's old temporary name", Writer::sharedTile, tile + ".part"},
        {"a uniform tile itself", Writer::sharedTile, tile},
        {"the shared file", Writer::sharedTile, "veldan/.same/3s-1"},
        {"the tile's lock file", Writer::claim, tile + ".lock"},
    };
    const std::vector<unsigned char> mixed =
        assembleTile(TileKind::threeSecond, codesOfShores(patternGrid(TileKind::threeSecond)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkingDirectory scratch;
        const fs::path drive = scratch.path() / "drive_c";
        const fs::path target = scratch.path() / "precious";
        std::ofstream(target) << "keep me";
        fs::create_directories((drive / c.linkAt).parent_path());
        fs::create_symlink(target, drive / c.linkAt);
        const fs::path path = drive / tile;
        std::string error;
        switch (c.writer) {
            case Writer::tileFile:
                ASSERT_TRUE(writeTileFile(path, mixed, error)) << error;
                EXPECT_EQ(readBytes(path), mixed);
                break;
            case Writer::sharedTile: {
                SharedTiles store{drive};
                ASSERT_EQ(store.place(path, TileKind::threeSecond, seaCode, error), SharedTiles::Placed::linked)
                    << error;
                EXPECT_EQ(readBytes(path), uniformTileBytes(TileKind::threeSecond, seaCode));
                EXPECT_FALSE(fs::is_symlink(store.sharedPath(TileKind::threeSecond, seaCode)));
                break;
            }
            case Writer::claim: {
                TileClaim claim;
                EXPECT_EQ(claim.acquire(path, error), TileClaim::State::failed);
                EXPECT_NE(error.find(".lock"), std::string::npos) << error;
                break;
            }
        }
        if (c.writer != Writer::claim) {
            EXPECT_FALSE(fs::is_symlink(path));
        }
        std::ifstream in(target);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "keep me");
    }
}

TEST_F(TileStoreTest, AClaimIsHeldOnceAtATimeAndTidiesUpAfterItself) {
    const fs::path tile = tilePathOf(-30, 0);
    std::string error;
    auto first = std::make_unique<TileClaim>();
    ASSERT_EQ(first->acquire(tile, error), TileClaim::State::held) << error;
    TileClaim second;
    EXPECT_EQ(second.acquire(tile, error), TileClaim::State::busy);

    // A killed build's temporaries of this tile go; another tile's stay, as
    // does a file that only looks like one.
    const fs::path folder = tile.parent_path();
    for (const char* name : {"w030n00.33v.a1B2c3d4.part", "w030n00.33v.zzzzzzzz.part", "w030n01.33v.a1B2c3d4.part",
                             "w030n00.33v.part", "w030n00.33v.a1B2c3d.part"}) {
        std::ofstream(folder / name) << "x";
    }
    first->removeLeftovers();
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"w030n00.33v.lock", "w030n01.33v.a1B2c3d4.part", "w030n00.33v.part",
                                           "w030n00.33v.a1B2c3d.part"}));

    first.reset();
    EXPECT_FALSE(fs::exists(folder / "w030n00.33v.lock"));
    EXPECT_EQ(second.acquire(tile, error), TileClaim::State::held) << error;
}

// The claim's sweep knows the name every writer gives its temporaries, not
// a copy of it: a writer killed half way (by the file-size limit here, as
// surely as by SIGKILL) leaves one that the next claim of the tile removes.
TEST_F(TileStoreTest, ATemporaryLeftByAKilledWriteIsSweptByTheNextClaim) {
    const fs::path tile = tilePathOf(-30, 0);
    fs::create_directories(tile.parent_path());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit noCore{0, 0}, small{4096, 4096};
        setrlimit(RLIMIT_CORE, &noCore);
        setrlimit(RLIMIT_FSIZE, &small);
        std::string error;
        replaceFile(tile.string(), std::string(1 << 16, 'x'), error);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(tile.parent_path())) left.push_back(entry.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(isTemporaryName(left[0].filename().string(), tile.filename().string())) << left[0];

    TileClaim claim;
    std::string error;
    ASSERT_EQ(claim.acquire(tile, error), TileClaim::State::held) << error;
    claim.removeLeftovers();
    EXPECT_FALSE(fs::exists(left[0]));
}

TEST(WorkDirectory, FoldersOfBuildsNoLongerRunningAreRemoved) {
    TempWorkingDirectory cwd;
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    setenv("TMPDIR", cwd.path().c_str(), 1);
    {
        const WorkDirectory running;
        ASSERT_EQ(running.path().parent_path(), cwd.path());
        const fs::path killed = cwd.path() / "veldan-tiles-Killed";
        fs::create_directories(killed / "grids");
        std::ofstream(killed / "running.lock");  // nobody holds its lock
        const fs::path old = cwd.path() / "veldan-tiles-OldOne";
        fs::create_directories(old);
        const timespec longAgo[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
        utimensat(AT_FDCWD, old.c_str(), longAgo, 0);
        const fs::path young = cwd.path() / "veldan-tiles-Young1";
        fs::create_directories(young);
        const fs::path kept = cwd.path() / "kept";
        fs::create_directories(kept);
        std::ofstream(kept / "running.lock");
        fs::create_directory_symlink(kept, cwd.path() / "veldan-tiles-Linked");

        EXPECT_EQ(WorkDirectory::removeAbandoned(), 2);
        EXPECT_TRUE(fs::exists(running.path()));
        EXPECT_FALSE(fs::exists(killed));
        EXPECT_FALSE(fs::exists(old));
        EXPECT_TRUE(fs::exists(young));
        EXPECT_TRUE(fs::exists(kept / "running.lock"));
    }
    if (before) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST(TileCost, ShardsAreDisjointCoverEveryTileAndShareTheCost) {
    std::vector<std::int64_t> costs;
    for (int k = 0; k < 500; ++k) costs.push_back(k % 37 == 0 ? 14000 : k % 5 == 0 ? 2400 : 70);
    std::int64_t total = 0, dearest = 0;
    for (const std::int64_t c : costs) total += c, dearest = std::max(dearest, c);
    for (const int count : {1, 2, 3, 7, 16, 499, 500, 600}) {
        SCOPED_TRACE(count);
        std::vector<int> owners(costs.size(), -1);
        for (int index = 0; index < count; ++index) {
            const std::vector<std::size_t> mine = tilesOfShard(costs, {index, count});
            std::int64_t cost = 0;
            for (const std::size_t k : mine) {
                EXPECT_EQ(owners[k], -1) << "tile " << k << " in two shards";
                owners[k] = index;
                cost += costs[k];
            }
            EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
            EXPECT_LE(cost, total / count + dearest) << "shard " << index;
            EXPECT_EQ(mine.empty(), index >= static_cast<int>(costs.size())) << "shard " << index;
        }
        EXPECT_EQ(std::count(owners.begin(), owners.end(), -1), 0);
    }
    // Nothing known of the costs: shares by count.
    EXPECT_EQ(tilesOfShard(std::vector<std::int64_t>(10, 0), {1, 2}).size(), 5u);
    // A run of dear tiles is spread, not cut into the shard that holds the
    // run: dearest first, each to the shard with the least so far.
    const std::vector<std::int64_t> run{1, 1, 1, 1, 9, 8, 7, 6, 1, 1, 1, 1};
    const std::vector<std::vector<std::size_t>> expected{{4, 10}, {3, 5, 11}, {1, 6, 8}, {0, 2, 7, 9}};
    for (int index = 0; index < 4; ++index) EXPECT_EQ(tilesOfShard(run, {index, 4}), expected[index]) << index;

    struct Case {
        const char* text;
        int index, count;  // count 0: refused
    };
    for (const Case c :
         {Case{"0/1", 0, 1}, Case{"3/16", 3, 16}, Case{"15/16", 15, 16}, Case{"16/16", 0, 0}, Case{"1/0", 0, 0},
          Case{"a/2", 0, 0}, Case{"1/", 0, 0}, Case{"/2", 0, 0}, Case{"1/2x", 0, 0}}) {
        std::string error;
        const std::optional<Shard> shard = parseShard(c.text, error);
        EXPECT_EQ(shard.has_value(), c.count > 0) << c.text;
        if (shard) {
            EXPECT_EQ(shard->index * 1000 + shard->count, c.index * 1000 + c.count) << c.text;
        }
    }
}

TEST(TileCost, ATileIsSortedAndItsShorelineMeasuredByTheSurveyNodesInIt) {
    // Two tiles side by side, 0 to 2 E, 10 to 11 N, on the 6-minute grid.
    ShoreGrid grid{21, 11, std::vector<std::int16_t>(21 * 11, shoreOcean)};
    const auto set = [&](int row, int column, int level) { grid.levels[std::size_t(row) * 21 + column] = level; };
    const auto expectSurvey = [&](const TileCorner& tile, TileSort sort, int shoreline, int coast) {
        const SurveyedTile got = surveyOfTile(grid, 0, 11, tile);
        EXPECT_EQ(got.sort, sort) << tile.westEdge;
        EXPECT_EQ(got.shoreline, shoreline) << tile.westEdge;
        EXPECT_EQ(got.coast, coast) << tile.westEdge;
    };
    expectSurvey({0, 10}, TileSort::sea, 0, 0);
    set(10, 0, shoreLand);  // the south-west corner of the west tile: two neighbours
    expectSurvey({0, 10}, TileSort::mixed, 2, 2);
    expectSurvey({1, 10}, TileSort::sea, 0, 0);
    set(5, 10, shoreLake);  // on the edge the tiles share: three neighbours in each
    expectSurvey({0, 10}, TileSort::mixed, 5, 5);
    expectSurvey({1, 10}, TileSort::mixed, 3, 3);
    std::fill(grid.levels.begin(), grid.levels.end(), shoreLand);
    expectSurvey({1, 10}, TileSort::land, 0, 0);
    set(4, 14, shoreLake);  // a lake on land: a shore, not a coast
    expectSurvey({1, 10}, TileSort::mixed, 4, 0);

    EXPECT_EQ(costClassOf({1, 10}, TileSort::land), 1);
    EXPECT_EQ(costClassOf({1, 60}, TileSort::mixed), 5);
    EXPECT_EQ(costClassName(5), "6s mixed");
    // A longer shoreline is expected to cost more; sea and land their class's time.
    // A longer coast is expected to cost more, the more so on three-second
    // tiles; lakes' shores alone cost little however long.
    for (const TileCorner tile : {TileCorner{1, 10}, TileCorner{1, 60}}) {
        std::int64_t before = 0;
        for (int pairs = 1; pairs <= 220; ++pairs) {
            const std::int64_t ms = expectedMilliseconds(tile, {TileSort::mixed, pairs, pairs});
            EXPECT_GE(ms, before) << pairs;
            before = ms;
        }
        EXPECT_LT(expectedMilliseconds(tile, {TileSort::mixed, 2, 2}),
                  expectedMilliseconds(tile, {TileSort::mixed, 40, 40}));
        EXPECT_LT(expectedMilliseconds(tile, {TileSort::mixed, 40, 0}),
                  expectedMilliseconds(tile, {TileSort::mixed, 40, 40}));
    }
    EXPECT_GT(expectedMilliseconds({1, 10}, {TileSort::mixed, 40, 40}),
              expectedMilliseconds({1, 60}, {TileSort::mixed, 40, 40}));
    EXPECT_EQ(expectedMilliseconds({1, 60}, {TileSort::sea, 0}), typicalMilliseconds(3));
}

TEST(UsableCpus, TheAffinityMaskAndTheCgroupQuotaBoundTheJobs) {
    struct Case {
        const char* cpuMax;
        int cpus;
    };
    for (const Case c :
         {Case{"max 100000\n", 0}, Case{"200000 100000\n", 2}, Case{"150000 100000", 2}, Case{"50000 100000\n", 1},
          Case{"", 0}, Case{"max", 0}, Case{"x 100000", 0}, Case{"100000 0", 0}}) {
        EXPECT_EQ(cpusOfQuota(c.cpuMax), c.cpus) << c.cpuMax;
    }

    // A cgroup tree as a container sees it: the tightest level counts,
    // above the process's own as well as at it.
    TempWorkingDirectory cwd;
    const fs::path mount = cwd.path() / "cgroup";
    fs::create_directories(mount / "job/step/task");
    const auto write = [](const fs::path& path, const char* text) { std::ofstream(path) << text; };
    write(mount / "job/cpu.max", "300000 100000\n");
    write(mount / "job/step/cpu.max", "max 100000\n");
    write(mount / "job/step/task/cpu.max", "500000 100000\n");
    EXPECT_EQ(cgroupCpuLimit(mount, "0::/job/step/task\n"), 3);
    EXPECT_EQ(cgroupCpuLimit(mount, "12:cpu:/elsewhere\n0::/job/step\n"), 3);
    EXPECT_EQ(cgroupCpuLimit(mount, "0::/\n"), 0);
    EXPECT_EQ(cgroupCpuLimit(mount, "4:cpu,cpuacct:/job\n"), 0);  // cgroup v1 only
    write(mount / "job/step/task/cpu.max", "100000 100000\n");
    EXPECT_EQ(cgroupCpuLimit(mount, "0::/job/step/task\n"), 1);

    // This thread's mask narrowed to one CPU of those it has.
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int narrowed = usableCpus();
    sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_EQ(narrowed, 1);
    EXPECT_LE(usableCpus(), CPU_COUNT(&saved));
}

#ifdef VELDAN_TILES_PROGRAM
TEST(TilesProgram, HelpAndVersionNeedNothingElse) {
    TempWorkingDirectory cwd;
    const fs::path out = cwd.path() / "stdout.txt";
    for (const char* ask : {"--help", "--version"}) {
        const std::string command = std::string(VELDAN_TILES_PROGRAM) + " " + ask + " >" + out.string() + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << ask;
    }
    const std::string command = std::string(VELDAN_TILES_PROGRAM) + " --help >" + out.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    const std::string help{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(help.rfind("Usage: veldan-tiles [options]\n", 0), 0u) << help;
    for (const char* part : {"--region <W/E/S/N>", "--world", "--drive <DIR>", "--jobs <N>", "(default: the CPUs this",
                             "--shard <K/N>", "--check", "--overlay <SOURCE>", "--source <SOURCE>", "--class-map <MAP>",
                             "--export <FILE.tif>", "Example:\n  veldan-tiles --region"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
}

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

// The files below a drive's veldan folder: tiles by name with their bytes,
// anything else (temporaries, lock files) by path. The shared files count
// as neither.
struct DriveContents {
    std::map<std::string, std::vector<unsigned char>> tiles;
    std::vector<std::string> others;
};

DriveContents contentsOf(const fs::path& drive) {
    DriveContents contents;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(drive / "veldan", ec); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory()) {
            if (name == ".same") it.disable_recursion_pending();
            continue;
        }
        if (name.size() == 11 && name.substr(9) == "3v") {
            contents.tiles[name] = readBytes(it->path());
        } else {
            contents.others.push_back(it->path().lexically_relative(drive).string());
        }
    }
    return contents;
}

// "N built, M complete already" from a run's summary.
std::pair<int, int> builtAndComplete(const std::string& log) {
    int built = -1, complete = -1;
    const std::size_t at = log.rfind(" built, ");
    if (at == std::string::npos) return {built, complete};
    const std::size_t line = log.rfind('\n', at);
    std::sscanf(log.c_str() + (line == std::string::npos ? 0 : line + 1), "veldan-tiles: %d built, %d complete already",
                &built, &complete);
    return {built, complete};
}

// "and N tiles of other shards" from a shard's summary; 0 without that line.
int helpedOf(const std::string& log) {
    int helped = 0;
    const std::size_t at = log.rfind("veldan-tiles: and ");
    if (at != std::string::npos) std::sscanf(log.c_str() + at, "veldan-tiles: and %d tiles of other shards", &helped);
    return helped;
}

// The tests below run the program, and GMT on the full-resolution shorelines.
class TilesProgramWithGmt : public ::testing::Test {
protected:
    // Around Fernando de Noronha and the Rocas atoll: open ocean and two
    // small islands, so that most tiles are linked and two are not.
    static constexpr const char* region = "-34/-31/-6/-2";

    static void SetUpTestSuite() {
        WorkDirectory work;
        ChildProcesses children;
        std::string why;
        if (!probeGmt(findGmt(), work.path(), children, why)) {
            skipReason_ = new std::string(why);
            return;
        }
        // One build of the region on its own, to compare the others with.
        reference_ = new DriveContents;
        const WorkDirectory drive;
        std::string error;
        const int status = runProgram(
            {VELDAN_TILES_PROGRAM, "--region", region, "--drive", drive.path().string(), "--jobs", "4"}, error);
        EXPECT_EQ(status, 0) << error;
        *reference_ = contentsOf(drive.path());
    }
    static void TearDownTestSuite() {
        delete reference_;
        reference_ = nullptr;
        delete skipReason_;
        skipReason_ = nullptr;
    }
    void SetUp() override {
        if (!reference_) GTEST_SKIP() << (skipReason_ ? *skipReason_ : std::string("no GMT"));
    }

    static std::vector<std::string> build(const fs::path& drive, std::vector<std::string> more = {}) {
        std::vector<std::string> args{VELDAN_TILES_PROGRAM, "--region", region, "--drive", drive.string()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    void expectLikeTheReference(const fs::path& drive) {
        const DriveContents got = contentsOf(drive);
        EXPECT_TRUE(got.others.empty()) << got.others.front();
        ASSERT_EQ(got.tiles.size(), reference_->tiles.size());
        for (const auto& [name, bytes] : reference_->tiles) {
            const auto it = got.tiles.find(name);
            ASSERT_NE(it, got.tiles.end()) << name;
            EXPECT_TRUE(it->second == bytes) << name;
        }
    }

    static DriveContents* reference_;
    static std::string* skipReason_;
    TempWorkingDirectory cwd;
};

DriveContents* TilesProgramWithGmt::reference_ = nullptr;
std::string* TilesProgramWithGmt::skipReason_ = nullptr;

TEST_F(TilesProgramWithGmt, TheRegionsTilesWithMostLinkedToSharedFiles) {
    std::string error;
    std::vector<std::string> names;
    for (const TileCorner& t : tilesIn(*parseTileRegion(region, error))) names.push_back(tileNameOf(t));
    ASSERT_EQ(reference_->tiles.size(), names.size());
    for (const std::string& name : names) EXPECT_EQ(reference_->tiles.count(name), 1u) << name;

    const fs::path drive = cwd.path() / "drive_c";
    ASSERT_EQ(runProgram(build(drive, {"--jobs", "3"}), error), 0) << error;
    EXPECT_EQ(builtAndComplete(error), std::pair(12, 0)) << error;
    EXPECT_NE(error.find("10 uniform tiles linked to the drive's shared files, 29.4 MB of disk saved"),
              std::string::npos)
        << error;
    expectLikeTheReference(drive);
    struct stat st {};
    ASSERT_EQ(stat((drive / "veldan/.same/3s-1").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 11u);
    // Linked tiles count as complete; a rerun has nothing to do.
    EXPECT_EQ(runProgram({VELDAN_TILES_PROGRAM, "--check", "--region", region, "--drive", drive.string()}, error), 0)
        << error;
    ASSERT_EQ(runProgram(build(drive), error), 0) << error;
    EXPECT_EQ(builtAndComplete(error), std::pair(0, 12)) << error;
}

// A size check calls the tiles of a damaged shared file complete; its bytes
// are read against its name's content instead, by --check and at the start
// of every build, which rebuilds it and links its tiles to the fresh file.
TEST_F(TilesProgramWithGmt, ADamagedSharedFileIsFoundByCheckAndRebuiltWithItsTiles) {
    const fs::path drive = cwd.path() / "drive_c";
    std::string error;
    ASSERT_EQ(runProgram(build(drive), error), 0) << error;
    const fs::path shared = drive / "veldan/.same/3s-1";
    const std::vector<std::string> check{VELDAN_TILES_PROGRAM, "--check", "--region", region, "--drive",
                                         drive.string()};
    // A flipped bit early in the file, on either byte of a code at the
    // start of a later stretch of it, and in its last byte.
    const long size = static_cast<long>(fs::file_size(shared));
    for (const long at : {5000L, 262144L, 262145L, size - 1}) {
        SCOPED_TRACE(at);
        {
            std::fstream file(shared, std::ios::in | std::ios::out | std::ios::binary);
            file.seekg(at);
            const char byte = static_cast<char>(file.get());
            file.seekp(at);
            file.put(static_cast<char>(byte ^ 0x01));
        }
        EXPECT_EQ(runProgram(check, error), 1);
        EXPECT_NE(error.find("the shared file " + shared.string() + " is damaged; 10 tiles are linked to it"),
                  std::string::npos)
            << error;

        ASSERT_EQ(runProgram(build(drive), error), 0) << error;
        EXPECT_NE(error.find("the shared file " + shared.string() + " was damaged; rebuilt, and its 10 tiles relinked"),
                  std::string::npos)
            << error;
        EXPECT_EQ(builtAndComplete(error), std::pair(0, 12)) << error;
        expectLikeTheReference(drive);
        struct stat st {};
        ASSERT_EQ(stat(shared.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 11u);
        EXPECT_EQ(runProgram(check, error), 0) << error;
    }
}

// What is at a tile's name and is not a file (a pipe at a sea tile, a
// folder at an island's) is left as it is, with a message for each; the
// other tiles are built and the exit status is 3.
TEST_F(TilesProgramWithGmt, ATileNameHoldingAPipeOrAFolderIsLeftAsItIs) {
    const fs::path drive = cwd.path() / "drive_c";
    const fs::path pipe = drive / tileRelativePath({-32, -6});
    const fs::path folder = drive / tileRelativePath({-33, -4});
    fs::create_directories(pipe.parent_path());
    fs::create_directories(folder.parent_path());
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    fs::create_directory(folder);
    std::string error;
    EXPECT_EQ(runProgram(build(drive), error), 3) << error;
    EXPECT_NE(error.find("cannot write " + pipe.string() + ": a named pipe, not a regular file"), std::string::npos)
        << error;
    EXPECT_NE(error.find("cannot write " + folder.string() + ": Is a directory"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)) && fs::is_empty(folder));
    fs::remove(pipe);  // reading it would wait for a writer
    const DriveContents got = contentsOf(drive);
    EXPECT_EQ(got.tiles.size(), reference_->tiles.size() - 2);
    for (const auto& [name, bytes] : got.tiles) EXPECT_TRUE(reference_->tiles.at(name) == bytes) << name;
}

TEST_F(TilesProgramWithGmt, ShardsRunAtOnceBuildEachTileOnceIntoOneDrive) {
    const fs::path drive = cwd.path() / "drive_c";
    constexpr int shards = 3;
    std::vector<std::unique_ptr<RunningProgram>> runs;
    for (int k = 0; k < shards; ++k) {
        runs.push_back(std::make_unique<RunningProgram>(
            build(drive, {"--jobs", "1", "--shard", std::to_string(k) + "/" + std::to_string(shards)})));
    }
    // A shard that runs out of its own tiles takes others' that no one has
    // started: a tile its owner finds complete was built by another shard.
    int built = 0, helped = 0, foundComplete = 0;
    for (int k = 0; k < shards; ++k) {
        std::string error;
        EXPECT_EQ(runs[k]->wait(error), 0) << error;
        const auto [b, complete] = builtAndComplete(error);
        EXPECT_NE(error.find("shard " + std::to_string(k) + "/3: "), std::string::npos) << error;
        built += b;
        foundComplete += complete;
        helped += helpedOf(error);
    }
    EXPECT_EQ(built + helped, 12);
    EXPECT_EQ(foundComplete, helped);
    expectLikeTheReference(drive);
    // And every shard's part is complete by its own check.
    for (int k = 0; k < shards; ++k) {
        std::string error;
        EXPECT_EQ(runProgram({VELDAN_TILES_PROGRAM, "--check", "--region", region, "--drive", drive.string(), "--shard",
                              std::to_string(k) + "/3"},
                             error),
                  0)
            << error;
    }
}

// The slowest shard cannot lag: one that finishes its own part takes the
// parts of shards that have not started, so a shard alone builds the whole
// region, and the others, started late, find their tiles done.
TEST_F(TilesProgramWithGmt, AShardAloneTakesTheTilesOfShardsThatHaveNotStarted) {
    const fs::path drive = cwd.path() / "drive_c";
    std::string error;
    ASSERT_EQ(runProgram(build(drive, {"--jobs", "2", "--shard", "0/3"}), error), 0) << error;
    const auto [built, complete] = builtAndComplete(error);
    EXPECT_EQ(complete, 0) << error;
    EXPECT_GT(built, 0) << error;
    EXPECT_EQ(built + helpedOf(error), 12) << error;
    EXPECT_EQ(runProgram({VELDAN_TILES_PROGRAM, "--check", "--region", region, "--drive", drive.string()}, error), 0)
        << error;
    expectLikeTheReference(drive);
    for (const char* late : {"1/3", "2/3"}) {
        ASSERT_EQ(runProgram(build(drive, {"--jobs", "2", "--shard", late}), error), 0) << error;
        EXPECT_EQ(builtAndComplete(error).first, 0) << late << ": " << error;
        EXPECT_EQ(helpedOf(error), 0) << late << ": " << error;
    }
}

TEST_F(TilesProgramWithGmt, MorePartsThanTilesAddUpToTheRegionAndTheSurplusOnesBuildNothing) {
    const fs::path drive = cwd.path() / "drive_c";
    constexpr int parts = 20;
    int built = 0, empty = 0;
    for (int first = 0; first < parts; first += 5) {
        std::vector<std::unique_ptr<RunningProgram>> runs;
        for (int k = first; k < first + 5; ++k) {
            runs.push_back(std::make_unique<RunningProgram>(
                build(drive, {"--jobs", "1", "--shard", std::to_string(k) + "/" + std::to_string(parts)})));
        }
        for (int k = first; k < first + 5; ++k) {
            std::string error;
            EXPECT_EQ(runs[k - first]->wait(error), 0) << error;
            const std::string nothing =
                "veldan-tiles: shard " + std::to_string(k) + "/20 of 12 tiles: nothing to build\n";
            if (error == nothing) {
                ++empty;
                continue;
            }
            const auto [b, complete] = builtAndComplete(error);
            EXPECT_EQ(b + complete, 1) << error;
            built += b + helpedOf(error);
        }
    }
    EXPECT_EQ(built, 12);
    EXPECT_EQ(empty, parts - 12);
    expectLikeTheReference(drive);
}

// The gmt processes that parent runs now, and whether a process still runs
// (an ended one that nobody has reaped yet does not).
std::vector<pid_t> tileGmtChildrenOf(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || line.find("(gmt)") == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent || state == 'Z')
            continue;
        // A process that ends while this reads it fails the read (ESRCH),
        // which the stream buffer throws rather than reports.
        std::string args;
        try {
            std::ifstream cmdline(entry.path() / "cmdline");
            args.assign(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
            continue;
        }
        if (args.find("-I3s") != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

bool stillRuns(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Two intricate 3-second coast tiles of Brittany: GMT runs for many seconds
// on each.
std::vector<pid_t> waitForTileGmt(pid_t parent) {
    std::vector<pid_t> gmt;
    test::waitUntil([&] { return !(gmt = tileGmtChildrenOf(parent)).empty(); });
    return gmt;
}

TEST_F(TilesProgramWithGmt, AKilledBuildTakesItsGmtChildrenWithIt) {
    RunningProgram killed(
        {VELDAN_TILES_PROGRAM, "--region", "-6/-4/48/49", "--drive", (cwd.path() / "d").string(), "--jobs", "2"});
    const std::vector<pid_t> gmt = waitForTileGmt(killed.pid());
    ASSERT_FALSE(gmt.empty());
    kill(killed.pid(), SIGKILL);
    std::string error;
    EXPECT_EQ(killed.wait(error), -1);
    for (const pid_t child : gmt) {
        const bool ended = test::waitUntil([&] { return !stillRuns(child); });
        EXPECT_TRUE(ended) << "gmt " << child << " runs on";
    }
}

TEST_F(TilesProgramWithGmt, AStopSentToTheWholeTaskIsReportedOnceAsAStop) {
    // As a scheduler ends a task: SIGTERM to every process of its group,
    // GMT's included.
    RunningProgram task(
        {VELDAN_TILES_PROGRAM, "--region", "-6/-4/48/49", "--drive", (cwd.path() / "d").string(), "--jobs", "2"},
        nullptr, true);
    ASSERT_FALSE(waitForTileGmt(task.pid()).empty());
    kill(-task.pid(), SIGTERM);
    std::string error;
    EXPECT_EQ(task.wait(error), 130) << error;
    EXPECT_EQ(error.find("failed"), std::string::npos) << error;
    const std::size_t stopped = error.find("stopped");
    ASSERT_NE(stopped, std::string::npos) << error;
    EXPECT_EQ(error.find("stopped", stopped + 1), std::string::npos) << error;
    const DriveContents left = contentsOf(cwd.path() / "d");
    EXPECT_TRUE(left.others.empty()) << left.others.front();
}

TEST_F(TilesProgramWithGmt, TwoBuildsOfOneRegionOnOneDriveShareTheWork) {
    const fs::path drive = cwd.path() / "drive_c";
    RunningProgram first(build(drive, {"--jobs", "2"}));
    RunningProgram second(build(drive, {"--jobs", "2"}));
    std::string firstLog, secondLog;
    EXPECT_EQ(first.wait(firstLog), 0) << firstLog;
    EXPECT_EQ(second.wait(secondLog), 0) << secondLog;
    const auto [builtFirst, completeFirst] = builtAndComplete(firstLog);
    const auto [builtSecond, completeSecond] = builtAndComplete(secondLog);
    EXPECT_EQ(builtFirst + completeFirst, 12) << firstLog;
    EXPECT_EQ(builtSecond + completeSecond, 12) << secondLog;
    EXPECT_EQ(builtFirst + builtSecond, 12) << firstLog << secondLog;
    expectLikeTheReference(drive);
}

TEST_F(TilesProgramWithGmt, AKilledBuildsWorkFolderIsRemovedByTheNextBuild) {
    const fs::path tmp = cwd.path() / "tmp";
    fs::create_directories(tmp);
    const std::vector<std::string> env = environmentWith("TMPDIR", tmp.string());
    const fs::path drive = cwd.path() / "drive_c";
    fs::path left;
    {
        RunningProgram killed(build(drive, {"--jobs", "1"}), &env);
        test::waitUntil([&] {
            for (const auto& entry : fs::directory_iterator(tmp)) {
                if (fs::exists(entry.path() / "running.lock")) left = entry.path();
            }
            return !left.empty();
        });
        ASSERT_FALSE(left.empty());
        kill(killed.pid(), SIGKILL);
        std::string error;
        EXPECT_EQ(killed.wait(error), -1);
    }
    EXPECT_TRUE(fs::exists(left));
    std::string error;
    ASSERT_EQ(runProgram(build(drive, {"--jobs", "2"}), error, &env), 0) << error;
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::is_empty(tmp));
    expectLikeTheReference(drive);
}

// A program called gmt first on PATH that writes its arguments to a log,
// a line a run, and then runs GMT or fails as GMT does without shorelines.
std::vector<std::string> gmtThatLogs(const fs::path& folder, const fs::path& log, const fs::path& gmt) {
    fs::create_directories(folder);
    const fs::path script = folder / "gmt";
    std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << log.string() << "'\n"
                          << (gmt.empty() ? std::string("echo 'gmtread: no shorelines' >&2\nexit 1\n")
                                          : "exec '" + gmt.string() + "' \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
    return environmentWith("PATH", folder.string() + ":" + std::getenv("PATH"));
}

std::vector<std::string> linesOf(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// GMT is probed only to explain a failed run, and the region surveyed only
// when tiles wait for a job: a build of one tile runs GMT once.
TEST_F(TilesProgramWithGmt, GmtRunsOnceATileAndTheSurveyOnlyWhenTilesWaitForAJob) {
    struct Case {
        const char* region;
        const char* jobs;
        std::vector<const char*> runs;  // each run's -I
    };
    const Case cases[] = {
        {"-40/-39/45/46", "4", {"-I3s"}},
        {"-40/-37/45/46", "3", {"-I3s", "-I3s", "-I3s"}},
        {"-40/-37/45/46", "1", {"-I6m", "-I3s", "-I3s", "-I3s"}},
    };
    for (const Case& c : cases) {
        const fs::path logFile = cwd.path() / ("runs-" + std::to_string(&c - cases) + ".txt");
        const std::vector<std::string> env = gmtThatLogs(cwd.path() / "bin", logFile, findGmt());
        const fs::path drive = cwd.path() / ("drive-" + std::to_string(&c - cases));
        std::string error;
        ASSERT_EQ(runProgram({VELDAN_TILES_PROGRAM, "--region", c.region, "--drive", drive.string(), "--jobs", c.jobs},
                             error, &env),
                  0)
            << error;
        const std::vector<std::string> runs = linesOf(logFile);
        ASSERT_EQ(runs.size(), c.runs.size()) << c.region << " on " << c.jobs << " jobs: " << error;
        for (std::size_t k = 0; k < runs.size(); ++k) EXPECT_NE(runs[k].find(c.runs[k]), std::string::npos) << runs[k];
        // A rerun finds every tile complete and runs no GMT.
        ASSERT_EQ(runProgram({VELDAN_TILES_PROGRAM, "--region", c.region, "--drive", drive.string(), "--jobs", c.jobs},
                             error, &env),
                  0)
            << error;
        EXPECT_EQ(linesOf(logFile).size(), c.runs.size()) << error;
    }
}

// A GMT that cannot read its shorelines fails the first run, the probe
// tells why, and the build ends there with status 2, as a missing GMT
// does, whether that first run was a tile's or the survey's.
TEST(TilesProgram, AGmtWithoutShorelinesEndsTheBuildAtItsFirstRunWithTwo) {
    TempWorkingDirectory cwd;
    struct Case {
        const char* region;
        const char* jobs;
        const char* firstRun;
    };
    const Case cases[] = {{"10/11/54/55", "2", "-I6s/3s"}, {"10/14/54/55", "2", "-I6m"}};
    for (const Case& c : cases) {
        const fs::path logFile = cwd.path() / ("runs-" + std::to_string(&c - cases) + ".txt");
        const std::vector<std::string> env = gmtThatLogs(cwd.path() / "bin", logFile, {});
        const fs::path drive = cwd.path() / "drive_c";
        std::string error;
        EXPECT_EQ(runProgram({VELDAN_TILES_PROGRAM, "--region", c.region, "--drive", drive.string(), "--jobs", c.jobs},
                             error, &env),
                  2)
            << error;
        EXPECT_NE(error.find("GMT cannot compute a land mask from the full-resolution GSHHG shorelines (Debian package "
                             "gmt-gshhg-full): gmt grdlandmask failed: gmtread: no shorelines"),
                  std::string::npos)
            << error;
        EXPECT_EQ(error.find(" failed in "), std::string::npos) << error;
        const std::vector<std::string> runs = linesOf(logFile);
        ASSERT_GE(runs.size(), 2u) << error;
        EXPECT_NE(runs.front().find(c.firstRun), std::string::npos) << runs.front();
        EXPECT_NE(runs.back().find("-I30m"), std::string::npos) << runs.back();
        EXPECT_TRUE(contentsOf(drive).tiles.empty());
    }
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
        const TileBuildRequest request{
            .region = *parsed, .drive = cwd_.path() / "drive_c", .jobs = jobs, .gmt = gmt_, .workDir = work_.path()};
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
    const std::vector<unsigned char> file = readBytes(path);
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
    const std::vector<unsigned char> whole = readBytes(path);
    const TileBuildResult second = build("10/11/54/55");
    EXPECT_EQ(second.progress.built, 0);
    EXPECT_EQ(second.progress.skipped, 1);

    fs::resize_file(path, 1000);
    const TileBuildResult third = build("10/11/54/55");
    EXPECT_EQ(third.progress.built, 1);
    EXPECT_EQ(readBytes(path), whole);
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
    const TileBuildRequest request{
        .region = *region, .drive = cwd_.path() / "drive_c", .jobs = 2, .gmt = gmt_, .workDir = work_.path()};
    const TileBuildResult result = buildTiles(request, children_, [](const TileBuildProgress&) { return false; });
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.progress.built, 0);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_FALSE(fs::exists(cwd_.path() / "drive_c"));
}

// GMT's own grid of a box, on nodes that are nodes of both tile kinds too.
ShoreGrid referenceGrid(const fs::path& gmt, const fs::path& workDir, const std::string& box, int columns, int rows) {
    const fs::path out = workDir / "reference.grd";
    std::string error;
    const std::vector<std::string> env = environmentWith("GMT_TMPDIR", workDir.string());
    EXPECT_EQ(runProgram(
                  {gmt.string(), "grdlandmask", "-R" + box, "-I30s", "-Df", "-N0/1/2/3/4", "-G" + out.string() + "=bs"},
                  error, &env),
              0)
        << error;
    const std::vector<unsigned char> bytes = readBytes(out);
    ShoreGrid grid{columns, rows, {}};
    constexpr std::size_t header = 892;  // GMT's native binary grid
    EXPECT_EQ(bytes.size(), header + 2 * std::size_t(columns) * rows) << box;
    if (bytes.size() != header + 2 * std::size_t(columns) * rows) return grid;
    grid.levels.resize(std::size_t(columns) * rows);
    std::memcpy(grid.levels.data(), bytes.data() + header, 2 * grid.levels.size());
    return grid;
}

TEST_F(TileBuildWithGmt, PolarRowsAndThe180thMeridianReadBackAsGmtGridsThem) {
    struct Case {
        const char* what;
        std::vector<const char*> builds;
        const char* box;  // GMT's reference, one grid over the built tiles
        int west, north, columns, rows;
        bool land, sea;  // whether the box holds any
    };
    const Case cases[] = {
        // Wrangel Island lies across the meridian.
        {"the 180th meridian", {"178/180/70/72", "-180/-178/70/72"}, "178/182/70/72", 178, 72, 481, 241, true, true},
        {"the north pole", {"-1/1/88/90"}, "-1/1/88/90", -1, 90, 241, 241, false, true},
        {"the south pole", {"-1/1/-90/-88"}, "-1/1/-90/-88", -1, -88, 241, 241, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* region : c.builds) {
            const TileBuildResult result = build(region, 4);
            ASSERT_TRUE(result.errors.empty()) << result.errors.front();
        }
        const ShoreGrid reference = referenceGrid(gmt_, work_.path(), c.box, c.columns, c.rows);
        ASSERT_FALSE(reference.levels.empty());
        LookupState state;
        int mismatches = 0, land = 0, sea = 0;
        // A position on the box's east or north edge is read from the tile
        // beyond it, except at the pole, which is read from the row below.
        for (int r = c.north == 90 ? 0 : 1; r < c.rows; ++r) {
            for (int column = 0; column + 1 < c.columns; ++column) {
                const double lon = c.west + column / 120.0;
                const double lat = c.north - r / 120.0;
                LandCoverClass cls = -1;
                std::int32_t status = -1;
                readLandCover(state, lon, lat, cls, status);
                const LandCoverClass want = classForShoreLevel(reference.level(r, column));
                if (status != lookupOk || cls != want) {
                    if (++mismatches <= 3) ADD_FAILURE() << lon << ", " << lat << ": " << cls << " for " << want;
                }
                land += want == landCode;
                sea += want == seaCode;
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(land > 0, c.land);
        EXPECT_EQ(sea > 0, c.sea);
    }
    // The polar rows are all sea or all land: links to the shared files.
    struct stat st {};
    ASSERT_EQ(stat((cwd_.path() / "drive_c/veldan/w180/w180n70.63v").c_str(), &st), 0);
    for (const char* tile : {"veldan/w001/w001n89.63v", "veldan/e000/e000s90.63v"}) {
        ASSERT_EQ(stat((cwd_.path() / "drive_c" / tile).c_str(), &st), 0) << tile;
        EXPECT_GE(st.st_nlink, 2u) << tile;
    }
}

}  // namespace
}  // namespace veldan
