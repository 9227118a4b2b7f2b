"""Dispatch order, the API route table, the application endpoints and the
console files."""

import os
import time

import pytest

from conftest import READY, WINDOWS, Host, make_bundle, program_path, spawn_ran
from host_helpers import health_body, one_line, partial_post, wait_exit

UNKNOWN = one_line({"ok": False, "error": "Unknown desktop endpoint"})
NOT_FOUND = one_line({"error": "Not found"})
NOT_ALLOWED = one_line({"error": "Method not allowed"})
GATE = one_line({"ok": False, "error": "Local application session required"})
OFFLINE = one_line({"ok": False, "error": "请先开启联网"})
KEEPALIVE = one_line({"ok": True, "version": "1.3.035"})
INFO = one_line(
    {"ok": True, "app": "Tavix LAN Control", "version": "1.3.035", "frontend_version": "1.2.166",
     "channel": "stable", "published": True}
)
# What the console checks files against: 3 MiB through the relay both ways,
# 16 MiB for other request bodies.
LIMITS = one_line(
    {"ok": True, "relay_request_bytes": 3145728, "relay_answer_bytes": 3145728,
     "request_body_bytes": 16777216}
)
HEALTH = "health"
INDEX = "index"
SCRIPT = "script"


@pytest.mark.parametrize(
    "method, target, token, status, expected",
    [
        ("GET", "/api/health", False, 200, HEALTH),
        ("GET", "/api/health?x=1", False, 200, HEALTH),
        ("GET", "http://127.0.0.1:{port}/api/health", False, 200, HEALTH),
        ("POST", "/api/health", False, 403, GATE),
        ("POST", "/api/health", True, 404, UNKNOWN),
        ("GET", "/control/bootstrap.js", False, 200, SCRIPT),
        ("POST", "/control/bootstrap.js", True, 405, NOT_ALLOWED),
        ("POST", "/", False, 405, NOT_ALLOWED),
        ("POST", "/index.html", False, 405, NOT_ALLOWED),
        ("POST", "/control/app.js", False, 405, NOT_ALLOWED),
        ("POST", "/nothing", False, 405, NOT_ALLOWED),
        ("GET", "/api", True, 404, NOT_FOUND),
        ("GET", "/apix/app/info", True, 404, NOT_FOUND),
        ("GET", "/api/app%2Finfo", True, 404, UNKNOWN),
        ("GET", "/api/%61pp/info", True, 404, UNKNOWN),
        ("GET", "/%63ontrol/", False, 404, NOT_FOUND),
        ("GET", "/nothing", False, 404, NOT_FOUND),
        ("GET", "/Control/", False, 404, NOT_FOUND),
        ("GET", "/", False, 200, INDEX),
        ("GET", "/control", False, 200, INDEX),
        ("GET", "/control/", False, 200, INDEX),
        ("GET", "/index.html", False, 200, INDEX),
        ("GET", "/index.html?v=3", False, 200, INDEX),
    ],
)
def test_dispatch_order(host, method, target, token, status, expected):
    reply = host.request(method, target.format(port=host.port), token=token)
    assert reply.status == status
    if expected == HEALTH:
        assert reply.body == one_line(health_body(host.record["instance"]))
    elif expected == INDEX:
        index = host.request("GET", "/control/index.html", token=False)
        assert index.status == 200 and reply.body == index.body
        assert reply.header("Content-Type") == "text/html; charset=utf-8"
    elif expected == SCRIPT:
        assert reply.body.startswith(b"window.TAVIX_LOCAL={")
    else:
        assert reply.body == expected


