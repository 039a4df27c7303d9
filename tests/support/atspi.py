#!/usr/bin/python3
"""Finds controls of a running application by accessible name and presses or fills them,
as a screen reader would. Run with Debian's /usr/bin/python3 (it has python3-pyatspi).

  atspi.py [--app NAME] [--timeout S] press NAME
  atspi.py [--app NAME] [--timeout S] fill NAME TEXT
  atspi.py [--app NAME] [--timeout S] wait NAME        exit 0 once a control with that name shows
  atspi.py [--app NAME] [--timeout S] gone NAME        exit 0 once no showing control has that name,
                                                       in a tree of the application read whole
  atspi.py [--app NAME] [--timeout S] text NAME        print the text of the control
  atspi.py [--app NAME] [--timeout S] shows TEXT       exit 0 once a showing control's text is TEXT, read
                                                       through the text interface (a reply's name is a label)
  atspi.py [--app NAME] [--timeout S] focused NAME     exit 0 once that control has the keyboard focus
  atspi.py [--app NAME] dump                           print the tree: role, name, states
  atspi.py [--app NAME] focus                          print the name of the control with the focus
"""
import argparse
import sys
import time

import pyatspi


def applications(app_name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        if app_name is None or (app.name or "").lower() == app_name.lower():
            yield app


def walk(node, depth=0):
    yield node, depth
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
            yield from walk(child, depth + 1)


class Unreadable(Exception):
    """A part of the tree could not be read: what it holds is unknown."""


def strict_walk(node):
    """Every node below `node`, or Unreadable when any of them cannot be read."""
    try:
        count = node.childCount
        children = [node.getChildAtIndex(i) for i in range(count)]
    except Exception as error:
        raise Unreadable(str(error)) from error
    yield node
    for child in children:
        if child is None:
            raise Unreadable("a child vanished while it was read")
        yield from strict_walk(child)


def shows_name(app_name, name):
    """Whether a showing control has that name. Absence is only reported for a tree that was read
    whole and holds the application: Unreadable otherwise."""
    try:
        apps = list(applications(app_name))
    except Exception as error:
        raise Unreadable(str(error)) from error
    if not apps:
        raise Unreadable(f"no application '{app_name}' on the accessibility bus")
    for app in apps:
        for node in strict_walk(app):
            try:
                if node.name == name and node.getState().contains(pyatspi.STATE_SHOWING):
                    return True
            except Exception as error:
                raise Unreadable(str(error)) from error
    return False


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def focused(node):
    try:
        return node.getState().contains(pyatspi.STATE_FOCUSED)
    except Exception:
        return False


def actionable(node):
    try:
        return node.queryAction().nActions > 0
    except Exception:
        return False


def find(app_name, name, want_action=False):
    """The first showing control with that name; with want_action, one that can be pressed wins
    over a window or label of the same name (a window titled like its own button)."""
    fallback = None
    for app in applications(app_name):
        for node, _ in walk(app):
            try:
                if node.name != name or not showing(node):
                    continue
            except Exception:
                continue
            if not want_action or actionable(node):
                return node
            fallback = fallback or node
    return fallback


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return None


def find_text(app_name, text):
    """The first showing control whose text, read through the text interface, is `text`."""
    for app in applications(app_name):
        for node, _ in walk(app):
            if not showing(node):
                continue
            shown = text_of(node)
            if shown is not None and shown.strip() == text:
                return node
    return None


def wait_for(app_name, name, timeout, want_action=False):
    deadline = time.monotonic() + timeout
    while True:
        node = find(app_name, name, want_action)
        if node is not None or time.monotonic() > deadline:
            return node
        time.sleep(0.1)


def press(node):
    try:
        action = node.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("Press", "press", "click", "Click", "activate", "SetFocus", "Toggle", "toggle"):
                action.doAction(i)
                return True
        if action.nActions > 0:
            action.doAction(0)
            return True
    except NotImplementedError:
        pass
    return False


def fill(node, text):
    editable = node.queryEditableText()
    editable.setTextContents(text)
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", default="quillwright")
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("command")
    parser.add_argument("args", nargs="*")
    opts = parser.parse_args()
    app = None if opts.app == "*" else opts.app

    if opts.command == "dump":
        for a in applications(app):
            for node, depth in walk(a):
                try:
                    print("  " * depth + f"{node.getRoleName()} '{node.name}' showing={showing(node)}")
                except Exception:
                    pass
        return 0
    if opts.command == "shows":
        deadline = time.monotonic() + opts.timeout
        while find_text(app, opts.args[0]) is None:
            if time.monotonic() > deadline:
                print(f"atspi: no showing control shows '{opts.args[0]}'", file=sys.stderr)
                return 1
            time.sleep(0.1)
        return 0
    if opts.command == "focus":
        # A view whose focus proxy has the focus counts as focused too: the innermost one is the
        # control; the current item of a combo box is no control of its own.
        last = None
        for a in applications(app):
            for node, _ in walk(a):
                try:
                    item = node.getRole() in (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_LIST_ITEM)
                except Exception:
                    item = False
                if focused(node) and showing(node) and not item:
                    last = node
        if last is None:
            return 1
        print(last.name)
        return 0
    if opts.command == "gone":
        deadline = time.monotonic() + opts.timeout
        while True:
            try:
                if not shows_name(app, opts.args[0]):
                    return 0
                problem = f"'{opts.args[0]}' still shows"
            except Unreadable as error:
                problem = f"the tree could not be read: {error}"
            if time.monotonic() > deadline:
                print(f"atspi: gone {opts.args[0]}: {problem}", file=sys.stderr)
                return 1
            time.sleep(0.1)

    node = wait_for(app, opts.args[0], opts.timeout, want_action=opts.command == "press")
    if node is None:
        print(f"atspi: no showing control named '{opts.args[0]}'", file=sys.stderr)
        return 1
    if opts.command == "wait":
        return 0
    if opts.command == "press":
        return 0 if press(node) else 1
    if opts.command == "fill":
        return 0 if fill(node, opts.args[1]) else 1
    if opts.command == "focused":
        deadline = time.monotonic() + opts.timeout
        while not focused(node):
            if time.monotonic() > deadline:
                print(f"atspi: '{opts.args[0]}' does not have the focus", file=sys.stderr)
                return 1
            time.sleep(0.1)
            node = find(app, opts.args[0]) or node
        return 0
    if opts.command == "text":
        try:
            t = node.queryText()
            print(t.getText(0, t.characterCount))
        except NotImplementedError:
            print(node.name)
        return 0
    print(f"atspi: unknown command {opts.command}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
