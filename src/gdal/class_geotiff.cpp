#include "gdal/class_geotiff.h"

#include <cpl_minixml.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "files/outside_file.h"
#include "gdal/raster_layer.h"
#include "landcover/land_cover_classes.h"

namespace veldan {

namespace {

// Every code up to the highest has an entry, a class or not, and nodata the
// one after them.
constexpr int tableEntries = geoTiffNodata + 1;
static_assert(geoTiffNodata == highestClassCode + 1);

// The colour of a stored value, 0x00BBGGRR; a code without a colour of its
// own is black.
std::uint32_t entryColour(int value) {
    std::uint32_t colour = 0;
    if (!paintColour(value == geoTiffNodata ? missingDataCode : value, colour)) colour = 0;
    return colour;
}

void addEntry(CPLXMLNode* table, std::uint32_t colour) {
    // Colours are 0x00BBGGRR.
    CPLXMLNode* entry = CPLCreateXMLNode(table, CXT_Element, "Entry");
    CPLAddXMLAttributeAndValue(entry, "c1", std::to_string(colour & 0xff).c_str());
    CPLAddXMLAttributeAndValue(entry, "c2", std::to_string((colour >> 8) & 0xff).c_str());
    CPLAddXMLAttributeAndValue(entry, "c3", std::to_string((colour >> 16) & 0xff).c_str());
    CPLAddXMLAttributeAndValue(entry, "c4", "255");
}

// GDAL's error state after a step that reports failure only there.
bool failedInGdal() { return CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal; }

// The first failure GDAL reports while a file is written, with the system's
// error at that moment: on a full disk the TIFF library's first message
// carries it, and what follows (its attempts to read back a directory that
// never reached the disk: "TIFFRewriteDirectory:Error fetching directory
// count") has lost it. Pushed on the writing thread for the write.
class FirstFailure {
public:
    FirstFailure() : outer_(active_) {
        active_ = this;
        CPLPushErrorHandlerEx(record, this);
    }
    ~FirstFailure() {
        CPLPopErrorHandler();
        active_ = outer_;
    }
    FirstFailure(const FirstFailure&) = delete;
    FirstFailure& operator=(const FirstFailure&) = delete;

    // GDAL's message, led by the system's reason when the disk, a quota or a
    // size limit was full or the device failed; fallback when GDAL said
    // nothing.
    static std::string reason(const char* fallback) {
        const FirstFailure* first = active_;
        if (!first || first->message_.empty()) {
            const char* last = CPLGetLastErrorMsg();
            return last && *last ? last : fallback;
        }
        if (first->errno_ == 0) return first->message_;
        return std::strerror(first->errno_) + (" (" + first->message_ + ")");
    }

private:
    static void CPL_STDCALL record(CPLErr type, CPLErrorNum, const char* message) {
        const int system = errno;
        auto* first = static_cast<FirstFailure*>(CPLGetErrorHandlerUserData());
        if (!first || (type != CE_Failure && type != CE_Fatal) || !first->message_.empty()) return;
        first->message_ = message && *message ? message : "GDAL failed";
        // Only a write's own errors: errno is otherwise whatever a probe for
        // a side file left.
        if (system == ENOSPC || system == EDQUOT || system == EFBIG || system == EIO) first->errno_ = system;
    }

