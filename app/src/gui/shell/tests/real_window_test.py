#!/usr/bin/env python3
"""The GUI in a real window on an X server, driven by real X events.

Usage: real_window_test.py MODE WORK_DIR [--shared-display] -- COMMAND [ARGS...]
  held-click    a press held 120 ms on the sign-in button changes the screen
  close-button  a held press on the caption's close button ends the program with 0 (no
                tray host here, so the close is not a hide) within 10 s
  sigint        SIGINT ends the program with 0 within 10 s, as quitting does
Without --shared-display the test starts an Xvfb of its own; with it, the window goes on
$DISPLAY (a Wine prefix draws on its session's one display)."""

import collections
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[5] / "tests" / "x11"))
import xwindow  # noqa: E402

ACCENT = [(0x5B, 0x3F, 0xE4), (0x6B, 0x4F, 0xE8)]  # the primary button, at rest and hovered


def fail(text, log=None):
    print(f"FAIL: {text}")
    if log and log.exists():
        print(log.read_text(errors="replace")[-4000:])
    sys.exit(1)


def main():
    args = sys.argv[1:]
    if len(args) < 4 or "--" not in args:
        sys.exit(__doc__)
    split = args.index("--")
    mode, work, options, command = args[0], Path(args[1]), args[2:split], args[split + 1:]
    shutil.rmtree(work, ignore_errors=True)
    (work / "home").mkdir(parents=True)
    xvfb = None if "--shared-display" in options else xwindow.Xvfb()
    display = xvfb.display if xvfb else os.environ["DISPLAY"]
    try:
        run(mode, work, display, command)
    finally:
        if xvfb:
            xvfb.close()


def run(mode, work, display, command):
    home = work / "home"
    # No session bus, so no tray host: the close button closes the program.
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "XDG_CONFIG_HOME": str(home),
           "XDG_DATA_HOME": str(home), "DISPLAY": display, "ASAN_OPTIONS": "detect_leaks=0"}
    for passed in ("TSAN_OPTIONS", "WINEPREFIX", "WINEDEBUG"):
        if passed in os.environ:
            env[passed] = os.environ[passed]
    log = work / "log.txt"
    with open(log, "wb") as out:
        proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True)
    try:
        window = xwindow.find_window(display, "Tarnwell", 90, alive=lambda: proc.poll() is None)
        if not window:
            fail("no window came up", log)
        # The first frames settle the sign-in card's height.
        time.sleep(2)
        found = xwindow.window_geometry(display, "Tarnwell", 30, alive=lambda: proc.poll() is None)
        if not found:
            fail("the window went and did not come back", log)
        x, y, w, h = found
        box = (x, y, x + w, y + h)
        if mode == "held-click":
            held_click(display, box, log)
            return
        if mode == "close-button":
            # The close button of the Windows chrome: the last 46 points of the 38-point strip.
            xwindow.held_click(display, x + w - 23, y + 19)
        elif mode == "sigint":
            proc.send_signal(signal.SIGINT)
        else:
            fail(f"unknown mode {mode}")
        began = time.monotonic()
        code = xwindow.wait_exit(proc, 10)
        if code is None:
            fail(f"{mode}: still running 10 s later", log)
        if code != 0:
            fail(f"{mode}: exit status {code}", log)
        print(f"{mode}: ended with 0 in {time.monotonic() - began:.1f} s")
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def primary_button(display, box):
    """The centre of the primary button: the accent's pixels below the brand mark (the lower
    part of the window), or None."""
    x0, y0, x1, y1 = box
    lower = (x0, y0 + (y1 - y0) * 2 // 5, x1, y1)
    shot = xwindow.Shot(display)
    found = [c for c in (shot.centre_of(colour, lower) for colour in ACCENT) if c]
    return max(found, key=lambda c: c[2])[:2] if found else None


def commonest_colours(display, box, count=6):
    """What the window shows instead, for the failure's text."""
    shot = xwindow.Shot(display)
    x0, y0, x1, y1 = box
    seen = collections.Counter(shot.rgb(x, y) for y in range(y0, y1, 4) for x in range(x0, x1, 4))
    return ", ".join(f"#{r:02x}{g:02x}{b:02x}" for (r, g, b), _ in seen.most_common(count))


def settled_primary_button(display, box, limit=60.0):
    """The primary button once two looks half a second apart find it at one place: a slow build
    (a sanitizer's) draws its first frames seconds after the window maps."""
    deadline = time.monotonic() + limit
    last = None
    while time.monotonic() < deadline:
        seen = primary_button(display, box)
        if seen and seen == last:
            return seen
        last = seen
        time.sleep(0.5)
    return None


def held_click(display, box, log):
    found = settled_primary_button(display, box)
    if not found:
        fail(f"no primary button on the screen; its commonest colours: {commonest_colours(display, box)}", log)
    cx, cy = found
    xwindow.xdo(display, "mousemove", "--sync", str(cx), str(cy))
    time.sleep(0.8)
    before = xwindow.Shot(display)
    xwindow.held_click(display, cx, cy, hold=0.12)
    time.sleep(1.5)
    after = xwindow.Shot(display)
    changed = before.differing(after, box)
    print(f"held-click at ({cx}, {cy}): {changed} pixels of the window changed")
    if changed < 50:
        fail("a press held 120 ms on the sign-in button changed nothing", log)


if __name__ == "__main__":
    main()
