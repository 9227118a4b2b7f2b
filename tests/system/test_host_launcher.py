"""The program as a user starts it: command line, ports, runtime record and
ready line, idle stop, the start-up error log and reuse of a running
instance."""

import concurrent.futures
import json
import os
import shutil
import subprocess
import threading
import time

import pytest

from conftest import (BINARY, COMMAND_PREFIX, READY, REUSED, WINDOWS, Host, posix_only, program_command, program_path,
                      spawn_ran)
from host_helpers import (
    APP,
    INSTANCE,
    FakeInstance,
    closed_port,
    connect,
    end_processes,
    eventually,
    free_port_run,
    health_body,
    hold_data_dir_lock,
    hold_port,
    one_line,
    partial_post,
    ports_free,
    read_until_closed,
    run_binary,
    wait_exit,
)

MISSING = b"Frontend resources missing; run sync_frontend first"
# The variable that names the user's home folder.
HOME = "USERPROFILE" if WINDOWS else "HOME"
BASE_ARGS = ("--no-open", "--port", "0", "--idle-timeout", "0")
# Far above any process ID that Linux or Windows hands out.
DEAD_PID = 2147483644


@pytest.fixture
def launched():
    """Factory: launched(*args, data_dir=..., env=..., binary=...) -> Host
    (or the Popen and its first line when that is not the ready line).
    Everything started is killed at the end."""
    procs = []

    def launch(*args, data_dir=None, env=None, binary=None):
        proc, line = spawn_ran(*args, data_dir=data_dir, env=env, binary=binary)
        procs.append(proc)
        if line and line.startswith(READY):
            return Host(proc, line, data_dir)
        return proc, line

    yield launch
    end_processes(procs)


def test_ready_line_and_runtime_record(tmp_path):
    data = tmp_path / "data"
    proc = subprocess.Popen(program_command(BINARY, *BASE_ARGS, "--data-dir", program_path(data)), stdout=subprocess.PIPE)
    try:
        line = proc.stdout.readline().decode("utf-8")
        record = json.loads(line[len(READY):])
        host = Host(proc, line.rstrip("\n"), data)
        instance = host.request("GET", "/api/health", token=False).json()["instance"]
        # Under Wine the program has a Windows process ID of its own.
        pid = record["pid"] if WINDOWS and isinstance(record["pid"], int) else proc.pid
        expected = {"app": APP, "url": f"http://127.0.0.1:{host.port}/", "pid": pid, "instance": instance}
        assert line == READY + one_line(expected).decode() + "\n"
        assert list(record) == list(expected)
        assert (data / "runtime.json").read_bytes() == json.dumps(expected, indent=2).encode()
        assert host.port != 0
    finally:
        proc.kill()
        proc.wait()
        proc.stdout.close()


def _mode(path):
    return path.stat().st_mode & 0o777


@posix_only
def test_data_folder_and_runtime_record_are_the_users_alone(start_host, bundle, tmp_path):
    # Every folder a start makes, missing parents included, and the record.
    data = tmp_path / "new" / "data"
    start_host(data_dir=data)
    assert (_mode(tmp_path / "new"), _mode(data), _mode(data / "runtime.json")) == (0o700, 0o700, 0o600)
    # A record that an older version left readable to everyone.
    older = tmp_path / "older"
    older.mkdir()
    (older / "runtime.json").write_text("{}")
    (older / "runtime.json").chmod(0o644)
    start_host(data_dir=older)
    assert _mode(older / "runtime.json") == 0o600
    # A failed start makes the folder for its error log the same way.
    failed = tmp_path / "failed" / "data"
    status, _, _ = run_binary(*BASE_ARGS, "--data-dir", str(failed), binary=bundle(files={"index.html": None}))
    assert status == 1 and (failed / "startup-error.log").is_file()
    assert (_mode(failed.parent), _mode(failed)) == (0o700, 0o700)


@pytest.mark.parametrize(
    "args",
    [
        ["--po", "0", "--no", "--idle", "0", "--data", "{dir}"],
        ["--port=0", "--no-open", "--idle-timeout=0", "--data-dir={dir}"],
        ["--po=0", "--no-o", "--idle-t=0", "--d={dir}"],
        ["--port", "0", "--no-open", "--idle-timeout", "-1", "--data-dir", "{dir}"],
    ],
)
def test_command_line_forms_accepted(launched, tmp_path, args):
    data = tmp_path / "data"
    host = launched(*[a.format(dir=data) for a in args])
    assert isinstance(host, Host), host
    assert host.request("GET", "/api/health", token=False).status == 200
    assert (data / "runtime.json").is_file()


