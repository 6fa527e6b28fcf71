"""A small GTK window whose button can be dragged, offering URIs (text/uri-list) and text.

Started by the real-program tests to drop links and files onto the program's windows with a
real drag-and-drop exchange. Usage: drag_source.py URI [URI...]. Prints "ready" once mapped.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uris = sys.argv[1:]

window = Gtk.Window(title="quorvel-drag-source")
window.set_default_size(200, 120)
window.move(0, 0)
button = Gtk.Button(label="drag me")
window.add(button)
targets = [
    Gtk.TargetEntry.new("text/uri-list", 0, 0),
    Gtk.TargetEntry.new("text/plain", 0, 1),
]
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets, Gdk.DragAction.COPY | Gdk.DragAction.LINK)


def on_drag_data_get(_widget, _context, data, info, _time):
    if info == 0:
        data.set_uris(uris)
    else:
        data.set_text("\n".join(uris), -1)


def on_drag_end(_widget, _context):
    print("drag-ended", flush=True)


button.connect("drag-data-get", on_drag_data_get)
button.connect("drag-end", on_drag_end)
window.connect("destroy", Gtk.main_quit)
window.connect("map-event", lambda *_: GLib.idle_add(lambda: print("ready", flush=True)))
window.show_all()
Gtk.main()
