"""The account relay against a real HTTPS cloud on loopback: the local
shortcuts, what crosses the relay in each direction, and how failures of the
cloud reach the console."""

import hashlib
import http.cookiejar
import stat
import threading
import time

import pytest

from conftest import WINDOWS
from fakecloud import Reply, fake_cloud, json_reply, stream_bytes, stream_sha256  # noqa: F401
from host_helpers import eventually

TIMEOUT_TEXT = "请求超时，请核对连接和设备状态后重试"
MAX_BODY = 16 * 1024 * 1024
SEND_HEADERS = ["Server", "Date", "Content-Type", "Content-Length", "Cache-Control", "X-Content-Type-Options",
                "Cross-Origin-Resource-Policy", "X-Frame-Options", "Connection"]
ECHO = Reply(200, [("Content-Type", "application/json")], b'{"ok": true, "from": "cloud"}')


def write_login(data_dir, expires_in=86400):
    """A cookie file with a live login, written by Python's own LWP jar."""
    data_dir.mkdir(parents=True, exist_ok=True)
    jar = http.cookiejar.LWPCookieJar(str(data_dir / "cloud-cookies.txt"))
    jar.set_cookie(http.cookiejar.Cookie(
        0, "__Host-tavix_control", "login-1", None, False, "cloud.tavix.localhost", False, False, "/", True, True,
        int(time.time()) + expires_in, False, None, None, {"HttpOnly": None}))
    jar.save(ignore_discard=True)


@pytest.fixture
def start(start_host, tmp_path):
    """start(network=True, login=False) -> host with network mode set."""
    count = iter(range(100))

    def run(network=True, login=False):
        data_dir = tmp_path / f"cloud-data-{next(count)}"
        if login:
            write_login(data_dir)
        host = start_host(data_dir=data_dir)
        if network:
            reply = host.request("POST", "/api/app/network-mode", body={"enabled": True})
            assert reply.json() == {"ok": True, "enabled": True}
        return host
    return run


LOCAL_SESSION = {"ok": True, "logged_in": False, "desktop": True}
RELAYED = "relayed"


@pytest.mark.parametrize("network, login, method, path, expected", [
    (False, True, "GET", "/api/web/session", (200, LOCAL_SESSION)),
    (False, False, "GET", "/api/web/session", (200, LOCAL_SESSION)),
    (True, False, "GET", "/api/web/session", (200, LOCAL_SESSION)),
    (True, True, "GET", "/api/web/session", RELAYED),
    (False, False, "POST", "/api/web/session", (409, {"ok": False, "error": "请先开启联网"})),
    (False, False, "POST", "/api/web/logout", (200, {"ok": True})),
    (True, False, "POST", "/api/web/logout", (200, {"ok": True})),
    (False, True, "POST", "/api/web/logout", (409, {"ok": False, "error": "请先开启联网"})),
    (True, True, "POST", "/api/web/logout", RELAYED),
    (False, False, "GET", "/api/web/logout", (409, {"ok": False, "error": "请先开启联网"})),
    (True, False, "GET", "/api/web/logout", RELAYED),
    (False, False, "GET", "/api/desktop/pair/status", (409, {"ok": False, "error": "请先开启联网"})),
    (True, False, "GET", "/api/desktop/pair/status?x=1", RELAYED),
    (True, True, "GET", "/api/web", (404, {"ok": False, "error": "Unknown desktop endpoint"})),
    (True, True, "GET", "/api/desktop/pair/status/", (404, {"ok": False, "error": "Unknown desktop endpoint"})),
    (True, True, "POST", "/api/desktop/pair", (404, {"ok": False, "error": "Unknown desktop endpoint"})),
])
def test_shortcuts_and_refusals_by_network_mode_and_login(start, fake_cloud, network, login, method, path, expected):
    fake_cloud.on("*", "*", ECHO)
    host = start(network=network, login=login)
    reply = host.request(method, path, body=b"" if method == "POST" else None)
    if expected == RELAYED:
        assert (reply.status, reply.json()) == (200, {"ok": True, "from": "cloud"})
        (seen,) = fake_cloud.requests
        assert (seen.method, seen.target) == (method, path)
    else:
        assert (reply.status, reply.json()) == expected
        assert fake_cloud.requests == []


