#include "veldan_render/render_map.h"

#include <optional>

#include "cli/output_format.h"
#include "export/map_geotiff.h"
#include "files/outside_file.h"
#include "map/map.h"
#include "veldan_render/stats_file.h"
#include "veldan_render/terminal_progress.h"

namespace veldan {

RenderedMap::RenderedMap(const RenderArguments& arguments) : platform(arguments.screenWidth, arguments.screenHeight) {
    // The one file written is the one the command line names.
    saveMapBitmap = false;
    rememberLayout = false;  // the command line alone chooses the layout
    lookup.threads = arguments.jobs;
}

void renderMap(RenderedMap& map, const RenderArguments& arguments) {
    map.stopped = runHeadless(map.platform, [&] {
        startUp(map.platform, map);
        // What the input dialog would have delivered.
        map.view.centreLon = arguments.centreLon;
        map.view.centreLat = arguments.centreLat;
        map.view.displayLength = arguments.lengthKm;
        map.view.layout = arguments.layout;
        map.view.requestedRaster = static_cast<std::int16_t>(arguments.raster);
        drawMap(map.platform, map);
    });
}

bool writeMapImage(RenderedMap& map, const std::string& path, std::string& error) {
    const ScreenRegion r = savedBitmapRegion(map.view);
    std::string why;
    if (map.platform.saveScreenRegion(path, static_cast<std::int16_t>(r.x1), static_cast<std::int16_t>(r.y1),
                                      static_cast<std::int16_t>(r.x2), static_cast<std::int16_t>(r.y2), &why)) {
        return true;
    }
    error = "cannot write " + path + ": " + why;
    return false;
}

bool writeClassesText(const MapRaster& raster, int n, const std::string& path, std::string& error) {
    // Whole or not at all, as the images: a full disk keeps the earlier file.
    std::string text = std::to_string(n) + '\n';
    for (int row = 1; row <= n; ++row) {
        for (int column = 1; column <= n; ++column) {
            if (column > 1) text += ' ';
            text += std::to_string(raster.at(row, column));
        }
        text += '\n';
    }
    std::string why;
    if (!replaceFile(path, text, why)) {
        error = "cannot write " + path + ": " + why;
        return false;
    }
    return true;
}

bool writeClassAreas(const ViewGeometry& view, const MapRaster& raster, const std::string& path, std::string& error) {
    const std::vector<ClassArea> areas = classAreas(view, raster);
    // JSON for a .json name in any case; every other name CSV, as it always was.
    std::string why;
    const bool json = outputFormatOf(path, why) == OutputFormat::json;
    why.clear();
    if (!replaceFile(path, json ? statsJson(view, areas) : statsCsv(view, areas), why)) {
        error = "cannot write " + path + ": " + why;
        return false;
    }
    return true;
}

int runRender(const RenderArguments& arguments, std::FILE* err, bool showProgress) {
    std::string error;
    std::string why;
    const bool geoTiff = outputFormatOf(arguments.out, why) == OutputFormat::geoTiff;
    if (geoTiff && (!loadGeoTiffWriter(arguments.out, error) ||
                    (!arguments.crs.empty() && !checkGeoTiffCrs(arguments.out, arguments.crs, error)))) {
        std::fprintf(err, "veldan-render: %s\n", error.c_str());
        return renderCannotWrite;
    }
    RenderedMap map(arguments);
    {
        std::optional<TerminalProgress> progress;
        if (showProgress) {
            progress.emplace(err);
            map.onRow = [&progress](int row, int n) { progress->showRow(row, n); };
        }
        map.platform.onMessage = [err, &progress](const RecordedMessage& message) {
            if (progress) progress->endLine();
            std::fprintf(err, "%s: %s\n", message.caption.c_str(), message.text.c_str());
        };
        renderMap(map, arguments);
        map.onRow = nullptr;
        map.platform.onMessage = nullptr;
    }
    if (map.stopped) {
        // A stop before the map is the screen check; after it, the profile.
        return map.view.rasterSize == 0 ? renderBadArguments : renderProfileError;
    }
    // Where the viewer would show it in a box; the map is still written.
    if (const std::string reason = emptyMapReason(map); !reason.empty())
        std::fprintf(err, "veldan-render: warning: %s\n", reason.c_str());
    const std::string incomplete = incompleteMapReason(map);
    if (!incomplete.empty()) std::fprintf(err, "veldan-render: warning: %s\n", incomplete.c_str());
    const auto writeGeoTiff = [&] {
        return arguments.crs.empty()
                   ? writeMapGeoTiff(map.view, *map.raster, arguments.out, error)
                   : writeMapGeoTiffIn(map.view, arguments.crs, map.lookup.driveLetter, arguments.out, error);
    };
    if ((geoTiff ? !writeGeoTiff() : !writeMapImage(map, arguments.out, error)) ||
        (!arguments.classes.empty() && !writeClassesText(*map.raster, map.view.rasterSize, arguments.classes, error)) ||
        (!arguments.stats.empty() && !writeClassAreas(map.view, *map.raster, arguments.stats, error))) {
        std::fprintf(err, "veldan-render: %s\n", error.c_str());
        return renderCannotWrite;
    }
    return incomplete.empty() ? renderOk : renderMapIncomplete;
}

}  // namespace veldan
