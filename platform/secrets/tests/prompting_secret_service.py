#!/usr/bin/python3
# A Secret Service stand-in with one item in a locked keyring: a read that finds it asks to
# unlock, and the unlock prompt stays open until the test answers it through the control
# interface (as a user would, however late). Speaks the "plain" session only. The test puts the
# item's secret there first (Store), which also locks the keyring again. A search for the item of
# HELD's attributes can be held unanswered (HoldSearches) until the test lets it go.
import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
PROMPT = "org.freedesktop.Secret.Prompt"
CONTROL = "org.pavlune.test.PromptControl"
ITEM = "/org/freedesktop/secrets/collection/login/1"
SESSION = "/org/freedesktop/secrets/session/1"
ATTRIBUTES = {"service": "com.brelwick.quoddle.app.auth", "account": "pavlune-tokens"}
HELD = {"service": "com.brelwick.quoddle.app.auth.held", "account": "pavlune-tokens"}


class Prompt(dbus.service.Object):
    def __init__(self, service, path, items):
        super().__init__(service.connection, path)
        self.service = service
        self.items = items
        self.done = False

    @dbus.service.method(PROMPT, in_signature="s")
    def Prompt(self, window_id):
        self.service.shown += 1

    @dbus.service.method(PROMPT)
    def Dismiss(self):
        self.service.dismissed += 1
        self.complete(False)

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass

    def complete(self, unlock):
        if self.done:
            return
        self.done = True
        if unlock:
            self.service.locked = False
        unlocked = self.items if unlock else []
        self.Completed(not unlock, dbus.Array(unlocked, signature="o", variant_level=1))
        self.remove_from_connection()


class Service(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/secrets")
        self.secret = ""
        self.locked = True
        self.searches = 0
        self.shown = 0
        self.dismissed = 0
        self.prompts = 0
        self.prompt = None
        self.hold = False
        self.held = []

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, parameters):
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("plain only", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath(SESSION)

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao", async_callbacks=("reply", "error"))
    def SearchItems(self, attributes, reply, error):
        self.searches += 1
        if self.hold and dict(attributes) == HELD:
            self.held.append(reply)
            return
        found = [dbus.ObjectPath(ITEM)] if dict(attributes) == ATTRIBUTES else []
        if self.locked:
            reply(dbus.Array([], signature="o"), dbus.Array(found, signature="o"))
        else:
            reply(dbus.Array(found, signature="o"), dbus.Array([], signature="o"))

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        if not self.locked:
            return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")
        self.prompts += 1
        path = "/org/freedesktop/secrets/prompt/p%d" % self.prompts
        self.prompt = Prompt(self, path, list(objects))
        return dbus.Array([], signature="o"), dbus.ObjectPath(path)

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        secrets = dbus.Dictionary({}, signature="o(oayays)")
        if not self.locked and ITEM in items:
            secrets[dbus.ObjectPath(ITEM)] = dbus.Struct(
                (dbus.ObjectPath(SESSION), dbus.ByteArray(b""), dbus.ByteArray(self.secret.encode()), "text/plain"),
                signature="oayays")
        return secrets

    # The test's side.

    @dbus.service.method(CONTROL, out_signature="iii")
    def Counts(self):
        return self.searches, self.shown, self.dismissed

    @dbus.service.method(CONTROL, in_signature="b")
    def Answer(self, unlock):
        if self.prompt is not None:
            self.prompt.complete(bool(unlock))

    @dbus.service.method(CONTROL, in_signature="b")
    def HoldSearches(self, hold):
        self.hold = bool(hold)

    @dbus.service.method(CONTROL, out_signature="i")
    def Held(self):
        return len(self.held)

    # The held searches answered: nothing found.
    @dbus.service.method(CONTROL)
    def ReleaseSearches(self):
        self.hold = False
        held, self.held = self.held, []
        for reply in held:
            reply(dbus.Array([], signature="o"), dbus.Array([], signature="o"))

    @dbus.service.method(CONTROL, in_signature="s")
    def Store(self, secret):
        self.secret = str(secret)
        self.locked = True


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Service(bus)
    name = dbus.service.BusName("org.freedesktop.secrets", bus, do_not_queue=True)
    GLib.MainLoop().run()
    del service, name


if __name__ == "__main__":
    main()