@pytest.mark.parametrize("target", [
    "/api/web/a/../b",
    "/api/web/%2e%2e/b",
    "/api/web/%2E%2E",
    "/api/web/a%5Cb",
    "/api/web/a\\b",
    "//cloud.tavix.localhost/api/web/x",
    "https://cloud.tavix.localhost/api/web/x",
])
def test_refused_targets(start, fake_cloud, target):
    fake_cloud.on("*", "*", ECHO)
    host = start()
    reply = host.request("GET", target)
    assert (reply.status, reply.json()) == (400, {"ok": False, "error": "Invalid cloud path"})
    assert fake_cloud.requests == []


@pytest.mark.parametrize("target", [
    "/api/web/./b",
    "/api/web/items?page=2&q=%20x",
    "/api/web/a..b/..c?x=../y",
    "/api/web/%E4%BD%A0?q=%E4%BD%A0&r=+",
    "/api/desktop/pair/status?x=1",
])
def test_targets_reach_the_cloud_byte_for_byte(start, fake_cloud, target):
    fake_cloud.on("*", "*", ECHO)
    host = start()
    assert host.request("GET", target).status == 200
    (seen,) = fake_cloud.requests
    assert seen.target == target


def names(headers):
    return [name.lower() for name, _ in headers]


@pytest.mark.parametrize("method, console_headers, body, expected_extra", [
    ("POST",
     [("Content-Type", "application/json"), ("X-Tavix-CSRF", "csrf-1"), ("X-Tavix-CSRF", "second")],
     b'{"user": "\xe4\xbd\xa0"}',
     [("Content-Type", "application/json"), ("X-Tavix-CSRF", "csrf-1")]),
    ("POST", [("X-Tavix-CSRF", ""), ("Content-Type", "")], b"a=1&b=2",
     [("Content-Type", "application/x-www-form-urlencoded")]),
    ("GET", [("X-Tavix-CSRF", "c")], None, [("X-Tavix-CSRF", "c")]),
    ("GET", [("Content-Type", "text/plain")], b"body on a GET", [("Content-Type", "text/plain")]),
])
def test_only_the_fixed_headers_and_two_console_headers_cross(start, fake_cloud, method, console_headers, body,
                                                               expected_extra):
    fake_cloud.on("*", "*", ECHO)
    host = start()
    noise = [("Cookie", "console=secret"), ("Origin", f"http://127.0.0.1:{host.port}"),
             ("Referer", f"http://127.0.0.1:{host.port}/control/"), ("User-Agent", "Browser/1.0"),
             ("Accept", "text/html"), ("X-Other", "x"), ("Authorization", "Bearer console")]
    reply = host.request(method, "/api/web/me?x=1", headers=noise + console_headers, body=body)
    assert reply.status == 200
    (seen,) = fake_cloud.requests
    assert seen.method == method
    assert seen.body == (body or b"")
    base = fake_cloud.base
    fixed = [("Accept", "application/json"), ("Origin", base), ("Referer", base + "/control/"),
             ("User-Agent", "Tavix-LAN-Control/1.3.035")]
    wanted = {name.lower() for name, _ in fixed + expected_extra}
    assert [(n, v) for n, v in seen.headers if n.lower() in wanted] == fixed + expected_extra
    # Nothing else of the console's: only what the HTTP client itself adds.
    assert set(names(seen.headers)) - wanted <= {"host", "content-length"}
    for name in ("cookie", "x-tavix-local-token", "x-other", "authorization"):
        assert name not in names(seen.headers)


def test_answers_come_back_in_status_body_and_type_only(start, fake_cloud):
    host = start()
    fake_cloud.on("GET", "/api/web/denied", json_reply(401, {"ok": False, "error": "login required"}))
    fake_cloud.on("GET", "/api/web/untyped", Reply(200, [], b'{"bare": 1}'))
    fake_cloud.on("GET", "/api/web/page", Reply(503, [("Content-Type", "text/html; charset=utf-8"),
                                                       ("X-Cloud", "1")], "<p>维护</p>".encode()))
    cases = [
        ("/api/web/denied", 401, b'{"ok": false, "error": "login required"}', "application/json"),
        ("/api/web/untyped", 200, b'{"bare": 1}', "application/json"),
        ("/api/web/page", 503, "<p>维护</p>".encode(), "text/html; charset=utf-8"),
    ]
    for target, status, body, content_type in cases:
        reply = host.request("GET", target)
        assert (reply.status, reply.body, reply.header("Content-Type")) == (status, body, content_type), target
        assert [name for name, _ in reply.headers] == SEND_HEADERS


