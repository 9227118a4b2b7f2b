"""The servers a benchmark starts: the host (Linux, or the Windows build
under Wine), nginx as people run it, and the Python peer. Each can be pinned
to cores and given a descriptor limit; each says what it costs from
/proc (CPU ticks of every thread and worker, resident memory)."""

import json
import os
import pathlib
import re
import resource
import select
import socket
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
TICK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def wait_listening(port, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError(f"nothing listens on {port}")


def set_up_child(cores=None, files=None):
    """What runs in a child before exec: its cores, and (as `prlimit
    --nofile=N:N` would) its descriptor limit. No extra program starts, so a
    start time holds only the program's own."""
    if cores is None and files is None:
        return None

    def set_up():
        if cores is not None:
            os.sched_setaffinity(0, cores)
        if files is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))

    return set_up


def read_line(stream, timeout):
    """The child's first line, or what came before its end or the deadline."""
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            break
        chunk = os.read(stream.fileno(), 4096)
        if not chunk:
            break
        data += chunk
    return data.split(b"\n", 1)[0].decode(errors="replace")


def cpu_seconds(pid):
    """utime + stime of a process: every thread it has and has had."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def children(pid):
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry.name))
            except (OSError, ValueError, IndexError):
                pass
    return found


def status_kib(pid):
    """VmRSS, RssAnon (the process's own memory, no file pages) and VmHWM in
    KiB, and Threads, from /proc/PID/status."""
    values = {}
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        name, _, rest = line.partition(":")
        if name in ("VmRSS", "RssAnon", "VmHWM", "Threads"):
            values[name] = int(rest.split()[0])
    return values


class Host:
    """One host process. `prefix` runs it through another program (Wine),
    `path_of` names a path of this machine as the program sees it."""

    def __init__(self, binary, data_dir, env=None, cores=None, files=None, prefix=(), path_of=str,
                 timeout=30):
        self.started = time.perf_counter()
        self.proc = subprocess.Popen([*prefix, str(binary), "--no-open", "--port", "0", "--idle-timeout", "0",
                                      "--data-dir", path_of(data_dir)], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env={**os.environ, **(env or {})},
                                     preexec_fn=set_up_child(cores, files))
        line = read_line(self.proc.stdout, timeout)
        self.ready_after = time.perf_counter() - self.started
        if not line.startswith("TAVIX_DESKTOP_READY "):
            self.stop()
            raise RuntimeError(f"host did not start: {line!r}")
        self.record = json.loads(line.split(" ", 1)[1])
        self.port = int(re.search(r":(\d+)/$", self.record["url"]).group(1))
        self._token = None

    def exchange(self, data, timeout=60):
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as sock:
            sock.sendall(data)
            chunks = []
            while chunk := sock.recv(1 << 16):
                chunks.append(chunk)
        raw = b"".join(chunks)
        head, _, body = raw.partition(b"\r\n\r\n")
        return int(head.split(b" ", 2)[1]), body, head

    def request(self, method, path, body=None, token=True, timeout=60):
        lines = [f"{method} {path} HTTP/1.1", f"Host: 127.0.0.1:{self.port}"]
        if token:
            lines.append(f"X-Tavix-Local-Token: {self.token}")
        data = body.encode() if isinstance(body, str) else (body or b"")
        if body is not None:
            lines.append(f"Content-Length: {len(data)}")
        status, body, _ = self.exchange(("\r\n".join(lines) + "\r\n\r\n").encode() + data, timeout)
        return status, body

    @property
    def token(self):
        if self._token is None:
            _, script = self.request("GET", "/control/bootstrap.js", token=False)
            first = script.decode().split("\n", 1)[0]
            self._token = json.loads(first[len("window.TAVIX_LOCAL="):first.index(";window.TAVIX_DESKTOP=")])["token"]
        return self._token

    @property
    def pid(self):
        return self.proc.pid

    def cpu_seconds(self):
        return cpu_seconds(self.proc.pid)

    def memory(self):
        return status_kib(self.proc.pid)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


class Nginx:
    """nginx as people run it (sendfile on, tcp_nopush on, no access log),
    one request per connection, serving the host's health body from a
    `return 200` location with the host's extra headers, and the same
    console folder under /control/."""

    def __init__(self, workdir, workers, health_body, resources, cores=None):
        self.port = free_port()
        prefix = pathlib.Path(workdir) / f"nginx-{workers}-{self.port}"
        prefix.mkdir()
        headers = "".join(f"add_header {name} {value} always;" for name, value in (
            ("Cache-Control", "no-store"), ("X-Content-Type-Options", "nosniff"),
            ("Cross-Origin-Resource-Policy", "same-origin"), ("X-Frame-Options", "DENY")))
        body = health_body.decode().replace("\\", "\\\\").replace("'", "\\'")
        # As root the workers would become nobody, who cannot read the bench's
        # private folder.
        user = "user root;" if os.geteuid() == 0 else ""
        (prefix / "nginx.conf").write_text(f"""
{user}
worker_processes {workers};
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 4096; }}
http {{
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path {prefix}/tmp;
  server {{
    listen 127.0.0.1:{self.port};
    {headers}
    location = /api/health {{
      default_type "application/json; charset=utf-8";
      return 200 '{body}';
    }}
    location /control/ {{
      alias {resources}/;
    }}
  }}
}}
""")
        self.proc = subprocess.Popen(["nginx", "-p", str(prefix), "-c", str(prefix / "nginx.conf"),
                                      "-g", "daemon off; master_process on;"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=set_up_child(cores))
        wait_listening(self.port)

    @property
    def pid(self):
        return self.proc.pid

    def cpu_seconds(self):
        """The master's and every worker's."""
        total = 0.0
        for pid in [self.proc.pid, *children(self.proc.pid)]:
            try:
                total += cpu_seconds(pid)
            except OSError:
                pass
        return total

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class PythonPeer:
    def __init__(self, workdir, health_body, resources, cores=None):
        health = pathlib.Path(workdir) / "peer-health.json"
        health.write_bytes(health_body)
        self.started = time.perf_counter()
        self.proc = subprocess.Popen([sys.executable, str(HERE / "python_peer.py"), "0", str(health),
                                      str(resources)], stdout=subprocess.PIPE,
                                     preexec_fn=set_up_child(cores))
        line = read_line(self.proc.stdout, 30)
        self.ready_after = time.perf_counter() - self.started
        self.port = int(re.search(r":(\d+)/$", line.strip()).group(1))

    def stop(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=5) as sock:
                sock.sendall(b"GET /exit HTTP/1.1\r\nHost: x\r\n\r\n")
                while sock.recv(4096):
                    pass
        except OSError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
