"""Fixtures of the updater's black-box tests: a host whose update folder,
package folder and PATH lie in the test's own tmp dir, the test cloud's update
answer, and a stand-in powershell.exe that records how it was started."""

import getpass
import hashlib
import json
import os
import pathlib
import shutil
import stat
import time

import pytest

from conftest import BINARY, WINDOWS, make_bundle, program_path
from fakecloud import Reply, fake_cloud, json_reply  # noqa: F401  (fixture re-export)
from standins import SYSTEM_TOOLS, StandIns, split_windows_command_line, standin_exe  # noqa: F401  (fixture)

CHECK_PATH = "/api/desktop/update/latest"
CHECK_QUERY = "current_version=1.3.035&platform=windows&channel=stable&updater=setup-v1"
USER_AGENT = "Tavix-LAN-Control/1.3.035"
PACKAGE_ACCEPT = "application/vnd.microsoft.portable-executable,application/zip,application/octet-stream,*/*"
MAX_BYTES = 134217728
SOURCE = pathlib.Path(__file__).resolve().parents[2] / "src" / "updater"

STANDIN = """#!/usr/bin/python3
# Stands in for Windows PowerShell: records its arguments and ends.
import json, os, sys
with open(os.environ["TAVIX_STANDIN_RECORD"], "a", encoding="utf-8") as record:
    record.write(json.dumps(sys.argv[1:]) + "\\n")
"""

# Proxies of the machine would send the cloud calls elsewhere.
NO_PROXY = {name: "" for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                  "all_proxy", "ALL_PROXY")}


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def composed_script(name: str) -> str:
    """The script as the build embeds it: the shared part in place of the
    marker line, without the shared file's header comment."""
    common = (SOURCE / "installer-common.ps1").read_text(encoding="utf-8")
    common = common[common.index("\n\n") + 2:]
    lines = (SOURCE / name).read_text(encoding="utf-8").splitlines(keepends=True)
    return "".join(common if line.startswith("# @installer-common.ps1") else line for line in lines)


