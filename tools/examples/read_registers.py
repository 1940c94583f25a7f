#!/usr/bin/python3
"""Reads holding registers of a ModBus device once, through the communication server TarvoSrv.

An example for script authors: it opens an RS-232 link through the server, creates a ModBus
master on it, reads the registers with one in-place request (AddInplaceTask) and prints them,
one line each: "register ADDRESS = VALUE". The arrays it sends and receives are described in
server/typelib/ARRAYS.md; how each element travels over D-Bus in server/typelib/WIRE.md.

Needs Debian's python3-gi (GLib's D-Bus binding, Gio). The server must be registered on the bus
(TarvoSrv REGSERVER, or ./run.sh); the bus starts it on the first call.

Exit status: 0 the registers were read; 1 the device's answer was not mbcOK (the result is
printed); 2 a wrong command line; 3 no server, or the server could not open the link.
"""

import argparse
import os
import sys

from gi.repository import Gio, GLib

SERVICE = "org.tarvo.TarvoSrv"
FACTORY_PATH = "/org/tarvo/TarvoSrv"
IFACE = "org.tarvo.TarvoSrv."

# Element 2 of the RS-232 property array is an index into this table of bit rates.
SPEED_INDEX = {1200: 0, 2400: 1, 4800: 2, 9600: 3, 19200: 4, 38400: 5, 57600: 6, 115200: 7}

# The type library's MBResult names, and the server's two results beyond them.
RESULT_NAMES = [
    "mbcOK", "mbcNoAnswer", "mbcCheckSumError", "mbcERC", "mbcIFN", "mbcIDV", "mbcSDF",
    "mbcACK", "mbcSDB", "mbcNACK", "mbcMPE", "mbcIDA", "mbcWrongAddr", "mbcWrongFunNumber",
    "mbcUnknownError", "mbcWrongType", "mbcNotEnoughData", "mbcWrongFloat", "mbcNoTransport",
    "mbcWrongArchTime",
]

ST_CLOSED, ST_OPEN = 0, 1
MB_READ_HOLD_REGS = 2
DT_UNSIGNED_WORD = 18


class Failure(Exception):
    """Ends the script with a message and an exit status."""

    def __init__(self, message, status=3):
        super().__init__(message)
        self.status = status


def variant_array(*items):
    """A request or property array: D-Bus "av", each element a Variant of its own type."""
    return GLib.Variant("av", list(items))


def connect(bus):
    """The bus TARVO_BUS or --bus names: "session" (the default), "system" or an address."""
    if bus in ("", "session"):
        return Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if bus == "system":
        return Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(bus, flags, None, None)


class Server:
    """Calls on the server's objects; a D-Bus error becomes a Failure that says what failed."""

    def __init__(self, conn):
        self.conn = conn

    def call(self, path, iface, method, args=None, reply_type=None, timeout_ms=10000):
        try:
            return self.conn.call_sync(SERVICE, path, IFACE + iface, method, args,
                                       GLib.VariantType(reply_type) if reply_type else None,
                                       Gio.DBusCallFlags.NONE, timeout_ms, None)
        except GLib.Error as e:
            name = Gio.DBusError.get_remote_error(e) or ""
            if name in ("org.freedesktop.DBus.Error.ServiceUnknown",
                        "org.freedesktop.DBus.Error.NameHasNoOwner"):
                raise Failure("TarvoSrv is not registered on this bus: run TarvoSrv REGSERVER "
                              "(or ./run.sh, which registers it on a bus of its own)") from None
            # GLib puts the error's name before the server's message.
            message = e.message.removeprefix(f"GDBus.Error:{name}: ")
            raise Failure(f"{iface}.{method}: {message} ({name or 'no D-Bus error name'})")\
                from None

    def create(self, class_name):
        return self.call(FACTORY_PATH, "ClassFactory", "CreateObject",
                         GLib.Variant("(s)", (class_name,)), "(o)").unpack()[0]

    def release(self, path):
        try:
            self.call(path, "IObject", "Release")
        except Failure:
            pass  # released already, or the server has gone: nothing is held either way


def open_link(server, path, props, wait_ms):
    """Opens the link and waits for its state event: the transport's ID once it is open."""
    loop = GLib.MainLoop()
    state = {}

    def on_state(_conn, _sender, _path, _iface, _signal, params):
        _old, new, tid = params.unpack()
        if new in (ST_OPEN, ST_CLOSED):
            state["new"], state["id"] = new, tid
            loop.quit()

    # Events come from the server that made the object, to this connection only.
    owner = server.conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "GetNameOwner",
                                  GLib.Variant("(s)", (SERVICE,)), GLib.VariantType("(s)"),
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    sub = server.conn.signal_subscribe(owner, IFACE + "IAnyTransportEvents", "OnStateChanged",
                                       path, None, Gio.DBusSignalFlags.NONE, on_state)
    try:
        server.call(path, "IObject", "Advise")  # this connection becomes the event sink
        server.call(path, "IAnyTransport", "SetProps", GLib.Variant("(v)", (props,)))
        server.call(path, "IAnyTransport", "SetConnected", GLib.Variant("(b)", (True,)))
        GLib.timeout_add(wait_ms, loop.quit)
        loop.run()
    finally:
        server.conn.signal_unsubscribe(sub)
    if "new" not in state:
        raise Failure(f"the server did not report the link's state within {wait_ms} ms")
    if state["new"] != ST_OPEN:
        raise Failure("the server could not open the link (its log says why)")
    return state["id"]


