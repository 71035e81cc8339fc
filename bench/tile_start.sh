#!/usr/bin/env bash
# One tile built by veldan-tiles (a fresh drive each run, --jobs 1) against
# bare `gmt grdlandmask` of the same tile with the builder's own arguments,
# and a box of tiles on J jobs against as many bare runs J at a time:
# interleaved rounds, medians of the wall time in ms, each program's ratio
# to bare GMT, and the 1-minute load over the runs. Before any timing every
# tile the builder made is held node for node against the grid bare
# grdlandmask made of it (the same extent, the same nodes, the classes the
# builder gives the shore levels), or the run is refused.
#   bash bench/tile_start.sh [--tiles PROGRAM]... [--runs R] [--jobs J] [--box BOX] TILE...
#   bash bench/tile_start.sh --tiles build/veldan-tiles --tiles build-base-80227a9/veldan-tiles \
#     --runs 11 --box 0/8/42/50 -40/-39/45/46 10/11/54/55
# TILE is W/E/S/N of one whole-degree tile.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
programs=()
runs=11
jobs=8
box=
while [ $# -gt 0 ]; do
  case "$1" in
    --tiles) programs+=("$(realpath "$2")"); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --box) box=$2; shift 2 ;;
    *) break ;;
  esac
done
[ ${#programs[@]} -gt 0 ] || programs=("$root/build/veldan-tiles")
[ $# -gt 0 ] || [ -n "$box" ] || {
  echo "usage: tile_start.sh [--tiles PROGRAM]... [--runs R] [--jobs J] [--box BOX] TILE..." >&2
  exit 2
}
command -v gmt >/dev/null || { echo "tile_start: no gmt on PATH" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tiles of a box, one W E S N a line.
tilesOf() {
  IFS=/ read -r w e s n <<<"$1"
  for ((x = w; x < e; x++)); do for ((y = s; y < n; y++)); do echo "$x $((x + 1)) $y $((y + 1))"; done; done
}
# The builder's increment: 3 seconds from 50 S to 50 N, 6 by 3 beyond.
increment() { if [ "$1" -ge -50 ] && [ "$1" -le 49 ]; then echo -I3s; else echo -I6s/3s; fi; }
bare() { # W E S N OUT
  gmt grdlandmask "-R$1/$2/$3/$4" "$(increment "$3")" -Df -N0/1/2/3/4 "-G$5=bs"
}
now() { date +%s%N; }

# Every tile of DRIVE for the tiles of REGION against bare grids in GRIDS.
check() { # REGION DRIVE GRIDS
  python3 - "$@" <<'PY'
import struct, sys
region, drive, grids = sys.argv[1:4]
w, e, s, n = (int(v) for v in region.split("/"))
classes = {0: 1, 2: 2, 4: 2}  # ocean -> sea, lake and pond -> inland water, else land (0)
for x in range(w, e):
    for y in range(s, n):
        three = -50 <= y <= 49
        block = 101 if three else 51
        columns = 12 * (block - 1) + 1
        grid = open(f"{grids}/{x}_{y}.grd", "rb").read()
        nx, ny, reg = struct.unpack("<3i", grid[:12])
        wesn = struct.unpack("<4d", grid[12:44])
        if (nx, ny, reg) != (columns, 1201, 0) or wesn != (x, x + 1, y, y + 1):
            sys.exit(f"tile_start: bare grid of {x},{y} is {nx} x {ny} over {wesn}")
        levels = struct.unpack(f"<{nx * ny}h", grid[892:])
        lon = x % 360  # west edges 0 to 359, as tile names count them
        east = lon < 180
        name = "%c%03d%c%02d.%c3v" % ("e" if east else "w", lon if east else 360 - lon, "n" if y >= 0 else "s",
                                     y if y >= 0 else -y, "3" if three else "6")
        column = name[:4]
        tile = open(f"{drive}/veldan/{column}/{name}", "rb").read()
        record = 2 * 101 * block
        if len(tile) != 144 * record:
            sys.exit(f"tile_start: {name} has {len(tile)} bytes")
        codes = struct.unpack(f"<{len(tile) // 2}h", tile)
        for r in range(144):
            br, bc = divmod(r, 12)
            for row in range(101):
                node_row = br * 100 + row
                grid_row = 1200 - node_row  # grids from the north, nodes from the south
                first = bc * (block - 1)
                want = [classes.get(v, 0) for v in levels[grid_row * nx + first:grid_row * nx + first + block]]
                start = (r * record) // 2 + row * block
                if list(codes[start:start + block]) != want:
                    sys.exit(f"tile_start: {name} differs from bare grdlandmask in record {r + 1} row {row + 1}")
PY
}

# The same cells first: each program's tiles of every tile and of the box.
regions=("$@")
[ -z "$box" ] || regions+=("$box")
for region in "${regions[@]}"; do
  mkdir -p "$work/grids"
  while read -r a b c d; do bare "$a" "$b" "$c" "$d" "$work/grids/${a}_$c.grd"; done < <(tilesOf "$region")
  for p in "${programs[@]}"; do
    rm -rf "$work/drive"
    "$p" --region "$region" --drive "$work/drive" --jobs "$jobs" 2>/dev/null
    check "$region" "$work/drive" "$work/grids"
  done
  rm -rf "$work/grids" "$work/drive"
done
echo "checked: every tile equal node for node to bare grdlandmask"

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
# One timed run of who (a program's index, or "gmt") over region on j jobs.
timed() { # WHO REGION J
  local d=$work/run
  rm -rf "$d"
  mkdir -p "$d"
  local t0 t1
  t0=$(now)
  if [ "$1" = gmt ]; then
    tilesOf "$2" | (cd "$d" && xargs -P "$3" -L 1 sh -c 'if [ $2 -ge -50 ] && [ $2 -le 49 ]; then i=-I3s; else i=-I6s/3s; fi
      gmt grdlandmask -R$0/$1/$2/$3 $i -Df -N0/1/2/3/4 -G$0_$2.grd=bs')
  else
    "${programs[$1]}" --region "$2" --drive "$d/drive" --jobs "$3" 2>/dev/null
  fi
  t1=$(now)
  rm -rf "$d"
  echo $(((t1 - t0) / 1000))
}

echo "region jobs program median_ms ratio_to_gmt load"
for region in "${regions[@]}"; do
  j=1
  [ "$region" != "$box" ] || j=$jobs
  : >"$work/times"
  loads=()
  for _ in $(seq "$runs"); do
    for k in "${!programs[@]}" gmt; do echo "$k $(timed "$k" "$region" "$j")" >>"$work/times"; done
    loads+=("$(cut -d' ' -f1 /proc/loadavg)")
  done
  g=$(awk '$1 == "gmt" {print $2}' "$work/times" | median)
  load=$(printf '%s\n' "${loads[@]}" | awk '{l += $1} END {printf "%.1f", l / NR}')
  for k in "${!programs[@]}" gmt; do
    m=$(awk -v k="$k" '$1 == k {print $2}' "$work/times" | median)
    name=gmt
    [ "$k" = gmt ] || name=${programs[$k]}
    awk -v r="$region" -v j="$j" -v p="$name" -v m="$m" -v g="$g" -v l="$load" \
      'BEGIN {printf "%s %d %s %.1f %.3f %s\n", r, j, p, m / 1000, m / g, l}'
  done
done