class Updater:
    """The tmp dirs of one test and the routes of its cloud."""

    def __init__(self, tmp_path, start_host, cloud, standin=None):
        self.tmp = tmp_path
        self.standin = standin  # the Windows stand-in program, on Windows
        # On Windows the prefix's own powershell.exe is the stand-in; it
        # records into this test's folder.
        self.standins = StandIns(tmp_path / "standin", standin) if standin else None
        self.binary = pathlib.Path(BINARY).resolve()
        self.cloud = cloud
        self._start_host = start_host
        self.local_app_data = tmp_path / "localappdata"
        self.update_dir = self.local_app_data / "Tavix LAN Control"
        self.cache_path = self.update_dir / "update-check-cache.json"
        self.status_path = self.update_dir / "update-status.json"
        self.temp = tmp_path / "temp"
        if WINDOWS:
            # Wine gives its programs the prefix's own TEMP, whatever the
            # environment says.
            self.temp = pathlib.Path(os.environ["WINEPREFIX"], "drive_c", "users", getpass.getuser(),
                                     "Temp")
        # Windows gives each user a TEMP of their own; elsewhere packages stay
        # with the user's other update files.
        self.package_dir = (self.temp if WINDOWS else self.update_dir) / "TavixLANControlUpdate"
        if WINDOWS:
            # What an earlier test left in the shared TEMP.
            shutil.rmtree(self.package_dir, ignore_errors=True)
        self.bin = tmp_path / "bin"
        self.record = tmp_path / "powershell-calls.jsonl"
        self.temp.mkdir(parents=True, exist_ok=True)
        self.bin.mkdir(parents=True)
        if not WINDOWS:
            # Where a PowerShell is there, installs go on; without_powershell()
            # takes it away.
            path = self.bin / "powershell.exe"
            path.write_text(STANDIN)
            path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)

    def install_standin(self):
        """The hand-off's PowerShell, recording how it was started. On Windows
        a program of its own, with a planted powershell.exe beside it that
        must not run: the search order would find it first."""
        if WINDOWS:
            self.binary = make_bundle(self.tmp / "program")
            self.standins.plant("powershell.exe", self.binary.parent, b"")
            self.record = self.standins.folder / "powershell.exe.cmdline"

    def without_powershell(self):
        (self.bin / "powershell.exe").unlink()

    def env(self):
        env = dict(NO_PROXY)
        env.update({
            "LOCALAPPDATA": program_path(self.local_app_data),
            "TEMP": program_path(self.temp),
            "TAVIX_STANDIN_RECORD": str(self.record),
            # Only the tmp bin and the system's own folders: no real PowerShell.
            "PATH": f"{self.bin}:/usr/bin:/bin",
            # Under AddressSanitizer freed blocks would pile up in its
            # quarantine and hide what the memory tests look at.
            "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                   "quarantine_size_mb=0"])),
        })
        if not WINDOWS:
            # (Wine would look for its server under this folder too.)
            env["TMPDIR"] = str(self.temp)
        if self.standins:
            env.update(self.standins.env())
        return env

    def start(self, network=True, **env):
        host = self._start_host(env={**self.env(), **env}, binary=self.binary)
        if network:
            reply = host.request("POST", "/api/app/network-mode", body={"enabled": True})
            assert reply.json()["enabled"] is True
        return host

    # -- the cloud's answers ------------------------------------------------

    def answer_check(self, answer):
        self.cloud.on("GET", CHECK_PATH, answer)

    def offer(self, version="1.4.0", package_type="zip-overlay-v1", path="/packages/pkg",
              digest=None, size=None, **extra):
        """Scripts an update answer naming a package on the cloud host."""
        manifest = {"ok": True, "latest_version": version, "package_type": package_type,
                    "download_url": self.cloud.url + path,
                    "sha256": digest if digest is not None else "0" * 64}
        if size is not None:
            manifest["size"] = size
        manifest.update(extra)
        self.answer_check(json_reply(200, manifest))
        return manifest

    def serve_package(self, body, path="/packages/pkg", **reply):
        self.cloud.on("GET", path, Reply(200, [("Content-Type", "application/octet-stream")], body,
                                         **reply))

    def check_requests(self):
        return [r for r in self.cloud.requests if r.path == CHECK_PATH]

    def package_requests(self, path="/packages/pkg"):
        return [r for r in self.cloud.requests if r.path == path]

    # -- what the hand-off left ---------------------------------------------

    def calls(self, count=1, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if WINDOWS and self.record.exists() and self.record.stat().st_size > 0:
                # The system's own, by its full path.
                ran = self.standins.image("powershell.exe")
                assert ran.lower() == SYSTEM_TOOLS["powershell.exe"].lower(), ran
                # The raw command line, split the way the started program splits it.
                return [split_windows_command_line(self.record.read_text(encoding="utf-8"))[1:]]
            if self.record.exists():
                lines = self.record.read_text(encoding="utf-8").splitlines()
                if len(lines) >= count:
                    return [json.loads(line) for line in lines]
            time.sleep(0.05)
        raise AssertionError("the stand-in powershell.exe was not started")

    def leftovers(self):
        """Partial files in the package folder."""
        if not self.package_dir.exists():
            return []
        return sorted(p.name for p in self.package_dir.iterdir() if p.name.endswith(".part"))

    def write_cache(self, data, checked_at, client_version="1.3.035", bom=False):
        self.update_dir.mkdir(parents=True, exist_ok=True)
        text = json.dumps({"client_version": client_version, "checked_at": checked_at, "data": data},
                          ensure_ascii=False, separators=(",", ":"))
        self.cache_path.write_bytes((b"\xef\xbb\xbf" if bom else b"") + text.encode("utf-8"))


def status_of(host):
    reply = host.request("GET", "/api/app/update/status")
    assert reply.status == 200
    return reply.json()


def rss_kib(pid):
    """VmRSS and VmHWM of a process, in KiB."""
    values = {}
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        name, _, rest = line.partition(":")
        if name in ("VmRSS", "VmHWM"):
            values[name] = int(rest.split()[0])
    return values


@pytest.fixture
def updater(request, tmp_path, start_host, fake_cloud):  # noqa: F811
    standin = request.getfixturevalue("standin_exe") if WINDOWS else None
    return Updater(tmp_path, start_host, fake_cloud, standin)
