#!/usr/bin/env bash
# veldan-render against gdalwarp on the same 550 x 550 nearest-neighbour
# raster in the same projection over the same tiles, then a cold 3000 km map
# against one sequential read of its tiles and the peak memory at 3000 km.
#
#   bash bench/compare_gdalwarp.sh [BUILD_DIR] [SCRATCH_DIR] [RUNS] [LENGTHS] [COLD]
#
# LENGTHS is a list such as "100 500" (default 100 200 500 1000 2000 3000);
# COLD=0 leaves out the cold run and the peak memory.
# SCRATCH_DIR (default /tmp/veldan-bench) gets a working directory whose
# drive C holds the demo tiles and, around them, copies of demo tiles under
# the names of the tiles a 3000 km map around 10 30 E, 52 30 N reads (about
# 1300 files, 2.6 GB), and the VRTs that show gdalwarp those same files as
# one raster. The demo folder itself is only read. Timings are wall times in
# ms, medians of RUNS (default 11) paired runs, page cache warm; the cold run
# drops the cache (as root through /proc/sys/vm/drop_caches, else file by
# file with dd's nocache flag).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
scratch=${2:-/tmp/veldan-bench}
runs=${3:-11}
demo=$root/demo/drive_c/veldan
lon=10.5
lat=52.5
read -r -a lengths <<< "${4:-100 200 500 1000 2000 3000}"
cold=${5:-1}

render=$build/veldan-render
list=$build/bench/veldan-map-tiles
for tool in "$render" "$list"; do
  [ -x "$tool" ] || { echo "no $tool: build first (bash scripts/build.sh)" >&2; exit 1; }
done
command -v gdalwarp >/dev/null || { echo "gdalwarp missing: bash scripts/install-deps.sh" >&2; exit 1; }
[ -d "$demo" ] || { echo "no demo tiles in $demo: bash scripts/demo-data.sh" >&2; exit 1; }
case $scratch in "$root"/demo*) echo "the scratch folder must lie outside demo/" >&2; exit 1 ;; esac

mkdir -p "$scratch/vrt"
cd "$scratch"
echo C > DRIVE.DAT

