"""A real HTTPS cloud service on loopback for the system tests.

The test build talks to https://cloud.tavix.localhost:47443 (TAVIX_CLOUD_BASE)
and trusts only the CA bundle $TAVIX_BUILD_DIR/test-cloud/ca.pem. This module
makes that CA and a server certificate for cloud.tavix.localhost,
www.cloud.tavix.localhost and 127.0.0.1 with the openssl command line (RSA;
once, reused while valid and of the current key type), and serves HTTPS on
127.0.0.1 with it.

Use from a test file:

    from fakecloud import fake_cloud, untrusted_cloud, Reply, stream_bytes

    def test_x(fake_cloud, host):
        fake_cloud.on("GET", "/api/web/me", Reply(200, [("Content-Type", "application/json")], b"{}"))
        fake_cloud.on("POST", "/api/web/*", lambda req: (201, [], req.body))
        ...
        req = fake_cloud.requests[-1]      # Recorded: .method .target .path .headers .body
        req.header("Cookie")               # first value by name, case-insensitive, or None

API of FakeCloud (the object the fixture `fake_cloud` yields):

- .url / .base: "https://cloud.tavix.localhost:<port>"; .port; .ca_file (ca.pem).
- .on(method, path, answer): scripts a route. `method` is "GET", "POST", ...
  or "*" for any. `path` is compared with the path part of the request
  target (before "?", undecoded); a path ending in "*" is a prefix. The most
  recently added matching route wins. `answer` is one of
    * a Reply,
    * a tuple (status, headers, body) or (status, headers, body, delay),
    * bytes: sent raw instead of an HTTP answer, then the connection closes,
    * a callable(Recorded) returning any of the above.
  Requests that match no route get 404 {"ok": false, "error": "no route"}.
- Reply(status=200, headers=(), body=b"", delay=0.0, chunk_delay=0.0,
        raw=None, length=None):
    headers: list of (name, value), sent in this order. "Content-Length" is
      added when absent and the length is known (bytes body, or `length`);
      "Connection: close" is added when absent. No other header is added (no
      Content-Type unless you give one).
    body: bytes, or an iterable of bytes chunks (streamed, never held whole);
      give `length` (or a Content-Length header) for a streamed body, or the
      body is ended by closing the connection.
    delay: seconds to wait before the head is sent.
    chunk_delay: seconds to wait before each body chunk (a slow answer).
    raw: bytes sent instead of any HTTP answer.
- .requests: list of Recorded, in arrival order (appended when the request's
  body has been read, before the answer). Recorded has .method, .target (raw
  request target as on the request line), .path, .query, .headers (list of
  (name, value) in order, duplicates kept), .body (bytes; b"" when none),
  .header(name).
- .wait_for_requests(count, timeout=30): waits until that many are recorded.
- .untrusted(): context manager; while active, new connections get a
  certificate from a CA that the test build does not trust.
- .offline(): context manager; while active nothing listens on the port
  (connections are refused).
- .serve_accounts({account: (password, display name)}, **options): answers
  the account calls (login, session, logout, pairing) from a small store
  until the next reset; returns it, with hooks such as .approve(code,
  account) and .expire(code). See cloud_accounts.py.
- .reset(): forgets routes and recorded requests; the fixture calls it
  before and after each test.

Helpers: stream_bytes(size, seed=b"tavix") yields `size` deterministic bytes
in 64 KiB chunks; stream_sha256(size, seed) is their SHA-256 in hex. Use
Reply(200, [...], stream_bytes(n), length=n) for large downloads.

Fixtures:
- fake_cloud: the cloud on the test build's port (47443 unless
  TAVIX_CLOUD_BASE says otherwise), started once per pytest process and
  reset around each test. Because the port is fixed, a file lock makes
  pytest processes of one network namespace that use it take turns.
- untrusted_cloud: a second FakeCloud on a free port whose certificate (same
  names) comes from an unknown CA.

Do not import the module-level helpers _shared_cloud etc.; use the fixtures.
"""

import contextlib
import fcntl
import hashlib
import http.server
import json
import os
import pathlib
import re
import socket
import socketserver
import ssl
import struct
import subprocess
import threading
import time
import urllib.parse

