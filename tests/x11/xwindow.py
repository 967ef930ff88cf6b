"""A real window on an X server of our own, driven by real X events: Xvfb, xdotool and xwd.
Shared by the tests that run the GUI (or the lab's `run`) the way a person does."""

import os
import struct
import subprocess
import tempfile
import time


class Xvfb:
    """An Xvfb on a free display number, ended with the object."""

    def __init__(self, size="1280x1024x24"):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp"],
            pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 30
        with os.fdopen(r, "rb") as f:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = f.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def env(self):
        return {"DISPLAY": self.display}

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def xdo(display, *args, timeout=20):
    run = subprocess.run(["xdotool", *args], env={"DISPLAY": display, "PATH": os.environ.get("PATH", "/usr/bin:/bin")},
                         capture_output=True, text=True, timeout=timeout)
    return run.returncode, run.stdout


def find_window(display, name, limit=60.0, alive=None):
    """The id of the first visible window with this exact name, once it is mapped."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if alive is not None and not alive():
            return None
        rc, out = xdo(display, "search", "--onlyvisible", "--name", f"^{name}$")
        if rc == 0 and out.split():
            return out.split()[0]
        time.sleep(0.2)
    return None


def geometry(display, window):
    """(x, y, width, height) of the window on the screen; None when there is no such window
    (any more)."""
    rc, out = xdo(display, "getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    if rc != 0 or not all(k in values for k in ("X", "Y", "WIDTH", "HEIGHT")):
        return None
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def window_geometry(display, name, limit=30.0, alive=None):
    """(x, y, width, height) of the visible window with this name. A window may be made
    anew while the program starts (Wine replaces its X window when the window's shape or
    style changes), so a window gone between the search and the question is searched again."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        window = find_window(display, name, max(0.0, deadline - time.monotonic()), alive)
        if window is None:
            return None
        box = geometry(display, window)
        if box is not None:
            return box
        time.sleep(0.2)
    return None


def held_click(display, x, y, hold=0.12):
    """Moves the pointer to the screen point, presses the primary button, holds it, and
    releases it: real X events, as a hand makes them."""
    xdo(display, "mousemove", "--sync", str(x), str(y))
    time.sleep(0.3)
    xdo(display, "mousedown", "1")
    time.sleep(hold)
    xdo(display, "mouseup", "1")


class Shot:
    """The screen's pixels as (r, g, b) rows, read from xwd's dump of the root window."""

    def __init__(self, display):
        # xwd asks about the windows on the screen as it dumps it; one that goes meanwhile (Wine
        # remakes its windows) fails that dump with BadWindow, and the next dump is taken.
        for attempt in range(5):
            with tempfile.NamedTemporaryFile(suffix=".xwd") as f:
                done = subprocess.run(["xwd", "-root", "-silent", "-out", f.name], env={"DISPLAY": display},
                                      stderr=subprocess.PIPE, timeout=30)
                if done.returncode == 0:
                    data = open(f.name, "rb").read()
                    break
            if attempt == 4:
                raise RuntimeError(f"xwd failed 5 times: {done.stderr.decode(errors='replace').strip()}")
            time.sleep(0.2)
        header = struct.unpack(">25I", data[:100])
        header_size, width, height = header[0], header[4], header[5]
        bits_per_pixel, bytes_per_line, ncolors = header[11], header[12], header[19]
        if bits_per_pixel not in (24, 32):
            raise RuntimeError(f"xwd gave {bits_per_pixel} bits per pixel")
        self.bytes = bits_per_pixel // 8
        self.width, self.height = width, height
        self.stride = bytes_per_line
        self.pixels = data[header_size + 12 * ncolors:]
        self.little = header[7] == 0  # byte order: LSBFirst

    def rgb(self, x, y):
        o = y * self.stride + x * self.bytes
        p = self.pixels[o:o + self.bytes]
        if self.little:
            return (p[2], p[1], p[0])
        return (p[-3], p[-2], p[-1])

    def differing(self, other, box):
        x0, y0, x1, y1 = box
        return sum(1 for y in range(y0, y1) for x in range(x0, x1) if self.rgb(x, y) != other.rgb(x, y))

    def centre_of(self, colour, box, tolerance=8):
        """The centre of the pixels of a colour inside the box, with their count."""
        x0, y0, x1, y1 = box
        xs = ys = n = 0
        for y in range(y0, y1, 2):
            for x in range(x0, x1, 2):
                p = self.rgb(x, y)
                if all(abs(p[i] - colour[i]) <= tolerance for i in range(3)):
                    xs, ys, n = xs + x, ys + y, n + 1
        return (xs // n, ys // n, n) if n else None


def wait_exit(proc, limit):
    """The exit status within the limit, else None (the process is then killed)."""
    try:
        return proc.wait(limit)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, 9)  # started in a session of its own
        proc.wait()
        return None
