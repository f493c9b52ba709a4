#!/usr/bin/env python3
"""The desktop program as a user starts it, on Qt's offscreen platform: the start without
parameters and the exit (placement and history saved in config.ini), a second start beside a
running copy, and the screenshot mode. Usage: desktop_program_test.py PIXELVANE_BINARY"""
import calendar
import http.server
import os
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BINARY = None


def read_ini(path):
    """config.ini as {group: {key: value}}; the file starts with a byte-order mark, lines end in CR LF."""
    groups, current = {}, None
    with open(path, encoding="utf-8-sig") as f:
        for line in f.read().splitlines():
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                current = groups.setdefault(line[1:-1], {})
            elif "=" in line and current is not None:
                key, value = line.split("=", 1)
                current[key.strip()] = value.strip()
    return groups


def write_ini(path, groups):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8-sig", newline="\r\n") as f:
        for group, keys in groups.items():
            f.write(f"[{group}]\n")
            for key, value in keys.items():
                f.write(f"{key} = {value}\n")


def jpeg_size(path):
    """(width, height) from the first SOF marker of a JPEG file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:2] == b"\xff\xd8", "not a JPEG"
    i = 2
    while i < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return width, height
        i += 2 + length
    raise AssertionError("no frame header")


class DesktopProgram(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        root = self.home.name
        self.config = os.path.join(root, "config")
        self.runtime = os.path.join(root, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        # An empty update address: an update check, should one run, connects nowhere.
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=self.config,
                        XDG_RUNTIME_DIR=self.runtime, HOME=root, PIXELVANE_UPDATE_URL="")
        self.ini = os.path.join(self.config, "Vorndale", "pxvconv", "config.ini")

    def tearDown(self):
        self.home.cleanup()

    def start(self, *args):
        return subprocess.Popen([BINARY, *args], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run_program(self, *args, timeout=60):
        return subprocess.run([BINARY, *args], env=self.env, capture_output=True, timeout=timeout)

    def wait_for_window(self, process):
        """Waits until the running copy's window is up: it holds the single-instance lock and listens
        for files handed over by "Open with", which it starts just before its event loop, once the
        window is shown and its first work (the scheduled update check) is queued."""
        lock = os.path.join(self.runtime, "Pixelvane 2.8.lock")
        listener = os.path.join(self.runtime, "Pixelvane 2.8.open")
        deadline = time.time() + 60
        def listening():
            try:
                return stat.S_ISSOCK(os.stat(listener).st_mode)
            except FileNotFoundError:
                return False

        while time.time() < deadline and process.poll() is None:
            if os.path.exists(lock) and listening():
                other = self.run_program("-i", "/nonexistent.raw", "-q")
                if other.returncode == 1 and b"another copy" in other.stdout:
                    return
            time.sleep(0.2)
        self.fail("the desktop did not start")

    def test_start_without_parameters_and_exit_saves_placement_and_history(self):
        write_ini(self.ini, {"General": {"Save Window Position": 1},
                             "Window": {"IsMaximized": 0, "X": 123, "Y": 77, "Width": 640, "Height": 480},
                             "Advanced": {"Out Folders History": 0, "Out Folders Number": 5},
                             "File": {"Recent Out Folders": "/a/\t/b/"}})
        desktop = self.start()
        self.wait_for_window(desktop)
        # A second desktop start beside it ends at once and says nothing.
        second = self.run_program()
        self.assertEqual((second.returncode, second.stdout, second.stderr), (0, b"", b""))
        desktop.send_signal(signal.SIGTERM)  # a session ending: the window closes as by Exit
        out, err = desktop.communicate(timeout=30)
        self.assertEqual(desktop.returncode, 0, err)
        self.assertEqual(out, b"")
        ini = read_ini(self.ini)
        self.assertEqual(ini["Window"]["IsMaximized"], "0")
        self.assertEqual((ini["Window"]["Width"], ini["Window"]["Height"]), ("640", "480"))
        self.assertEqual((ini["Window"]["X"], ini["Window"]["Y"]), ("123", "77"))
        self.assertEqual(ini["File"]["Recent Out Folders"], "")  # history off: forgotten at exit

    def test_a_maximised_window_keeps_its_normal_placement(self):
        write_ini(self.ini, {"Window": {"IsMaximized": 1, "X": 40, "Y": 30, "Width": 600, "Height": 400}})
        desktop = self.start()
        self.wait_for_window(desktop)
        desktop.send_signal(signal.SIGTERM)
        desktop.communicate(timeout=30)
        self.assertEqual(desktop.returncode, 0)
        window = read_ini(self.ini)["Window"]
        self.assertEqual((window["IsMaximized"], window["X"], window["Y"], window["Width"], window["Height"]),
                         ("1", "40", "30", "600", "400"))

    def test_no_window_system_is_said_in_words(self):
        env = {k: v for k, v in self.env.items() if k not in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY")}
        run = subprocess.run([BINARY], env=env, capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 1)
        self.assertIn(b"Error: no window system", run.stderr)
        self.assertFalse(os.path.exists(self.ini))

    def test_missing_settings_file_gives_defaults_and_is_written_at_exit(self):
        desktop = self.start()
        self.wait_for_window(desktop)
        desktop.send_signal(signal.SIGTERM)
        desktop.communicate(timeout=30)
        self.assertEqual(desktop.returncode, 0)
        ini = read_ini(self.ini)
        self.assertEqual(ini["Output"]["Format"], "jpg")
        self.assertGreaterEqual(int(ini["Window"]["Width"]), 510)

    def test_a_settings_file_that_cannot_be_read_is_left_as_it_is(self):
        """Too large, unreadable or no regular file: the desktop runs on the defaults, says so in a box
        that the session's end closes, and writes no config.ini, so the user's file stays byte for byte."""
        big = b"\xef\xbb\xbf[Output]\r\nJPG Quality = 33\r\n" + b";" * (16 * 1024 * 1024)
        cases = [("too large", "file", big, 0o644), ("a FIFO", "fifo", b"", 0o644), ("a folder", "dir", b"", 0o755)]
        if os.geteuid() != 0:  # permissions do not bind root
            cases.append(("unreadable", "file", b"[Output]\r\nJPG Quality = 33\r\n", 0o000))
        for name, kind, content, mode in cases:
            with self.subTest(name):
                os.makedirs(os.path.dirname(self.ini), exist_ok=True)
                if kind == "fifo":
                    os.mkfifo(self.ini)
                elif kind == "dir":
                    os.mkdir(self.ini)
                else:
                    with open(self.ini, "wb") as f:
                        f.write(content)
                    os.chmod(self.ini, mode)
                before = os.stat(self.ini)
                desktop = self.start()
                self.wait_for_window(desktop)
                desktop.send_signal(signal.SIGTERM)
                out, err = desktop.communicate(timeout=30)
                self.assertEqual(desktop.returncode, 0, err)
                after = os.stat(self.ini)
                self.assertEqual((after.st_ino, after.st_mode, after.st_size, after.st_mtime_ns),
                                 (before.st_ino, before.st_mode, before.st_size, before.st_mtime_ns))
                if kind == "file":
                    os.chmod(self.ini, 0o644)
                    with open(self.ini, "rb") as f:
                        self.assertEqual(f.read(), content)
                self.assertEqual(sorted(os.listdir(os.path.dirname(self.ini))), ["config.ini"])
                if kind == "dir":
                    os.rmdir(self.ini)
                else:
                    os.remove(self.ini)
                # A fresh runtime folder: the next start must not race this one's lock file.
                self.runtime = os.path.join(self.home.name, f"runtime-{kind}-{mode}")
                os.makedirs(self.runtime, mode=0o700)
                self.env["XDG_RUNTIME_DIR"] = self.runtime

    def test_the_scheduled_update_check_asks_at_start_and_a_no_moves_the_date(self):
        """Update Range 0 with the last check a day and a second ago: the question comes at start-up;
        the session ending closes it unanswered (a No), nothing is fetched, and Update Date moves to
        now. Update Range 5 never asks and leaves the date alone."""
        requests = []

        class VersionFile(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                self.send_response(200)
                self.end_headers()
                self.wfile.write(b"281")

            def log_message(self, *args):
                pass

        server = http.server.HTTPServer(("127.0.0.1", 0), VersionFile)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.env["PIXELVANE_UPDATE_URL"] = f"http://127.0.0.1:{server.server_port}/files/pxvconv.dat"
        try:
            for update_range, asked in (("0", True), ("5", False)):
                # A runtime folder without the last start's lock file, so that the wait below sees
                # this start's lock and never races it for the guard.
                self.runtime = os.path.join(self.home.name, f"runtime-{update_range}")
                os.makedirs(self.runtime, mode=0o700)
                self.env["XDG_RUNTIME_DIR"] = self.runtime
                last_check = calendar.timegm(time.localtime()) - 86401
                write_ini(self.ini, {"General": {"Update Range": update_range, "Update Date": last_check}})
                desktop = self.start()
                self.wait_for_window(desktop)
                desktop.send_signal(signal.SIGTERM)
                out, err = desktop.communicate(timeout=30)
                self.assertEqual(desktop.returncode, 0, err)
                update_date = int(read_ini(self.ini)["General"]["Update Date"])
                if asked:
                    self.assertAlmostEqual(update_date, calendar.timegm(time.localtime()), delta=60)
                else:
                    self.assertEqual(update_date, last_check)
            self.assertEqual(requests, [])
        finally:
            server.shutdown()
            server.server_close()

    def test_screenshot_mode_writes_two_pictures(self):
        with tempfile.TemporaryDirectory() as shots:
            run = self.run_program("-T", shots)
            self.assertEqual(run.returncode, 0, run.stderr)
            width, height = jpeg_size(os.path.join(shots, "pxvconv1.jpg"))
            self.assertGreaterEqual((width, height), (510, 330))
            small = jpeg_size(os.path.join(shots, "pxvconv1x.jpg"))
            self.assertEqual(small, (180, round(180 * height / width)))
            self.assertFalse(os.path.exists(self.ini))  # the screenshot mode leaves the settings alone
        # No window system at all: the window is drawn off-screen all the same.
        with tempfile.TemporaryDirectory() as shots:
            env = {k: v for k, v in self.env.items() if k not in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY")}
            run = subprocess.run([BINARY, "-T", shots], env=env, capture_output=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(sorted(os.listdir(shots)), ["pxvconv1.jpg", "pxvconv1x.jpg"])
        missing = os.path.join(self.home.name, "no-such-folder")
        run = self.run_program("-T", missing)
        self.assertEqual(run.returncode, 0)
        self.assertFalse(os.path.exists(missing))


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main(verbosity=1)
