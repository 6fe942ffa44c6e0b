"""scripts/bench: measures the release build (headless, on a virtual port)
and the window build (under Xvfb) against the receive design's envelope, the
line's limit and a peer (gpsfake with gpsd) in the same run; prints one table
and writes docs/performance.md with two plots. --only runs a group of rows
and prints its table alone."""

import argparse
import os
import signal
import statistics
import sys
import tempfile
from datetime import datetime, timezone

import control
import figures
import isolation
import limits
import report
from report import say
import scale
import sky_load
import sky_rows
import tcp_rows

MB = 1024 * 1024


def parse_arguments():
    parser = argparse.ArgumentParser(prog="scripts/bench", description=__doc__)
    parser.add_argument("--program", required=True, help="the release build's gnss-emulator")
    parser.add_argument("--timer-program",
                        help="the release build's gnss-timer-lateness (its row is left out without)")
    parser.add_argument("--sky-program",
                        help="the release build's gnss-sky-time (its rows are left out without)")
    parser.add_argument("--quick", action="store_true",
                        help="fewer samples and shorter runs, about eight minutes")
    parser.add_argument("--repeats", type=int, help="repeats of each measurement")
    parser.add_argument("--docs", help="folder for performance.md and its plots (default docs/)")
    parser.add_argument("--no-docs", action="store_true", help="print the table only")
    parser.add_argument("--machine-note", default="",
                        help="a line about the machine, e.g. that others used it meanwhile")
    parser.add_argument("--only", action="append", choices=GROUPS,
                        help="run only this group of rows (may be given more than once); "
                             "prints the table and writes no docs")
    return parser.parse_args()


# The groups of rows: the single-endpoint figures and those at the limit, many
# endpoints in one process, one TCP endpoint under load, receivers that must
# not wait for one another, the computed receiver (a sky, all sentences)
# under load, and the control channel.
GROUPS = ("figures", "scale", "tcp", "isolation", "sky", "control")


def sizes(quick):
    if quick:
        return {"latency_samples": 100, "chatty_seconds": 10, "flood_lines": 20000,
                "cadence_seconds": 30, "first_pair_runs": 5, "idle_seconds": 10,
                "log_entries": 100000, "repeats": 1}
    return {"latency_samples": 300, "chatty_seconds": 30, "flood_lines": 111112,
            "cadence_seconds": 120, "first_pair_runs": 10, "idle_seconds": 60,
            "log_entries": 1000000, "repeats": 3}


