"""Clients that send what browsers and hostile programs send: heads cut into
pieces, endless folded lines, more idle connections than the host has
descriptors, bodies that trickle. None of it may hang a thread without a
bound or end the host."""

import os
import resource
import socket
import time

import pytest

from conftest import Reply, build_request
from host_helpers import connect, eventually, partial_post, read_until_closed, readable_within


def _host_line(port):
    return f"Host: 127.0.0.1:{port}\r\n"


def _long_request_line(length):
    """A request line for /api/health of exactly `length` bytes, without its line end."""
    fixed = len("GET /api/health? HTTP/1.1")
    return f"GET /api/health?{'a' * (length - fixed)} HTTP/1.1"


# Each head is sent in the pieces shown, with a pause between them, so the
# host's reads see them apart.
@pytest.mark.parametrize(
    "pieces",
    [
        lambda p: ["GET /api/health HTTP/1.1\r\n", _host_line(p) + "\r\n"],
        lambda p: ["GET /api/health HTTP/1.1\r\nX: y\r\n", _host_line(p) + "\r\n"],
        lambda p: ["GET /api/he", "alth HTTP/1.1\r", "\n" + _host_line(p), "\r\n"],
        # the first line ends exactly where one read of the host ends
        lambda p: [_long_request_line(16382) + "\r\n" + _host_line(p) + "\r\n"],
        lambda p: [_long_request_line(65534) + "\r\n" + _host_line(p) + "\r\n"],
        lambda p: [_long_request_line(65534) + "\r\n", _host_line(p) + "\r\n"],
    ],
    ids=["after-request-line", "after-a-header", "mid-line", "line-ends-at-read-size",
         "longest-request-line", "longest-request-line-then-host"],
)
def test_head_in_pieces_is_read_as_one(host, pieces):
    with connect(host.port, timeout=10) as sock:
        for piece in pieces(host.port):
            sock.sendall(piece.encode())
            time.sleep(0.3)
        reply = Reply(read_until_closed(sock))
    assert reply.status == 200
    assert reply.json()["instance"] == host.record["instance"]


def test_endless_folded_header_is_refused(host):
    sock = connect(host.port, f"GET /api/health HTTP/1.1\r\n{_host_line(host.port)}X: a\r\n".encode(),
                   timeout=10)
    fold = b" " + b"A" * 1000 + b"\r\n"
    sent = 0
    with sock:
        try:
            while sent < (8 << 20) and not readable_within(sock, 0):
                sock.sendall(fold * 64)
                sent += len(fold) * 64
        except (BrokenPipeError, ConnectionResetError):
            pass
        reply = Reply(read_until_closed(sock))
    assert reply.status == 431
    assert host.request("GET", "/api/health", token=False).status == 200


def _health_answered(host, what):
    eventually(lambda: host.request("GET", "/api/health", token=False, timeout=3).status == 200,
               what, ignore=OSError)


# Connections that send nothing, or one byte of a head and no more: either
# kind, however many, must not keep the console out.
@pytest.mark.parametrize("first", [b"", b"G"], ids=["silent", "one-byte"])
def test_more_unfinished_heads_than_descriptors(host, first):
    # The host raised its own soft limit at start; this takes it down to 64.
    resource.prlimit(host.proc.pid, resource.RLIMIT_NOFILE, (64, 64))
    silent = [connect(host.port, first, timeout=10) for _ in range(500)]
    try:
        # The oldest unfinished ones make room: the console is still answered.
        _health_answered(host, "health answered beside 500 unfinished heads")
        assert host.alive(), "running out of descriptors ended the host"
    finally:
        for sock in silent:
            sock.close()
    _health_answered(host, "health answered again")
    assert host.alive()
    assert not (host.data_dir / "startup-error.log").exists()


