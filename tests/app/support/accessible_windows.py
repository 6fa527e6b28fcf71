#!/usr/bin/python3
"""Prints, as JSON, the windows of a running program as its accessibility tree shows them: each
top-level frame with its title, its menu bar (submenus and their entries, separators included,
in order) and the on-screen rectangle of every menu entry, so that tests can check the menus'
texts and click them with xdotool.

Usage: accessible_windows.py <application name>
Needs the program and this script on the same session bus (DBUS_SESSION_BUS_ADDRESS)."""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def extents(node):
    try:
        rect = node.get_extents(Atspi.CoordType.SCREEN)
        return {"x": rect.x, "y": rect.y, "width": rect.width, "height": rect.height}
    except Exception:  # an entry that is not on screen has no rectangle
        return None


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def find_all(node, role, found=None):
    found = [] if found is None else found
    if node.get_role_name() == role:
        found.append(node)
        return found
    for child in children(node):
        find_all(child, role, found)
    return found


def entry(node):
    role = node.get_role_name()
    if role == "separator":
        return {"separator": True}
    return {"text": node.get_name(), "role": role, "rect": extents(node),
            "showing": node.get_state_set().contains(Atspi.StateType.SHOWING)}


def menu(node):
    items = []
    for child in children(node):
        if child.get_role_name() == "menu":  # GTK exposes the dropdown's entries under the item
            items.extend(entry(grandchild) for grandchild in children(child))
        else:
            items.append(entry(child))
    return {"text": node.get_name(), "rect": extents(node), "items": items}


def main():
    wanted = sys.argv[1]
    desktop = Atspi.get_desktop(0)
    windows = []
    for app in children(desktop):
        if app.get_name() != wanted:
            continue
        for frame in children(app):
            bars = find_all(frame, "menu bar")
            windows.append({
                "title": frame.get_name(),
                "role": frame.get_role_name(),
                "menuBars": [[menu(top) for top in children(bar)] for bar in bars],
            })
    json.dump({"windows": windows}, sys.stdout)


if __name__ == "__main__":
    main()
