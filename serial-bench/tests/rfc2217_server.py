#!/usr/bin/python3
"""pyserial's RFC 2217 server (serial.rfc2217.PortManager) in front of a serial device, for the
tests: one TCP client at a time on a free port of 127.0.0.1, printed on the first line of standard
output. Runs until SIGTERM or SIGINT.

    rfc2217_server.py DEVICE

The device is a pseudo-terminal in the tests: it has no control or modem lines, so setting DTR,
RTS or break does nothing and the modem lines read as off, as with an adapter that lacks them.
Everything else (the Telnet negotiation, the COM port answers, the data both ways) is pyserial's.
"""

import select
import signal
import socket
import sys

import serial
import serial.rfc2217

# Bytes read at once from either side.
CHUNK = 4096


class Device(serial.Serial):
    """The serial device, with the control and modem lines a pseudo-terminal lacks made harmless."""

    def _update_dtr_state(self):
        try:
            super()._update_dtr_state()
        except OSError:
            pass

    def _update_rts_state(self):
        try:
            super()._update_rts_state()
        except OSError:
            pass

    def _update_break_state(self):
        try:
            super()._update_break_state()
        except OSError:
            pass

    def _line(self, name):
        try:
            return getattr(super(), name)
        except (OSError, serial.SerialException):
            return False

    cts = property(lambda self: self._line("cts"))
    dsr = property(lambda self: self._line("dsr"))
    ri = property(lambda self: self._line("ri"))
    cd = property(lambda self: self._line("cd"))


class Connection:
    """What PortManager writes its Telnet answers to: the client's socket."""

    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        self.sock.sendall(data)


def serve(device, listener):
    while True:
        client, _ = listener.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        manager = serial.rfc2217.PortManager(device, Connection(client))
        try:
            while True:
                ready, _, _ = select.select([client, device.fileno()], [], [])
                if device.fileno() in ready:
                    data = device.read(CHUNK)
                    if data:
                        client.sendall(b"".join(manager.escape(data)))
                if client in ready:
                    data = client.recv(CHUNK)
                    if not data:
                        break
                    out = b"".join(manager.filter(data))
                    if out:
                        device.write(out)
        except OSError:
            pass
        finally:
            client.close()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: rfc2217_server.py DEVICE")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    device = Device(sys.argv[1], timeout=0)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    try:
        serve(device, listener)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
