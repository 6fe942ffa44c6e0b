#!/usr/bin/python3
"""A device test through the control channel, with the standard library only.

The emulator runs with a control channel, for example

    gnss-emulator --headless --virtual --link /tmp/gnss --control 4500

and the device under test reads /tmp/gnss. This test drops the fix, waits
until the device sends a query (its reaction to the lost fix), and restores
the fix:

    python3 control_drop_fix.py 4500 --within 10

Exit status 0 when the device asked in time, 1 when it did not (the fix is
restored either way), 2 for a bad command line.
"""

import argparse
import json
import socket
import sys
import time


class ControlChannel:
    """One connection to the control channel: requests answered in order,
    and after "watch" the log entries as events between the responses."""

    def __init__(self, address):
        if address.startswith("unix:"):
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.connect(address[len("unix:"):])
        else:
            host, _, port = address.rpartition(":")
            host = host.strip("[]") or "127.0.0.1"
            self.sock = socket.create_connection((host, int(port)))
        self.buffer = b""
        self.next_id = 1

    def close(self):
        self.sock.close()

    def request(self, cmd, **fields):
        """Sends one request and returns its response; events that come
        before it are of the time before the request, and are left out."""
        request_id = self.next_id
        self.next_id += 1
        line = json.dumps({"cmd": cmd, "id": request_id, **fields}) + "\n"
        self.sock.sendall(line.encode("utf-8"))
        while True:
            message = self._read(None)
            if "event" in message:
                continue
            if message.get("id") != request_id:
                raise RuntimeError(f"a response out of turn: {message}")
            if not message.get("ok"):
                raise RuntimeError(f"{cmd} refused: {message.get('error')}")
            return message

    def wait_for_entry(self, wanted, timeout):
        """The first log entry event whose text wanted(text) accepts, or None
        when none comes within timeout seconds."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            message = self._read(end - time.monotonic())
            if message is None:
                return None
            if message.get("event") == "entry" and wanted(message.get("text", "")):
                return message
        return None

    def _read(self, timeout):
        """The next line as a JSON object; None when none came within timeout
        seconds (None: wait as long as it takes)."""
        end = None if timeout is None else time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = None if end is None else end - time.monotonic()
            if left is not None and left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                raise RuntimeError("the control channel closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)


def is_query(text):
    # The emulator logs each line the device sends, a query as its sentence.
    return text.startswith("$PTNLQ") or "$PTNLQ" in text


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("address", help="the control channel: [HOST:]PORT or unix:PATH")
    parser.add_argument("--within", type=float, default=10.0,
                        help="seconds the device has to send its query (default 10)")
    args = parser.parse_args()

    control = ControlChannel(args.address)
    try:
        control.request("watch")
        control.request("mark", text="test: drop the fix")
        control.request("fault", start="no-fix")
        try:
            print("fix dropped; waiting for the device's query", flush=True)
            query = control.wait_for_entry(is_query, args.within)
        finally:
            control.request("fault", end="no-fix")
            control.request("mark", text="test: fix restored")
        if query is None:
            print(f"FAIL: no query from the device within {args.within} s", flush=True)
            return 1
        print(f"the device asked ({query['endpoint']}): {query['text']}", flush=True)
        print("fix restored; PASS", flush=True)
        return 0
    finally:
        control.close()


if __name__ == "__main__":
    sys.exit(main())
