#!/usr/bin/python3
"""Runs the Windows test programs under Wine, on an Xvfb display of their own.

Wine has no serial ports of its own here: every COM port the tests use is a
pseudo-terminal that this script creates and maps as COM n through a link
$WINEPREFIX/dosdevices/com<n>. The script plays the far end of those lines
(the device under test) and takes its orders from the Windows test programs
over one more such line, the control port (see far_end.py).
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

from command_line_wine import check_command_line
from control_wine import check_control
from far_end import FarEndService
from held_line_wine import check_held_line
from installer_wine import check_installer
from network_wine import check_network
from scenario_wine import check_scenarios, check_sky_scenario

CONTROL_PORT = 40
DESKTOP = "gnsstest,800x600"


class WineSession:
    """One Wine prefix, one wineserver and one Xvfb display for a test run."""

    def __init__(self, build_dir: Path):
        self.build_dir = build_dir
        self.prefix = build_dir / "wineprefix"
        self.logs = build_dir / "wine-logs"
        self.xvfb = None
        self.display = None
        self.env = None

    def start(self):
        if self.logs.exists():
            shutil.rmtree(self.logs)
        self.logs.mkdir(parents=True)
        self._start_xvfb()
        self.env = dict(os.environ)
        self.env.update(
            WINEPREFIX=str(self.prefix),
            WINEARCH="win64",
            WINEDEBUG="-all",
            WINEDLLOVERRIDES="mscoree,mshtml=",
            DISPLAY=self.display,
        )
        fresh = not (self.prefix / "system.reg").exists()
        self.prefix.mkdir(parents=True, exist_ok=True)
        # A server left behind by a broken run of ours holds the old display.
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        # One server for the whole run: every Wine program after this one
        # attaches to it instead of starting (and tearing down) its own.
        subprocess.run(["wineserver", "-p"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        if fresh:
            print("-- creating the Wine prefix", self.prefix, flush=True)
            with open(self.logs / "wineboot.log", "wb") as log:
                subprocess.run(["wine", "wineboot", "-i"], env=self.env, stdout=log,
                               stderr=subprocess.STDOUT, timeout=300, check=True)
        # A fresh prefix maps COM1-COM4 to /dev/ttyS*; the tests' own links are
        # made and removed as they go, so no stale one from a broken run stays.
        for link in (self.prefix / "dosdevices").glob("com*"):
            if link.name not in ("com1", "com2", "com3", "com4"):
                link.unlink()

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()

    def run(self, name, command, timeout, extra_env=None):
        """Runs one Wine program with its output in files (a pipe would be
        inherited by Wine's services and never close). True when it exits 0."""
        env = dict(self.env)
        env.update(extra_env or {})
        out_path = self.logs / f"{name}.out"
        err_path = self.logs / f"{name}.err"
        print(f"-- {name}", flush=True)
        started = time.monotonic()
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen(["wine"] + command, env=env, stdout=out, stderr=err,
                                       stdin=subprocess.DEVNULL)
            try:
                code = process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                print(f"   {name}: no result after {timeout} s", flush=True)
                code = None
        print(f"   {name}: exit {code} after {time.monotonic() - started:.1f} s", flush=True)
        return code == 0

    def show_log(self, name):
        for suffix in ("out", "err"):
            path = self.logs / f"{name}.{suffix}"
            if path.exists() and path.stat().st_size:
                print(f"---- {path}")
                sys.stdout.write(path.read_text(errors="replace")[-20000:])

    def stop(self):
        if self.env is not None:
            subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait()


# Windows Sockets (the event loop of a run without a window, and the network
# endpoints) are part of every Windows as well.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "comctl32.dll",
               "advapi32.dll", "ws2_32.dll", "mswsock.dll"}


def program_file_faults(program: Path):
    """What keeps the .exe from being one self-contained Windows GUI program
    with its icon."""
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(program)], check=True,
                          capture_output=True, text=True).stdout
    faults = []
    dlls = {line.split(":", 1)[1].strip().lower() for line in dump.splitlines()
            if "DLL Name:" in line}
    if not dlls <= SYSTEM_DLLS:
        faults.append(f"needs DLLs beyond the system's: {sorted(dlls - SYSTEM_DLLS)}")
    if "(Windows GUI)" not in dump:
        faults.append("is not a Windows GUI program")
    if "file format pei-x86-64" not in dump:
        faults.append("is not a 64-bit program")
    # Resource names are stored in UTF-16.
    if "MAINICON".encode("utf-16-le") not in program.read_bytes():
        faults.append("carries no MAINICON icon")
    return faults


