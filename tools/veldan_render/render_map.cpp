#include "veldan_render/render_map.h"

#include <QString>
#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

#include "app/startup.h"
#include "map/map.h"
#include "platform/canvas.h"
#include "veldan_render/terminal_progress.h"

namespace veldan {

RenderedMap::RenderedMap(const RenderArguments& arguments) : platform(arguments.screenWidth, arguments.screenHeight) {}

void renderMap(RenderedMap& map, const RenderArguments& arguments) {
    map.stopped = runHeadless(map.platform, [&] {
        setUpWindow(map.platform, map.view);
        checkScreen(map.platform, map.view);
        map.lookup.driveLetter = readDriveLetter(map.platform);
        // What the input dialog would have delivered.
        map.view.centreLon = arguments.centreLon;
        map.view.centreLat = arguments.centreLat;
        map.view.displayLength = arguments.lengthKm;
        buildMap(map.platform, map.view, *map.raster, *map.profile, map.lookup, map.profileStatus, map.view.screenWidth,
                 map.view.screenHeight, makeVersionText());
    });
}

void savedRegion(const ViewGeometry& view, int& x1, int& y1, int& x2, int& y2) {
    // As paintMap saves VELDAN.BMP; the render test holds the two together.
    x1 = 1;
    y1 = 1;
    x2 = view.screenWidth - 25;
    y2 = view.screenHeight - 105;
}

bool writeMapImage(RenderedMap& map, const std::string& path, std::string& error) {
    int x1, y1, x2, y2;
    savedRegion(map.view, x1, y1, x2, y2);
    QString why;
    if (map.platform.canvas().saveRegion(QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())), x1,
                                         y1, x2, y2, &why)) {
        return true;
    }
    error = "cannot write " + path + ": " + why.toStdString();
    return false;
}

bool writeClassesText(const MapRaster& raster, int n, const std::string& path, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string line = std::to_string(n) + '\n';
    out << line;
    for (int row = 1; row <= n; ++row) {
        line.clear();
        for (int column = 1; column <= n; ++column) {
            if (column > 1) line += ' ';
            line += std::to_string(raster.at(row, column));
        }
        line += '\n';
        out << line;
    }
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

int runRender(const RenderArguments& arguments, std::FILE* err, bool showProgress) {
    RenderedMap map(arguments);
    map.platform.onMessage = [err](const RecordedMessage& message) {
        std::fprintf(err, "%s: %s\n", message.caption.c_str(), message.text.c_str());
    };
    {
        std::optional<TerminalProgress> progress;
        // The bar lies where it does on the working size, which the screen
        // check raises to at least 800 x 600.
        if (showProgress) {
            progress.emplace(map.platform.canvas(), std::max(arguments.screenWidth, 800),
                             std::max(arguments.screenHeight, 600), err);
        }
        renderMap(map, arguments);
    }
    if (map.stopped) {
        // A stop before the map is the screen check; after it, the profile.
        return map.view.rasterSize == 0 ? renderBadArguments : renderProfileError;
    }
    std::string error;
    if (!writeMapImage(map, arguments.out, error) ||
        (!arguments.classes.empty() && !writeClassesText(*map.raster, map.view.rasterSize, arguments.classes, error))) {
        std::fprintf(err, "veldan-render: %s\n", error.c_str());
        return renderCannotWrite;
    }
    return renderOk;
}

}  // namespace veldan