def main():
    # Stopped from outside (SIGTERM, or SIGINT even when started in the
    # background), the measurements still end the programs they started.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    arguments = parse_arguments()
    size = sizes(arguments.quick)
    repeats = arguments.repeats or size["repeats"]
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    docs = arguments.docs or os.path.join(root, "docs")
    context = {
        "quick": arguments.quick, "repeats": repeats, "machine": report.machine(),
        "date": datetime.now(timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "revision": report.git_revision(root), "machine_note": arguments.machine_note,
    }
    program = arguments.program
    groups = set(arguments.only or GROUPS)
    folder = tempfile.TemporaryDirectory(prefix="gnss-bench-")
    runs = measure_figures(program, arguments, size, repeats if "figures" in groups else 0,
                           folder.name)

    # Many receivers in one process: rows of their own (tests/bench/scale.py).
    scale_runs = [scale.measure(program, scale.sizes(arguments.quick), say)
                  for _ in range(repeats if "scale" in groups else 0)]
    # One --tcp endpoint under load (tests/bench/tcp_rows.py).
    tcp_runs = [tcp_rows.measure(program, tcp_rows.sizes(arguments.quick), say)
                for _ in range(repeats if "tcp" in groups else 0)]
    # Receivers that must not wait for one another (tests/bench/isolation.py).
    isolation_runs = [isolation.measure(program, isolation.sizes(arguments.quick), say)
                      for _ in range(repeats if "isolation" in groups else 0)]
    # The computed receiver under load (tests/bench/sky_load.py).
    sky_runs = [sky_load.measure(program, sky_load.sizes(arguments.quick), say)
                for _ in range(repeats if "sky" in groups else 0)]
    # The control channel's faults and status (tests/bench/control.py).
    control_runs = [control.measure(program, control.sizes(arguments.quick), say)
                    for _ in range(repeats if "control" in groups else 0)]
    parts = []
    if "figures" in groups:
        parts += [build_rows(runs, size),
                  limits.limit_rows(runs, limits.timer_ticks(arguments.quick))]
        if runs["sky"]:
            parts.append(sky_rows.rows(runs["sky"], arguments.quick))
    if scale_runs:
        parts.append(scale.rows(scale_runs))
    if tcp_runs:
        parts.append(tcp_rows.rows(tcp_runs))
    if isolation_runs:
        parts.append(isolation.rows(isolation_runs))
    if sky_runs:
        parts.append(sky_load.rows(sky_runs))
    if control_runs:
        parts.append(control.rows(control_runs))
    rows = [row for table, _ in parts for row in table]
    notes = [note for _, table_notes in parts for note in table_notes]
    print()
    print(report.text_table(rows))
    print("\n" + "\n".join(report.missed_goals(rows)))
    if arguments.only:
        for note in notes:
            print(note + "\n")
    elif not arguments.no_docs:
        os.makedirs(docs, exist_ok=True)
        single = [value for run in runs["latency"] for value in run["latency"]]
        chatty = [value for run in runs["chatty"] for value in run["latency"]]
        envelopes = [value for run in runs["latency"] for value in run["envelope"]]
        report.plot_latency(os.path.join(docs, "performance-latency.png"), single, chatty, envelopes)
        last = runs["cadence"][-1]
        report.plot_intervals(os.path.join(docs, "performance-intervals.png"), [
            ("this program, read directly", last["direct"].get("starts", [])),
            ("this program, through gpsd", last["relayed"].get("starts", [])),
            ("peer: gpsfake, through gpsd", last["peer"].get("starts", [])),
        ])
        report.write_markdown(os.path.join(docs, "performance.md"), rows, context, notes, [
            ("Reply latency with the design envelope", "performance-latency.png"),
            ("Pair intervals over time, this program and the peer", "performance-intervals.png"),
        ])
        print(f"\nwritten: {os.path.join(docs, 'performance.md')}")
    folder.cleanup()
    return 0


def measure_figures(program, arguments, size, repeats, folder):
    """The single-endpoint figures, repeats times; their runs by kind."""
    runs = {name: [] for name in ("latency", "chatty", "flood", "first", "cadence", "route",
                                  "window", "timers", "sky")}
    for repeat in range(1, repeats + 1):
        say(f"repeat {repeat}/{repeats}: reply latency, {size['latency_samples']} single queries")
        runs["latency"].append(figures.reply_latency(program, size["latency_samples"]))
        say(f"chatty device for {size['chatty_seconds']} s")
        runs["chatty"].append(figures.chatty_device(program, size["chatty_seconds"]))
        say(f"flood of {size['flood_lines']} lines")
        runs["flood"].append(figures.flood(program, size["flood_lines"]))
        say(f"first pair, {size['first_pair_runs']} starts")
        runs["first"].append([figures.first_pair(program, folder)
                              for _ in range(size["first_pair_runs"])])
        pairs = pair_texts(runs["latency"][-1]["pairs"])
        say(f"cadence and CPU for {size['cadence_seconds']} s, with the peer ({len(pairs)} pairs)")
        runs["cadence"].append(figures.cadence_and_cpu(program, size["cadence_seconds"], pairs,
                                                       folder))
        say(f"a route scenario's beat for {size['cadence_seconds']} s")
        runs["route"].append(figures.route_beat(program, size["cadence_seconds"], folder))
        say(f"window under Xvfb: idle {size['idle_seconds']} s, then {size['log_entries']} entries")
        runs["window"].append(figures.window(program, size["idle_seconds"], size["log_entries"]))
        if arguments.timer_program:
            ticks = limits.timer_ticks(arguments.quick)
            say(f"timer lateness, {ticks} ticks each")
            runs["timers"].append(limits.timer_lateness(arguments.timer_program, ticks))
        if arguments.sky_program:
            say("one epoch's sky, four systems")
            runs["sky"].append(sky_rows.measure(arguments.sky_program, arguments.quick))
    return runs


def pair_texts(lines):
    """The pairs seen, in the order sent: each $GPGGA with the $GPRMC after it."""
    pairs = []
    for first, second in zip(lines, lines[1:]):
        if first.startswith(b"$GPGGA") and second.startswith(b"$GPRMC"):
            pairs.append(first + b"\r\n" + second + b"\r\n")
    return pairs or [b"$GPGGA*00\r\n$GPRMC*00\r\n"]


def route_rows(route):
    """A route scenario's beat: messages due at n x interval_ms from the
    connect, so the mean interval is the scenario's own, with no write time
    added."""
    ms = 1000.0
    jitter = [run["jitter"] * ms for run in route]
    means = [run["mean"] * ms for run in route]
    return [
        report.Row("route scenario: jitter p99, read directly", "ms", jitter, 2.0, "≤ 2 ms",
            all(value <= 2.0 for value in jitter)),
        report.Row("route scenario: mean interval", "ms", means, 1000.0, "within 0.5 %",
            all(abs(value - 1000.0) <= 5.0 for value in means)),
    ]


def beyond_envelope_p99(run):
    """The 99th percentile of how far each reply came after its own envelope
    (negative: inside); a run without replies is outside."""
    beyond = [lat - env for lat, env in zip(run["latency"], run["envelope"])]
    return figures.percentile(beyond, 0.99) if beyond else float("inf")


def build_rows(runs, size):
    Row = report.Row
    ms = 1000.0
    rows, notes = [], []

    latency = runs["latency"]
    envelope_low = min(min(run["envelope"]) for run in latency)
    envelope_high = max(max(run["envelope"]) for run in latency)
    envelope_text = f"{envelope_low * ms:.0f}–{envelope_high * ms:.0f} ms"
    p99 = [figures.percentile(run["latency"], 0.99) * ms for run in latency]
    worst = [max(run["latency"]) * ms if run["latency"] else float("inf") for run in latency]
    late = [run["late"] + run["missing"] for run in latency]
    rows.append(Row("reply latency, p99", "ms", p99, envelope_high * ms, "inside the envelope",
                    all(beyond_envelope_p99(run) <= 0 for run in latency)))
    rows.append(Row("reply latency, max", "ms", worst, envelope_high * ms, "inside the envelope",
                    all(count == 0 for count in late)))
    rows.append(Row("replies outside their envelope or missing", "", late, None, "0",
                    all(count == 0 for count in late)))
    notes.append(
        f"Reply latency: {size['latency_samples']} single queries (the seven in turn) 200 ms apart, "
        "written byte by byte at the pace of 19200 baud into the virtual port by a writer in a "
        "process of its own; from the query's last byte as the writer stamps it to the reply's "
        "last byte as the far end's reader stamps it (one monotonic clock). Each reply is held to "
        "the envelope of its own length: a read is handled as soon as it ends, so 5 ms read gap + "
        f"its wire time at 19200 baud ({envelope_text}; the reference column shows the widest). "
        "A pseudo-terminal does not pace the reply, so the wire-time part of the envelope is "
        "slack here.")

    chatty = runs["chatty"]
    rows.append(Row("chatty device: reply latency, p99", "ms",
                    [figures.percentile(run["latency"], 0.99) * ms for run in chatty],
                    envelope_high * ms, "inside the envelope",
                    all(beyond_envelope_p99(run) <= 0 for run in chatty)))
    rows.append(Row("chatty device: replies in while it talks", "%",
                    [run["replied_while_talking"] * 100 for run in chatty], 100.0,
                    "replies keep flowing", all(run["replied_while_talking"] > 0.95 for run in chatty)))
    notes.append(
        f"Chatty device: a query every 20 ms for {size['chatty_seconds']} s, paced at 19200 baud "
        "by the same writer process, so that reads keep completing while replies go out. Latency "
        "as above; 'replies in while it talks' is the share of queries whose reply arrived before "
        "the device stopped talking (goal: above 95 %, the last queries' replies come after it "
        "stops). The far end's own floor in this figure is measured before each run (see the "
        "rows at the limit).")

    flood = runs["flood"]
    damage = [run["lost"] + run["duplicated"] + run["out_of_order"] for run in flood]
    rows.append(Row("flood: lost + duplicated + out of order", "", damage, None, "0",
                    all(value == 0 for value in damage),
                    ))
    rows.append(Row("flood: longest pair interval", "s",
                    [run["longest_pair_interval"] for run in flood], 1.1, "≤ 1.1 s",
                    all(run["longest_pair_interval"] <= 1.1 for run in flood)))
    rows.append(Row("flood: queries answered per second", "/s", [run["rate"] for run in flood],
                    6250.0, "≥ 6250/s", all(run["rate"] >= 6250 for run in flood)))
    rows.append(Row("flood: memory 1.5 s after it minus before", "MB",
                    [(run["rss_after"] - run["rss_before"]) / MB for run in flood]))
    notes.append(
        f"Flood: {size['flood_lines']} lines (every tenth an unknown line, the rest the seven "
        "queries in turn) written as fast as the pseudo-terminal takes them, while the far end "
        "reads everything; the replies are compared in order with the queries sent. The pair "
        "interval is the longest between two pair starts that overlap the flood. The rate's "
        "reference is half of what the program did before the pump was mended (10⁵ queries in "
        "about 8 s). Details per repeat: " + "; ".join(
            f"{run['replies']} of {run['queries']} replies in {run['seconds']:.1f} s "
            f"(lost {run['lost']}, duplicated {run['duplicated']}, out of order {run['out_of_order']})"
            for run in flood) + ".")

    cadence = runs["cadence"]
    direct_jitter = [run["direct"]["jitter"] * ms for run in cadence]
    relayed_jitter = [run["relayed"]["jitter"] * ms for run in cadence]
    peer_jitter = [run["peer"]["jitter"] * ms for run in cadence]
    rows.append(Row("cadence: jitter p99, read directly", "ms", direct_jitter, 2.0, "≤ 2 ms",
                    all(value <= 2.0 for value in direct_jitter)))
    rows.append(Row("cadence: jitter p99, through gpsd", "ms", relayed_jitter,
                    statistics.median(peer_jitter), "below the peer",
                    all(ours < peer for ours, peer in zip(relayed_jitter, peer_jitter)),
                    ))
    rows.append(Row("peer (gpsfake): jitter p99, through gpsd", "ms", peer_jitter))
    mean_error = []
    for run in cadence:
        expected = figures.PAIR_PERIOD + run["pair_write"]
        mean_error.append((run["direct"]["mean"] - expected) / expected * 100)
    rows.append(Row("cadence: mean interval", "ms", [run["direct"]["mean"] * ms for run in cadence],
                    (figures.PAIR_PERIOD + statistics.median(run["pair_write"] for run in cadence)) * ms,
                    "within 0.5 %", all(abs(error) <= 0.5 for error in mean_error)))
    rows.append(Row("peer (gpsfake): mean interval", "ms",
                    [run["peer"]["mean"] * ms for run in cadence]))
    rows += route_rows(runs["route"])
    notes.append(
        f"Cadence: {size['cadence_seconds']} s connected and idle; the interval between the first "
        "bytes of successive pairs. Jitter is the 99th percentile of each interval's distance from "
        "the mean interval. 'Read directly': the far end reads the virtual port itself, in a "
        "reader process of its own with one thread (stamped in the bench's own interpreter, "
        "beside the other far ends' threads, pairs came up to a switch interval late). For the "
        "comparison with the peer both are read the same way, at the same time: a second instance "
        "of this program and gpsfake (replaying the same pairs, one write a pair and a 1 s pause, "
        "with its own gpsd) each feed a gpsd whose NMEA a client on localhost stamps, so both "
        "carry gpsd's relay. The mean interval's reference is 1000 ms plus the pair's write time "
        "as the far end sees it (first to last byte; a pseudo-terminal does not pace it: "
        + ", ".join(f"{run['pair_write'] * ms:.2f} ms" for run in cadence) + ").")

    first = runs["first"]
    first_values = [statistics.median(start["seconds"] for start in run) * ms for run in first]
    first_worst = [max(start["seconds"] for start in run) * ms for run in first]
    rows.append(Row("first pair after the connect, median of starts", "ms", first_values, 1.0,
                    "≤ 5 ms", all(value <= 5 for value in first_values)))
    rows.append(Row("first pair after the connect, worst start", "ms", first_worst, 1.0, "≤ 5 ms",
                    all(value <= 5 for value in first_worst)))
    notes.append(
        f"First pair: {size['first_pair_runs']} starts of the headless program on a "
        "pseudo-terminal of the bench's own (--device), whose far end waits for the first byte; "
        "from the transcript's connect record to the moment the far end reads that byte (both on "
        "the system clock). Reference: the 1 ms timer that sends the first pair.")

    cpu_ours = [run["cpu_connected"] * 100 for run in cadence]
    cpu_peer = [run["cpu_peer"] * 100 for run in cadence]
    cpu_daemon = [run["cpu_peer_daemon"] * 100 for run in cadence]
    rows.append(Row("CPU, connected idle", "% of a core", cpu_ours, statistics.median(cpu_peer),
                    "≤ 0.2 % and below the peer",
                    all(ours <= 0.2 and ours < peer for ours, peer in zip(cpu_ours, cpu_peer))))
    rows.append(Row("CPU, connected idle, on a device path", "% of a core",
                    [run["cpu_connected_device"] * 100 for run in cadence],
                    statistics.median(cpu_peer), "≤ 0.2 % and below the peer",
                    all(run["cpu_connected_device"] * 100 <= 0.2
                        and run["cpu_connected_device"] * 100 < peer
                        for run, peer in zip(cadence, cpu_peer))))
    rows.append(Row("peer (gpsfake): CPU while replaying", "% of a core", cpu_peer))
    rows.append(Row("peer's gpsd: CPU", "% of a core", cpu_daemon))
    window = runs["window"]
    rows.append(Row("CPU, disconnected idle (window)", "% of a core",
                    [run["cpu_disconnected"] * 100 for run in window]))
    notes.append(
        "CPU: the scheduler's run time of every thread of the process (/proc/PID/task/*/schedstat) "
        "over the cadence run (connected idle, headless; 0.2 % of a core is 0.12 CPU seconds a "
        "minute): on the virtual port, and, at the same time, on a device path (--device, a "
        "pseudo-terminal of the bench's own, as a real adapter would be opened); and over an idle window that was never connected (the window build under Xvfb, "
        f"{size['idle_seconds']} s). The peer is gpsfake's own process over the same time; its gpsd "
        "is shown apart (it plays the reader's part).")

    rows.append(Row("memory at start (window)", "MB", [run["rss_start"] / MB for run in window],
                    40.0, "≤ 40 MB", all(run["rss_start"] <= 40 * MB for run in window)))
    rows.append(Row("memory connected (window)", "MB", [run["rss_connected"] / MB for run in window]))
    entries = window[0]["entries"]
    rows.append(Row(f"memory after {entries} log entries (window)", "MB",
                    [run["rss_full"] / MB for run in window]))
    rows.append(Row("per-entry cost, last tenth / first tenth", "",
                    [run["growth_ratio"] for run in window], 1.2, "≤ 1.2",
                    all(run["growth_ratio"] <= 1.2 for run in window)))
    notes.append(
        "Memory: resident set (VmRSS) of the window build under Xvfb: at start (disconnected, 2 s "
        "after the start), connected (--connect, 2 s later), and while the log grows: queries are "
        f"written over the virtual port in ten batches of {entries // 20} and each batch's "
        "replies awaited, so that every tenth of the entries (each query adds two) is in the log "
        "when the RSS is read. The per-entry cost compares the growth over the last tenth with the "
        "growth over the first. Feeding took " + ", ".join(
            f"{run['feed_seconds']:.0f} s" for run in window) + ".")
    return rows, notes


if __name__ == "__main__":
    sys.exit(main())