def test_connection_past_the_descriptor_limit_hears_a_close(host):
    # Connections that have begun their heads are no silent ones; enough of
    # them use up every descriptor.
    resource.prlimit(host.proc.pid, resource.RLIMIT_NOFILE, (64, 64))
    started = [connect(host.port, b"GET /api/health HTTP/1.1\r\n", timeout=10) for _ in range(80)]
    try:
        request = f"GET /api/health HTTP/1.1\r\n{_host_line(host.port)}\r\n".encode()
        with connect(host.port, request, timeout=10) as late:
            # Closed at once instead of waiting in the queue for a descriptor
            # (or answered, where one was free after all).
            assert readable_within(late, 10), "a connection past the limit was left waiting"
            reply = read_until_closed(late)
            assert reply == b"" or Reply(reply).status == 200
        assert host.alive()
    finally:
        for sock in started:
            sock.close()
    _health_answered(host, "health answered again")


def test_trickling_body_is_cut_at_its_overall_limit(host):
    # 1 KiB announced, one byte a second: each pause is short, but the whole
    # body must arrive within about 30 s.
    started = time.monotonic()
    sock = partial_post(host.port, "/api/app/network-mode", host.token, 1024, b"{")
    reply = None
    with sock:
        while time.monotonic() - started < 60:
            if readable_within(sock, 1.0):
                reply = Reply(read_until_closed(sock))
                break
            try:
                sock.sendall(b" ")
            except (BrokenPipeError, ConnectionResetError):
                break
    elapsed = time.monotonic() - started
    assert reply is not None, "a trickling body held its thread for a minute"
    assert 25 <= elapsed <= 45
    assert reply.status == 400 and reply.json()["error"] == "Request body incomplete"


def _fetch_slowly(port, path, while_sending=lambda: None):
    """GET `path` with a small receive window, doing `while_sending` once the
    reply has begun; gives the reply's head and the body bytes that came."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.settimeout(60)
    sock.connect(("127.0.0.1", port))
    with sock:
        sock.sendall(build_request("GET", path, port))
        first = sock.recv(4096)
        while_sending()
        data = first + read_until_closed(sock)
    head, _, body = data.partition(b"\r\n\r\n")
    return Reply(head + b"\r\n\r\n"), body


def _replace_by_rename(path):
    fresh = path.with_name(path.name + ".new")
    fresh.write_bytes(b"n" * 1024)
    os.replace(fresh, path)


def _cut_in_place(path):
    with open(path, "r+b") as file:
        file.truncate(1 << 20)


# Far larger than any socket buffer: the reply is sent from the file as the
# client takes it, never held whole.
@pytest.mark.parametrize("change", [None, _replace_by_rename, _cut_in_place],
                         ids=["unchanged", "replaced", "cut-short"])
def test_large_file_arrives_whole_or_ends_cleanly(start_host, bundle, change):
    payload = os.urandom(24 << 20)
    binary = bundle(files={"big.bin": payload})
    host = start_host(binary=binary)
    path = binary.parent / "resources" / "big.bin"
    head, body = _fetch_slowly(host.port, "/control/big.bin",
                               (lambda: change(path)) if change else lambda: None)
    assert head.status == 200
    assert int(head.header("Content-Length")) == len(payload)
    if change is _cut_in_place:
        # The reply ends, short of its length, so the client sees it cut.
        # Bytes already handed to the system may show the cut (the system
        # sends from the file's pages), but the part that stayed is the file's.
        assert len(body) < len(payload)
        kept = min(len(body), 1 << 20)
        assert body[:kept] == payload[:kept]
    else:
        # What was opened is what is sent.
        assert body == payload
    assert host.request("GET", "/api/health", token=False).status == 200


def test_requests_waiting_for_their_bodies_hold_up_no_other(host):
    # A worker that has just answered waits idle for the next request; a
    # burst of requests that each wait for a body must each get a worker,
    # so the one whose body comes is answered at once.
    assert host.request("GET", "/api/app/info").status == 200
    head = build_request("POST", "/api/app/network-mode", host.port,
                         headers=[("X-Tavix-Local-Token", host.token), ("Content-Length", "17")])
    waiting = [connect(host.port, timeout=10) for _ in range(6)]
    try:
        for sock in waiting:
            sock.sendall(head)
        last = waiting[-1]
        last.sendall(b'{"enabled": true}')
        reply = Reply(read_until_closed(last))
        assert reply.status == 200 and reply.json() == {"ok": True, "enabled": True}
    finally:
        for sock in waiting:
            sock.close()
