// veldan-map-tiles: the tile files a map reads, one path a line, in the
// order the map first wants them; for the comparison script, which copies,
// mosaics and reads exactly these.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "landcover/profile.h"
#include "landcover/tile_format.h"
#include "map/map.h"

int main(int argc, char** argv) {
    const char* usage =
        "Usage: veldan-map-tiles LON LAT LENGTH_KM\n"
        "Prints the tile files (drive C) that a map of the square of LENGTH_KM around LON, LAT on a\n"
        "1024-pixel-wide screen reads, one path a line, in the order the map first wants them.\n";
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != 4) {
        std::fputs(usage, stderr);
        return 2;
    }
    veldan::ViewGeometry view;
    view.centreLon = std::atof(argv[1]);
    view.centreLat = std::atof(argv[2]);
    view.displayLength = std::atoi(argv[3]);
    view.screenWidth = 1024;
    veldan::completeView(view);
    const auto ranges = veldan::profileReads(veldan::rowEnds(view, view.rasterSize), view.kmPerPixel);
    std::set<std::pair<int, int>> printed;
    for (const veldan::TileRange& r : ranges) {
        if (!printed.insert({r.key.westEdge, r.key.southEdge}).second) continue;
        std::printf("%s\n", veldan::tilePath('C', veldan::tileName(r.key.westEdge, r.key.southEdge)).c_str());
    }
    return 0;
}
