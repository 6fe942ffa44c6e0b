"""The Windows program's network endpoints under Wine: --headless with two
COM ports, one --tcp and one --udp endpoint in one process, each its own
receiver with its seed (S, S + 1, S + 2, S + 3 in command-line order); a TCP
client reads the stream and has its query answered; each UDP datagram is one
whole pair. Only 127.0.0.1; every socket, line and process is ended here."""

import os
import re
import select
import socket
import subprocess
import sys
import time
from pathlib import Path

from far_end import PtyLine

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "console"))
from program_test import PAIR, mt_nibbles, pair_entries  # noqa: E402

PORTS = (23, 24)
SEED = 5151
PAIRS = 3
DEADLINE = 120.0  # a first start of a Wine program can be slow
QUERY = b"$PTNLQBA*00\r\n"
REPLY = b"$PTNLRBA,1,1,0*4B\r\n"


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def connect_when_listening(port, end):
    while time.monotonic() < end:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=1.0)
        except OSError:
            time.sleep(0.2)
    return None


def check_network(session, program: Path):
    """Returns the faults found (empty when all is well)."""
    lines = {port: PtyLine(session.prefix / "dosdevices", port) for port in PORTS}
    wires = {port: b"" for port in PORTS}
    tcp_port = free_port(socket.SOCK_STREAM)
    datagrams = []
    tcp_wire = b""
    tcp_name = f"tcp:127.0.0.1:{tcp_port}"
    out_path = session.logs / "network.out"
    err_path = session.logs / "network.err"
    client = None
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as far, \
            open(out_path, "wb") as out, open(err_path, "wb") as err:
        far.bind(("127.0.0.1", 0))
        udp_name = f"udp:127.0.0.1:{far.getsockname()[1]}"
        process = subprocess.Popen(
            ["wine", str(program), "--headless", "--port", str(PORTS[0]), "--port", str(PORTS[1]),
             "--tcp", tcp_name[4:], "--udp", udp_name[4:], "--seed", str(SEED)],
            env=session.env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        try:
            end = time.monotonic() + DEADLINE
            client = connect_when_listening(tcp_port, end)
            if client is not None:
                client.setblocking(False)
                client.sendall(QUERY)

            def done():
                return (min(len(pair_entries(wire)) for wire in wires.values()) >= PAIRS
                        and len(datagrams) >= PAIRS and len(pair_entries(tcp_wire)) >= PAIRS
                        and REPLY in tcp_wire)

            while client is not None and not done() and time.monotonic() < end:
                masters = {lines[port].master: port for port in PORTS}
                ready_list = list(masters) + [far.fileno(), client.fileno()]
                for ready in select.select(ready_list, [], [], 0.5)[0]:
                    try:
                        if ready == far.fileno():
                            datagrams.append(far.recv(65536))
                        elif ready == client.fileno():
                            tcp_wire += client.recv(65536)
                        else:
                            wires[masters[ready]] += os.read(ready, 4096)
                    except BlockingIOError:
                        pass
        finally:
            if client is not None:
                client.close()
            process.kill()
            process.wait()
            for line in lines.values():
                line.close()
    faults = []
    if client is None:
        return [f"{tcp_name}: nobody listens; stderr {err_path.read_bytes()!r}"]
    for index, port in enumerate(PORTS):
        entries = pair_entries(wires[port])[:PAIRS]
        if entries != mt_nibbles(SEED + index, PAIRS):
            faults.append(f"COM{port}: pairs {entries}, the seed gives "
                          f"{mt_nibbles(SEED + index, PAIRS)}")
    # The client may have come in after the first pairs went out to nobody.
    entries = pair_entries(tcp_wire)
    stream = mt_nibbles(SEED + 2, 64)
    if len(entries) < PAIRS or not any(stream[k:k + len(entries)] == entries for k in range(32)):
        faults.append(f"{tcp_name}: pairs {entries}, not the draws of seed {SEED + 2}")
    if REPLY not in tcp_wire:
        faults.append(f"{tcp_name}: no reply to its client's query: {tcp_wire!r}")
    if [d for d in datagrams if not PAIR.fullmatch(d)]:
        faults.append(f"{udp_name}: datagrams that are not one whole pair: {datagrams!r}")
    if pair_entries(b"".join(datagrams))[:PAIRS] != mt_nibbles(SEED + 3, PAIRS):
        faults.append(f"{udp_name}: pairs {pair_entries(b''.join(datagrams))}, the seed gives "
                      f"{mt_nibbles(SEED + 3, PAIRS)}")
    output = out_path.read_bytes().decode("utf-8", errors="replace")
    for name, seed in ((tcp_name, SEED + 2), (udp_name, SEED + 3)):
        if not re.search(rf"\] {re.escape(name)}: Seed: {seed}\.\r?\n", output):
            faults.append(f"network output lacks the seed of {name}: {output!r}")
    if not re.search(rf"\] {re.escape(tcp_name)}: Client 127\.0\.0\.1:\d+ connected\.\r?\n",
                     output):
        faults.append(f"network output lacks the client's connect entry: {output!r}")
    return faults
