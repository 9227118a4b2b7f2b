"""What a start says about the last install: the status record that the
host and the installer scripts left is read once, told through the details
route until the console dismisses it, and the package folder is tidied of
what finished or abandoned installs left."""

import json
import os
import time

import pytest

from update_fixtures import Updater, fake_cloud, updater  # noqa: F401

HOST_PENDING = ('{\r\n  "state": "pending",\r\n  "version": "1.4.0",\r\n'
                '  "message": "更新包已校验，等待安装",\r\n  "time": 1766300000\r\n}').encode()


def script_record(state, message):
    """A record as the scripts write it: compact, with a byte-order mark."""
    return b"\xef\xbb\xbf" + json.dumps({"state": state, "version": "1.4.0", "message": message,
                                        "time": "2026-12-21T10:00:00"},
                                       ensure_ascii=False, separators=(",", ":")).encode()


LEFTOVERS = ["Tavix-LAN-Control-v1.4.0.zip", "apply-update.ps1", "Tavix-LAN-Control-Setup-v1.4.0.exe",
             "apply-setup-update.ps1"]


def details(host):
    reply = host.request("GET", "/api/app/update/details")
    assert reply.status == 200
    return reply.json()


@pytest.mark.parametrize("record, age, told, kept", [
    (script_record("success", "更新完成，正在重新启动"), 5,
     {"outcome": "success", "version": "1.4.0", "message": "更新完成，正在重新启动"}, False),
    (script_record("failed", "更新后主程序不存在；已尝试恢复旧版本"), 5,
     {"outcome": "failed", "version": "1.4.0", "message": "更新后主程序不存在；已尝试恢复旧版本"}, False),
    # PowerShell never ran the script: the host's own record stayed.
    (HOST_PENDING, 600,
     {"outcome": "abandoned", "version": "1.4.0", "message": "更新包已校验，等待安装"}, False),
    # A script may still take it up: nothing told, nothing removed.
    (HOST_PENDING, 5, None, True),
], ids=["succeeded", "failed", "never-started", "may-still-start"])
def test_the_start_tells_how_the_last_install_ended(updater, record, age, told, kept):
    updater.update_dir.mkdir(parents=True, exist_ok=True)
    updater.status_path.write_bytes(record)
    written = time.time() - age
    os.utime(updater.status_path, (written, written))
    updater.package_dir.mkdir(parents=True, exist_ok=True)
    for name in LEFTOVERS + ["Tavix-LAN-Control-v1.4.0.zip.part"]:
        (updater.package_dir / name).write_bytes(b"left over")
        # Older than a host's download and hand-off take.
        os.utime(updater.package_dir / name, (written - 1200, written - 1200))

    host = updater.start(network=False)
    answer = details(host)
    assert answer["last_install"] == told
    assert answer["installs"] is True and answer["download"] is None
    assert [name for name in LEFTOVERS if (updater.package_dir / name).exists()] == (LEFTOVERS if kept else [])
    assert not (updater.package_dir / "Tavix-LAN-Control-v1.4.0.zip.part").exists()
    # The described answers stay as they are.
    assert list(host.request("GET", "/api/app/update/status").json()) == [
        "ok", "state", "latest_version", "progress", "error", "checked_at", "current_version"]
    if told is None:
        assert updater.status_path.read_bytes() == record
        return

    # Shown once: dismissed, it is gone, and the next start has nothing to say.
    reply = host.request("POST", "/api/app/update/details/dismiss")
    assert (reply.status, reply.json()) == (200, {"ok": True})
    assert details(host)["last_install"] is None
    host.stop()
    assert not updater.status_path.exists()
    assert details(updater.start(network=False))["last_install"] is None
