#include "gdal/raster_layer.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <gdalwarper.h>
#include <ogr_spatialref.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

namespace veldan {

namespace {

// A tile of 1201 x 1201 samples from a 10 m source reads about 100 source
// cells a sample; the warper splits its work into chunks of this much.
constexpr double warpMemoryBytes = 64.0 * 1024 * 1024;
// Source cells that fit the grid's cells to within this count as equal:
// the nearest cell then gives back a grid that was written on the same
// samples, value for value.
constexpr double sameSizeTolerance = 1e-6;

std::string lastGdalMessage() {
    const char* message = CPLGetLastErrorMsg();
    return message && *message ? std::string(": ") + message : std::string();
}

std::string degreesText(const GeoBox& box) {
    char text[128];
    std::snprintf(text, sizeof text, "%.4g/%.4g/%.4g/%.4g", box.west, box.east, box.south, box.north);
    return text;
}

GDALDatasetUniquePtr openRaster(const std::string& source, std::string& error) {
    CPLErrorReset();
    GDALDatasetUniquePtr dataset(GDALDataset::Open(source.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!dataset) {
        std::error_code ec;
        // Names with a prefix (GPKG:file:table, /vsizip/...) are GDAL's own
        // and tell their failure through its message.
        const bool plainPath = source.find(':') == std::string::npos && source.rfind("/vsi", 0) != 0;
        if (plainPath && !std::filesystem::exists(source, ec))
            error = source + ": no such file";
        else
            error = source + ": not a raster that GDAL can read" + lastGdalMessage();
        return nullptr;
    }
    if (dataset->GetRasterCount() < 1) {
        error = source + ": not a raster that GDAL can read (it has no bands)";
        return nullptr;
    }
    return dataset;
}

// The geographic system the source's own co-ordinates are based on. Tile
// samples are taken as longitude and latitude in it, so that no datum shift
// moves a raster against the shorelines.
bool geographicBase(const GDALDataset& dataset, const std::string& source, OGRSpatialReference& geographic,
                    std::string& error) {
    const OGRSpatialReference* srs = dataset.GetSpatialRef();
    double transform[6];
    if (!srs || srs->IsEmpty() || const_cast<GDALDataset&>(dataset).GetGeoTransform(transform) != CE_None) {
        error = source + ": has no co-ordinate system";
        return false;
    }
    if (geographic.CopyGeogCSFrom(srs) != OGRERR_NONE) {
        error = source + ": its co-ordinate system has no longitude and latitude" + lastGdalMessage();
        return false;
    }
    geographic.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return true;
}

struct TransformerDeleter {
    void operator()(void* transformer) const {
        if (transformer) GDALDestroyTransformer(transformer);
    }
};
using Transformer = std::unique_ptr<void, TransformerDeleter>;

// Turns the source's values into samples in place, in the warper's buffer
// of one chunk, before the warper takes the majority or the nearest.
struct ValueLookup {
    LayerRole role = LayerRole::overlay;
    const ClassMap* map = nullptr;
    bool hasNodata = false;
    double nodata = 0.0;
    std::array<std::uint8_t, 256> bytes{};
    std::vector<std::uint8_t> shorts;  // values -32768 to 65535

    std::uint8_t encode(const MappedClass& cls) const {
        if (cls.missing) return missingSample;
        if (role == LayerRole::overlay) return static_cast<std::uint8_t>(cls.flags);
        if (cls.exactCode >= 0 && cls.exactCode < missingSample) return static_cast<std::uint8_t>(cls.exactCode);
        return cls.sea ? std::uint8_t{1} : static_cast<std::uint8_t>(cls.flags);
    }

    std::uint8_t sampleOf(double value) const {
        if (std::isnan(value) || (hasNodata && value == nodata)) return missingSample;
        if (value != std::floor(value) || std::fabs(value) > 9e15) return encode(MappedClass{});
        const auto found = map->values.find(static_cast<std::int64_t>(value));
        return encode(found == map->values.end() ? MappedClass{} : found->second);
    }

    void prepare(GDALDataType working) {
        if (working == GDT_Byte) {
            for (int v = 0; v < 256; ++v) bytes[v] = sampleOf(v);
        } else if (working == GDT_Int32) {
            shorts.resize(65536 + 32768);
            for (int v = -32768; v <= 65535; ++v) shorts[v + 32768] = sampleOf(v);
        }
    }
};

CPLErr mapChunk(void* kernelArg, void* lookupArg) {
    auto* kernel = static_cast<GDALWarpKernel*>(kernelArg);
    const auto* lookup = static_cast<const ValueLookup*>(lookupArg);
    const std::size_t count = static_cast<std::size_t>(kernel->nSrcXSize) * kernel->nSrcYSize;
    if (count == 0 || !kernel->papabySrcImage || !kernel->papabySrcImage[0]) return CE_None;
    switch (kernel->eWorkingDataType) {
        case GDT_Byte: {
            GByte* cells = kernel->papabySrcImage[0];
            for (std::size_t k = 0; k < count; ++k) cells[k] = lookup->bytes[cells[k]];
            return CE_None;
        }
        case GDT_Int32: {
            auto* cells = reinterpret_cast<GInt32*>(kernel->papabySrcImage[0]);
            for (std::size_t k = 0; k < count; ++k) {
                const GInt32 v = cells[k];
                cells[k] = v >= -32768 && v <= 65535 ? lookup->shorts[static_cast<std::size_t>(v + 32768)]
                                                     : lookup->sampleOf(v);
            }
            return CE_None;
        }
        case GDT_Float64: {
            auto* cells = reinterpret_cast<double*>(kernel->papabySrcImage[0]);
            double lastValue = std::nan("");
            std::uint8_t lastSample = missingSample;
            for (std::size_t k = 0; k < count; ++k) {
                if (!(cells[k] == lastValue)) {
                    lastValue = cells[k];
                    lastSample = lookup->sampleOf(lastValue);
                }
                cells[k] = lastSample;
            }
            return CE_None;
        }
        default:
            CPLError(CE_Failure, CPLE_AppDefined, "unexpected working data type");
            return CE_Failure;
    }
}

GDALDataType workingTypeFor(GDALDataType source) {
    switch (source) {
        case GDT_Byte:
            return GDT_Byte;
        case GDT_Int16:
        case GDT_UInt16:
            return GDT_Int32;
        default:
            return GDT_Float64;
    }
}

// Whether a source cell near the grid's middle is smaller than a sample's
// cell in both directions, measured in the grid's own cells.
bool sourceIsFiner(void* transformer, const GDALDataset& source, const SampleGrid& grid) {
    double x = grid.columns / 2.0;
    double y = grid.rows / 2.0;
    double z = 0.0;
    int ok = 0;
    GDALGenImgProjTransform(transformer, TRUE, 1, &x, &y, &z, &ok);
    const int width = const_cast<GDALDataset&>(source).GetRasterXSize();
    const int height = const_cast<GDALDataset&>(source).GetRasterYSize();
    double sx = ok ? std::floor(x) : width / 2;
    double sy = ok ? std::floor(y) : height / 2;
    // A grid beyond the raster's edge is measured at the nearest cell inside.
    sx = std::fmin(std::fmax(sx, 0.0), width - 1.0);
    sy = std::fmin(std::fmax(sy, 0.0), height - 1.0);
    double px[3] = {sx, sx + 1.0, sx};
    double py[3] = {sy, sy, sy + 1.0};
    double pz[3] = {0.0, 0.0, 0.0};
    int oks[3] = {0, 0, 0};
    GDALGenImgProjTransform(transformer, FALSE, 3, px, py, pz, oks);
    if (!oks[0] || !oks[1] || !oks[2]) return false;
    const double across = std::fabs(px[1] - px[0]) + std::fabs(px[2] - px[0]);
    const double down = std::fabs(py[1] - py[0]) + std::fabs(py[2] - py[0]);
    return across < 1.0 - sameSizeTolerance && down < 1.0 - sameSizeTolerance;
}

}  // namespace

void initGdal() {
    static std::once_flag once;
    std::call_once(once, [] {
        GDALAllRegister();
        CPLSetErrorHandler(CPLQuietErrorHandler);
    });
}

bool checkRasterSource(const std::string& source, const GeoBox& box, GeoBox& footprint, std::string& error) {
    GDALDatasetUniquePtr dataset = openRaster(source, error);
    if (!dataset) return false;
    OGRSpatialReference geographic;
    if (!geographicBase(*dataset, source, geographic, error)) return false;

    char* wkt = nullptr;
    geographic.exportToWkt(&wkt);
    char** options = CSLSetNameValue(nullptr, "DST_SRS", wkt);
    CPLFree(wkt);
    Transformer transformer(GDALCreateGenImgProjTransformer2(dataset.get(), nullptr, options));
    CSLDestroy(options);
    double transform[6];
    double extent[4] = {0, 0, 0, 0};
    int pixels = 0;
    int lines = 0;
    if (!transformer || GDALSuggestedWarpOutput2(dataset.get(), GDALGenImgProjTransform, transformer.get(), transform,
                                                 &pixels, &lines, extent, 0) != CE_None) {
        error = source + ": cannot be placed on the globe" + lastGdalMessage();
        return false;
    }
    footprint = {extent[0], extent[2], extent[1], extent[3]};
    if (!(footprint.west < box.east && footprint.east > box.west && footprint.south < box.north &&
          footprint.north > box.south)) {
        error = source + ": lies outside the box " + degreesText(box) + " (it covers " + degreesText(footprint) + ")";
        return false;
    }
    return true;
}

bool resampleOntoGrid(const std::string& source, const ClassMap& map, LayerRole role, const SampleGrid& grid,
                      Resampled& result, std::string& error) {
    GDALDatasetUniquePtr dataset = openRaster(source, error);
    if (!dataset) return false;
    OGRSpatialReference geographic;
    if (!geographicBase(*dataset, source, geographic, error)) return false;

    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDatasetUniquePtr target(memory ? memory->Create("", grid.columns, grid.rows, 1, GDT_Byte, nullptr) : nullptr);
    if (!target) {
        error = "cannot make the grid of samples" + lastGdalMessage();
        return false;
    }
    double transform[6] = {grid.west - grid.lonStep / 2,  grid.lonStep, 0.0,
                           grid.north + grid.latStep / 2, 0.0,          -grid.latStep};
    target->SetGeoTransform(transform);
    target->SetSpatialRef(&geographic);

    Transformer exact(GDALCreateGenImgProjTransformer2(dataset.get(), target.get(), nullptr));
    if (!exact) {
        error = source + ": cannot be brought to longitude and latitude" + lastGdalMessage();
        return false;
    }
    result.majority = sourceIsFiner(exact.get(), *dataset, grid);
    // An eighth of a sample is far inside the half that nearest and the
    // majority's cell edges need.
    void* approximate = GDALCreateApproxTransformer(GDALGenImgProjTransform, exact.release(), 0.125);
    GDALApproxTransformerOwnsSubtransformer(approximate, TRUE);
    Transformer transformer(approximate);

    ValueLookup lookup;
    lookup.role = role;
    lookup.map = &map;
    GDALRasterBand* band = dataset->GetRasterBand(1);
    int hasNodata = 0;
    lookup.nodata = band->GetNoDataValue(&hasNodata);
    lookup.hasNodata = hasNodata != 0;
    const GDALDataType working = workingTypeFor(band->GetRasterDataType());
    lookup.prepare(working);

    GDALWarpOptions* options = GDALCreateWarpOptions();
    options->hSrcDS = dataset.get();
    options->hDstDS = target.get();
    options->nBandCount = 1;
    options->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int)));
    options->panSrcBands[0] = 1;
    options->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int)));
    options->panDstBands[0] = 1;
    options->eResampleAlg = result.majority ? GRA_Mode : GRA_NearestNeighbour;
    options->eWorkingDataType = working;
    options->dfWarpMemoryLimit = warpMemoryBytes;
    options->pfnTransformer = GDALApproxTransform;
    options->pTransformerArg = transformer.get();
    options->pfnPreWarpChunkProcessor = mapChunk;
    options->pPreWarpProcessorArg = &lookup;
    // Samples that no source cell reaches are missing data.
    options->papszWarpOptions =
        CSLSetNameValue(options->papszWarpOptions, "INIT_DEST", std::to_string(missingSample).c_str());

    CPLErrorReset();
    GDALWarpOperation operation;
    bool ok = operation.Initialize(options) == CE_None &&
              operation.ChunkAndWarpImage(0, 0, grid.columns, grid.rows) == CE_None;
    GDALDestroyWarpOptions(options);
    if (ok) {
        result.samples.assign(static_cast<std::size_t>(grid.columns) * grid.rows, missingSample);
        ok = target->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, grid.columns, grid.rows, result.samples.data(),
                                                grid.columns, grid.rows, GDT_Byte, 0, 0, nullptr) == CE_None;
    }
    if (!ok) error = source + ": cannot be read" + lastGdalMessage();
    return ok;
}

}  // namespace veldan
