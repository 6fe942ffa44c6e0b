"""Load on one TCP endpoint of a receiver, for the benchmark's TCP rows.

Two measurements, each against a program that already listens on HOST:PORT:

- querying(): CLIENTS clients, each sending one of the seven queries every
  INTERVAL and reading everything: every reply within 100 ms, none lost.
- disturbance(): a few such clients as witnesses while, at the same time,
  CONNECTS connects and disconnects come one after the other, one client
  floods FLOOD_BYTES of lines (and reads what comes back), and one client
  sends queries but never reads; the witnesses' replies and the 1 Hz beat of
  the pairs must stay unaffected, and the program's resident memory must be
  back where it was once the disturbance has ended.

Only the Python standard library (and the bench's figures and program
modules, which need nothing more). Run alone (prints JSON):

  tcp_load.py --port 10110 [--pid PID] querying|disturbance|both [--quick]
  tcp_load.py --serve build/debug/tests/network/gnss_tcp_stream_server both

From the benchmark, once the program serves --tcp (its standard output to
DEVNULL: the flood's lines are all logged):

  process = subprocess.Popen([program, "--headless", "--tcp", "127.0.0.1:10110", ...])
  tcp_load.wait_listening("127.0.0.1", 10110, 10)
  row = tcp_load.querying("127.0.0.1", 10110)          # row["ok"], figures
  row = tcp_load.disturbance("127.0.0.1", 10110, process.pid)

--serve starts the given program with "0" (any free port) itself, reads the port
from its first line ("Listening on tcp:HOST:PORT.") and ends it afterwards.
"""

import argparse
import collections
import json
import multiprocessing
import re
import select
import selectors
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

from figures import percentile
from program import rss_bytes

REPLY_LIMIT = 0.100  # seconds: the goal for every reply
TCP_ESTABLISHED = 1  # tcpi_state of a connection neither side has ended


def sentence(body):
    """"$", body, "*", the checksum (exclusive-or of the body's bytes), CR LF."""
    checksum = 0
    for byte in body:
        checksum ^= byte
    return b"$%s*%02X\r\n" % (body, checksum)


QUERY_BODIES = [b"PTNLQBA", b"PTNLQTP,T", b"PTNLQVR,S", b"PTNLQVR,H", b"PTNLQDR,STAT1",
                b"PTNLQPT", b"PTNLQNM"]
# Each query with the start its reply must have.
QUERIES = [(sentence(body), b"$" + body.replace(b"PTNLQ", b"PTNLR", 1))
           for body in QUERY_BODIES]


def now():
    return time.perf_counter()


def connect(host, port, receive_buffer=0):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.connect((host, port))
    return sock


def wait_listening(host, port, timeout):
    """Waits until something accepts connections on host:port."""
    end = now() + timeout
    while True:
        try:
            connect(host, port).close()
            return
        except OSError:
            if now() > end:
                raise TimeoutError(f"nothing listens on {host}:{port}")
            time.sleep(0.05)


class QueryingClient:
    """One client that sends a query every interval, from its offset on, and
    matches each reply line to the oldest query still unanswered."""

    def __init__(self, host, port, interval, offset, turn=0):
        self.sock = connect(host, port)
        self.sock.setblocking(False)
        self.interval = interval
        self.next_send = now() + offset
        self.pending = b""
        self.outstanding = collections.deque()  # (sent at, reply start)
        self.sent = 0
        self.latencies = []
        self.wrong = 0      # a reply that is not the one to the oldest query
        self.pairs = []     # arrival time of each $GPGGA
        self.closed = False
        self.turn = turn  # which of the queries goes first

    def send_due(self, at):
        if self.closed or at < self.next_send:
            return
        query, reply = QUERIES[self.turn % len(QUERIES)]
        self.turn += 1
        try:
            self.sock.send(query)  # a few dozen bytes: the socket takes them
        except OSError:
            self.closed = True
            return
        self.outstanding.append((now(), reply))
        self.sent += 1
        self.next_send += self.interval

    def readable(self):
        try:
            chunk = self.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            chunk = b""
        stamp = now()
        if not chunk:
            self.closed = True
            return
        self.pending += chunk
        *lines, self.pending = self.pending.split(b"\r\n")
        for line in lines:
            if line.startswith(b"$PTNLR"):
                if self.outstanding:
                    sent_at, reply = self.outstanding.popleft()
                    if line.startswith(reply):
                        self.latencies.append(stamp - sent_at)
                    else:
                        self.wrong += 1
                else:
                    self.wrong += 1
            elif line.startswith(b"$GPGGA"):
                self.pairs.append(stamp)

    def close(self):
        self.sock.close()


