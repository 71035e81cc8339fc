// The reading of one map's rows: which thread samples which row, the
// kernel asked to read ahead of the rows, the pages behind them given back,
// and each row sampled again while a tile it read changed under it. The
// rows are sampled by the program's helper threads (landcover/helper_threads.h),
// each with a lookup state of its own that the run's state keeps between
// maps, or on the map's own thread where one is asked for or no helper
// could be started.
//
// Threads: a MapReads is made, asked for rows and destroyed on the map's own
// thread. Its delivery runs on the thread that sampled the part it hands
// over: a helper, or the map's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "landcover/profile.h"
#include "landcover/tile_reader.h"
#include "shared/shared_state.h"

namespace veldan {

// How a map's lookups take their samples from the tile files.
enum class SampleReads {
    byDensity,  // by call where the samples lie sparse, else through the mappings
    mapped,     // through the mappings, the pages the rows passed given back
    byCall,     // a call on the tile's descriptor for each row of a record read
};

// Samples this far apart or further lie sparse: most read a page of their
// own, which a mapping would fault in and later give back, for one code.
inline constexpr double sparseFromKmPerPixel = 3.5;

// The rows of one map.
struct MapRows {
    std::vector<ProfileEnds> ends;  // of rows 1..n
    double kmPerPixel = 0.0;
    int columns = 0;            // samples each row keeps: the map's N
    std::int32_t lengthKm = 0;  // the map's side: a long map's rows are shared out in parts
    SampleReads reads = SampleReads::byDensity;
};

// Helpers for `run`'s next map: its own choice, else as many as the machine
// has, at most mostRowHelpers.
int rowHelpers(const LookupState& run);

// The tiles that the last map read from this drive found missing (no tile
// file where their names lead) when it asked for their read-ahead, in the
// order its rows read them, each once. Any thread; the answer of the map
// that ended last on the drive.
std::vector<TileKey> missingTilesOfLastMap(char driveLetter);

class MapReads {
public:
    // Samples first to last of row `row` (from 1) are in `profile`, whose
    // count is the whole row's; not told of a part whose sampling left a
    // status of profileTooLong or more. May be empty.
    using Delivery = std::function<void(int row, int first, int last, const ProfileBuffer& profile)>;

    // Starts the map's reads: the helpers on the first rows, the read-ahead
    // planned. `profile` is the buffer of the map's own thread.
    MapReads(LookupState& run, ProfileBuffer& profile, MapRows rows, Delivery deliver);
    // Stops the helpers after the rows they have, and ends the map as
    // nextRow does after the last.
    ~MapReads();
    MapReads(const MapReads&) = delete;
    MapReads& operator=(const MapReads&) = delete;

    // Waits for the next row in order (from 1) to be delivered and returns
    // it, with `status` left as one thread sampling every row in order would
    // have left it; 0 after the last row, and after a row whose status was
    // profileTooLong or more (the map stops there). After the last, the run's stats count the
    // helpers' lookups too, and a map that ran short of descriptors has
    // closed its tiles.
    int nextRow(std::int32_t& status);

    struct Work;  // the rows' state between the threads

private:
    std::unique_ptr<Work> work_;
};

}  // namespace veldan
