"""A desktop of its own for the tests that drive the real editor from outside: an X
server (Xvfb), a window manager (openbox), a session bus and the accessibility bus
(AT-SPI), all started by the session and stopped with everything they started.

Every wait polls for what it waits for, up to a deadline; nothing waits a fixed time.
The editor runs with a home folder of its own, so that a test can tell what it wrote
there.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

# Seconds for any one thing to happen: far beyond what even a loaded machine needs (a
# full parallel test run starts the editor in seconds), so that only a wait that can never
# end reaches it, and then well within the test's own CTest timeout, so that it fails
# with its reason. A wait for a window of the editor ends sooner when the editor has ended.
DEADLINE = 90.0
EDITOR_TITLE = "Quillmere Editor v1.2"
ABOUT_TITLE = "About Quillmere Editor v1.2"


class Timeout(AssertionError):
    pass


def wait_for(what, probe, deadline=DEADLINE, process=None):
    """Polls probe until it gives something other than None or False; returns that. Gives
    up at once when process, if given, has ended, since then it never will."""
    end = time.monotonic() + deadline
    pause = 0.02
    while True:
        result = probe()
        if result is not None and result is not False:
            return result
        if process is not None and process.poll() is not None:
            raise AssertionError("%s: the program ended first, with status %d"
                                 % (what, process.returncode))
        if time.monotonic() > end:
            raise Timeout("gave up after %g s waiting for %s" % (deadline, what))
        time.sleep(pause)
        # A long wait polls less often, so as not to add to the load that slows it down.
        pause = min(pause * 1.5, 0.25)


def _read_line_from(fd, what):
    """The first line a child writes to the pipe fd, within the deadline."""
    data = b""
    end = time.monotonic() + DEADLINE
    while not data.endswith(b"\n"):
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise Timeout("gave up waiting for " + what)
        chunk = os.read(fd, 256)
        if not chunk:
            raise AssertionError(what + ": the process ended first")
        data += chunk
    os.close(fd)
    return data.decode().strip()


class DesktopSession:
    def __init__(self):
        self._processes = []
        self._folder = tempfile.mkdtemp(prefix="quill-desktop-")
        runtime = os.path.join(self._folder, "runtime")
        os.mkdir(runtime, 0o700)
        session_home = os.path.join(self._folder, "session-home")
        os.mkdir(session_home)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": session_home,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CACHE_HOME": os.path.join(self._folder, "cache"),
        }
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    # The desktop ---------------------------------------------------------------

    def _spawn(self, argv, env=None, pass_fds=()):
        process = subprocess.Popen(
            argv, env=env or self.env, pass_fds=pass_fds, start_new_session=True,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._processes.append(process)
        return process

    def _start(self):
        # The X server and the session bus each say on a pipe when they are ready. The
        # server keeps running between clients: by default it resets when the last one
        # leaves, and a client connecting meanwhile is refused.
        read_end, write_end = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                     "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,))
        os.close(write_end)
        self.env["DISPLAY"] = ":" + _read_line_from(read_end, "the X server")

        read_end, write_end = os.pipe()
        self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                     "--print-address=%d" % write_end], pass_fds=(write_end,))
        os.close(write_end)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = _read_line_from(read_end, "the session bus")

        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        wait_for("the accessibility bus", lambda: self._bus_name_owned("org.a11y.Bus"))

        self._spawn(["openbox", "--sm-disable"])
        wait_for("the window manager", lambda: "window id" in self.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False))

    def _bus_name_owned(self, name):
        reply = self.run(["dbus-send", "--session", "--print-reply",
                          "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.NameHasOwner", "string:" + name], check=False)
        return "boolean true" in reply

    def close(self):
        for process in reversed(self._processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            try:
                process.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        self._processes.clear()
        shutil.rmtree(self._folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def run(self, argv, check=True):
        """Runs a command on this desktop and gives its standard output."""
        done = subprocess.run(argv, env=self.env, capture_output=True, text=True,
                              timeout=DEADLINE, check=False)
        if check and done.returncode != 0:
            raise AssertionError("%s failed: %s" % (" ".join(argv), done.stderr.strip()))
        return done.stdout

    def scratch(self):
        """A new folder for a test's own files, removed with the session."""
        return tempfile.mkdtemp(prefix="scratch-", dir=self._folder)

    def apply_to_this_process(self):
        """Points this process's own clients (such as pyatspi) at the session."""
        os.environ.update(self.env)

    # The editor ----------------------------------------------------------------

    def start_editor(self, program):
        """Starts the editor with a new home folder of its own; gives (process, home)."""
        home = tempfile.mkdtemp(prefix="home-", dir=self._folder)
        env = dict(self.env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        return self._spawn([program], env=env), home

    def window(self, title, process):
        """The X window of process with exactly this title, once it is on screen."""
        pattern = "^%s$" % re.escape(title)

        def find():
            found = self.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(process.pid),
                              "--name", pattern], check=False).split()
            return found[0] if found else None
        return wait_for("the window " + title, find, process=process)

    def window_gone(self, title, process):
        pattern = "^%s$" % re.escape(title)
        wait_for("the window %s to close" % title, lambda: not self.run(
            ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(process.pid), "--name",
             pattern], check=False).split())

    def client_area(self, window):
        """The window's client area on the screen: (left, top, width, height)."""
        info = self.run(["xwininfo", "-id", window])
        value = {key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
                 for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width",
                             "Height")}
        return (value["Absolute upper-left X"], value["Absolute upper-left Y"], value["Width"],
                value["Height"])

    def frame(self, window):
        """The window as the user sees it, frame included: (left, top, width, height)."""
        def extents():
            text = self.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], check=False)
            numbers = re.findall(r"-?\d+", text.partition("=")[2])
            return [int(n) for n in numbers] if len(numbers) == 4 else None
        left, right, top, bottom = wait_for("the frame of " + window, extents)
        x, y, width, height = self.client_area(window)
        return (x - left, y - top, width + left + right, height + top + bottom)

    def activate(self, window):
        self.run(["xdotool", "windowactivate", "--sync", window])
        wait_for("window %s to have the focus" % window,
                 lambda: self.run(["xdotool", "getactivewindow"], check=False).strip()
                 == window)

    def keys(self, *keys):
        self.run(["xdotool", "key", "--clearmodifiers"] + list(keys))

    def type(self, text):
        self.run(["xdotool", "type", "--delay", "2", text])

    def open_state(self, process, editor_window, path):
        """Opens path through the editor's own open dialog, as a user types it in."""
        self.activate(editor_window)
        self.keys("ctrl+o")
        dialog = self.window("Open", process)
        self.activate(dialog)
        self.type(path)
        self.keys("Return")
        self.window_gone("Open", process)

    def quit_editor(self, process, editor_window):
        """Closes the editor through its window frame and waits for it to end."""
        self.activate(editor_window)
        self.keys("alt+F4")
        process.wait(timeout=DEADLINE)
        return process.returncode


def make_state(tool, folder, assignments, seed=20261221):
    """A ZSNES state file (its header, then seeded random bytes) with the assignments set
    through the command line companion; gives its path."""
    import random
    path = os.path.join(folder, "state.zs1")
    header = b"ZSNES Save State File V143"
    with open(path, "wb") as out:
        out.write(header + random.Random(seed).randbytes(272 * 1024 - len(header)))
    if assignments:
        subprocess.run([tool, "set", path] + assignments, check=True, stdout=subprocess.DEVNULL,
                       timeout=DEADLINE)
    return path
