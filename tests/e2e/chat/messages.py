#!/usr/bin/python3
"""Prints, as a screen reader reads them, the messages of a response window: one record per message
row, its accessible name ("Assistant message" or "Your message"), a tab, then its text with line
breaks escaped as \\n. Run with Debian's /usr/bin/python3 (it has python3-pyatspi).

  messages.py [--app NAME] WINDOW-TITLE
"""
import argparse
import sys

import pyatspi

MESSAGE_NAMES = ("Assistant message", "Your message")


def walk(node):
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", default="quillwright")
    parser.add_argument("window")
    opts = parser.parse_args()
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None or (app.name or "").lower() != opts.app.lower():
            continue
        for window in (app.getChildAtIndex(j) for j in range(app.childCount)):
            if window is None or window.name != opts.window:
                continue
            for node in walk(window):
                try:
                    if node.name not in MESSAGE_NAMES:
                        continue
                    text = node.queryText()
                    content = text.getText(0, text.characterCount)
                except Exception:
                    continue
                print(node.name + "\t" + content.replace("\\", "\\\\").replace("\n", "\\n"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