@pytest.mark.parametrize("args", [["--help"], ["--he"], ["-h"]])
def test_help(args):
    status, out, _ = run_binary(*args)
    assert status == 0
    assert "Tavix LAN Control" in out and "--port" in out and "--idle-timeout" in out


@pytest.mark.parametrize(
    "args, message",
    [
        (["--port", "65528"], "Invalid local port"),
        (["--port", "-1"], "Invalid local port"),
        (["--port=70000"], "Invalid local port"),
        (["--port", "abc"], None),
        (["--port", "12abc"], None),
        (["--port", "1.5"], None),
        (["--port", ""], None),
        (["--idle-timeout", "1.5"], None),
        (["--idle-timeout", "x"], None),
        (["--verbose"], None),
        (["--no-open", "extra"], None),
        (["--port"], None),
        (["--data-dir"], None),
    ],
)
def test_command_line_errors(tmp_path, args, message):
    data = tmp_path / "data"
    status, out, err = run_binary("--no-open", "--data-dir", str(data), *args)
    assert status == 2
    assert READY not in out and err.strip()
    if message:
        assert message in err
    assert not data.exists()


@pytest.mark.parametrize(
    "held, reuse, offset",
    [(0, False, 0), (7, False, 7), (1, True, 0)],
    ids=["free", "seven-held", "reuse-address-holder"],
)
def test_port_fallback(launched, tmp_path, held, reuse, offset):
    base = free_port_run(8)
    if reuse and WINDOWS:
        pytest.skip("under Wine every socket binds as if it asked for address reuse")
    holders = [hold_port(p, reuse=reuse, listen=not reuse) for p in range(base, base + held)]
    try:
        if reuse:
            # A holder with SO_REUSEADDR that does not listen lets another
            # reusing socket bind the port: the host does (it reuses the
            # address to get its port back after a restart), and from then
            # on the holder can never take a connection there.
            try:
                hold_port(base, reuse=True, listen=False).close()
            except OSError:
                pytest.skip("this system does not share ports between reusing sockets")
        host = launched("--no-open", "--port", str(base), "--idle-timeout", "0", data_dir=tmp_path / "data")
        assert isinstance(host, Host), host
        assert host.port == base + offset
        assert host.request("GET", "/api/health", token=False).status == 200
        if reuse:
            with pytest.raises(OSError):
                holders[0].listen(1)
    finally:
        for sock in holders:
            sock.close()


def test_all_eight_ports_held(launched, tmp_path):
    base = free_port_run(8)
    data = tmp_path / "data"
    holders = [hold_port(p) for p in range(base, base + 8)]
    try:
        status, out, _ = run_binary("--no-open", "--port", str(base), "--idle-timeout", "0", "--data-dir", str(data))
        assert status == 1
        assert out == ""
        assert not (data / "runtime.json").exists()
        log = (data / "startup-error.log").read_bytes()
        # Windows words it "only one usage of each socket address"; Wine may
        # have no text for the code at all.
        assert b"in use" in log.lower() or WINDOWS and log.startswith(b"cannot listen on")
        # The system's own words (or its code), not the socket library's
        # "system error" that says nothing.
        assert b"asio.system" not in log and not log.endswith(b"system error")
        assert not log.endswith(b"\n")
    finally:
        for sock in holders[:-1]:
            sock.close()
    try:
        # A later successful start removes the log: its reason holds no more.
        host = launched("--no-open", "--port", str(base), "--idle-timeout", "0", data_dir=data)
        assert isinstance(host, Host) and host.port == base
        assert not (data / "startup-error.log").exists()
    finally:
        holders[-1].close()


def test_highest_first_port_tries_up_to_65534(launched, tmp_path):
    if not ports_free(65527, 8):
        pytest.skip("ports 65527-65534 are not all free")
    holders = [hold_port(p) for p in range(65527, 65534)]
    try:
        host = launched("--no-open", "--port", "65527", "--idle-timeout", "0", data_dir=tmp_path / "data")
        assert isinstance(host, Host), host
        assert host.port == 65534
    finally:
        for sock in holders:
            sock.close()


