"""Figures of the host alone, for either build: the time to the ready line,
its own memory through a burst, the peak while 8 clients fetch a 64 MiB
file, and a crowd of connections that each sent one byte. Each takes
`start_host(data_dir, cores=..., files=...)`, so the Windows build under
Wine is measured by the same code."""

import pathlib
import socket
import statistics
import subprocess
import threading
import time

from load import wrk
from servers import set_up_child

MIB = 1 << 20
BIG_FILE = "bench-64mib.bin"
HEALTH_REQUEST = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n"


class Sampler:
    """Reads the host's /proc status every millisecond or so in a thread of
    its own and keeps each value's peak."""

    def __init__(self, host, interval=0.001):
        self.host, self.interval = host, interval
        self.peak = host.memory()
        self.samples = 1
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._done.is_set():
            try:
                values = self.host.memory()
            except (OSError, KeyError):
                return
            self.samples += 1
            for name, value in values.items():
                self.peak[name] = max(self.peak.get(name, 0), value)
            time.sleep(self.interval)

    def stop(self):
        self._done.set()
        self._thread.join()
        return self.peak


def startup(start_host, workdir, cores, rounds=20):
    """Seconds from the start to the ready line, and to the end of the
    process after the exit endpoint, for each of `rounds` starts."""
    ready, cycle = [], []
    for i in range(rounds):
        host = start_host(pathlib.Path(workdir) / f"start-{i}", cores=cores)
        ready.append(host.ready_after)
        try:
            host.request("POST", "/api/app/exit", body="")
            host.proc.wait(timeout=30)
            cycle.append(time.perf_counter() - host.started)
        finally:
            host.stop()
    return ready, cycle


def fetch_all(port, path, clients, client_cores, timeout=300):
    """Sizes that `clients` curl processes, all at once, received."""
    fetches = [subprocess.Popen(["curl", "-s", "-o", "/dev/null", "-w", "%{size_download}", "--max-time",
                                 str(timeout), f"http://127.0.0.1:{port}{path}"], stdout=subprocess.PIPE,
                                text=True, preexec_fn=set_up_child(client_cores)) for _ in range(clients)]
    return [int(fetch.communicate(timeout=timeout + 30)[0] or 0) for fetch in fetches]


def memory_through_load(start_host, workdir, layout, seconds, clients=8):
    """The host's memory after start; its peak while `clients` fetch the
    64 MiB console file at once; after a burst of health and 1 MiB requests;
    and 5 s after that. KiB, as /proc gives them."""
    host = start_host(pathlib.Path(workdir) / "memory", cores=layout.server)
    try:
        time.sleep(0.5)
        figures = {"after start": host.memory()}
        sampler = Sampler(host)
        sizes = fetch_all(host.port, f"/control/{BIG_FILE}", clients, layout.client)
        figures["peak during the fetch"] = sampler.stop()
        figures["fetched"] = sizes
        figures["samples"] = sampler.samples
        burst = {}
        for path, connections in (("/api/health", 64), ("/control/bench-1mib.bin", 16)):
            burst[path] = wrk(host.port, path, seconds, connections, layout.client)[0]
        figures["burst"] = burst
        figures["after load"] = host.memory()
        time.sleep(5)
        figures["5 s later"] = host.memory()
        return figures
    finally:
        host.stop()


def health_probe(port, timeout):
    """Seconds to a complete health answer, or None when there was none
    (refused, reset, cut short or out of time)."""
    began = time.perf_counter()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
            sock.sendall(HEALTH_REQUEST.format(port=port).encode())
            raw = b""
            while chunk := sock.recv(65536):
                raw += chunk
    except OSError:
        return None
    return time.perf_counter() - began if raw.startswith(b"HTTP/1.1 200 ") else None


def still_open(sock):
    sock.setblocking(False)
    try:
        return sock.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def one_byte_crowd(start_host, workdir, layout, hold, files=None, count=2000, probe_timeout=10):
    """`count` connections that each sent one byte, held for `hold` seconds
    while health is asked for every 50 ms: the host's threads and own memory
    with the crowd open (and their peaks), each health answer's time, and
    the longest span in which no answer came."""
    name = f"crowd-{files or 'default'}"
    host = start_host(pathlib.Path(workdir) / name, cores=layout.server, files=files)
    crowd = []
    try:
        time.sleep(0.5)
        figures = {"after start": host.memory()}
        sampler = Sampler(host, interval=0.02)
        began = time.perf_counter()
        refused = 0
        for _ in range(count):
            try:
                sock = socket.create_connection(("127.0.0.1", host.port), timeout=3)
            except OSError:
                refused += 1
                continue
            crowd.append(sock)
            try:
                sock.send(b"G")
            except OSError:
                pass  # already turned away: counted as not open at the end
        opened = time.perf_counter()
        figures["opened in"] = opened - began
        figures["refused"] = refused
        answers, answered_at = [], [opened]
        while (now := time.perf_counter()) < opened + hold:
            if "with the crowd" not in figures and now >= opened + 1:
                figures["with the crowd"] = host.memory()
            took = health_probe(host.port, probe_timeout)
            answers.append(took)
            if took is not None:
                answered_at.append(time.perf_counter())
            time.sleep(0.05)
        answered_at.append(time.perf_counter())
        figures.setdefault("with the crowd", host.memory())
        figures["peak"] = sampler.stop()
        figures["still open"] = sum(still_open(sock) for sock in crowd)
        figures["answers"] = answers
        figures["longest without an answer"] = max(b - a for a, b in zip(answered_at, answered_at[1:]))
        return figures
    finally:
        for sock in crowd:
            sock.close()
        host.stop()


def median_ms(values):
    return statistics.median(values) * 1000
