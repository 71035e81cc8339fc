#!/usr/bin/env bash
# The real window against an X server that goes away, on Xvfb (no display of
# the machine is touched): the server is killed while the input dialog is
# open, while a map is drawn, and while the window is being set up, RUNS
# times each (50 by default); then the window manager's close request with
# the dialog open; then no display at all. Every run must end within a
# second of the loss with status 1 and no core, and VELDAN.BMP must be the
# earlier file or the new one whole. Runs the viewer of BUILD (build/ by
# default) in a copy of the demo folder; prints one count line per case.
#
#   bash scripts/display-check.sh [BUILD] [RUNS]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-50}
viewer=$build/veldan-viewer
for tool in Xvfb xdotool cc; do
  command -v "$tool" >/dev/null || { echo "display-check: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -x "$viewer" ] || { echo "display-check: no $viewer" >&2; exit 2; }
[ -d "$root/demo/drive_c/veldan" ] || { echo "display-check: no demo data (scripts/demo-data.sh)" >&2; exit 2; }

work=$(mktemp -d)
xvfb=""
wrapper=""
# Only what this run has still going: the current server and viewer.
cleanup() {
  if [ -n "$wrapper" ] && kill -0 "$wrapper" 2>/dev/null; then
    kill -KILL "$(cat "$work/viewer.pid")" 2>/dev/null
  fi
  [ -n "$xvfb" ] && kill -KILL "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The window manager's close request, which xdotool cannot send.
cat >"$work/wm_close.c" <<'EOF'
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>
static xcb_atom_t atom(xcb_connection_t *c, const char *name) {
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), NULL);
    xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}
int main(int argc, char **argv) {
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (argc != 2 || xcb_connection_has_error(c)) return 1;
    xcb_client_message_event_t e;
    memset(&e, 0, sizeof e);
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = (xcb_window_t)strtoul(argv[1], NULL, 0);
    e.type = atom(c, "WM_PROTOCOLS");
    e.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    xcb_send_event(c, 0, e.window, XCB_EVENT_MASK_NO_EVENT, (const char *)&e);
    xcb_flush(c);
    xcb_disconnect(c);
    return 0;
}
EOF
cc -O2 -o "$work/wm_close" "$work/wm_close.c" -lxcb || exit 2

demo=$work/demo
mkdir "$demo"
cp "$root/demo/DRIVE.DAT" "$demo/"
ln -s "$root/demo/drive_c" "$demo/drive_c"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

start_x() {
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  xvfb=$!
  local i
  for i in $(seq 1000); do
    [ -s "$work/display" ] && break
    sleep 0.01
  done
  export DISPLAY=:$(head -n1 "$work/display")
}

stop_x() {
  kill -KILL "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  xvfb=""
}

# The viewer in the background, its status in $work/status when it ends.
start_viewer() {
  rm -f "$work/status"
  rm -f "$work/viewer.pid"
  (
    cd "$demo" && ulimit -c unlimited
    "$viewer" 2>>"$work/viewer.err" &
    echo $! >"$work/viewer.pid"
    wait $!
    echo $? >"$work/status.tmp" && mv "$work/status.tmp" "$work/status"
  ) &
  wrapper=$!
  while [ ! -s "$work/viewer.pid" ]; do sleep 0.005; done
}

# A viewer that never showed its dialog (the server was not ready): ended
# and left out of the counts.
skip_run() {
  local how="still running"
  [ -f "$work/status" ] && how="ended with status $(cat "$work/status")"
  kill -KILL "$(cat "$work/viewer.pid")" 2>/dev/null
  wait "$wrapper" 2>/dev/null
  stop_x
  echo "$how: $(tail -n1 "$work/viewer.err")" >>"$work/skipped"
}

wait_window() {  # name, limit in 10 ms steps
  local i
  for i in $(seq "$2"); do
    xdotool search --name "^$1\$" 2>/dev/null | head -n1 && return 0
    sleep 0.01
  done
  return 1
}

# After a loss: the status within a second ("late" and "hung" otherwise,
# the viewer then killed), and any core left behind.
ending() {
  local lost=$1 i
  for i in $(seq 1000); do
    [ -f "$work/status" ] && break
    [ $(($(now_ms) - lost)) -gt 1000 ] && break
    sleep 0.005
  done
  local took=$(($(now_ms) - lost))
  if [ ! -f "$work/status" ]; then
    for i in $(seq 1000); do [ -f "$work/status" ] && break; sleep 0.01; done
    if [ ! -f "$work/status" ]; then
      kill -KILL "$(cat "$work/viewer.pid")" 2>/dev/null
      wait "$wrapper" 2>/dev/null
      echo "hung"
      return
    fi
    wait "$wrapper" 2>/dev/null
    echo "late:$(cat "$work/status")"
    return
  fi
  wait "$wrapper" 2>/dev/null
  local cores
  cores=$(find "$demo" -maxdepth 1 -name 'core*' | wc -l)
  rm -f "$demo"/core*
  if [ "$cores" -gt 0 ]; then echo "core:$(cat "$work/status")"; else echo "status:$(cat "$work/status")"; fi
  echo "$took" >>"$work/took"
}

