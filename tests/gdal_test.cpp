// The GDAL bridge: class maps, rasters resampled onto tiles, tiles and maps
// out to GeoTIFF. Every raster here is made by the test through GDAL.
#include <fcntl.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "export/map_geotiff.h"
#include "gdal/class_geotiff.h"
#include "gdal/class_map.h"
#include "gdal/raster_layer.h"
#include "gdal/viewer_crs.h"
#include "landcover/land_cover_classes.h"
#include "landcover/tile_format.h"
#include "landcover/tile_reader.h"
#include "support/files.h"
#include "support/tile_writer.h"
#include "support/wait.h"
#include "veldan_render/render_arguments.h"
#include "veldan_render/render_map.h"
#include "veldan_tiles/gmt_landmask.h"
#include "veldan_tiles/raster_layers.h"
#include "veldan_tiles/tile_assembly.h"
#include "veldan_tiles/tile_build.h"
#include "veldan_tiles/tile_export.h"

extern char** environ;

namespace veldan {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::TempWorkingDirectory;

constexpr double second = 1.0 / 3600.0;

// A one-band raster written through GDAL: value(column, row) from the
// top-left cell, each from 0.
void writeRaster(const fs::path& path, int width, int height, const std::vector<double>& transform, const char* crs,
                 const std::function<int(int, int)>& value, GDALDataType type = GDT_Byte) {
    initGdal();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), width, height, 1, type, nullptr));
    ASSERT_TRUE(dataset) << path;
    double gt[6];
    std::copy(transform.begin(), transform.end(), gt);
    dataset->SetGeoTransform(gt);
    if (crs) {
        OGRSpatialReference srs;
        srs.SetFromUserInput(crs);
        dataset->SetSpatialRef(&srs);
    }
    std::vector<std::int32_t> cells(static_cast<std::size_t>(width) * height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) cells[static_cast<std::size_t>(r) * width + c] = value(c, r);
    ASSERT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, width, height, cells.data(), width, height, GDT_Int32,
                                                  0, 0, nullptr),
              CE_None);
}

// ---------------------------------------------------------------- class maps

TEST(ClassMap, ReadsLinesAndTellsTheLineOfAFault) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {"# from the survey\n50 town\n80 water   # lakes\n\n95 coastal\r\n0 missing\n-1 sea\n7 town+coastal\n",
         nullptr},
        // A byte-order mark, as editors write "UTF-8 with BOM".
        {"\xEF\xBB\xBF"
         "50 town\n80 water\n95 coastal\n0 missing\n-1 sea\n7 town+coastal\n",
         nullptr},
        {"50 town\n\xEF\xBB\xBF"
         "80 water\n",
         "map.txt:2: '\xEF\xBB\xBF"
         "80' is not a whole number"},
        {"50 town\n60 twon\n", "map.txt:2: unknown class word 'twon'"},
        {"50 town\n\n50\n", "map.txt:3: wants a value and a class word"},
        {"5.5 town\n", "map.txt:1: '5.5' is not a whole number"},
        {"50 town coastal\n", "map.txt:1: wants one class word"},
        {"50 town\n50 water\n", "map.txt:2: value 50 is mapped twice"},
        {"1 missing+town\n", "map.txt:1: 'missing' goes with no other word"},
        {"1 land+sea\n", "map.txt:1: a value is land or sea"},
        {"# nothing yet\n\n", "map.txt: names no value"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto map = parseClassMap(c.text, "map.txt", error);
        if (!c.error) {
            ASSERT_TRUE(map) << error;
            EXPECT_EQ(map->values.size(), 6u);
            EXPECT_EQ(map->values.at(50).flags, 8);
            EXPECT_EQ(map->values.at(80).flags, 2);
            EXPECT_EQ(map->values.at(95).flags, 4);
            EXPECT_TRUE(map->values.at(0).missing);
            EXPECT_TRUE(map->values.at(-1).sea);
            EXPECT_EQ(map->values.at(7).flags, 12);
        } else {
            EXPECT_FALSE(map) << c.text;
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        }
    }
}

TEST(ClassMap, BuiltInTablesOfThePublishedLegends) {
    std::string error;
    const auto worldCover = loadClassMap("worldcover", error);
    ASSERT_TRUE(worldCover);
    EXPECT_EQ(worldCover->values.at(50).flags, 8);
    EXPECT_EQ(worldCover->values.at(80).flags, 2);
    EXPECT_TRUE(worldCover->values.at(0).missing);
    EXPECT_EQ(worldCover->values.count(10), 0u);  // tree cover adds nothing

    const auto corine = loadClassMap("corine", error);
    ASSERT_TRUE(corine);
    // Grid code k is the k-th class: 1 continuous urban fabric, 30
    // beaches, 41 water bodies, 44 sea and ocean.
    for (const auto& [grid, code] : {std::pair{1, 111}, {30, 331}, {41, 512}, {44, 523}, {43, 522}}) {
        EXPECT_EQ(corine->values.at(grid).flags, corine->values.at(code).flags) << grid;
        EXPECT_EQ(corine->values.at(grid).sea, corine->values.at(code).sea) << grid;
    }
    EXPECT_EQ(corine->values.at(111).flags, 8);
    EXPECT_EQ(corine->values.at(331).flags, 4);
    EXPECT_EQ(corine->values.at(522).flags, 6);
    EXPECT_TRUE(corine->values.at(523).sea);
    EXPECT_TRUE(corine->values.at(48).missing);

    EXPECT_FALSE(loadClassMap("no-such-table-or-file", error));
    EXPECT_NE(error.find("worldcover, corine, codes"), std::string::npos) << error;
}

// ------------------------------------------------------------ resampling

// A 3-second grid of samples around 9.1 E, 49.9 N.
SampleGrid smallGrid(int columns, int rows) { return {9.1, 49.9, 3 * second, 3 * second, columns, rows}; }

TEST(Resample, MajorityOfClassesInEachSampleCell) {
    TempWorkingDirectory cwd;
    // One-second cells whose edges fall on the edges of the samples' cells,
    // so each sample's cell holds exactly 3 x 3 of them.
    const double west = 9.1 - 1.5 * second;
    const double north = 49.9 + 1.5 * second;
    // Sample (0, 0): 5 town, 4 water: town. Sample (1, 0): 4 town, 3 water,
    // 2 coastal: town. Sample (2, 0): 4 town and five values the map does
    // not name, all different: a majority of raw values would say town,
    // the majority of classes says nothing.
    const int cells[3][9] = {{50, 50, 50, 50, 50, 80, 80, 80, 80},
                             {50, 50, 50, 50, 80, 80, 80, 95, 95},
                             {50, 50, 50, 50, 10, 20, 30, 40, 60}};
    writeRaster("fine.tif", 9, 3, {west, second, 0, north, 0, -second}, "EPSG:4326",
                [&](int c, int r) { return cells[c / 3][r * 3 + c % 3]; });
    std::string error;
    const ClassMap map = *parseClassMap("50 town\n80 water\n95 coastal\n", "map", error);
    Resampled result;
    ASSERT_TRUE(resampleOntoGrid("fine.tif", map, LayerRole::overlay, smallGrid(4, 1), result, error)) << error;
    EXPECT_TRUE(result.majority);
    ASSERT_EQ(result.samples.size(), 4u);
    EXPECT_EQ(result.samples[0], 8);
    EXPECT_EQ(result.samples[1], 8);
    EXPECT_EQ(result.samples[2], 0);
    EXPECT_EQ(result.samples[3], missingSample);  // beyond the raster

    // A source as coarse as the grid takes the nearest cell.
    writeRaster("same.tif", 4, 1, {west, 3 * second, 0, north, 0, -3 * second}, "EPSG:4326",
                [](int c, int) { return c == 1 ? 50 : 80; });
    ASSERT_TRUE(resampleOntoGrid("same.tif", map, LayerRole::source, smallGrid(4, 1), result, error)) << error;
    EXPECT_FALSE(result.majority);
    EXPECT_EQ(result.samples, (std::vector<std::uint8_t>{2, 8, 2, 2}));
}