    static thread_local FirstFailure* active_;
    FirstFailure* outer_;
    std::string message_;
    int errno_ = 0;
};

thread_local FirstFailure* FirstFailure::active_ = nullptr;

std::string gdalReason(const char* fallback) { return FirstFailure::reason(fallback); }

bool setColourTable(GDALRasterBand& band) {
    GDALColorTable table;
    for (int value = 0; value < tableEntries; ++value) {
        const std::uint32_t colour = entryColour(value);
        const GDALColorEntry entry{static_cast<short>(colour & 0xff), static_cast<short>((colour >> 8) & 0xff),
                                   static_cast<short>((colour >> 16) & 0xff), 255};
        table.SetColorEntry(value, &entry);
    }
    return band.SetColorTable(&table) == CE_None && band.SetColorInterpretation(GCI_PaletteIndex) == CE_None;
}

// A configuration option of GDAL for this thread alone, for as long as the
// object lives; nothing when value is null.
class ThreadConfig {
public:
    ThreadConfig(const char* key, const char* value) : key_(key) {
        if (!value) return;
        const char* before = CPLGetThreadLocalConfigOption(key, nullptr);
        if (before) before_ = before;
        had_ = before != nullptr;
        set_ = true;
        CPLSetThreadLocalConfigOption(key, value);
    }
    ~ThreadConfig() {
        if (set_) CPLSetThreadLocalConfigOption(key_, had_ ? before_.c_str() : nullptr);
    }
    ThreadConfig(const ThreadConfig&) = delete;
    ThreadConfig& operator=(const ThreadConfig&) = delete;

private:
    const char* key_;
    std::string before_;
    bool had_ = false;
    bool set_ = false;
};

struct CopyProgress {
    const GeoTiffProgressFn* progress;
    GeoTiffProgress state;
    bool stopped = false;
};

int copyProgress(double complete, const char*, void* data) {
    auto* copy = static_cast<CopyProgress*>(data);
    const int percent = static_cast<int>(std::floor(std::clamp(complete, 0.0, 1.0) * 100.0));
    if (percent == copy->state.layoutPercent) return TRUE;
    copy->state.layoutPercent = percent;
    copy->stopped = *copy->progress && !(*copy->progress)(copy->state);
    return copy->stopped ? FALSE : TRUE;
}

// Writes the strips into a tiled GeoTIFF at file (the temporary), one
// strip in memory at a time.
bool writeStrips(const std::string& file, const std::string& shownName, const ClassGeoTiff& layout,
                 const ClassRows& rows, const GeoTiffProgressFn& progress, GeoTiffProgress& state, std::string& error) {
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!driver) {
        error = "GDAL has no GeoTIFF driver";
        return false;
    }
    const std::string block = std::to_string(layout.blockSide);
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", block.c_str());
    options.SetNameValue("BLOCKYSIZE", block.c_str());
    // Only the copy is kept: the strips are compressed fast and, above all,
    // read back fast, since the copy's mode overviews and its blocks read
    // every strip again (DEFLATE's decompression was half the copy's time).
    const char* creation = driver->GetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST);
    const bool zstd = layout.cloudOptimized && creation && std::strstr(creation, "ZSTD");
    options.SetNameValue("COMPRESS", zstd ? "ZSTD" : "DEFLATE");
    if (zstd) options.SetNameValue("ZSTD_LEVEL", "1");
    if (layout.cloudOptimized && !zstd) options.SetNameValue("ZLEVEL", "1");
    options.SetNameValue("BIGTIFF", "IF_SAFER");
    // Four bits a cell: a 4-bit TIFF's colour map holds exactly the 16
    // entries, so that the file alone shows the classes' colours (an 8-bit
    // one has 256, which GIS programs list as 256 classes). The copy keeps it.
    if (layout.fourBits) options.SetNameValue("NBITS", "4");
    const std::string threads = std::to_string(std::clamp(layout.threads, 1, 4));
    // A strip's blocks compressed on up to four threads (ZSTD is fast; more only
    // hold more of a strip); the bytes are those of one.
    if (threads != "1") options.SetNameValue("NUM_THREADS", threads.c_str());
    CPLErrorReset();
    GDALDatasetUniquePtr dataset(
        driver->Create(file.c_str(), layout.width, layout.height, 1, GDT_Byte, options.List()));
    if (!dataset) {
        error = "cannot write " + shownName + ": " + gdalReason("GDAL cannot create it");
        return false;
    }
    OGRSpatialReference crs;
    crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    double transform[6];
    std::copy(std::begin(layout.geoTransform), std::end(layout.geoTransform), transform);
    GDALRasterBand* band = dataset->GetRasterBand(1);
    if (crs.SetFromUserInput(layout.crs.c_str()) != OGRERR_NONE || dataset->SetSpatialRef(&crs) != CE_None ||
        dataset->SetGeoTransform(transform) != CE_None || band->SetNoDataValue(geoTiffNodata) != CE_None ||
        !setColourTable(*band)) {
        error = "cannot describe " + shownName + ": " + gdalReason("GDAL refused the co-ordinate system");
        return false;
    }
    state.strips = (layout.height + layout.blockSide - 1) / layout.blockSide;
    std::vector<std::uint8_t> values;
    for (int first = 0; first < layout.height; first += layout.blockSide) {
        const int count = std::min(layout.blockSide, layout.height - first);
        values.assign(static_cast<std::size_t>(count) * layout.width, geoTiffNodata);
        if (!rows(first, count, values, error)) return false;
        if (band->RasterIO(GF_Write, 0, first, layout.width, count, values.data(), layout.width, count, GDT_Byte, 0, 0,
                           nullptr) != CE_None) {
            error = "cannot write " + shownName + ": " + gdalReason("GDAL failed");
            return false;
        }
        // Compressed and written now: memory holds a strip, not the file.
        band->FlushCache();
        if (failedInGdal()) {
            error = "cannot write " + shownName + ": " + gdalReason("GDAL failed");
            return false;
        }
        ++state.stripsDone;
        if (progress && !progress(state)) {
            error = "stopped: " + shownName + " not written";
            return false;
        }
    }
    // Closing writes the last blocks; a failure there shows only in GDAL's
    // error state.
    CPLErrorReset();
    dataset.reset();
    if (failedInGdal()) {
        error = "cannot write " + shownName + ": " + gdalReason("GDAL failed");
        return false;
    }
    return true;
}

