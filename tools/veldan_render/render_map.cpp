#include "veldan_render/render_map.h"

#include <sys/resource.h>

#include <optional>

#include "cli/output_format.h"
#include "export/map_geotiff.h"
#include "files/outside_file.h"
#include "map/map.h"
#include "veldan_render/stats_file.h"
#include "veldan_render/terminal_progress.h"

namespace veldan {

RenderedMap::RenderedMap(const RenderArguments& arguments)
    : platform(arguments.screenWidth, arguments.screenHeight, HeadlessPlatform::ScreenAtConfigure{}) {
    // The one file written is the one the command line names.
    saveMapBitmap = false;
    rememberLayout = false;  // the command line alone chooses the layout
    lookup.threads = arguments.jobs;
}

namespace {

// What the input dialog would have delivered.
void takeArguments(ViewGeometry& view, const RenderArguments& arguments) {
    view.centreLon = arguments.centreLon;
    view.centreLat = arguments.centreLat;
    view.displayLength = arguments.lengthKm;
    view.layout = arguments.layout;
    view.requestedRaster = static_cast<std::int16_t>(arguments.raster);
    view.placeNames = arguments.placeNames;
    view.fillScreen = arguments.fill;
    view.requestedColumns = static_cast<std::int16_t>(arguments.rasterColumns);
    if (arguments.fill && arguments.raster > 0 && arguments.rasterColumns == 0)
        view.requestedColumns = static_cast<std::int16_t>(arguments.raster);
}

// The map's rows started before the start-up, which spends its time on
// fonts: the view as the start-up's window and screen check and then the
// arguments leave it, on the drive DRIVE.DAT names (read again, and told of,
// by the start-up). The map takes them only if its own view reads the same.
RowsAheadHandle rowsAheadOf(RenderedMap& map, const RenderArguments& arguments) {
    RowsAheadHandle none(nullptr, [](RowsAhead*) {});
    if (!memoryWithoutLimit()) return none;
    ViewGeometry view = map.view;
    view.screenWidth = static_cast<std::int16_t>(arguments.screenWidth);
    view.screenHeight = static_cast<std::int16_t>(arguments.screenHeight);
    // A screen the check refuses is told by the start-up alone.
    if (view.screenWidth < smallestScreenWidth || view.screenHeight < smallestScreenHeight) return none;
    checkScreen(map.platform, view);
    takeArguments(view, arguments);
    completeView(view);
    map.lookup.driveLetter = readDriveLetter(map.platform, "DRIVE.DAT", nullptr, false);
    return startRowsAhead(view, *map.raster, map.lookup, *map.profile);
}

}  // namespace

bool memoryWithoutLimit() {
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return false;
    }
    return true;
}