def test_cloud_answer_cannot_add_lines_to_the_reply(start, fake_cloud):
    host = start()
    fake_cloud.on("GET", "/api/web/split", Reply(200, [("Content-Type", "text/html\rSet-Cookie: evil=1")], b"{}"))
    fake_cloud.on("GET", "/api/web/upgrade", Reply(101, [("Content-Type", "text/plain")], b"{}"))
    reply = host.request("GET", "/api/web/split")
    assert (reply.status, reply.body, reply.header("Content-Type")) == (200, b"{}", "application/json")
    assert b"evil" not in reply.raw
    assert [name for name, _ in reply.headers] == SEND_HEADERS
    reply = host.request("GET", "/api/web/upgrade")
    assert reply.status == 500 and reply.json() == {"ok": False, "error": "本地服务暂时不可用，请重试"}


def test_redirect_is_relayed_without_location_and_its_cookie_is_kept(start, fake_cloud):
    host = start()
    fake_cloud.on("POST", "/api/web/login", Reply(302, [
        ("Location", "https://elsewhere.example/"),
        ("Set-Cookie", "__Host-tavix_control=fresh; Path=/; Secure; HttpOnly; Max-Age=3600"),
        ("Content-Type", "text/plain")], b"moved"))
    fake_cloud.on("GET", "/api/web/session", json_reply(200, {"ok": True, "logged_in": True}))

    reply = host.request("POST", "/api/web/login", body=b"{}")
    assert (reply.status, reply.body, reply.header("Content-Type")) == (302, b"moved", "text/plain")
    assert reply.header("Location") is None and reply.header("Set-Cookie") is None
    assert [r.target for r in fake_cloud.requests] == ["/api/web/login"]  # not followed

    cookie_file = host.data_dir / "cloud-cookies.txt"
    if not WINDOWS:  # (there the user's profile folders are private)
        assert stat.S_IMODE(cookie_file.stat().st_mode) == 0o600
    jar = http.cookiejar.LWPCookieJar(str(cookie_file))
    jar.load(ignore_discard=True)
    (saved,) = list(jar)
    assert (saved.name, saved.value, saved.domain, saved.path, saved.secure) == (
        "__Host-tavix_control", "fresh", "cloud.tavix.localhost", "/", True)
    assert saved.has_nonstandard_attr("HttpOnly")

    # Now there is a login: the session call is relayed with the new cookie.
    reply = host.request("GET", "/api/web/session")
    assert reply.json() == {"ok": True, "logged_in": True}
    assert fake_cloud.requests[-1].header("Cookie") == "__Host-tavix_control=fresh"


def test_the_cloud_can_delete_the_login(start, fake_cloud):
    host = start(login=True)
    fake_cloud.on("POST", "/api/web/logout", json_reply(200, {"ok": True, "bye": 1}, headers=[
        ("Set-Cookie", "__Host-tavix_control=; Path=/; Secure; Max-Age=0")]))
    assert host.request("POST", "/api/web/logout", body=b"").json() == {"ok": True, "bye": 1}
    assert fake_cloud.requests[0].header("Cookie") == "__Host-tavix_control=login-1"
    # Logged out: the shortcuts answer locally again and the file is empty.
    assert host.request("GET", "/api/web/session").json() == LOCAL_SESSION
    assert host.request("POST", "/api/web/logout", body=b"").json() == {"ok": True}
    assert len(fake_cloud.requests) == 1
    assert (host.data_dir / "cloud-cookies.txt").read_text() == "#LWP-Cookies-2.0\n"


@pytest.mark.parametrize("size, relayed", [(MAX_BODY, True), (MAX_BODY + 1, False), (MAX_BODY + 5_000_000, False)])
def test_answer_size_limit(start, fake_cloud, size, relayed):
    host = start()
    fake_cloud.on("GET", "/api/web/big", lambda req: Reply(
        200, [("Content-Type", "application/octet-stream"), ("Set-Cookie", "big=1; Path=/; Secure; Max-Age=600")],
        stream_bytes(size), length=size))
    fake_cloud.on("GET", "/api/web/next", ECHO)
    reply = host.request("GET", "/api/web/big", timeout=60)
    cookie_file = host.data_dir / "cloud-cookies.txt"
    if relayed:
        assert reply.status == 200
        assert len(reply.body) == size
        assert hashlib.sha256(reply.body).hexdigest() == stream_sha256(size)
        assert "big=1" in cookie_file.read_text()
    else:
        assert (reply.status, reply.json()) == (400, {"ok": False, "error": "Cloud response too large"})
        # The refused answer's cookie is kept but not saved until the next answer.
        assert not cookie_file.exists()
        assert host.request("GET", "/api/web/next").status == 200
        assert fake_cloud.requests[-1].header("Cookie") == "big=1"
        assert "big=1" in cookie_file.read_text()


