"""The table of figures, the plots and docs/performance.md."""

import argparse
import os
import platform
import statistics
import subprocess
import time


class Row:
    """One figure: its values over the repeats (scaled for display), the
    reference it is compared with, and whether its goal was met on every
    repeat (None: the figure has no goal)."""

    def __init__(self, figure, unit, values, reference=None, goal=None, met=None, note=""):
        self.figure, self.unit, self.values = figure, unit, values
        self.reference, self.goal, self.met, self.note = reference, goal, met, note

    def measured(self):
        if not self.values:
            return "—"
        spread = [min(self.values), statistics.median(self.values), max(self.values)]
        return " / ".join(number(value) for value in spread) + f" {self.unit}".rstrip()

    def reference_text(self):
        if self.reference is None:
            return "—"
        if isinstance(self.reference, str):
            return self.reference
        return f"{number(self.reference)} {self.unit}".rstrip()

    def ratio(self):
        if not self.values or not isinstance(self.reference, (int, float)) or not self.reference:
            return "—"
        return f"{statistics.median(self.values) / self.reference:.2f}"

    def met_text(self):
        if self.met is None:
            return "—"
        return ("yes" if self.met else "**missed**") + f" ({self.goal})"


def number(value):
    if value != value:  # nan
        return "n/a"
    if value == float("inf"):
        return "∞"
    magnitude = abs(value)
    if magnitude >= 1000:
        return f"{value:,.0f}".replace(",", " ")
    if magnitude >= 100:
        return f"{value:.0f}"
    if magnitude >= 10:
        return f"{value:.1f}"
    if magnitude >= 1:
        return f"{value:.2f}"
    return f"{value:.3f}"


HEADER = ["figure", "measured (min / median / max)", "reference", "ratio", "goal met?"]


def cells(row):
    return [row.figure, row.measured(), row.reference_text(), row.ratio(), row.met_text()]


def text_table(rows):
    table = [HEADER] + [cells(row) for row in rows]
    widths = [max(len(line[column]) for line in table) for column in range(len(HEADER))]
    out = []
    for index, line in enumerate(table):
        out.append(" | ".join(cell.ljust(width) for cell, width in zip(line, widths)))
        if index == 0:
            out.append("-+-".join("-" * width for width in widths))
    return "\n".join(out)


def say(text):
    """A progress line, stamped with the time of day."""
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


def print_rows(rows, notes):
    """The table of a module run on its own, and the notes below it."""
    print(text_table(rows))
    for note in notes:
        print("\n" + note)


