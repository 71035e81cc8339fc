#!/usr/bin/env bash
# Kills veldan-render with SIGKILL at random moments of large writes, then
# writes once more after the killed runs' temporaries are a minute old: the
# figures are how many temporaries the kills left and how many the last
# write left (it should be none).
#   scripts/write-soak.sh BUILD_DIR DEMO_DIR [KILLS]
# DEMO_DIR holds DRIVE.DAT and its tiles (only read); the outputs go to a
# new folder below ${TMPDIR:-/tmp}.
set -euo pipefail
build=$(realpath "${1:?usage: write-soak.sh BUILD_DIR DEMO_DIR [KILLS]}")
demo=$(realpath "${2:?usage: write-soak.sh BUILD_DIR DEMO_DIR [KILLS]}")
kills=${3:-200}
out=$(mktemp -d "${TMPDIR:-/tmp}/write-soak.XXXXXX")
render=("$build/veldan-render" --centre 10,52 --length 1000 --screen 4096x4096 --out "$out/big.bmp")

cd "$demo"
start=$(date +%s%N)
"${render[@]}" 2>/dev/null
full=$((($(date +%s%N) - start) / 1000000))
echo "one whole run: $full ms, $(stat -c %s "$out/big.bmp") bytes"

temporaries() { find "$out" -maxdepth 1 -name 'big.bmp.????????.part' | wc -l; }
for ((k = 1; k <= kills; k++)); do
    "${render[@]}" 2>/dev/null &
    pid=$!
    # Most of a run is drawing: the kill falls in its last third, where
    # the file is written.
    sleep "$(awk -v f="$full" -v r="$RANDOM" 'BEGIN { printf "%.3f", f * (0.66 + 0.34 * r / 32768) / 1000 }')"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
done
left=$(temporaries)
echo "$kills kills: $left temporaries left"
sleep 61
"${render[@]}" 2>/dev/null
echo "after one more write: $(temporaries) temporaries left"
rm -rf "$out"