@pytest.mark.parametrize(
    "method, path, body, expected",
    [
        ("GET", "/api/app/info", None, INFO),
        ("GET", "/api/app/info?v=3", None, INFO),
        ("POST", "/api/app/info", None, UNKNOWN),
        ("GET", "/api/app/limits", None, LIMITS),
        ("POST", "/api/app/limits", b"{}", UNKNOWN),
        ("GET", "/api/app/keepalive", None, KEEPALIVE),
        ("POST", "/api/app/keepalive", None, KEEPALIVE),
        ("POST", "/api/app/keepalive", b"ignored body", KEEPALIVE),
        ("GET", "/api/app/network-mode", None, one_line({"ok": True, "enabled": False})),
        ("POST", "/api/app/update/check", None, UNKNOWN),
        ("GET", "/api/local/discovery/stop", None, UNKNOWN),
        ("GET", "/api/app/update/check", None, OFFLINE),
        ("POST", "/api/app/update/install", None, OFFLINE),
        ("GET", "/api/web/me", None, OFFLINE),
        ("POST", "/api/web/login", b"{}", OFFLINE),
        ("GET", "/api/web/logout", None, OFFLINE),
        ("POST", "/api/web/session", None, OFFLINE),
        ("GET", "/api/desktop/pair/status", None, OFFLINE),
        ("POST", "/api/desktop/pair/status", None, OFFLINE),
        ("GET", "/api/desktop/pair/statusx", None, UNKNOWN),
        ("GET", "/api/web", None, UNKNOWN),
        ("GET", "/api/nothing", None, UNKNOWN),
    ],
)
def test_api_route_table(host, method, path, body, expected):
    reply = host.request(method, path, body=body)
    assert reply.body == expected
    assert reply.status == {INFO: 200, KEEPALIVE: 200, UNKNOWN: 404, OFFLINE: 409}.get(expected, 200)


def _padded(text, size):
    return text.encode() + b" " * (size - len(text))


# Each case starts with network mode on, so "off" and "unchanged" differ.
@pytest.mark.parametrize(
    "headers, body, status, expected, after",
    [
        ([], b'{"enabled": true}', 200, {"ok": True, "enabled": True}, True),
        ([], b'{"enabled": false}', 200, {"ok": True, "enabled": False}, False),
        ([], b'{"enabled": "true"}', 200, {"ok": True, "enabled": False}, False),
        ([], b'{"enabled": 1}', 200, {"ok": True, "enabled": False}, False),
        ([], b'{"other": true}', 200, {"ok": True, "enabled": False}, False),
        ([], None, 200, {"ok": True, "enabled": False}, False),
        ([("Content-Length", "0")], None, 200, {"ok": True, "enabled": False}, False),
        ([], _padded('{"enabled": true}', 1024), 200, {"ok": True, "enabled": True}, True),
        ([], _padded('{"enabled": false}', 1025), 400, {"ok": False, "error": "Request body too large"}, True),
        ([("Content-Length", "99999999999999999999999")], None, 400,
         {"ok": False, "error": "Request body too large"}, True),
        ([("Content-Length", "-1")], None, 400, {"ok": False, "error": "Request body too large"}, True),
        ([("Content-Length", "abc")], None, 400, {"ok": False, "error": "Invalid request length"}, True),
        ([("Content-Length", "")], None, 400, {"ok": False, "error": "Invalid request length"}, True),
        # Repeats: one number is one length; two numbers leave the body's end in doubt.
        ([("Content-Length", "18"), ("content-length", "18")], b'{"enabled": false}', 200,
         {"ok": True, "enabled": False}, False),
        ([("Content-Length", "18"), ("Content-Length", "17")], b'{"enabled": false}', 400,
         {"ok": False, "error": "Invalid request length"}, True),
        ([("Content-Length", "18"), ("Content-Length", "abc")], b'{"enabled": false}', 400,
         {"ok": False, "error": "Invalid request length"}, True),
        ([], b"[false]", 500, {"ok": False, "error": "本地服务暂时不可用，请重试"}, True),
        ([], b'"off"', 500, {"ok": False, "error": "本地服务暂时不可用，请重试"}, True),
        ([], b'{"enabled": fals', 400, None, True),
        ([], b'{"enabled": "\xff"}', 400, None, True),
        # Beyond a double's range: bad input like any other unreadable JSON.
        ([], b"1e400", 400, None, True),
        ([], b'{"enabled": true, "n": -1e400}', 400, None, True),
        ([("Transfer-Encoding", "chunked")], None, 400,
         {"ok": False, "error": "Chunked request body not supported"}, True),
    ],
    ids=["true", "false", "string-true", "one", "missing", "no-body", "zero-length", "1024-bytes", "1025-bytes",
         "huge-length", "negative-length", "abc-length", "empty-length", "repeated-length",
         "two-lengths", "length-then-abc", "array", "string", "broken-json",
         "bad-utf8", "number-overflow", "member-overflow", "chunked"],
)
def test_network_mode(host, headers, body, status, expected, after):
    assert host.request("POST", "/api/app/network-mode", body={"enabled": True}).json()["enabled"] is True
    reply = host.request("POST", "/api/app/network-mode", headers=headers, body=body)
    assert reply.status == status
    if expected is None:
        assert reply.json()["ok"] is False and reply.json()["error"]
        assert not reply.json()["error"].startswith("[json.exception")
    else:
        assert reply.body == one_line(expected)
    assert host.request("GET", "/api/app/network-mode").body == one_line({"ok": True, "enabled": after})


