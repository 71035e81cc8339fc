#!/usr/bin/env bash
# The two Debian packages cpack makes of a build tree: what each holds and
# what each depends on. The headless one must not bring a display stack (Qt
# GUI, X, EGL/GLX, Mesa), neither itself nor through its dependencies as
# this machine's package lists resolve them.
#   bash tests/package_test.sh BUILD-DIR
set -uo pipefail
build=${1:?usage: package_test.sh BUILD-DIR}
command -v dpkg-shlibdeps >/dev/null || { echo "package_test: no dpkg-shlibdeps; skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $*" >&2
  failures=$((failures + 1))
}

if ! (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >cpack.log 2>&1); then
  cat "$work/cpack.log" >&2
  echo "package_test: cpack failed" >&2
  exit 1
fi
tiles=$(ls "$work"/veldan-tiles_*.deb 2>/dev/null)
viewer=$(ls "$work"/veldan_*.deb 2>/dev/null)
[ -f "$tiles" ] || fail "no veldan-tiles package"
[ -f "$viewer" ] || fail "no veldan package"
if [ "$failures" -gt 0 ]; then exit 1; fi

# Display libraries by package name, as Debian names them.
display='^(libqt6gui|libqt6widgets|libqt6opengl|libqt6printsupport|qt6-qpa-plugins|libx11|libxcb|libxkbcommon|libegl|libgl1|libglx|libopengl|libgles|libglapi|libgbm|mesa|libgl1-mesa|libegl-mesa|libglx-mesa|libllvm|libdrm|libwayland)'
names() { tr ',|' '\n\n' | sed 's/([^)]*)//g; s/^ *//; s/ *$//; s/:.*//' | grep -v '^$'; }

depends=$(dpkg-deb -f "$tiles" Depends)
for p in $(echo "$depends" | names); do
  if [[ "$p" =~ $display ]]; then fail "veldan-tiles depends on $p"; fi
done
for p in libgdal libqt6core6; do
  echo "$depends" | names | grep -q "^$p" || fail "veldan-tiles does not depend on $p: $depends"
done
# What the headless package holds: the builder and its manual page, not
# the viewer's programs, module or desktop files.
contents=$(dpkg-deb -c "$tiles" | awk '{print $6}')
for f in ./usr/bin/veldan-tiles ./usr/share/doc/veldan-tiles/copyright ./usr/share/doc/veldan-tiles/changelog.gz; do
  echo "$contents" | grep -qxF "$f" || fail "veldan-tiles lacks $f"
done
if echo "$contents" | grep -E 'veldan-viewer|veldan-render|veldan-geotiff|applications/|icons/'; then
  fail "veldan-tiles holds the viewer's files"
fi
# The builder's GDAL module (rasters and --export), which it looks for in
# the library folder of its own prefix.
echo "$contents" | grep -q '/veldan/veldan-tiles-gdal.so$' || fail "veldan-tiles lacks its GDAL module"

version=$(dpkg-deb -f "$viewer" Version)
dpkg-deb -f "$viewer" Depends | names | grep -qx veldan-tiles || fail "veldan does not depend on veldan-tiles"
dpkg-deb -f "$viewer" Depends | grep -qF "veldan-tiles (= $version)" || fail "veldan wants veldan-tiles of another version"
contents=$(dpkg-deb -c "$viewer" | awk '{print $6}')
for f in ./usr/bin/veldan-viewer ./usr/bin/veldan-render ./usr/share/applications/veldan-viewer.desktop \
  ./usr/share/doc/veldan/copyright; do
  echo "$contents" | grep -qxF "$f" || fail "veldan lacks $f"
done
echo "$contents" | grep -q '/veldan/veldan-geotiff.so$' || fail "veldan lacks veldan-render's GeoTIFF module"
if echo "$contents" | grep -qE '^\./usr/bin/veldan-tiles$|veldan-tiles-gdal'; then fail "veldan holds veldan-tiles' files too"; fi

# The dependencies' own dependencies, where this machine has package lists.
if apt-cache show libgdal32 >/dev/null 2>&1; then
  # shellcheck disable=SC2046
  closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $(echo "$depends" | names) 2>/dev/null |
    sed -n 's/^ *|\{0,1\}\(Pre\)\{0,1\}Depends: //p; /^[^ ]/p' | tr -d '<>' | sort -u)
  for p in $closure; do
    if [[ "$p" =~ $display ]]; then fail "veldan-tiles brings $p through its dependencies"; fi
  done
fi

if [ "$failures" -gt 0 ]; then
  echo "package_test: $failures failed" >&2
  exit 1
fi
echo "package_test: all passed"
