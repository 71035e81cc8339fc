#!/usr/bin/env bash
# Time and peak memory of the GDAL bridge, each as its own process:
#  1. one tile from a synthetic land-cover GeoTIFF of 3600 x 3600 cells a
#     degree (one second, about 30 m), built with --source (the raster
#     alone) and with --overlay (over GMT's shorelines), for a 3-second
#     tile (49 N) and a 6-second tile (54 N);
#     and the 3-second tile from a 10 m one (10800 x 10800 cells a degree),
#     as Byte and as Float32;
#  2. the export of the demo box (6/15/47/58) to one GeoTIFF.
# Usage: bench/gdal-bench.sh [WORK_DIR]
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;; esac
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/build/veldan-tiles
work=${1:-$root/build/gdal-bench}
mkdir -p "$work"
cd "$work"

# Tree cover with a lattice of 400 town squares, a strip of water and one
# of coast, over a degree.
synthetic() {
  local west=$1 south=$2 name=$3 side=${4:-3600}
  rm -f "$name"
  gdal_create -q -outsize "$side" "$side" -bands 1 -ot Byte -burn 10 -a_srs EPSG:4326 \
    -a_ullr "$west" $((south + 1)) $((west + 1)) "$south" -co TILED=YES -co COMPRESS=DEFLATE "$name"
  awk -v w="$west" -v s="$south" 'BEGIN {
    print "WKT,value"
    for (i = 0; i < 20; i++) for (j = 0; j < 20; j++) {
      x = w + i / 20 + 0.01; y = s + j / 20 + 0.01
      printf "\"POLYGON((%f %f,%f %f,%f %f,%f %f,%f %f))\",50\n", x, y, x + 0.02, y, x + 0.02, y + 0.02, x, y + 0.02, x, y
    }
    printf "\"POLYGON((%f %f,%f %f,%f %f,%f %f,%f %f))\",80\n", w, s + 0.4, w + 1, s + 0.4, w + 1, s + 0.45, w, s + 0.45, w, s + 0.4
    printf "\"POLYGON((%f %f,%f %f,%f %f,%f %f,%f %f))\",95\n", w, s + 0.7, w + 1, s + 0.7, w + 1, s + 0.72, w, s + 0.72, w, s + 0.7
  }' > "${name%.tif}.csv"
  gdal_rasterize -q -a value "${name%.tif}.csv" "$name" 2>/dev/null
}

measure() {
  local label=$1
  shift
  /usr/bin/time -f "$label: %e s, peak %M KB" "$@" 2>&1 >/dev/null | grep -E "^$label:|error" || true
}

synthetic 9 49 synth-49.tif
synthetic 9 54 synth-54.tif
synthetic 9 49 synth-10m.tif 10800
for south in 49 54; do
  rm -rf "drive-$south-source" "drive-$south-overlay"
  measure "tile e009n$south --source" "$tool" --region 9/10/$south/$((south + 1)) --drive "drive-$south-source" \
    --jobs 1 --source "synth-$south.tif" --class-map worldcover
  measure "tile e009n$south --overlay" "$tool" --region 9/10/$south/$((south + 1)) --drive "drive-$south-overlay" \
    --jobs 1 --overlay "synth-$south.tif" --class-map worldcover
done
rm -rf drive-49-10m
measure "tile e009n49 --source from 10 m" "$tool" --region 9/10/49/50 --drive drive-49-10m --jobs 1 \
  --source synth-10m.tif --class-map worldcover
# The same cells as Float32: mapped as they are read, so the warper works on
# bytes either way.
rm -rf synth-10m-f32.tif drive-49-10m-f32
gdal_translate -q -ot Float32 -co TILED=YES -co COMPRESS=DEFLATE synth-10m.tif synth-10m-f32.tif
measure "tile e009n49 --source from 10 m Float32" "$tool" --region 9/10/49/50 --drive drive-49-10m-f32 --jobs 1 \
  --source synth-10m-f32.tif --class-map worldcover
# Four times the cells: the tile still reads only its own window.
rm -f mosaic-10m.tif
gdal_create -q -outsize 21600 21600 -bands 1 -ot Byte -burn 10 -a_srs EPSG:4326 -a_ullr 9 50 11 48 \
  -co TILED=YES -co COMPRESS=DEFLATE mosaic-10m.tif
rm -rf drive-49-mosaic
measure "tile e009n49 of a 2 x 2 degree 10 m mosaic" "$tool" --region 9/10/49/50 --drive drive-49-mosaic --jobs 1 \
  --source mosaic-10m.tif --class-map worldcover
rm -rf drive-49-plain
measure "tile e009n49 shorelines only" "$tool" --region 9/10/49/50 --drive drive-49-plain --jobs 1
if [ -d "$root/demo/drive_c/veldan" ]; then
  measure "export of the demo box 6/15/47/58" "$tool" --export demo-box.tif --region 6/15/47/58 \
    --drive "$root/demo/drive_c"
fi
