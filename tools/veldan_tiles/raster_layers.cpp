#include "veldan_tiles/raster_layers.h"

#include <algorithm>

#include "gdal/raster_layer.h"
#include "landcover/land_cover_classes.h"

namespace veldan {

namespace {

SampleGrid tileSampleGrid(const TileCorner& tile) {
    const TileKind kind = tileKindFor(tile.southEdge);
    return {static_cast<double>(tile.westEdge), tile.southEdge + 1.0, columnSpacingSeconds(kind) / 3600.0,
            rowSpacingSeconds / 3600.0,         tileColumns(kind),    tileRows};
}

bool prepareLayer(const RasterLayerArgument& argument, const GeoBox& box, RasterLayer& layer, std::string& error) {
    std::optional<ClassMap> map = loadClassMap(argument.classMap, error);
    if (!map) return false;
    GeoBox footprint;
    if (!checkRasterSource(argument.source, box, footprint, error)) return false;
    layer = {argument.source, std::move(*map), footprint};
    return true;
}

bool reaches(const RasterLayer& layer, const TileCorner& tile) {
    // A raster whose edge only touches the tile's edge samples would
    // otherwise make a tile of missing data with one row or column of its own.
    const double cell = rowSpacingSeconds / 3600.0;
    const GeoBox& f = layer.footprint;
    return std::min(f.east, tile.westEdge + 1.0) - std::max(f.west, double(tile.westEdge)) > cell &&
           std::min(f.north, tile.southEdge + 1.0) - std::max(f.south, double(tile.southEdge)) > cell;
}

}  // namespace

bool rasterLayersReach(const RasterLayers& layers, const TileCorner& tile) {
    if (layers.source) return reaches(*layers.source, tile);
    for (const RasterLayer& overlay : layers.overlays)
        if (reaches(overlay, tile)) return true;
    return false;
}

bool prepareRasterLayers(const std::optional<RasterLayerArgument>& source,
                         const std::vector<RasterLayerArgument>& overlays, const TileRegion& region,
                         RasterLayers& layers, std::string& error) {
    initGdal();
    const GeoBox box{region.west, region.east, region.south, region.north};
    layers = {};
    if (source) {
        layers.source.emplace();
        if (!prepareLayer(*source, box, *layers.source, error)) return false;
    }
    for (const RasterLayerArgument& overlay : overlays) {
        layers.overlays.emplace_back();
        if (!prepareLayer(overlay, box, layers.overlays.back(), error)) return false;
    }
    return true;
}

bool applyRasterLayers(const RasterLayers& layers, const TileCorner& tile, CodeGrid& codes, std::string& error) {
    const SampleGrid grid = tileSampleGrid(tile);
    Resampled resampled;
    if (layers.source) {
        if (!resampleOntoGrid(layers.source->source, layers.source->classMap, LayerRole::source, grid, resampled,
                              error))
            return false;
        codes = {grid.columns, grid.rows, std::vector<std::int16_t>(resampled.samples.size())};
        for (std::size_t k = 0; k < resampled.samples.size(); ++k) {
            const std::uint8_t sample = resampled.samples[k];
            codes.codes[k] = static_cast<std::int16_t>(sample == missingSample ? missingDataCode : sample);
        }
    }
    if (codes.columns != grid.columns || codes.rows != grid.rows) {
        error = "the tile's grid is not " + std::to_string(grid.columns) + " x " + std::to_string(grid.rows);
        return false;
    }
    for (const RasterLayer& overlay : layers.overlays) {
        if (!resampleOntoGrid(overlay.source, overlay.classMap, LayerRole::overlay, grid, resampled, error))
            return false;
        for (std::size_t k = 0; k < resampled.samples.size(); ++k) {
            const std::uint8_t flags = resampled.samples[k];
            std::int16_t& code = codes.codes[k];
            if (flags == missingSample || code < 0 || code == seaCode) continue;
            code = static_cast<std::int16_t>(code | flags);
        }
    }
    return true;
}

}  // namespace veldan
