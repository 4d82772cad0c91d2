"""A private X display and the program's windows on it, driven as a user drives them: pointer
clicks at positions inside a window, typed text and keys, screenshots, and the close request a
window manager sends. Every wait is bounded and fails with a message when it runs out."""
import ctypes
import os
import signal
import subprocess
import time

import numpy
from Xlib import X, display

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))


def die_with_parent():
    """For Popen's preexec_fn: the child is killed when the test's process ends, however it ends."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Failure(Exception):
    """A step of the test did not happen; the message says which."""


def wait_for(what, probe, timeout, interval=0.2):
    """Calls probe until it returns something true, and returns that; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure("gave up waiting for " + what)
        time.sleep(interval)


class PrivateDisplay:
    """An Xvfb of the test's own, wide enough for three windows side by side; no window manager,
    with its atoms interned so the program's windows announce WM_DELETE_WINDOW."""

    def __init__(self, log_path, width=4300, height=1000):
        read_end, write_end = os.pipe()
        self.log = open(log_path, "w")
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height),
             "-noreset", "-nolisten", "tcp"],
            stdout=self.log, stderr=subprocess.STDOUT, pass_fds=(write_end,), preexec_fn=die_with_parent)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            raise Failure("Xvfb did not start; see " + log_path)
        self.name = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.name
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "scripts/intern-wm-atoms.py")], check=True)
        # A settings manager, so the program reads the theme from the display instead of forking gsettings.
        self.settings = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE_DIR, "scripts/xsettings-daemon.py")],
                                         stdout=subprocess.PIPE, preexec_fn=die_with_parent)
        self.settings.stdout.readline()
        self.x = display.Display(self.name)

    def close(self):
        self.x.close()
        self.settings.terminate()
        self.settings.wait(timeout=20)
        self.process.terminate()
        self.process.wait(timeout=20)
        self.log.close()


def xdotool(*args, check=True):
    result = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True, timeout=30)
    if check and result.returncode != 0:
        raise Failure("xdotool %s failed: %s" % (" ".join(map(str, args)), result.stderr.strip()))
    return result.stdout


def windows_of(pid, title):
    """The visible windows of process pid whose title matches the regular expression title."""
    out = xdotool("search", "--all", "--onlyvisible", "--pid", pid, "--name", title, check=False)
    return [int(line) for line in out.split()]


class Window:
    """One top-level window of a process, addressed by its X id."""

    def __init__(self, desktop, window_id):
        self.desktop = desktop
        self.id = window_id

    def geometry(self):
        values = {}
        for line in xdotool("getwindowgeometry", "--shell", self.id).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.lstrip("-").isdigit() else value
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def move(self, x, y):
        xdotool("windowmove", self.id, x, y)

    def click(self, x, y, button=1):
        """A click at (x, y) inside the window."""
        self.focus()
        xdotool("mousemove", "--window", self.id, x, y)
        time.sleep(0.15)
        xdotool("click", button)
        time.sleep(0.2)

    def shift_click(self, x, y):
        """A click with Shift held: extends a list's selection."""
        self.focus()
        xdotool("mousemove", "--window", self.id, x, y)
        time.sleep(0.15)
        xdotool("keydown", "shift")
        try:
            xdotool("click", 1)
        finally:
            xdotool("keyup", "shift")
        time.sleep(0.2)

    def focus(self, bounce=True):
        """Gives the window the keyboard focus. Without a window manager the program learns it has
        the focus only from a change of focus, so with bounce the focus passes by the root window
        first when the window has it already."""
        focused = int(xdotool("getwindowfocus", check=False).strip() or 0) == self.id
        if focused and not bounce:
            return
        if focused:
            xdotool("windowfocus", "--sync", self.desktop.x.screen().root.id, check=False)
        xdotool("windowfocus", "--sync", self.id, check=False)
        time.sleep(0.1)

    def type(self, text):
        self.focus(bounce=False)
        xdotool("type", "--delay", 40, text)
        time.sleep(0.2)

    def key(self, *keys):
        self.focus(bounce=False)
        xdotool("key", "--delay", 60, *keys)
        time.sleep(0.2)

    def pixels(self):
        """The window's content as an array of rows of RGB pixels, read from the screen."""
        x, y, width, height = self.geometry()
        root = self.desktop.x.screen().root
        image = root.get_image(x, y, width, height, X.ZPixmap, 0xffffffff)
        data = numpy.frombuffer(image.data, dtype=numpy.uint8).reshape(height, width, 4)
        return data[:, :, 2::-1].copy()

    def screenshot(self, path):
        """Saves the window as a PNG; bounded, as import can hang on a window that vanishes."""
        if os.path.exists(path):
            os.remove(path)
        subprocess.run(["timeout", "20", "import", "-window", str(self.id), path], capture_output=True)
        return os.path.exists(path)

    def close_as_window_manager(self):
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "send_wm_delete.py"), str(self.id)], check=True,
                       timeout=30)


def near(pixels, colour, tolerance=12):
    """A mask of the pixels within tolerance of colour (r, g, b)."""
    return (numpy.abs(pixels.astype(int) - numpy.array(colour)) <= tolerance).all(axis=2)


def count_near(pixels, box, colour, tolerance=12):
    x, y, w, h = box
    return int(near(pixels[y:y + h, x:x + w], colour, tolerance).sum())


def has_text(pixels, box, minimum=40):
    """Whether the box holds drawn text: bright pixels on the dark views."""
    x, y, w, h = box
    return int((pixels[y:y + h, x:x + w].max(axis=2) > 150).sum()) >= minimum


def read_text(png_path):
    """The text in a screenshot, read by OCR: light text on the dark views, enlarged and inverted
    for the recogniser."""
    prepared = png_path[:-4] + "-ocr.png"
    subprocess.run(["convert", png_path, "-colorspace", "Gray", "-resize", "300%", "-negate", prepared], check=True,
                   timeout=60)
    # One thread: on a loaded machine the recogniser's spinning thread team takes minutes for a page.
    result = subprocess.run(["tesseract", prepared, "-", "--psm", "6"], capture_output=True, text=True, timeout=120,
                            env=dict(os.environ, OMP_THREAD_LIMIT="1"))
    return result.stdout


def read_clipboard(x_display, timeout=10):
    """The text on the CLIPBOARD selection, as another program pasting it would get it."""
    clipboard = x_display.intern_atom("CLIPBOARD")
    utf8 = x_display.intern_atom("UTF8_STRING")
    target = x_display.intern_atom("TAMBREL_TEST_PASTE")
    window = x_display.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    try:
        window.convert_selection(clipboard, utf8, target, X.CurrentTime)
        x_display.flush()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if x_display.pending_events():
                event = x_display.next_event()
                if event.type == X.SelectionNotify and event.requestor == window:
                    if event.property == X.NONE:
                        return ""
                    value = window.get_full_property(target, X.AnyPropertyType)
                    data = value.value if value is not None else b""
                    return data.decode("utf-8", "replace") if isinstance(data, bytes) else str(data)
            else:
                time.sleep(0.05)
        raise Failure("nobody answered the clipboard request")
    finally:
        window.destroy()
        x_display.flush()