// A town square of whole sample cells, in the 3-second tile e009n49:
// sample columns 400 to 409 and rows 300 to 309 from its north-west corner.
constexpr int townWest = 400, townEast = 409, townNorth = 300, townSouth = 309;

bool inTown(double lon, double lat) {
    return lon > 9 + (townWest - 0.5) * 3 * second && lon < 9 + (townEast + 0.5) * 3 * second &&
           lat < 50 - (townNorth - 0.5) * 3 * second && lat > 50 - (townSouth + 0.5) * 3 * second;
}

// Land in the west half of the tile, sea in the east half from column 600.
CodeGrid landAndSea() {
    CodeGrid codes{1201, 1201, std::vector<std::int16_t>(1201 * 1201, landCode)};
    for (int r = 0; r < 1201; ++r)
        for (int c = 600; c < 1201; ++c) codes.code(r, c) = seaCode;
    return codes;
}

TEST(Overlay, TownSquareLandsOnItsSamplesFromGeographicAndProjectedSources) {
    TempWorkingDirectory cwd;
    // Geographic: half-second cells, 50 in the square, 10 (nothing) around.
    const double west = 9.3;
    const double north = 49.8;
    const double cell = 0.5 * second;
    writeRaster("geographic.tif", 720, 720, {west, cell, 0, north, 0, -cell}, "EPSG:4326",
                [&](int c, int r) { return inTown(west + (c + 0.5) * cell, north - (r + 0.5) * cell) ? 50 : 10; });
    // Projected: 10 m cells of UTM zone 32 over the same place, 50 where
    // the cell's centre lies in the square.
    OGRSpatialReference utm;
    utm.SetFromUserInput("EPSG:32632");
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRSpatialReference wgs84;
    wgs84.SetFromUserInput("EPSG:4326");
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> toLonLat(OGRCreateCoordinateTransformation(&utm, &wgs84));
    std::unique_ptr<OGRCoordinateTransformation> toUtm(OGRCreateCoordinateTransformation(&wgs84, &utm));
    double x0 = 9.337;
    double y0 = 49.746;
    toUtm->Transform(1, &x0, &y0);
    x0 = std::floor(x0 / 10) * 10;
    y0 = std::floor(y0 / 10) * 10;
    const int side = 300;  // 3 km
    writeRaster("projected.tif", side, side, {x0 - 1500, 10, 0, y0 + 1500, 0, -10}, "EPSG:32632", [&](int c, int r) {
        double x = x0 - 1500 + (c + 0.5) * 10;
        double y = y0 + 1500 - (r + 0.5) * 10;
        toLonLat->Transform(1, &x, &y);
        return inTown(x, y) ? 50 : 10;
    });

    std::string error;
    RasterLayers layers;
    for (const char* source : {"geographic.tif", "projected.tif"}) {
        SCOPED_TRACE(source);
        ASSERT_TRUE(prepareRasterLayers(std::nullopt, {{source, "worldcover"}}, {9, 10, 49, 50}, layers, error))
            << error;
        CodeGrid codes = landAndSea();
        ASSERT_TRUE(applyRasterLayers(layers, {9, 49}, codes, error)) << error;
        int town = 0;
        for (int r = 0; r < 1201; ++r) {
            for (int c = 0; c < 600; ++c) {
                const bool expected = c >= townWest && c <= townEast && r >= townNorth && r <= townSouth;
                // The projected raster's cells cross the samples' edges; a
                // sample on the square's rim may go either way.
                const bool rim = (c == townWest || c == townEast || r == townNorth || r == townSouth);
                if (source == std::string("projected.tif") && rim) continue;
                EXPECT_EQ(codes.code(r, c), expected ? townCode : landCode) << r << ", " << c;
                town += codes.code(r, c) == townCode;
            }
        }
        EXPECT_GE(town, 64);
        for (int r = 0; r < 1201; ++r)
            for (int c = 600; c < 1201; ++c) ASSERT_EQ(codes.code(r, c), seaCode);
    }
}

TEST(Overlay, FlagsAddUpOverLandAndInlandWaterAndNeverOverSea) {
    TempWorkingDirectory cwd;
    // Three-second cells on the samples of tile e009n49, in bands of rows:
    // town, coastal, water, then nodata; a second overlay makes the top
    // half of the town band coastal as well.
    const std::vector<double> onSamples{9 - 1.5 * second, 3 * second, 0, 50 + 1.5 * second, 0, -3 * second};
    writeRaster("flags.tif", 1201, 1201, onSamples, "EPSG:4326", [](int, int r) {
        return r < 300 ? 50 : r < 600 ? 95 : r < 900 ? 80 : 255;
    });
    GDALDatasetUniquePtr(GDALDataset::Open("flags.tif", GDAL_OF_UPDATE))->GetRasterBand(1)->SetNoDataValue(255);
    writeRaster("coast.tif", 1201, 1201, onSamples, "EPSG:4326", [](int, int r) { return r < 150 ? 1 : 0; });
    std::ofstream("coast.txt") << "1 coastal\n";
    std::string error;
    RasterLayers layers;
    ASSERT_TRUE(prepareRasterLayers(std::nullopt, {{"flags.tif", "worldcover"}, {"coast.tif", "coast.txt"}},
                                    {9, 10, 49, 50}, layers, error))
        << error;
    // Base codes by columns: land, sea, inland water.
    CodeGrid codes{1201, 1201, std::vector<std::int16_t>(1201 * 1201)};
    for (int r = 0; r < 1201; ++r)
        for (int c = 0; c < 1201; ++c) codes.code(r, c) = c < 400 ? landCode : c < 800 ? seaCode : inlandWaterCode;
    ASSERT_TRUE(applyRasterLayers(layers, {9, 49}, codes, error)) << error;
    struct Band {
        int row;
        LandCoverClass land, sea, water;
    };
    const Band bands[] = {{0, townCoastalCode, seaCode, townCoastalWaterCode},
                          {200, townCode, seaCode, townInlandWaterCode},
                          {400, coastalCode, seaCode, coastalInlandWaterCode},
                          {700, inlandWaterCode, seaCode, inlandWaterCode},
                          {1000, landCode, seaCode, inlandWaterCode}};
    for (const Band& band : bands) {
        EXPECT_EQ(codes.code(band.row, 100), band.land) << band.row;
        EXPECT_EQ(codes.code(band.row, 500), band.sea) << band.row;
        EXPECT_EQ(codes.code(band.row, 1000), band.water) << band.row;
    }
    // No code without a colour of its own anywhere.
    for (const std::int16_t code : codes.codes) ASSERT_TRUE(code == seaCode || code % 2 == 0) << code;
}

// ------------------------------------------------------------------ sources

// Raw bytes into a one-band Byte raster made by driver with options, on
// the 3-second samples of smallGrid; nodata as given.
void writeBytes(const fs::path& path, const char* driverName, const std::vector<GByte>& cells, int width,
                const char* const* options, double nodata) {
    initGdal();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
    ASSERT_TRUE(driver) << driverName;
    const int height = static_cast<int>(cells.size()) / width;
    GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), width, height, 1, GDT_Byte, const_cast<char**>(options)));
    ASSERT_TRUE(dataset) << path << ": " << CPLGetLastErrorMsg();
    double gt[6] = {9.1 - 1.5 * second, 3 * second, 0, 49.9 + 1.5 * second, 0, -3 * second};
    dataset->SetGeoTransform(gt);
    OGRSpatialReference srs;
    srs.SetFromUserInput("EPSG:4326");
    dataset->SetSpatialRef(&srs);
    dataset->GetRasterBand(1)->SetNoDataValue(nodata);
    ASSERT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, width, height, const_cast<GByte*>(cells.data()),
                                                  width, height, GDT_Byte, 0, 0, nullptr),
              CE_None);
}

