"""The installer hand-off: the install route's answers, the written script and
status record, the PowerShell command line (recorded by a stand-in
powershell.exe on PATH, or in the program's folder on Windows) and the end
of the host."""

import json
import re
import threading
import time
import urllib.parse

import pytest

from conftest import posix_only, program_path, windows_only
from host_helpers import eventually
from release_fixtures import PROGRAM, ROOT, installed_files, prefix, release  # noqa: F401
from update_fixtures import (Updater, composed_script, fake_cloud, json_reply, sha256,  # noqa: F401
                             status_of, updater)

PACKAGE = b"PK\x03\x04 not really an archive" * 100


def padded(size):
    """A JSON object naming the offered version, exactly `size` bytes long."""
    base = json.dumps({"version": "1.4.0", "pad": ""})
    return json.dumps({"version": "1.4.0", "pad": "y" * (size - len(base))})


def install(host, body=None, **kw):
    return host.request("POST", "/api/app/update/install", body=body, **kw)


def offer_package(updater, version="1.4.0", package_type="zip-overlay-v1", **reply):
    updater.offer(version=version, package_type=package_type, digest=sha256(PACKAGE))
    updater.serve_package(PACKAGE, **reply)


@pytest.mark.parametrize("package_type, script, switch, file_name, pending", [
    ("zip-overlay-v1", "apply-update.ps1", "-PackagePath", "Tavix-LAN-Control-v1.4.0.zip",
     "更新包已校验，等待安装"),
    ("inno-setup-v1", "apply-setup-update.ps1", "-SetupPath", "Tavix-LAN-Control-Setup-v1.4.0.exe",
     "Setup.exe 已校验，等待安装"),
], ids=["overlay", "setup"])
# Every path of the command line in folders with blanks and non-ASCII letters
# too: on Windows they cross a command line that PowerShell splits again.
@pytest.mark.parametrize("folder", [None, "用户 李雷 (x)"], ids=["plain", "blank-non-ascii"])
def test_install_hands_over_to_powershell_and_ends_the_host(updater, tmp_path, package_type, script,
                                                            switch, file_name, pending, folder):
    if folder:
        updater = Updater(tmp_path / folder, updater._start_host, updater.cloud, updater.standin)
    updater.install_standin()
    host = updater.start()
    offer_package(updater, package_type=package_type)
    started = time.time()
    reply = install(host, body={"version": "1.4.0"})
    assert reply.status == 200
    assert reply.body == '{"ok": true, "installing": true, "latest_version": "1.4.0"}'.encode()
    assert host.wait(timeout=10) == 0

    script_path = updater.package_dir / script
    package_path = updater.package_dir / file_name
    (argv,) = updater.calls()
    # The program's folder is the user's own (a per-user install): no
    # -Elevate, so neither script asks for administrator rights.
    assert argv == [
        "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", program_path(script_path),
        switch, program_path(package_path),
        "-InstallDir", program_path(updater.binary.parent),
        "-ExePath", program_path(updater.binary),
        "-OldPid", str(host.record["pid"]),
        "-TargetVersion", "1.4.0",
        "-StatusPath", program_path(updater.status_path)]
    assert package_path.read_bytes() == PACKAGE

    # UTF-8 with a byte-order mark and CR LF line ends, the shared part in place.
    expected = b"\xef\xbb\xbf" + composed_script(script).replace("\n", "\r\n").encode("utf-8")
    assert script_path.read_bytes() == expected

    record = updater.status_path.read_bytes()
    assert not record.startswith(b"\xef\xbb\xbf")
    match = re.fullmatch(
        rb'\{\r\n  "state": "pending",\r\n  "version": "1\.4\.0",\r\n  "message": "(.*)",\r\n'
        rb'  "time": (\d+)\r\n\}', record)
    assert match, record
    assert match.group(1).decode("utf-8") == pending
    assert int(started) <= int(match.group(2)) <= time.time()


@pytest.mark.parametrize("body", [None, {}, {"version": ""}, {"version": None}, {"other": 1},
                                  padded(16384)])
def test_bodies_that_name_no_version_proceed(updater, body):
    updater.install_standin()
    host = updater.start()
    offer_package(updater)
    assert install(host, body=body).status == 200
    assert host.wait(timeout=10) == 0


def test_body_naming_another_version_downloads_nothing(updater):
    host = updater.start()
    offer_package(updater)
    reply = install(host, body={"version": "1.3.999"})
    assert (reply.status, reply.json()) == (409, {"ok": False, "error": "最新版本已变化，请重新检查"})
    assert updater.package_requests() == []
    # The lock was released: the next install is not refused as busy.
    assert install(host, body={"version": "1.3.999"}).status == 409


@pytest.mark.parametrize("body, message", [
    ("x" * 16385, "Request body too large"),
    ("{not json", None),
    (padded(16385), "Request body too large"),
], ids=["oversized", "not-json", "oversized-json"])
def test_bad_bodies_fail_before_the_cloud_is_asked(updater, body, message):
    host = updater.start()
    offer_package(updater)
    reply = install(host, body=body)
    assert reply.status == 502 and reply.json()["ok"] is False
    if message:
        assert reply.json()["error"] == message
    assert updater.cloud.requests == []
    assert host.alive()


