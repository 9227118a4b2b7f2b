"""Benchmarks of the host beside its peers, on loopback (and, for the LAN
ones, in the network lab). Each prints the host's figure, each peer's figure
from the same run and the ratio; nothing here asserts a time. Started by
bench/run.sh, which builds the program and runs this as root inside a
network namespace that has only loopback.

    python3 bench.py BINARY [--only NAME ...] [--seconds S]
"""

import argparse
import concurrent.futures
import json
import os
import pathlib
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "system"))

MIB = 1 << 20
ROWS = []


def row(what, host, peers, target, met, note=""):
    """One line of the result table; peers as (name, figure text, ratio text)."""
    ROWS.append((what, host, peers, target, met, note))
    print(f"\n{what}\n  host: {host}")
    for name, figure, ratio in peers:
        print(f"  {name}: {figure}  (host/peer {ratio})")
    print(f"  target: {target}  -> {'met' if met else 'NOT met'}{'  ' + note if note else ''}", flush=True)


# --- processes ---------------------------------------------------------------


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def status_kib(pid):
    values = {}
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        name, _, rest = line.partition(":")
        if name in ("VmRSS", "VmHWM", "Threads"):
            values[name] = int(rest.split()[0])
    return values


class Host:
    def __init__(self, binary, data_dir, env=None, port=0):
        self.started = time.perf_counter()
        self.proc = subprocess.Popen([str(binary), "--no-open", "--port", str(port), "--idle-timeout", "0",
                                      "--data-dir", str(data_dir)], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env={**os.environ, **(env or {})})
        line = self.proc.stdout.readline().decode()
        self.ready_after = time.perf_counter() - self.started
        if not line.startswith("TAVIX_DESKTOP_READY "):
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
        return int(head.split(b" ", 2)[1]), body

    def request(self, method, path, body=None, token=True, timeout=60):
        lines = [f"{method} {path} HTTP/1.1", f"Host: 127.0.0.1:{self.port}"]
        if token:
            lines.append(f"X-Tavix-Local-Token: {self.token}")
        data = body.encode() if isinstance(body, str) else (body or b"")
        if body is not None:
            lines.append(f"Content-Length: {len(data)}")
        return self.exchange(("\r\n".join(lines) + "\r\n\r\n").encode() + data, timeout)

    @property
    def token(self):
        if self._token is None:
            _, script = self.request("GET", "/control/bootstrap.js", token=False)
            first = script.decode().split("\n", 1)[0]
            self._token = json.loads(first[len("window.TAVIX_LOCAL="):first.index(";window.TAVIX_DESKTOP=")])["token"]
        return self._token

    def memory(self):
        return status_kib(self.proc.pid)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class Nginx:
    def __init__(self, workdir, workers, health_body, resources):
        self.port = free_port()
        prefix = pathlib.Path(workdir) / f"nginx-{workers}"
        prefix.mkdir()
        (prefix / "health.json").write_bytes(health_body)
        headers = "".join(f"add_header {name} {value};" for name, value in (
            ("Cache-Control", "no-store"), ("X-Content-Type-Options", "nosniff"),
            ("Cross-Origin-Resource-Policy", "same-origin"), ("X-Frame-Options", "DENY")))
        user = "user root;" if os.geteuid() == 0 else ""
        (prefix / "nginx.conf").write_text(f"""
{user}
worker_processes {workers};
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path {prefix}/tmp;
  server {{
    listen 127.0.0.1:{self.port} backlog=4096;
    location = /api/health {{
      default_type "application/json; charset=utf-8";
      {headers}
      alias {prefix}/health.json;
    }}
    location /control/ {{
      default_type application/octet-stream;
      {headers}
      alias {resources}/;
    }}
  }}
}}
""")
        self.proc = subprocess.Popen(["nginx", "-p", str(prefix), "-c", str(prefix / "nginx.conf"),
                                      "-g", "daemon off; master_process on;"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_listening(self.port)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class PythonPeer:
    def __init__(self, workdir, health_body, resources):
        health = pathlib.Path(workdir) / "peer-health.json"
        health.write_bytes(health_body)
        self.started = time.perf_counter()
        self.proc = subprocess.Popen([sys.executable, str(HERE / "python_peer.py"), "0", str(health),
                                      str(resources)], stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode()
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


def wait_listening(port, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError(f"nothing listens on {port}")


# --- load ----------------------------------------------------------------------


def wrk(port, path, seconds):
    """Requests per second and p99 latency in ms: 4 threads, 32 connections,
    one request per connection."""
    out = subprocess.run(["wrk", "-t4", "-c32", f"-d{seconds}s", "--latency", "-H", "Connection: close",
                          f"http://127.0.0.1:{port}{path}"], capture_output=True, text=True,
                         timeout=seconds + 60).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", out)
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[p99.group(2)]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", out)
    return rate, float(p99.group(1)) * scale, (errors.group(0) if errors else "")


def requests_sent(port, count, path="/api/health", clients=32):
    data = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode()

    def one(_):
        with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
            sock.sendall(data)
            while sock.recv(1 << 16):
                pass

    with concurrent.futures.ThreadPoolExecutor(clients) as pool:
        list(pool.map(one, range(count)))


def ratio(a, b):
    return f"{a / b:.2f}x" if b else "-"


def compare_load(ctx, what, path, target_ratio, seconds):
    host, peers = ctx["host"], ctx["peers"]
    figures = {}
    for name, port in [("host", host.port)] + [(n, p.port) for n, p in peers]:
        figures[name] = wrk(port, path, seconds)
    rate, p99, errors = figures["host"]
    nginx1 = figures["nginx, 1 worker"]
    lines = [(name, f"{r:,.0f} req/s, p99 {l:.2f} ms{' ' + e if e else ''}", ratio(rate, r))
             for name, (r, l, e) in figures.items() if name != "host"]
    met = rate >= target_ratio * nginx1[0]
    target = f">= {target_ratio:.1f}x nginx one worker"
    if path == "/api/health":
        python = figures["Python threaded host"][0]
        met = met and p99 <= 1.5 * nginx1[1] and rate >= 10 * python
        target += ", p99 <= 1.5x its p99, >= 10x Python"
    row(what, f"{rate:,.0f} req/s, p99 {p99:.2f} ms{' ' + errors if errors else ''}", lines, target, met,
        f"p99 host/nginx1 {p99 / nginx1[1]:.2f}x")


# --- the benchmarks -----------------------------------------------------------


def bench_health(ctx, seconds):
    compare_load(ctx, "GET /api/health, 32 connections, Connection: close", "/api/health", 1.0, seconds)


def bench_file(ctx, seconds):
    compare_load(ctx, "a 1 MiB console file, 32 connections, Connection: close", "/control/bench-1mib.bin", 1.0,
                 seconds)


def bench_start(ctx, _seconds, rounds=20):
    binary, workdir = ctx["binary"], pathlib.Path(ctx["workdir"])
    ready, cycle = [], []
    for i in range(rounds):
        host = Host(binary, workdir / f"start-{i}")
        ready.append(host.ready_after)
        host.request("POST", "/api/app/exit", body="")
        host.proc.wait(timeout=10)
        cycle.append(time.perf_counter() - host.started)
    peer_ready, peer_cycle = [], []
    for _ in range(rounds):
        peer = PythonPeer(workdir, b"{}", workdir)
        peer_ready.append(peer.ready_after)
        peer.stop()
        peer_cycle.append(time.perf_counter() - peer.started)
    ms = lambda values: statistics.median(values) * 1000  # noqa: E731
    row("start to ready line (median of %d)" % rounds, f"{ms(ready):.1f} ms",
        [("minimal Python host", f"{ms(peer_ready):.1f} ms", ratio(ms(ready), ms(peer_ready)))],
        "<= 15 ms to ready", ms(ready) <= 15)
    row("full start-stop cycle (exit endpoint; median)", f"{ms(cycle):.1f} ms",
        [("minimal Python host", f"{ms(peer_cycle):.1f} ms", ratio(ms(cycle), ms(peer_cycle)))], "-", True)


def bench_memory(ctx, seconds):
    binary, workdir = ctx["binary"], pathlib.Path(ctx["workdir"])
    host = Host(binary, workdir / "memory", port=0)
    try:
        time.sleep(0.3)
        mib = lambda: host.memory()["VmRSS"] / 1024  # noqa: E731
        start = mib()
        figures = []
        for round_ in (1, 2):
            requests_sent(host.port, 10000)
            time.sleep(0.5)
            after_health = mib()
            wrk(host.port, "/control/bench-1mib.bin", seconds)
            time.sleep(0.5)
            figures.append((after_health, mib()))
        (h1, f1), (h2, f2) = figures
        met = start <= 8 and max(h1, f1, h2, f2) <= 1.5 * start and f2 <= f1 * 1.05 and h2 <= h1 * 1.05
        row("resident memory", f"{start:.1f} MiB after start; {h1:.1f} after 10 000 health requests; "
            f"{f1:.1f} after the 1 MiB run; second round {h2:.1f} / {f2:.1f}", [],
            "<= 8 MiB after start, <= 1.5x that after each run, no growth from a second run", met)
    finally:
        host.stop()


def bench_download(ctx, _seconds, size=128 * MIB):
    import fakecloud
    import update_fixtures

    workdir = pathlib.Path(ctx["workdir"]) / "download"
    workdir.mkdir()
    cloud = fakecloud.FakeCloud(port=47443)
    try:
        hosts = []
        updater = update_fixtures.Updater(workdir, lambda env: hosts.append(
            Host(ctx["binary"], workdir / "data", env=env)) or hosts[-1], cloud)

        def start_with_network():
            host = updater._start_host(updater.env())
            host.request("POST", "/api/app/network-mode", body='{"enabled": true}')
            return host

        # The stand-in for PowerShell takes the hand-off, so the whole install
        # path runs: check, download, verify, start of the installer.
        updater.install_standin()
        updater.offer(digest=fakecloud.stream_sha256(size), size=size)
        updater.serve_package(fakecloud.stream_bytes(size))
        host = start_with_network()
        base = host.memory()["VmRSS"]
        samples, done = [base], threading.Event()

        def sample():
            while not done.is_set():
                try:
                    samples.append(host.memory()["VmRSS"])
                except (OSError, KeyError):
                    return
                time.sleep(0.01)

        sampler = threading.Thread(target=sample)
        sampler.start()
        began = time.perf_counter()
        status, body = host.request("POST", "/api/app/update/install", body="{}", timeout=600)
        took = time.perf_counter() - began
        done.set()
        sampler.join()
        peak = max(samples) - base
        host.stop()
        package = updater.package_dir / "Tavix-LAN-Control-v1.4.0.zip"
        assert package.exists() and package.stat().st_size == size, "the host did not store the package"
        updater.serve_package(fakecloud.stream_bytes(size))  # a stream serves once
        peer_began = time.perf_counter()
        digest = subprocess.run(f"curl -s --cacert {cloud.ca_file} {cloud.url}/packages/pkg | sha256sum",
                                shell=True, capture_output=True, text=True, timeout=600).stdout.split()[0]
        peer_took = time.perf_counter() - peer_began
        assert digest == fakecloud.stream_sha256(size), "curl got other bytes"
        rate, peer_rate = size / MIB / took, size / MIB / peer_took
        row("download and verify 128 MiB from the test cloud",
            f"{rate:.0f} MiB/s (install request {took:.2f} s, status {status}), peak memory +{peak / 1024:.1f} MiB",
            [("curl -s URL | sha256sum", f"{peer_rate:.0f} MiB/s", ratio(rate, peer_rate))],
            ">= 0.9x the peer's throughput; peak memory flat in the package size",
            rate >= 0.9 * peer_rate and peak < 64 * 1024, body.decode(errors="replace")[:120])
    finally:
        cloud.close()


BENCHES = {"health": bench_health, "file": bench_file, "start": bench_start, "memory": bench_memory,
           "download": bench_download}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--only", nargs="*", choices=list(BENCHES) + ["lan"], default=None)
    parser.add_argument("--seconds", type=int, default=10)
    args = parser.parse_args()
    chosen = args.only or list(BENCHES) + ["lan"]
    binary = pathlib.Path(args.binary).resolve()

    with tempfile.TemporaryDirectory(prefix="tavix-bench-") as workdir:
        # A private copy of the program, with the 1 MiB file among its console files.
        bundle = pathlib.Path(workdir) / "bundle"
        shutil.copytree(binary.parent / "resources", bundle / "resources")
        shutil.copy2(binary, bundle / binary.name)
        (bundle / "resources" / "bench-1mib.bin").write_bytes(os.urandom(MIB))
        ctx = {"binary": bundle / binary.name, "workdir": workdir}
        print(f"machine: {os.cpu_count()} cores, {platform_line()}", flush=True)
        if {"health", "file"} & set(chosen):
            host = Host(ctx["binary"], pathlib.Path(workdir) / "load")
            _, health = host.request("GET", "/api/health", token=False)
            peers = [("nginx, 1 worker", Nginx(workdir, 1, health, bundle / "resources")),
                     (f"nginx, {os.cpu_count()} workers", Nginx(workdir, os.cpu_count(), health,
                                                                 bundle / "resources")),
                     ("Python threaded host", PythonPeer(workdir, health, bundle / "resources"))]
            ctx.update(host=host, peers=peers)
            try:
                for name in ("health", "file"):
                    if name in chosen:
                        BENCHES[name](ctx, args.seconds)
            finally:
                host.stop()
                for _, peer in peers:
                    peer.stop()
        for name in ("start", "memory", "download"):
            if name in chosen:
                BENCHES[name](ctx, args.seconds)
        if "lan" in chosen:
            import bench_lan

            bench_lan.run(ctx, row)

    print("\n| what | host | peers (host/peer) | target | met |\n|---|---|---|---|---|")
    for what, host, peers, target, met, note in ROWS:
        peer_text = "; ".join(f"{n}: {f} ({r})" for n, f, r in peers) or "-"
        print(f"| {what} | {host} | {peer_text} | {target} | {'yes' if met else 'no'}{' — ' + note if note else ''} |")


def platform_line():
    try:
        model = next(line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name"))
    except (OSError, StopIteration):
        model = "unknown CPU"
    return f"{model}, {os.uname().release}"


if __name__ == "__main__":
    main()
