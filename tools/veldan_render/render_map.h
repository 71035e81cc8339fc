// The viewer's map without a window: the same start-up steps and buildMap on
// the headless platform, in the working directory as the viewer runs.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "landcover/tile_reader.h"
#include "platform/headless_platform.h"
#include "shared/shared_state.h"
#include "veldan_render/render_arguments.h"

namespace veldan {

inline constexpr int renderOk = 0;
inline constexpr int renderProfileError = 1;
inline constexpr int renderBadArguments = 2;
inline constexpr int renderCannotWrite = 3;

// One run's state, owned here as the viewer's main flow owns it.
struct RenderedMap {
    explicit RenderedMap(const RenderArguments& arguments);

    HeadlessPlatform platform;
    ViewGeometry view;
    std::unique_ptr<MapRaster> raster = std::make_unique<MapRaster>();
    std::unique_ptr<ProfileBuffer> profile = std::make_unique<ProfileBuffer>();
    LookupState lookup;
    std::int32_t profileStatus = 0;
    bool stopped = false;  // the flow ended in a stop: no map
};

// Runs the flow; messages reach platform.onMessage as they are shown.
void renderMap(RenderedMap& map, const RenderArguments& arguments);

// The screen rectangle that the viewer saves after every map.
void savedRegion(const ViewGeometry& view, int& x1, int& y1, int& x2, int& y2);

// Writes that region to the file, in the format its ending names.
bool writeMapImage(RenderedMap& map, const std::string& path, std::string& error);

// N, then N lines of N codes separated by single blanks, north row first,
// each row from the west.
bool writeClassesText(const MapRaster& raster, int n, const std::string& path, std::string& error);

// The whole program after its command line: messages and errors to err, the
// progress bar too when showProgress. Returns the exit status.
int runRender(const RenderArguments& arguments, std::FILE* err, bool showProgress);

}  // namespace veldan