TEST(Source, SignedBytesReadAsSignedWithTheirNodata) {
    TempWorkingDirectory cwd;
    // -128 (nodata), -2, 50 and 100 as the bytes a signed-byte file holds.
    const std::vector<GByte> cells{0x80, 0xFE, 50, 100};
    const char* const tiffOptions[] = {"PIXELTYPE=SIGNEDBYTE", nullptr};
    writeBytes("signed.tif", "GTiff", cells, 4, tiffOptions, -128);
    std::vector<std::string> sources{"signed.tif"};
    // A NetCDF byte is signed too.
    if (GetGDALDriverManager()->GetDriverByName("netCDF")) {
        writeBytes("signed.nc", "netCDF", cells, 4, tiffOptions, -128);
        sources.push_back("signed.nc");
    }
    std::string error;
    const ClassMap map = *parseClassMap("-2 sea\n50 town\n128 town\n254 sea\n", "map", error);
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        Resampled result;
        ASSERT_TRUE(resampleOntoGrid(source, map, LayerRole::source, smallGrid(4, 1), result, error)) << error;
        EXPECT_EQ(result.samples, (std::vector<std::uint8_t>{missingSample, 1, 8, 0}));
    }
    // Unsigned bytes with a nodata of -128 have none: 128 is a value.
    writeBytes("unsigned.tif", "GTiff", cells, 4, nullptr, -128);
    Resampled result;
    ASSERT_TRUE(resampleOntoGrid("unsigned.tif", map, LayerRole::source, smallGrid(4, 1), result, error)) << error;
    EXPECT_EQ(result.samples, (std::vector<std::uint8_t>{8, 1, 8, 0}));
}

TEST(Source, FloatingPointNodataComparedAsTheSourceStoresIt) {
    TempWorkingDirectory cwd;
    // The nodata of a Float32 raster as its metadata often gives it: the
    // float's value rounded to a few digits, which no double cell equals.
    const double nodataText = -3.4028e38;
    struct Case {
        const char* name;
        GDALDataType type;
    };
    for (const Case& c : {Case{"f32.tif", GDT_Float32}, Case{"f64.tif", GDT_Float64}}) {
        SCOPED_TRACE(c.name);
        initGdal();
        GDALDatasetUniquePtr dataset(
            GetGDALDriverManager()->GetDriverByName("GTiff")->Create(c.name, 4, 1, 1, c.type, nullptr));
        double gt[6] = {9.1 - 1.5 * second, 3 * second, 0, 49.9 + 1.5 * second, 0, -3 * second};
        dataset->SetGeoTransform(gt);
        OGRSpatialReference srs;
        srs.SetFromUserInput("EPSG:4326");
        dataset->SetSpatialRef(&srs);
        dataset->GetRasterBand(1)->SetNoDataValue(nodataText);
        double cells[4] = {nodataText, 50.0, 50.5, std::nan("")};
        ASSERT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 4, 1, cells, 4, 1, GDT_Float64, 0, 0, nullptr),
                  CE_None);
        dataset.reset();
        std::string error;
        const ClassMap map = *parseClassMap("50 town\n", "map", error);
        Resampled result;
        ASSERT_TRUE(resampleOntoGrid(c.name, map, LayerRole::source, smallGrid(4, 1), result, error)) << error;
        // 50.5 is no value of the map: land.
        EXPECT_EQ(result.samples, (std::vector<std::uint8_t>{missingSample, 8, 0, missingSample}));
    }
}

TEST(Source, NodataIsMissingDataFromASourceAndAddsNothingFromAnOverlay) {
    TempWorkingDirectory cwd;
    // Town over the tile's north half, a nodata block over its south half.
    const std::vector<double> onSamples{9 - 1.5 * second, 3 * second, 0, 50 + 1.5 * second, 0, -3 * second};
    writeRaster("town.tif", 1201, 1201, onSamples, "EPSG:4326", [](int, int r) { return r < 600 ? 50 : 255; });
    GDALDatasetUniquePtr(GDALDataset::Open("town.tif", GDAL_OF_UPDATE))->GetRasterBand(1)->SetNoDataValue(255);
    std::string error;
    RasterLayers layers;
    ASSERT_TRUE(prepareRasterLayers(std::nullopt, {{"town.tif", "worldcover"}}, {9, 10, 49, 50}, layers, error))
        << error;
    CodeGrid codes = landAndSea();
    ASSERT_TRUE(applyRasterLayers(layers, {9, 49}, codes, error)) << error;
    EXPECT_EQ(codes.code(100, 100), townCode);
    EXPECT_EQ(codes.code(900, 100), landCode);
    EXPECT_EQ(codes.code(900, 1000), seaCode);

    ASSERT_TRUE(prepareRasterLayers(RasterLayerArgument{"town.tif", "worldcover"}, {}, {9, 10, 49, 50}, layers, error))
        << error;
    CodeGrid fromSource;
    ASSERT_TRUE(applyRasterLayers(layers, {9, 49}, fromSource, error)) << error;
    EXPECT_EQ(fromSource.code(100, 100), townCode);
    EXPECT_EQ(fromSource.code(900, 100), missingDataCode);
    EXPECT_EQ(fromSource.code(900, 1000), missingDataCode);
}

// Where a square of town lies in a tile's samples: how many, and their
// middle in sample rows and columns.
struct TownPlace {
    int count = 0;
    double row = 0.0;
    double column = 0.0;
};

TownPlace townPlace(const CodeGrid& codes) {
    TownPlace place;
    for (int r = 0; r < codes.rows; ++r)
        for (int c = 0; c < codes.columns; ++c)
            if (codes.code(r, c) == townCode) ++place.count, place.row += r, place.column += c;
    if (place.count) place.row /= place.count, place.column /= place.count;
    return place;
}

TEST(Source, OtherDatumsLandWhereAWgs84CopyPutsThem) {
    TempWorkingDirectory cwd;
    // A town square of 2 km in tile w002n52 (6-second samples), in WGS 84:
    // sample columns 280 to 297 and rows 460 to 483, its edges 0.15 of a
    // sample inside the rim's cells, so that even a corner sample is
    // mostly town.
    const double west = -2 + (280 - 0.35) / 600, east = -2 + (297 + 0.35) / 600;
    const double north = 53 - (460 - 0.35) / 1200, south = 53 - (483 + 0.35) / 1200;
    const auto inSquare = [&](double lon, double lat) {
        return lon > west && lon < east && lat > south && lat < north;
    };
    const double cell = 0.5 * second;
    const double x0 = -1.6, y0 = 52.7;
    writeRaster("wgs84.tif", 1440, 1440, {x0, cell, 0, y0, 0, -cell}, "EPSG:4326",
                [&](int c, int r) { return inSquare(x0 + (c + 0.5) * cell, y0 - (r + 0.5) * cell) ? 50 : 10; });
    // The same square in projected systems on three datums, 10 m cells
    // placed through PROJ's own transformation to WGS 84.
    const char* crsList[] = {"EPSG:27700", "EPSG:32630", "EPSG:25830"};  // OSGB36, WGS 84, ETRS89
    OGRSpatialReference geographic;
    geographic.SetFromUserInput("EPSG:4326");
    geographic.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    for (const char* crs : crsList) {
        OGRSpatialReference projected;
        projected.SetFromUserInput(crs);
        projected.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        std::unique_ptr<OGRCoordinateTransformation> toLonLat(
            OGRCreateCoordinateTransformation(&projected, &geographic));
        std::unique_ptr<OGRCoordinateTransformation> toProjected(
            OGRCreateCoordinateTransformation(&geographic, &projected));
        double cx = (west + east) / 2, cy = (south + north) / 2;
        toProjected->Transform(1, &cx, &cy);
        cx = std::floor(cx / 10) * 10;
        cy = std::floor(cy / 10) * 10;
        const std::string name = std::string(crs + 5) + ".tif";
        writeRaster(name, 500, 500, {cx - 2500, 10, 0, cy + 2500, 0, -10}, crs, [&](int c, int r) {
            double x = cx - 2500 + (c + 0.5) * 10;
            double y = cy + 2500 - (r + 0.5) * 10;
            toLonLat->Transform(1, &x, &y);
            return inSquare(x, y) ? 50 : 10;
        });
    }
    std::string error;
    RasterLayers layers;
    const TileCorner tile{-2, 52};
    ASSERT_TRUE(
        prepareRasterLayers(RasterLayerArgument{"wgs84.tif", "worldcover"}, {}, {-2, -1, 52, 53}, layers, error))
        << error;
    CodeGrid expected;
    ASSERT_TRUE(applyRasterLayers(layers, tile, expected, error)) << error;
    const TownPlace want = townPlace(expected);
    EXPECT_EQ(want.count, 18 * 24);
    EXPECT_NEAR(want.column, 288.5, 0.01);
    EXPECT_NEAR(want.row, 471.5, 0.01);
    for (const char* crs : crsList) {
        SCOPED_TRACE(crs);
        ASSERT_TRUE(prepareRasterLayers(RasterLayerArgument{std::string(crs + 5) + ".tif", "worldcover"}, {},
                                        {-2, -1, 52, 53}, layers, error))
            << error;
        CodeGrid codes;
        ASSERT_TRUE(applyRasterLayers(layers, tile, codes, error)) << error;
        const TownPlace got = townPlace(codes);
        // OSGB36 sampled in its own longitudes would lie 0.9 of a sample
        // east and 0.45 north of its place.
        EXPECT_EQ(got.count, want.count);
        EXPECT_NEAR(got.column, want.column, 0.05);
        EXPECT_NEAR(got.row, want.row, 0.05);
    }
}

