"""Shared fixtures: start the built host as a user would and talk to it over
real sockets."""

import json
import os
import pathlib
import re
import shlex
import shutil
import socket
import subprocess
import time

import pytest

from standins import command_line_runner, standin_exe, tray_command  # noqa: F401  (fixtures: Windows test programs)

BINARY = os.environ.get("TAVIX_BINARY", "")
BUILD_DIR = os.environ.get("TAVIX_BUILD_DIR", "")
# The Windows build runs the same tests through a command prefix (Wine).
COMMAND_PREFIX = shlex.split(os.environ.get("TAVIX_COMMAND_PREFIX", ""))
WINDOWS = os.environ.get("TAVIX_TARGET_OS", "") == "windows"
windows_only = pytest.mark.skipif(not WINDOWS, reason="Windows build only")
posix_only = pytest.mark.skipif(WINDOWS, reason="POSIX build only")


def program_path(path) -> str:
    """A path of this machine as the program names it: under Wine the
    machine's root is drive Z:, with backslashes."""
    text = str(path)
    drive_c = os.path.join(os.environ.get("WINEPREFIX", ""), "drive_c")
    if WINDOWS and text.startswith(drive_c + "/"):
        return "C:" + text[len(drive_c):].replace("/", "\\")
    if WINDOWS and text.startswith("/"):
        return "Z:" + text.replace("/", "\\")
    return text


def program_command(binary, *args):
    """The command line that starts the program (the prefix in front)."""
    return [*COMMAND_PREFIX, str(binary), *[str(a) for a in args]]
READY = "TAVIX_DESKTOP_READY "
REUSED = "TAVIX_DESKTOP_REUSED "


class Reply:
    def __init__(self, raw: bytes):
        self.raw = raw
        head, _, self.body = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.status_line = lines[0]
        parts = self.status_line.split(" ", 2)
        self.status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        self.headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            self.headers.append((name, value.strip()))

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def __repr__(self):
        return f"<Reply {self.status} {self.body[:200]!r}>"


def raw_exchange(port: int, data: bytes, timeout: float = 10.0, address: str = "127.0.0.1") -> Reply:
    """Sends bytes as they are and reads until the host closes."""
    with socket.create_connection((address, port), timeout=timeout) as sock:
        sock.sendall(data)
        chunks = []
        while True:
            try:
                chunk = sock.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            chunks.append(chunk)
    return Reply(b"".join(chunks))


def build_request(method, path, port, headers=None, body=None, host_header=None) -> bytes:
    lines = [f"{method} {path} HTTP/1.1"]
    names = {name.lower() for name, _ in (headers or [])}
    if host_header is not False and "host" not in names:
        lines.append(f"Host: {host_header or f'127.0.0.1:{port}'}")
    for name, value in headers or []:
        lines.append(f"{name}: {value}")
    if body is not None and "content-length" not in names:
        lines.append(f"Content-Length: {len(body)}")
    data = ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8")
    if body is not None:
        data += body if isinstance(body, bytes) else body.encode("utf-8")
    return data


class Host:
    """One running host process."""

    def __init__(self, proc, line, data_dir):
        self.proc = proc
        self.line = line
        self.data_dir = pathlib.Path(data_dir) if data_dir else None
        self.record = json.loads(line.split(" ", 1)[1])
        self.url = self.record["url"]
        self.port = int(re.match(r"http://127\.0\.0\.1:(\d+)/$", self.url).group(1))
        self._token = None

    @property
    def token(self):
        if self._token is None:
            script = self.request("GET", "/control/bootstrap.js", token=False).body.decode("utf-8")
            first = script.split("\n", 1)[0]
            data = first[len("window.TAVIX_LOCAL="):first.index(";window.TAVIX_DESKTOP=")]
            self._token = json.loads(data)["token"]
        return self._token

    def request(self, method, path, headers=None, body=None, token=True, host_header=None, timeout=30.0):
        headers = list(headers or [])
        if token and not any(n.lower() == "x-tavix-local-token" for n, _ in headers):
            headers.append(("X-Tavix-Local-Token", self.token))
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        data = build_request(method, path, self.port, headers, body, host_header)
        return raw_exchange(self.port, data, timeout=timeout)

    def raw(self, data: bytes, timeout=10.0) -> Reply:
        return raw_exchange(self.port, data, timeout=timeout)

    def alive(self):
        return self.proc.poll() is None

    def wait(self, timeout=10.0):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)


