#!/usr/bin/python3
"""A desktop notification service for the tests, on the session bus.

Takes org.freedesktop.Notifications, records each Notify and
CloseNotification call as one JSON line in LOG (every value a string), and emits ActionInvoked
(then NotificationClosed, as servers do) when its test method Click is
called, and only NotificationClosed (dismissed) when its test method Dismiss
is. Writes READY once it owns the name. With MODE "silent" it takes every
call and never answers one, recording only each Notify's arrival; with MODE
"noactions" its capabilities do not include "actions".

    notification_server.py LOG READY [MODE]
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, log, actions=True):
        super().__init__(bus, PATH)
        self.log = log
        self.actions = actions
        self.next_id = 1
        self.open = set()

    def record(self, entry):
        with open(self.log, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        note = int(replaces) if int(replaces) in self.open else self.next_id
        if note == self.next_id:
            self.next_id += 1
        self.open.add(note)
        self.record({"call": "Notify", "id": str(note), "replaces": str(int(replaces)),
                     "app": str(app), "summary": str(summary), "body": str(body),
                     "actions": "|".join(str(a) for a in actions),
                     "timeout": str(int(timeout))})
        return dbus.UInt32(note)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, note):
        self.record({"call": "CloseNotification", "id": str(int(note))})
        if int(note) in self.open:
            self.open.discard(int(note))
            self.NotificationClosed(note, dbus.UInt32(3))

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return (["actions"] if self.actions else []) + ["body", "body-markup"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["test-server", "tests", "1", "1.2"]

    @dbus.service.method("org.lanternfly.Test", in_signature="us", out_signature="")
    def Click(self, note, action):
        self.ActionInvoked(note, action)
        self.open.discard(int(note))
        self.NotificationClosed(note, dbus.UInt32(2))

    @dbus.service.method("org.lanternfly.Test", in_signature="u", out_signature="")
    def Dismiss(self, note):
        self.open.discard(int(note))
        self.NotificationClosed(note, dbus.UInt32(2))

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, note, action):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, note, reason):
        pass


class SilentServer(dbus.service.Object):
    """Takes every call and never answers: the callbacks are dropped."""

    def __init__(self, bus, log):
        super().__init__(bus, PATH)
        self.log = log

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "fail"))
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout, reply, fail):
        with open(self.log, "a", encoding="utf-8") as out:
            out.write(json.dumps({"call": "Notify", "summary": str(summary)}) + "\n")

    @dbus.service.method(NAME, in_signature="", out_signature="as",
                         async_callbacks=("reply", "fail"))
    def GetCapabilities(self, reply, fail):
        pass


def main():
    log, ready = sys.argv[1], sys.argv[2]
    mode = sys.argv[3] if len(sys.argv) > 3 else ""
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    server = SilentServer(bus, log) if mode == "silent" else Server(bus, log, mode != "noactions")
    with open(ready, "w", encoding="utf-8") as out:
        out.write("ready\n")
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda _connection: loop.quit())
    loop.run()
    del name, server


if __name__ == "__main__":
    main()
