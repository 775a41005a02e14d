"""The window never flashes a light page while it starts: from the moment it is mapped
until the page is up, every pixel it shows is dark."""
import ctypes
import ctypes.util
import threading

import harness

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.c_void_p]
x11.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
x11.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

Z_PIXMAP, ALL_PLANES = 2, 0xFFFFFFFF
# The screen behind the window, in a colour no page of the program paints.
BEHIND = (255, 0, 255)


def rgb(pixel):
    return ((pixel >> 16) & 255, (pixel >> 8) & 255, pixel & 255)


class Sampler(threading.Thread):
    """Reads a few screen pixels over and over and keeps every colour seen there."""

    def __init__(self, display, points):
        super().__init__(daemon=True)
        self.display, self.points = display, points
        self.seen = set()
        self.last = {}
        self.stop = threading.Event()

    def run(self):
        root = x11.XDefaultRootWindow(self.display)
        while not self.stop.is_set():
            for point in self.points:
                image = x11.XGetImage(self.display, root, point[0], point[1], 1, 1, ALL_PLANES, Z_PIXMAP)
                colour = rgb(x11.XGetPixel(image, 0, 0))
                x11.XDestroyImage(image)
                self.seen.add(colour)
                self.last[point] = colour


def test_no_light_frame_while_the_window_starts(tmp_path):
    display = x11.XOpenDisplay(harness.display().name.encode())
    root = x11.XDefaultRootWindow(display)
    x11.XSetWindowBackground(display, root, 0xFF00FF)
    x11.XClearWindow(display, root)
    x11.XFlush(display)
    # The window opens centred at 1280 x 800 on the 1920 x 1080 screen; these points lie
    # where the page paints only its background (under the role chooser's backdrop).
    left, top = (1920 - 1280) // 2, (1080 - 800) // 2
    points = [(left + 1240, top + 80), (left + 1240, top + 760), (left + 700, top + 760)]
    sampler = Sampler(display, points)
    sampler.start()
    try:
        harness.wait_until(lambda: all(sampler.last.get(p) == BEHIND for p in points), "the screen behind")
        with harness.Session(harness.SessionDirs(str(tmp_path / "rig"))) as s:
            s.wait_for_page("document.getElementById('role-picker').classList.contains('on')")
            harness.wait_until(lambda: all(sampler.last.get(p) not in (None, BEHIND) for p in points),
                               "the window on the screen")
            s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));")
    finally:
        sampler.stop.set()
        sampler.join()
        x11.XCloseDisplay(display)
    light = sorted(c for c in sampler.seen if c != BEHIND and max(c) > 96)
    assert light == [], f"light frames while starting: {light}"