bool copyCloudOptimized(const std::string& from, const std::string& to, const std::string& shownName,
                        const ClassGeoTiff& layout, const GeoTiffProgressFn& progress, GeoTiffProgress& state,
                        std::string& error) {
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("COG");
    if (!driver) {
        error = "cannot write " + shownName + ": GDAL has no cloud-optimized GeoTIFF driver";
        return false;
    }
    CPLErrorReset();
    errno = 0;
    GDALDatasetUniquePtr source(GDALDataset::Open(from.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!source) {
        error = "cannot write " + shownName + ": " + gdalReason("its strips cannot be read back");
        return false;
    }
    const std::string block = std::to_string(layout.blockSide);
    CPLStringList options;
    options.SetNameValue("COMPRESS", "DEFLATE");
    options.SetNameValue("BLOCKSIZE", block.c_str());
    options.SetNameValue("BIGTIFF", "IF_SAFER");
    // A class is not averaged: each overview cell takes its most common one.
    options.SetNameValue("OVERVIEW_RESAMPLING", "MODE");
    // Beyond four threads the copy gains little, and on several threads
    // GDAL holds chunks of full rows for the overviews: about 3 kB a column
    // for each thread beyond the first (a band round the world, 432001
    // cells wide, peaks at 0.24 GB on one thread, 1.5 GB on two, 2.2 GB on
    // four); no more threads than a GiB of those allows.
    const long long perThread = 3072LL * std::max(1, layout.width);
    const int affordable = static_cast<int>(std::min<long long>(4, 1 + (1LL << 30) / perThread));
    const std::string threads = std::to_string(std::clamp(layout.threads, 1, affordable));
    if (threads != "1") options.SetNameValue("NUM_THREADS", threads.c_str());
    // The overviews too: GDAL computes them on as many threads as this says
    // for the thread that asks, cell for cell as on one.
    const ThreadConfig overviewThreads("GDAL_NUM_THREADS", threads != "1" ? threads.c_str() : nullptr);
    CopyProgress copy{&progress, state};
    GDALDatasetUniquePtr written(
        driver->CreateCopy(to.c_str(), source.get(), FALSE, options.List(), copyProgress, &copy));
    state = copy.state;
    if (written) {
        CPLErrorReset();
        written.reset();
        if (!failedInGdal()) return true;
    }
    error = copy.stopped ? "stopped: " + shownName + " not written"
                         : "cannot write " + shownName + ": " + gdalReason("GDAL failed");
    return false;
}

// GDAL's block cache, by default 5 % of the machine's memory, would fill
// over a long copy although a strip of blocks is all the writing reads back;
// for the write it holds at most that, unless GDAL_CACHEMAX says otherwise.
class WriteCache {
public:
    WriteCache() : before_(GDALGetCacheMax64()) {
        if (!CPLGetConfigOption("GDAL_CACHEMAX", nullptr)) GDALSetCacheMax64(std::min<GIntBig>(before_, 64 << 20));
    }
    ~WriteCache() { GDALSetCacheMax64(before_); }
    WriteCache(const WriteCache&) = delete;
    WriteCache& operator=(const WriteCache&) = delete;

private:
    GIntBig before_;
};

}  // namespace

std::uint8_t geoTiffValue(LandCoverClass code) {
    return code < 0 || code > highestClassCode ? geoTiffNodata : static_cast<std::uint8_t>(code);
}

std::string geoTiffSideFile(const ClassGeoTiff& layout) {
    CPLXMLNode* root = CPLCreateXMLNode(nullptr, CXT_Element, "PAMDataset");
    if (!layout.sideCrs.empty()) {
        CPLXMLNode* srs = CPLCreateXMLElementAndValue(root, "SRS", layout.sideCrs.c_str());
        // Easting (or longitude) first, as the geotransform has it.
        CPLAddXMLAttributeAndValue(srs, "dataAxisToSRSAxisMapping", "1,2");
    }
    CPLXMLNode* band = CPLCreateXMLNode(root, CXT_Element, "PAMRasterBand");
    CPLAddXMLAttributeAndValue(band, "band", "1");
    CPLXMLNode* names = CPLCreateXMLNode(band, CXT_Element, "CategoryNames");
    for (LandCoverClass code = 0; code < tableEntries; ++code) {
        const LandCoverClassInfo* info = classInfo(code == geoTiffNodata ? missingDataCode : code);
        CPLCreateXMLElementAndValue(names, "Category", info ? info->standardName : "");
    }
    CPLCreateXMLElementAndValue(band, "ColorInterp", "Palette");
    CPLXMLNode* table = CPLCreateXMLNode(band, CXT_Element, "ColorTable");
    for (LandCoverClass code = 0; code < tableEntries; ++code) addEntry(table, entryColour(code));
    char* text = CPLSerializeXMLTree(root);
    std::string result = text ? text : "";
    CPLFree(text);
    CPLDestroyXMLNode(root);
    return result;
}