def _request(method, path, token):
    return lambda host: host.request(method, path, token=token)


def _unfinished_head(host):
    return connect(host.port, f"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:{host.port}\r\n".encode())


# Ticks come every 5 s from the start; the host stops at the first tick
# where the time since the last admitted API call is greater than the limit
# and nothing is in flight. All hosts run at once to keep the test short.
IDLE_CASES = [
    ("-1", None, 1),
    ("3", None, 1),
    ("7", None, 2),
    ("0", None, None),
    ("-1", _unfinished_head, 1),
    ("4", _request("GET", "/api/app/keepalive", True), 2),
    ("4", _request("POST", "/api/app/keepalive", True), 2),
    ("4", _request("GET", "/api/nothing", True), 2),
    ("4", _request("GET", "/api/app/update/check", True), 2),
    ("4", _request("GET", "/api/app/keepalive", False), 1),
    ("4", _request("GET", "/api/health", False), 1),
    ("4", _request("GET", "/control/bootstrap.js", False), 1),
    ("4", _request("GET", "/", False), 1),
]
IDLE_IDS = ["-1", "3", "7", "0", "-1-unfinished-head", "keepalive-get", "keepalive-post", "admitted-404",
            "admitted-409", "refused-by-gate", "health", "bootstrap", "console-page"]


def test_idle_stop_ticks(start_host, tmp_path):
    # Each host's times count from its own ready line, so a slow start of
    # one (Wine on a busy machine) shifts nothing for the others; under a
    # command prefix only a few start at once.
    starting = threading.Semaphore(4 if COMMAND_PREFIX else len(IDLE_CASES))

    def run(index, limit, action, tick):
        with starting:
            host = start_host("--idle-timeout", limit, data_dir=tmp_path / f"idle{index}")
        started = time.monotonic()
        kept = acted = stopped = None
        if action:
            time.sleep(max(0.0, started + 2.5 - time.monotonic()))
            kept = action(host)
            acted = time.monotonic() - started
        while time.monotonic() < started + 14.5 and host.alive():
            time.sleep(0.05)
        if not host.alive():
            stopped = time.monotonic() - started
        return host, tick, stopped, acted, kept

    with concurrent.futures.ThreadPoolExecutor(len(IDLE_CASES)) as pool:
        futures = [pool.submit(run, i, *case) for i, case in enumerate(IDLE_CASES)]
        runs = [future.result() for future in futures]
    windows = {1: (4.5, 8.5), 2: (9.5, 14.0)}
    wrong = []
    for name, (host, tick, stopped, acted, _) in zip(IDLE_IDS, runs):
        assert acted is None or acted < 4.5, f"{name}: request sent too late ({acted:.1f} s) to judge"
        if tick is None:
            ok = stopped is None and host.alive()
        else:
            low, high = windows[tick]
            ok = stopped is not None and low <= stopped <= high and host.proc.returncode == 0
        if not ok:
            wrong.append(f"{name}: expected tick {tick}, stopped at {stopped}")
    for *_, sock in runs:
        if hasattr(sock, "close"):
            sock.close()
    assert not wrong, wrong


def test_request_in_flight_at_the_tick_holds_off_idle_stop(start_host):
    host = start_host("--idle-timeout", "-1")
    started = time.monotonic()
    body = b'{"enabled": true}'.ljust(1000)
    sock = partial_post(host.port, "/api/app/network-mode", host.token, len(body), body[:100])
    with sock:
        time.sleep(max(0.0, started + 6.5 - time.monotonic()))
        assert host.alive(), "host stopped while a request was in flight"
        sock.sendall(body[100:])
        reply = read_until_closed(sock)
    assert reply.startswith(b"HTTP/1.1 200 ") and reply.endswith(one_line({"ok": True, "enabled": True}))
    assert wait_exit(host.proc, 10) == 0
    assert 9.5 <= time.monotonic() - started <= 14


def _slow_end_command(*args):
    """The program's command under strace, which holds back the process's
    last system call (exit_group) for 1.5 s, as a busy machine may."""
    strace = shutil.which("strace")
    if not strace or subprocess.run([strace, "-o", os.devnull, "true"], capture_output=True).returncode:
        pytest.skip("strace cannot trace a program here")
    return [strace, "-f", "-qq", "-o", os.devnull, "-e", "trace=exit_group",
            "-e", "inject=exit_group:delay_enter=1500000", *program_command(BINARY, *args)]


