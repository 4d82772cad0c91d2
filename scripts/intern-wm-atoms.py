#!/usr/bin/python3
"""Creates the window-manager atoms on a bare X server. JUCE looks these up only if they exist,
so without a window manager its windows would not announce WM_DELETE_WINDOW. The server must
run with -noreset, or the atoms vanish when this client disconnects."""
from Xlib import display

ATOMS = ("WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE",
         "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
         "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
         "_NET_WM_ALLOWED_ACTIONS", "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS")

d = display.Display()
for name in ATOMS:
    d.intern_atom(name)
d.sync()
