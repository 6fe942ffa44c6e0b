"""The control channel of the Windows program under Wine: --headless on a COM
port with --control on 127.0.0.1, and the same Windows program as its client
(gnss-emulator.exe control ...): no-fix started and ended through it, each
seen on the wire (the GGA's fix quality 0, then a fix again), each response
on the client's standard output with exit status 0, and a stop request that
ends the run with status 0. Only 127.0.0.1; every line and process is ended
here."""

import json
import subprocess
import sys
import time
from pathlib import Path

from far_end import PtyLine

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "console"))
from control_client_test import fix_qualities, free_port  # noqa: E402

CONTROL_COM = 27
DEADLINE = 120.0  # a first start of a Wine program can be slow


def run_client(session, program: Path, name, arguments):
    """The Windows program as the control client; its exit status and what it
    wrote to standard output (files: a pipe would be inherited by Wine's
    services and never close)."""
    out_path = session.logs / f"control-{name}.out"
    err_path = session.logs / f"control-{name}.err"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        try:
            code = subprocess.run(["wine", str(program), "control"] + arguments, env=session.env,
                                  stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                  timeout=DEADLINE).returncode
        except subprocess.TimeoutExpired:
            code = None
    return code, out_path.read_bytes(), err_path.read_bytes()


def response_faults(name, code, out, err):
    lines = out.decode("utf-8", errors="replace").splitlines()
    try:
        ok = len(lines) == 1 and json.loads(lines[0])["ok"] is True
    except (ValueError, KeyError, TypeError):
        ok = False
    if code != 0 or not ok:
        return [f"control {name}: exit {code}, stdout {out!r}, stderr {err!r}"]
    return []


def check_control(session, program: Path):
    """Returns the faults found (empty when all is well)."""
    line = PtyLine(session.prefix / "dosdevices", CONTROL_COM)
    address = f"127.0.0.1:{free_port()}"
    out_path = session.logs / "control.out"
    err_path = session.logs / "control.err"
    faults = []
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        process = subprocess.Popen(
            ["wine", str(program), "--headless", "--port", str(CONTROL_COM), "--control", address,
             "--seed", "11"],
            env=session.env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        try:
            end = time.monotonic() + DEADLINE
            # A first pair with its fix: the run is up, its channel listening.
            wire = line.read_until(lambda wire: fix_qualities(wire)[:1] not in ([], [0]), end)
            if fix_qualities(wire)[:1] in ([], [0]):
                return [f"COM{CONTROL_COM}: no pair with a fix: {wire[:600]!r}; "
                        f"stderr {err_path.read_bytes()!r}"]
            faults += response_faults("start", *run_client(session, program, "start",
                                                           [address, "fault", "start=no-fix"]))
            lost = line.read_until(lambda wire: 0 in fix_qualities(wire), end)
            if 0 not in fix_qualities(lost):
                faults.append(f"COM{CONTROL_COM}: no pair without a fix after the fault started: "
                              f"{lost[-600:]!r}")
            faults += response_faults("end", *run_client(session, program, "end",
                                                         [address, "fault", "end=no-fix"]))
            back = line.read_until(lambda wire: fix_qualities(wire)[-1:] not in ([], [0]), end)
            if fix_qualities(back)[-1:] in ([], [0]):
                faults.append(f"COM{CONTROL_COM}: no fix again after the fault ended: "
                              f"{back[-600:]!r}")
            faults += response_faults("stop", *run_client(session, program, "stop",
                                                          [address, "stop"]))
            try:
                code = process.wait(timeout=DEADLINE)
                if code != 0:
                    faults.append(f"the run ended with status {code} after stop")
            except subprocess.TimeoutExpired:
                faults.append("the run did not end after stop")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            line.close()
    output = out_path.read_bytes().decode("utf-8", errors="replace")
    for entry in ("no-fix started", "no-fix ended"):
        if entry not in output:
            faults.append(f"control output lacks '{entry}': {output[-2000:]!r}")
    return faults
