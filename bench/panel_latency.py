#!/usr/bin/env python3
"""Latency of the information panel in the real window, per mouse move.

Starts Xvfb on a free display, runs the viewer in the demo folder, types an
entry into the centre-point dialog with xdotool and waits for the map. Then it
moves the pointer over the map with XTest, one move at a time, and times each
from the move until the panel's new text is on the screen (polled with
XGetImage). Prints the median, the 90th percentile and the largest latency.

  bench/panel_latency.py [--viewer build/veldan-viewer] [--demo demo]
                         [--moves 200] [--scale 1] [--screen 1280x800]
"""
import argparse
import ctypes
import ctypes.util
import os
import statistics
import subprocess
import sys
import tempfile
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_char)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

ZPIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


def grab(dpy, root, x, y, w, h):
    img = x11.XGetImage(dpy, root, x, y, w, h, ALL_PLANES, ZPIXMAP)
    if not img:
        raise RuntimeError("XGetImage failed")
    data = ctypes.string_at(img.contents.data, img.contents.bytes_per_line * h)
    stride = img.contents.bytes_per_line
    x11.XDestroyImage(img)
    return data, stride


def changed_box(a, b, stride, w, h):
    """Bounding box (x0, y0, x1, y1) of the pixels that differ, or None."""
    rows = [y for y in range(h) if a[y * stride:y * stride + w * 4] != b[y * stride:y * stride + w * 4]]
    if not rows:
        return None
    x0, x1 = w, -1
    for y in rows:
        ra, rb = a[y * stride:y * stride + w * 4], b[y * stride:y * stride + w * 4]
        for x in range(w):
            if ra[4 * x:4 * x + 4] != rb[4 * x:4 * x + 4]:
                x0 = min(x0, x)
                x1 = max(x1, x)
    return x0, rows[0], x1, rows[-1]


def start_xvfb(screen):
    fd_read, fd_write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(fd_write), "-screen", "0", screen + "x24", "-nolisten", "tcp"],
                            pass_fds=(fd_write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(fd_write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(fd_read, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(fd_read)
    return xvfb, ":" + number.decode().strip()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap.add_argument("--viewer", default=os.path.join(root, "build", "veldan-viewer"))
    ap.add_argument("--demo", default=os.path.join(root, "demo"))
    ap.add_argument("--moves", type=int, default=200)
    ap.add_argument("--scale", default="1")
    ap.add_argument("--screen", default="1280x800")
    ap.add_argument("--entry", default="11,E,0,55,N,30,500", help="the dialog's fields, comma separated")
    args = ap.parse_args()
    width, height = (int(v) for v in args.screen.split("x"))

    xvfb, display = start_xvfb(args.screen)
    env = dict(os.environ, DISPLAY=display, QT_SCALE_FACTOR=args.scale)
    env.pop("QT_QPA_PLATFORM", None)
    viewer = None
    try:
        viewer = subprocess.Popen([os.path.abspath(args.viewer)], cwd=args.demo, env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        dpy = x11.XOpenDisplay(display.encode())
        if not dpy:
            raise RuntimeError("cannot open " + display)
        rootw = x11.XDefaultRootWindow(dpy)
        time.sleep(2.0)
        fields = args.entry.split(",")
        for i, field in enumerate(fields):
            subprocess.run(["xdotool", "type", field], env=env, check=True)
            subprocess.run(["xdotool", "key", "Tab" if i + 1 < len(fields) else "Return"], env=env, check=True)
        # The map is done when the screen has stopped changing.
        last, stride = grab(dpy, rootw, 0, 0, width, height)
        for _ in range(120):
            time.sleep(0.5)
            now, _ = grab(dpy, rootw, 0, 0, width, height)
            if now == last:
                break
            last = now

        def move(x, y):
            xtst.XTestFakeMotionEvent(dpy, -1, x, y, 0)
            x11.XFlush(dpy)

        # Where the panel is: what changes between the pointer off the map
        # and over it.
        px, py = width * 25 // 100, height * 45 // 100
        move(2, height - 2)
        time.sleep(0.5)
        off, _ = grab(dpy, rootw, 0, 0, width, height)
        move(px, py)
        time.sleep(0.5)
        on, _ = grab(dpy, rootw, 0, 0, width, height)
        if changed_box(off, on, stride, width, height) is None:
            raise RuntimeError("the panel did not appear; is the map on the screen?")
        # Watched from then on: what changes between two places on the map,
        # the panel's texts (small, so that polling loads the X server little).
        move(px + 30, py + 1)
        time.sleep(0.5)
        other, _ = grab(dpy, rootw, 0, 0, width, height)
        box = changed_box(on, other, stride, width, height)
        if box is None:
            raise RuntimeError("the panel's texts did not change")
        bx, by, bw, bh = box[0], box[1], box[2] - box[0] + 1, box[3] - box[1] + 1

        # Each move's latency runs to the first picture of the panel as it
        # finally is: the panel may show a state between (its fill before
        # its texts), which does not count as the update.
        latencies = []
        previous, _ = grab(dpy, rootw, bx, by, bw, bh)
        for i in range(args.moves):
            x = px + 3 * (i % 20 + 1)
            t0 = time.perf_counter()
            move(x, py + (i // 20) % 2)
            pictures = []
            while True:
                now, _ = grab(dpy, rootw, bx, by, bw, bh)
                t = time.perf_counter()
                if not pictures or now != pictures[-1][1]:
                    pictures.append((t, now))
                if len(pictures) > 1 and t - pictures[-1][0] > 0.03 or t - t0 > 1.0:
                    break
                # A pause between pictures, so that the X server, which also
                # takes the viewer's pictures, is not kept busy by this one.
                time.sleep(0.0002)
            final = pictures[-1][1]
            first = next(t for t, picture in pictures if picture == final)
            if final == previous:
                print("move %d: the panel did not change" % i, file=sys.stderr)
            latencies.append((first - t0) * 1000.0)
            previous = final
        latencies.sort()
        p90 = latencies[min(len(latencies) - 1, int(0.9 * len(latencies)))]
        print("panel latency per mouse move (%d moves, scale %s, screen %s, watching %dx%d): median %.2f ms, "
              "90th percentile %.2f ms, max %.2f ms" %
              (len(latencies), args.scale, args.screen, bw, bh, statistics.median(latencies), p90, latencies[-1]))
    finally:
        if viewer:
            viewer.terminate()
            viewer.wait()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