@pytest.mark.parametrize("in_flight", [False, True], ids=["idle", "request-in-flight"])
def test_exit_ends_the_process(host, in_flight):
    record = (host.data_dir / "runtime.json").read_bytes()
    if in_flight:
        held = partial_post(host.port, "/api/app/network-mode", host.token, 1000, b"{")
    started = time.monotonic()
    reply = host.request("POST", "/api/app/exit")
    assert (reply.status, reply.body) == (200, one_line({"ok": True, "closing": True}))
    assert wait_exit(host.proc, 1.5) == 0
    assert time.monotonic() - started < 1.5
    assert (host.data_dir / "runtime.json").read_bytes() == record
    if in_flight:
        held.close()


def test_get_exit_is_unknown_and_host_serves_on(host):
    assert host.request("GET", "/api/app/exit").body == UNKNOWN
    # Nothing ends it within a while.
    time.sleep(1)
    assert host.alive()
    assert host.request("GET", "/api/health", token=False).status == 200


PNG = b"\x89PNG\r\n\x1a\n" + b"\0" * 16
CONSOLE = {
    "app.js": b"console.log(1);",
    "style.css": b"body{}",
    "page.html": b"<p>page</p>",
    "data.json": b"{}",
    "logo.png": PNG,
    "icon.svg": b"<svg xmlns='http://www.w3.org/2000/svg'/>",
    "blob.tavixunknown": b"raw",
    "my file.txt": b"space",
    "a+b.txt": b"plus",
    "\ufffd.txt": b"replacement",
    "é.txt": b"accent",
    "sub/inner.js": b"inner",
    "bootstrap.js": b"// not the generated script",
}
JS = {"text/javascript", "application/javascript"}


@pytest.fixture(scope="module")
def console_host(tmp_path_factory):
    # One private bundle for the whole table: files, links out of resources,
    # a look-alike sibling folder and a file beside resources.
    root = tmp_path_factory.mktemp("console")
    binary = make_bundle(root, CONSOLE)
    resources = root / "resources"
    (root / "secret.txt").write_bytes(b"secret")
    (root / "resources-evil").mkdir()
    (root / "resources-evil" / "x.txt").write_bytes(b"evil")
    os.symlink(root / "secret.txt", resources / "out.txt")
    os.symlink(root, resources / "dirlink")
    os.symlink(resources / "app.js", resources / "in.js")
    proc, line = spawn_ran("--no-open", "--port", "0", "--idle-timeout", "0", data_dir=root / "data", binary=binary)
    assert line and line.startswith(READY), line
    host = Host(proc, line, root / "data")
    host.root = root
    yield host
    host.stop()


@pytest.mark.parametrize(
    "target, name, types",
    [
        ("/control/app.js", "app.js", JS),
        ("/control/app.js?v=3", "app.js", JS),
        ("/control/style.css", "style.css", {"text/css"}),
        ("/control/page.html", "page.html", {"text/html"}),
        ("/control/data.json", "data.json", {"application/json"}),
        ("/control/logo.png", "logo.png", {"image/png"}),
        ("/control/icon.svg", "icon.svg", {"image/svg+xml"}),
        ("/control/blob.tavixunknown", "blob.tavixunknown", {"application/octet-stream"}),
        ("/control/my%20file.txt", "my file.txt", {"text/plain"}),
        ("/control/a+b.txt", "a+b.txt", {"text/plain"}),
        ("/control/%ff.txt", "\ufffd.txt", {"text/plain"}),
        ("/control/%C3%A9.txt", "é.txt", {"text/plain"}),
        ("/control/sub/inner.js", "sub/inner.js", JS),
        ("/control/sub%2Finner.js", "sub/inner.js", JS),
        ("/control/sub/../app.js", "app.js", JS),
        ("/control/in.js", "app.js", JS),
    ],
)
def test_console_file_served(console_host, target, name, types):
    reply = console_host.request("GET", target, token=False)
    assert reply.status == 200
    assert reply.body == CONSOLE[name]
    assert reply.header("Content-Type").split(";")[0].strip() in types


