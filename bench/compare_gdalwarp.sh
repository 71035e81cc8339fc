#!/usr/bin/env bash
# veldan-render beside gdalwarp and GMT on the same square around 10 30 E,
# 52 30 N, then a cold 3000 km map against one sequential read of its tiles
# and the peak memory at 3000 km.
#
#   bash bench/compare_gdalwarp.sh [BUILD_DIR] [SCRATCH_DIR] [RUNS] [LENGTHS] [COLD]
#
# LENGTHS is a list such as "100 500" (default 100 200 500 1000 2000 3000);
# COLD=0 leaves out the cold run and the peak memory. RUNS (default 5) is the
# number of interleaved rounds, each running every program once.
#
# The drive is DRIVE (a folder holding DRIVE.DAT and drive_c/), by default
# SCRATCH_DIR/drive (SCRATCH_DIR defaults to /tmp/veldan-bench), where the
# tiles the longest map reads are built from GMT's full shorelines with
# veldan-tiles if any is missing (at 3000 km 1798 tiles, about an hour on a
# busy 15-core machine; a rerun builds only what is missing). A DRIVE given
# must hold every tile already. The demo folder is only read.
#
# The peers, each drawing the same N x N cells (N = the map's raster, 550 on
# the 1024 x 768 screen) in spherical Cassini of 111.2 km per degree, the
# map's own grid, nearest neighbour:
#   gdalwarp (tiled GeoTIFF)  over one tiled GeoTIFF of the map's tiles
#                             (gdal_translate -co TILED=YES of their mosaic);
#                             left out where the disk has no room for it; on
#                             one thread (its default), and with -multi -wo
#                             NUM_THREADS=T, T veldan-render's default threads
#                             (the usable CPUs, at most 8)
#   gdalwarp (per-tile VRT)   over a mosaic of one VRT per tile that places
#                             its 144 records; up to VRT_UPTO km (default
#                             1000: beyond it a run takes minutes)
#   gmt coast -Df             the square's land and water from the shorelines
#   grdlandmask + grdimage    a land mask on a geographic grid of the cell
#                             size, then drawn into the square
# GMT runs on one thread (OMP_NUM_THREADS=1). veldan-render runs twice a
# round: with its default threads and with --jobs 1. Two pairings:
#   thread for thread   veldan-render --jobs 1 over gdalwarp on one thread
#                       (j1/tif) and over gmt coast (j1/coast)
#   each one's fastest  veldan-render on its default threads over the faster
#                       of gdalwarp's one thread and -multi (best/best)
# Before timing, at each length, the script checks that veldan-render's
# --classes and gdalwarp's cells agree on at least 99 % (over both inputs,
# and with -multi), that --jobs 1 gives the same classes, and stops
# otherwise. Times are wall times in ms, medians of the rounds,
# page cache warm; the load average is printed beside each length.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;; esac
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
scratch=${2:-/tmp/veldan-bench}
runs=${3:-5}
read -r -a lengths <<< "${4:-100 200 500 1000 2000 3000}"
cold=${5:-1}
vrt_upto=${VRT_UPTO:-1000}
lon=10.5
lat=52.5
screen=1024x768
threads=$(nproc)
((threads > 8)) && threads=8

render=$build/veldan-render
list=$build/bench/veldan-map-tiles
tiles=$build/veldan-tiles
for tool in "$render" "$list" "$tiles"; do
  [ -x "$tool" ] || { echo "no $tool: build first (bash scripts/build.sh)" >&2; exit 1; }
done
for tool in gdalwarp gdal_translate gdalbuildvrt gmt gs python3 bc; do
  command -v "$tool" >/dev/null || { echo "$tool missing: bash scripts/install-deps.sh" >&2; exit 1; }
done
case $scratch in "$root"/demo*) echo "the scratch folder must lie outside demo/" >&2; exit 1 ;; esac

mkdir -p "$scratch/vrt" "$scratch/out"
scratch=$(cd "$scratch" && pwd)
drive=${DRIVE:-$scratch/drive}
own_drive=0
[ -n "${DRIVE:-}" ] || own_drive=1
mkdir -p "$drive"
drive=$(cd "$drive" && pwd)
cd "$drive"
[ -f DRIVE.DAT ] || { [ "$own_drive" = 1 ] && echo C > DRIVE.DAT; }
[ "$(head -c 1 DRIVE.DAT 2>/dev/null)" = C ] || { echo "$drive/DRIVE.DAT must name drive C" >&2; exit 1; }