def run_alone(description, measure, sizes, rows, goals=True, options=None):
    """The main() of a module run on its own: one repeat of
    measure(--program, sizes(--quick), say), its rows and notes, and (with
    goals) the goals it missed. options, when given, adds the module's own
    arguments to the parser and returns what makes of the parsed arguments
    the further arguments of measure (refusing bad ones through the parser)."""
    parser = argparse.ArgumentParser(description=description,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--quick", action="store_true")
    more = options(parser) if options else (lambda arguments: [])
    arguments = parser.parse_args()
    table, notes = rows([measure(arguments.program, sizes(arguments.quick), say,
                                 *more(arguments))])
    print_rows(table, notes)
    if goals:
        print("\n" + "\n".join(missed_goals(table)))
    return 0


def markdown_table(rows):
    lines = ["| " + " | ".join(HEADER) + " |", "|" + "---|" * len(HEADER)]
    for row in rows:
        lines.append("| " + " | ".join(cell.replace("|", "\\|") for cell in cells(row)) + " |")
    return "\n".join(lines)


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = 0
    with open("/proc/meminfo") as info:
        for line in info:
            if line.startswith("MemTotal:"):
                memory = int(line.split()[1]) / 1024 / 1024
    load = os.getloadavg()
    return {
        "cpu": model, "cores": os.cpu_count(), "memory": f"{memory:.0f} GiB",
        "kernel": platform.release(), "os": distribution(),
        "load": f"{load[0]:.2f} / {load[1]:.2f} / {load[2]:.2f}",
    }


def distribution():
    try:
        with open("/etc/os-release") as release:
            for line in release:
                if line.startswith("PRETTY_NAME="):
                    return line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return platform.system()


def git_revision(root):
    try:
        return subprocess.run(["git", "-C", root, "describe", "--always", "--dirty"],
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def plot_latency(path, single, chatty, envelopes):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=(8, 4.5))
    edge = 150.0  # ms; later replies are counted in the last bin
    bins = [index * 1.0 for index in range(0, int(edge) + 2)]

    def clipped(values, label):
        late = sum(1 for value in values if value * 1000 > edge)
        if late:
            label += f", {late} later than {edge:.0f} ms shown at the right edge"
        return [min(value * 1000, edge + 0.5) for value in values], label

    data, label = clipped(single, f"single queries, 200 ms apart ({len(single)})")
    axes.hist(data, bins=bins, alpha=0.7, label=label)
    if chatty:
        data, label = clipped(chatty, f"a query every 20 ms ({len(chatty)})")
        axes.hist(data, bins=bins, alpha=0.5, label=label)
    low, high = min(envelopes) * 1000, max(envelopes) * 1000
    axes.axvspan(low, high, color="red", alpha=0.12,
                 label=f"design envelope, {low:.0f}–{high:.0f} ms by reply length")
    axes.axvline(low, color="red", linewidth=1)
    axes.axvline(high, color="red", linewidth=1)
    axes.set_xlabel("reply latency: query's last byte to reply's last byte (ms)")
    axes.set_ylabel("replies")
    axes.set_title("Reply latency at 19200 baud pacing, release build, headless")
    axes.legend(loc="upper right", fontsize="small")
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def plot_intervals(path, series):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=(8, 4.5))
    for label, starts in series:
        if len(starts) < 2:
            continue
        origin = starts[0]
        gaps = [(later - earlier) * 1000 for earlier, later in zip(starts, starts[1:])]
        times = [start - origin for start in starts[1:]]
        axes.plot(times, gaps, marker=".", linewidth=0.8, label=label)
    axes.set_xlabel("time since the first pair (s)")
    axes.set_ylabel("interval between pair starts (ms)")
    axes.set_title("Pair intervals, connected and idle")
    axes.legend(loc="best", fontsize="small")
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def missed_goals(rows):
    """The goals this run missed, one line each, or a line that none was."""
    missed = [row for row in rows if row.met is False]
    if not missed:
        return ["Every goal was met on every repeat.", ""]
    lines = ["## Goals missed in this run", ""]
    lines += [f"- {row.figure}: {row.measured()} (goal: {row.goal})." for row in missed]
    lines += ["", "The rows without a goal show what the machine itself adds: the far end's own "
              "floor (a pseudo-terminal pair and the bench's reader, no program between) and "
              "the timer lateness of the loops.", ""]
    return lines


def write_markdown(path, rows, context, notes, plots):
    info = context["machine"]
    lines = [
        "# Performance",
        "",
        "Measured by `scripts/bench`" + (" `--quick`" if context["quick"] else "")
        + f" on {context['date']} (revision `{context['revision']}`), "
        f"{context['repeats']} repeat(s) of each measurement. Each figure shows the minimum, "
        "median and maximum over the repeats; a goal counts as met only when every repeat "
        "meets it.",
        "",
        markdown_table(rows),
        "",
    ]
    lines += missed_goals(rows)
    lines += [
        "## Machine",
        "",
        f"- CPU: {info['cpu']}, {info['cores']} cores; memory {info['memory']}",
        f"- {info['os']}, Linux {info['kernel']}",
        f"- load average at the start (1 / 5 / 15 min): {info['load']}",
    ]
    if context.get("machine_note"):
        lines.append(f"- {context['machine_note']}")
    lines += ["", "## How each figure is measured", ""]
    lines += [f"- {note}" for note in notes]
    lines += ["", "## Plots", ""]
    for title, name in plots:
        lines += [f"![{title}]({name})", ""]
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
