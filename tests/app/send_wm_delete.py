#!/usr/bin/python3
"""Asks a window to close the way a window manager's close button does: a WM_DELETE_WINDOW
client message, sent only if the window announces that protocol in WM_PROTOCOLS."""
import sys

from Xlib import X, display, protocol

d = display.Display()
window = d.create_resource_object("window", int(sys.argv[1], 0))
wm_protocols = d.intern_atom("WM_PROTOCOLS")
wm_delete = d.intern_atom("WM_DELETE_WINDOW")

announced = window.get_full_property(wm_protocols, X.AnyPropertyType)
if announced is None or wm_delete not in announced.value:
    print("the window does not announce WM_DELETE_WINDOW", file=sys.stderr)
    sys.exit(3)

event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                     data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
window.send_event(event, event_mask=X.NoEventMask)
d.sync()
