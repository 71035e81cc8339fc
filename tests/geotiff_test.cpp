// The GeoTIFFs the tools write, as other programs read them: GDAL's own
// tools and its check of the cloud-optimized layout, PROJ through GDAL, and
// the side file that travels with each.
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <sys/stat.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>
#include <QXmlStreamReader>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gdal/class_geotiff.h"
#include "gdal/raster_layer.h"
#include "landcover/land_cover_classes.h"
#include "landcover/tile_format.h"
#include "landcover/tile_reader.h"
#include "support/files.h"
#include "support/land_cover.h"
#include "support/tile_writer.h"
#include "veldan_render/render_arguments.h"
#include "veldan_render/render_map.h"
#include "veldan_tiles/tile_export.h"

namespace veldan {
namespace {

namespace fs = std::filesystem;
using test::classCodes;
using test::readText;
using test::TempWorkingDirectory;

// Runs a shell command in the working directory; its exit status, with
// what it printed in output.
int run(const std::string& command, std::string& output) {
    const int status = std::system((command + " >run.log 2>&1").c_str());
    output = readText("run.log");
    fs::remove("run.log");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The codes every class has, one a block of a tile in turn.
std::int16_t codeOfRecord(int record) { return classCodes[(record - 1) % std::size(classCodes)]; }

QRgb rgbOf(LandCoverClass code) {
    std::uint32_t colour = 0;
    EXPECT_TRUE(paintColour(code, colour)) << code;
    return qRgb(colour & 0xff, (colour >> 8) & 0xff, (colour >> 16) & 0xff);
}

// A map at the centre, written by veldan-render's own writer, with its
// codes (--classes) read back row by row.
std::vector<int> renderMap(const std::string& centre, const std::string& length, const std::string& out) {
    std::string error;
    const auto arguments =
        parseRenderArguments({"--centre", centre, "--length", length, "--out", out, "--classes", "map.txt"}, error);
    EXPECT_TRUE(arguments) << error;
    EXPECT_EQ(runRender(*arguments, stderr, false), renderOk);
    std::ifstream text("map.txt");
    int n = 0;
    text >> n;
    std::vector<int> classes(static_cast<std::size_t>(n) * n);
    for (int& code : classes) text >> code;
    return classes;
}

TEST(ExportProgress, CountsStripsThenTheCopysPercent) {
    EXPECT_EQ(exportProgressText({40, 12, -1}, 5.4), "12 of 40 strips, 0:05 elapsed");
    EXPECT_EQ(exportProgressText({40, 40, 35}, 80.6), "cloud-optimized copy with overviews 35%, 1:21 elapsed");
}

// gdal_translate to PNG and Qt's own PNG reader: the export and the map
// show the class colours, one entry a code, and nodata stays apart; the
// same from the .tif alone (its side file left behind), whose own colour
// map holds the 16 entries of a 4-bit file.
TEST(GeoTiffOutputs, BothFilesBecomePngsInTheClassColours) {
    TempWorkingDirectory cwd;
    test::writeTile(cwd.path(), 'C', 9, 49, [](int record, int, int) { return codeOfRecord(record); });
    std::string error;
    ExportResult exported;
    ASSERT_TRUE(exportTiles({9, 11, 49, 50}, "drive_c", "box.tif", nullptr, exported, error)) << error;
    std::string output;
    ASSERT_EQ(run("gdal_translate -of PNG box.tif box.png", output), 0) << output;
    const QImage box(QString::fromStdString((cwd.path() / "box.png").string()));
    ASSERT_EQ(box.width(), 2401) << output;
    ASSERT_EQ(box.colorCount(), 16);
    for (int record = 1; record <= tileRecords; record += 5) {
        // The middle of the record's block: 100 cells a block, north row first.
        const int x = ((record - 1) % blocksPerSide) * 100 + 50;
        const int y = 1200 - (((record - 1) / blocksPerSide) * 100 + 50);
        EXPECT_EQ(box.pixel(x, y) & 0xffffff, rgbOf(codeOfRecord(record)) & 0xffffff) << "record " << record;
    }
    EXPECT_EQ(box.pixelIndex(1800, 600), 15) << "the missing tile is nodata";
    EXPECT_EQ(qAlpha(box.pixel(1800, 600)), 0) << "and shows through";

    // The map, inside the same tile.
    std::ofstream("DRIVE.DAT") << "C\n";
    const std::vector<int> classes = renderMap("9.5,49.5", "50", "map.tif");
    ASSERT_EQ(run("gdal_translate -of PNG map.tif map.png", output), 0) << output;
    const QImage map(QString::fromStdString((cwd.path() / "map.png").string()));
    const int n = static_cast<int>(std::lround(std::sqrt(double(classes.size()))));
    ASSERT_EQ(map.width(), n);
    std::set<int> seen;
    for (int row = 0; row < n; row += 7) {
        for (int column = 0; column < n; column += 11) {
            const int code = classes[static_cast<std::size_t>(row) * n + column];
            seen.insert(code);
            ASSERT_EQ(map.pixel(column, row) & 0xffffff, rgbOf(code) & 0xffffff) << row << ", " << column;
        }
    }
    EXPECT_EQ(seen.size(), std::size(classCodes)) << "every class looked at";

    for (const std::string name : {"box", "map"}) {
        SCOPED_TRACE(name + ".tif alone");
        ASSERT_TRUE(fs::remove(name + ".tif.aux.xml"));
        GDALDatasetUniquePtr lone(GDALDataset::Open((name + ".tif").c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(lone);
        GDALRasterBand* band = lone->GetRasterBand(1);
        // The map 4 bits a cell, its colour map the 16 entries alone; the
        // export a byte, whose colour map has 256 (the 16, then black).
        const bool fourBits = name == "map";
        const char* bits = band->GetMetadataItem("NBITS", "IMAGE_STRUCTURE");
        EXPECT_STREQ(bits ? bits : "", fourBits ? "4" : "");
        const GDALColorTable* table = band->GetColorTable();
        ASSERT_TRUE(table);
        EXPECT_EQ(table->GetColorEntryCount(), fourBits ? 16 : 256);
        for (const LandCoverClass code : classCodes) {
            const GDALColorEntry* entry = table->GetColorEntry(code);
            EXPECT_EQ(qRgb(entry->c1, entry->c2, entry->c3) & 0xffffff, rgbOf(code) & 0xffffff) << code;
        }
        EXPECT_EQ(band->GetColorInterpretation(), GCI_PaletteIndex);
        lone.reset();
        ASSERT_EQ(run("gdal_translate -of PNG " + name + ".tif " + name + "-alone.png", output), 0) << output;
        const QImage alone(QString::fromStdString((cwd.path() / (name + "-alone.png")).string()));
        if (fourBits) EXPECT_EQ(alone.colorCount(), 16);
        EXPECT_EQ(alone.convertToFormat(QImage::Format_ARGB32),
                  (fourBits ? map : box).convertToFormat(QImage::Format_ARGB32));
    }
}

// GDAL's own check of the layout: tiles, overviews and their order as a
// reader over the network wants them.
TEST(GeoTiffOutputs, TheExportIsACloudOptimizedGeoTiff) {
    TempWorkingDirectory cwd;
    test::writeTile(cwd.path(), 'C', 9, 49, [](int record, int, int) { return codeOfRecord(record); });
    test::writeTile(cwd.path(), 'C', 10, 49, test::uniformCodes(seaCode));
    std::string error;
    ExportResult exported;
    ASSERT_TRUE(exportTiles({9, 11, 49, 50}, "drive_c", "box.tif", nullptr, exported, error)) << error;
    std::string output;
    EXPECT_EQ(run("/usr/bin/python3 -m osgeo_utils.samples.validate_cloud_optimized_geotiff --full-check=yes box.tif",
                  output),
              0)
        << output;
    EXPECT_NE(output.find("is a valid cloud optimized GeoTIFF"), std::string::npos) << output;
}

// The checksums of a GeoTIFF's band and of each of its overviews.
std::vector<int> levelChecksums(const std::string& file) {
    GDALDatasetUniquePtr dataset(GDALDataset::Open(file.c_str(), GDAL_OF_RASTER));
    std::vector<int> sums;
    if (!dataset) return sums;
    GDALRasterBand* band = dataset->GetRasterBand(1);
    sums.push_back(GDALChecksumImage(band, 0, 0, band->GetXSize(), band->GetYSize()));
    for (int k = 0; k < band->GetOverviewCount(); ++k) {
        GDALRasterBand* level = band->GetOverview(k);
        sums.push_back(GDALChecksumImage(level, 0, 0, level->GetXSize(), level->GetYSize()));
    }
    return sums;
}

// The export on several threads is the export on one, byte for byte; and
// its overviews are GDAL's own mode overviews of its cells, as
// gdal_translate makes them afresh.
TEST(GeoTiffOutputs, TheExportOnManyThreadsIsTheExportOnOneWithGdalsOwnOverviews) {
    TempWorkingDirectory cwd;
    for (int west = 9; west <= 11; ++west)
        for (int south = 49; south <= 50; ++south)
            test::writeTile(cwd.path(), 'C', west, south, [west, south](int record, int row, int column) {
                // Two classes in turn in most records, so that an overview
                // cell often has a tie to break.
                if (record % 3 != 0) return classCodes[(record + (row + column) % 2) % std::size(classCodes)];
                return classCodes[(record * 7 + row / 9 + column / 13 + west * south) % std::size(classCodes)];
            });
    std::string error;
    ExportResult exported;
    ASSERT_TRUE(exportTiles({9, 12, 49, 51}, "drive_c", "one.tif", nullptr, exported, error, 1)) << error;
    ASSERT_TRUE(exportTiles({9, 12, 49, 51}, "drive_c", "many.tif", nullptr, exported, error, 6)) << error;
    EXPECT_TRUE(readText("one.tif") == readText("many.tif"));
    EXPECT_EQ(readText("one.tif.aux.xml"), readText("many.tif.aux.xml"));
    std::string output;
    ASSERT_EQ(run("gdal_translate -q -of COG -co BLOCKSIZE=256 -co OVERVIEWS=IGNORE_EXISTING "
                  "-co OVERVIEW_RESAMPLING=MODE many.tif gdal.tif",
                  output),
              0)
        << output;
    const std::vector<int> ours = levelChecksums("many.tif"), gdals = levelChecksums("gdal.tif");
    EXPECT_GE(ours.size(), 4u);
    EXPECT_EQ(ours, gdals);
}

// The map's co-ordinate system binds the sphere's latitudes to WGS 84's, so
// that GDAL takes it to another datum through WGS 84: each cell, taken to
// OSGB36 by gdaltransform and from there back to WGS 84 by PROJ, lands on
// the tile sample the map holds in it. Sampled codes change from one sample
// to the next, so a datum shift of 110 m left out shows.
TEST(GeoTiffOutputs, TheMapTakenToOsgb36LiesOnTheTiles) {
    TempWorkingDirectory cwd;
    std::ofstream("DRIVE.DAT") << "C\n";
    for (int west = -3; west <= -1; ++west)
        for (int south = 53; south <= 54; ++south)
            test::writeTile(cwd.path(), 'C', west + 360, south, [](int record, int row, int column) {
                return classCodes[(record * 131 + row * 17 + column * 3) % std::size(classCodes)];
            });
    const std::vector<int> classes = renderMap("-1.83,54.27", "100", "map.tif");
    ASSERT_EQ(classes.size(), 400u * 400u);
    const int n = 400;
    const int cells[][2] = {{0, 0},    {0, 399},  {399, 0},   {399, 399}, {200, 200},
                            {17, 321}, {250, 33}, {123, 301}, {380, 190}, {64, 128}};
    std::ostringstream pixels;
    for (const auto& [row, column] : cells) pixels << column + 0.5 << ' ' << row + 0.5 << '\n';
    std::ofstream("pixels.txt") << pixels.str();
    std::string output;
    ASSERT_EQ(run("gdaltransform map.tif -t_srs EPSG:4277 <pixels.txt", output), 0) << output;

    GDALDatasetUniquePtr dataset(GDALDataset::Open("map.tif", GDAL_OF_RASTER));
    ASSERT_TRUE(dataset);
    OGRSpatialReference osgb36, wgs84;
    osgb36.importFromEPSG(4277);
    wgs84.importFromEPSG(4326);
    for (OGRSpatialReference* srs : {&osgb36, &wgs84}) srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> toWgs84(OGRCreateCoordinateTransformation(&osgb36, &wgs84));
    std::unique_ptr<OGRCoordinateTransformation> mapToWgs84(
        OGRCreateCoordinateTransformation(dataset->GetSpatialRef(), &wgs84));
    ASSERT_TRUE(toWgs84 && mapToWgs84);
    double gt[6];
    ASSERT_EQ(dataset->GetGeoTransform(gt), CE_None);
    std::istringstream lines(output);
    LookupState lookup;
    for (const auto& [row, column] : cells) {
        SCOPED_TRACE(std::to_string(row) + ", " + std::to_string(column));
        double lon = 0, lat = 0, height = 0;
        ASSERT_TRUE(lines >> lon >> lat >> height) << output;
        // On the map's own WGS 84 co-ordinates of the cell, OSGB36 lies
        // about 100 m away: the datum shift was made.
        double x = gt[0] + (column + 0.5) * gt[1], y = gt[3] + (row + 0.5) * gt[5];
        ASSERT_TRUE(mapToWgs84->Transform(1, &x, &y));
        EXPECT_GT(std::hypot((x - lon) * std::cos(lat * M_PI / 180), y - lat) * 111200.0, 50.0);
        ASSERT_TRUE(toWgs84->Transform(1, &lon, &lat));
        LandCoverClass code = 0;
        std::int32_t status = 0;
        readLandCover(lookup, lon, lat, code, status);
        EXPECT_EQ(status, lookupOk);
        EXPECT_EQ(code, classes[static_cast<std::size_t>(row) * n + column]);
    }
}

// GDAL's tools that write a co-ordinate system as WKT1 take the map's: its
// tie to WGS 84 is a null grid, which WKT1 carries, where offsets between
// two datums have no WKT1 words and made them write no system at all.
TEST(GeoTiffOutputs, GdalsWkt1ToolsTakeTheMapsCoordinateSystem) {
    TempWorkingDirectory cwd;
    std::ofstream("DRIVE.DAT") << "C\n";
    test::writeTile(cwd.path(), 'C', 9, 49, [](int record, int, int) { return codeOfRecord(record); });
    renderMap("9.5,49.5", "50", "map.tif");
    struct Step {
        const char* command;
        std::function<void(const std::string& output)> check;
    };
    const Step steps[] = {
        {"gdalsrsinfo -o wkt1 map.tif",
         [](const std::string& output) {
             EXPECT_EQ(output.rfind("\nPROJCS[\"veldan map 49.5N 9.5E", 0), 0u) << output;
             EXPECT_NE(output.find("PROJECTION[\"Cassini_Soldner\"]"), std::string::npos) << output;
             EXPECT_NE(output.find("EXTENSION[\"PROJ4_GRIDS\",\"@null\"]"), std::string::npos) << output;
         }},
        {"gdal_polygonize.py map.tif -q -f 'ESRI Shapefile' shapes.shp",
         [](const std::string& output) {
             EXPECT_NE(readText("shapes.prj").find("PROJCS["), std::string::npos) << output;
         }},
        {"gdal_translate -q -of VRT -expand rgba map.tif rgba.vrt",
         [](const std::string& output) {
             const std::string vrt = readText("rgba.vrt");
             const std::size_t srs = vrt.find("<SRS ");
             ASSERT_NE(srs, std::string::npos) << output << vrt;
             const std::string system = vrt.substr(srs, vrt.find("</SRS>", srs) - srs);
             EXPECT_NE(system.find("Cassini"), std::string::npos) << system;
             EXPECT_NE(system.find("@null"), std::string::npos) << system;
         }},
        {"gdal2tiles.py -q -z 8-9 -w none rgba.vrt tiles",
         [](const std::string& output) {
             EXPECT_EQ(output.find("unknown SRS"), std::string::npos) << output;
             int pngs = 0;
             if (fs::is_directory("tiles/9"))
                 for (const auto& entry : fs::recursive_directory_iterator("tiles/9"))
                     pngs += entry.path().extension() == ".png";
             EXPECT_GT(pngs, 0) << output;
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        std::string output;
        EXPECT_EQ(run(step.command, output), 0) << output;
        EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
        step.check(output);
    }
}

// Tiles of codes that change from one sample to the next around -1.83 E,
// 54.27 N, so that a cell a sample off shows.
void writeBritainTiles(const fs::path& root) {
    std::ofstream(root / "DRIVE.DAT") << "C\n";
    for (int west = -3; west <= -1; ++west)
        for (int south = 53; south <= 54; ++south)
            test::writeTile(root, 'C', west + 360, south, [](int record, int row, int column) {
                return classCodes[(record * 131 + row * 17 + column * 3) % std::size(classCodes)];
            });
}

// veldan-render --crs: the map's area on the user's own grid, each cell the
// tile sample at its centre, in a .tif that is whole without its side file;
// and what the map's own .tif loses alone: its keys cannot say that the
// sphere's latitudes are WGS 84's, so PROJ takes them as another datum's.
TEST(GeoTiffOutputs, ALoneTifInTheUsersCrsHoldsTheSampleAtEachCellCentre) {
    TempWorkingDirectory cwd;
    writeBritainTiles(cwd.path());
    std::string error;
    for (const char* out : {"national.tif", "own.tif"}) {
        std::vector<std::string> args{"--centre", "-1.83,54.27", "--length", "100", "--out", out};
        if (std::string(out) == "national.tif") args.insert(args.end(), {"--crs", "EPSG:27700"});
        const auto arguments = parseRenderArguments(args, error);
        ASSERT_TRUE(arguments) << error;
        ASSERT_EQ(runRender(*arguments, stderr, false), renderOk);
    }
    OGRSpatialReference wgs84, national;
    wgs84.importFromEPSG(4326);
    national.importFromEPSG(27700);
    for (OGRSpatialReference* srs : {&wgs84, &national}) srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);

    ASSERT_TRUE(fs::remove("national.tif.aux.xml"));
    GDALDatasetUniquePtr grid(GDALDataset::Open("national.tif", GDAL_OF_RASTER));
    ASSERT_TRUE(grid && grid->GetSpatialRef());
    EXPECT_STREQ(grid->GetSpatialRef()->GetAuthorityCode(nullptr), "27700");
    double gt[6];
    ASSERT_EQ(grid->GetGeoTransform(gt), CE_None);
    EXPECT_EQ(gt[1], 250.0) << "the map's cells: 100 km in 400";
    EXPECT_EQ(std::fmod(gt[0], 250.0), 0.0) << "edges on whole cells";
    const int columns = grid->GetRasterXSize(), rows = grid->GetRasterYSize();
    EXPECT_GT(columns, 400);
    EXPECT_LT(columns, 440);
    std::vector<std::uint8_t> values(static_cast<std::size_t>(columns) * rows);
    ASSERT_EQ(grid->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, columns, rows, values.data(), columns, rows, GDT_Byte, 0,
                                               0, nullptr),
              CE_None);
    std::unique_ptr<OGRCoordinateTransformation> toWgs84(OGRCreateCoordinateTransformation(&national, &wgs84));
    LookupState lookup;
    for (int k = 0; k < 10; ++k) {
        const int row = (k * 37 + 5) % rows, column = (k * 53 + 11) % columns;
        SCOPED_TRACE(std::to_string(row) + ", " + std::to_string(column));
        double x = gt[0] + (column + 0.5) * gt[1], y = gt[3] + (row + 0.5) * gt[5];
        ASSERT_TRUE(toWgs84->Transform(1, &x, &y));
        LandCoverClass code = 0;
        std::int32_t status = 0;
        readLandCover(lookup, x, y, code, status);
        ASSERT_EQ(status, lookupOk);
        EXPECT_EQ(values[static_cast<std::size_t>(row) * columns + column], code);
    }

    // The map's own projection: where its cells lie in EPSG:27700 through
    // the side file, and through the .tif's keys alone.
    std::vector<double> withSide, alone;
    for (bool side : {true, false}) {
        if (!side) ASSERT_TRUE(fs::remove("own.tif.aux.xml"));
        GDALDatasetUniquePtr own(GDALDataset::Open("own.tif", GDAL_OF_RASTER));
        ASSERT_TRUE(own && own->GetSpatialRef());
        double ogt[6];
        ASSERT_EQ(own->GetGeoTransform(ogt), CE_None);
        std::unique_ptr<OGRCoordinateTransformation> toNational(
            OGRCreateCoordinateTransformation(own->GetSpatialRef(), &national));
        ASSERT_TRUE(toNational);
        for (int k = 0; k < 10; ++k) {
            double x = ogt[0] + ((k * 41) % 400 + 0.5) * ogt[1], y = ogt[3] + ((k * 67) % 400 + 0.5) * ogt[5];
            ASSERT_TRUE(toNational->Transform(1, &x, &y));
            (side ? withSide : alone).insert((side ? withSide : alone).end(), {x, y});
        }
    }
    double farthest = 0;
    for (std::size_t k = 0; k < withSide.size(); k += 2)
        farthest = std::max(farthest, std::hypot(withSide[k] - alone[k], withSide[k + 1] - alone[k + 1]));
    // About 110 m here: the WGS 84 to OSGB36 shift, left out.
    EXPECT_LT(farthest, 130.0);
    EXPECT_GT(farthest, 90.0) << "if the keys alone now land right, say so in the README";
}

// A rectangle (--raster WxH, the desktop start's map) is written whole: its
// columns and rows, each corner cell where the map sampled it; and in the
// user's grid, over the whole rectangle.
TEST(GeoTiffOutputs, ARectangleIsWrittenWholeWithEachCornerWhereTheMapSampledIt) {
    TempWorkingDirectory cwd;
    writeBritainTiles(cwd.path());
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    for (const auto& [columns, rows] : {std::pair{700, 450}, std::pair{450, 700}}) {
        const std::string size = std::to_string(columns) + "x" + std::to_string(rows);
        SCOPED_TRACE(size);
        std::string error;
        for (const char* out : {"rect.tif", "national.tif"}) {
            std::vector<std::string> args{"--centre", "-1.83,54.27", "--length", "60", "--layout",  "large",
                                          "--raster", size,          "--out",    out,  "--classes", "rect.txt"};
            if (std::string(out) == "national.tif") args.insert(args.end(), {"--crs", "EPSG:27700"});
            const auto arguments = parseRenderArguments(args, error);
            ASSERT_TRUE(arguments) << error;
            ASSERT_EQ(runRender(*arguments, stderr, false), renderOk);
        }
        std::ifstream text("rect.txt");
        int w = 0, h = 0;
        text >> w >> h;
        ASSERT_EQ(w, columns);
        ASSERT_EQ(h, rows);
        std::vector<int> codes(static_cast<std::size_t>(w) * h);
        for (int& code : codes) text >> code;

        GDALDatasetUniquePtr map(GDALDataset::Open("rect.tif", GDAL_OF_RASTER));
        ASSERT_TRUE(map && map->GetSpatialRef());
        ASSERT_EQ(map->GetRasterXSize(), columns);
        ASSERT_EQ(map->GetRasterYSize(), rows);
        double gt[6];
        ASSERT_EQ(map->GetGeoTransform(gt), CE_None);
        const double cell = 60000.0 / std::min(columns, rows);
        EXPECT_NEAR(gt[1], cell, 1e-6);
        EXPECT_NEAR(gt[0] + gt[1] / 2, -60000.0 * columns / std::min(columns, rows) / 2, 1e-6)
            << "the first column's centre half the length across west of the centre";
        std::vector<std::uint8_t> values(codes.size());
        ASSERT_EQ(map->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, values.data(), w, h, GDT_Byte, 0, 0, nullptr),
                  CE_None);
        std::unique_ptr<OGRCoordinateTransformation> toWgs84(
            OGRCreateCoordinateTransformation(map->GetSpatialRef(), &wgs84));
        ASSERT_TRUE(toWgs84);
        LookupState lookup;
        for (const auto& [row, column] : {std::pair{0, 0}, std::pair{0, w - 1}, std::pair{h - 1, 0},
                                          std::pair{h - 1, w - 1}, std::pair{h / 2, w / 3}}) {
            SCOPED_TRACE(std::to_string(row) + ", " + std::to_string(column));
            const std::size_t k = static_cast<std::size_t>(row) * w + column;
            EXPECT_EQ(values[k], geoTiffValue(codes[k])) << "the map's cell";
            double x = gt[0] + (column + 0.5) * gt[1], y = gt[3] + (row + 0.5) * gt[5];
            ASSERT_TRUE(toWgs84->Transform(1, &x, &y));
            LandCoverClass code = 0;
            std::int32_t status = 0;
            readLandCover(lookup, x, y, code, status);
            ASSERT_EQ(status, lookupOk);
            EXPECT_EQ(code, codes[k]) << "sampled at the cell's centre";
        }

        GDALDatasetUniquePtr national(GDALDataset::Open("national.tif", GDAL_OF_RASTER));
        ASSERT_TRUE(national);
        EXPECT_GT(national->GetRasterXSize(), columns) << "the whole rectangle";
        EXPECT_LT(national->GetRasterXSize(), columns * 1.1);
        EXPECT_GT(national->GetRasterYSize(), rows);
        EXPECT_LT(national->GetRasterYSize(), rows * 1.1);
    }
}

// The style file QGIS loads with map.tif lists the ten classes alone (no
// phantom value of 3, 5, ... in black), each by the name and colour the
// GeoTIFF gives its value; the map and the export alike.
TEST(GeoTiffOutputs, TheStyleFileListsTheClassesAlone) {
    TempWorkingDirectory cwd;
    std::ofstream("DRIVE.DAT") << "C\n";
    test::writeTile(cwd.path(), 'C', 9, 49, [](int record, int, int) { return codeOfRecord(record); });
    renderMap("9.5,49.5", "50", "map.tif");
    std::string error;
    ExportResult exported;
    ASSERT_TRUE(exportTiles({9, 10, 49, 50}, "drive_c", "box.tiff", nullptr, exported, error)) << error;
    for (const std::string name : {"map", "box"}) {
        SCOPED_TRACE(name);
        QFile file(QString::fromStdString(name + ".qml"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        std::set<int> values;
        std::vector<std::string> labels;
        GDALDatasetUniquePtr dataset(GDALDataset::Open((name == "map" ? "map.tif" : "box.tiff"), GDAL_OF_RASTER));
        ASSERT_TRUE(dataset);
        // GDAL 3.6 reads a GeoTIFF's side file when the file's georeference
        // is first asked for, not for its band's categories.
        ASSERT_TRUE(dataset->GetSpatialRef());
        char** categories = dataset->GetRasterBand(1)->GetCategoryNames();
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement) continue;
            if (xml.name() == QStringLiteral("rasterrenderer")) {
                EXPECT_EQ(xml.attributes().value("type").toString(), "paletted");
                EXPECT_EQ(xml.attributes().value("band").toString(), "1");
            }
            if (xml.name() != QStringLiteral("paletteEntry")) continue;
            const int value = xml.attributes().value("value").toInt();
            const std::string label = xml.attributes().value("label").toString().toStdString();
            values.insert(value);
            labels.push_back(label);
            const LandCoverClassInfo* info = classInfo(value == geoTiffNodata ? missingDataCode : value);
            ASSERT_TRUE(info) << value;
            EXPECT_EQ(label, info->standardName);
            EXPECT_EQ(QColor(xml.attributes().value("color").toString()).rgb() & 0xffffff,
                      rgbOf(info->code) & 0xffffff);
            ASSERT_TRUE(categories && CSLCount(categories) > value);
            EXPECT_EQ(label, categories[value]) << "the GeoTIFF's own name of " << value;
        }
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        EXPECT_EQ(values, (std::set<int>{0, 1, 2, 4, 6, 8, 10, 12, 14, 15}));
        EXPECT_EQ(labels.size(), 10u);
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels.front(), "Missing data") << "the viewer's legend order";
    }
}

// --stats and the GeoTIFF of the same map join on code and on name: each
// row's name is the GeoTIFF's category of its code, missing data included,
// and its cells are the GeoTIFF's cells of that value.
TEST(GeoTiffOutputs, StatsJoinTheGeoTiffsCategoriesOnCodeAndName) {
    TempWorkingDirectory cwd;
    std::ofstream("DRIVE.DAT") << "C\n";
    test::writeTile(cwd.path(), 'C', 9, 49, [](int record, int, int) { return codeOfRecord(record); });
    std::string error;
    // Half the map beyond the tile: missing data too.
    const auto arguments =
        parseRenderArguments({"--centre", "10,49.5", "--length", "100", "--out", "map.tif", "--stats", "s.csv"}, error);
    ASSERT_TRUE(arguments) << error;
    ASSERT_EQ(runRender(*arguments, stderr, false), renderOk);
    GDALDatasetUniquePtr dataset(GDALDataset::Open("map.tif", GDAL_OF_RASTER));
    ASSERT_TRUE(dataset && dataset->GetSpatialRef());
    GDALRasterBand* band = dataset->GetRasterBand(1);
    char** categories = band->GetCategoryNames();
    ASSERT_EQ(CSLCount(categories), 16);
    const int n = dataset->GetRasterXSize();
    std::vector<std::uint8_t> values(static_cast<std::size_t>(n) * n);
    ASSERT_EQ(band->RasterIO(GF_Read, 0, 0, n, n, values.data(), n, n, GDT_Byte, 0, 0, nullptr), CE_None);
    std::map<int, long> cells;
    for (const std::uint8_t v : values) ++cells[v];

    std::istringstream table(readText("s.csv"));
    std::string line;
    std::getline(table, line);
    int rows = 0;
    while (std::getline(table, line)) {
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        std::string code, name, count;
        std::getline(fields, code, ',');
        if (fields.peek() == '"') {  // a name with a comma, quoted
            fields >> std::quoted(name);
            fields.ignore(1);
        } else {
            std::getline(fields, name, ',');
        }
        std::getline(fields, count, ',');
        const int value = std::stoi(code);
        ASSERT_GE(value, 0);
        ASSERT_LT(value, 16);
        EXPECT_EQ(name, categories[value]);
        EXPECT_EQ(std::stol(count), cells[value]);
        ++rows;
    }
    EXPECT_EQ(rows, 10);
    EXPECT_GT(cells[geoTiffNodata], 0) << "missing data is in both as " << int(geoTiffNodata);
}

// The GeoTIFF, its side file and its style file are put in place together
// or not at all: every case leaves nothing of ours beside the three names.
TEST(GeoTiffOutputs, TheFileAndItsSideFileArePutInPlaceTogetherOrNotAtAll) {
    enum class Writer { map, exportBox, exportStopped };
    struct Case {
        const char* what;
        Writer writer;
        bool fileIsFolder, sideIsFolder;
        bool written;
        bool styleIsFolder = false;
    };
    const Case cases[] = {
        {"map over earlier files", Writer::map, false, false, true},
        {"export over earlier files", Writer::exportBox, false, false, true},
        {"map onto a folder", Writer::map, true, false, false},
        {"export onto a folder", Writer::exportBox, true, false, false},
        {"map with a folder at its side file", Writer::map, false, true, false},
        {"export with a folder at its side file", Writer::exportBox, false, true, false},
        {"export stopped after its first strip", Writer::exportStopped, false, false, false},
        {"map with a folder at its style file", Writer::map, false, false, false, true},
        {"export with a folder at its style file", Writer::exportBox, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkingDirectory cwd;
        std::ofstream("DRIVE.DAT") << "C\n";
        test::writeTile(cwd.path(), 'C', 9, 49, [](int record, int, int) { return codeOfRecord(record); });
        const std::pair<const char*, bool> files[] = {
            {"p.tif", c.fileIsFolder}, {"p.tif.aux.xml", c.sideIsFolder}, {"p.qml", c.styleIsFolder}};
        for (const auto& [name, folder] : files) {
            if (folder)
                fs::create_directory(name);
            else
                std::ofstream(name) << "earlier";
        }
        std::string error;
        bool ok = false;
        if (c.writer == Writer::map) {
            const auto arguments =
                parseRenderArguments({"--centre", "9.5,49.5", "--length", "50", "--out", "p.tif"}, error);
            ASSERT_TRUE(arguments) << error;
            ok = runRender(*arguments, stderr, false) == renderOk;
        } else {
            ExportResult exported;
            const GeoTiffProgressFn stopAfterAStrip = [](const GeoTiffProgress& p) { return p.stripsDone < 1; };
            ok = exportTiles({9, 10, 49, 50}, "drive_c", "p.tif",
                             c.writer == Writer::exportStopped ? stopAfterAStrip : nullptr, exported, error);
            if (!ok) {
                EXPECT_NE(error.find(c.styleIsFolder ? "p.qml" : "p.tif"), std::string::npos) << error;
            }
        }
        EXPECT_EQ(ok, c.written);
        for (const auto& [name, folder] : files) {
            EXPECT_EQ(fs::is_directory(name), folder) << name;
            if (!folder) {
                EXPECT_EQ(readText(name) == "earlier", !c.written) << name;
            }
        }
        if (c.written) {
            EXPECT_EQ(readText("p.tif").substr(0, 4), std::string("II*\0", 4));
            EXPECT_NE(readText("p.tif.aux.xml").find("<Category>Coastal area</Category>"), std::string::npos);
        }
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(cwd.path()))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"DRIVE.DAT", "drive_c", "p.tif", "p.tif.aux.xml", "p.qml"}));
    }
}

}  // namespace
}  // namespace veldan
