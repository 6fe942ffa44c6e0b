"""Many receivers in one process: N --virtual endpoints in one headless run
beside the same N as separate processes (CPU while connected and idle,
resident memory, every endpoint's pair jitter), and all N far ends querying
at once. Runs within scripts/bench, or on its own:

    python3 tests/bench/scale.py --program build/bench/src/console/gnss-emulator \\
        --endpoints 8 --seconds 10
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import report
from far_end import BeatReader, FarEnd, now
from figures import PAIR_PERIOD, QUERIES, intervals, percentile
from program import cpu_seconds, rss_bytes, stop, wait_for

MB = 1024 * 1024
QUERY_PERIOD = 0.1
REPLY_BOUND = 0.1


def sizes(quick):
    if quick:
        return {"scale_endpoints": 64, "scale_idle_seconds": 10, "scale_query_seconds": 10}
    return {"scale_endpoints": 64, "scale_idle_seconds": 60, "scale_query_seconds": 30}


class Endpoints:
    """One process (or one process each) with count --virtual endpoints,
    each linked in a temporary folder; a far end reads each link."""

    def __init__(self, binary, count, separate, seed=1, beat_reader=False):
        """beat_reader: one reader process stamps every far end (for the
        beat); otherwise a FarEnd each, whose lines the bench handles."""
        self.folder = tempfile.TemporaryDirectory(prefix="gnss-bench-scale-")
        self.links = [os.path.join(self.folder.name, f"gnss{i}") for i in range(count)]
        self.processes = []
        self.far_ends = []
        self.beat_reader = None
        groups = [[link] for link in self.links] if separate else [self.links]
        try:
            for index, group in enumerate(groups):
                args = [binary, "--headless", "--seed", str(seed + index)]
                for link in group:
                    args += ["--virtual", "--link", link]
                self.processes.append(subprocess.Popen(args, stdout=subprocess.DEVNULL,
                                                       stderr=subprocess.DEVNULL))
            for link in self.links:
                wait_for(lambda: os.path.islink(link), 20, f"the link {link}")
            if beat_reader:
                self.beat_reader = BeatReader(self.links)
            else:
                self.far_ends = [FarEnd(link) for link in self.links]
        except BaseException:
            self.close()
            raise

    def cpu(self):
        return sum(cpu_seconds(process.pid) for process in self.processes)

    def rss(self):
        return sum(rss_bytes(process.pid) for process in self.processes)

    def close(self):
        """Ends everything; the beat reader's pairs per endpoint, when it had one."""
        pairs = self.beat_reader.close() if self.beat_reader else None
        for far_end in self.far_ends:
            far_end.close()
        for process in self.processes:
            stop(process)
        self.folder.cleanup()
        return pairs


def idle(binary, count, seconds, separate):
    """Connected and idle: CPU share of one core, resident memory, and the
    pair jitter p99 of each endpoint (from the far ends' clocks)."""
    run = Endpoints(binary, count, separate, beat_reader=True)
    try:
        time.sleep(3)  # past the start and the first pairs
        cpu_start, wall_start = run.cpu(), now()
        time.sleep(seconds)
        cpu, wall = run.cpu() - cpu_start, now() - wall_start
        rss = run.rss()
    finally:
        pairs = run.close()
    jitter = []
    for endpoint in pairs or [[]] * count:
        gaps = intervals([start for start, _ in endpoint
                          if wall_start <= start <= wall_start + wall])
        if len(gaps) < 2:
            jitter.append(float("inf"))
            continue
        mean = statistics.fmean(gaps)
        jitter.append(percentile([abs(gap - mean) for gap in gaps], 0.99))
    return {"cpu": cpu / wall, "rss": rss, "jitter": jitter}


def querying(binary, count, seconds):
    """Every far end sends a query each QUERY_PERIOD and times its reply."""
    run = Endpoints(binary, count, separate=False)
    latencies, missing, sent = [], 0, 0
    lock = threading.Lock()
    try:
        time.sleep(2)
        waiting = [[] for _ in run.far_ends]  # send times of the queries not yet answered

        def watcher(index):
            def line(received):
                if received.text.startswith(b"$PTNLR"):
                    with lock:
                        if waiting[index]:
                            latencies.append(received.last - waiting[index].pop(0))
            return line

        for index, far_end in enumerate(run.far_ends):
            far_end.keep_lines = False
            far_end.on_line = watcher(index)
        end = now() + seconds
        tick = now()
        step = 0
        while now() < end:
            for index, far_end in enumerate(run.far_ends):
                query = QUERIES[(step + index) % len(QUERIES)][0] + b"\r\n"
                with lock:
                    waiting[index].append(now())
                far_end.write(query)
                sent += 1
            step += 1
            tick += QUERY_PERIOD
            time.sleep(max(0.0, tick - now()))
        time.sleep(1)  # the last replies
        with lock:
            missing = sum(len(queue) for queue in waiting)
    finally:
        run.close()
    return {"latency": latencies, "missing": missing, "sent": sent}


