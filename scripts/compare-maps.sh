#!/usr/bin/env bash
# Renders a fixed set of maps with this tree's veldan-render and with a build of a base commit,
# and compares them byte for byte: the README's demo entries, a pole map, a map across the 180th
# meridian and a 3000 km map, at 1024x768 and 800x620, as BMP, PNG and --classes.
#   bash scripts/compare-maps.sh BASE [BUILD] [-- options for this build only] [--both options for both builds]
# (--jobs 1 after -- holds the map the same on any number of threads; --layout large after --both
# compares large maps with large maps.)
# BASE is a commit (e.g. main); BUILD this tree's build folder (default build/). The base is built
# once into build-base-<commit>/ with --programs. Exit 0 when every file is identical.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=${1:?usage: compare-maps.sh BASE [BUILD] [-- options]}
shift
build=$root/build
if [ $# -gt 0 ] && [ "$1" != -- ] && [ "$1" != --both ]; then build=$(cd "$1" && pwd); shift; fi
extra=() both=() into=extra
for a in "$@"; do
  case "$a" in
    --) into=extra ;;
    --both) into=both ;;
    *) if [ $into = extra ]; then extra+=("$a"); else both+=("$a"); fi ;;
  esac
done

commit=$(git -C "$root" rev-parse --short "$base^{commit}")
baseBuild=$root/build-base-$commit
if [ ! -x "$baseBuild/veldan-render" ]; then
  source=$(mktemp -d)
  trap 'git -C "$root" worktree remove --force "$source" 2>/dev/null || true' EXIT
  git -C "$root" worktree add --detach -q "$source" "$commit"
  bash "$source/scripts/build.sh" "$baseBuild" --programs
fi
[ -x "$build/veldan-render" ] || bash "$root/scripts/build.sh" "$build" --programs
bash "$root/scripts/demo-data.sh"

out=$(mktemp -d)
entries=("11,55.5 500" "12.5,55.5 200" "9.3333333,47.6 100" "10.4166667,54.25 50" "0,89.5 1000" "180,-17 300"
  "11,52 3000")
differ=0 files=0
cd "$root/demo"
for e in "${entries[@]}"; do
  read -r centre length <<<"$e"
  for screen in 1024x768 800x620; do
    for ext in bmp png; do
      name="${centre//,/_}_${length}_$screen.$ext"
      for side in base new; do
        program=$baseBuild/veldan-render options=("${both[@]}")
        if [ $side = new ]; then program=$build/veldan-render options=("${both[@]}" "${extra[@]}"); fi
        mkdir -p "$out/$side"
        "$program" --centre "$centre" --length "$length" --screen "$screen" --out "$out/$side/$name" \
          --classes "$out/$side/$name.txt" "${options[@]}" 2>/dev/null || true
      done
      for f in "$name" "$name.txt"; do
        files=$((files + 1))
        cmp -s "$out/base/$f" "$out/new/$f" || { echo "differs: $f"; differ=$((differ + 1)); }
      done
    done
  done
done
rm -rf "$out"
echo "compare-maps: $((files - differ)) of $files files identical to $commit's"
[ $differ -eq 0 ]