def spawn(*args, data_dir=None, env=None, binary=None, timeout=15.0, cwd=None):
    """Starts the binary (in the working folder `cwd`, else this one) and
    waits for its first line on standard output. Returns (proc, first line
    or None)."""
    command = program_command(binary or BINARY, *args)
    if data_dir is not None:
        command += ["--data-dir", program_path(data_dir)]
    full_env = dict(os.environ)
    full_env.update(env or {})
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env,
                            cwd=cwd)
    deadline = time.monotonic() + timeout
    line = proc.stdout.readline().decode("utf-8").rstrip("\n")
    if not line and time.monotonic() > deadline:
        proc.kill()
    return proc, (line or None)


def spawn_ran(*args, timeout=15.0, **options):
    """spawn, once more when the program never ran: under a loaded machine
    Wine now and then ends a program before it has run a single line of it,
    without a word."""
    proc, line = spawn(*args, timeout=timeout, **options)
    if WINDOWS and line is None and proc.wait(timeout=10) is not None and not proc.stderr.read():
        proc, line = spawn(*args, timeout=timeout, **options)
    return proc, line


@pytest.fixture
def start_host(tmp_path):
    """Factory: start_host(*args, data_dir=None, env=None, binary=None, cwd=None) -> Host. Adds
    --no-open --port 0 --idle-timeout 0 unless the args name those options."""
    started = []

    def start(*args, data_dir=None, env=None, binary=None, cwd=None):
        args = list(args)
        joined = " ".join(args)
        if "--no-open" not in args:
            args.append("--no-open")
        if "--port" not in joined:
            args += ["--port", "0"]
        if "--idle" not in joined:
            args += ["--idle-timeout", "0"]
        # data_dir=False starts without --data-dir (the default directory).
        if data_dir is None:
            data_dir = tmp_path / f"data{len(started)}"
        elif data_dir is False:
            data_dir = None
        env = dict(env or {})
        env.setdefault("LOCALAPPDATA", program_path(tmp_path / "localappdata"))
        proc, line = spawn_ran(*args, data_dir=data_dir, env=env, binary=binary, cwd=cwd)
        if not line or not line.startswith(READY):
            out, err = proc.communicate(timeout=10) if proc.poll() is not None else (b"", b"")
            proc.kill()
            raise AssertionError(f"host did not start: {line!r} {err!r}")
        host = Host(proc, line, data_dir)
        started.append(host)
        return host

    yield start
    for host in started:
        host.stop()
        for stream in (host.proc.stdout, host.proc.stderr):
            stream.close()


@pytest.fixture
def host(start_host):
    return start_host()



def make_bundle(root, files=None):
    """A private copy of the built program with its resources/ under root, so
    a test can add files and links to the console folder; files maps names
    under resources/ to bytes (None deletes the file). Returns the copied
    binary's path."""
    source = pathlib.Path(BINARY).resolve()
    root = pathlib.Path(root)
    root.mkdir(parents=True, exist_ok=True)
    binary = root / source.name
    shutil.copy2(source, binary)
    shutil.copytree(source.parent / "resources", root / "resources")
    for rel, data in (files or {}).items():
        target = root / "resources" / rel
        if data is None:
            target.unlink()
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
    return binary


@pytest.fixture
def bundle(tmp_path):
    """Factory: bundle(name="bundle", files=None) -> path of a copied binary
    (see make_bundle)."""
    return lambda name="bundle", files=None: make_bundle(tmp_path / name, files)
