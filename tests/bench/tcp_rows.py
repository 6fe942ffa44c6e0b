"""One --tcp endpoint under load, rows of their own in scripts/bench: 64
clients each querying every 100 ms, then 10 000 connects and disconnects, a
client that floods 10 MB and a client that never reads, beside witnesses
whose replies and beat must stay unaffected (tests/bench/tcp_load.py does the
clients). Runs within scripts/bench, or on its own:

    python3 tests/bench/tcp_rows.py --program build/bench/src/console/gnss-emulator [--quick]
"""

import subprocess
import sys

import report
import tcp_load
from program import free_port, stop

MB = 1024 * 1024
HOST = "127.0.0.1"


def sizes(quick):
    if quick:
        return {"tcp_query_seconds": 5.0, "tcp_connects": 1000}
    return {"tcp_query_seconds": 30.0, "tcp_connects": 10000}


def serving(binary, port):
    """The program with one --tcp endpoint, listening; its log (every line of
    the flood) goes nowhere."""
    process = subprocess.Popen([binary, "--headless", "--tcp", f"{HOST}:{port}", "--seed", "1"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    try:
        tcp_load.wait_listening(HOST, port, 10)
    except BaseException:
        stop(process)
        raise
    return process


def measure(binary, size, say):
    result = {}
    port = free_port()
    say(f"tcp: 64 clients querying every 100 ms for {size['tcp_query_seconds']:.0f} s")
    process = serving(binary, port)
    try:
        result["querying"] = tcp_load.querying(HOST, port, seconds=size["tcp_query_seconds"])
    finally:
        stop(process)
    port = free_port()
    say(f"tcp: {size['tcp_connects']} connects, a 10 MB flood and a client that never reads")
    process = serving(binary, port)
    try:
        result["disturbance"] = tcp_load.disturbance(HOST, port, process.pid,
                                                     connects=size["tcp_connects"])
    finally:
        stop(process)
    result["connects"] = size["tcp_connects"]
    return result


def rows(runs):
    """The TCP rows and their note, from one or more measure() results."""
    Row = report.Row
    querying = [run["querying"] for run in runs]
    disturbed = [run["disturbance"] for run in runs]
    witnesses = [run["witnesses"] for run in disturbed]
    connects = runs[0]["connects"]
    # How far the 1st and 99th percentiles of the pair intervals stray from
    # the 1 s beat.
    jitter = [max(w["pair_interval_p99_ms"] - 1000.0, 1000.0 - w["pair_interval_p01_ms"])
              for w in witnesses]
    result = [
        Row("one --tcp endpoint, 64 clients querying: slowest reply", "ms",
            [q["latency_max_ms"] for q in querying], tcp_load.REPLY_LIMIT * 1000, "≤ 100 ms",
            all(q["latency_max_ms"] <= tcp_load.REPLY_LIMIT * 1000 for q in querying)),
        Row("one --tcp endpoint, 64 clients querying: replies late or lost", "",
            [q["late"] + q["lost"] + q["wrong"] for q in querying], None, "0",
            all(tcp_load.replies_ok(q) for q in querying)),
        Row(f"tcp: {connects} connects, 10 MB flood, a client that never reads: "
            "witnesses' slowest reply", "ms", [w["latency_max_ms"] for w in witnesses],
            tcp_load.REPLY_LIMIT * 1000, "≤ 100 ms",
            all(w["latency_max_ms"] <= tcp_load.REPLY_LIMIT * 1000 for w in witnesses)),
        Row("tcp disturbed: witnesses' replies late or lost", "",
            [w["late"] + w["lost"] + w["wrong"] for w in witnesses], None, "0",
            all(tcp_load.replies_ok(w) for w in witnesses)),
        Row("tcp disturbed: witnesses' pair jitter p99", "ms", jitter, 2.0, "≤ 2 ms",
            all(value <= 2.0 for value in jitter)),
        Row("tcp disturbed: memory after minus before", "MiB",
            [d.get("rss_growth_bytes", float("nan")) / MB for d in disturbed], 1.0, "≤ 1 MiB",
            all(d["ok"] for d in disturbed)),
    ]
    note = ("TCP: one --tcp endpoint on 127.0.0.1. First 64 clients, each sending one of the "
            "seven queries every 100 ms (spread over the period) and reading everything; each "
            "reply timed from the query's write. Then, beside 4 such witnesses, "
            f"{connects} connects and disconnects one after the other, a client that writes "
            "10 MB of lines and reads the replies, and one that sends queries but never reads "
            "(it must be disconnected at the 30 s no-progress limit); the witnesses' replies "
            "and pair beat must stay unaffected and the resident memory must be back within "
            "1 MiB once it is over. "
            + "; ".join(f"{q['queries']} queries, {q['replies']} replies; disturbed: "
                        f"{d.get('connects', '?')} connects, stalled client closed after "
                        f"{d.get('stalled_client_closed_after_s') or float('nan'):.1f} s"
                        for q, d in zip(querying, disturbed)) + ".")
    return result, [note]


def main():
    return report.run_alone(__doc__, measure, sizes, rows, goals=False)


if __name__ == "__main__":
    sys.exit(main())