// A raster of 300 x 200 cells with no geotransform, tied to WGS 84 by
// points on a grid of side x side (corners and edges included) and, with
// few points, its middle as well: a little rotated and, when wavy, bent.
// Stripes of town every 20 columns and rows.
void writeGcpRaster(const fs::path& path, int side, bool wavy) {
    initGdal();
    GDALDatasetUniquePtr dataset(
        GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), 300, 200, 1, GDT_Byte, nullptr));
    ASSERT_TRUE(dataset);
    std::vector<GDAL_GCP> points(static_cast<std::size_t>(side * side) + (side == 2));
    GDALInitGCPs(static_cast<int>(points.size()), points.data());
    for (std::size_t k = 0; k < points.size(); ++k) {
        const bool middle = k == static_cast<std::size_t>(side * side);
        const double pixel = middle ? 150 : 300.0 * (k % side) / (side - 1);
        const double line = middle ? 100 : 200.0 * (k / side) / (side - 1);
        points[k].dfGCPPixel = pixel;
        points[k].dfGCPLine = line;
        points[k].dfGCPX = 9.2 + pixel * 0.0008 + line * 0.0001 + (wavy ? 0.004 * std::sin(pixel / 30) : 0.0);
        points[k].dfGCPY = 49.8 - line * 0.0008 + pixel * 0.00012 + (wavy ? 0.003 * std::sin(line / 25) : 0.0);
    }
    OGRSpatialReference srs;
    srs.SetFromUserInput("EPSG:4326");
    ASSERT_EQ(dataset->SetGCPs(static_cast<int>(points.size()), points.data(), &srs), CE_None);
    GDALDeinitGCPs(static_cast<int>(points.size()), points.data());
    std::vector<GByte> cells(300 * 200);
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 300; ++c) cells[r * 300 + c] = (c / 20 + r / 20) % 2 ? 50 : 10;
    ASSERT_EQ(
        dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 300, 200, cells.data(), 300, 200, GDT_Byte, 0, 0, nullptr),
        CE_None);
}

// The codes gdalwarp gives the 3-second tile e009n49 from path, nearest
// cell, with more arguments as given.
std::vector<std::int16_t> gdalwarpCodes(const fs::path& path, const std::vector<std::string>& more) {
    CPLStringList args;
    for (const std::string& a :
         {std::string("-t_srs"), std::string("EPSG:4326"), std::string("-r"), std::string("near"), std::string("-ts"),
          std::string("1201"), std::string("1201"), std::string("-te"), std::to_string(9 - 1.5 * second),
          std::to_string(49 - 1.5 * second), std::to_string(10 + 1.5 * second), std::to_string(50 + 1.5 * second),
          std::string("-dstnodata"), std::string("255"), std::string("-overwrite")})
        args.AddString(a.c_str());
    for (const std::string& a : more) args.AddString(a.c_str());
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(args.List(), nullptr);
    GDALDatasetH source = GDALOpen(path.c_str(), GA_ReadOnly);
    GDALDatasetH warped = GDALWarp("warped.tif", nullptr, 1, &source, options, nullptr);
    GDALWarpAppOptionsFree(options);
    GDALClose(source);
    std::vector<std::int16_t> codes;
    if (!warped) return codes;
    std::vector<GByte> cells(1201 * 1201);
    const CPLErr read =
        GDALRasterIO(GDALGetRasterBand(warped, 1), GF_Read, 0, 0, 1201, 1201, cells.data(), 1201, 1201, GDT_Byte, 0, 0);
    GDALClose(warped);
    if (read != CE_None) return codes;
    for (const GByte cell : cells) codes.push_back(cell == 255 ? missingDataCode : cell == 50 ? townCode : landCode);
    return codes;
}

