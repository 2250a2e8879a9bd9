#!/usr/bin/python3
"""Types into the program's top-level window on the X display, as a person
at the keyboard would: gives the window the input focus and sends each key
through the XTEST extension.

usage: x11_keys.py TITLE KEY...
  KEY is a key name (Return, Escape), a chord joined by + (ctrl+shift+p),
  or text:WORDS, typed a character at a time (lower-case letters, digits
  and blanks).
Prints "sent", or "none" when no such window is shown.
"""
import sys
import time

from Xlib import X, XK, display
from Xlib.ext import xtest

kModifiers = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}


def find_window(root, title):
    stack = [root]
    while stack:
        w = stack.pop()
        try:
            if w.get_wm_name() == title and w.get_attributes().map_state == X.IsViewable:
                return w
            stack.extend(w.query_tree().children)
        except Exception:
            pass
    return None


def keycode(d, name):
    code = d.keysym_to_keycode(XK.string_to_keysym(name))
    if not code:
        sys.exit(f"no key for {name!r}")
    return code


def chord(d, names):
    codes = [keycode(d, kModifiers.get(n, n)) for n in names]
    for c in codes:
        xtest.fake_input(d, X.KeyPress, c)
    for c in reversed(codes):
        xtest.fake_input(d, X.KeyRelease, c)
    d.sync()
    # A loaded machine's web view reads its events late; keys sent in one
    # burst can arrive merged or out of step with what they open.
    time.sleep(0.05)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    d = display.Display()
    w = find_window(d.screen().root, sys.argv[1])
    if w is None:
        print("none")
        return
    # No window manager runs on the virtual display: the focus is given
    # here, and the pointer rests on the window so that it stays there.
    g = w.get_geometry()
    xtest.fake_input(d, X.MotionNotify, x=g.x + g.width // 2, y=g.y + g.height // 2)
    w.set_input_focus(X.RevertToParent, X.CurrentTime)
    d.sync()
    for key in sys.argv[2:]:
        if key.startswith("text:"):
            for ch in key[5:]:
                chord(d, ["space" if ch == " " else ch])
        else:
            chord(d, key.split("+"))
    print("sent")


if __name__ == "__main__":
    main()
