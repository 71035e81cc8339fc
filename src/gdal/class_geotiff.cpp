#include "gdal/class_geotiff.h"

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "files/outside_file.h"
#include "gdal/raster_layer.h"
#include "landcover/land_cover_classes.h"

namespace veldan {

namespace {

std::filesystem::path withSuffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

// A name in GDAL's memory file system of its own for each file written.
std::string memoryName() {
    static std::atomic<unsigned long> next{0};
    return "/vsimem/veldan-geotiff-" + std::to_string(getpid()) + "-" + std::to_string(next++) + ".tif";
}

// The bytes of a memory file, which is then gone; false when there is none.
bool takeMemoryFile(const std::string& name, std::string& bytes) {
    vsi_l_offset length = 0;
    GByte* data = VSIGetMemFileBuffer(name.c_str(), &length, FALSE);
    if (!data) return false;
    bytes.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    VSIUnlink(name.c_str());
    return true;
}

GDALColorEntry entryOf(std::uint32_t colour) {
    // Colours are 0x00BBGGRR.
    return {static_cast<short>(colour & 0xff), static_cast<short>((colour >> 8) & 0xff),
            static_cast<short>((colour >> 16) & 0xff), 255};
}

// The class table's colours; codes without a colour of their own stay
// black, and nodata takes the colour of missing data.
GDALColorTable colourTable() {
    GDALColorTable table;
    const GDALColorEntry none{0, 0, 0, 255};
    for (int value = 0; value <= geoTiffNodata; ++value) table.SetColorEntry(value, &none);
    for (const LandCoverClassInfo& info : landCoverClasses) {
        const GDALColorEntry entry = entryOf(info.colour);
        table.SetColorEntry(info.code < 0 ? geoTiffNodata : info.code, &entry);
    }
    return table;
}

// The names under the cursor, by code from 0; empty for codes without one.
char** categoryNames() {
    CPLStringList names;
    for (LandCoverClass code = 0; code <= highestClassCode; ++code) {
        const LandCoverClassInfo* info = classInfo(code);
        names.AddString(info && info->name ? info->name : "");
    }
    return names.StealList();
}

}  // namespace

std::uint16_t geoTiffValue(LandCoverClass code) {
    return code < 0 || code >= geoTiffNodata ? geoTiffNodata : static_cast<std::uint16_t>(code);
}

bool writeClassGeoTiff(const std::filesystem::path& path, const ClassGeoTiff& layout, const ClassRows& rows,
                       std::string& error) {
    initGdal();
    // Made in memory (the file of a compressed class raster is small) and
    // put in place by replaceFile, which never writes through a link.
    const std::string partial = memoryName();
    const std::string partialAux = partial + ".aux.xml";
    const std::filesystem::path aux = withSuffix(path, ".aux.xml");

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
    options.SetNameValue("COMPRESS", "DEFLATE");
    options.SetNameValue("BIGTIFF", "IF_SAFER");
    CPLErrorReset();
    bool ok = true;
    {
        GDALDatasetUniquePtr dataset(
            driver->Create(partial.c_str(), layout.width, layout.height, 1, GDT_UInt16, options.List()));
        if (!dataset) {
            error = "cannot write " + path.string() + ": " + CPLGetLastErrorMsg();
            VSIUnlink(partial.c_str());
            return false;
        }
        OGRSpatialReference crs;
        crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        double transform[6];
        for (int k = 0; k < 6; ++k) transform[k] = layout.geoTransform[k];
        GDALRasterBand* band = dataset->GetRasterBand(1);
        ok = crs.SetFromUserInput(layout.crs.c_str()) == OGRERR_NONE && dataset->SetSpatialRef(&crs) == CE_None &&
             dataset->SetGeoTransform(transform) == CE_None && band->SetNoDataValue(geoTiffNodata) == CE_None;
        if (ok) {
            const GDALColorTable table = colourTable();
            char** names = categoryNames();
            ok = band->SetColorTable(const_cast<GDALColorTable*>(&table)) == CE_None &&
                 band->SetColorInterpretation(GCI_PaletteIndex) == CE_None && band->SetCategoryNames(names) == CE_None;
            CSLDestroy(names);
        }
        if (!ok) error = "cannot describe " + path.string() + ": " + CPLGetLastErrorMsg();
        std::vector<std::uint16_t> values;
        for (int first = 0; ok && first < layout.height; first += layout.blockSide) {
            const int count = std::min(layout.blockSide, layout.height - first);
            values.assign(static_cast<std::size_t>(count) * layout.width, geoTiffNodata);
            ok = rows(first, count, values, error);
            if (ok && band->RasterIO(GF_Write, 0, first, layout.width, count, values.data(), layout.width, count,
                                     GDT_UInt16, 0, 0, nullptr) != CE_None) {
                error = "cannot write " + path.string() + ": " + CPLGetLastErrorMsg();
                ok = false;
            }
            // A finished strip is compressed now, so a box of any size
            // costs a strip and the compressed file, not GDAL's whole cache.
            if (ok) band->FlushCache();
        }
        if (ok) {
            // Closing writes the last blocks and the side file; a failure
            // there shows only in GDAL's error state.
            CPLErrorReset();
            dataset->FlushCache();
            dataset.reset();
            if (CPLGetLastErrorType() == CE_Failure) {
                error = "cannot write " + path.string() + ": " + CPLGetLastErrorMsg();
                ok = false;
            }
        }
    }
    std::string bytes;
    std::string auxBytes;
    const bool haveAux = takeMemoryFile(partialAux, auxBytes);
    if (!takeMemoryFile(partial, bytes) && ok) {
        error = "cannot write " + path.string() + ": GDAL made no file";
        ok = false;
    }
    // The names first, so that a file in place always has its own beside it.
    ok = ok && (!haveAux || replaceFile(aux.string(), auxBytes, error)) && replaceFile(path.string(), bytes, error);
    return ok;
}

}  // namespace veldan