TEST(Source, GroundControlPointsPlaceARasterAsGdalwarpDoes) {
    TempWorkingDirectory cwd;
    struct Case {
        const char* name;
        int side;
        bool wavy;
        std::vector<std::string> gdalwarp;  // how gdalwarp is told to place it the same way
    };
    // Five points: a polynomial, as gdalwarp places it by default. Many
    // points on a bent raster: a thin plate spline through them all, which
    // no polynomial of theirs follows.
    const Case cases[] = {{"five.tif", 2, false, {}}, {"many.tif", 7, true, {"-tps"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeGcpRaster(c.name, c.side, c.wavy);
        std::string error;
        RasterLayers layers;
        ASSERT_TRUE(prepareRasterLayers(RasterLayerArgument{c.name, "worldcover"}, {}, {9, 10, 49, 50}, layers, error))
            << error;
        if (!c.wavy) {
            EXPECT_NEAR(layers.source->footprint.west, 9.2, 1e-6);
            EXPECT_NEAR(layers.source->footprint.north, 49.8 + 300 * 0.00012, 1e-6);
        }
        CodeGrid codes;
        ASSERT_TRUE(applyRasterLayers(layers, {9, 49}, codes, error)) << error;
        const std::vector<std::int16_t> want = gdalwarpCodes(c.name, c.gdalwarp);
        ASSERT_EQ(want.size(), codes.codes.size());
        int town = 0, differ = 0;
        for (std::size_t k = 0; k < want.size(); ++k) {
            town += want[k] == townCode;
            differ += codes.codes[k] != want[k];
        }
        EXPECT_GT(town, 5000);
        // Both approximate the transformation to an eighth of a sample: a
        // sample on a cell's edge may go either way.
        EXPECT_LT(differ, town / 100) << differ << " of " << town;
        if (c.wavy) {
            // gdalwarp's polynomial puts the bent raster elsewhere.
            const std::vector<std::int16_t> polynomial = gdalwarpCodes(c.name, {});
            int apart = 0;
            for (std::size_t k = 0; k < want.size(); ++k) apart += polynomial[k] != want[k];
            EXPECT_GT(apart, 5 * differ + 100) << apart;
        }
    }
}

TEST(Source, ARasterAcrossThe180thMeridianReachesTheTilesOnBothSides) {
    TempWorkingDirectory cwd;
    // Town within 0.2 degrees of the 180th meridian, land further out: in
    // longitudes 179.5 to 180.5, and in a Mercator of the Pacific.
    const auto nearMeridian = [](double lon) { return std::fabs(std::remainder(lon - 180.0, 360.0)) < 0.2; };
    const double cell = 2 * second;
    writeRaster("across.tif", 1800, 900, {179.5, cell, 0, -16.0, 0, -cell}, "EPSG:4326",
                [&](int c, int) { return nearMeridian(179.5 + (c + 0.5) * cell) ? 50 : 10; });
    OGRSpatialReference mercator;
    mercator.SetFromUserInput("EPSG:3832");
    mercator.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRSpatialReference geographic;
    geographic.SetFromUserInput("EPSG:4326");
    geographic.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> toMercator(OGRCreateCoordinateTransformation(&geographic, &mercator));
    std::unique_ptr<OGRCoordinateTransformation> toLonLat(OGRCreateCoordinateTransformation(&mercator, &geographic));
    double x0 = 179.5, y0 = -16.0;
    toMercator->Transform(1, &x0, &y0);
    writeRaster("pacific.tif", 1100, 1100, {x0, 100, 0, y0, 0, -100}, "EPSG:3832", [&](int c, int r) {
        double x = x0 + (c + 0.5) * 100, y = y0 - (r + 0.5) * 100;
        toLonLat->Transform(1, &x, &y);
        return nearMeridian(x) ? 50 : 10;
    });
    struct Case {
        TileCorner tile;
        int townColumn, landColumn;  // 3-second columns from the tile's west edge
    };
    const Case cases[] = {{{179, -17}, 1100, 900}, {{-180, -17}, 100, 300}};
    for (const char* source : {"across.tif", "pacific.tif"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(source) + " " + std::to_string(c.tile.westEdge));
            std::string error;
            RasterLayers layers;
            const TileRegion region{double(c.tile.westEdge), c.tile.westEdge + 1.0, -17, -16};
            ASSERT_TRUE(prepareRasterLayers(RasterLayerArgument{source, "worldcover"}, {}, region, layers, error))
                << error;
            CodeGrid codes;
            ASSERT_TRUE(applyRasterLayers(layers, c.tile, codes, error)) << error;
            EXPECT_EQ(codes.code(100, c.townColumn), townCode);
            EXPECT_EQ(codes.code(100, c.landColumn), landCode);
        }
    }
}

// --------------------------------------------------------------- round trip

// Codes that change from sample to sample, by the sample's place on the
// globe, so that neighbouring records and tiles agree on their shared edges.
test::TileCodes varied(int westEdge, int southEdge) {
    const TileKind kind = tileKindFor(southEdge);
    return [=](int record, int row, int column) {
        // 3 and 13 have no colour of their own, but a tile may hold them.
        const std::int16_t codes[] = {0, 1, 2, 3, 4, 6, 8, 10, 12, 13, 14, static_cast<std::int16_t>(missingDataCode)};
        const int blockRow = (record - 1) / blocksPerSide;
        const int blockColumn = (record - 1) % blocksPerSide;
        const long y = southEdge * 1200L + blockRow * (blockRows - 1) + row - 1;
        const long x =
            westEdge * 1200L + (blockColumn * (blockColumns(kind) - 1) + column - 1) * (columnSpacingSeconds(kind) / 3);
        return codes[(x / 7 + y / 5 + x * y) % 12];
    };
}

TEST(RoundTrip, ExportedTilesBuiltBackFromTheGeoTiffAreEqualSampleForSample) {
    TempWorkingDirectory cwd;
    // A 3-second and a 6-second tile: the file has 3-second columns, and
    // the 6-second tile's samples are every other one.
    test::writeTile(cwd.path() / "in", 'C', 9, 49, varied(9, 49));
    test::writeTile(cwd.path() / "in", 'C', 9, 50, varied(9, 50));
    const TileRegion region{9, 10, 49, 51};
    ExportResult exported;
    std::string error;
    ASSERT_TRUE(exportTiles(region, "in/drive_c", "box.tif", nullptr, exported, error)) << error;
    EXPECT_EQ(exported.tilesFound, 2);
    EXPECT_FALSE(fs::exists("box.tif.part"));

    RasterLayers layers;
    ChildProcesses children;
    // One column of tiles more to the west, which the GeoTIFF reaches only
    // by half a sample: left alone.
    const TileRegion wider{8, 10, 49, 51};
    ASSERT_TRUE(prepareRasterLayers(RasterLayerArgument{"box.tif", "codes"}, {}, wider, layers, error)) << error;
    const TileBuildRequest request{wider, "out", 2, {}, {}, &layers};
    const TileBuildResult built = buildTiles(request, children, [](const TileBuildProgress&) { return true; });
    ASSERT_TRUE(built.errors.empty()) << built.errors.front();
    EXPECT_EQ(built.progress.built, 2);
    EXPECT_FALSE(fs::exists("out/veldan/e008"));
    for (const char* tile : {"veldan/e009/e009n49.33v", "veldan/e009/e009n50.63v"}) {
        const std::vector<unsigned char> before = readBytes(fs::path("in/drive_c") / tile);
        const std::vector<unsigned char> after = readBytes(fs::path("out") / tile);
        ASSERT_EQ(before.size(), after.size()) << tile;
        const TileKind kind = before.size() == static_cast<std::size_t>(tileFileBytes(TileKind::threeSecond))
                                  ? TileKind::threeSecond
                                  : TileKind::sixSecond;
        int differ = 0;
        for (std::size_t k = 0; k < before.size(); k += 2) {
            if (before[k] == after[k] && before[k + 1] == after[k + 1]) continue;
            if (++differ > 3) continue;
            const std::size_t sample = k / 2;
            const std::size_t perRecord = static_cast<std::size_t>(recordBytes(kind) / 2);
            ADD_FAILURE() << tile << ": record " << sample / perRecord + 1 << ", row "
                          << sample % perRecord / blockColumns(kind) + 1 << ", column "
                          << sample % perRecord % blockColumns(kind) + 1 << ": " << int(before[k]) << " became "
                          << int(after[k]);
        }
        EXPECT_EQ(differ, 0) << tile;
    }
}

TEST(Export, GeoTiffLiesOnTheBoxWithTheClassTable) {
    TempWorkingDirectory cwd;
    test::writeTile(cwd.path(), 'C', 9, 49, test::uniformCodes(townCode));
    std::string error;
    ExportResult exported;
    // The tile east of it is missing: nodata there.
    ASSERT_TRUE(exportTiles({9, 11, 49, 50}, "drive_c", "box.tif", nullptr, exported, error)) << error;
    EXPECT_EQ(exported.tilesMissing, 1);
    GDALDatasetUniquePtr dataset(GDALDataset::Open("box.tif", GDAL_OF_RASTER));
    ASSERT_TRUE(dataset);
    EXPECT_EQ(dataset->GetRasterXSize(), 2401);
    EXPECT_EQ(dataset->GetRasterYSize(), 1201);
    double gt[6];
    ASSERT_EQ(dataset->GetGeoTransform(gt), CE_None);
    EXPECT_NEAR(gt[0], 9 - 1.5 * second, 1e-12);
    EXPECT_NEAR(gt[1], 3 * second, 1e-15);
    EXPECT_NEAR(gt[3], 50 + 1.5 * second, 1e-12);
    EXPECT_NEAR(gt[5], -3 * second, 1e-15);
    const OGRSpatialReference* srs = dataset->GetSpatialRef();
    ASSERT_TRUE(srs);
    EXPECT_STREQ(srs->GetAuthorityName(nullptr), "EPSG");
    EXPECT_STREQ(srs->GetAuthorityCode(nullptr), "4326");
    GDALRasterBand* band = dataset->GetRasterBand(1);
    EXPECT_EQ(band->GetRasterDataType(), GDT_Byte);
    int hasNodata = 0;
    EXPECT_EQ(band->GetNoDataValue(&hasNodata), 15);
    EXPECT_TRUE(hasNodata);
    EXPECT_EQ(band->GetColorInterpretation(), GCI_PaletteIndex);
    const GDALColorTable* table = band->GetColorTable();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->GetColorEntryCount(), 16);
    const GDALColorEntry* town = table->GetColorEntry(townCode);  // 0x2020F0 is red F0, green 20, blue 20
    EXPECT_EQ(town->c1, 0xF0);
    EXPECT_EQ(town->c2, 0x20);
    EXPECT_EQ(town->c3, 0x20);
    char** names = band->GetCategoryNames();
    ASSERT_TRUE(names);
    EXPECT_EQ(CSLCount(names), 16);
    EXPECT_STREQ(names[townCode], "Town");
    EXPECT_STREQ(names[coastalCode], "Coastal area");
    EXPECT_STREQ(names[townCoastalWaterCode], "Town, coastal area and inland water");
    EXPECT_STREQ(names[3], "") << "no class";
    EXPECT_STREQ(names[15], "Missing data");
    std::uint8_t cells[3] = {0, 0, 0};
    ASSERT_EQ(band->RasterIO(GF_Read, 1199, 600, 3, 1, cells, 3, 1, GDT_Byte, 0, 0, nullptr), CE_None);
    EXPECT_EQ(cells[0], townCode);
    // 10 E, where the viewer reads the missing tile's west edge.
    EXPECT_EQ(cells[1], 15);
    // Overviews down to a block, each cell the most common class of its
    // four: town west of 10 E, nodata east of it.
    ASSERT_EQ(band->GetOverviewCount(), 4);
    GDALRasterBand* overview = band->GetOverview(0);
    EXPECT_EQ(overview->GetXSize(), 1200);
    ASSERT_EQ(overview->RasterIO(GF_Read, 598, 300, 3, 1, cells, 3, 1, GDT_Byte, 0, 0, nullptr), CE_None);
    EXPECT_EQ(cells[0], townCode);
    EXPECT_EQ(cells[2], 15);
}

