"""Load on loopback, bounded in count and time: many requests at once,
clients that vanish halfway and clients that never speak, together. The
host must answer every complete request, count nothing in flight once they
have gone, and give back the threads they held."""

import os
import pathlib
import resource
import threading
import time

from conftest import build_request, raw_exchange
from host_helpers import connect, eventually, health_body, reset_close, wait_exit

# Smaller under ThreadSanitizer (see scripts/test-hardening.sh), whose
# threads cost far more.
SCALE = float(os.environ.get("TAVIX_LOAD_SCALE", "1"))
REQUESTS = int(10000 * SCALE)
CLIENTS = 64
VANISHING = int(1000 * SCALE)
SILENT = int(1000 * SCALE)
IDLE_TIMEOUT = 6


def thread_count(pid):
    return len(list(pathlib.Path(f"/proc/{pid}/task").iterdir()))


def raise_descriptor_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))


def vanishing_client(host, number):
    """Half a head or half a body, then gone: by FIN or by RST."""
    if number % 2 == 0:
        data = build_request("GET", "/api/health", host.port)[: 20 + number % 17]
    else:
        head = build_request("POST", "/api/app/network-mode", host.port,
                             [("X-Tavix-Local-Token", host.token), ("Content-Length", "64")])
        data = head + b'{"enabled": '
    sock = connect(host.port, data, timeout=10)
    if number % 4 < 2:
        reset_close(sock)
    else:
        sock.close()


def test_load_with_vanishing_and_silent_clients(start_host):
    raise_descriptor_limit(SILENT + CLIENTS + 256)
    host = start_host("--idle-timeout", str(IDLE_TIMEOUT))
    expected = health_body(host.record["instance"])
    token = host.token
    baseline = thread_count(host.proc.pid)

    silent = [connect(host.port, timeout=30) for _ in range(SILENT)]
    failures = []
    done = [0]
    lock = threading.Lock()
    plain = build_request("GET", "/api/health", host.port)
    keepalive = build_request("POST", "/api/app/keepalive", host.port, [("X-Tavix-Local-Token", token)])

    def client(index):
        # Every client sends its share; one in 50 requests is a keep-alive
        # call, so the idle watch sees activity throughout.
        for number in range(index, REQUESTS, CLIENTS):
            try:
                reply = raw_exchange(host.port, keepalive if number % 50 == 0 else plain, timeout=30)
                ok = reply.status == 200 and (number % 50 == 0 or reply.json() == expected)
            except OSError as error:
                ok, reply = False, error
            if not ok:
                with lock:
                    failures.append((number, reply))
            if number % 10 == 0:
                vanishing_client(host, number // 10)
            with lock:
                done[0] += 1

    started = time.monotonic()
    clients = [threading.Thread(target=client, args=(i,)) for i in range(CLIENTS)]
    for thread in clients:
        thread.start()
    for thread in clients:
        thread.join(timeout=300)
    elapsed = time.monotonic() - started
    assert not any(thread.is_alive() for thread in clients), "clients still waiting after 300 s"
    assert done[0] == REQUESTS
    assert failures == [], failures[:5]
    assert host.alive()
    assert host.request("GET", "/api/health", token=False).json() == expected

    for sock in silent:
        sock.close()
    # The silent and the vanished connections end their threads as soon as
    # the host sees them close.
    eventually(lambda: thread_count(host.proc.pid) <= baseline, f"back to {baseline} threads", interval=0.2)

    # Nothing counts as in flight any more: the idle watch stops the host
    # within the idle time and one tick of its watch.
    status = wait_exit(host.proc, IDLE_TIMEOUT + 5 + 5)
    assert status == 0, f"host still running {elapsed:.1f} s load later: a request stayed in flight"