def test_a_slow_end_keeps_the_exit_status(tmp_path):
    # Under Wine a program that lets go of its process before its very end
    # is killed when that end comes late, and reports SIGKILL instead of 0.
    args = ("--no-open", "--port", "0", "--idle-timeout", "-1", "--data-dir", program_path(tmp_path / "data"))
    done = subprocess.run(_slow_end_command(*args), capture_output=True, timeout=60,
                          env=dict(os.environ, LOCALAPPDATA=program_path(tmp_path / "localappdata")))
    assert done.stdout.startswith(READY.encode()), done
    assert done.returncode == 0, done.stderr


@pytest.fixture
def fakebin(tmp_path):
    """A PATH entry whose xdg-open only notes the URL it was asked to open."""
    folder = tmp_path / "fakebin"
    folder.mkdir()
    script = folder / "xdg-open"
    script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{tmp_path}/opened"\n')
    script.chmod(0o755)
    return {"PATH": f"{folder}:{os.environ.get('PATH', '')}"}, tmp_path / "opened"


@pytest.mark.parametrize("reuse", [False, True], ids=["fresh", "reuse"])
@pytest.mark.parametrize("no_open", [False, True], ids=["open", "no-open"])
def test_browser_is_opened_unless_no_open(launched, start_host, fakebin, tmp_path, reuse, no_open):
    env, opened = fakebin
    data = tmp_path / "data"
    args = ["--port", "0", "--idle-timeout", "0"] + (["--no-open"] if no_open else [])
    if reuse:
        url = start_host(data_dir=data).url
        status, out, _ = run_binary(*args, "--data-dir", str(data), env=env)
        assert status == 0 and out.startswith(REUSED)
    else:
        host = launched(*args, data_dir=data, env=env)
        url = host.url
    if no_open:
        # Nothing is opened within a while.
        time.sleep(2.0)
        assert not opened.exists()
    else:
        eventually(lambda: opened.exists() and opened.read_text().endswith("\n"), "the browser opened")
        assert opened.read_text() == url + "\n"


@pytest.mark.parametrize(
    "args, env_of",
    [
        (["--data-dir", ""], lambda t: {"LOCALAPPDATA": t / "lad"}),
        (["--data-dir="], lambda t: {"LOCALAPPDATA": t / "lad"}),
        ([], lambda t: {"LOCALAPPDATA": t / "lad"}),
        ([], lambda t: {"LOCALAPPDATA": t / "用户 李雷" / "lad"}),
        ([], lambda t: {"LOCALAPPDATA": "", HOME: t / "home"}),
    ],
    ids=["empty-value", "empty-equals", "absent", "non-ascii-folder", "home-fallback"],
)
def test_default_data_dir(start_host, tmp_path, args, env_of):
    given = env_of(tmp_path)
    if WINDOWS and HOME in given:
        pytest.skip("Wine puts its own USERPROFILE over the one given")
    env = {name: program_path(value) if value else "" for name, value in given.items()}
    host = start_host(*args, data_dir=False, env=env)
    root = given["LOCALAPPDATA"] or tmp_path / "home" / ".local" / "share"
    record = json.loads((root / "Tavix LAN Control" / "runtime.json").read_text())
    assert record == host.record


@pytest.mark.parametrize("breakage", ["missing", "folder", "no-resources", "live-instance"])
def test_missing_console_files(start_host, bundle, tmp_path, breakage):
    binary = bundle()
    resources = binary.parent / "resources"
    if breakage == "no-resources":
        shutil.rmtree(resources)
    else:
        (resources / "index.html").unlink()
        if breakage == "folder":
            (resources / "index.html").mkdir()
    data = tmp_path / "new" / "nested" / "data"
    record = None
    if breakage == "live-instance":
        data = start_host(data_dir=tmp_path / "live").data_dir
        record = (data / "runtime.json").read_bytes()
    status, out, _ = run_binary(*BASE_ARGS, "--data-dir", str(data), binary=binary)
    assert status == 1 and out == ""
    assert (data / "startup-error.log").read_bytes() == MISSING
    if record:
        assert (data / "runtime.json").read_bytes() == record
    else:
        assert not (data / "runtime.json").exists()


