"""The control channel, rows of their own in scripts/bench: how soon a fault
started or ended through the channel shows on the wire, and how fast a
status request is answered with 64 endpoints running. Runs within
scripts/bench (--only control), or on its own:

    python3 tests/bench/control.py --program build/bench/src/console/gnss-emulator [--quick]
"""

import contextlib
import json
import random
import socket
import sys
import threading
import time

import report
from far_end import BeatReader, FarEnd, now
from figures import percentile
from program import VirtualEndpoints, free_port

MS = 1000.0
HOST = "127.0.0.1"
ENDPOINTS = 64
SETTLE = 3.0            # past the start and the first pairs
FAULT_DEADLINE = 5.0    # a fault that has not shown by then counts as never
STATUS_EVERY = 0.005    # status requests spread over the pairs' beat


def sizes(quick):
    if quick:
        return {"fault_requests": 10, "status_requests": 300}
    return {"fault_requests": 40, "status_requests": 2000}


class Channel:
    """One connection to the control channel; request() returns the response
    and when its line was in."""

    def __init__(self, port, timeout=10):
        end = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.create_connection((HOST, port), timeout=timeout)
                break
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.05)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""
        self.next_id = 1

    def request(self, cmd, **fields):
        request_id = self.next_id
        self.next_id += 1
        sent = now()
        self.sock.sendall((json.dumps({"cmd": cmd, "id": request_id, **fields}) + "\n").encode())
        while True:
            while b"\n" not in self.buffer:
                chunk = self.sock.recv(1 << 20)
                if not chunk:
                    raise RuntimeError("the control channel closed")
                self.buffer += chunk
            line, self.buffer = self.buffer.split(b"\n", 1)
            answered = now()
            message = json.loads(line)
            if message.get("id") == request_id:
                if not message.get("ok"):
                    raise RuntimeError(f"{cmd} refused: {message.get('error')}")
                return message, sent, answered

    def close(self):
        self.sock.close()


def fix_quality(line):
    """The GGA's fix quality field (0: no fix), or None for other lines."""
    if not line.text.startswith(b"$GPGGA"):
        return None
    fields = line.text.split(b",")
    return fields[6] if len(fields) > 6 else None


def fault_latency(binary, count):
    """One --virtual endpoint with a control channel; count times, at a
    random point of the pair's period, no-fix is started (then ended) through
    the channel. For each, from the response's arrival to the first GGA that
    shows the change, and how long after the first GGA to arrive after the
    response (the receiver's next due message) that one was."""
    port = free_port()
    samples = []
    with contextlib.ExitStack() as stack:
        run = VirtualEndpoints(binary, 1, extra=["--control", f"{HOST}:{port}"])
        stack.callback(run.close)
        far = FarEnd(path=run.links[0])
        stack.callback(far.close)
        channel = Channel(port)
        stack.callback(channel.close)
        ggas = []  # (first byte's stamp, fix quality)
        seen = threading.Condition()

        def on_line(line):
            quality = fix_quality(line)
            if quality is not None:
                with seen:
                    ggas.append((line.first, quality))
                    seen.notify_all()

        far.on_line = on_line
        with seen:
            if not seen.wait_for(lambda: len(ggas) >= 2, SETTLE + 10):
                raise RuntimeError("no pairs from the endpoint")
        for index in range(count):
            starting = index % 2 == 0
            time.sleep(random.uniform(0.0, 1.0))  # a random phase of the beat, not a wait on it
            _, _, answered = channel.request(
                "fault", **({"start": "no-fix"} if starting else {"end": "no-fix"}))

            def shown(stamp_quality):
                stamp, quality = stamp_quality
                return stamp > answered and (quality == b"0") == starting

            with seen:
                seen.wait_for(lambda: any(shown(each) for each in ggas), FAULT_DEADLINE)
                after = [each for each in ggas if each[0] > answered]
                showing = next((each for each in after if shown(each)), None)
            if showing is None or not after:
                samples.append({"start": starting, "shown": float("inf"),
                                "added": float("inf")})
                continue
            samples.append({"start": starting, "shown": showing[0] - answered,
                            "added": showing[0] - after[0][0]})
    return samples


def status_latency(binary, count):
    """64 --virtual endpoints, every device side read by one reader process;
    count status requests one after another, STATUS_EVERY apart, each from
    its write to its response's arrival."""
    port = free_port()
    with contextlib.ExitStack() as stack:
        run = VirtualEndpoints(binary, ENDPOINTS, extra=["--control", f"{HOST}:{port}"])
        stack.callback(run.close)
        reader = BeatReader(run.links)
        stack.callback(reader.close)
        channel = Channel(port)
        stack.callback(channel.close)
        time.sleep(SETTLE)  # the endpoints' first pairs; a settle, not a synchronisation
        status, _, _ = channel.request("status")
        latency = []
        due = now()
        for _ in range(count):
            due += STATUS_EVERY
            time.sleep(max(0.0, due - now()))
            _, sent, answered = channel.request("status")
            latency.append(answered - sent)
        receivers = status.get("result", {}).get("receivers", [])
    return {"latency": latency, "receivers": len(receivers) if isinstance(receivers, list) else 0}


def measure(binary, size, say):
    say(f"control: {size['fault_requests']} faults started and ended through the channel")
    faults = fault_latency(binary, size["fault_requests"])
    say(f"control: {size['status_requests']} status requests with {ENDPOINTS} endpoints running")
    status = status_latency(binary, size["status_requests"])
    return {"faults": faults, "status": status}


def rows(runs):
    Row = report.Row
    result, notes = [], []
    shown = [percentile([each["shown"] for each in run["faults"]], 0.99) * MS for run in runs]
    added = [max(each["added"] for each in run["faults"]) * MS for run in runs]
    result.append(Row("control: fault's response to the first message showing it, p99", "ms",
                      shown))
    result.append(Row("control: fault shown after the next due message, worst", "ms", added, 0.0,
                      "≤ 0 ms (the next due message)", all(value <= 0.0 for value in added)))
    status = [percentile(run["status"]["latency"], 0.99) * MS for run in runs]
    result.append(Row(f"control: status answered with {ENDPOINTS} endpoints, p99", "ms", status,
                      1.0, "≤ 1 ms", all(value <= 1.0 for value in status)))
    notes.append(
        "Control, faults: one --virtual endpoint with --control on 127.0.0.1, its device side "
        "read by the bench, which stamps each GGA's first byte; at a random point of the "
        "pair's period a fault request starts no-fix (the next one ends it), and from its "
        "response's arrival to the first GGA that shows the change (fix quality 0, or not 0). "
        "'After the next due message' is that GGA's arrival less the arrival of the first GGA "
        "after the response: 0 when the very next message shows it. Requests per repeat: "
        + "; ".join(str(len(run["faults"])) for run in runs) + ".")
    notes.append(
        f"Control, status: {ENDPOINTS} --virtual endpoints in one process, every device side "
        "read by one reader process of the bench's; status requests one after another, "
        f"{STATUS_EVERY * MS:.0f} ms apart on one connection, from the request's write to its "
        "response line's arrival (the bench's Python client included). Requests per repeat: "
        + "; ".join(f"{len(run['status']['latency'])} (status named "
                    f"{run['status']['receivers']} receivers)" for run in runs) + ".")
    return result, notes


def main():
    return report.run_alone(__doc__, measure, sizes, rows)


if __name__ == "__main__":
    sys.exit(main())
