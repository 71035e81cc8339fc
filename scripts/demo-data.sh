#!/usr/bin/env bash
# Builds the demo tiles (6 E to 16 E, 47 N to 58 N: the North Sea and Baltic
# coasts, the Danish islands, the lakes north of the Alps) into demo/drive_c
# when some are missing. A complete set costs one look at each file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/build/veldan-tiles
region=6/16/47/58
drive=$root/demo/drive_c

if [ ! -x "$tool" ]; then
  echo "demo-data: $tool is not built yet (bash scripts/build.sh)" >&2
  exit 1
fi
if "$tool" --check --region "$region" --drive "$drive" 2>/dev/null; then
  exit 0
fi
echo "demo-data: building the demo tiles from the GSHHG shorelines (interrupt and rerun at any time)"
"$tool" --region "$region" --drive "$drive"