@pytest.mark.parametrize(
    "target",
    [
        "/control/../secret.txt",
        "/control/%2e%2e/secret.txt",
        "/control/%2E%2E%2Fsecret.txt",
        "/control/sub/../../secret.txt",
        "/control/../resources-evil/x.txt",
        "/control/%2e%2e/resources-evil/x.txt",
        "/control/out.txt",
        "/control/dirlink/secret.txt",
        "/control/{root}/secret.txt",
        "/control/{root}%2Fsecret.txt",
        "/control/sub",
        "/control/sub/",
        "/control/dirlink",
        "/control/nothing.js",
        "/control/%2e%2e/data/runtime.json",
        "/control/" + "a" * 300,  # longer than a file name may be
        "/control/sub/" + "b" * 300 + "/x.js",
    ],
)
def test_console_file_refused(console_host, target):
    reply = console_host.request("GET", target.format(root=console_host.root), token=False)
    assert (reply.status, reply.body) == (404, NOT_FOUND)


# Names that Windows reads by its own rules: backslashes, drive-qualified and
# network names, case-insensitive matching, trailing dots and blanks dropped,
# stream suffixes and device names. Nothing may leave resources or hang;
# where Windows finds a file inside resources it is served.
@pytest.mark.parametrize(
    "target, on_windows, elsewhere",
    [
        ("/control/..%5csecret.txt", 404, 404),
        ("/control/sub%5c..%5c..%5csecret.txt", 404, 404),
        ("/control/..%5c..%5cresources-evil%5cx.txt", 404, 404),
        ("/control/..%5cRESOURCES-EVIL%5cx.txt", 404, 404),
        ("/control/{root_native}%5csecret.txt", 404, 404),
        ("/control/{root_slashed}/secret.txt", 404, 404),
        ("/control/%5c%5cserver%5cshare%5cx.txt", 404, 404),
        ("/control///server/share/x.txt", 404, 404),
        ("/control/CON", 404, 404),
        ("/control/NUL", 404, 404),
        ("/control/sub/nul.js", 404, 404),
        ("/control/COM1", 404, 404),
        ("/control/APP.JS", 200, 404),
        ("/control/..%5cRESOURCES%5capp.js", 200, 404),
        ("/control/app.js.", 200, 404),
        ("/control/app.js%20", 200, 404),
        ("/control/Sub%5cInner.js", 200, 404),
    ],
)
def test_console_windows_names(console_host, target, on_windows, elsewhere):
    root = console_host.root
    native = program_path(root).replace("\\", "%5c")
    reply = console_host.request(
        "GET", target.format(root_native=native, root_slashed=program_path(root).replace("\\", "/")), token=False,
        timeout=15,
    )
    assert reply.status == (on_windows if WINDOWS else elsewhere), reply
    if reply.status == 200:
        assert reply.body in (CONSOLE["app.js"], CONSOLE["sub/inner.js"])
    else:
        assert reply.body == NOT_FOUND


def test_console_stream_suffix_stays_inside(console_host):
    # "name::$DATA" is the file's own data on Windows: served or not, never
    # anything but that file.
    reply = console_host.request("GET", "/control/app.js::$DATA", token=False, timeout=15)
    assert reply.status in (200, 404)
    assert reply.body == (CONSOLE["app.js"] if reply.status == 200 else NOT_FOUND)


def test_console_name_with_nul_is_bad_input(console_host):
    reply = console_host.request("GET", "/control/app%00.js", token=False)
    assert reply.status == 400 and reply.json()["ok"] is False


def test_generated_bootstrap_wins_over_a_file(console_host):
    reply = console_host.request("GET", "/control/bootstrap.js", token=False)
    assert reply.body.startswith(b"window.TAVIX_LOCAL={")


def test_vanished_index_is_a_file_error(start_host, bundle):
    binary = bundle()
    host = start_host(binary=binary)
    (binary.parent / "resources" / "index.html").unlink()
    for path in ("/", "/control/"):
        reply = host.request("GET", path, token=False)
        assert reply.status == 502
        assert reply.json()["ok"] is False and reply.json()["error"]
    assert host.request("GET", "/api/health", token=False).status == 200
