#!/usr/bin/python3
"""A stand-in desktop portal for window tests, on the test's private session
bus: org.freedesktop.portal.Desktop at /org/freedesktop/portal/desktop with
the interface org.freedesktop.portal.Settings (Read, ReadOne, ReadAll and the
SettingChanged signal) for "org.freedesktop.appearance" "color-scheme".

    fake_portal.py [--scheme N] [--wrap 1|2] [--value-type u|s|b]

--wrap 2 answers Read the way portals before 1.15 did (the value wrapped in
a second variant); --value-type s or b answers with a string or a boolean
instead of the uint32, as a broken portal might.

The test steers it through org.kestrova.FakePortal on the same object:
    SetScheme(u)        store the value and emit SettingChanged for it
    Emit(s, s, v)       emit SettingChanged(ssv) with any namespace and key
    EmitForeign()       emit a SettingChanged of the wrong shape "(ssu)"
    Reads() -> u        how many Read/ReadOne calls were answered
"""
import argparse
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
CONTROL = "org.kestrova.FakePortal"
APPEARANCE = "org.freedesktop.appearance"
COLOR_SCHEME = "color-scheme"

XML = f"""
<node>
  <interface name="{SETTINGS}">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{{sa{{sv}}}}" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="{CONTROL}">
    <method name="SetScheme"><arg type="u" name="value" direction="in"/></method>
    <method name="Emit">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="in"/>
    </method>
    <method name="EmitForeign"/>
    <method name="Reads"><arg type="u" name="count" direction="out"/></method>
  </interface>
</node>
"""


class Portal:
    def __init__(self, scheme, wrap, value_type):
        self.scheme = scheme
        self.wrap = wrap
        self.value_type = value_type
        self.reads = 0
        self.conn = None

    def value(self):
        if self.value_type == "s":
            v = GLib.Variant("s", "prefer-dark" if self.scheme == 1 else "default")
        elif self.value_type == "b":
            v = GLib.Variant("b", self.scheme == 1)
        else:
            v = GLib.Variant("u", self.scheme)
        for _ in range(self.wrap - 1):
            v = GLib.Variant("v", v)
        return v

    def emit(self, params):
        self.conn.emit_signal(None, PATH, SETTINGS, "SettingChanged", params)

    def on_call(self, conn, sender, path, iface, method, params, invocation):
        if iface == SETTINGS and method in ("Read", "ReadOne"):
            ns, key = params.unpack()
            if (ns, key) != (APPEARANCE, COLOR_SCHEME):
                invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound",
                                             "Requested setting not found")
                return
            self.reads += 1
            # Read's reply is "(v)"; the value inside may itself be a variant.
            invocation.return_value(GLib.Variant.new_tuple(GLib.Variant("v", self.value())))
        elif iface == SETTINGS and method == "ReadAll":
            invocation.return_value(GLib.Variant("(a{sa{sv}})",
                                                 ({APPEARANCE: {COLOR_SCHEME: GLib.Variant("u", self.scheme)}},)))
        elif method == "SetScheme":
            (self.scheme,) = params.unpack()
            invocation.return_value(None)
            self.emit(GLib.Variant.new_tuple(GLib.Variant("s", APPEARANCE), GLib.Variant("s", COLOR_SCHEME),
                                             GLib.Variant("v", GLib.Variant("u", self.scheme))))
        elif method == "Emit":
            invocation.return_value(None)
            self.emit(params)
        elif method == "EmitForeign":
            invocation.return_value(None)
            self.emit(GLib.Variant("(ssu)", (APPEARANCE, COLOR_SCHEME, 1)))
        elif method == "Reads":
            invocation.return_value(GLib.Variant("(u)", (self.reads,)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_get(self, conn, sender, path, iface, prop):
        return GLib.Variant("u", 2) if prop == "version" else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scheme", type=int, default=0)
    ap.add_argument("--wrap", type=int, default=1, choices=(1, 2))
    ap.add_argument("--value-type", default="u", choices=("u", "s", "b"))
    args = ap.parse_args()

    portal = Portal(args.scheme, args.wrap, args.value_type)
    loop = GLib.MainLoop()
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    portal.conn = conn
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    for iface in node.interfaces:
        conn.register_object(PATH, iface, portal.on_call, portal.on_get, None)

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        print("fake portal: bus name taken", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(conn, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    loop.run()


if __name__ == "__main__":
    main()
