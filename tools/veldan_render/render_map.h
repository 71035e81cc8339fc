// The viewer's map without a window: the viewer's own start-up and map build
// on the headless platform, in the working directory as the viewer runs.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "app/main_flow.h"
#include "platform/headless_platform.h"
#include "shared/shared_state.h"
#include "veldan_render/render_arguments.h"

namespace veldan {

inline constexpr int renderOk = 0;
inline constexpr int renderProfileError = 1;
// Written, but tiles could not be opened for want of file descriptors.
inline constexpr int renderMapIncomplete = 1;
inline constexpr int renderBadArguments = 2;
inline constexpr int renderCannotWrite = 3;

// One run's state, as the viewer's main flow keeps it, on a window of the
// arguments' size.
struct RenderedMap : RunState {
    explicit RenderedMap(const RenderArguments& arguments);

    HeadlessPlatform platform;
    bool stopped = false;  // the flow ended in a stop: no map
};

// Whether the process has no limit of address space or data (ulimit -v, -d).
// Only then does veldan-render start work beside what Qt does at its start
// (the map's rows, their helper threads): that work gives way where memory
// runs short, Qt's fonts, platform plugin and drawing could not.
bool memoryWithoutLimit();

// The viewer's start-up, then its map for the arguments' centre and length
// where the viewer asks for them. Messages reach platform.onMessage as they
// are shown, the finished rows onRow.
void renderMap(RenderedMap& map, const RenderArguments& arguments);

// Writes the region that the viewer saves after every map to the file, in the format its ending names.
bool writeMapImage(RenderedMap& map, const std::string& path, std::string& error);

// N, then N lines of N codes separated by single blanks, north row first,
// each row from the west.
bool writeClassesText(const MapRaster& raster, int n, int columns, const std::string& path, std::string& error);
inline bool writeClassesText(const MapRaster& raster, int n, const std::string& path, std::string& error) {
    return writeClassesText(raster, n, n, path, error);
}

// The area of each class on the map, as JSON for a name ending in .json and
// as CSV otherwise.
bool writeClassAreas(const ViewGeometry& view, const MapRaster& raster, const std::string& path, std::string& error);

// The whole program after its command line: messages and errors to err, the
// progress bar too when showProgress. Returns the exit status. With kept, the
// map (its screen, raster and states) is handed there instead of taken down:
// a process that ends next need not free it piece by piece.
int runRender(const RenderArguments& arguments, std::FILE* err, bool showProgress,
              std::unique_ptr<RenderedMap>* kept = nullptr);

}  // namespace veldan
