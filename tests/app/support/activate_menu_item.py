#!/usr/bin/python3
"""Chooses an entry of a running program's menu bar through its accessibility tree (the entry's
first action), as an assistive tool would: no pointer or keyboard is needed, so it works on any
display, Wayland included.

Usage: activate_menu_item.py <application name> <window title> <submenu> <entry>
Needs the program and this script on the same session bus (DBUS_SESSION_BUS_ADDRESS)."""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


# The pages' own trees (served by the web processes) hold no menus and are slow to walk.
SKIPPED = {"document web", "document frame", "embedded", "scroll pane", "internal frame"}


def find(node, role, name):
    if node.get_role_name() == role and node.get_name() == name:
        return node
    if node.get_role_name() in SKIPPED:
        return None
    for child in children(node):
        found = find(child, role, name)
        if found is not None:
            return found
    return None


def main():
    app_name, title, submenu, entry = sys.argv[1:5]
    for app in children(Atspi.get_desktop(0)):
        if app.get_name() != app_name:
            continue
        for frame in children(app):
            if frame.get_name() != title:
                continue
            menu = find(frame, "menu", submenu)
            item = find(menu, "menu item", entry) if menu is not None else None
            if item is None:
                continue
            item.get_action_iface().do_action(0)
            print("chosen")
            return 0
    print(f"no entry {submenu} > {entry} in a window {title} of {app_name}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
