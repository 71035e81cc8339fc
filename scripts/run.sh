#!/usr/bin/env bash
# Installs what is missing for the programs, builds them (not the tests),
# prepares the demo data and starts the viewer in demo/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" --run
bash "$root/scripts/build.sh" "$root/build" --programs
if [ -f "$root/scripts/demo-data.sh" ]; then bash "$root/scripts/demo-data.sh"; fi
cd "$root/demo"
exec "$root/build/veldan-viewer"
