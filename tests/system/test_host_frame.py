"""The wire layer and the reply form: exact reply bytes, one request per
connection, refused heads, the interim 100, head time limit, clients that
go away."""

import email.utils
import http
import re
import socket
import time

import pytest

from conftest import Reply, build_request
from host_helpers import (
    connect,
    exchange_tolerant,
    health_body,
    one_line,
    partial_post,
    read_until_closed,
    readable_within,
    reset_close,
    wait_exit,
)

HEADER_ORDER = [
    "Server",
    "Date",
    "Content-Type",
    "Content-Length",
    "Cache-Control",
    "X-Content-Type-Options",
    "Cross-Origin-Resource-Policy",
    "X-Frame-Options",
    "Connection",
]
DATE = re.compile(r"(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT")


def test_health_reply_exact_bytes(host):
    reply = host.request("GET", "/api/health", token=False)
    body = one_line(health_body(host.record["instance"]))
    head, _, rest = reply.raw.partition(b"\r\n\r\n")
    lines = head.decode("ascii").split("\r\n")
    assert lines[0] == "HTTP/1.1 200 OK"
    assert re.fullmatch(r"Server: TavixDesktopReview \S+", lines[1])
    assert lines[2].startswith("Date: ") and DATE.fullmatch(lines[2][6:])
    sent = email.utils.parsedate_to_datetime(lines[2][6:]).timestamp()
    assert abs(sent - time.time()) < 60
    assert lines[3:] == [
        "Content-Type: application/json; charset=utf-8",
        f"Content-Length: {len(body)}",
        "Cache-Control: no-store",
        "X-Content-Type-Options: nosniff",
        "Cross-Origin-Resource-Policy: same-origin",
        "X-Frame-Options: DENY",
        "Connection: close",
    ]
    assert rest == body


# One reply of each kind the frame writes; every one carries the fixed header
# set in order, the standard reason phrase and an exact Content-Length.
@pytest.mark.parametrize(
    "method, path, token, headers, status, content_type",
    [
        ("GET", "/", False, [], 200, "text/html; charset=utf-8"),
        ("GET", "/control/bootstrap.js", False, [], 200, "text/javascript; charset=utf-8"),
        ("GET", "/control/app.js", False, [], 200, None),
        ("GET", "/api/app/info", True, [], 200, "application/json; charset=utf-8"),
        ("GET", "/api/app/info", False, [], 403, "application/json; charset=utf-8"),
        ("GET", "/api/health", False, [("Host", "localhost")], 403, "application/json; charset=utf-8"),
        ("POST", "/", False, [], 405, "application/json; charset=utf-8"),
        ("GET", "/nothing", False, [], 404, "application/json; charset=utf-8"),
        ("GET", "/api/app/update/check", True, [], 409, "application/json; charset=utf-8"),
        ("POST", "/api/app/network-mode", True, [("Content-Length", "abc")], 400, "application/json; charset=utf-8"),
        ("POST", "/api/app/network-mode", True, [], 500, "application/json; charset=utf-8"),
    ],
)
def test_every_reply_has_the_fixed_header_set(host, method, path, token, headers, status, content_type):
    body = b"[1]" if status == 500 else None
    reply = host.request(method, path, headers=headers, body=body, token=token)
    assert reply.status_line == f"HTTP/1.1 {status} {http.HTTPStatus(status).phrase}"
    assert [name for name, _ in reply.headers] == HEADER_ORDER
    assert reply.header("Content-Length") == str(len(reply.body))
    if content_type:
        assert reply.header("Content-Type") == content_type
    assert reply.header("Connection") == "close"


def test_one_request_per_connection(host):
    one = build_request("GET", "/api/health", host.port, [("Connection", "keep-alive")])
    with connect(host.port, one + one) as sock:
        data = read_until_closed(sock)
    assert data.count(b"HTTP/1.1 ") == 1
    assert Reply(data).status == 200


