#!/usr/bin/env bash
# Makes a small town-and-coast overlay around the Sound with GDAL's own
# tools and builds tiles with it into a drive folder of its own:
#   towns.tif  geographic (WGS 84), 1 second: a few towns as squares (50),
#              read with the built-in worldcover table;
#   coast.tif  projected (UTM zone 33), 25 m: a coastal strip along the
#              Zealand shore of Køge Bay (1) and a lake in Scania (2), read
#              with the class map coast.map.
# Usage: scripts/demo-overlay.sh DRIVE_DIR [WORK_DIR] (either relative to
# where it is started); then, for example,
#   mkdir -p run && cd run && echo D > DRIVE.DAT && ln -s DRIVE_DIR drive_d
#   ../build/veldan-render --centre 12.5,55.5 --length 200 --out map.png
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${VELDAN_TILES:-$root/build/veldan-tiles}  # the tests name their own build's
drive=${1:?usage: demo-overlay.sh DRIVE_DIR [WORK_DIR]}
work=${2:-$root/build/demo-overlay}
region=10/15/54/57
mkdir -p "$work"
# Both taken as given from where the script was started, before it moves.
work=$(cd "$work" && pwd)
case $drive in /*) ;; *) drive=$PWD/$drive ;; esac
cd "$work"

# Squares of about 4 to 8 km around Copenhagen, Malmö, Helsingør,
# Helsingborg, Roskilde, Lund and Køge; Køge lies in the coastal strip, so
# its land is town and coastal area at once.
cat > towns.csv <<'CSV'
WKT,name
"POLYGON((12.50 55.64,12.64 55.64,12.64 55.72,12.50 55.72,12.50 55.64))",Copenhagen
"POLYGON((12.96 55.56,13.06 55.56,13.06 55.62,12.96 55.62,12.96 55.56))",Malmo
"POLYGON((12.57 56.01,12.63 56.01,12.63 56.05,12.57 56.05,12.57 56.01))",Helsingor
"POLYGON((12.68 56.02,12.76 56.02,12.76 56.07,12.68 56.07,12.68 56.02))",Helsingborg
"POLYGON((12.05 55.62,12.11 55.62,12.11 55.66,12.05 55.66,12.05 55.62))",Roskilde
"POLYGON((13.16 55.68,13.23 55.68,13.23 55.72,13.16 55.72,13.16 55.68))",Lund
"POLYGON((12.14 55.44,12.21 55.44,12.21 55.47,12.14 55.47,12.14 55.44))",Koge
CSV
# A strip about 6 km wide across the shore of Køge Bay (over the sea it
# adds nothing) and a lake of about 3 km east of Lund.
cat > coast.csv <<'CSV'
WKT,value
"POLYGON((12.10 55.40,12.28 55.40,12.42 55.60,12.30 55.62,12.14 55.50,12.10 55.40))",1
"POLYGON((13.42 55.66,13.48 55.66,13.48 55.69,13.42 55.69,13.42 55.66))",2
CSV
printf '# coast.tif: 1 the coastal strip, 2 the lake, 0 elsewhere\n1 coastal\n2 water\n' > coast.map

rm -f towns.tif coast.tif coast-utm.csv
gdal_rasterize -q -a_srs EPSG:4326 -ot Byte -init 10 -burn 50 -tr 0.000277777777778 0.000277777777778 \
  -te 11.8 55.4 13.4 56.2 -co COMPRESS=DEFLATE towns.csv towns.tif
ogr2ogr -q -s_srs EPSG:4326 -t_srs EPSG:32633 -f CSV -lco GEOMETRY=AS_WKT coast-utm.csv coast.csv
gdal_rasterize -q -a_srs EPSG:32633 -ot Byte -init 0 -a value -tr 25 25 -te 240000 6130000 420000 6200000 \
  -co COMPRESS=DEFLATE coast-utm.csv coast.tif

"$tool" --region "$region" --drive "$drive" \
  --overlay "$work/towns.tif" --class-map worldcover \
  --overlay "$work/coast.tif" --class-map "$work/coast.map"
