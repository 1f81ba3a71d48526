#!/usr/bin/env python3
"""Drives the desktop application under Xvfb in a private D-Bus session: the window appears,
the tray menu (read over D-Bus) shows the Stopped items, a second launch hands over its link
and exits 0 while the first stays, and the tray's Quit exits 0.

Usage: run_desktop_test.sh desktop_app_test.py <murnavel binary>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else ""
MENU_PATH = "/org/ayatana/NotificationItem/main_tray/Menu"


def gdbus(*args):
    done = subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True, timeout=20)
    if done.returncode != 0:
        raise AssertionError(f"gdbus {' '.join(args)}: {done.stderr}")
    return done.stdout


def wait_until(check, seconds=20, what="condition"):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def bus_name_of(pid):
    names = re.findall(r"'(:1\.\d+)'", gdbus("--dest", "org.freedesktop.DBus", "--object-path",
                                              "/org/freedesktop/DBus", "--method",
                                              "org.freedesktop.DBus.ListNames"))
    for name in names:
        try:
            out = gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                        "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name)
        except AssertionError:
            continue
        match = re.search(r"uint32 (\d+)", out)
        if match and int(match.group(1)) == pid:
            return name
    return None


def menu_items(bus_name):
    """[(id, label, enabled)] in order; separators as (id, '---', True)."""
    layout = gdbus("--dest", bus_name, "--object-path", MENU_PATH, "--method",
                   "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]")
    items = []
    for item_id, props in re.findall(r"<\((\d+), \{([^}]*)\}", layout):
        if "'separator'" in props:
            items.append((int(item_id), "---", True))
            continue
        label = re.search(r"'label': <'((?:[^'\\]|\\.)*)'>", props)
        enabled = "'enabled': <false>" not in props
        if label:
            items.append((int(item_id), label.group(1), enabled))
    return items


class DesktopApp(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="murnavel-desktop-")
        self.env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=f"{self.home}/data",
                        XDG_CONFIG_HOME=f"{self.home}/config", XDG_STATE_HOME=f"{self.home}/state",
                        XDG_CACHE_HOME=f"{self.home}/cache", XDG_RUNTIME_DIR=f"{self.home}/run")
        self.env.pop("MURNAVEL_PORT", None)
        os.makedirs(f"{self.home}/run", mode=0o700)
        self.log_file = f"{self.home}/state/app.murnavel.desktop/logs/murnavel.log"
        self.first = subprocess.Popen([BINARY], env=self.env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)

    def tearDown(self):
        if self.first.poll() is None:
            self.first.kill()
            self.first.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def log(self):
        try:
            with open(self.log_file, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_window_tray_second_launch_and_quit(self):
        wait_until(lambda: "Tray: Menu update result: Ok" in self.log(), what="the tray refresh")

        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        self.assertRegex(tree, r'"Murnavel": \("murnavel" "Murnavel"\)\s+1300x840')

        bus_name = wait_until(lambda: bus_name_of(self.first.pid), what="the process on the bus")
        items = menu_items(bus_name)
        self.assertEqual([(label, enabled) for _, label, enabled in items],
                         [("Start Recording", True), ("---", True), ("Open Main Window", True),
                          ("Settings", True), ("---", True), ("Quit", True)])

        second = subprocess.run([BINARY, "murnavel://auth/callback?code=SECRET-CODE#frag"], env=self.env,
                                capture_output=True, timeout=20)
        self.assertEqual(second.returncode, 0)
        wait_until(lambda: "Deep link received" in self.log(), what="the link in the first instance")
        log = self.log()
        self.assertIn("🔒 Second instance blocked - focusing existing window", log)
        self.assertIn('Deep link received: "[\\"murnavel://auth/callback?[redacted]#[redacted]\\"]"', log)
        self.assertNotIn("SECRET-CODE", log)
        self.assertIsNone(self.first.poll(), "the first instance must stay")

        quit_id = next(item_id for item_id, label, _ in items if label == "Quit")
        gdbus("--dest", bus_name, "--object-path", MENU_PATH, "--method", "com.canonical.dbusmenu.Event",
              str(quit_id), "clicked", "<''>", "0")
        self.assertEqual(self.first.wait(timeout=20), 0)
        self.assertIn("[lifecycle] quit requested — nothing recording, exiting", self.log())
        self.assertIn("App exiting", self.log())

    def test_link_at_first_launch_reaches_the_interface_event(self):
        # A launch by the desktop for a link: the link is relayed once the set-up listens.
        self.first.kill()
        self.first.wait()
        self.first = subprocess.Popen([BINARY, "murnavel://open/meeting?id=7"], env=self.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: "Deep link received" in self.log(), what="the link of the first launch")
        self.assertIn('murnavel://open/meeting?[redacted]', self.log())
        entry = f"{self.home}/data/applications/app.murnavel.desktop-handler.desktop"
        with open(entry, encoding="utf-8") as f:
            self.assertIn("MimeType=x-scheme-handler/murnavel;", f.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
