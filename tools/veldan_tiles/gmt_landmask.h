// GMT's land mask of one tile, computed by the gmt program from the
// full-resolution GSHHG shorelines. GMT runs as a child process with an
// argument vector; nothing of a tile's corner reaches it but two integers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "landcover/tile_format.h"
#include "veldan_tiles/tile_region.h"

namespace veldan {

// Shore levels as GMT numbers them with -N0/1/2/3/4.
inline constexpr int shoreOcean = 0;
inline constexpr int shoreLand = 1;
inline constexpr int shoreLake = 2;
inline constexpr int shoreIsland = 3;  // island in a lake
inline constexpr int shorePond = 4;    // pond on such an island

// The grid nodes of one tile, shared edges included: rows from the north
// edge, each row from the west edge, as GMT writes them.
struct ShoreGrid {
    int columns = 0;
    int rows = 0;
    std::vector<std::int16_t> levels;

    int level(int rowFromNorth, int column) const { return levels[std::size_t(rowFromNorth) * columns + column]; }
};

// The first executable called gmt on PATH; empty when there is none.
std::filesystem::path findGmt();

// A fresh private directory under the system's temporary folder, removed
// with its contents when the object goes. GMT keeps its history file here.
// A lock held in it for the object's life tells a later run whether the
// build that made it is still running.
class WorkDirectory {
public:
    WorkDirectory();
    ~WorkDirectory();
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }  // empty when it could not be made

    // Removes the work directories that builds killed before they could
    // tidy up have left in the temporary folder; returns how many.
    static int removeAbandoned();

private:
    std::filesystem::path path_;
    int lock_ = -1;
};

// Runs programs and knows which are still running, so that a stop can end
// them. Safe to use from several threads.
class ChildProcesses {
public:
    // The exit status, or -1 when the program could not be started, was
    // ended by a signal, or the run is stopping. Its standard error goes to
    // errorLog, its standard output nowhere. A child ended by SIGINT,
    // SIGTERM, SIGHUP or SIGQUIT stops the run as stopAll does. Children die with the thread
    // that ran them, so a killed builder leaves none behind.
    int run(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
            const std::filesystem::path& errorLog);
    // Ends every running child and refuses to start more.
    void stopAll();
    bool stopping() const;

private:
    mutable std::mutex mutex_;
    std::set<pid_t> running_;
    bool stopping_ = false;
};

// Whether there is a gmt and a work directory for it, without running it;
// error says what is missing.
bool gmtAtHand(const std::filesystem::path& gmt, const std::filesystem::path& workDir, std::string& error);

// Whether gmt runs and reads its full-resolution shorelines; error says why
// not. One GMT run: a build asks only when a run of GMT has failed, to tell
// a GMT that cannot work at all from a tile that failed.
bool probeGmt(const std::filesystem::path& gmt, const std::filesystem::path& workDir, ChildProcesses& children,
              std::string& error);

// The shore level of every node of the tile: 1201 rows of 1201 (3-second
// tiles) or 601 (6-second tiles) columns. Files go to workDir.
bool computeShoreGrid(const std::filesystem::path& gmt, const TileCorner& tile, const std::filesystem::path& workDir,
                      ChildProcesses& children, ShoreGrid& grid, std::string& error);

// The shore level on a 6-minute grid over the box of whole degrees, from
// GMT's high-resolution shorelines: about 5 s for the whole world.
bool computeSurveyGrid(const std::filesystem::path& gmt, int west, int east, int south, int north,
                       const std::filesystem::path& workDir, ChildProcesses& children, ShoreGrid& grid,
                       std::string& error);

}  // namespace veldan
