#!/usr/bin/env python3
"""Time from Enter in the centre-point dialog to the finished map, in the real window.

Starts Xvfb on a free display and, for each run, the viewer in the demo
folder; types the entry into the dialog with xdotool, all but the final
Enter, waits until the screen is still, then sends Enter through XTest and
times until the screen shows the finished map: the first picture equal to
the one that then stays unchanged for --settle seconds (the whole screen,
polled with XGetImage). The first map of a run is timed, then --repeats more
of the same entry through Ctrl+N ("New map") in the same viewer. Prints
each time and the medians.

  bench/map_latency.py [--viewer build/veldan-viewer] [--demo demo] [--runs 5]
                       [--repeats 2] [--entry 11,E,0,55,N,30,500] [--screen 1280x800]
"""
import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_latency import grab, start_xvfb, x11, xtst  # noqa: E402

x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
XK_RETURN = 0xFF0D


def wait_still(dpy, root, width, height, settle, limit):
    """Polls the screen until it has not changed for settle seconds; returns
    the time of the first picture equal to the final one, and that picture."""
    start = time.perf_counter()
    last, _ = grab(dpy, root, 0, 0, width, height)
    first_of_last = start
    while True:
        time.sleep(0.001)
        now, _ = grab(dpy, root, 0, 0, width, height)
        t = time.perf_counter()
        if now != last:
            last, first_of_last = now, t
        elif t - first_of_last >= settle:
            return first_of_last, last
        if t - start > limit:
            raise RuntimeError("the screen did not settle within %.0f s" % limit)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap.add_argument("--viewer", default=os.path.join(root, "build", "veldan-viewer"))
    ap.add_argument("--demo", default=os.path.join(root, "demo"), help="the folder the viewer runs in")
    ap.add_argument("--runs", type=int, default=5, help="viewers started, one after the other")
    ap.add_argument("--repeats", type=int, default=2, help="maps after the first in each viewer, by Ctrl+N")
    ap.add_argument("--entry", default="11,E,0,55,N,30,500", help="the dialog's fields, comma separated")
    ap.add_argument("--screen", default="1280x800")
    ap.add_argument("--settle", type=float, default=0.4, help="seconds unchanged that mean finished")
    args = ap.parse_args()
    width, height = (int(v) for v in args.screen.split("x"))

    xvfb, display = start_xvfb(args.screen)
    env = dict(os.environ, DISPLAY=display)
    env.pop("QT_QPA_PLATFORM", None)
    firsts, repeats = [], []
    dpy = None
    try:
        dpy = x11.XOpenDisplay(display.encode())
        if not dpy:
            raise RuntimeError("cannot open " + display)
        rootw = x11.XDefaultRootWindow(dpy)
        enter = x11.XKeysymToKeycode(dpy, XK_RETURN)
        fields = args.entry.split(",")

        def press_enter():
            xtst.XTestFakeKeyEvent(dpy, enter, 1, 0)
            xtst.XTestFakeKeyEvent(dpy, enter, 0, 0)
            x11.XFlush(dpy)
            return time.perf_counter()

        def type_entry():
            for i, field in enumerate(fields):
                subprocess.run(["xdotool", "type", field], env=env, check=True)
                if i + 1 < len(fields):
                    subprocess.run(["xdotool", "key", "Tab"], env=env, check=True)
            time.sleep(0.5)

        for run in range(args.runs):
            viewer = subprocess.Popen([os.path.abspath(args.viewer)], cwd=args.demo, env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                time.sleep(2.0)  # the dialog is up (its text cursor blinks: the screen is never still)
                shown = []
                for k in range(1 + args.repeats):
                    if k > 0:
                        # With no window manager the keys go where the pointer is.
                        xtst.XTestFakeMotionEvent(dpy, -1, width - 40, height - 40, 0)
                        x11.XFlush(dpy)
                        time.sleep(0.2)
                        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(viewer.pid)], env=env,
                                             capture_output=True, text=True).stdout.split()
                        for w in ids:
                            subprocess.run(["xdotool", "windowfocus", w], env=env)
                        subprocess.run(["xdotool", "key", "ctrl+n"], env=env, check=True)
                        time.sleep(1.0)
                    type_entry()
                    before, _ = grab(dpy, rootw, 0, 0, width, height)
                    t0 = press_enter()
                    done, picture = wait_still(dpy, rootw, width, height, args.settle, 60)
                    if picture == before:
                        raise RuntimeError("Enter changed nothing on the screen")
                    shown.append(picture)
                    ms = (done - t0) * 1000.0
                    (firsts if k == 0 else repeats).append(ms)
                    print("run %d, map %d: %.1f ms" % (run + 1, k + 1, ms), flush=True)
                if any(p != shown[0] for p in shown):
                    print("run %d: the maps of one entry differ" % (run + 1), file=sys.stderr)
            finally:
                viewer.terminate()
                viewer.wait()
        line = "Enter to finished map (%s, screen %s): first map median %.1f ms over %d" % (
            args.entry, args.screen, statistics.median(firsts), len(firsts))
        if repeats:
            line += ", later maps median %.1f ms over %d" % (statistics.median(repeats), len(repeats))
        print(line)
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