def test_unwritable_runtime_record_fails_the_start(tmp_path):
    data = tmp_path / "data"
    (data / "runtime.json").mkdir(parents=True)
    status, out, _ = run_binary(*BASE_ARGS, "--data-dir", str(data))
    assert status == 1 and READY not in out
    assert (data / "startup-error.log").read_bytes()


def test_unwritable_error_log_still_ends_with_status_1(bundle, tmp_path):
    binary = bundle(files={"index.html": None})
    (tmp_path / "plain-file").write_bytes(b"")
    status, out, _ = run_binary(*BASE_ARGS, "--data-dir", str(tmp_path / "plain-file" / "data"), binary=binary)
    assert status == 1 and out == ""


# A proxy that cannot be reached: the reuse check must go direct.
NO_PROXY_ENV = {
    name: f"http://127.0.0.1:{closed_port()}"
    for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")
}
NO_PROXY_ENV.update({"no_proxy": "", "NO_PROXY": ""})


def test_reuse_of_a_live_instance(start_host, tmp_path):
    first = start_host(data_dir=tmp_path / "data")
    path = first.data_dir / "runtime.json"
    record = json.loads(path.read_text())
    record["extra"] = "附加"
    record["nested"] = {"k": [1, None]}
    path.write_text(json.dumps(record, indent=2, ensure_ascii=False), encoding="utf-8")
    stored = path.read_bytes()
    status, out, err = run_binary(*BASE_ARGS, "--data-dir", str(first.data_dir), env=NO_PROXY_ENV)
    assert status == 0, err
    assert out == REUSED + one_line(record).decode() + "\n"
    assert path.read_bytes() == stored
    assert first.alive() and first.request("GET", "/api/health", token=False).status == 200


def test_no_reuse_of_another_data_dirs_instance(start_host, launched, tmp_path):
    other = start_host(data_dir=tmp_path / "other")
    data = tmp_path / "data"
    data.mkdir()
    stale = dict(other.record, instance="f" * 24)
    (data / "runtime.json").write_text(json.dumps(stale, indent=2))
    host = launched(*BASE_ARGS, data_dir=data, env=NO_PROXY_ENV)
    assert isinstance(host, Host), host
    assert host.port != other.port
    assert json.loads((data / "runtime.json").read_text()) == host.record


def _record(url, **fields):
    # The fake runs in this process, so its socket is this process's.
    value = {"app": APP, "url": url, "pid": os.getpid(), "instance": INSTANCE, **fields}
    return json.dumps(value, indent=2).encode()


MATCHING = {"body": one_line(health_body(INSTANCE))}


def _health_with(**changes):
    return {"body": one_line(dict(health_body(INSTANCE), **changes))}