def measure(binary, size, say):
    count = size["scale_endpoints"]
    say(f"scale: {count} virtual endpoints in one process, idle {size['scale_idle_seconds']} s")
    together = idle(binary, count, size["scale_idle_seconds"], separate=False)
    say(f"scale: the same {count} as separate processes")
    apart = idle(binary, count, size["scale_idle_seconds"], separate=True)
    say(f"scale: all {count} far ends querying every {QUERY_PERIOD * 1000:.0f} ms "
        f"for {size['scale_query_seconds']} s")
    load = querying(binary, count, size["scale_query_seconds"])
    return {"together": together, "apart": apart, "load": load, "count": count}


def rows(runs):
    """The scale rows and their note, from one or more measure() results."""
    Row = report.Row
    count = runs[0]["count"]
    cpu = [run["together"]["cpu"] * 100 for run in runs]
    ratio = [run["together"]["cpu"] / run["apart"]["cpu"] if run["apart"]["cpu"] else float("inf")
             for run in runs]
    memory = [run["together"]["rss"] / MB for run in runs]
    jitter = [max(run["together"]["jitter"]) * 1000 for run in runs]
    late = [sum(value > REPLY_BOUND for value in run["load"]["latency"]) + run["load"]["missing"]
            for run in runs]
    worst = [max(run["load"]["latency"], default=float("inf")) * 1000 for run in runs]
    result = [
        Row(f"{count} endpoints in one process, idle: CPU", "% of a core", cpu, 1.0, "≤ 1 %",
            all(value <= 1.0 for value in cpu)),
        Row(f"{count} endpoints: CPU, one process ÷ {count} processes", "", ratio, 0.2, "≤ 0.2",
            all(value <= 0.2 for value in ratio)),
        Row(f"{count} separate processes, idle: CPU", "% of a core",
            [run["apart"]["cpu"] * 100 for run in runs]),
        Row(f"{count} endpoints in one process: resident memory", "MiB", memory, 64.0, "≤ 64 MiB",
            all(value <= 64.0 for value in memory)),
        Row(f"{count} separate processes: resident memory, all", "MiB",
            [run["apart"]["rss"] / MB for run in runs]),
        Row(f"{count} endpoints: worst endpoint's pair jitter p99", "ms", jitter, 2.0, "≤ 2 ms",
            all(value <= 2.0 for value in jitter)),
        Row(f"{count} far ends querying: slowest reply", "ms", worst, REPLY_BOUND * 1000,
            "≤ 100 ms", all(value <= REPLY_BOUND * 1000 for value in worst)),
        Row(f"{count} far ends querying: replies late or lost", "", late, None, "0",
            all(value == 0 for value in late)),
    ]
    note = (f"Scale: {count} --virtual endpoints in one headless process, each with a far end "
            "that holds its device side open and reads everything, against the same endpoints "
            f"as {count} processes of one endpoint each; CPU over the idle span, resident memory "
            "at its end (for the separate processes, summed), the pair jitter p99 of each "
            "endpoint (the worst endpoint shown), stamped by one reader process of the bench's "
            "that reads every far end through one epoll, so that 64 far ends woken at once do "
            "not stamp each other's pairs late. Then every far end "
            f"sends a query every {QUERY_PERIOD * 1000:.0f} ms; each reply is timed from the "
            "query's write to the reply's last byte. "
            + "; ".join(f"{run['load']['sent']} queries, {len(run['load']['latency'])} replies"
                        for run in runs) + f". A pair comes every {PAIR_PERIOD:.0f} s.")
    return result, [note]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--endpoints", type=int, default=64)
    parser.add_argument("--seconds", type=int, default=10)
    arguments = parser.parse_args()
    size = {"scale_endpoints": arguments.endpoints, "scale_idle_seconds": arguments.seconds,
            "scale_query_seconds": arguments.seconds}
    report.print_rows(*rows([measure(arguments.program, size, report.say)]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
