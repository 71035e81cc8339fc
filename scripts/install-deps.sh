#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only when some are missing,
# so that a second run costs a dpkg query and nothing else.
#   --run   what building the programs and running the viewer and the tile builder need
#   --test  that, and what the tests, the benchmarks, the sanitizer and fuzz builds and
#           the format check need (the panel's latency benchmark: Xvfb, xdotool, XTest;
#           the close requests of scripts/display-check.sh --closes: openbox; GMT's PNG
#           pictures in bench/compare_gdalwarp.sh: Ghostscript; the Kubernetes manifest test,
#           which skips itself without it: PyYAML, and for its schema check Node.js with the npm
#           package kubernetes-models in tests/schema, at the version of its package-lock.json)
# Without an option, both.
set -euo pipefail

# build-essential brings dpkg-dev, whose dpkg-shlibdeps the Debian package needs.
run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins qt6-image-formats-plugins libqt6printsupport6 libgl-dev libxcb1-dev libfontconfig-dev
  fonts-liberation2 fonts-dejavu-core
  gmt gmt-gshhg-full
  libgdal-dev gdal-bin
  help2man
  libgeonames-dev
)
test_packages=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  proj-bin python3-gdal
  clang-14 libclang-rt-14-dev libfuzzer-14-dev clang-format
  bc time
  xvfb xdotool libxtst6 python3 python3-yaml openbox
  ghostscript
  lintian appstream
)

case "${1:-}" in
  --run) packages=("${run_packages[@]}") ;;
  --test | "") packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: install-deps.sh [--run | --test]" >&2
    exit 2
    ;;
esac

# The machine's own Node.js where it has one, else Debian's.
if [ "${1:-}" != --run ] && ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

# The npm packages of the tests, from the lock file alone (npm ci), once.
install_npm() {
  local schema
  schema=$(cd "$(dirname "$0")/.." && pwd)/tests/schema
  if [ "${1:-}" != --run ] && ! [ "$schema/node_modules/.package-lock.json" -nt "$schema/package-lock.json" ]; then
    echo "Installing npm packages in $schema"
    npm ci --prefix "$schema" --no-audit --no-fund --loglevel=error
  fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  install_npm "${1:-}"
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_npm "${1:-}"
