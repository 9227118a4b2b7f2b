"""One host per data directory: starts at one moment share one host, a
killed holder blocks nothing, a holder that never becomes ready makes the
next start fail, a program that answers in the host's place at the recorded
port is never taken for it, and the start that holds the directory removes
what killed runs left behind."""

import concurrent.futures
import json
import os
import time

import pytest

from conftest import READY, REUSED, WINDOWS, Host, posix_only, program_path, spawn_ran
from host_helpers import (FakeInstance, end_processes, eventually, health_body, hold_data_dir_lock, one_line,
                          run_binary, wait_exit)
from update_fixtures import Updater

BASE_ARGS = ("--no-open", "--port", "0", "--idle-timeout", "0")
# Far above any process ID that Linux or Windows hands out.
DEAD_PID = 2147483644
HOLDER_MESSAGE = "did not become ready within 10 seconds"


@pytest.fixture
def starts(tmp_path):
    """Factory: starts(data_dir, count) -> [(proc, first line)], all launched
    at one moment. Everything started is killed at the end."""
    procs = []
    env = {"LOCALAPPDATA": program_path(tmp_path / "localappdata")}
    if not WINDOWS:
        # A package folder of the test's own (Wine finds its server through TMPDIR).
        env["TMPDIR"] = str(tmp_path)

    def launch(data_dir, count):
        with concurrent.futures.ThreadPoolExecutor(count) as pool:
            started = list(pool.map(lambda _: spawn_ran(*BASE_ARGS, data_dir=data_dir, env=env, timeout=60),
                                    range(count)))
        procs.extend(proc for proc, _ in started)
        return started

    yield launch
    end_processes(procs)


def record_of(line):
    return json.loads(line.split(" ", 1)[1])


def test_starts_at_one_moment_share_one_host(starts, tmp_path):
    data = tmp_path / "data"
    started = starts(data, 3)
    lines = [line or "" for _, line in started]
    ready = [line for line in lines if line.startswith(READY)]
    reused = [line for line in lines if line.startswith(REUSED)]
    assert (len(ready), len(reused)) == (1, 2), lines
    host_record = record_of(ready[0])
    assert all(record_of(line) == host_record for line in reused)
    for proc, line in started:
        if line.startswith(REUSED):
            assert wait_exit(proc, 30) == 0
    assert json.loads((data / "runtime.json").read_text(encoding="utf-8")) == host_record
    host = Host(next(proc for proc, line in started if line.startswith(READY)), ready[0], data)
    assert host.request("GET", "/api/health", token=False).json()["instance"] == host_record["instance"]


def test_killed_holder_leaves_the_directory_to_the_next_start(start_host, tmp_path):
    data = tmp_path / "data"
    first = start_host(data_dir=data)
    # What a kill in the middle of a cookie save leaves: a full copy of the login.
    left = data / f"cloud-cookies.txt.{first.record['pid']}.0.tmp"
    left.write_text("#LWP-Cookies-2.0\n")
    first.proc.kill()
    first.proc.wait(timeout=10)
    second = start_host(data_dir=data)
    assert second.record["instance"] != first.record["instance"]
    assert json.loads((data / "runtime.json").read_text(encoding="utf-8")) == second.record
    assert not left.exists()


def hold_with_silent_host(start_host, data):
    """A live host whose runtime record is gone: it holds the directory, yet
    no start can find it."""
    holder = start_host(data_dir=data)
    (data / "runtime.json").unlink()
    return holder


def hold_with_flock(start_host, data):
    """Another program holds the directory's lock and never starts a host."""
    return hold_data_dir_lock(data)


HOLDERS = [
    pytest.param(hold_with_silent_host, id="live-host-without-record"),
    pytest.param(hold_with_flock, id="flock", marks=posix_only),
]


@pytest.mark.parametrize("hold", HOLDERS)
def test_holder_that_never_becomes_ready_fails_the_next_start(start_host, tmp_path, hold):
    data = tmp_path / "data"
    holder = hold(start_host, data)
    status, out, err = run_binary(*BASE_ARGS, "--data-dir", program_path(data), timeout=60)
    assert status == 1 and out == ""
    assert HOLDER_MESSAGE in err
    assert HOLDER_MESSAGE in (data / "startup-error.log").read_text(encoding="utf-8")
    assert not (data / "runtime.json").exists()
    if isinstance(holder, Host):
        assert holder.request("GET", "/api/health", token=False).status == 200


