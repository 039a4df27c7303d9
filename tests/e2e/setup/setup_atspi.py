#!/usr/bin/python3
"""What the setup tests need beyond tests/support/atspi.py. Run with Debian's /usr/bin/python3.

  setup_atspi.py [--app NAME] [--timeout S] press-button NAME
      presses the showing push button of that name, also where a window has the same name (the
      "Complete Setup" window and its "Complete Setup" button)
  setup_atspi.py [--app NAME] [--timeout S] focus NAME
      gives the keyboard focus to the showing control of that name
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import atspi  # noqa: E402
import pyatspi  # noqa: E402


def find(app_name, name, role=None):
    for app in atspi.applications(app_name):
        for node, _ in atspi.walk(app):
            try:
                if node.name == name and atspi.showing(node) and (role is None or node.getRole() == role):
                    return node
            except Exception:
                continue
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", default="quillwright")
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("command", choices=["press-button", "focus"])
    parser.add_argument("name")
    opts = parser.parse_args()
    app = None if opts.app == "*" else opts.app
    role = pyatspi.ROLE_PUSH_BUTTON if opts.command == "press-button" else None
    deadline = time.monotonic() + opts.timeout
    node = find(app, opts.name, role)
    while node is None and time.monotonic() < deadline:
        time.sleep(0.1)
        node = find(app, opts.name, role)
    if node is None:
        print(f"setup_atspi: no showing control named '{opts.name}'", file=sys.stderr)
        return 1
    if opts.command == "press-button":
        return 0 if atspi.press(node) else 1
    return 0 if node.queryComponent().grabFocus() else 1


if __name__ == "__main__":
    sys.exit(main())