def test_oversized_answer_without_length(start, fake_cloud):
    host = start()
    fake_cloud.on("GET", "/api/web/big", lambda req: Reply(200, [], stream_bytes(MAX_BODY + 1)))
    reply = host.request("GET", "/api/web/big", timeout=60)
    assert (reply.status, reply.json()) == (400, {"ok": False, "error": "Cloud response too large"})


def test_cloud_failures(start, fake_cloud):
    host = start()
    fake_cloud.on("GET", "/api/web/garbage", b"this is not HTTP at all\r\n\r\n")
    fake_cloud.on("GET", "/api/web/hangup", b"")
    fake_cloud.on("GET", "/api/web/ok", ECHO)

    reply = host.request("GET", "/api/web/garbage")
    assert (reply.status, reply.json()) == (500, {"ok": False, "error": "本地服务暂时不可用，请重试"})

    reply = host.request("GET", "/api/web/hangup")
    assert reply.status == 502 and reply.json()["ok"] is False

    with fake_cloud.untrusted():
        reply = host.request("GET", "/api/web/ok")
    assert reply.status == 502 and reply.json()["ok"] is False
    assert "/api/web/ok" not in [r.path for r in fake_cloud.requests]
    if not WINDOWS:
        # OpenSSL refuses the certificate within the handshake (WinHTTP
        # checks it once the handshake is done, so the peer sees none fail).
        # The fake cloud's thread counts the refused handshake a moment
        # after the host has already answered.
        eventually(lambda: fake_cloud.tls_failures >= 1, "the refused handshake counted")

    with fake_cloud.offline():
        reply = host.request("GET", "/api/web/ok")
    assert reply.status == 502 and reply.json()["ok"] is False
    assert len(reply.json()["error"]) <= 180

    assert [r.target for r in fake_cloud.requests] == ["/api/web/garbage", "/api/web/hangup"]
    assert not (host.data_dir / "cloud-cookies.txt").exists()  # no answer, no save
    assert host.request("GET", "/api/web/ok").status == 200


def test_waits_get_20_seconds_and_posts_longer(start, fake_cloud):
    host = start()
    fake_cloud.on("GET", "/api/web/slow", Reply(200, [("Content-Type", "application/json")], b"{}", delay=21))
    fake_cloud.on("POST", "/api/web/slow", Reply(200, [("Content-Type", "application/json")], b'{"late": 1}',
                                                 delay=23))
    replies = {}

    def call(method):
        replies[method] = host.request(method, "/api/web/slow", body=b"x" if method == "POST" else None, timeout=60)

    threads = [threading.Thread(target=call, args=(m,)) for m in ("GET", "POST")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert (replies["GET"].status, replies["GET"].json()) == (504, {"ok": False, "error": TIMEOUT_TEXT})
    assert (replies["POST"].status, replies["POST"].json()) == (200, {"late": 1})


def test_bad_request_bodies_are_refused_before_the_cloud(start, fake_cloud):
    fake_cloud.on("*", "*", ECHO)
    host = start()
    for length, error in (("abc", "Invalid request length"), ("-1", "Request body too large"),
                          (str(MAX_BODY + 1), "Request body too large")):
        reply = host.request("POST", "/api/web/x", headers=[("Content-Length", length)])
        assert (reply.status, reply.json()) == (400, {"ok": False, "error": error})
    assert fake_cloud.requests == []


def test_a_trickled_answer_ends_a_get_at_60_seconds_and_lets_a_post_finish(start, fake_cloud):
    host = start()
    # A byte every 2 s keeps each wait short; the whole answer takes 72 s.
    late = b'{"late": 1}'
    fake_cloud.on("*", "/api/web/trickle", lambda request: Reply(
        200, [("Content-Type", "application/json")], [b" "] * 35 + [late], length=35 + len(late),
        chunk_delay=2.0))
    replies = {}

    def call(method):
        started = time.monotonic()
        reply = host.request(method, "/api/web/trickle", body=b"x" if method == "POST" else None, timeout=120)
        replies[method] = reply, time.monotonic() - started

    threads = [threading.Thread(target=call, args=(m,)) for m in ("GET", "POST")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    (get, get_took), (post, post_took) = replies["GET"], replies["POST"]
    assert (get.status, get.json()) == (504, {"ok": False, "error": TIMEOUT_TEXT})
    assert 55 < get_took < 60 + 20  # room for a loaded machine
    assert (post.status, post.json()) == (200, {"late": 1})
    assert post_took > 70