TEST(Export, ABoxAcrossTheAntimeridianIsOneGeoTiffEastOfTheDateLine) {
    TempWorkingDirectory cwd;
    test::writeTile(cwd.path(), 'C', 179, -17, test::uniformCodes(landCode));
    test::writeTile(cwd.path(), 'C', 180, -17, test::uniformCodes(seaCode));  // w180s17
    std::string error;
    const auto region = parseTileRegion("179/-179/-17/-16", error);
    ASSERT_TRUE(region) << error;
    ExportResult exported;
    ASSERT_TRUE(exportTiles(*region, "drive_c", "box.tif", nullptr, exported, error)) << error;
    EXPECT_EQ(exported.tilesFound, 2);
    GDALDatasetUniquePtr dataset(GDALDataset::Open("box.tif", GDAL_OF_RASTER));
    ASSERT_TRUE(dataset);
    EXPECT_EQ(dataset->GetRasterXSize(), 2401);
    double gt[6];
    ASSERT_EQ(dataset->GetGeoTransform(gt), CE_None);
    EXPECT_NEAR(gt[0], 179 - 1.5 * second, 1e-9);
    std::uint16_t cells[2] = {0, 0};
    GDALRasterBand* band = dataset->GetRasterBand(1);
    ASSERT_EQ(band->RasterIO(GF_Read, 600, 600, 1, 1, &cells[0], 1, 1, GDT_UInt16, 0, 0, nullptr), CE_None);
    ASSERT_EQ(band->RasterIO(GF_Read, 1800, 600, 1, 1, &cells[1], 1, 1, GDT_UInt16, 0, 0, nullptr), CE_None);
    EXPECT_EQ(cells[0], landCode) << "179.5 E";
    EXPECT_EQ(cells[1], seaCode) << "179.5 W, as 180.5 E";
}

// ------------------------------------------------------------ render GeoTIFF

TEST(RenderGeoTiff, MapRasterLiesWhereItsCellsWereSampled) {
    TempWorkingDirectory cwd;
    std::ofstream(cwd.path() / "DRIVE.DAT") << "C\n";
    for (int west = 9; west <= 10; ++west)
        for (int south = 50; south <= 51; ++south)
            test::writeTile(cwd.path(), 'C', west, south, [](int record, int row, int column) {
                return static_cast<std::int16_t>((record * 131 + row * 17 + column * 3) % 1000);
            });
    std::string error;
    const auto arguments = parseRenderArguments(
        {"--centre", "10.2,51.1", "--length", "100", "--out", "map.tif", "--classes", "map.txt"}, error);
    ASSERT_TRUE(arguments) << error;
    ASSERT_EQ(runRender(*arguments, stderr, false), renderOk);

    std::ifstream text("map.txt");
    int n = 0;
    text >> n;
    ASSERT_EQ(n, 400);
    std::vector<int> classes(static_cast<std::size_t>(n) * n);
    for (int& code : classes) text >> code;

    GDALDatasetUniquePtr dataset(GDALDataset::Open("map.tif", GDAL_OF_RASTER));
    ASSERT_TRUE(dataset);
    ASSERT_EQ(dataset->GetRasterXSize(), n);
    const OGRSpatialReference* srs = dataset->GetSpatialRef();
    ASSERT_TRUE(srs);
    // Named, bound to WGS 84 in the side file; the file's own keys have the
    // projection on the sphere alone.
    EXPECT_STREQ(srs->GetName(), "veldan map 51.1N 10.2E: spherical Cassini of WGS 84");
    EXPECT_NEAR(srs->GetProjParm(SRS_PP_LATITUDE_OF_ORIGIN), 51.1, 1e-12);
    EXPECT_NEAR(srs->GetProjParm(SRS_PP_CENTRAL_MERIDIAN), 10.2, 1e-12);
    EXPECT_NEAR(srs->GetSemiMajor(), viewerSphereRadiusMetres, 1e-3);
    double gt[6];
    ASSERT_EQ(dataset->GetGeoTransform(gt), CE_None);
    // 100 km over 400 cells: 250 m each, the first centred 50 km west of
    // the centre meridian and 50 km north of the centre.
    EXPECT_NEAR(gt[1], 250.0, 1e-6);
    EXPECT_NEAR(gt[5], -250.0, 1e-6);
    EXPECT_NEAR(gt[0], -50000.0 - 125.0, 1e-3);
    EXPECT_NEAR(gt[3], 50000.0 + 125.0, 1e-3);
    GDALRasterBand* band = dataset->GetRasterBand(1);
    ASSERT_TRUE(band->GetColorTable());
    EXPECT_EQ(band->GetColorTable()->GetColorEntry(seaCode)->c3, 0xFF);  // 0xFF4040: blue FF
    ASSERT_TRUE(band->GetCategoryNames());
    EXPECT_STREQ(band->GetCategoryNames()[seaCode], "Sea");

    std::vector<std::uint16_t> cells(static_cast<std::size_t>(n) * n);
    ASSERT_EQ(band->RasterIO(GF_Read, 0, 0, n, n, cells.data(), n, n, GDT_UInt16, 0, 0, nullptr), CE_None);
    for (std::size_t k = 0; k < cells.size(); ++k) ASSERT_EQ(cells[k], geoTiffValue(classes[k])) << k;

    // Cell centres taken back to longitude and latitude by PROJ, then looked
    // up in the tiles: the code the map holds there.
    OGRSpatialReference geographic;
    geographic.SetFromUserInput(viewerGeographicCrs);
    geographic.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> inverse(OGRCreateCoordinateTransformation(srs, &geographic));
    ASSERT_TRUE(inverse);
    LookupState lookup;
    for (const auto& [row, column] : {std::pair{0, 0},
                                      {0, 399},
                                      {399, 0},
                                      {399, 399},
                                      {200, 200},
                                      {17, 321},
                                      {250, 33},
                                      {123, 301},
                                      {380, 190},
                                      {64, 128}}) {
        double x = gt[0] + (column + 0.5) * gt[1];
        double y = gt[3] + (row + 0.5) * gt[5];
        ASSERT_TRUE(inverse->Transform(1, &x, &y));
        LandCoverClass code = 0;
        std::int32_t status = 0;
        readLandCover(lookup, x, y, code, status);
        EXPECT_EQ(status, lookupOk);
        EXPECT_EQ(code, classes[static_cast<std::size_t>(row) * n + column]) << row << ", " << column;
    }
}