def run_clients(clients, seconds, stop=None):
    """Sends and reads for the clients on this thread until seconds have
    passed (or stop is set), then waits up to a second for the last replies."""
    selector = selectors.DefaultSelector()
    for client in clients:
        selector.register(client.sock, selectors.EVENT_READ, client)
    end = now() + seconds
    while now() < end and not (stop and stop.is_set()):
        due = min(client.next_send for client in clients)
        for key, _ in selector.select(max(0.0, min(due, end) - now())):
            key.data.readable()
        at = now()
        for client in clients:
            client.send_due(at)
    drain_end = now() + 1.0
    while now() < drain_end and any(c.outstanding and not c.closed for c in clients):
        for key, _ in selector.select(0.05):
            key.data.readable()
    selector.close()


def summarise(clients, seconds):
    latencies = [value for client in clients for value in client.latencies]
    intervals = []
    for client in clients:
        intervals += [b - a for a, b in zip(client.pairs, client.pairs[1:])]
    sent = sum(client.sent for client in clients)
    lost = sum(len(client.outstanding) for client in clients)
    late = sum(1 for value in latencies if value > REPLY_LIMIT)
    return {
        "clients": len(clients),
        "seconds": seconds,
        "queries": sent,
        "replies": len(latencies),
        "lost": lost,
        "wrong": sum(client.wrong for client in clients),
        "disconnected": sum(1 for client in clients if client.closed),
        "late": late,
        "latency_p50_ms": percentile(latencies, 0.5) * 1000,
        "latency_p99_ms": percentile(latencies, 0.99) * 1000,
        "latency_max_ms": max(latencies, default=float("nan")) * 1000,
        "pair_interval_p01_ms": percentile(intervals, 0.01) * 1000,
        "pair_interval_p99_ms": percentile(intervals, 0.99) * 1000,
        "pairs": sum(len(client.pairs) for client in clients),
    }


def replies_ok(summary):
    return (summary["lost"] == 0 and summary["late"] == 0 and summary["wrong"] == 0
            and summary["disconnected"] == 0 and summary["replies"] == summary["queries"])


def querying(host, port, clients=64, seconds=30.0, interval=0.1):
    """The row "one --tcp endpoint with 64 clients, each querying every
    100 ms: every reply within 100 ms, none lost"."""
    group = [QueryingClient(host, port, interval, interval * index / clients, index)
             for index in range(clients)]
    try:
        run_clients(group, seconds)
    finally:
        for client in group:
            client.close()
    summary = summarise(group, seconds)
    summary["ok"] = replies_ok(summary)
    return summary


def churn(host, port, count, stop, results):
    """Connects and disconnects count times, one after the other."""
    done = 0
    failed = 0
    started = now()
    for _ in range(count):
        if stop.is_set():
            break
        try:
            sock = connect(host, port)
            sock.close()
            done += 1
        except OSError:
            failed += 1
    results.put(dict(connects=done, connect_failures=failed, churn_seconds=now() - started))


def flood(host, port, total_bytes, stop, results):
    """Sends total_bytes of lines as fast as the program takes them, reading
    (and dropping) whatever comes back, then waits for the program to have
    read them all: it answers a final query once it has."""
    sock = connect(host, port)
    reader_stop = threading.Event()
    final_reply = threading.Event()

    def read():
        pending = b""
        while not reader_stop.is_set():
            ready, _, _ = select.select([sock], [], [], 0.2)
            if not ready:
                continue
            try:
                chunk = sock.recv(1 << 16)
            except OSError:
                return
            if not chunk:
                return
            pending = (pending + chunk)[-256:]
            if b"$PTNLRNM" in pending:
                final_reply.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    started = now()
    lines = []
    size = 0
    number = 0
    sent = 0
    while sent < total_bytes and not stop.is_set():
        while size < 1 << 20:
            line = b"$FLOOD,%09d\r\n" % number
            number += 1
            lines.append(line)
            size += len(line)
        block = b"".join(lines)[:total_bytes - sent]
        lines, size = [], 0
        sock.sendall(block)
        sent += len(block)
    # The last line may have been cut at the byte count: ended here first.
    sock.sendall(b"\r\n" + sentence(b"PTNLQNM"))
    all_read = final_reply.wait(120)
    results.put(dict(flood_bytes=sent, flood_lines=number, flood_read=all_read,
                     flood_seconds=now() - started))
    reader_stop.set()
    reader.join()
    sock.close()


def tcp_state(sock):
    """The kernel's state of sock (Linux): 1 established, 7 closed (reset),
    8 ended by the peer."""
    try:
        return struct.unpack("B", sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1))[0]
    except OSError:
        return -1


