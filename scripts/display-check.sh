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
# With --closes, only close requests: RUNS times (100 by default) the window
# manager (openbox) is asked to close the window, once, at a random moment
# of the start-up, the open dialog, a map being drawn or the map shown; each
# run must end within two seconds with status 0. LOAD=N keeps N busy loops
# running meanwhile, as on a loaded machine.
#
#   bash scripts/display-check.sh [BUILD] [RUNS]
#   LOAD=N bash scripts/display-check.sh --closes [BUILD] [RUNS]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=all
if [ "${1:-}" = "--closes" ]; then
  mode=closes
  shift
fi
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-$([ $mode = closes ] && echo 100 || echo 50)}
viewer=$build/veldan-viewer
tools=(Xvfb xdotool cc)
[ $mode = closes ] && tools+=(openbox)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "display-check: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -x "$viewer" ] || { echo "display-check: no $viewer" >&2; exit 2; }
[ -d "$root/demo/drive_c/veldan" ] || { echo "display-check: no demo data (scripts/demo-data.sh)" >&2; exit 2; }

work=$(mktemp -d)
xvfb=""
wm=""
wrapper=""
loads=()
# Only what this run has still going: the current server, window manager,
# viewer and busy loops.
cleanup() {
  if [ -n "$wrapper" ] && kill -0 "$wrapper" 2>/dev/null; then
    kill -KILL "$(cat "$work/viewer.pid")" 2>/dev/null
  fi
  [ -n "$wm" ] && kill -KILL "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill -KILL "$xvfb" 2>/dev/null
  [ ${#loads[@]} -gt 0 ] && kill -KILL "${loads[@]}" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The window manager's close request, which xdotool cannot send; with -n
# the request to the window manager to close the window (_NET_CLOSE_WINDOW),
# which it passes on as its own close request. The request is checked, which
# waits for the server's answer: the server may drop the last requests of a
# client that disconnects straight after sending them, and up to half the
# close requests went that way before.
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
    int screen = 0;
    xcb_connection_t *c = xcb_connect(NULL, &screen);
    const int viaManager = argc == 3 && strcmp(argv[1], "-n") == 0;
    if (argc != 2 + viaManager || xcb_connection_has_error(c)) return 1;
    xcb_client_message_event_t e;
    memset(&e, 0, sizeof e);
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = (xcb_window_t)strtoul(argv[1 + viaManager], NULL, 0);
    xcb_window_t to = e.window;
    uint32_t mask = XCB_EVENT_MASK_NO_EVENT;
    if (viaManager) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (; screen > 0 && it.rem; --screen) xcb_screen_next(&it);
        to = it.data->root;
        mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        e.type = atom(c, "_NET_CLOSE_WINDOW");
        e.data.data32[1] = 2; /* from a pager or the like: no timestamp checks */
    } else {
        e.type = atom(c, "WM_PROTOCOLS");
        e.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    }
    xcb_generic_error_t *error = xcb_request_check(c, xcb_send_event_checked(c, 0, to, mask, (const char *)&e));
    const int failed = error != NULL || xcb_connection_has_error(c);
    free(error);
    xcb_disconnect(c);
    return failed;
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
  if [ -n "$wm" ]; then
    kill -KILL "$wm" 2>/dev/null
    wait "$wm" 2>/dev/null
    wm=""
  fi
  kill -KILL "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  xvfb=""
}

# The window manager on the current server, once it has taken the screen.
start_wm() {
  openbox --sm-disable >>"$work/openbox.err" 2>&1 &
  wm=$!
  local i
  for i in $(seq 2000); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    kill -0 "$wm" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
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

if [ $mode = closes ]; then
  for i in $(seq "${LOAD:-0}"); do
    (while :; do :; done) &
    loads+=($!)
    disown $!
  done
  [ ${#loads[@]} -gt 0 ] && echo "with ${#loads[@]} busy loops running"
  for run in $(seq "$runs"); do
    # Now and then openbox cannot open a server that has just started.
    for try in 1 2 3; do
      start_x
      start_wm && break
      stop_x
    done
    if [ -z "$xvfb" ]; then
      echo "openbox did not start: $(tail -n1 "$work/openbox.err")" >>"$work/skipped"
      continue
    fi
    cp "$work/earlier.bmp" "$demo/VELDAN.BMP"
    start_viewer
    kinds=(setup dialog map shown)
    kind=${kinds[$((RANDOM % 4))]}
    # The main window exists from the first moments of the start-up, named
    # after the program until its title is set.
    main=""
    for i in $(seq 1000); do
      main=$(xdotool search --all --pid "$(cat "$work/viewer.pid")" --name '^(veldan-viewer|VELDAN_VIEWER program)$' \
        2>/dev/null | head -n1)
      [ -n "$main" ] && break
      sleep 0.01
    done
    [ -n "$main" ] || { skip_run; continue; }
    # The window manager closes only the windows it manages.
    for i in $(seq 1000); do
      xprop -id "$main" WM_STATE 2>/dev/null | grep -q 'window state' && break
      sleep 0.01
    done
    case $kind in
      setup)
        sleep "0.$(printf '%03d' $((RANDOM % 200)))"
        ;;
      dialog)
        wait_window "VELDAN_VIEWER data - input" 1000 >/dev/null || { skip_run; continue; }
        sleep "0.$(printf '%03d' $((RANDOM % 300 + 50)))"
        ;;
      map)
        wait_window "VELDAN_VIEWER data - input" 1000 >/dev/null || { skip_run; continue; }
        rm -f "$demo/VELDAN.BMP"
        type_entry
        sleep "$(awk -v r=$RANDOM -v d="$draw_ms" 'BEGIN {printf "%.3f", r / 32767 * d / 1000}')"
        ;;
      shown)
        wait_window "VELDAN_VIEWER data - input" 1000 >/dev/null || { skip_run; continue; }
        rm -f "$demo/VELDAN.BMP"
        type_entry
        for i in $(seq 1000); do [ -f "$demo/VELDAN.BMP" ] && break; sleep 0.01; done
        sleep "0.$(printf '%03d' $((RANDOM % 300)))"
        ;;
    esac
    "$work/wm_close" -n "$main" || echo "display-check: the close request could not be sent" >&2
    asked=$(now_ms)
    for i in $(seq 400); do
      [ -f "$work/status" ] && break
      [ $(($(now_ms) - asked)) -gt 2000 ] && break
      sleep 0.005
    done
    if [ -f "$work/status" ]; then
      echo "$kind:ended:$(cat "$work/status")" >>"$work/results"
      echo $(($(now_ms) - asked)) >>"$work/took"
    else
      echo "$kind:LOST" >>"$work/results"
      kill -KILL "$(cat "$work/viewer.pid")" 2>/dev/null
    fi
    wait "$wrapper" 2>/dev/null
    stop_x
  done
  echo "one close request from the window manager ($runs runs), by what the viewer was doing:"
  sort "$work/results" | uniq -c | awk '{printf "  %s %s\n", $1, $2}'
  echo "ended: $(grep -c ':ended:0' "$work/results") of $(wc -l <"$work/results")"
  if [ -s "$work/took" ]; then
    sort -n "$work/took" | awk '{a[NR]=$1} END {printf "  from the request to the end: median %d ms, longest %d ms\n", a[int((NR+1)/2)], a[NR]}'
  fi
  echo "runs left out because openbox or the window never came: $(cat "$work/skipped" 2>/dev/null | wc -l)"
  [ -f "$work/skipped" ] && sed 's/^/  /' "$work/skipped"
  exit 0
fi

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
