// The area is square on the sphere: half the length north and south of the
// centre along its meridian, half the length west and east along the arcs
// that cross the meridian at right angles.
#include <cmath>

#include "geo/destination.h"
#include "geo/sphere.h"
#include "map/map.h"

namespace veldan {

namespace {

double latitudeReached(double lon, double lat, double azimuth, double km) {
    double lon2 = 0.0;
    double lat2 = 0.0;
    destinationPoint(lon, lat, azimuth, km, lon2, lat2);
    return lat2;
}

}  // namespace

void computeExtent(ViewGeometry& view) {
    const double length = mapDownKm(view);
    const double half = length / 2.0;
    const double halfAcross = mapAcrossKm(view) / 2.0;
    view.southEdge = latitudeReached(view.centreLon, view.centreLat, 180.0, half);
    view.northEdge = latitudeReached(view.centreLon, view.centreLat, 0.0, half);

    // destinationPoint folds a latitude that passes a pole back below it, so
    // the edge reached says nothing about the pole: the test is on the
    // meridian distance itself. An edge that would pass a pole stops there
    // and the opposite edge lies the full length away.
    const double halfDegrees = half / kmPerDegree;
    if (view.centreLat - halfDegrees <= -90.0) {
        view.southEdge = -90.0;
        view.northEdge = latitudeReached(view.centreLon, -90.0, 0.0, length);
    }
    if (view.centreLat + halfDegrees >= 90.0) {
        view.northEdge = 90.0;
        view.southEdge = latitudeReached(view.centreLon, 90.0, 180.0, length);
    }

    double unused = 0.0;
    destinationPoint(view.centreLon, view.southEdge, 270.0, halfAcross, view.southWestLon, view.southWestLat);
    destinationPoint(view.centreLon, view.northEdge, 270.0, halfAcross, view.northWestLon, view.northWestLat);
    destinationPoint(view.centreLon, view.southEdge, 90.0, halfAcross, view.southEastLon, unused);
    destinationPoint(view.centreLon, view.northEdge, 90.0, halfAcross, view.northEastLon, unused);
}

void chooseRasterSize(ViewGeometry& view) {
    view.rasterColumns = 0;
    if (view.screenWidth <= 800) {
        view.rasterSize = 400;
        view.mapOriginX = 60;
        view.mapOriginY = 55;
    } else {
        view.rasterSize = 550;
        view.mapOriginX = 80;
        view.mapOriginY = 65;
    }
    view.kmPerPixel = static_cast<double>(view.displayLength) / view.rasterSize;
}

void completeView(ViewGeometry& view) {
    // The extent of a rectangle follows from its cells across and down.
    if (view.layout == MapLayout::large)
        chooseLargeRasterSize(view);
    else
        chooseRasterSize(view);
    computeExtent(view);
    view.latStep = (view.northEdge - view.southEdge) / view.rasterSize;
}

}  // namespace veldan
