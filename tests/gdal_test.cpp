// The GDAL bridge: class maps, rasters resampled onto tiles, tiles and maps
// out to GeoTIFF. Every raster here is made by the test through GDAL.
#include <fcntl.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gdal/class_geotiff.h"
#include "gdal/class_map.h"
#include "gdal/raster_layer.h"
#include "gdal/viewer_crs.h"
#include "landcover/land_cover_classes.h"
#include "landcover/tile_format.h"
#include "landcover/tile_reader.h"
#include "support/tile_writer.h"
#include "veldan_render/render_arguments.h"
#include "veldan_render/render_geotiff.h"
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
using test::TempWorkingDirectory;

constexpr double second = 1.0 / 3600.0;

std::vector<unsigned char> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
        const std::vector<unsigned char> before = readFile(fs::path("in/drive_c") / tile);
        const std::vector<unsigned char> after = readFile(fs::path("out") / tile);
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
    EXPECT_TRUE(srs->IsGeographic());
    EXPECT_NEAR(srs->GetSemiMajor(), viewerSphereRadiusMetres, 1e-3);
    EXPECT_NEAR(srs->GetInvFlattening(), 0.0, 1e-12);
    GDALRasterBand* band = dataset->GetRasterBand(1);
    EXPECT_EQ(band->GetRasterDataType(), GDT_UInt16);
    int hasNodata = 0;
    EXPECT_EQ(band->GetNoDataValue(&hasNodata), geoTiffNodata);
    EXPECT_TRUE(hasNodata);
    const GDALColorTable* table = band->GetColorTable();
    ASSERT_TRUE(table);
    const GDALColorEntry* town = table->GetColorEntry(townCode);  // 0x2020F0 is red F0, green 20, blue 20
    EXPECT_EQ(town->c1, 0xF0);
    EXPECT_EQ(town->c2, 0x20);
    EXPECT_EQ(town->c3, 0x20);
    char** names = band->GetCategoryNames();
    ASSERT_TRUE(names);
    EXPECT_STREQ(names[townCode], "Town");
    EXPECT_STREQ(names[coastalCode], "Costal area");
    std::uint16_t cells[3] = {0, 0, 0};
    ASSERT_EQ(band->RasterIO(GF_Read, 1199, 600, 3, 1, cells, 3, 1, GDT_UInt16, 0, 0, nullptr), CE_None);
    EXPECT_EQ(cells[0], townCode);
    // 10 E, where the viewer reads the missing tile's west edge.
    EXPECT_EQ(cells[1], geoTiffNodata);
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
    EXPECT_STREQ(srs->GetAttrValue("PROJECTION"), SRS_PT_CASSINI_SOLDNER);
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
    geographic.SetFromUserInput(viewerGeographicProj().c_str());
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

int runTiles(const std::vector<std::string>& args, std::string& error) {
    const WorkDirectory scratch;
    const fs::path log = scratch.path() / "stderr";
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
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const std::vector<unsigned char> text = readFile(log);
    error.assign(text.begin(), text.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BadInput, OneMessageExitTwoAndNoTileWrittenOrChanged) {
    TempWorkingDirectory cwd;
    const fs::path kept = test::writeTile(cwd.path(), 'C', 9, 49, test::uniformCodes(landCode));
    const std::vector<unsigned char> keptBytes = readFile(kept);
    writeRaster("good.tif", 36, 36, {9, 0.01, 0, 50, 0, -0.01}, "EPSG:4326", [](int, int) { return 50; });
    writeRaster("nocrs.tif", 36, 36, {9, 0.01, 0, 50, 0, -0.01}, nullptr, [](int, int) { return 50; });
    writeRaster("far.tif", 36, 36, {100, 0.01, 0, 10, 0, -0.01}, "EPSG:4326", [](int, int) { return 50; });
    std::ofstream("text.tif") << "not a raster\n";
    std::ofstream("badword.txt") << "# towns\n50 town\n80 lake\n";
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
        EXPECT_TRUE(readFile(kept) == keptBytes) << c.message;
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator("drive_c")) files += entry.is_regular_file();
        EXPECT_EQ(files, 1u) << c.message;
        EXPECT_FALSE(fs::exists("out.tif"));
    }
}

}  // namespace
}  // namespace veldan
