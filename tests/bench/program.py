"""Starting and watching the programs under measurement: this program (the
release build, headless or as a window under Xvfb) and the peer, gpsfake with
its gpsd."""

import glob
import json
import os
import signal
import socket
import subprocess
import tempfile
import time


def cpu_seconds(pid):
    """CPU time (user + system) of every live thread of process pid, from the
    scheduler's nanosecond counters."""
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path) as stat:
                total += int(stat.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e9


def rss_bytes(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def children(pid):
    found = []
    for stat_path in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat_path) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                found.append(int(stat_path.split("/")[2]))
        except (OSError, ValueError, IndexError):
            pass
    return found


def wait_for(condition, timeout, what):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(0.01)


def stop(process, timeout=10):
    """SIGTERM, then the exit status; SIGKILL only if it does not stop."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode


class Emulator:
    """One run of this program on a virtual port, linked at a path of a
    temporary folder. extra: more options (e.g. --headless, --connect)."""

    def __init__(self, binary, extra, env=None, seed=1, transcript=False):
        self.folder = tempfile.TemporaryDirectory(prefix="gnss-bench-")
        self.link = os.path.join(self.folder.name, "device")
        self.transcript = os.path.join(self.folder.name, "transcript.jsonl") if transcript else None
        args = [binary, "--virtual", "--link", self.link, "--seed", str(seed)] + extra
        if self.transcript:
            args += ["--transcript", self.transcript]
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        env=env)
        # The device side's path is the first line on standard error.
        self.device_path = self.process.stderr.readline().decode().strip()
        wait_for(lambda: os.path.islink(self.link), 10, "the link to the virtual port")

    @property
    def pid(self):
        return self.process.pid

    def records(self):
        with open(self.transcript, encoding="utf-8") as lines:
            return [json.loads(line) for line in lines]

    def close(self):
        status = stop(self.process)
        self.process.stderr.close()
        self.folder.cleanup()
        return status


class StartFailed(RuntimeError):
    """The program ended before its endpoints were up; the text says why."""


class VirtualEndpoints:
    """One headless run with count --virtual endpoints, linked in a temporary
    folder (links[i] is endpoint i's device side, and its name in the log);
    its log and its standard error go to files there. StartFailed when it
    ends before every link is there."""

    def __init__(self, binary, count, extra=(), seed=1, start_timeout=30):
        self.folder = tempfile.TemporaryDirectory(prefix="gnss-bench-")
        self.links = [os.path.join(self.folder.name, f"gnss{index}") for index in range(count)]
        self.log_path = os.path.join(self.folder.name, "log")
        self.errors_path = os.path.join(self.folder.name, "errors")
        args = [binary, "--headless", "--seed", str(seed)] + list(extra)
        for link in self.links:
            args += ["--virtual", "--link", link]
        with open(self.log_path, "wb") as log, open(self.errors_path, "wb") as errors:
            self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=errors)
        self._linked = 0
        try:
            wait_for(self._started, start_timeout, f"{count} virtual endpoints")
        except BaseException:
            self.close()
            raise

    def _started(self):
        if self.process.poll() is not None:
            with open(self.errors_path, encoding="utf-8", errors="replace") as errors:
                lines = [line for line in errors.read().splitlines() if line.strip()]
            raise StartFailed(f"the program ended with status {self.process.returncode} after "
                              f"{self._linked} of {len(self.links)} endpoints: "
                              + (lines[-1] if lines else "nothing on standard error"))
        while self._linked < len(self.links) and os.path.islink(self.links[self._linked]):
            self._linked += 1
        return self._linked == len(self.links)

    @property
    def pid(self):
        return self.process.pid

    def log_lines(self, containing):
        """The log's lines that contain the text given."""
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return [line for line in log if containing in line]

    def close(self):
        status = stop(self.process)
        self.folder.cleanup()
        return status


class _PtyEmulator:
    """A run of this program on a pseudo-terminal of the bench's own, both of
    whose sides the bench holds."""

    folder = None

    @property
    def pid(self):
        return self.process.pid

    def close(self):
        status = stop(self.process)
        os.close(self.slave)
        os.close(self.master)
        if self.folder is not None:
            self.folder.cleanup()
        return status


class WindowEmulator(_PtyEmulator):
    """One run of the window build on COM11, mapped to a pseudo-terminal of
    our own: the program opens its device side, the bench holds the other."""

    PORT = 11

    def __init__(self, binary, connect, env):
        self.folder = tempfile.TemporaryDirectory(prefix="gnss-bench-")
        # The bench holds the device side as well, so that the controlling
        # side never reads an end of file while the program has it closed.
        self.master, self.slave = os.openpty()
        self.slave_path = os.ttyname(self.slave)
        ports = os.path.join(self.folder.name, "gnss-emulator", "ports")
        os.makedirs(ports)
        os.symlink(self.slave_path, os.path.join(ports, f"com{self.PORT}"))
        args = [binary, "--port", str(self.PORT), "--seed", "1"] + (["--connect"] if connect else [])
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        env=dict(env, XDG_CONFIG_HOME=self.folder.name))


class DeviceEmulator(_PtyEmulator):
    """One headless run of this program on a device path: a pseudo-terminal
    of the bench's own, whose controlling side the bench holds."""

    def __init__(self, binary, seed=3):
        # The bench holds the device side as well, so that the controlling
        # side never reads an end of file.
        self.master, self.slave = os.openpty()
        self.process = subprocess.Popen(
            [binary, "--headless", "--device", os.ttyname(self.slave), "--seed", str(seed)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)



def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class GpsdWatcher:
    """A client of a gpsd on localhost that stamps each NMEA sentence it
    relays (as the far end stamps what it reads)."""

    def __init__(self, port, on_sentence):
        import threading

        deadline = time.monotonic() + 15
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=1)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.sock.settimeout(None)
        self.sock.sendall(b'?WATCH={"enable":true,"nmea":true};\n')
        self.on_sentence = on_sentence
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        from far_end import now

        pending = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            stamp = now()
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                if line.startswith(b"$"):
                    self.on_sentence(line.rstrip(b"\r"), stamp)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(timeout=2)


class Gpsd:
    """gpsd reading one device, read-only, in the foreground."""

    def __init__(self, device):
        self.port = free_port()
        self.process = subprocess.Popen(
            ["gpsd", "-N", "-n", "-b", "-G", "-S", str(self.port), device],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        stop(self.process)


class GpsFake:
    """The peer: gpsfake replaying pairs once a second (one write a pair,
    then a pause of a second, as its delay cookie asks), with its gpsd."""

    def __init__(self, pairs, folder):
        self.log = os.path.join(folder, "pairs.log")
        with open(self.log, "wb") as log:
            log.write(b"# Delay-Cookie: | 1.0\n")
            log.write(b"|".join(pairs))
        self.port = free_port()
        self.process = subprocess.Popen(
            ["gpsfake", "-q", "-n", "-P", str(self.port), self.log],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=dict(os.environ, PYTHONUNBUFFERED="1"))

    def cpu_seconds(self):
        """gpsfake itself, and its gpsd."""
        own = cpu_seconds(self.process.pid)
        daemons = sum(cpu_seconds(child) for child in children(self.process.pid))
        return own, daemons

    def close(self):
        for child in children(self.process.pid):
            try:
                os.kill(child, signal.SIGTERM)
            except ProcessLookupError:
                pass
        stop(self.process)


class Xvfb:
    """A virtual X display of its own for the window build."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as display:
            self.display = ":" + display.readline().strip()

    def env(self):
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def close(self):
        stop(self.process)
