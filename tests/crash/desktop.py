"""The real program on a virtual display (Xvfb + openbox), started, resized and closed from
outside as a user would, for the geometry file it writes at exit."""

import os
import shutil
import subprocess
import time

NEEDED = ("Xvfb", "openbox", "xdotool", "wmctrl", "xprop")

# How long the program may take to show its window (under strace it starts slowly).
WINDOW_SECONDS = 120


def missing_programs():
    return [name for name in NEEDED if shutil.which(name) is None]


def _until(what, probe, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.25)
    raise RuntimeError("gave up waiting for " + what)


class Desktop:
    def __init__(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten",
                                      "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb reported no display")
        self.env = dict(os.environ, DISPLAY=":" + number)
        self.openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        _until("the window manager", lambda: "window id" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), 30)

    def x(self, *command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True).stdout

    def window(self, title):
        return _until("a window titled " + title, lambda: (self.x(
            "xdotool", "search", "--onlyvisible", "--name", "^%s$" % title).split() or [None])[0], WINDOW_SECONDS)

    def run_program(self, command, env, resize_to=None):
        """Starts the program, optionally resizes its main window, closes it and waits for the end."""
        program = subprocess.Popen(command, env=dict(env, DISPLAY=self.env["DISPLAY"]), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            window = self.window("Quorvel")
            time.sleep(1)
            if resize_to is not None:
                self.x("xdotool", "windowsize", window, str(resize_to[0]), str(resize_to[1]))
                time.sleep(1)
            self.x("wmctrl", "-i", "-c", hex(int(window)))
            return program.wait(WINDOW_SECONDS)
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()

    def stop(self):
        for process in (self.openbox, self.xvfb):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
