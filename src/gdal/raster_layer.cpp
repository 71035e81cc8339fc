#include "gdal/raster_layer.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <gdalwarper.h>
#include <ogr_spatialref.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace veldan {

namespace {

// Source cells that fit the grid's cells to within this count as equal:
// the nearest cell then gives back a grid that was written on the same
// samples, value for value.
constexpr double sameSizeTolerance = 1e-6;
// From this many ground control points on, a thin plate spline through
// them all places the raster; below, GDAL's polynomial of the order the
// points allow (as gdalwarp does by default).
constexpr int splineFromPoints = 30;
// Source cells mapped at once when the warper asks for a window: the
// source's own values need up to 8 bytes each.
constexpr std::size_t cellsPerRead = std::size_t{1} << 20;
// Values looked up through a table rather than the class map: every 8- and
// 16-bit value, signed or not.
constexpr int tableLow = -32768;
constexpr int tableHigh = 65535;

const char* const stoppedMessage = "stopped";

std::string lastGdalMessage() {
    const char* message = CPLGetLastErrorMsg();
    return message && *message ? std::string(": ") + message : std::string();
}

std::string degreesText(const GeoBox& box) {
    char text[128];
    std::snprintf(text, sizeof text, "%.4g/%.4g/%.4g/%.4g", box.west, box.east, box.south, box.north);
    return text;
}

std::string megabytesText(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MB", bytes / (1 << 20));
    return text;
}

// ------------------------------------------------------------------ stops

std::atomic<bool> stopAll{false};
std::mutex readersMutex;
std::vector<pthread_t> readers;  // threads inside a raster read
constexpr int wakeSignal = SIGUSR2;

void onWake(int) {}

// Marks the calling thread as inside a raster read while it lives.
class ReadScope {
public:
    ReadScope() {
        std::lock_guard lock(readersMutex);
        readers.push_back(pthread_self());
    }
    ~ReadScope() {
        std::lock_guard lock(readersMutex);
        const auto it = std::find_if(readers.begin(), readers.end(),
                                     [](pthread_t t) { return pthread_equal(t, pthread_self()) != 0; });
        if (it != readers.end()) readers.erase(it);
    }
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;
};

int CPL_STDCALL goOn(double, const char*, void*) { return rasterReadsStopped() ? FALSE : TRUE; }

// ----------------------------------------------------------------- opening

GDALDatasetUniquePtr openRaster(const std::string& source, std::string& error) {
    CPLErrorReset();
    GDALDatasetUniquePtr dataset(GDALDataset::Open(source.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (rasterReadsStopped()) {
        error = stoppedMessage;
        return nullptr;
    }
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

OGRSpatialReference wgs84() {
    OGRSpatialReference srs;
    srs.SetWellKnownGeogCS("WGS84");
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return srs;
}

std::string wktOf(const OGRSpatialReference& srs) {
    char* wkt = nullptr;
    srs.exportToWkt(&wkt);
    std::string text = wkt ? wkt : "";
    CPLFree(wkt);
    return text;
}

// How the source's cells are placed: by its geotransform in its
// co-ordinate system, else by its ground control points. The transformer
// options that say so; false with a message naming the source when neither
// can place it.
bool placementOptions(GDALDataset& dataset, const std::string& source, CPLStringList& options, std::string& error) {
    const OGRSpatialReference* srs = dataset.GetSpatialRef();
    double transform[6];
    if (srs && !srs->IsEmpty() && dataset.GetGeoTransform(transform) == CE_None) {
        options.SetNameValue("SRC_METHOD", "GEOTRANSFORM");
        return true;
    }
    const int points = dataset.GetGCPCount();
    if (points == 0) {
        error = source + ": has no co-ordinate system";
        return false;
    }
    const OGRSpatialReference* gcpSrs = dataset.GetGCPSpatialRef();
    const std::string count = std::to_string(points) + " ground control point" + (points == 1 ? "" : "s");
    if (!gcpSrs || gcpSrs->IsEmpty()) {
        error = source + ": has " + count + " but no co-ordinate system for them";
        return false;
    }
    if (points < 3) {
        error = source + ": its " + count + " cannot place it: at least 3 are needed";
        return false;
    }
    options.SetNameValue("SRC_METHOD", points >= splineFromPoints ? "GCP_TPS" : "GCP_POLYNOMIAL");
    return true;
}

struct TransformerDeleter {
    void operator()(void* transformer) const {
        if (transformer) GDALDestroyTransformer(transformer);
    }
};
using Transformer = std::unique_ptr<void, TransformerDeleter>;

// From the source's cells to WGS 84 longitude and latitude (target null) or
// to target's cells.
Transformer makeTransformer(GDALDataset& dataset, GDALDataset* target, const std::string& source, std::string& error) {
    CPLStringList options;
    if (!placementOptions(dataset, source, options, error)) return nullptr;
    if (!target) options.SetNameValue("DST_SRS", wktOf(wgs84()).c_str());
    CPLErrorReset();
    Transformer transformer(GDALCreateGenImgProjTransformer2(&dataset, target, options.List()));
    if (!transformer) {
        const int points = dataset.GetGCPCount();
        double transform[6];
        if (points > 0 && dataset.GetGeoTransform(transform) != CE_None)
            error = source + ": its " + std::to_string(points) + " ground control points cannot place it" +
                    lastGdalMessage();
        else
            error = source + ": cannot be brought to WGS 84 longitude and latitude" + lastGdalMessage();
    }
    return transformer;
}

// Where the source lies, from points along its edges and across it. Of the
// two ways to write the longitudes (-180..180, 0..360) the one that makes
// the narrower box: a source across the 180th meridian then ends beyond 180.
bool footprintOf(void* transformer, int width, int height, GeoBox& footprint) {
    constexpr int steps = 48;
    std::vector<double> xs, ys;
    for (int i = 0; i <= steps; ++i) {
        for (int j = 0; j <= steps; ++j) {
            // The edges densely, the inside on a coarser grid.
            if (i != 0 && i != steps && j != 0 && j != steps && (i % 6 != 0 || j % 6 != 0)) continue;
            xs.push_back(width * double(i) / steps);
            ys.push_back(height * double(j) / steps);
        }
    }
    std::vector<double> zs(xs.size(), 0.0);
    std::vector<int> ok(xs.size(), 0);
    GDALGenImgProjTransform(transformer, FALSE, static_cast<int>(xs.size()), xs.data(), ys.data(), zs.data(),
                            ok.data());
    GeoBox plain{1e9, -1e9, 1e9, -1e9};
    GeoBox turned = plain;
    bool any = false;
    for (std::size_t k = 0; k < xs.size(); ++k) {
        if (!ok[k] || !std::isfinite(xs[k]) || !std::isfinite(ys[k])) continue;
        any = true;
        const double lon = xs[k];
        const double lonTurned = lon < 0 ? lon + 360 : lon;
        plain = {std::min(plain.west, lon), std::max(plain.east, lon), std::min(plain.south, ys[k]),
                 std::max(plain.north, ys[k])};
        turned.west = std::min(turned.west, lonTurned);
        turned.east = std::max(turned.east, lonTurned);
    }
    if (!any) return false;
    footprint = plain;
    if (turned.east - turned.west < plain.east - plain.west - 1e-9) {
        footprint.west = turned.west;
        footprint.east = turned.east;
    }
    return true;
}

// ------------------------------------------------------------ class lookup

// Turns the source's values into samples; nodata is compared in the
// source's own type (a Float32 nodata as a float, a signed byte's -128 as
// the byte 0x80).
struct ValueLookup {
    LayerRole role = LayerRole::overlay;
    const ClassMap* map = nullptr;
    bool hasNodata = false;
    double nodata = 0.0;
    std::vector<std::uint8_t> table;  // values tableLow to tableHigh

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

    void prepare() {
        table.resize(tableHigh - tableLow + 1);
        for (int v = tableLow; v <= tableHigh; ++v) table[static_cast<std::size_t>(v - tableLow)] = sampleOf(v);
    }

    template <class Int>
    void mapIntegers(const Int* cells, std::size_t count, GByte* out, GSpacing step) const {
        for (std::size_t k = 0; k < count; ++k) {
            const std::int64_t v = cells[k];
            out[static_cast<GSpacing>(k) * step] = v >= tableLow && v <= tableHigh
                                                       ? table[static_cast<std::size_t>(v - tableLow)]
                                                       : sampleOf(static_cast<double>(v));
        }
    }

    // Class codes stored as floating point: whole values go through the
    // table, and a run of one value is looked up once.
    template <class Float>
    void mapFloats(const Float* cells, std::size_t count, GByte* out, GSpacing step) const {
        const Float noValue = static_cast<Float>(nodata);
        Float last = std::numeric_limits<Float>::quiet_NaN();
        std::uint8_t lastSample = missingSample;
        for (std::size_t k = 0; k < count; ++k) {
            const Float v = cells[k];
            if (!(v == last)) {
                last = v;
                if (std::isnan(v) || (hasNodata && v == noValue))
                    lastSample = missingSample;
                else if (v >= tableLow && v <= tableHigh && v == std::floor(v))
                    lastSample = table[static_cast<std::size_t>(static_cast<int>(v) - tableLow)];
                else
                    lastSample = sampleOf(static_cast<double>(v));
            }
            out[static_cast<GSpacing>(k) * step] = lastSample;
        }
    }
};

// How a band's values are read: in its own type where the lookup takes it,
// else as doubles; bytes marked signed read as int8.
struct ReadType {
    GDALDataType type = GDT_Float64;
    bool signedBytes = false;
};

ReadType readTypeOf(GDALRasterBand& band) {
    const GDALDataType type = band.GetRasterDataType();
    switch (type) {
        case GDT_Byte: {
            const char* pixelType = band.GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
            return {GDT_Byte, pixelType && EQUAL(pixelType, "SIGNEDBYTE")};
        }
#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 7, 0)
        case GDT_Int8:
#endif
        case GDT_Int16:
        case GDT_UInt16:
        case GDT_Int32:
        case GDT_Float32:
            return {type == GDT_Int32 || type == GDT_Float32 ? type : GDT_Int32, false};
        default:
            return {GDT_Float64, false};
    }
}

// The source's first band seen as samples: each window the warper reads is
// read from the source in its own type and mapped on the way, so the
// warper itself works on bytes (and takes the majority of bytes) whatever
// the source stores.
class SampleBand final : public GDALRasterBand {
public:
    SampleBand(GDALDataset* owner, GDALRasterBand& source, const ValueLookup& lookup)
        : source_(source), lookup_(lookup), read_(readTypeOf(source)) {
        poDS = owner;
        nBand = 1;
        eDataType = GDT_Byte;
        nRasterXSize = source.GetXSize();
        nRasterYSize = source.GetYSize();
        source.GetBlockSize(&nBlockXSize, &nBlockYSize);
    }

protected:
    CPLErr IReadBlock(int blockX, int blockY, void* data) override {
        const int x = blockX * nBlockXSize;
        const int y = blockY * nBlockYSize;
        const int w = std::min(nBlockXSize, nRasterXSize - x);
        const int h = std::min(nBlockYSize, nRasterYSize - y);
        return mapWindow(x, y, w, h, static_cast<GByte*>(data), 1, nBlockXSize);
    }

    CPLErr IRasterIO(GDALRWFlag flag, int x, int y, int w, int h, void* data, int bufferW, int bufferH,
                     GDALDataType bufferType, GSpacing pixelStep, GSpacing lineStep,
                     GDALRasterIOExtraArg* extra) override {
        if (flag == GF_Read && bufferType == GDT_Byte && bufferW == w && bufferH == h)
            return mapWindow(x, y, w, h, static_cast<GByte*>(data), pixelStep, lineStep);
        return GDALRasterBand::IRasterIO(flag, x, y, w, h, data, bufferW, bufferH, bufferType, pixelStep, lineStep,
                                         extra);
    }

private:
    CPLErr mapWindow(int x, int y, int w, int h, GByte* out, GSpacing pixelStep, GSpacing lineStep) {
        if (w <= 0 || h <= 0) return CE_None;
        const int rowsAtOnce = static_cast<int>(std::max<std::size_t>(1, cellsPerRead / static_cast<std::size_t>(w)));
        const int cellBytes = GDALGetDataTypeSizeBytes(read_.type);
        buffer_.resize(static_cast<std::size_t>(w) * std::min(rowsAtOnce, h) * cellBytes);
        for (int row = 0; row < h; row += rowsAtOnce) {
            if (rasterReadsStopped()) {
                CPLError(CE_Failure, CPLE_UserInterrupt, "%s", stoppedMessage);
                return CE_Failure;
            }
            const int rows = std::min(rowsAtOnce, h - row);
            if (source_.RasterIO(GF_Read, x, y + row, w, rows, buffer_.data(), w, rows, read_.type, 0, 0, nullptr) !=
                CE_None)
                return CE_Failure;
            for (int r = 0; r < rows; ++r) {
                GByte* line = out + static_cast<GSpacing>(row + r) * lineStep;
                const std::size_t first = static_cast<std::size_t>(r) * w;
                switch (read_.type) {
                    case GDT_Byte:
                        if (read_.signedBytes)
                            lookup_.mapIntegers(reinterpret_cast<const std::int8_t*>(buffer_.data()) + first, w, line,
                                                pixelStep);
                        else
                            lookup_.mapIntegers(buffer_.data() + first, w, line, pixelStep);
                        break;
                    case GDT_Int32:
                        lookup_.mapIntegers(reinterpret_cast<const std::int32_t*>(buffer_.data()) + first, w, line,
                                            pixelStep);
                        break;
                    case GDT_Float32:
                        lookup_.mapFloats(reinterpret_cast<const float*>(buffer_.data()) + first, w, line, pixelStep);
                        break;
                    default:
                        lookup_.mapFloats(reinterpret_cast<const double*>(buffer_.data()) + first, w, line, pixelStep);
                }
            }
        }
        return CE_None;
    }

    GDALRasterBand& source_;
    const ValueLookup& lookup_;
    ReadType read_;
    std::vector<GByte> buffer_;
};

class SampleDataset final : public GDALDataset {
public:
    SampleDataset(GDALRasterBand& source, const ValueLookup& lookup) {
        nRasterXSize = source.GetXSize();
        nRasterYSize = source.GetYSize();
        SetBand(1, new SampleBand(this, source, lookup));
    }
};

// ------------------------------------------------------------ the window

// The source cells that the grid's outline reaches, in source cells from
// the top-left one, clamped to the raster; empty (w or h 0) when none.
struct Window {
    int x = 0, y = 0, w = 0, h = 0;
};

Window windowOf(void* transformer, const GDALDataset& source, const SampleGrid& grid) {
    constexpr int steps = 32;
    std::vector<double> xs, ys;
    for (int i = 0; i <= steps; ++i) {
        const double along = double(i) / steps;
        for (const auto& [x, y] :
             {std::pair{along * grid.columns, 0.0}, std::pair{along * grid.columns, 1.0 * grid.rows},
              std::pair{0.0, along * grid.rows}, std::pair{1.0 * grid.columns, along * grid.rows}}) {
            xs.push_back(x);
            ys.push_back(y);
        }
    }
    std::vector<double> zs(xs.size(), 0.0);
    std::vector<int> ok(xs.size(), 0);
    GDALGenImgProjTransform(transformer, TRUE, static_cast<int>(xs.size()), xs.data(), ys.data(), zs.data(), ok.data());
    double left = 1e300, right = -1e300, top = 1e300, bottom = -1e300;
    for (std::size_t k = 0; k < xs.size(); ++k) {
        if (!ok[k] || !std::isfinite(xs[k]) || !std::isfinite(ys[k])) continue;
        left = std::min(left, xs[k]);
        right = std::max(right, xs[k]);
        top = std::min(top, ys[k]);
        bottom = std::max(bottom, ys[k]);
    }
    const double width = const_cast<GDALDataset&>(source).GetRasterXSize();
    const double height = const_cast<GDALDataset&>(source).GetRasterYSize();
    Window window;
    if (left > right) return window;
    const double x0 = std::clamp(std::floor(left), 0.0, width), x1 = std::clamp(std::ceil(right), 0.0, width);
    const double y0 = std::clamp(std::floor(top), 0.0, height), y1 = std::clamp(std::ceil(bottom), 0.0, height);
    window = {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
    return window;
}

// The bytes of the source's blocks that the window touches: what reading
// it decodes.
double windowBytes(GDALRasterBand& band, const Window& window) {
    if (window.w <= 0 || window.h <= 0) return 0.0;
    int blockW = 1, blockH = 1;
    band.GetBlockSize(&blockW, &blockH);
    blockW = std::max(blockW, 1);
    blockH = std::max(blockH, 1);
    const double across = std::floor((window.x + window.w - 1.0) / blockW) - std::floor(double(window.x) / blockW) + 1;
    const double down = std::floor((window.y + window.h - 1.0) / blockH) - std::floor(double(window.y) / blockH) + 1;
    return across * blockW * down * blockH * GDALGetDataTypeSizeBytes(band.GetRasterDataType());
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

// A truncated file or a VRT that refers to itself opens, but fails on its
// first read: tried on the first and the last block, so that such a source
// is refused before a tile is touched.
bool firstAndLastBlocksRead(GDALRasterBand& band, const std::string& source, std::string& error) {
    int blockW = 1, blockH = 1;
    band.GetBlockSize(&blockW, &blockH);
    const int width = band.GetXSize();
    const int height = band.GetYSize();
    const int lastX = (width - 1) / std::max(blockW, 1) * std::max(blockW, 1);
    const int lastY = (height - 1) / std::max(blockH, 1) * std::max(blockH, 1);
    double cell = 0.0;
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{lastX, lastY}, std::pair{width - 1, height - 1}}) {
        CPLErrorReset();
        if (band.RasterIO(GF_Read, x, y, 1, 1, &cell, 1, 1, GDT_Float64, 0, 0, nullptr) != CE_None) {
            error = rasterReadsStopped() ? stoppedMessage : source + ": cannot be read" + lastGdalMessage();
            return false;
        }
    }
    return true;
}

// The source opened, the grid as a dataset of its own and the transformer
// from one to the other; the window checked against the limit.
struct OntoGrid {
    GDALDatasetUniquePtr dataset;
    GDALDatasetUniquePtr target;
    Transformer exact;
};

bool openOntoGrid(const std::string& source, const SampleGrid& grid, std::int64_t windowLimitBytes, OntoGrid& onto,
                  std::string& error) {
    onto.dataset = openRaster(source, error);
    if (!onto.dataset) return false;
    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
    onto.target.reset(memory ? memory->Create("", grid.columns, grid.rows, 1, GDT_Byte, nullptr) : nullptr);
    if (!onto.target) {
        error = "cannot make the grid of samples" + lastGdalMessage();
        return false;
    }
    double transform[6] = {grid.west - grid.lonStep / 2,  grid.lonStep, 0.0,
                           grid.north + grid.latStep / 2, 0.0,          -grid.latStep};
    onto.target->SetGeoTransform(transform);
    const OGRSpatialReference geographic = wgs84();
    onto.target->SetSpatialRef(&geographic);
    onto.exact = makeTransformer(*onto.dataset, onto.target.get(), source, error);
    if (!onto.exact) return false;
    GDALRasterBand& band = *onto.dataset->GetRasterBand(1);
    const Window window = windowOf(onto.exact.get(), *onto.dataset, grid);
    const double bytes = windowBytes(band, window);
    if (windowLimitBytes > 0 && bytes > double(windowLimitBytes)) {
        error = source + ": a tile needs a window of " + std::to_string(window.w) + " x " + std::to_string(window.h) +
                " of its cells (" + megabytesText(bytes) + " in whole blocks), more than the " +
                megabytesText(double(windowLimitBytes)) + " that --window-limit allows";
        return false;
    }
    return true;
}

}  // namespace

void initGdal() {
    static std::once_flag once;
    std::call_once(once, [] {
        GDALAllRegister();
        CPLSetErrorHandler(CPLQuietErrorHandler);
        if (!CPLGetConfigOption("GDAL_CACHEMAX", nullptr)) GDALSetCacheMax64(gdalCacheBytes);
    });
}

void stopRasterReads() {
    struct sigaction action {};
    action.sa_handler = onWake;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting open or read returns EINTR
    sigaction(wakeSignal, &action, nullptr);
    stopAll = true;
}

bool wakeRasterReads() {
    std::lock_guard lock(readersMutex);
    if (!stopAll) return !readers.empty();
    for (const pthread_t thread : readers) pthread_kill(thread, wakeSignal);
    return !readers.empty();
}

bool rasterReadsStopped() { return stopAll; }

std::optional<double> longitudeShiftInto(const GeoBox& footprint, double west, double east) {
    std::optional<double> best;
    double bestOverlap = 0.0;
    for (const double shift : {0.0, 360.0, -360.0}) {
        const double overlap = std::min(footprint.east, east + shift) - std::max(footprint.west, west + shift);
        if (overlap > bestOverlap) best = shift, bestOverlap = overlap;
    }
    return best;
}

bool checkRasterSource(const std::string& source, const GeoBox& box, GeoBox& footprint, std::string& error) {
    const ReadScope scope;
    GDALDatasetUniquePtr dataset = openRaster(source, error);
    if (!dataset) return false;
    Transformer transformer = makeTransformer(*dataset, nullptr, source, error);
    if (!transformer) return false;
    if (!footprintOf(transformer.get(), dataset->GetRasterXSize(), dataset->GetRasterYSize(), footprint)) {
        error = source + ": cannot be placed on the globe" + lastGdalMessage();
        return false;
    }
    if (!longitudeShiftInto(footprint, box.west, box.east) ||
        !(footprint.south < box.north && footprint.north > box.south)) {
        error = source + ": lies outside the box " + degreesText(box) + " (it covers " + degreesText(footprint) + ")";
        return false;
    }
    return firstAndLastBlocksRead(*dataset->GetRasterBand(1), source, error);
}

bool checkWindow(const std::string& source, const SampleGrid& grid, std::int64_t windowLimitBytes, std::string& error) {
    const ReadScope scope;
    OntoGrid onto;
    return openOntoGrid(source, grid, windowLimitBytes, onto, error);
}

bool resampleOntoGrid(const std::string& source, const ClassMap& map, LayerRole role, const SampleGrid& grid,
                      Resampled& result, std::string& error, std::int64_t windowLimitBytes) {
    const ReadScope scope;
    OntoGrid onto;
    if (!openOntoGrid(source, grid, windowLimitBytes, onto, error)) return false;
    GDALDatasetUniquePtr& dataset = onto.dataset;
    GDALDatasetUniquePtr& target = onto.target;
    Transformer& exact = onto.exact;
    GDALRasterBand* band = dataset->GetRasterBand(1);
    result.majority = sourceIsFiner(exact.get(), *dataset, grid);
    // An eighth of a sample is far inside the half that nearest and the
    // majority's cell edges need.
    void* approximate = GDALCreateApproxTransformer(GDALGenImgProjTransform, exact.release(), 0.125);
    GDALApproxTransformerOwnsSubtransformer(approximate, TRUE);
    Transformer transformer(approximate);

    ValueLookup lookup;
    lookup.role = role;
    lookup.map = &map;
    int hasNodata = 0;
    lookup.nodata = band->GetNoDataValue(&hasNodata);
    lookup.hasNodata = hasNodata != 0;
    lookup.prepare();
    SampleDataset samples(*band, lookup);

    GDALWarpOptions* options = GDALCreateWarpOptions();
    options->hSrcDS = &samples;
    options->hDstDS = target.get();
    options->nBandCount = 1;
    options->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int)));
    options->panSrcBands[0] = 1;
    options->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int)));
    options->panDstBands[0] = 1;
    options->eResampleAlg = result.majority ? GRA_Mode : GRA_NearestNeighbour;
    options->eWorkingDataType = GDT_Byte;
    options->dfWarpMemoryLimit = static_cast<double>(warpMemoryBytes);
    options->pfnTransformer = GDALApproxTransform;
    options->pTransformerArg = transformer.get();
    options->pfnProgress = goOn;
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
    if (!ok)
        error = rasterReadsStopped() ? std::string(stoppedMessage) : source + ": cannot be read" + lastGdalMessage();
    return ok;
}

}  // namespace veldan