// ---------------------------------------------------------------- bad input

// veldan-tiles started with args, its standard error into log.
pid_t startTiles(const std::vector<std::string>& args, const fs::path& log) {
    std::vector<std::string> strings{VELDAN_TILES_PROGRAM};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

int exitStatusOf(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runTiles(const std::vector<std::string>& args, std::string& error) {
    const WorkDirectory scratch;
    const fs::path log = scratch.path() / "stderr";
    const pid_t pid = startTiles(args, log);
    if (pid < 0) return -1;
    const int status = exitStatusOf(pid);
    const std::vector<unsigned char> text = readBytes(log);
    error.assign(text.begin(), text.end());
    return status;
}

// A raster of width x height cells over the box 9/10/49/50 whose blocks
// are never written: GDAL reads them as zeros without a byte on disk.
void writeSparse(const fs::path& path, int width, int height) {
    initGdal();
    const char* const options[] = {"SPARSE_OK=TRUE",  "TILED=YES",   "BLOCKXSIZE=4096",
                                   "BLOCKYSIZE=4096", "BIGTIFF=YES", nullptr};
    GDALDatasetUniquePtr dataset(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
        path.c_str(), width, height, 1, GDT_Byte, const_cast<char**>(options)));
    ASSERT_TRUE(dataset) << path;
    double gt[6] = {9, 1.0 / width, 0, 50, 0, -1.0 / height};
    dataset->SetGeoTransform(gt);
    OGRSpatialReference srs;
    srs.SetFromUserInput("EPSG:4326");
    dataset->SetSpatialRef(&srs);
}

TEST(BadInput, OneMessageExitTwoAndNoTileWrittenOrChanged) {
    TempWorkingDirectory cwd;
    const fs::path kept = test::writeTile(cwd.path(), 'C', 9, 49, test::uniformCodes(landCode));
    const std::vector<unsigned char> keptBytes = readBytes(kept);
    writeRaster("good.tif", 36, 36, {9, 0.01, 0, 50, 0, -0.01}, "EPSG:4326", [](int, int) { return 50; });
    writeRaster("nocrs.tif", 36, 36, {9, 0.01, 0, 50, 0, -0.01}, nullptr, [](int, int) { return 50; });
    writeRaster("far.tif", 36, 36, {100, 0.01, 0, 10, 0, -0.01}, "EPSG:4326", [](int, int) { return 50; });
    std::ofstream("text.tif") << "not a raster\n";
    std::ofstream("badword.txt") << "# towns\n50 town\n80 lake\n";
    {
        // Placed by four points without a co-ordinate system for them.
        GDALDatasetUniquePtr gcps(
            GetGDALDriverManager()->GetDriverByName("GTiff")->Create("gcps.tif", 36, 36, 1, GDT_Byte, nullptr));
        std::vector<GDAL_GCP> points(4);
        GDALInitGCPs(4, points.data());
        for (int k = 0; k < 4; ++k) {
            points[k].dfGCPPixel = points[k].dfGCPX = 36.0 * (k % 2);
            points[k].dfGCPLine = points[k].dfGCPY = 36.0 * (k / 2);
        }
        gcps->SetGCPs(4, points.data(), static_cast<const OGRSpatialReference*>(nullptr));
        GDALDeinitGCPs(4, points.data());
    }
    // Cut short after its header, and a VRT whose band reads itself.
    writeRaster("whole.tif", 400, 400, {9, 0.0025, 0, 50, 0, -0.0025}, "EPSG:4326", [](int c, int r) { return c * r; });
    fs::copy_file("whole.tif", "short.tif");
    fs::resize_file("short.tif", fs::file_size("whole.tif") / 2);
    std::ofstream("self.vrt") << "<VRTDataset rasterXSize=\"100\" rasterYSize=\"100\"><SRS>EPSG:4326</SRS>"
                                 "<GeoTransform>9, 0.01, 0, 50, 0, -0.01</GeoTransform>"
                                 "<VRTRasterBand dataType=\"Byte\" band=\"1\"><SimpleSource>"
                                 "<SourceFilename relativeToVRT=\"1\">self.vrt</SourceFilename>"
                                 "<SourceBand>1</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>\n";
    // A million cells a side over one degree: a tile's window is 1 TB.
    writeSparse("huge.tif", 1000000, 1000000);
    writeSparse("fine.tif", 1200, 1200);
    std::ofstream("badline.txt") << "50 town\n\n95\n";

    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<std::string> box{"--region", "9/10/49/50", "--drive", "drive_c"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), box.begin(), box.end());
        return more;
    };
    const Case cases[] = {
        {with({"--overlay", "missing.tif", "--class-map", "worldcover"}), "missing.tif: no such file"},
        {with({"--overlay", "text.tif", "--class-map", "worldcover"}), "text.tif: not a raster"},
        {with({"--overlay", "nocrs.tif", "--class-map", "worldcover"}), "nocrs.tif: has no co-ordinate system"},
        {with({"--source", "gcps.tif", "--class-map", "worldcover"}),
         "gcps.tif: has 4 ground control points but no co-ordinate system for them"},
        {with({"--source", "short.tif", "--class-map", "worldcover"}), "short.tif: cannot be read"},
        {with({"--source", "self.vrt", "--class-map", "worldcover"}), "self.vrt: cannot be read"},
        {with({"--source", "huge.tif", "--class-map", "worldcover"}),
         "huge.tif: a tile needs a window of 1000000 x 1000000 of its cells"},
        {with({"--overlay", "fine.tif", "--class-map", "worldcover", "--window-limit", "1"}),
         "fine.tif: a tile needs a window of 1200 x 1200"},
        {with({"--source", "far.tif", "--class-map", "worldcover"}), "far.tif: lies outside the box 9/10/49/50"},
        {with({"--overlay", "good.tif", "--class-map", "badword.txt"}), "badword.txt:3: unknown class word 'lake'"},
        {with({"--overlay", "good.tif", "--class-map", "badline.txt"}), "badline.txt:3: wants a value and a class"},
        {with({"--overlay", "good.tif", "--class-map", "nosuch"}), "--class-map: nosuch is neither a file"},
        {with({"--overlay", "good.tif"}), "--class-map is missing after good.tif"},
        {with({"--overlay", "good.tif", "--class-map", "worldcover", "--overlay", "far.tif", "--class-map",
               "worldcover"}),
         "far.tif: lies outside the box"},
        {{"--export", "out.tif", "--region", "20/21/49/50", "--drive", "drive_c"}, "no whole tile of the box"},
        {{"--export", "out.png", "--region", "9/10/49/50", "--drive", "drive_c"}, "--export must name a .tif file"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(runTiles(c.args, error), 2) << c.message << "\n" << error;
        EXPECT_NE(error.find(std::string("veldan-tiles: ") + c.message), std::string::npos) << c.message << "\n"
                                                                                            << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n') <= 6, true) << error;
        EXPECT_TRUE(readBytes(kept) == keptBytes) << c.message;
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator("drive_c")) files += entry.is_regular_file();
        EXPECT_EQ(files, 1u) << c.message;
        EXPECT_FALSE(fs::exists("out.tif"));
    }
}

// ------------------------------------------------------------ GDAL module

// program (a veldan-tiles) run in the working directory with env, its
// standard error into error.
int runBuilder(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
               std::string& error) {
    const WorkDirectory scratch;
    const fs::path log = scratch.path() / "stderr";
    std::vector<std::string> strings{program.string()};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = env;
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    const int status = exitStatusOf(pid);
    const std::vector<unsigned char> text = readBytes(log);
    error.assign(text.begin(), text.end());
    return status;
}

