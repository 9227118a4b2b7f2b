"""Faults around the host, on loopback: a cloud that resets mid-answer, a
disk that is full or read-only under the cookie file, the update cache and
the status record, and a data directory that vanishes while the host runs.
The host keeps serving, and no half-written or temporary file stays."""

import hashlib
import pathlib
import shutil
import subprocess

import pytest

from fakecloud import Reply, fake_cloud, json_reply  # noqa: F401
from update_fixtures import Updater

LOGIN = Reply(200, [("Content-Type", "application/json"),
                    ("Set-Cookie", "__Host-tavix_control=login-2; Path=/; Secure; HttpOnly; Max-Age=3600")],
              b'{"ok": true}')


def private_mounts_unavailable():
    if shutil.which("unshare") is None or shutil.which("nsenter") is None:
        return "unshare or nsenter missing"
    done = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    return None if done.returncode == 0 else "no private mount namespace (not root?)"


@pytest.fixture
def confined(tmp_path, start_host):
    """confined(folders, env=None) -> host whose folders are small file
    systems of their own, in a mount namespace of the host's own; the
    machine's mounts stay as they are."""
    reason = private_mounts_unavailable()
    if reason:
        pytest.skip(reason)
    from conftest import BINARY

    def start(folders, env=None, data_dir=None):
        for folder in folders:
            folder.mkdir(parents=True, exist_ok=True)
        mounts = " && ".join(f'mount -t tmpfs -o size=256k tmpfs "{folder}"' for folder in folders)
        wrapper = tmp_path / "confined-host"
        wrapper.write_text(f'#!/bin/sh\nexec unshare -m --propagation private sh -c \'{mounts} && exec "$0" "$@"\' '
                           f'"{BINARY}" "$@"\n')
        wrapper.chmod(0o755)
        return start_host(binary=str(wrapper), env=env, data_dir=data_dir)
    return start


def in_host_mounts(host, *command):
    subprocess.run(["nsenter", "-t", str(host.proc.pid), "-m", *command], check=True, capture_output=True)


def break_disk(host, folder, how):
    if how == "full":
        # dd ends with "no space left", which is the point.
        subprocess.run(["nsenter", "-t", str(host.proc.pid), "-m", "dd", "if=/dev/zero",
                        f"of={folder}/filler", "bs=4096"], capture_output=True)
    else:
        in_host_mounts(host, "mount", "-o", "remount,ro", str(folder))


def seen_by_host(host, folder):
    """The names in a folder as the host's own mounts show it."""
    return sorted(p.name for p in pathlib.Path(f"/proc/{host.proc.pid}/root{folder}").iterdir())


@pytest.mark.parametrize("how", ["full", "read-only"])
def test_cookie_file_on_a_broken_disk(confined, fake_cloud, tmp_path, how):
    data = tmp_path / "data"
    host = confined([data], data_dir=data)
    host.request("POST", "/api/app/network-mode", body={"enabled": True})
    before = seen_by_host(host, data)
    break_disk(host, data, how)
    fake_cloud.on("POST", "/api/web/login", LOGIN)
    for _ in range(5):
        reply = host.request("POST", "/api/web/login", body={"user": "u"})
        assert (reply.status, reply.json()) == (200, {"ok": True})
    assert host.request("GET", "/api/health", token=False).status == 200
    # Nothing half-written and no temporary sibling, however often it failed.
    assert [name for name in seen_by_host(host, data) if name not in before and name != "filler"] == []


@pytest.mark.parametrize("how", ["full", "read-only"])
def test_update_cache_and_status_record_on_a_broken_disk(confined, fake_cloud, tmp_path, start_host, how):
    updater = Updater(tmp_path, start_host, fake_cloud)
    updater.install_standin()
    folder = updater.update_dir
    updater._start_host = lambda env, binary=None: confined([folder], env=env)
    host = updater.start()
    break_disk(host, folder, how)
    manifest = updater.offer()
    reply = host.request("GET", "/api/app/update/check?force=1")
    assert reply.status == 200 and reply.json()["latest_version"] == manifest["latest_version"]
    assert seen_by_host(host, folder) in ([], ["filler"])
    # The install writes the status record before it hands over; a disk
    # that refuses it holds up nothing. (The host ends with the hand-off,
    # and its small file systems with it.)
    updater.serve_package(b"package bytes")
    updater.offer(digest=hashlib.sha256(b"package bytes").hexdigest())
    reply = host.request("POST", "/api/app/update/install", body={})
    assert reply.status == 200 and reply.json()["installing"] is True, reply
    assert updater.calls()


def test_cloud_reset_mid_answer(start_host, fake_cloud):
    host = start_host()
    host.request("POST", "/api/app/network-mode", body={"enabled": True})
    fake_cloud.on("GET", "/api/web/reset", Reply(200, [("Content-Type", "application/json")],
                                                 b'{"ok": true, "data": "' + b"x" * 100000 + b'"}',
                                                 reset_after=1000))
    reply = host.request("GET", "/api/web/reset")
    assert reply.status == 502 and reply.json()["ok"] is False
    assert host.request("GET", "/api/health", token=False).status == 200


def test_data_directory_vanishes_while_running(start_host, fake_cloud, tmp_path):
    data = tmp_path / "vanishing"
    host = start_host(data_dir=data)
    host.request("POST", "/api/app/network-mode", body={"enabled": True})
    shutil.rmtree(data)
    fake_cloud.on("POST", "/api/web/login", LOGIN)
    reply = host.request("POST", "/api/web/login", body={"user": "u"})
    assert reply.status == 200
    for path in ("/api/app/info", "/api/app/keepalive"):
        assert host.request("GET" if path.endswith("info") else "POST", path).status == 200
    assert host.request("GET", "/api/health", token=False).status == 200
    assert host.alive()
    # Whatever came back is whole: no temporary sibling left behind.
    if data.exists():
        assert [p.name for p in data.iterdir() if ".tmp" in p.name] == []


@pytest.mark.parametrize("how, cause", [("full", "No space left on device"),
                                        ("read-only", "Read-only file system")])
def test_start_on_a_broken_data_folder_names_its_cause(tmp_path, how, cause):
    reason = private_mounts_unavailable()
    if reason:
        pytest.skip(reason)
    from conftest import BINARY
    from host_helpers import run_binary

    data = tmp_path / "data"
    data.mkdir()
    options = "size=256k" + (",ro" if how == "read-only" else "")
    # dd ends with "no space left", which is the point.
    fill = f'{{ dd if=/dev/zero of="{data}/filler" bs=4096 2>/dev/null; true; }} && ' if how == "full" else ""
    wrapper = tmp_path / "confined-start"
    wrapper.write_text(f'#!/bin/sh\nexec unshare -m --propagation private sh -c \'mount -t tmpfs -o {options} '
                       f'tmpfs "{data}" && {fill}exec "$0" "$@"\' "{BINARY}" "$@"\n')
    wrapper.chmod(0o755)
    status, out, err = run_binary("--no-open", "--port", "0", "--idle-timeout", "0", "--data-dir", str(data),
                                  binary=str(wrapper))
    assert status == 1 and out == ""
    lines = err.splitlines()
    # The start's own failure first, then that the log could not take it.
    assert len(lines) == 2, err
    assert cause in lines[0] and "start-up error log" not in lines[0], err
    assert "cannot write the start-up error log" in lines[1] and cause in lines[1], err
