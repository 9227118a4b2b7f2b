"""Socket and process helpers shared by the host's black-box tests."""

import http.server
import json
import random
import select
import socket
import subprocess
import threading
import time

from conftest import BINARY, Reply, build_request, program_command

APP = "Tavix LAN Control"
INSTANCE = "0123456789abcdef01234567"


def health_body(instance):
    return {
        "ok": True,
        "app": APP,
        "version": "1.3.035",
        "frontend_version": "1.2.166",
        "build": "web-sync-1.3.035",
        "instance": instance,
        "channel": "stable",
    }


def one_line(value) -> bytes:
    """JSON as the host writes it in replies and on standard output."""
    return json.dumps(value, ensure_ascii=False).encode("utf-8")


def connect(port, data=b"", timeout=30.0):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    if data:
        sock.sendall(data)
    return sock


def read_until_closed(sock) -> bytes:
    chunks = []
    while True:
        try:
            chunk = sock.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


def exchange_tolerant(port, data, timeout=15.0) -> Reply:
    """Sends what the host lets us send (it may answer and close early) and
    reads the reply."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        try:
            sock.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        return Reply(read_until_closed(sock))


def reset_close(sock):
    """Closes with an RST instead of a FIN."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    sock.close()


def eventually(probe, what, timeout=30.0, interval=0.05, ignore=()):
    """Polls probe() until it gives a true value and returns that value;
    fails naming `what` when the deadline passes first. The default deadline
    is generous on purpose: on a loaded machine, or under Wine, what usually
    takes milliseconds can take seconds. Exceptions of the `ignore` types
    count as a false value."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = probe()
        except ignore:
            value = None
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"{what}: not within {timeout} s")
        time.sleep(interval)


def wait_exit(proc, timeout):
    """The exit status, or None when the process still runs after timeout."""
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def end_processes(procs):
    """Kills what still runs of the started processes and closes their pipes."""
    for proc in procs:
        if proc.poll() is None:
            proc.kill()
        proc.wait(timeout=10)
        proc.stdout.close()
        proc.stderr.close()


def run_binary(*args, env=None, binary=None, timeout=20.0):
    """Runs the program to its end: (status, stdout, stderr) as text."""
    import os

    full_env = dict(os.environ)
    full_env.update(env or {})
    done = subprocess.run(program_command(binary or BINARY, *args), capture_output=True, env=full_env, timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def hold_port(port, reuse=False, listen=True):
    """A socket that occupies a loopback port (no address reuse unless asked)."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if reuse:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", port))
    if listen:
        sock.listen(1)
    return sock


def free_port_run(count, low=20000, high=60000, tries=200):
    """The first port of `count` consecutive free loopback ports."""
    for _ in range(tries):
        base = random.randint(low, high - count)
        if ports_free(base, count):
            return base
    raise RuntimeError("no run of free ports")


def ports_free(base, count):
    held = []
    try:
        for port in range(base, base + count):
            held.append(hold_port(port, listen=False))
        return True
    except OSError:
        return False
    finally:
        for sock in held:
            sock.close()


def closed_port():
    sock = hold_port(0, listen=False)
    port = sock.getsockname()[1]
    sock.close()
    return port


def hold_data_dir_lock(data_dir):
    """Takes the data directory's lock the way a host does (POSIX): the
    returned file holds it until closed."""
    import fcntl

    data_dir.mkdir(parents=True, exist_ok=True)
    lock = open(data_dir / "host.lock", "a")
    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    return lock


class FakeInstance:
    """A plain HTTP server on loopback answering every GET with a scripted
    reply; counts connections, records paths and headers."""

    def __init__(self, status=200, body=b"", content_type="application/json", delay=0.0, location=None, port=0):
        self.status, self.body, self.content_type = status, body, content_type
        self.delay, self.location = delay, location
        self.connections = 0
        self.requests = []
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                fake.requests.append((self.path, dict(self.headers.items())))
                time.sleep(fake.delay)
                if fake.location and self.path == "/api/health":
                    self.send_response(302)
                    self.send_header("Location", fake.location)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(fake.status)
                self.send_header("Content-Type", fake.content_type)
                self.send_header("Content-Length", str(len(fake.body)))
                self.end_headers()
                self.wfile.write(fake.body)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def verify_request(self, request, client_address):
                fake.connections += 1
                return True

        self.server = Server(("127.0.0.1", port), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def readable_within(sock, seconds):
    return bool(select.select([sock], [], [], seconds)[0])


def partial_post(port, path, token, declared, sent: bytes):
    """Opens a POST whose body is announced as `declared` bytes and sends
    only `sent` of it; returns the open socket."""
    head = build_request(
        "POST", path, port, [("X-Tavix-Local-Token", token), ("Content-Length", str(declared))], None
    )
    return connect(port, head + sent)
