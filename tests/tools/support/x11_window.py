#!/usr/bin/python3
"""Finds the program's top-level window on the X display and reports its
size, or asks it to close the way a window manager's close button does
(WM_DELETE_WINDOW).

usage: x11_window.py size TITLE | close TITLE
"""
import sys

from Xlib import X, display, protocol


def windows(root, title):
    found = []
    stack = [root]
    while stack:
        w = stack.pop()
        try:
            if w.get_wm_name() == title:
                found.append(w)
            stack.extend(w.query_tree().children)
        except Exception:
            pass
    return found


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("size", "close"):
        sys.exit(__doc__)
    d = display.Display()
    mapped = [w for w in windows(d.screen().root, sys.argv[2]) if w.get_attributes().map_state == X.IsViewable]
    if not mapped:
        print("none")
        return
    w = mapped[0]
    if sys.argv[1] == "size":
        g = w.get_geometry()
        print(g.width, g.height)
    else:
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=w, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(event, event_mask=X.NoEventMask)
        d.flush()
        print("sent")


if __name__ == "__main__":
    main()