def _head(port, request_line="GET /api/health HTTP/1.1", headers=()):
    lines = [request_line, f"Host: 127.0.0.1:{port}", *headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


# The layer answers these itself, before the Host check and the frame.
@pytest.mark.parametrize(
    "make, status",
    [
        (lambda p: b"HELLO\r\n\r\n", 400),
        (lambda p: _head(p, "GET /api/health HTTX/1.1"), 400),
        (lambda p: _head(p, headers=["No colon here"]), 400),
        (lambda p: _head(p, "GET /" + "a" * 70000 + " HTTP/1.1"), 414),
        (lambda p: _head(p, headers=["X-Long: " + "a" * 70000]), 431),
        (lambda p: _head(p, headers=[f"X-N{i}: {i}" for i in range(100)]), 431),
        (lambda p: _head(p, headers=[f"X-N{i}: {i}" for i in range(99)]), 200),
        (lambda p: _head(p, "PUT /api/health HTTP/1.1"), 501),
        (lambda p: _head(p, "HEAD /api/health HTTP/1.1"), 501),
        (lambda p: _head(p, "DELETE /control/app.js HTTP/1.1"), 501),
        (lambda p: b"PUT / HTTP/1.1\r\nHost: evil\r\n\r\n", 501),
        (lambda p: _head(p, headers=["X-Note: a\x00b"]), 400),
        (lambda p: _head(p, "GET /api/app/info HTTP/1.1", headers=["X-Tavix-Local-Token: a\x1bb"]), 400),
        (lambda p: _head(p, headers=["X-Note: a\tb"]), 200),
    ],
    ids=["one-word", "bad-version", "no-colon", "long-line", "long-header", "101-headers", "100-headers",
         "put", "head", "delete", "put-bad-host", "nul-in-value", "escape-in-value", "tab-in-value"],
)
def test_layer_refuses_bad_heads_and_methods(host, make, status):
    assert exchange_tolerant(host.port, make(host.port)).status == status
    assert host.request("GET", "/api/health", token=False).status == 200


def test_expect_100_continue_gets_interim_reply(host):
    body = b'{"enabled": true}'
    head = build_request(
        "POST",
        "/api/app/network-mode",
        host.port,
        [("X-Tavix-Local-Token", host.token), ("Expect", "100-continue"), ("Content-Length", str(len(body)))],
    )
    with connect(host.port, head, timeout=10) as sock:
        interim = b""
        while b"\r\n\r\n" not in interim:
            chunk = sock.recv(4096)
            assert chunk, "closed before the interim reply"
            interim += chunk
        first, _, rest = interim.partition(b"\r\n\r\n")
        assert re.match(rb"HTTP/1\.1 100 ", first)
        sock.sendall(body)
        final = Reply(rest + read_until_closed(sock))
    assert final.status == 200
    assert final.body == one_line({"ok": True, "enabled": True})


def test_unfinished_head_is_closed_after_its_time_limit(host):
    # One header line every two seconds: the limit covers the whole head,
    # not each pause or line, or a slow sender would hold its thread forever.
    started = time.monotonic()
    sock = connect(host.port, f"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:{host.port}\r\n".encode())
    data = None
    with sock:
        while time.monotonic() - started < 60:
            if readable_within(sock, 2.0):
                data = read_until_closed(sock)
                break
            try:
                sock.sendall(b"X-Slow: a\r\n")
            except (BrokenPipeError, ConnectionResetError):
                data = b""
                break
    elapsed = time.monotonic() - started
    assert data is not None, "host kept the unfinished head open for a minute"
    assert 25 <= elapsed <= 45
    assert not data.startswith(b"HTTP/1.1 200")
    assert host.request("GET", "/api/health", token=False).status == 200


def _mid_body(host, finish):
    sock = partial_post(host.port, "/api/app/network-mode", host.token, 1000, b'{"enabled": true')
    # A moment for the host to take the request in; leaving earlier is the
    # plain case, which passes all the same.
    time.sleep(0.3)
    finish(sock)


def _abandon_reply(host, finish):
    sock = connect(host.port, build_request("GET", "/control/big.bin", host.port))
    sock.recv(1024)
    finish(sock)


# The host runs with an idle limit of -1, so it stops at the first 5-second
# tick exactly when no request is left in flight: a leaked in-flight count
# keeps it running.
@pytest.mark.parametrize("leave", [_mid_body, _abandon_reply], ids=["mid-body", "mid-reply"])
@pytest.mark.parametrize("finish", [socket.socket.close, reset_close], ids=["close", "reset"])
def test_client_gone_midway_leaves_host_serving(start_host, bundle, leave, finish):
    binary = bundle(files={"big.bin": b"\0" * (32 << 20)})
    host = start_host("--idle-timeout", "-1", binary=binary)
    started = time.monotonic()
    leave(host, finish)
    assert host.request("GET", "/api/health", token=False).status == 200
    assert host.request("GET", "/api/app/info").status == 200
    status = wait_exit(host.proc, 10)
    elapsed = time.monotonic() - started
    assert status == 0, "host did not stop at its idle tick: a request stayed in flight"
    assert 4.5 <= elapsed <= 9


def test_body_cut_short_is_refused_not_used(host):
    # A whole JSON object arrives, but less than announced: the route must
    # not act on it.
    sock = partial_post(host.port, "/api/app/network-mode", host.token, 100, b'{"enabled": true}')
    with sock:
        sock.shutdown(socket.SHUT_WR)
        reply = Reply(read_until_closed(sock))
    assert reply.status == 400 and reply.json()["ok"] is False
    assert host.request("GET", "/api/app/network-mode").json()["enabled"] is False