def never_reading(host, port, queries, hold, stop, results):
    """Sends many queries and never reads their replies: the program's output
    to it backs up. Holds the connection for hold seconds and reports whether
    the program closed it meanwhile (it should, after its no-progress limit)."""
    sock = connect(host, port, receive_buffer=4096)
    burst = sentence(b"PTNLQDR,STAT1") * queries
    sock.settimeout(30)
    try:
        sock.sendall(burst)
        sent = True
    except OSError:
        sent = False
    end = now() + hold
    closed_at = None
    while now() < end and not stop.is_set():
        # A reset (the no-progress limit) or an end of the program's side.
        if tcp_state(sock) != TCP_ESTABLISHED:
            closed_at = hold - (end - now())
            break
        time.sleep(0.1)  # the bench's own polling of the kernel state
    results.put(dict(stalled_client_sent=sent, stalled_client_closed_after_s=closed_at))
    sock.close()


def disturbance(host, port, pid=None, witnesses=4, connects=10000, flood_bytes=10 * 1000 * 1000,
                stalled_queries=20000, stall_hold=40.0, warmup=3.0, settle=3.0):
    """The row "10 000 TCP connects and disconnects; a client that floods
    10 MB; a client that never reads: the others' replies and beat
    unaffected; memory back where it was". stall_hold should exceed the
    program's no-progress limit (30 s) so that its disconnect is seen."""
    result = {}
    group = [QueryingClient(host, port, 0.1, 0.1 * index / witnesses, index)
             for index in range(witnesses)]
    stop = threading.Event()
    started = now()
    witness = threading.Thread(target=run_clients, args=(group, float("inf"), stop))
    witness.start()
    parts = []
    # The disturbance runs in processes of its own, so that its work does not
    # share an interpreter (and its lock) with the witnesses' timing.
    context = multiprocessing.get_context("fork")
    results = context.Queue()
    part_stop = context.Event()
    try:
        time.sleep(warmup)  # the witnesses' undisturbed start
        if pid:
            result["rss_before_bytes"] = rss_bytes(pid)
        parts = [
            context.Process(target=churn, args=(host, port, connects, part_stop, results)),
            context.Process(target=flood, args=(host, port, flood_bytes, part_stop, results)),
            context.Process(target=never_reading,
                            args=(host, port, stalled_queries, stall_hold, part_stop, results)),
        ]
        for part in parts:
            part.start()
        for _ in parts:
            result.update(results.get(timeout=stall_hold + 180))
        for part in parts:
            part.join()
        time.sleep(settle)  # the program lets go of what the disturbance left
        if pid:
            result["rss_after_bytes"] = rss_bytes(pid)
    finally:
        part_stop.set()
        for part in parts:
            if part.is_alive():
                part.terminate()
                part.join()
        stop.set()
        witness.join()
        for client in group:
            client.close()
    seconds = now() - started
    result["witnesses"] = summarise(group, seconds)
    growth = None
    if pid:
        growth = result["rss_after_bytes"] - result["rss_before_bytes"]
        result["rss_growth_bytes"] = growth
    result["ok"] = (replies_ok(result["witnesses"]) and result.get("flood_read", False)
                    and result.get("connect_failures", 1) == 0
                    and result.get("stalled_client_closed_after_s") is not None
                    and (growth is None or growth <= 1024 * 1024))
    return result


def serve(program):
    """Starts program on a port of the system's choice; (process, port)."""
    process = subprocess.Popen([program, "0"], stdout=subprocess.PIPE, text=True)
    first = process.stdout.readline()
    match = re.search(r"tcp:(\S+):(\d+)\.", first)
    if not match:
        process.kill()
        process.wait()
        raise RuntimeError(f"no listening line from {program}: {first!r}")
    # Its log goes on; a thread keeps the pipe from filling.
    threading.Thread(target=lambda: [None for _ in process.stdout], daemon=True).start()
    return process, int(match.group(2))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=("querying", "disturbance", "both"))
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int)
    parser.add_argument("--pid", type=int, help="the program's process, for its memory")
    parser.add_argument("--serve", help="a program to start and measure (see above)")
    parser.add_argument("--quick", action="store_true", help="short runs, fewer connects")
    arguments = parser.parse_args()
    process = None
    host, port, pid = arguments.host, arguments.port, arguments.pid
    if arguments.serve:
        process, port = serve(arguments.serve)
        host, pid = "127.0.0.1", process.pid
    elif port is None:
        parser.error("--port or --serve is needed")
    report = {}
    try:
        if arguments.what in ("querying", "both"):
            report["querying"] = querying(host, port, seconds=5.0 if arguments.quick else 30.0)
        if arguments.what in ("disturbance", "both"):
            report["disturbance"] = disturbance(
                host, port, pid, connects=1000 if arguments.quick else 10000,
                flood_bytes=10 * 1000 * 1000)
    finally:
        if process is not None:
            process.send_signal(signal.SIGTERM)
            process.wait(10)
    print(json.dumps(report, indent=2))
    return 0 if all(part["ok"] for part in report.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
