#!/usr/bin/python3
"""A window manager that maps each window a while after it asked to be shown and gives no
focus: a slow display, on which a window is on screen only some time after the program showed it.
Prints "ready" once it manages the display; it ends with its display connection."""
import sys
import time

from Xlib import X, display

DELAY_SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 0.5
GEOMETRY = ((X.CWX, "x"), (X.CWY, "y"), (X.CWWidth, "width"), (X.CWHeight, "height"),
            (X.CWBorderWidth, "border_width"), (X.CWStackMode, "stack_mode"))

d = display.Display()
root = d.screen().root
root.change_attributes(event_mask=X.SubstructureRedirectMask)
d.sync()
print("ready", flush=True)

while True:
    event = d.next_event()
    if event.type == X.MapRequest:
        time.sleep(DELAY_SECONDS)
        event.window.map()
    elif event.type == X.ConfigureRequest:
        changes = {name: getattr(event, name) for bit, name in GEOMETRY if event.value_mask & bit}
        event.window.configure(**changes)
    elif event.type == X.CirculateRequest:
        event.window.circulate(event.place)
    d.sync()
