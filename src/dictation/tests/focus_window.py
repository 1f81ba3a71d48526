#!/usr/bin/env python3
"""A small GTK 3 window of another process for dictation's desktop tests: an entry and a
password entry, WM_CLASS class "Notes-Test".

Usage: focus_window.py MODE TEXT
  MODE entry     the entry holds TEXT and has the focus
       select    the same, and the entry's text from its 6th character on is selected
       password  the password entry holds TEXT and has the focus
Prints "ready" once the focus is where MODE asks, then "text:<entry text>" after each change
of the entry. Each line "refocus" on its input moves the focus through the other field and
back again, then prints "refocused <how many so far>".
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

mode, text = sys.argv[1], sys.argv[2]
Gdk.set_program_class("Notes-Test")
window = Gtk.Window(title="Focus test")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
entry = Gtk.Entry()
secret = Gtk.Entry()
secret.set_visibility(False)
box.add(entry)
box.add(secret)
window.add(box)
window.connect("destroy", Gtk.main_quit)
(secret if mode == "password" else entry).set_text(text)
announced = False


def on_changed(field):
    if announced:
        print(f"text:{field.get_text()}", flush=True)


entry.connect("changed", on_changed)
window.show_all()


def move_focus(announcement):
    (entry if mode == "password" else secret).grab_focus()
    GLib.timeout_add(300, settle, announcement)


def focus():
    if not window.is_active():
        return True
    # The first focus can be given before the accessibility bridge knows anyone listens, so
    # the focus moves through the other field once the window is up.
    move_focus("ready")
    return False


def settle(announcement):
    field = secret if mode == "password" else entry
    field.grab_focus()
    if mode == "select":
        entry.select_region(5, -1)
    else:
        field.set_position(-1)
    GLib.timeout_add(200, announce, announcement)
    return False


def announce(announcement):
    global announced
    announced = True
    print(announcement, flush=True)
    return False


refocused = 0


def on_command(channel, condition):
    global refocused
    line = channel.readline() if condition & GLib.IO_IN else ""
    if not line:
        return False
    if line.strip() == "refocus":
        refocused += 1
        move_focus(f"refocused {refocused}")
    return True


GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT,
                  GLib.IO_IN | GLib.IO_HUP, on_command)
GLib.timeout_add(50, focus)
Gtk.main()