void renderMap(RenderedMap& map, const RenderArguments& arguments) {
    map.stopped = runHeadless(map.platform, [&] {
        const RowsAheadHandle ahead = rowsAheadOf(map, arguments);
        map.rowsAhead = ahead.get();
        startUp(map.platform, map);
        takeArguments(map.view, arguments);
        drawMap(map.platform, map);
        map.rowsAhead = nullptr;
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

namespace {

// A rectangle's first line gives its columns and rows.
std::string classesText(const MapRaster& raster, int n, int columns) {
    std::string text = (columns == n ? std::to_string(n) : std::to_string(columns) + ' ' + std::to_string(n)) + '\n';
    for (int row = 1; row <= n; ++row) {
        for (int column = 1; column <= columns; ++column) {
            if (column > 1) text += ' ';
            text += std::to_string(raster.at(row, column));
        }
        text += '\n';
    }
    return text;
}

std::string classAreasText(const ViewGeometry& view, const MapRaster& raster, const std::string& path) {
    const std::vector<ClassArea> areas = classAreas(view, raster);
    // JSON for a .json name in any case; every other name CSV, as it always was.
    std::string why;
    const bool json = outputFormatOf(path, why) == OutputFormat::json;
    return json ? statsJson(view, areas) : statsCsv(view, areas);
}

bool replaceNamed(const std::string& path, const std::string& text, std::string& error) {
    std::string why;
    if (!replaceFile(path, text, why)) {
        error = "cannot write " + path + ": " + why;
        return false;
    }
    return true;
}

// A text file beside the map, filled before the map is written, so that a
// target that cannot take it leaves the map unwritten too.
bool prepareText(PendingFile& file, const std::string& path, const std::string& text, std::string& error) {
    std::string why;
    if (file.create(path, why) && file.write(text, why)) return true;
    error = "cannot write " + path + ": " + why;
    return false;
}

}  // namespace

bool writeClassesText(const MapRaster& raster, int n, int columns, const std::string& path, std::string& error) {
    // Whole or not at all, as the images: a full disk keeps the earlier file.
    return replaceNamed(path, classesText(raster, n, columns), error);
}

bool writeClassAreas(const ViewGeometry& view, const MapRaster& raster, const std::string& path, std::string& error) {
    return replaceNamed(path, classAreasText(view, raster, path), error);
}

int runRender(const RenderArguments& arguments, std::FILE* err, bool showProgress, std::unique_ptr<RenderedMap>* kept) {
    std::string error;
    std::string why;
    const bool geoTiff = outputFormatOf(arguments.out, why) == OutputFormat::geoTiff;
    if (geoTiff && (!loadGeoTiffWriter(arguments.out, error) ||
                    (!arguments.crs.empty() && !checkGeoTiffCrs(arguments.out, arguments.crs, error)))) {
        std::fprintf(err, "veldan-render: %s\n", error.c_str());
        return renderCannotWrite;
    }
    if (!arguments.centreRead.empty()) std::fprintf(err, "veldan-render: centre %s\n", arguments.centreRead.c_str());
    auto made = std::make_unique<RenderedMap>(arguments);
    RenderedMap& map = *made;
    // Every way out hands the map on when asked to.
    struct Keep {
        std::unique_ptr<RenderedMap>& made;
        std::unique_ptr<RenderedMap>* kept;
        ~Keep() {
            if (kept) *kept = std::move(made);
        }
    } keep{made, kept};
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
    if (const std::string cut = cutLengthNote(arguments, map.view); !cut.empty())
        std::fprintf(err, "veldan-render: %s\n", cut.c_str());
    // Where the viewer would show it in a box; the map is still written.
    if (const std::string reason = emptyMapReason(map); !reason.empty()) {
        std::fprintf(err, "veldan-render: warning: %s\n", reason.c_str());
        if (const std::string swapped = swappedCentreWarning(arguments, map.lookup.driveLetter); !swapped.empty())
            std::fprintf(err, "veldan-render: warning: %s\n", swapped.c_str());
    }
    const std::string incomplete = incompleteMapReason(map);
    if (!incomplete.empty()) std::fprintf(err, "veldan-render: warning: %s\n", incomplete.c_str());
    // No map comes after this one: its tiles' mappings and the helpers'
    // states give their address space to the files written next (a map in
    // another system samples the tiles afresh, on the same drive).
    const char drive = map.lookup.driveLetter;
    map.lookup = LookupState{};
    map.lookup.driveLetter = drive;
    const auto writeGeoTiff = [&] {
        return arguments.crs.empty() ? writeMapGeoTiff(map.view, *map.raster, arguments.out, error)
                                     : writeMapGeoTiffIn(map.view, arguments.crs, drive, arguments.out, error);
    };
    PendingFile classes, stats;
    const bool written =
        (arguments.classes.empty() ||
         prepareText(classes, arguments.classes, classesText(*map.raster, map.view.rasterSize, mapColumns(map.view)),
                     error)) &&
        (arguments.stats.empty() ||
         prepareText(stats, arguments.stats, classAreasText(map.view, *map.raster, arguments.stats), error)) &&
        (geoTiff ? writeGeoTiff() : writeMapImage(map, arguments.out, error));
    bool committed = written;
    for (PendingFile* text : {&classes, &stats}) {
        std::string whyNot;
        if (committed && text->isOpen() && !text->commit(whyNot)) {
            error = "cannot write " + text->target() + ": " + whyNot;
            committed = false;
        }
    }
    if (!committed) {
        std::fprintf(err, "veldan-render: %s\n", error.c_str());
        return renderCannotWrite;
    }
    return incomplete.empty() ? renderOk : renderMapIncomplete;
}

}  // namespace veldan
