#!/usr/bin/env bash
# Builds the demo tiles (6 E to 16 E, 47 N to 58 N: the North Sea and Baltic
# coasts, the Danish islands, the lakes north of the Alps) into demo/drive_c
# when some are missing, then the demo overlay over the Sound. A complete set costs one look at
# each file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/build/veldan-tiles
region=6/16/47/58
drive=$root/demo/drive_c

if [ ! -x "$tool" ]; then
  echo "demo-data: $tool is not built yet (bash scripts/build.sh)" >&2
  exit 1
fi
# The shorelines give land, sea and inland water only; the overlay adds towns, a coastal strip and
# a lake around the Sound, so that every row of the legend can appear on a demo map.
marker=$drive/.demo-overlay
if "$tool" --check --region "$region" --drive "$drive" 2>/dev/null; then
  [ -f "$marker" ] && exit 0
else
  rm -f "$marker"
  echo "demo-data: building the demo tiles from the GSHHG shorelines (interrupt and rerun at any time)"
  "$tool" --region "$region" --drive "$drive"
fi
echo "demo-data: adding the demo overlay (towns, a coastal strip and a lake around the Sound)"
bash "$root/scripts/demo-overlay.sh" "$drive" "$root/build/demo-overlay"
touch "$marker"