// A gmt on PATH that copies the maps of the process that runs it (the
// builder, which forks and execs it directly) into maps, then runs GMT.
std::vector<std::string> gmtThatCopiesItsParentsMaps(const fs::path& folder, const fs::path& maps,
                                                     const fs::path& gmt) {
    fs::create_directories(folder);
    const fs::path script = folder / "gmt";
    std::ofstream(script) << "#!/bin/sh\ncat /proc/$PPID/maps > '" << maps.string() << "'\nexec '" << gmt.string()
                          << "' \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PATH=", 0) != 0) env.emplace_back(*e);
    env.push_back("PATH=" + folder.string() + ":" + std::getenv("PATH"));
    return env;
}

// A plain build from the shorelines loads neither GDAL nor the module
// that brings it; a build with an overlay loads both.
TEST(GdalModule, LoadedForRastersAloneNotForAPlainBuild) {
    TempWorkingDirectory cwd;
    WorkDirectory work;
    ChildProcesses children;
    std::string why;
    if (!probeGmt(findGmt(), work.path(), children, why)) GTEST_SKIP() << why;
    writeRaster("town.tif", 36, 36, {9.3, 0.01, 0, 49.8, 0, -0.01}, "EPSG:4326", [](int, int) { return 50; });
    const fs::path maps = cwd.path() / "maps.txt";
    const std::vector<std::string> env = gmtThatCopiesItsParentsMaps(cwd.path() / "bin", maps, findGmt());
    struct Case {
        std::vector<std::string> more;
        bool gdal;
    };
    const Case cases[] = {{{}, false}, {{"--overlay", "town.tif", "--class-map", "worldcover"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gdal ? "overlay" : "plain");
        const std::string drive = c.gdal ? "drive_b" : "drive_a";
        std::vector<std::string> args{"--region", "9/10/49/50", "--drive", drive, "--jobs", "1"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        fs::remove(maps);
        std::string error;
        ASSERT_EQ(runBuilder(VELDAN_TILES_PROGRAM, args, env, error), 0) << error;
        const std::vector<unsigned char> bytes = readBytes(maps);
        const std::string text(bytes.begin(), bytes.end());
        // The builder's own maps: its program file is in them.
        ASSERT_NE(text.find(fs::path(VELDAN_TILES_PROGRAM).filename().string()), std::string::npos) << text;
        EXPECT_EQ(text.find("libgdal") != std::string::npos, c.gdal) << text;
        EXPECT_EQ(text.find("veldan-tiles-gdal.so") != std::string::npos, c.gdal) << text;
    }
}

// Without the module, what needs GDAL stops with one message and status 2
// before anything is touched; a plain build runs as before.
TEST(GdalModule, WithoutItRastersAndExportSayWhyAndAPlainBuildRuns) {
    TempWorkingDirectory cwd;
    writeRaster("town.tif", 36, 36, {9.3, 0.01, 0, 49.8, 0, -0.01}, "EPSG:4326", [](int, int) { return 50; });
    // The builder alone in a prefix of its own.
    const fs::path bin = cwd.path() / "prefix/bin";
    fs::create_directories(bin);
    const fs::path program = bin / "veldan-tiles";
    fs::copy_file(VELDAN_TILES_PROGRAM, program);
    const std::vector<std::string> env(
        environ, environ + [] {
            std::size_t n = 0;
            while (environ[n]) ++n;
            return n;
        }());
    struct Case {
        std::vector<std::string> args;
        const char* moduleFile;  // written beside the program; null: none
        std::string message;
    };
    const std::string missing =
        "veldan-tiles: cannot load GDAL for rasters and GeoTIFF: veldan-tiles-gdal.so is not in " + bin.string() +
        " nor in ";
    const std::vector<std::string> overlay{"--region",  "9/10/49/50", "--drive",     "drive_c",
                                           "--overlay", "town.tif",   "--class-map", "worldcover"};
    const std::vector<std::string> source{"--region", "9/10/49/50", "--drive",     "drive_c",
                                          "--source", "town.tif",   "--class-map", "worldcover"};
    const std::vector<std::string> exporting{"--export", "out.tif", "--region", "9/10/49/50", "--drive", "drive_c"};
    const Case cases[] = {
        {overlay, nullptr, missing},
        {source, nullptr, missing},
        {exporting, nullptr, missing},
        {overlay, "not a module\n",
         "veldan-tiles: cannot load GDAL for rasters and GeoTIFF: " + bin.string() + "/veldan-tiles-gdal.so: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        fs::remove(bin / "veldan-tiles-gdal.so");
        if (c.moduleFile) std::ofstream(bin / "veldan-tiles-gdal.so") << c.moduleFile;
        std::string error;
        EXPECT_EQ(runBuilder(program, c.args, env, error), 2) << error;
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
        EXPECT_FALSE(fs::exists("drive_c"));
        EXPECT_FALSE(fs::exists("out.tif"));
    }

    WorkDirectory work;
    ChildProcesses children;
    std::string why;
    if (!probeGmt(findGmt(), work.path(), children, why)) GTEST_SKIP() << why;
    fs::remove(bin / "veldan-tiles-gdal.so");
    std::string error;
    ASSERT_EQ(runBuilder(program, {"--region", "9/10/49/50", "--drive", "drive_c", "--jobs", "1"}, env, error), 0)
        << error;
    EXPECT_TRUE(tileComplete(fs::path("drive_c") / tileRelativePath({9, 49}), TileKind::threeSecond)) << error;
}

TEST(Stop, SigintAndSigtermEndTheBuildInsideGdal) {
    TempWorkingDirectory cwd;
    // A VRT whose file is a pipe that no one writes: opening it waits for
    // ever. And a source that takes many seconds to read (sparse, so that
    // it costs no disk).
    ASSERT_EQ(mkfifo("pipe.tif", 0600), 0);
    std::ofstream("pipe.vrt") << "<VRTDataset rasterXSize=\"100\" rasterYSize=\"100\"><SRS>EPSG:4326</SRS>"
                                 "<GeoTransform>9, 0.01, 0, 50, 0, -0.01</GeoTransform>"
                                 "<VRTRasterBand dataType=\"Byte\" band=\"1\"><SimpleSource>"
                                 "<SourceFilename relativeToVRT=\"1\">pipe.tif</SourceFilename>"
                                 "<SourceBand>1</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>\n";
    writeSparse("slow.tif", 40000, 40000);
    struct Case {
        const char* source;
        int signal;
    };
    for (const Case& c : {Case{"pipe.vrt", SIGTERM}, Case{"slow.tif", SIGINT}}) {
        SCOPED_TRACE(c.source);
        const pid_t pid = startTiles({"--region", "9/10/49/50", "--drive", "drive", "--source", c.source, "--class-map",
                                      "worldcover", "--window-limit", "8192", "--jobs", "1"},
                                     "log");
        ASSERT_GT(pid, 0);
        // The signal once the build is inside GDAL: opening the pipe, or
        // holding the slow raster open.
        const bool pipe = fs::path(c.source).extension() == ".vrt";
        EXPECT_TRUE(test::waitUntil([&] {
            return (pipe ? test::sleepsIn(pid, "wait_for_partner") : test::holdsOpen(pid, c.source)) ||
                   waitpid(pid, nullptr, WNOHANG) != 0;
        })) << "never inside GDAL";
        ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "ended before the signal";
        kill(pid, c.signal);
        // Far more than the second it takes, to tell a slow stop from none.
        int status = 0;
        if (!test::waitUntil([&] { return waitpid(pid, &status, WNOHANG) != 0; })) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "still running " << test::patience.count() << " s after the signal";
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
        const std::vector<unsigned char> log = readBytes("log");
        EXPECT_NE(std::string(log.begin(), log.end()).find("veldan-tiles: stopped; 0 tiles built"), std::string::npos);
        std::size_t files = 0;
        if (fs::exists("drive"))
            for (const auto& entry : fs::recursive_directory_iterator("drive")) files += !entry.is_directory();
        EXPECT_EQ(files, 0u);
    }
}

}  // namespace
}  // namespace veldan