# A demo tile of the same kind (3 or 6 seconds) for every tile name outside
# the demo box, 6 E to 15 E, 47 N to 58 N.
source_tile() {
  local name=$1 west south sw ss
  west=$((10#${name:1:3})); [ "${name:0:1}" = w ] && west=$((360 - west))
  south=$((10#${name:5:2})); [ "${name:4:1}" = s ] && south=$((-south))
  if ((west >= 6 && west <= 14 && south >= 47 && south <= 57)); then
    sw=$west; ss=$south
  elif ((south < 50)); then
    sw=$((6 + west % 9)); ss=$((47 + ((south - 47) % 3 + 3) % 3))
  else
    sw=$((6 + west % 9)); ss=$((50 + (south - 50) % 8))
  fi
  local kind=6; ((ss < 50)) && kind=3
  printf '%s/e%03d/e%03dn%02d.%s3v' "$demo" "$sw" "$sw" "$ss" "$kind"
}

# One raw VRT per tile reads its 144 records as one tall raster, north row
# first (negative line offset); a second places each record's block, less
# its shared east column and north row, on a 3-second grid.
tile_vrt() {
  local path=$1 name west south kind w rec
  name=$(basename "$path")
  west=$((10#${name:1:3})); [ "${name:0:1}" = w ] && west=$((-west))
  south=$((10#${name:5:2})); [ "${name:4:1}" = s ] && south=$((-south))
  kind=${name:9:1}; w=101; [ "$kind" = 6 ] && w=51
  rec=$((2 * 101 * w))
  local raw=vrt/$name.raw.vrt out=vrt/$name.vrt
  [ -f "$out" ] && return
  cat > "$raw" <<EOF
<VRTDataset rasterXSize="$w" rasterYSize="14544">
  <VRTRasterBand dataType="Int16" band="1" subClass="VRTRawRasterBand">
    <SourceFilename relativeToVRT="0">$scratch/$path</SourceFilename>
    <ImageOffset>$((144 * rec - 2 * w))</ImageOffset>
    <PixelOffset>2</PixelOffset>
    <LineOffset>-$((2 * w))</LineOffset>
    <ByteOrder>LSB</ByteOrder>
  </VRTRasterBand>
</VRTDataset>
EOF
  {
    printf '<VRTDataset rasterXSize="1200" rasterYSize="1200">\n'
    printf '  <SRS>EPSG:4326</SRS>\n'
    printf '  <GeoTransform>%.12f, %.12f, 0, %.12f, 0, %.12f</GeoTransform>\n' \
      "$(echo "$west - 1.5/3600" | bc -l)" "$(echo "1/1200" | bc -l)" \
      "$(echo "$south + 1 - 1.5/3600" | bc -l)" "$(echo "-1/1200" | bc -l)"
    printf '  <VRTRasterBand dataType="Int16" band="1">\n'
    local br bc r
    for ((br = 1; br <= 12; br++)); do
      for ((bc = 1; bc <= 12; bc++)); do
        r=$(((br - 1) * 12 + bc))
        printf '    <SimpleSource><SourceFilename relativeToVRT="1">%s</SourceFilename><SourceBand>1</SourceBand>' \
          "$name.raw.vrt"
        printf '<SrcRect xOff="0" yOff="%d" xSize="%d" ySize="100"/>' $(((144 - r) * 101 + 1)) $((w - 1))
        printf '<DstRect xOff="%d" yOff="%d" xSize="100" ySize="100"/></SimpleSource>\n' \
          $(((bc - 1) * 100)) $(((12 - br) * 100))
      done
    done
    printf '  </VRTRasterBand>\n</VRTDataset>\n'
  } > "$out"
}

"$list" $lon $lat 3000 > tiles-3000.txt
echo "scratch: $scratch, $(wc -l < tiles-3000.txt) tiles"
while read -r path; do
  if [ ! -f "$path" ]; then
    mkdir -p "$(dirname "$path")"
    cp "$(source_tile "$(basename "$path")")" "$path"
  fi
  tile_vrt "$path"
done < tiles-3000.txt

# A mosaic per length of exactly the tiles that map reads.
for length in "${lengths[@]}"; do
  "$list" $lon $lat "$length" | while read -r path; do echo "vrt/$(basename "$path").vrt"; done > "tiles-$length.vrt.txt"
  [ -f "mosaic-$length.vrt" ] || gdalbuildvrt -q -input_file_list "tiles-$length.vrt.txt" "mosaic-$length.vrt"
done

# Cassini on the sphere of 111.2 km per degree is the map's own grid: rows
# are great circles at right angles to the central meridian, evenly spaced
# along it, and the samples evenly spaced along each row.
radius=$(echo "111200 * 180 / (4 * a(1))" | bc -l)
srs="+proj=cass +lat_0=0 +lon_0=$lon +x_0=0 +y_0=0 +R=$radius +units=m +no_defs"

now_ms() { echo $(( ${EPOCHREALTIME/./} / 1000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
run_render() {
  QT_QPA_PLATFORM=offscreen "$render" --centre $lon,$lat --length "$1" --screen 1024x768 --out "$scratch/veldan.bmp" \
    >/dev/null 2>&1
}
run_gdalwarp() {
  local half=$(( $1 * 500 )) y
  y=$(echo "$lat * 111200" | bc -l)
  gdalwarp -q -overwrite -r near -ot Int16 -ts 550 550 -t_srs "$srs" \
    -te "-$half" "$(echo "$y - $half" | bc -l)" "$half" "$(echo "$y + $half" | bc -l)" \
    "mosaic-$1.vrt" "$scratch/gdalwarp.tif" >/dev/null 2>&1
}

echo
echo "warm, medians of $runs paired runs (ms)"
printf '%8s %12s %10s %7s\n' km veldan-render gdalwarp ratio
for length in "${lengths[@]}"; do
  run_render "$length"; run_gdalwarp "$length"  # warms the page cache
  : > v.txt; : > g.txt
  for ((i = 0; i < runs; i++)); do
    t=$(now_ms); run_render "$length"; echo $(($(now_ms) - t)) >> v.txt
    t=$(now_ms); run_gdalwarp "$length"; echo $(($(now_ms) - t)) >> g.txt
  done
  v=$(median < v.txt); g=$(median < g.txt)
  printf '%8s %12s %10s %7.2f\n' "$length" "$v" "$g" "$(echo "$v / $g" | bc -l)"
done

[ "$cold" = 1 ] || exit 0

drop_cache() {
  sync
  if [ -w /proc/sys/vm/drop_caches ] && echo 3 > /proc/sys/vm/drop_caches 2>/dev/null; then return; fi
  while read -r path; do dd if="$path" iflag=nocache count=0 status=none; done < tiles-3000.txt
}
echo
echo "cold 3000 km, medians of 3 (ms)"
: > c.txt; : > s.txt
for ((i = 0; i < 3; i++)); do
  drop_cache; t=$(now_ms); run_render 3000; echo $(($(now_ms) - t)) >> c.txt
  drop_cache; t=$(now_ms); xargs cat < tiles-3000.txt > /dev/null; echo $(($(now_ms) - t)) >> s.txt
done
c=$(median < c.txt); s=$(median < s.txt)
bytes=$(xargs du -cb < tiles-3000.txt | tail -1 | cut -f1)
printf '%-34s %6s\n' "veldan-render, cold" "$c"
printf '%-34s %6s\n' "one sequential read ($((bytes >> 20)) MiB)" "$s"
printf '%-34s %6.2f\n' ratio "$(echo "$c / $s" | bc -l)"

echo
peak=$( { /usr/bin/time -v env QT_QPA_PLATFORM=offscreen "$render" --centre $lon,$lat --length 3000 \
  --screen 1024x768 --out "$scratch/veldan.bmp" >/dev/null; } 2>&1 | awk -F': ' '/Maximum resident/ {print $2}')
echo "peak memory at 3000 km: $((peak / 1024)) MiB"
