#include "gdal/class_geotiff.h"

#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <system_error>

#include "gdal/class_style.h"
#include "gdal/raster_layer.h"

namespace veldan {

namespace {

std::filesystem::path withSuffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

void removeQuietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

GDALColorTable colourTable() {
    GDALColorTable table;
    // Codes without a colour of their own stay transparent.
    const GDALColorEntry none{0, 0, 0, 0};
    for (int value = 0; value <= geoTiffNodata; ++value) table.SetColorEntry(value, &none);
    for (LandCoverClass code = 0; code <= highestClassCode; ++code) {
        std::uint32_t colour = 0;
        if (!classColourOf(code, colour)) continue;
        // Colours are 0x00BBGGRR.
        const GDALColorEntry entry{static_cast<short>(colour & 0xff), static_cast<short>((colour >> 8) & 0xff),
                                   static_cast<short>((colour >> 16) & 0xff), 255};
        table.SetColorEntry(code, &entry);
    }
    std::uint32_t missing = 0;
    classColourOf(missingDataCode, missing);
    const GDALColorEntry grey{static_cast<short>(missing & 0xff), static_cast<short>((missing >> 8) & 0xff),
                              static_cast<short>((missing >> 16) & 0xff), 255};
    table.SetColorEntry(geoTiffNodata, &grey);
    return table;
}

char** categoryNames() {
    CPLStringList names;
    for (LandCoverClass code = 0; code <= highestClassCode; ++code) {
        const char* name = classNameOf(code);
        names.AddString(name ? name : "");
    }
    return names.StealList();
}

}  // namespace

std::uint16_t geoTiffValue(LandCoverClass code) {
    return code < 0 || code >= geoTiffNodata ? geoTiffNodata : static_cast<std::uint16_t>(code);
}

bool writeClassGeoTiff(const std::filesystem::path& path, const ClassGeoTiff& spec, const ClassRows& rows,
                       std::string& error) {
    initGdal();
    const std::filesystem::path partial = withSuffix(path, ".part");
    const std::filesystem::path partialAux = withSuffix(partial, ".aux.xml");
    const std::filesystem::path aux = withSuffix(path, ".aux.xml");
    // Left by a run that was killed; removed, not written through, should it
    // be a link.
    removeQuietly(partial);
    removeQuietly(partialAux);

    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!driver) {
        error = "GDAL has no GeoTIFF driver";
        return false;
    }
    const std::string block = std::to_string(spec.blockSide);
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
            driver->Create(partial.c_str(), spec.width, spec.height, 1, GDT_UInt16, options.List()));
        if (!dataset) {
            error = "cannot write " + path.string() + ": " + CPLGetLastErrorMsg();
            return false;
        }
        OGRSpatialReference crs;
        crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        double transform[6];
        for (int k = 0; k < 6; ++k) transform[k] = spec.geoTransform[k];
        GDALRasterBand* band = dataset->GetRasterBand(1);
        ok = crs.SetFromUserInput(spec.crs.c_str()) == OGRERR_NONE && dataset->SetSpatialRef(&crs) == CE_None &&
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
        for (int first = 0; ok && first < spec.height; first += spec.blockSide) {
            const int count = std::min(spec.blockSide, spec.height - first);
            values.assign(static_cast<std::size_t>(count) * spec.width, geoTiffNodata);
            ok = rows(first, count, values, error);
            if (ok && band->RasterIO(GF_Write, 0, first, spec.width, count, values.data(), spec.width, count,
                                     GDT_UInt16, 0, 0, nullptr) != CE_None) {
                error = "cannot write " + path.string() + ": " + CPLGetLastErrorMsg();
                ok = false;
            }
            // A finished strip is compressed and written now, so a box of
            // any size costs a strip of memory, not GDAL's whole cache.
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
    std::error_code ec;
    if (ok && std::filesystem::exists(partialAux, ec)) {
        std::filesystem::rename(partialAux, aux, ec);
        if (ec) {
            error = "cannot rename " + partialAux.string() + ": " + ec.message();
            ok = false;
        }
    }
    if (ok) {
        std::filesystem::rename(partial, path, ec);
        if (ec) {
            error = "cannot rename " + partial.string() + " to " + path.filename().string() + ": " + ec.message();
            ok = false;
        }
    }
    if (!ok) {
        removeQuietly(partial);
        // Left by a run that was killed; removed, not written through, should it
        // be a link.
        removeQuietly(partial);
        removeQuietly(partialAux);
    }
    return ok;
}

}  // namespace veldan