def windows_path(path: Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, type=Path, help="the MinGW build directory")
    parser.add_argument("--screenshot", type=Path, help="where to keep the screenshot of the window")
    parser.add_argument("--only-installer", action="store_true",
                        help="run the installer's tests and nothing else")
    parser.add_argument("--only", action="append", metavar="SUITE", default=[],
                        help="run this test program's suite (e.g. win32-serial-device) or this "
                             "check of the program (command-line, scenarios, sky-scenario, "
                             "network, held-line, control) and no other test; may be given "
                             "more than once. The checks of the program file and its installer "
                             "are left out, so that a suite can run while the program does not "
                             "build")
    args = parser.parse_args()
    build = args.build.resolve()
    screenshot = (args.screenshot or build / "screenshot-windows.png").resolve()

    program = build / "src/console/gnss-emulator.exe"
    faults = [] if args.only else program_file_faults(program)
    if faults:
        print(f"{program}:", *faults, sep="\n  ")
        return 1

    session = WineSession(build)
    far_end = None
    failed = []
    try:
        session.start()
        far_end = FarEndService(session.prefix / "dosdevices", CONTROL_PORT, session.display,
                                session.logs / "far-end.log", screenshot)
        far_end.start()
        far_env = {"GNSS_FAR_END_PORT": str(CONTROL_PORT)}

        suites = [
            ("core", [str(build / "tests/core/gnss_core_tests.exe")], 300, {}),
            ("scenario", [str(build / "tests/scenario/gnss_scenario_tests.exe")], 300, {}),
            ("loop", [str(build / "tests/loop/gnss_loop_tests.exe")], 300, {}),
        ]
        network_tests = build / "tests/network/gnss_network_tests.exe"
        if network_tests.exists():
            suites.append(("network", [str(network_tests)], 300, {}))
        window_tests = build / "tests/windows/gnss_win32_window_tests.exe"
        if window_tests.exists():
            suites.append(("win32-window-thread", [str(window_tests)], 300, {}))
        backend_tests = build / "tests/windows/gnss_win32_backend_tests.exe"
        if backend_tests.exists():
            suites.append(("win32-backends", [str(backend_tests)], 300, far_env))
        device_tests = build / "tests/windows/gnss_win32_serial_device_tests.exe"
        if device_tests.exists():
            suites.append(("win32-serial-device", [str(device_tests)], 300, far_env))
        scenarios = build / "tests/windows/gnss_win32_scenarios.exe"
        if scenarios.exists():
            env = dict(far_env)
            env["GNSS_PROGRAM"] = windows_path(program)
            env["GNSS_TEST_LOG"] = windows_path(session.logs / "win32-scenarios.log")
            env["GNSS_TEST_EXIT"] = windows_path(session.logs / "win32-scenarios.exit")
            # A desktop of its own gives the windows a manager, so that closing
            # one does not wait for X, and keeps the driver and the program
            # on one desktop where they can find each other's windows.
            suites.append(("win32-scenarios",
                           ["explorer", f"/desktop={DESKTOP}", str(scenarios)], 600, env))

        # The program driven from outside, each a group of checks, named for --only.
        checks = [
            ("command-line", "command line", check_command_line),
            ("scenarios", "scenarios", check_scenarios),
            ("sky-scenario", "a route with a sky of two systems", check_sky_scenario),
            ("network", "network endpoints", check_network),
            ("held-line", "a held COM line beside one that keeps its beat", check_held_line),
            ("control", "the control channel over TCP with a COM port", check_control),
        ]
        if args.only_installer:
            suites, checks = [], []
        if args.only:
            unknown = sorted(set(args.only) - {name for name, *_ in suites + checks})
            if unknown:
                print("no such suite or check (or its program is not built):", *unknown)
                return 1
            suites = [suite for suite in suites if suite[0] in args.only]
            checks = [check for check in checks if check[0] in args.only]
        for name, command, timeout, env in suites:
            ok = session.run(name, command, timeout, env)
            exit_file = env.get("GNSS_TEST_EXIT")
            if ok and exit_file:
                # explorer's own exit code says nothing about the program's.
                path = session.logs / f"{name}.exit"
                ok = path.exists() and path.read_text().strip() == "0"
            if not ok:
                failed.append(name)
                session.show_log(name)
                if name == "win32-scenarios":
                    log = session.logs / "win32-scenarios.log"
                    if log.exists():
                        sys.stdout.write(log.read_text(errors="replace")[-20000:])
        for name, title, check in checks:
            print(f"-- {title}", flush=True)
            faults = check(session, program)
            if faults:
                print(f"{title}:", *faults, sep="\n  ")
                failed.append(name)
        setups = sorted((build / "packaging/windows").glob("gnss-emulator-*-windows-x64-setup.exe"))
        if setups and not args.only:
            print("-- installer: silent install, the installed program, silent uninstall",
                  flush=True)
            faults = check_installer(session, setups[-1])
            if faults:
                print("installer:", *faults, sep="\n  ")
                failed.append("installer")
        elif args.only_installer:
            print("no installer in", build / "packaging/windows")
            failed.append("installer")
    finally:
        if far_end is not None:
            far_end.stop()
        session.stop()

    if far_end is not None and far_end.errors:
        print("far end:", *far_end.errors, sep="\n  ")
        failed.append("far-end")
    if failed:
        print("Windows tests FAILED:", ", ".join(failed))
        return 1
    print("Windows tests passed.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