def test_body_that_is_not_an_object_fails_only_when_an_update_exists(updater):
    host = updater.start()
    updater.offer(version="1.3.035")
    reply = install(host, body=[1])
    assert (reply.status, reply.json()) == (200, {"ok": True, "update_available": False})
    offer_package(updater)
    reply = install(host, body=[1])
    assert reply.status == 502
    assert updater.package_requests() == []


def test_no_newer_version_downloads_nothing_and_releases_the_lock(updater):
    host = updater.start()
    updater.offer(version="1.3.35")
    for _ in range(2):
        reply = install(host)
        assert (reply.status, reply.json()) == (200, {"ok": True, "update_available": False})
    assert len(updater.check_requests()) == 2  # always a forced check
    assert updater.package_requests() == []
    assert status_of(host)["state"] == "latest"


def test_a_second_install_while_one_runs_gets_409(updater):
    updater.install_standin()
    host = updater.start()
    offer_package(updater, length=len(PACKAGE), chunk_delay=1.5)
    first = []
    thread = threading.Thread(target=lambda: first.append(install(host)))
    thread.start()
    updater.cloud.wait_for_requests(2)  # the check and the download
    reply = install(host)
    assert (reply.status, reply.json()) == (409, {"ok": False, "error": "已有更新任务"})
    # Checks and the status route keep answering during an install; an
    # unforced check is answered from memory and leaves the state alone.
    check = host.request("GET", "/api/app/update/check")
    assert check.status == 200 and check.json()["latest_version"] == "1.4.0"
    assert status_of(host)["state"] == "downloading"
    assert len(updater.check_requests()) == 1
    thread.join()
    assert first[0].status == 200


def test_network_mode_off_refuses_without_taking_the_lock(updater):
    host = updater.start(network=False)
    reply = install(host)
    assert (reply.status, reply.json()) == (409, {"ok": False, "error": "请先开启联网"})
    assert updater.cloud.requests == []


# On Windows PowerShell is part of the system.
@posix_only
def test_without_powershell_the_install_is_refused_before_any_download(updater):
    updater.without_powershell()
    host = updater.start()
    offer_package(updater)
    details = host.request("GET", "/api/app/update/details").json()
    assert (details["installs"], details["update_way"]) == (False, "package-manager")
    # The check still tells that a newer version exists.
    assert host.request("GET", "/api/app/update/check").json()["update_available"] is True
    reply = install(host, body={"version": "1.4.0"})
    assert (reply.status, reply.json()) == (502, {"ok": False, "error": (
        "此系统无法自动安装更新，请用系统的软件包管理器更新 Tavix LAN Control")})
    assert updater.package_requests() == [] and len(updater.check_requests()) == 1
    assert not updater.status_path.exists()
    assert host.alive() and status_of(host)["state"] == "available"


def setup_script_arguments(install_dir):
    """The arguments that apply-setup-update.ps1 hands the setup program,
    evaluated from the script's own list for one install folder."""
    script = (ROOT / "src" / "updater" / "apply-setup-update.ps1").read_text(encoding="utf-8")
    (items,) = re.findall(r"^\s*\$arguments = @\((.*)\)\s*$", script, re.M)
    arguments = []
    for item in re.findall(r"\([^)]*\)|'[^']*'", items):
        pieces = re.findall(r"'([^']*)'|(\$InstallDir)", item)
        arguments.append("".join(install_dir if variable else text for text, variable in pieces))
    return arguments


@windows_only
def test_a_served_setup_package_replaces_the_program_in_its_folder(updater, release, prefix, start_host):
    """The release's setup program, offered with its example answer, goes
    through the check, the download and the hand-off; the stand-in
    PowerShell runs no script, so the test runs the setup program the way
    the setup script does and starts the result."""
    updater.install_standin()
    host = updater.start()
    answer = json.loads(release.answer_path("inno-setup-v1").read_text(encoding="utf-8"))
    path = urllib.parse.urlsplit(answer["download_url"]).path
    updater.answer_check(json_reply(200, {**answer, "latest_version": "1.4.0",
                                          "download_url": updater.cloud.url + path}))
    updater.serve_package(release.setup.read_bytes(), path=path)
    reply = install(host, body={"version": "1.4.0"})
    assert (reply.status, reply.json()["installing"]) == (200, True)
    assert host.wait(timeout=10) == 0

    (argv,) = updater.calls()
    parameters = dict(zip(argv[5::2], argv[6::2]))
    setup = parameters["-SetupPath"]
    assert setup.endswith("Tavix-LAN-Control-Setup-v1.4.0.exe")
    arguments = setup_script_arguments(parameters["-InstallDir"])
    assert arguments[-1] == f'/DIR="{program_path(updater.binary.parent)}"'
    # Start-Process joins the arguments with blanks, quotes and all.
    assert prefix.run(f'"{setup}" ' + " ".join(arguments)) == 0, prefix.log()

    folder = updater.binary.parent
    released = release.program_files()
    assert {name: data for name, data in installed_files(folder).items() if name in released} == released
    assert parameters["-ExePath"] == program_path(folder / PROGRAM)
    restarted = start_host(binary=folder / PROGRAM)
    assert restarted.request("GET", "/api/health", token=False).status == 200
    restarted.stop()
    assert prefix.uninstall(folder) == 0
    eventually(lambda: prefix.entry() is None, "the uninstall entry gone", timeout=60)