@posix_only
def test_start_waiting_for_a_holder_takes_over_when_it_lets_go(starts, start_host, tmp_path):
    data = tmp_path / "data"
    lock = hold_with_flock(start_host, data)
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        waiting = pool.submit(starts, data, 1)
        # While the lock is held the start only waits: nothing is printed.
        time.sleep(1.0)
        assert not waiting.done()
        lock.close()
        [(proc, line)] = waiting.result(timeout=60)
    assert line and line.startswith(READY), line
    assert json.loads((data / "runtime.json").read_text(encoding="utf-8")) == record_of(line)


def impostor_at(port, record):
    """A plain server on loopback that answers /api/health as the recorded
    host would, with the instance ID copied from its record."""
    return eventually(lambda: FakeInstance(body=one_line(health_body(record["instance"])), port=port),
                      f"port {port} to bind", ignore=(OSError,))


def test_impostor_at_the_port_of_an_ended_host_is_not_asked(start_host, tmp_path):
    data = tmp_path / "data"
    ended = start_host(data_dir=data)
    ended.stop()
    # The record still names the ended host's port, where another program
    # now answers; no one holds the directory's lock.
    impostor = impostor_at(ended.port, ended.record)
    try:
        host = start_host(data_dir=data)
        assert host.record["instance"] != ended.record["instance"]
        assert json.loads((data / "runtime.json").read_text(encoding="utf-8")) == host.record
        assert impostor.connections == 0
    finally:
        impostor.close()


@pytest.mark.skipif(WINDOWS, reason="Wine's table of TCP listeners names no owners (its server holds "
                                     "every socket), so there the instance check alone decides")
def test_impostor_beside_a_live_host_is_not_reused(starts, start_host, tmp_path):
    data = tmp_path / "data"
    holder = start_host(data_dir=data)
    impostor = impostor_at(0, holder.record)
    try:
        # The holder's record, but naming the impostor's port.
        moved = dict(holder.record, url=f"http://127.0.0.1:{impostor.port}/")
        (data / "runtime.json").write_text(json.dumps(moved, indent=2), encoding="utf-8")
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            waiting = pool.submit(starts, data, 1)
            # The impostor would have ended the wait at once: the start waits on.
            time.sleep(1.0)
            assert not waiting.done()
            (data / "runtime.json").write_text(json.dumps(holder.record, indent=2), encoding="utf-8")
            [(proc, line)] = waiting.result(timeout=60)
        assert line and line.startswith(REUSED) and record_of(line) == holder.record, line
        assert wait_exit(proc, 30) == 0
        assert impostor.connections == 0
    finally:
        impostor.close()


def plant(folder, names):
    folder.mkdir(parents=True, exist_ok=True)
    for name in names:
        (folder / name).write_bytes(b"left over")


def test_holder_removes_what_killed_runs_left(start_host, tmp_path):
    # A writer that still runs: a host on another data directory.
    live = start_host(data_dir=tmp_path / "other").record["pid"]
    updater = Updater(tmp_path, start_host, None)
    data = tmp_path / "data"
    stale = {
        data: [f"cloud-cookies.txt.{DEAD_PID}.0.tmp", f"runtime.json.{DEAD_PID}.3.tmp"],
        updater.update_dir: [f"update-check-cache.json.{DEAD_PID}.1.tmp"],
        updater.package_dir: ["Tavix-LAN-Control-v0.0.7.zip.part", "Tavix-LAN-Control-Setup-v0.0.7.exe.part",
                              f"apply-update.ps1.{DEAD_PID}.0.tmp"],
    }
    kept = {
        data: [f"cloud-cookies.txt.{live}.1.tmp", "cloud-cookies.txt.tmp", "notes.1.txt"],
        updater.update_dir: [f"update-status.json.{live}.2.tmp"],
        updater.package_dir: ["Tavix-LAN-Control-v0.0.7.zip"],
    }
    for planted in (stale, kept):
        for folder, names in planted.items():
            plant(folder, names)
    # An install that may still run keeps its package.
    updater.status_path.write_text('{"state": "pending", "version": "0.0.7", "message": "", "time": 0}')
    host = updater._start_host(env=updater.env(), data_dir=data)
    assert host.request("GET", "/api/health", token=False).status == 200
    for folder, names in stale.items():
        assert [name for name in names if (folder / name).exists()] == []
    for folder, names in kept.items():
        assert [name for name in names if not (folder / name).exists()] == []
    if WINDOWS:
        # Wine's temporary folder is shared by the whole run.
        for name in kept[updater.package_dir]:
            os.remove(updater.package_dir / name)
