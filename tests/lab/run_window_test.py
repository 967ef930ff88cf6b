#!/usr/bin/env python3
"""`make run` with a display (scripts/lab run): the lab comes up, the window opens on an
Xvfb of the test's own, and the run ends with status 0 within 10 s, the lab down, when
  close   the window is closed through a held press on its caption's close button
  sigint  Ctrl+C is pressed (SIGINT to the run's whole process group, as a terminal does)
Usage: run_window_test.py BUILD close|sigint"""

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "x11"))
import xwindow  # noqa: E402

PREFIX = "twlabr"


def fail(text, out=None):
    print(f"FAIL: {text}")
    if out:
        print(out[-6000:])
    sys.exit(1)


def namespaces_left():
    run = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True)
    return [line.split()[0] for line in run.stdout.splitlines() if line.startswith(PREFIX + "-")]


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("close", "sigint"):
        sys.exit(__doc__)
    build, mode = sys.argv[1], sys.argv[2]
    log = Path(build) / f"run-window-{mode}.log"
    with xwindow.Xvfb() as x:
        env = dict(os.environ, DISPLAY=x.display)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)  # no tray host: a close ends the program
        with open(log, "wb") as out:
            run = subprocess.Popen([str(ROOT / "scripts" / "lab"), "run", "--build", build, "--prefix", PREFIX], env=env,
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        text = lambda: log.read_text(errors="replace")  # noqa: E731
        try:
            window = xwindow.find_window(x.display, "Tarnwell", 120, alive=lambda: run.poll() is None)
            if not window:
                fail("the run showed no window", text())
            time.sleep(2)
            if mode == "close":
                found = xwindow.window_geometry(x.display, "Tarnwell", 30, alive=lambda: run.poll() is None)
                if not found:
                    fail("the window went and did not come back", text())
                wx, wy, ww, _ = found
                xwindow.held_click(x.display, wx + ww - 23, wy + 19)
            else:
                os.killpg(run.pid, signal.SIGINT)
            began = time.monotonic()
            code = xwindow.wait_exit(run, 10)
            took = time.monotonic() - began
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
                run.wait()
    if code is None:
        subprocess.run([str(ROOT / "scripts" / "lab"), "down", "--build", build, "--prefix", PREFIX])
        fail(f"{mode}: the run was still going 10 s later", text())
    if code != 0:
        fail(f"{mode}: the run ended with {code}", text())
    left = namespaces_left()
    if left:
        fail(f"{mode}: the lab is still up: {left}", text())
    print(f"{mode}: the run ended with 0 in {took:.1f} s, the lab down")
    print("PASS")


if __name__ == "__main__":
    main()