REUSE_CASES = {
    # name: (runtime.json bytes from the fake's port, fake reply, reused, connections)
    "matching": (lambda p: _record(f"http://127.0.0.1:{p}/"), MATCHING, True, 1),
    "scheme-case": (lambda p: _record(f"HTTP://127.0.0.1:{p}/"), MATCHING, True, 1),
    "redirected": (lambda p: _record(f"http://127.0.0.1:{p}/"), dict(MATCHING, location="/elsewhere"), True, None),
    "other-instance": (lambda p: _record(f"http://127.0.0.1:{p}/"), _health_with(instance="f" * 24), False, 1),
    "other-channel": (lambda p: _record(f"http://127.0.0.1:{p}/"), _health_with(channel="beta"), False, 1),
    "other-app": (lambda p: _record(f"http://127.0.0.1:{p}/"), _health_with(app="Other"), False, 1),
    "html-page": (lambda p: _record(f"http://127.0.0.1:{p}/"),
                  {"body": b"<html><body>hello</body></html>", "content_type": "text/html"}, False, 1),
    "error-status": (lambda p: _record(f"http://127.0.0.1:{p}/"), dict(MATCHING, status=503), False, 1),
    "json-array": (lambda p: _record(f"http://127.0.0.1:{p}/"), {"body": b"[1, 2]"}, False, 1),
    "over-4096-bytes": (lambda p: _record(f"http://127.0.0.1:{p}/"),
                        {"body": one_line({"pad": "x" * 5000, **health_body(INSTANCE)})}, False, 1),
    # Past the 4 s that a probe waits for a holder's answer.
    "slow": (lambda p: _record(f"http://127.0.0.1:{p}/"), dict(MATCHING, delay=5.0), False, 1),
    # The socket that answers is not the recorded process's.
    "other-pid": (lambda p: _record(f"http://127.0.0.1:{p}/", pid=DEAD_PID), MATCHING, False, 0),
    "pid-of-another-process": (lambda p: _record(f"http://127.0.0.1:{p}/", pid=os.getppid()), MATCHING, False, 0),
    "pid-missing": (lambda p: json.dumps({"app": APP, "url": f"http://127.0.0.1:{p}/", "instance": INSTANCE}).encode(),
                    MATCHING, False, 0),
    "pid-text": (lambda p: _record(f"http://127.0.0.1:{p}/", pid=str(os.getpid())), MATCHING, False, 0),
    "localhost": (lambda p: _record(f"http://localhost:{p}/"), MATCHING, False, 0),
    "no-port": (lambda p: _record("http://127.0.0.1/"), MATCHING, False, 0),
    "no-final-slash": (lambda p: _record(f"http://127.0.0.1:{p}"), MATCHING, False, 0),
    "other-path": (lambda p: _record(f"http://127.0.0.1:{p}/x/"), MATCHING, False, 0),
    "https": (lambda p: _record(f"https://127.0.0.1:{p}/"), MATCHING, False, 0),
    "bad-port": (lambda p: _record(f"http://127.0.0.1:{p}x/"), MATCHING, False, 0),
    "port-0": (lambda p: _record("http://127.0.0.1:0/"), MATCHING, False, 0),
    "port-65536": (lambda p: _record("http://127.0.0.1:65536/"), MATCHING, False, 0),
    "bom": (lambda p: b"\xef\xbb\xbf" + _record(f"http://127.0.0.1:{p}/"), MATCHING, False, 0),
    "array-record": (lambda p: b"[" + _record(f"http://127.0.0.1:{p}/") + b"]", MATCHING, False, 0),
    "url-number": (lambda p: json.dumps({"url": p, "instance": INSTANCE}).encode(), MATCHING, False, 0),
    "url-missing": (lambda p: json.dumps({"app": APP, "instance": INSTANCE}).encode(), MATCHING, False, 0),
    "not-json": (lambda p: b"TAVIX", MATCHING, False, 0),
    "dead-port": (lambda p: _record(f"http://127.0.0.1:{closed_port()}/"), MATCHING, False, 0),
}


@posix_only
@pytest.mark.parametrize("name", list(REUSE_CASES))
def test_reuse_check(tmp_path, name):
    """While a process holds the directory's lock (here this one, which also
    runs the fake), a start asks the recorded URL and reuses what answers as
    the recorded instance from the recorded process's socket. Otherwise it
    waits for the holder, and makes its own host once the lock is let go."""
    make_record, reply, reused, connections = REUSE_CASES[name]
    fake = FakeInstance(**reply)
    data = tmp_path / "data"
    lock = hold_data_dir_lock(data)
    procs = []
    try:
        stored = make_record(fake.port)
        (data / "runtime.json").write_bytes(stored)
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            started = pool.submit(spawn_ran, *BASE_ARGS, data_dir=data, env=NO_PROXY_ENV, timeout=60)
            if not reused:
                if connections:
                    eventually(lambda: fake.connections >= connections, "the start's health request")
                else:
                    # Rounds of the start's wait, none of which asks anything.
                    time.sleep(0.5)
                assert not started.done()
                lock.close()
            proc, line = started.result(timeout=60)
        procs.append(proc)
        if reused:
            assert line == REUSED + one_line(json.loads(stored)).decode()
            assert wait_exit(proc, 30) == 0
            assert (data / "runtime.json").read_bytes() == stored
            path, headers = fake.requests[0]
            assert path == "/api/health"
            assert headers.get("Host") == f"127.0.0.1:{fake.port}"
            assert not any(key.lower() == "x-tavix-local-token" for key in headers)
            if connections is not None:
                assert fake.connections == connections
        else:
            assert line and line.startswith(READY), line
            host = Host(proc, line, data)
            assert json.loads((data / "runtime.json").read_text()) == host.record
            # Each round of the wait asks again.
            assert (fake.connections > 0) == (connections > 0)
    finally:
        lock.close()
        end_processes(procs)
        fake.close()