type_entry() {  # 11 E 0, 55 N 30, 500 km: a map of about two seconds
  xdotool type --delay 5 $'11\tE\t0\t55\tN\t30\t500'
  xdotool key Return
}

# One whole map for the "new file" and another screen for the "earlier" one.
start_x
start_viewer
wait_window "VELDAN_VIEWER data - input" 1000 >/dev/null || { echo "display-check: no dialog" >&2; exit 1; }
rm -f "$demo/VELDAN.BMP"
began=$(now_ms)
type_entry
for i in $(seq 3000); do [ -f "$demo/VELDAN.BMP" ] && break; sleep 0.01; done
draw_ms=$(($(now_ms) - began))
cp "$demo/VELDAN.BMP" "$work/new.bmp"
stop_x
wait "$wrapper" 2>/dev/null
head -c 4096 /dev/urandom >"$work/earlier.bmp"
echo "a whole map takes ${draw_ms} ms from Enter to VELDAN.BMP"

count() {  # case, runs
  local name=$1
  shift
  sort "$work/results" | uniq -c | awk -v n="$name" '{printf "%s%s %s", (NR>1?", ":n": "), $1, $2} END {print ""}'
  if [ -s "$work/took" ]; then
    sort -n "$work/took" | awk '{a[NR]=$1} END {printf "  from the loss to the end: median %d ms, longest %d ms\n", a[int((NR+1)/2)], a[NR]}'
  fi
  rm -f "$work/results" "$work/took"
}

bmp_check() {
  if cmp -s "$demo/VELDAN.BMP" "$work/earlier.bmp"; then echo "earlier"
  elif cmp -s "$demo/VELDAN.BMP" "$work/new.bmp"; then echo "new"
  else echo "BROKEN"; fi
}

for kind in dialog map setup; do
  bmps=""
  for run in $(seq "$runs"); do
    cp "$work/earlier.bmp" "$demo/VELDAN.BMP"
    start_x
    start_viewer
    case $kind in
      dialog)
        wait_window "VELDAN_VIEWER data - input" 1000 >/dev/null || { skip_run; continue; }
        sleep "0.$(printf '%03d' $((RANDOM % 300 + 50)))"
        ;;
      map)
        wait_window "VELDAN_VIEWER data - input" 1000 >/dev/null || { skip_run; continue; }
        type_entry
        sleep "$(awk -v r=$RANDOM -v d="$draw_ms" 'BEGIN {printf "%.3f", r / 32767 * d * 1.1 / 1000}')"
        ;;
      setup)
        sleep "0.$(printf '%03d' $((RANDOM % 400)))"
        ;;
    esac
    lost=$(now_ms)
    stop_x
    ending "$lost" >>"$work/results"
    bmps="$bmps $(bmp_check)"
    # A write cut short leaves its temporary file beside VELDAN.BMP.
    find "$demo" -maxdepth 1 -name 'VELDAN.BMP.*' | grep -q . && echo left >>"$work/leftovers"
    rm -f "$demo"/VELDAN.BMP.*
  done
  count "X server killed while $kind ($runs runs)"
  echo "  VELDAN.BMP afterwards:$(echo $bmps | tr ' ' '\n' | sort | uniq -c | awk '{printf " %s %s", $1, $2}');" \
    "runs that left a temporary file: $(cat "$work/leftovers" 2>/dev/null | wc -l)"
  rm -f "$work/leftovers"
done

# The close button of the window manager while the dialog is open; a
# request that goes unanswered for a second is sent once more.
closes=$((runs / 5 > 0 ? runs / 5 : 1))
for run in $(seq "$closes"); do
  start_x
  start_viewer
  wait_window "VELDAN_VIEWER data - input" 1000 >/dev/null || { skip_run; continue; }
  main=$(wait_window "VELDAN_VIEWER program" 100)
  sleep 0.1
  "$work/wm_close" "$main"
  for i in $(seq 100); do [ -f "$work/status" ] && break; sleep 0.01; done
  if [ -f "$work/status" ]; then
    echo "first-request:status:$(cat "$work/status")" >>"$work/results"
  else
    "$work/wm_close" "$main"
    closed=$(now_ms)
    echo "second-request:$(ending "$closed")" >>"$work/results"
  fi
  wait "$wrapper" 2>/dev/null
  stop_x
done
count "window closed while the dialog is open ($closes runs)"
rm -f "$work/took"

echo "runs left out because the dialog never came: $(cat "$work/skipped" 2>/dev/null | wc -l)"
[ -f "$work/skipped" ] && sed 's/^/  /' "$work/skipped"
echo "Qt's mutex warnings in all runs: $(grep -c 'QMutex' "$work/viewer.err")"

unset DISPLAY
line=$(cd "$demo" && "$viewer" 2>&1 >/dev/null)
status=$?
echo "no DISPLAY: status $status, \"$line\""
