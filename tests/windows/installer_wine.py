"""The Windows installer under Wine: a silent install (/S) puts the program
under Program Files with a Start-menu entry for all users and an entry in the
system's apps list; the installed program answers --version with the
installer's version and runs a headless session on a mapped COM port; the
silent uninstall takes all of it away again."""

import re
import shutil
import subprocess
import time
from pathlib import Path

from command_line_wine import check_headless_pairs

INSTALLED_FILES = ("gnss-emulator.exe", "README.txt", "COPYRIGHT.txt", "uninstall.exe")
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\gnss-emulator"
DEADLINE = 120.0


def resource_version(program: Path):
    """The FileVersion text of the program's version resource (UTF-16 key,
    padding to four bytes, then the UTF-16 value up to its NUL)."""
    data = program.read_bytes()
    key = "FileVersion\0".encode("utf-16-le")
    at = data.find(key)
    if at < 0:
        return None
    start = at + len(key)
    start += (4 - start % 4) % 4
    end = start
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[start:end].decode("utf-16-le")


def installer_version(setup: Path):
    match = re.fullmatch(r"gnss-emulator-(.+)-windows-x64-setup\.exe", setup.name)
    return match.group(1) if match else None


class Installation:
    def __init__(self, session):
        self.session = session
        drive_c = session.prefix / "drive_c"
        self.folder = drive_c / "Program Files" / "gnss-emulator"
        self.shortcut = (drive_c / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" /
                         "Programs" / "GNSS Emulator.lnk")

    def present_files(self):
        paths = [self.folder / name for name in INSTALLED_FILES] + [self.shortcut]
        return [path for path in paths if path.exists()]

    def remove_leftovers(self):
        """What a broken earlier run in this prefix left installed."""
        if self.folder.exists():
            shutil.rmtree(self.folder)
        if self.shortcut.exists():
            self.shortcut.unlink()
        subprocess.run(["wine", "reg", "delete", UNINSTALL_KEY, "/f"], env=self.session.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, timeout=DEADLINE)

    def registry_entry(self):
        """The apps list entry's values, {} when there is none."""
        out_path = self.session.logs / "installer-reg.out"
        with open(out_path, "wb") as out:
            code = subprocess.run(["wine", "reg", "query", UNINSTALL_KEY], env=self.session.env,
                                  stdout=out, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                  timeout=DEADLINE).returncode
        if code != 0:
            return {}
        values = {}
        for line in out_path.read_text(errors="replace").splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2].strip()
        return values


def wait_until(condition, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.2)
    return condition()


def check_installer(session, setup: Path):
    """Returns the faults found (empty when all is well)."""
    version = installer_version(setup)
    if version is None:
        return [f"{setup.name}: not an installer's name"]
    install = Installation(session)
    install.remove_leftovers()

    faults = []
    if not session.run("installer", [str(setup), "/S"], DEADLINE):
        session.show_log("installer")
        return ["the silent install failed"]
    missing = [path for path in [install.folder / n for n in INSTALLED_FILES] + [install.shortcut]
               if not path.exists()]
    if missing:
        faults.append(f"not installed: {missing}")
    entry = install.registry_entry()
    if entry.get("DisplayVersion") != version or "uninstall.exe" not in entry.get(
            "UninstallString", ""):
        faults.append(f"apps list entry {entry}")

    program = install.folder / "gnss-emulator.exe"
    if program.exists() and resource_version(program) != version:
        faults.append(f"the program's version resource says {resource_version(program)!r}")
    out_path = session.logs / "installed-version.out"
    with open(out_path, "wb") as out:
        code = subprocess.run(["wine", str(program), "--version"], env=session.env, stdout=out,
                              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                              timeout=DEADLINE).returncode
    said = out_path.read_bytes().decode(errors="replace").strip()
    if code != 0 or said != f"gnss-emulator {version}":
        faults.append(f"installed --version: exit {code}, {said!r}")
    faults += [f"installed program: {fault}" for fault in check_headless_pairs(session, program)]

    # The uninstaller copies itself away and runs from there, so the first
    # process ends before the files are gone.
    if not session.run("uninstaller", [str(install.folder / "uninstall.exe"), "/S"], DEADLINE):
        session.show_log("uninstaller")
        faults.append("the silent uninstall failed")
    elif not wait_until(lambda: not install.present_files() and not install.folder.exists()):
        faults.append(f"left after the uninstall: {install.present_files() or install.folder}")
    if install.registry_entry():
        faults.append("the apps list entry is left after the uninstall")
    return faults