import pytest

CLOUD_HOST = "cloud.tavix.localhost"
SAN = f"DNS:{CLOUD_HOST},DNS:www.{CLOUD_HOST},IP:127.0.0.1"
CHUNK = 64 * 1024
# RSA: every TLS stack of both builds (OpenSSL, GnuTLS, Wine's crypt32)
# checks its signatures alike; Wine refuses some valid ECDSA ones.
KEY_BITS = 2048
NEW_KEY = ("-newkey", f"rsa:{KEY_BITS}")


def _cloud_port():
    base = os.environ.get("TAVIX_CLOUD_BASE", "")
    port = urllib.parse.urlsplit(base).port if base.startswith("https://") else None
    return port or 47443


def cert_dir() -> pathlib.Path:
    build = os.environ.get("TAVIX_BUILD_DIR")
    if not build:
        raise RuntimeError("TAVIX_BUILD_DIR is not set")
    path = pathlib.Path(build) / "test-cloud"
    path.mkdir(parents=True, exist_ok=True)
    return path


# --- certificates -----------------------------------------------------------


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def _make_ca(directory, name, subject):
    _openssl("req", "-x509", *NEW_KEY, "-sha256", "-nodes",
             "-keyout", str(directory / f"{name}.key"), "-out", str(directory / f"{name}.pem"),
             "-days", "3650", "-subj", subject,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def _make_leaf(directory, name, ca):
    key, csr, pem = (directory / f"{name}{ext}" for ext in (".key", ".csr", ".pem"))
    ext = directory / f"{name}.ext"
    ext.write_text(f"subjectAltName={SAN}\nbasicConstraints=CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    _openssl("req", "-new", *NEW_KEY, "-nodes",
             "-keyout", str(key), "-out", str(csr), "-subj", f"/CN={CLOUD_HOST}")
    _openssl("x509", "-req", "-in", str(csr), "-CA", str(directory / f"{ca}.pem"),
             "-CAkey", str(directory / f"{ca}.key"), "-CAcreateserial", "-days", "3650", "-sha256",
             "-extfile", str(ext), "-out", str(pem))
    csr.unlink()
    ext.unlink()


def certificate_keys(pem):
    """(public key algorithm, key bits, signature algorithm) of a certificate."""
    text = subprocess.run(["openssl", "x509", "-noout", "-text", "-in", str(pem)],
                          capture_output=True, text=True).stdout
    algorithm = re.search(r"Public Key Algorithm: (\S+)", text)
    bits = re.search(r"Public-Key: \((\d+) bit\)", text)
    signature = re.search(r"Signature Algorithm: (\S+)", text)
    return (algorithm and algorithm.group(1), int(bits.group(1)) if bits else 0,
            signature and signature.group(1))


def _made_as_now(pem):
    """Certificates of older test builds were ECDSA, whose signatures Wine's
    certificate check refuses now and then (an r or s of less than full
    length); those are made anew."""
    algorithm, bits, signature = certificate_keys(pem)
    return algorithm == "rsaEncryption" and bits >= KEY_BITS and signature == "sha256WithRSAEncryption"


def _pair_valid(directory, ca, leaf):
    for file in (f"{ca}.pem", f"{ca}.key", f"{leaf}.pem", f"{leaf}.key"):
        if not (directory / file).is_file():
            return False
    if not (_made_as_now(directory / f"{ca}.pem") and _made_as_now(directory / f"{leaf}.pem")):
        return False
    check = subprocess.run(["openssl", "verify", "-CAfile", str(directory / f"{ca}.pem"),
                            str(directory / f"{leaf}.pem")], capture_output=True)
    if check.returncode != 0:
        return False
    # Good for at least another day.
    check = subprocess.run(["openssl", "x509", "-checkend", "86400", "-noout",
                            "-in", str(directory / f"{leaf}.pem")], capture_output=True)
    return check.returncode == 0


def ensure_certificates() -> pathlib.Path:
    """Makes (or reuses) the test CA, the server certificate and the
    certificate of an unknown CA; returns their directory."""
    directory = cert_dir()
    with open(directory / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not _pair_valid(directory, "ca", "server"):
            _make_ca(directory, "ca", "/CN=Tavix Test CA")
            _make_leaf(directory, "server", "ca")
        if not _pair_valid(directory, "rogue-ca", "rogue"):
            _make_ca(directory, "rogue-ca", "/CN=Unknown Test CA")
            _make_leaf(directory, "rogue", "rogue-ca")
    return directory


def _context(directory, leaf):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(str(directory / f"{leaf}.pem"), str(directory / f"{leaf}.key"))
    return context


# --- answers ----------------------------------------------------------------


class Reply:
    def __init__(self, status=200, headers=(), body=b"", delay=0.0, chunk_delay=0.0, raw=None, length=None,
                 reset_after=None):
        # reset_after: bytes of the body sent before the connection is reset.
        self.reset_after = reset_after
        self.status = status
        self.headers = list(headers)
        self.body = body
        self.delay = delay
        self.chunk_delay = chunk_delay
        self.raw = raw
        self.length = length


def json_reply(status, data, headers=()):
    """A Reply with a JSON body and Content-Type application/json."""
    return Reply(status, [("Content-Type", "application/json"), *headers], json.dumps(data).encode())


def _as_reply(answer, request):
    if callable(answer) and not isinstance(answer, Reply):
        answer = answer(request)
    if isinstance(answer, Reply):
        return answer
    if isinstance(answer, (bytes, bytearray)):
        return Reply(raw=bytes(answer))
    if isinstance(answer, tuple):
        return Reply(*answer)
    raise TypeError(f"not an answer: {answer!r}")


def stream_bytes(size, seed=b"tavix"):
    block = b"".join(hashlib.sha256(seed + i.to_bytes(4, "big")).digest() for i in range(CHUNK // 32))
    left = size
    while left > 0:
        piece = block if left >= CHUNK else block[:left]
        left -= len(piece)
        yield piece


def stream_sha256(size, seed=b"tavix"):
    digest = hashlib.sha256()
    for piece in stream_bytes(size, seed):
        digest.update(piece)
    return digest.hexdigest()


class Recorded:
    def __init__(self, method, target, headers, body):
        self.method = method
        self.target = target
        self.headers = headers
        self.body = body
        self.path, _, self.query = target.partition("?")

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def __repr__(self):
        return f"<Recorded {self.method} {self.target}>"


# --- the server -------------------------------------------------------------


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _serve(self):
        cloud = self.server.cloud
        # The raw target: http.server rewrites targets that start with "//".
        words = self.requestline.split()
        target = words[1] if len(words) >= 2 else self.path
        body = self._read_body()
        request = Recorded(self.command, target, list(self.headers.items()), body)
        cloud._record(request)
        reply = _as_reply(cloud._route(request), request)
        self.close_connection = True
        if reply.delay:
            time.sleep(reply.delay)
        if reply.raw is not None:
            self.wfile.write(reply.raw)
            self.wfile.flush()
            return
        self._write(reply)

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            parts = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline().strip():
                        pass
                    return b"".join(parts)
                parts.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def _write(self, reply):
        headers = list(reply.headers)
        names = {name.lower() for name, _ in headers}
        body = reply.body
        if "content-length" not in names:
            if isinstance(body, (bytes, bytearray)):
                headers.append(("Content-Length", str(len(body))))
            elif reply.length is not None:
                headers.append(("Content-Length", str(reply.length)))
        if "connection" not in names:
            headers.append(("Connection", "close"))
        phrase = http.HTTPStatus(reply.status).phrase if reply.status in http.HTTPStatus._value2member_map_ else ""
        head = f"HTTP/1.1 {reply.status} {phrase}\r\n" + "".join(f"{n}: {v}\r\n" for n, v in headers) + "\r\n"
        try:
            self.wfile.write(head.encode("latin-1"))
            if reply.reset_after is not None:
                self.wfile.write(bytes(body[:reply.reset_after]))
                self.wfile.flush()
                # An RST instead of a FIN, with no TLS close before it.
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                socket.socket(fileno=self.connection.detach()).close()
                return
            chunks = [body] if isinstance(body, (bytes, bytearray)) else body
            for chunk in chunks:
                if reply.chunk_delay:
                    self.wfile.flush()
                    time.sleep(reply.chunk_delay)
                if chunk:
                    self.wfile.write(chunk)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass

    def do_GET(self):
        self._serve()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = do_GET


class _TLSServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a slow or
        # refusing client never holds up accept().
        try:
            tls = self.cloud._context().wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            with self.cloud._lock:
                self.cloud.tls_failures += 1
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            with contextlib.suppress(OSError):
                tls.close()

    def handle_error(self, request, client_address):
        pass


class FakeCloud:
    def __init__(self, port=0, leaf="server"):
        self.cert_dir = ensure_certificates()
        self.ca_file = self.cert_dir / "ca.pem"
        self._trusted = _context(self.cert_dir, leaf)
        self._rogue = _context(self.cert_dir, "rogue")
        self._use_rogue = False
        self._lock = threading.Lock()
        self._routes = []
        self.requests = []
        self.tls_failures = 0
        self._server = None
        self._thread = None
        self._start(port)
        self.port = self._server.server_address[1]
        self.url = self.base = f"https://{CLOUD_HOST}:{self.port}"

    def _start(self, port):
        server = _TLSServer(("127.0.0.1", port), _Handler)
        server.cloud = self
        self._server = server
        self._thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self._thread.start()

    def _stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()

    def close(self):
        self._stop()

    def _context(self):
        return self._rogue if self._use_rogue else self._trusted

    def _record(self, request):
        with self._lock:
            self.requests.append(request)

    def _route(self, request):
        with self._lock:
            routes = list(reversed(self._routes))
        for method, path, answer in routes:
            if method not in ("*", request.method):
                continue
            if path.endswith("*") and request.path.startswith(path[:-1]) or path == request.path:
                return answer
        return json_reply(404, {"ok": False, "error": "no route"})

    def on(self, method, path, answer):
        with self._lock:
            self._routes.append((method.upper() if method != "*" else "*", path, answer))

    def serve_accounts(self, accounts, **options):
        """Answers the account calls from an account store (cloud_accounts.py)
        until the next reset; returns the store for its test hooks."""
        from cloud_accounts import AccountService

        service = AccountService(self.base, accounts, **options)
        for method, path, answer in service.routes():
            self.on(method, path, answer)
        return service

    def reset(self):
        with self._lock:
            self._routes.clear()
            self.requests.clear()
            self.tls_failures = 0
            self._use_rogue = False

    def wait_for_requests(self, count, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self._lock:
                if len(self.requests) >= count:
                    return list(self.requests)
            time.sleep(0.02)
        raise AssertionError(f"expected {count} cloud requests, got {len(self.requests)}")

    @contextlib.contextmanager
    def untrusted(self):
        self._use_rogue = True
        try:
            yield self
        finally:
            self._use_rogue = False

    @contextlib.contextmanager
    def offline(self):
        self._stop()
        try:
            yield self
        finally:
            self._start(self.port)


# --- fixtures ---------------------------------------------------------------

_shared = None
_port_lock = None


def _shared_cloud():
    global _shared, _port_lock
    if _shared is None:
        port = _cloud_port()
        # Test files run as separate pytest processes, maybe at once; the
        # fixed port makes them take turns. Only within one network
        # namespace: runs in namespaces of their own have ports of their own
        # and need not wait for each other.
        namespace = os.stat("/proc/self/ns/net").st_ino
        _port_lock = open(f"/tmp/tavix-fakecloud-{port}-net{namespace}.lock", "w")
        fcntl.flock(_port_lock, fcntl.LOCK_EX)
        for _ in range(100):
            try:
                _shared = FakeCloud(port)
                break
            except OSError:
                time.sleep(0.1)
        else:
            raise RuntimeError(f"port {port} stays taken")
    return _shared


@pytest.fixture
def fake_cloud():
    cloud = _shared_cloud()
    cloud.reset()
    yield cloud
    cloud.reset()


@pytest.fixture
def untrusted_cloud():
    cloud = FakeCloud(0, leaf="rogue")
    yield cloud
    cloud.close()