std::filesystem::path geoTiffStylePath(const std::filesystem::path& path) {
    return std::filesystem::path(path).replace_extension(".qml");
}

std::string geoTiffStyleFile() {
    const auto escaped = [](std::string_view text) {
        std::string out;
        for (const char c : text) {
            if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else if (c == '"')
                out += "&quot;";
            else
                out += c;
        }
        return out;
    };
    std::vector<const LandCoverClassInfo*> order;
    for (const LandCoverClassInfo& info : landCoverClasses) order.push_back(&info);
    // The viewer's legend order; a class without a row of its own last.
    std::stable_sort(order.begin(), order.end(), [](const LandCoverClassInfo* a, const LandCoverClassInfo* b) {
        return (a->legendRow == 0 ? 1000 : a->legendRow) < (b->legendRow == 0 ? 1000 : b->legendRow);
    });
    std::string entries;
    for (const LandCoverClassInfo* info : order) {
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", info->colour & 0xff, (info->colour >> 8) & 0xff,
                      (info->colour >> 16) & 0xff);
        entries += "        <paletteEntry value=\"" + std::to_string(geoTiffValue(info->code)) + "\" color=\"" +
                   colour + "\" alpha=\"255\" label=\"" + escaped(info->standardName) + "\"/>\n";
    }
    return "<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>\n"
           "<qgis version=\"3.22.0\" styleCategories=\"Symbology\">\n"
           "  <pipe>\n"
           "    <rasterrenderer type=\"paletted\" band=\"1\" opacity=\"1\" alphaBand=\"-1\" nodataColor=\"\">\n"
           "      <rasterTransparency/>\n"
           "      <colorPalette>\n" +
           entries +
           "      </colorPalette>\n"
           "    </rasterrenderer>\n"
           "    <brightnesscontrast brightness=\"0\" contrast=\"0\" gamma=\"1\"/>\n"
           "    <huesaturation saturation=\"0\" colorizeOn=\"0\" grayscaleMode=\"0\" invertColors=\"0\"/>\n"
           "    <rasterresampler maxOversampling=\"2\"/>\n"
           "  </pipe>\n"
           "  <blendMode>0</blendMode>\n"
           "</qgis>\n";
}

bool writeClassGeoTiff(const std::filesystem::path& path, const ClassGeoTiff& layout, const ClassRows& rows,
                       const GeoTiffProgressFn& progress, std::string& error) {
    initGdal();
    const std::string target = path.string();
    PendingFile raster, strips, side, style;
    std::string why;
    if (!raster.create(target, why) || (layout.cloudOptimized && !strips.create(target, why))) {
        error = "cannot write " + target + ": " + why;
        return false;
    }
    if (!side.create(target + ".aux.xml", why)) {
        error = "cannot write " + target + ".aux.xml: " + why;
        return false;
    }
    const std::string stylePath = geoTiffStylePath(path).string();
    if (!style.create(stylePath, why)) {
        error = "cannot write " + stylePath + ": " + why;
        return false;
    }
    const WriteCache cache;
    const FirstFailure failure;
    GeoTiffProgress state;
    const std::string& stripsFile = layout.cloudOptimized ? strips.path() : raster.path();
    bool ok = writeStrips(stripsFile, target, layout, rows, progress, state, error) &&
              (!layout.cloudOptimized ||
               copyCloudOptimized(stripsFile, raster.path(), target, layout, progress, state, error));
    // GDAL keeps what the TIFF cannot hold in a side file of its own beside
    // the temporaries; ours is written whole below.
    for (const std::string& file : {raster.path(), strips.path()})
        if (!file.empty()) VSIUnlink((file + ".aux.xml").c_str());
    strips.discard();
    if (!ok) return false;
    if (!side.write(geoTiffSideFile(layout), why)) {
        error = "cannot write " + target + ".aux.xml: " + why;
        return false;
    }
    if (!style.write(geoTiffStyleFile(), why)) {
        error = "cannot write " + stylePath + ": " + why;
        return false;
    }
    if (!commitFiles({&raster, &side, &style}, why)) {
        error = "cannot write " + why;
        return false;
    }
    return true;
}

}  // namespace veldan
