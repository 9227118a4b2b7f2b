"""Fixtures of the Windows release tests: the release packed from the built
program, the setup program run under Wine with a raw command line, and what
an install leaves in the prefix (registry entry, shortcut, log)."""

import getpass
import os
import pathlib
import re
import subprocess
import zipfile

import pytest

from conftest import BINARY, COMMAND_PREFIX, program_path

ROOT = pathlib.Path(__file__).resolve().parents[2]
VERSION = re.search(r'APP_VERSION = "([^"]+)"',
                    (ROOT / "src" / "common" / "constants.hpp").read_text()).group(1)
PROGRAM = "Tavix LAN Control.exe"
UNINSTALLER = "Uninstall Tavix LAN Control.exe"
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavix LAN Control"
# The updater's setup script passes these, then /DIR="<folder>".
UPDATER_SWITCHES = "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART"


class Release:
    """The files of one packed release."""

    def __init__(self, dist: pathlib.Path, output: str):
        self.dist = dist
        self.output = output
        self.setup = dist / f"Tavix-LAN-Control-Setup-v{VERSION}.exe"
        self.zip = dist / f"Tavix-LAN-Control-v{VERSION}.zip"
        self.sums = dist / "SHA256SUMS"

    def answer_path(self, package_type):
        return self.dist / f"update-answer-{package_type}.json"

    def program_files(self):
        """The files of the program folder in the zip: relative path -> bytes."""
        with zipfile.ZipFile(self.zip) as archive:
            return {name.split("/", 1)[1]: archive.read(name) for name in archive.namelist()
                    if not name.endswith("/")}


def build_dir() -> pathlib.Path:
    return pathlib.Path(BINARY).resolve().parent


def pack_release(dist, env=None, build=None, check=True):
    """Runs the release command's packing step on a Windows build."""
    done = subprocess.run(["bash", str(ROOT / "scripts" / "pack-windows-release.sh"),
                           str(build or build_dir()), str(dist)],
                          capture_output=True, text=True, env={**os.environ, **(env or {})})
    if check:
        assert done.returncode == 0, done.stderr
    return done


@pytest.fixture(scope="module")
def release(tmp_path_factory):
    dist = tmp_path_factory.mktemp("dist")
    done = pack_release(dist, env={"TAVIX_SIGN_PFX": ""})
    return Release(dist, done.stdout)


class Prefix:
    """The private Wine prefix as an installed setup leaves it."""

    def __init__(self, runner, tmp_path):
        self.root = pathlib.Path(os.environ["WINEPREFIX"])
        self.runner = runner
        self.tmp = tmp_path
        user = self.root / "drive_c" / "users" / getpass.getuser()
        self.local_app_data = user / "AppData" / "Local"
        self.temp = user / "Temp"
        self.user_shortcut = (user / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu"
                              / "Programs" / "Tavix LAN Control.lnk")
        self.machine_shortcut = (self.root / "drive_c" / "ProgramData" / "Microsoft" / "Windows"
                                 / "Start Menu" / "Programs" / "Tavix LAN Control.lnk")
        self.program_files = self.root / "drive_c" / "Program Files"
        self._lines = 0

    def run(self, command_line: str) -> int:
        """Runs a raw Windows command line, as Start-Process would; its exit code.

        Its output goes to a file, never to a pipe: the first window of a
        program makes Wine start the desktop's own process (explorer.exe
        /desktop) with that program's standard error, and that process may
        outlive it by far (for good when it starts while the desktop of a
        program just killed is closing), so a pipe would only reach its end
        with it."""
        self._lines += 1
        line_file = self.tmp / f"command-line-{self._lines}.txt"
        line_file.write_text(command_line, encoding="utf-8")
        with open(self.tmp / f"command-line-{self._lines}.out", "wb") as output:
            return subprocess.run([*COMMAND_PREFIX, str(self.runner), program_path(line_file)],
                                  stdout=output, stderr=output, timeout=300).returncode

    def run_setup(self, setup, switches: str) -> int:
        return self.run(f'"{program_path(setup)}" {switches}')

    def uninstall(self, folder: pathlib.Path, switches="/S") -> int:
        return self.run(f'"{program_path(folder / UNINSTALLER)}" {switches}')

    def log(self) -> str:
        """The outcome line the setup program or the uninstaller wrote last."""
        return (self.temp / "Tavix LAN Control Setup.log").read_bytes().decode("utf-16").strip()

    def entry(self, root="HKCU"):
        """The values of the uninstall entry, or None where there is none."""
        exported = self.tmp / "entry.reg"
        done = subprocess.run([*COMMAND_PREFIX, "reg", "export", f"{root}\\{UNINSTALL_KEY}",
                               program_path(exported), "/y"], capture_output=True)
        # The file, not the status: under Wine a program slow to end on a busy
        # machine is killed after it has done its work and ends with SIGKILL.
        if not exported.exists():
            assert done.returncode != 0, done
            return None
        values = {}
        for line in exported.read_bytes().decode("utf-16").splitlines():
            match = re.fullmatch(r'"([^"]+)"=(?:"((?:[^"\\]|\\.)*)"|dword:([0-9a-f]{8}))', line)
            if match:
                name, text, dword = match.groups()
                values[name] = int(dword, 16) if dword else re.sub(r"\\(.)", r"\1", text)
        exported.unlink()
        return values


@pytest.fixture
def prefix(command_line_runner, tmp_path):
    return Prefix(command_line_runner, tmp_path)


def installed_files(folder: pathlib.Path):
    """The files under an install folder: relative path -> bytes."""
    return {path.relative_to(folder).as_posix(): path.read_bytes()
            for path in folder.rglob("*") if path.is_file()}