def values_of(reply):
    """The registers' values from the reply array's element 4: one value, or an array."""
    value = reply[4]
    return list(value) if isinstance(value, list) else [value]


def main():
    parser = argparse.ArgumentParser(
        description="Reads holding registers of a ModBus device once, through TarvoSrv.")
    parser.add_argument("port", help="the serial line: /dev/ttyUSB0, /dev/pts/3, or COMn "
                                     "(mapped by the server's [Ports] settings)")
    parser.add_argument("--addr", type=int, default=1, help="device address (default 1)")
    parser.add_argument("--start", type=int, default=0,
                        help="first register, 0-based as on the wire (default 0)")
    parser.add_argument("--count", type=int, default=4, help="registers to read (default 4)")
    parser.add_argument("--speed", type=int, default=9600, choices=sorted(SPEED_INDEX),
                        help="bit rate (default 9600)")
    parser.add_argument("--answer-delay", type=int, default=1000,
                        help="ms to wait for the answer to begin (default 1000)")
    parser.add_argument("--timeout", type=int, default=5000,
                        help="ms the in-place request may take in all (default 5000)")
    parser.add_argument("--bus", default=os.environ.get("TARVO_BUS", "session"),
                        help="session, system or a D-Bus address (default: $TARVO_BUS, "
                             "else session)")
    o = parser.parse_args()
    if not 1 <= o.addr <= 247 or not 0 <= o.start <= 0xFFFF or not 1 <= o.count <= 125:
        parser.error("--addr must be 1..247, --start 0..65535 and --count 1..125")

    try:
        server = Server(connect(o.bus))
    except GLib.Error as e:
        raise Failure(f"cannot reach the bus {o.bus}: {e.message}") from None
    transport = master = None
    try:
        # RS-232 property array: kind, port, speed index, flow control, answer delay,
        # inter-byte timeout, attempts.
        transport = server.create("AnyTransport")
        link = variant_array(GLib.Variant("y", 0), GLib.Variant("s", o.port),
                             GLib.Variant("u", SPEED_INDEX[o.speed]), GLib.Variant("u", 0),
                             GLib.Variant("i", o.answer_delay), GLib.Variant("i", 20),
                             GLib.Variant("i", 1))
        transport_id = open_link(server, transport, link, 10000)

        # ModBus master property array: master type, device address, framing (RTU), parity
        # (none), master-level attempts, AdjustToWord, OptimalUseFunction.
        master = server.create("AnyMaster")
        props = variant_array(GLib.Variant("y", 0), GLib.Variant("i", o.addr),
                              GLib.Variant("y", 0), GLib.Variant("y", 0), GLib.Variant("i", 0),
                              GLib.Variant("b", False), GLib.Variant("b", False))
        server.call(master, "IAnyMaster", "SetProps", GLib.Variant("(v)", (props,)))
        server.call(master, "IAnyMaster", "SetTransportID", GLib.Variant("(i)", (transport_id,)))

        # Read request: call type, QID, period (0: once), address, data type, count.
        request = variant_array(GLib.Variant("y", MB_READ_HOLD_REGS), GLib.Variant("i", 1),
                                GLib.Variant("i", 0), GLib.Variant("i", o.start),
                                GLib.Variant("i", DT_UNSIGNED_WORD), GLib.Variant("i", o.count))
        reply = server.call(master, "IAnyMaster", "AddInplaceTask",
                            GLib.Variant("(vi)", (request, o.timeout)), "(v)",
                            timeout_ms=o.timeout + 10000).unpack()[0]
        if not isinstance(reply, list) or len(reply) != 6:
            raise Failure(f"no reply array (the master has no link?): {reply!r}")
        result = reply[5]
        if result != 0:
            name = RESULT_NAMES[result] if 0 <= result < len(RESULT_NAMES) else "?"
            raise Failure(f"device {o.addr} answered with result {result} {name}", status=1)
        for k, value in enumerate(values_of(reply)):
            print(f"register {o.start + k} = {value}")
        server.call(transport, "IAnyTransport", "SetConnected", GLib.Variant("(b)", (False,)))
    finally:
        for path in (master, transport):
            if path:
                server.release(path)


if __name__ == "__main__":
    try:
        main()
    except Failure as f:
        print(f"read_registers.py: {f}", file=sys.stderr)
        sys.exit(f.status)
