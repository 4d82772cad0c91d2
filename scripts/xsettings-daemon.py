#!/usr/bin/python3
"""A minimal XSETTINGS manager for a bare test display: it owns _XSETTINGS_S0 and offers one
setting, the theme name, until the X server goes away.

Without a settings manager JUCE asks /usr/bin/gsettings for the theme through a forked child. In
a sanitizer build that child allocates between fork and exec, and when another thread held the
sanitizer allocator's lock at the fork it spins on that lock forever: a leftover process eating a
core and slowing every later timing-sensitive test."""
import struct
import sys

from Xlib import X, display, error

THEME = b"Adwaita"


def padded(data):
    return data + b"\0" * (-len(data) % 4)


def settings_blob():
    name = b"Net/ThemeName"
    setting = struct.pack("<BxH", 1, len(name)) + padded(name) + struct.pack("<II", 0, len(THEME)) + padded(THEME)
    return struct.pack("<B3xII", 0, 0, 1) + setting


def main():
    d = display.Display()
    window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    settings = d.intern_atom("_XSETTINGS_SETTINGS")
    window.change_property(settings, settings, 8, settings_blob())
    window.set_selection_owner(d.intern_atom("_XSETTINGS_S0"), X.CurrentTime)
    d.sync()
    print("ready", flush=True)
    try:
        while True:
            d.next_event()
    except (error.ConnectionClosedError, OSError):
        return 0


if __name__ == "__main__":
    sys.exit(main())