longest=0
for length in "${lengths[@]}"; do ((length > longest)) && longest=$length; done
((cold == 1 && longest < 3000)) && longest=3000
"$list" $lon $lat "$longest" > "$scratch/tiles-$longest.txt"

# The tile name's west and south edges, signed.
west_of() {
  local name=$1 w=$((10#${1:1:3}))
  [ "${name:0:1}" = w ] && w=$((-w))
  echo "$w"
}
south_of() {
  local name=$1 s=$((10#${1:5:2}))
  [ "${name:4:1}" = s ] && s=$((-s))
  echo "$s"
}

missing=0
while read -r path; do [ -f "$path" ] || missing=$((missing + 1)); done < "$scratch/tiles-$longest.txt"
if ((missing > 0)); then
  if [ "$own_drive" = 0 ]; then
    echo "$drive lacks $missing of the tiles a $longest km map reads" >&2
    exit 1
  fi
  box=$(while read -r path; do
    name=$(basename "$path")
    echo "$(west_of "$name") $(south_of "$name")"
  done < "$scratch/tiles-$longest.txt" | awk 'NR == 1 {w = e = $1; s = n = $2}
    {if ($1 < w) w = $1; if ($1 > e) e = $1; if ($2 < s) s = $2; if ($2 > n) n = $2}
    END {print w "/" e + 1 "/" s "/" n + 1}')
  echo "building $missing missing tiles of the box $box into $drive/drive_c"
  "$tiles" --region "$box" --drive "$drive/drive_c"
fi

# One raw VRT per tile reads its 144 records as one tall raster, north row
# first (negative line offset); a second places each record's block, less
# its shared east column and north row, on a 3-second grid (a 6-second
# tile's columns each over two cells).
tile_vrt() {
  local path=$1 name west south kind w rec
  name=$(basename "$path")
  west=$(west_of "$name")
  south=$(south_of "$name")
  kind=${name:8:1}
  case $kind in 3) w=101 ;; 6) w=51 ;; *) echo "$name: not a tile name" >&2; exit 1 ;; esac
  rec=$((2 * 101 * w))
  local raw=$scratch/vrt/$name.raw.vrt out=$scratch/vrt/$name.vrt
  [ -f "$out" ] && return
  cat > "$raw" <<EOF
<VRTDataset rasterXSize="$w" rasterYSize="14544">
  <VRTRasterBand dataType="Int16" band="1" subClass="VRTRawRasterBand">
    <SourceFilename relativeToVRT="0">$drive/$path</SourceFilename>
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
while read -r path; do tile_vrt "$path"; done < "$scratch/tiles-$longest.txt"

# Per length: the mosaic of exactly the tiles that map reads, and the tiled
# GeoTIFF of that mosaic where the disk has room for it (and 2 GB more).
declare -A have_tif
for length in "${lengths[@]}"; do
  "$list" $lon $lat "$length" | while read -r path; do echo "$scratch/vrt/$(basename "$path").vrt"; done \
    > "$scratch/tiles-$length.vrt.txt"
  mosaic=$scratch/mosaic-$length.vrt
  [ -f "$mosaic" ] || gdalbuildvrt -q -input_file_list "$scratch/tiles-$length.vrt.txt" "$mosaic"
  tif=$scratch/mosaic-$length.tif
  if [ ! -f "$tif" ]; then
    size=$(gdalinfo "$mosaic" | awk '/^Size is/ {gsub(",", ""); printf "%.0f\n", $3 * $4 * 2}')
    free=$(($(df -B1 --output=avail "$scratch" | tail -1)))
    if ((size + (2 << 30) > free)); then
      echo "no GeoTIFF at $length km: it needs $((size >> 20)) MiB, $((free >> 20)) MiB free"
    else
      echo "writing the tiled GeoTIFF of $length km ($((size >> 20)) MiB)"
      # Through the per-tile VRTs in one go GDAL takes over an hour for the
      # 3000 km raster; in six strips at once, then one copy, under a minute.
      read -r width height < <(gdalinfo "$mosaic" | awk '/^Size is/ {gsub(",", ""); print $3, $4}')
      rows=$(((height + 5) / 6))
      rm -rf "$scratch/strips" && mkdir "$scratch/strips"
      for ((k = 0; k * rows < height; k++)); do
        gdal_translate -q -of GTiff -co TILED=YES --config GDAL_CACHEMAX 512 \
          -srcwin 0 $((k * rows)) "$width" $((k * rows + rows > height ? height - k * rows : rows)) \
          "$mosaic" "$scratch/strips/$k.tif" &
      done
      wait
      gdalbuildvrt -q "$scratch/strips/all.vrt" "$scratch"/strips/[0-9]*.tif
      gdal_translate -q -of GTiff -co TILED=YES -co BIGTIFF=IF_NEEDED --config GDAL_CACHEMAX 1024 \
        "$scratch/strips/all.vrt" "$tif.part"
      rm -rf "$scratch/strips"
      mv "$tif.part" "$tif"
    fi
  fi
  [ -f "$tif" ] && have_tif[$length]=1
done

radius=$(echo "111200 * 180 / (4 * a(1))" | bc -l)
srs="+proj=cass +lat_0=0 +lon_0=$lon +x_0=0 +y_0=0 +R=$radius +units=m +no_defs"
cat > "$scratch/landmask.cpt" <<EOF
-0.5 tan 0.5 tan
0.5 blue 1.5 blue
1.5 lightblue 2.5 lightblue
EOF

# The map's cell (row k, column j), each from 1, is its sample at
# x = -L/2 + (j - 1) L/N along the row and y = north edge - (k - 1) L/N on
# the central meridian: the cells' edges lie half a cell west and north of
# that. Sets n, te (xmin ymin xmax ymax in m) and the geographic box.
geometry() {
  local length=$1
  n=$(head -1 "$scratch/out/classes-$length.txt")
  local cell
  cell=$(echo "$length * 1000 / $n" | bc -l)
  local ymax
  ymax=$(echo "$lat * 111200 + $length * 500 + $cell / 2" | bc -l)
  te=("$(echo "-$length * 500 - $cell / 2" | bc -l)" "$(echo "$ymax - $n * $cell" | bc -l)"
    "$(echo "$length * 500 - $cell / 2" | bc -l)" "$ymax")
  # The rows' west and east ends reach farthest in longitude at the north
  # edge and lowest in latitude at the south edge's ends.
  geo=$(awk -v lon=$lon -v lat=$lat -v L="$length" -v c="$cell" 'BEGIN {
    r = atan2(0, -1) / 180; d = (L / 2 + c / 1000) / 111.2 * r
    n = lat + (L / 2 + c / 1000) / 111.2; s = lat - (L / 2 + c / 1000) / 111.2
    dl = atan2(sin(d) / cos(d), cos(n * r)) / r
    sl = sin(s * r) * cos(d); s2 = atan2(sl, sqrt(1 - sl * sl)) / r
    printf "%.6f/%.6f/%.6f/%.6f", lon - dl, lon + dl, s2, n }')
  inc_lat=$(echo "$cell / 111200" | bc -l)
  inc_lon=$(awk -v i="$inc_lat" -v n="$lat" -v L="$length" 'BEGIN {
    r = atan2(0, -1) / 180; printf "%.9f", i / cos((n + L / 222.4) * r) }')
}

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
load() { cut -d' ' -f1 /proc/loadavg; }
# A over B to two places; - when B is.
ratio() { [ "$2" = - ] && echo - || printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

run_render() {
  QT_QPA_PLATFORM=offscreen "$render" --centre $lon,$lat --length "$1" --screen $screen \
    --out "$scratch/out/veldan.bmp" "${@:2}" >/dev/null 2>&1
}
# gdalwarp LENGTH INPUT OUTPUT [options]
run_gdalwarp() {
  gdalwarp -q -overwrite -r near -ot Int16 -ts "$n" "$n" -t_srs "$srs" -te "${te[@]}" "${@:4}" \
    "$2" "$3" >/dev/null 2>&1
}
run_coast() {
  (cd "$scratch/out" && GMT_END_SHOW=off OMP_NUM_THREADS=1 gmt coast -R"${te[0]}/${te[2]}/${te[1]}/${te[3]}+ue" \
    -JC$lon/0/"${n}p" -Df -Gtan -Sblue --PROJ_ELLIPSOID="$radius" --PS_CONVERT=A,E72 -png coast) \
    >/dev/null 2>&1
}
run_landmask() {
  (export OMP_NUM_THREADS=1 && cd "$scratch/out" && gmt grdlandmask -R"$geo" -I"$inc_lon/$inc_lat" -Df -N1/0/2/0/2 -Gmask.nc &&
    GMT_END_SHOW=off gmt grdimage mask.nc -R"${te[0]}/${te[2]}/${te[1]}/${te[3]}+ue" -JC$lon/0/"${n}p" \
      -C"$scratch/landmask.cpt" -nn --PROJ_ELLIPSOID="$radius" --PS_CONVERT=A,E72 -png landmask) \
    >/dev/null 2>&1
}

# The share of cells in which the classes text and the raw Int16 raster
# (ENVI, as gdalwarp wrote it) agree.
agreement() {
  python3 - "$1" "$2" <<'EOF'
import array, sys
with open(sys.argv[1]) as f:
    n = int(f.readline())
    ours = [int(v) for v in f.read().split()]
theirs = array.array("h")
with open(sys.argv[2], "rb") as f:
    theirs.frombytes(f.read())
if sys.byteorder != "little":
    theirs.byteswap()
if len(ours) != n * n or len(theirs) != n * n:
    print("0.0000 (%d and %d cells for %d x %d)" % (len(ours), len(theirs), n, n))
else:
    print("%.4f" % (sum(a == b for a, b in zip(ours, theirs)) / (n * n)))
EOF
}
# check LENGTH INPUT LABEL [gdalwarp options]
check() {
  local length=$1 input=$2 label=$3 share why
  run_gdalwarp "$length" "$input" "$scratch/out/check-$length.raw" -of ENVI "${@:4}"
  read -r share why < <(agreement "$scratch/out/classes-$length.txt" "$scratch/out/check-$length.raw")
  echo "  gdalwarp ${4:+${*:4} }over the $label: $share of the cells agree with veldan-render --classes ${why:-}"
  if ! awk -v s="$share" 'BEGIN {exit !(s >= 0.99)}'; then
    echo "fewer than 99 % of the cells agree at $length km: the programs did not draw the same map" >&2
    exit 1
  fi
}

echo "drive: $drive, $(wc -l < "$scratch/tiles-$longest.txt") tiles at $longest km; $(grep -c ^processor /proc/cpuinfo) cores, $(nproc) usable now"
header() {
  printf '%6s %7s %7s %8s %8s %8s %9s %8s %7s %7s %8s  %s\n' km veldan v-j1 warp-tif warp-mt warp-vrt "gmt coast" \
    landmask j1/tif j1/coast best/best load
}
header
results=()
for length in "${lengths[@]}"; do
  run_render "$length" --classes "$scratch/out/classes-$length.txt" ||
    { echo "veldan-render failed at $length km" >&2; exit 1; }
  geometry "$length"
  mosaic=$scratch/mosaic-$length.vrt
  tif=$scratch/mosaic-$length.tif
  echo "$length km, $n x $n cells:"
  run_render "$length" --jobs 1 --classes "$scratch/out/classes-$length-j1.txt" ||
    { echo "veldan-render --jobs 1 failed at $length km" >&2; exit 1; }
  cmp -s "$scratch/out/classes-$length.txt" "$scratch/out/classes-$length-j1.txt" ||
    { echo "veldan-render --jobs 1 drew other classes at $length km" >&2; exit 1; }
  if [ -n "${have_tif[$length]:-}" ]; then
    check "$length" "$tif" "tiled GeoTIFF"
    check "$length" "$tif" "tiled GeoTIFF" -multi -wo NUM_THREADS=$threads
  fi
  do_vrt=0
  ((length <= vrt_upto)) && do_vrt=1
  ((do_vrt)) && check "$length" "$mosaic" "per-tile VRT"
  before=$(load)
  : > "$scratch/v.txt"; : > "$scratch/j.txt"; : > "$scratch/t.txt"; : > "$scratch/u.txt"; : > "$scratch/r.txt"
  : > "$scratch/c.txt"; : > "$scratch/m.txt"
  # One round first to warm the page cache, not timed.
  for ((i = -1; i < runs; i++)); do
    t=$(now_ms); run_render "$length"; v=$(($(now_ms) - t))
    ((i >= 0)) && echo $v >> "$scratch/v.txt"
    t=$(now_ms); run_render "$length" --jobs 1; v=$(($(now_ms) - t))
    ((i >= 0)) && echo $v >> "$scratch/j.txt"
    if [ -n "${have_tif[$length]:-}" ]; then
      t=$(now_ms); run_gdalwarp "$length" "$tif" "$scratch/out/gdalwarp.tif"; v=$(($(now_ms) - t))
      ((i >= 0)) && echo $v >> "$scratch/t.txt"
      t=$(now_ms); run_gdalwarp "$length" "$tif" "$scratch/out/gdalwarp.tif" -multi -wo NUM_THREADS=$threads
      v=$(($(now_ms) - t))
      ((i >= 0)) && echo $v >> "$scratch/u.txt"
    fi
    if ((do_vrt)); then
      t=$(now_ms); run_gdalwarp "$length" "$mosaic" "$scratch/out/gdalwarp.tif"; v=$(($(now_ms) - t))
      ((i >= 0)) && echo $v >> "$scratch/r.txt"
    fi
    t=$(now_ms); run_coast; v=$(($(now_ms) - t))
    ((i >= 0)) && echo $v >> "$scratch/c.txt"
    t=$(now_ms); run_landmask; v=$(($(now_ms) - t))
    ((i >= 0)) && echo $v >> "$scratch/m.txt"
  done
  [ -s "$scratch/out/coast.png" ] && [ -s "$scratch/out/landmask.png" ] ||
    { echo "GMT drew no picture at $length km" >&2; exit 1; }
  v=$(median < "$scratch/v.txt")
  j=$(median < "$scratch/j.txt")
  t=-; [ -s "$scratch/t.txt" ] && t=$(median < "$scratch/t.txt")
  u=-; [ -s "$scratch/u.txt" ] && u=$(median < "$scratch/u.txt")
  r=-; [ -s "$scratch/r.txt" ] && r=$(median < "$scratch/r.txt")
  c=$(median < "$scratch/c.txt")
  m=$(median < "$scratch/m.txt")
  best=$t
  [ "$u" != - ] && awk -v u="$u" -v t="$t" 'BEGIN {exit !(u < t)}' && best=$u
  results+=("$(printf '%6s %7s %7s %8s %8s %8s %9s %8s %7s %7s %8s  %s / %s' "$length" "$v" "$j" "$t" "$u" "$r" "$c" \
    "$m" "$(ratio "$j" "$t")" "$(ratio "$j" "$c")" "$(ratio "$v" "$best")" "$before" "$(load)")")
  echo "${results[-1]}"
done
echo
echo "warm, medians of $runs interleaved rounds (ms); veldan: default threads ($threads), v-j1: --jobs 1;"
echo "warp-tif, warp-mt: gdalwarp over the tiled GeoTIFF on one thread and with -multi -wo NUM_THREADS=$threads;"
echo "j1/tif, j1/coast: thread for thread, veldan-render --jobs 1 over gdalwarp on one thread and over gmt coast;"
echo "best/best: veldan-render on its default threads over the faster of warp-tif and warp-mt;"
echo "load: the 1-minute load average before and after the length's rounds"
header
printf '%s\n' "${results[@]}"

[ "$cold" = 1 ] || exit 0

# Uniform tiles are links to a few shared files: the sequential read takes
# each file once.
sort -u <(while read -r path; do stat -L -c '%i %n' "$path"; done < "$scratch/tiles-3000.txt") |
  awk '!seen[$1]++ {print $2}' > "$scratch/files-3000.txt"
drop_cache() {
  sync
  if [ -w /proc/sys/vm/drop_caches ] && echo 3 > /proc/sys/vm/drop_caches 2>/dev/null; then return; fi
  while read -r path; do dd if="$path" iflag=nocache count=0 status=none; done < "$scratch/files-3000.txt"
}
echo
echo "cold 3000 km, medians of 3 (ms), load $(load)"
: > "$scratch/c.txt"; : > "$scratch/s.txt"
for ((i = 0; i < 3; i++)); do
  drop_cache; t=$(now_ms); run_render 3000; echo $(($(now_ms) - t)) >> "$scratch/c.txt"
  drop_cache; t=$(now_ms); xargs cat < "$scratch/files-3000.txt" > /dev/null; echo $(($(now_ms) - t)) >> "$scratch/s.txt"
done
c=$(median < "$scratch/c.txt"); s=$(median < "$scratch/s.txt")
bytes=$(xargs du -cbL < "$scratch/files-3000.txt" | tail -1 | cut -f1)
printf '%-44s %6s\n' "veldan-render, cold" "$c"
printf '%-44s %6s\n' "one sequential read ($(wc -l < "$scratch/files-3000.txt") files, $((bytes >> 20)) MiB)" "$s"
printf '%-44s %6.2f\n' ratio "$(echo "$c / $s" | bc -l)"

echo
peak=$( { /usr/bin/time -v env QT_QPA_PLATFORM=offscreen "$render" --centre $lon,$lat --length 3000 \
  --screen $screen --out "$scratch/out/veldan.bmp" >/dev/null; } 2>&1 | awk -F': ' '/Maximum resident/ {print $2}')
echo "peak memory at 3000 km: $((peak / 1024)) MiB"
