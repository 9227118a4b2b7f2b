"""The loopback Host check, the token gate with its Origin rule, and the
bootstrap script that hands the token to the console page."""

import re
import shutil
import subprocess
import time

import pytest

from conftest import raw_exchange
from host_helpers import connect, one_line, read_until_closed

LOOPBACK_REFUSAL = one_line({"ok": False, "error": "Loopback host required"})
GATE_REFUSAL = one_line({"ok": False, "error": "Local application session required"})
INFO = one_line(
    {"ok": True, "app": "Tavix LAN Control", "version": "1.3.035", "frontend_version": "1.2.166",
     "channel": "stable", "published": True}
)


def raw_request(port, path, headers, method="GET"):
    """A request whose header lines are given as bytes or text, in order."""
    lines = [f"{method} {path} HTTP/1.1".encode()]
    for line in headers:
        lines.append(line if isinstance(line, bytes) else line.encode("utf-8"))
    return raw_exchange(port, b"\r\n".join(lines) + b"\r\n\r\n")


@pytest.mark.parametrize(
    "host_value, admitted",
    [
        ("127.0.0.1:{port}", True),
        ("localhost:{port}", True),
        (None, False),
        ("", False),
        ("127.0.0.1", False),
        ("localhost", False),
        ("LOCALHOST:{port}", False),
        ("[::1]:{port}", False),
        ("127.0.0.1:{other}", False),
        ("127.0.0.2:{port}", False),
        ("127.0.0.1:0{port}", False),
    ],
)
def test_host_check(host, host_value, admitted):
    headers = [] if host_value is None else ["Host: " + host_value.format(port=host.port, other=host.port + 1)]
    reply = raw_request(host.port, "/api/health", headers)
    if admitted:
        assert reply.status == 200 and reply.json()["ok"] is True
    else:
        assert (reply.status, reply.body) == (403, LOOPBACK_REFUSAL)


@pytest.mark.parametrize("path", ["/", "/control/app.js", "/control/bootstrap.js", "/api/app/info", "/nothing"])
def test_host_check_guards_every_branch(host, path):
    token = ("X-Tavix-Local-Token", host.token)
    refused = host.request("GET", path, headers=[token], host_header="localhost")
    assert (refused.status, refused.body) == (403, LOOPBACK_REFUSAL)
    assert host.request("GET", path, headers=[token], host_header=f"localhost:{host.port}").status != 403


@pytest.mark.parametrize(
    "make, admitted",
    [
        (lambda t: None, False),
        (lambda t: b"", False),
        (lambda t: t, True),
        (lambda t: t[:-1] + (b"A" if t[-1:] != b"A" else b"B"), False),
        (lambda t: t[:-1], False),
        (lambda t: t + b"A", False),
        (lambda t: t[:-1] + "é".encode(), False),  # same characters, one more byte
        (lambda t: t[:-2] + "é".encode(), False),  # same byte length
        (lambda t: t[:-1] + b"\xe9", False),  # same byte length, not UTF-8
    ],
    ids=["missing", "empty", "right", "last-char", "shorter", "longer", "non-ascii-chars", "non-ascii-bytes",
         "latin1-byte"],
)
def test_token_values(host, make, admitted):
    value = make(host.token.encode())
    headers = [f"Host: 127.0.0.1:{host.port}".encode()]
    if value is not None:
        headers.append(b"X-Tavix-Local-Token: " + value)
    reply = raw_request(host.port, "/api/app/info", headers)
    assert (reply.status, reply.body) == ((200, INFO) if admitted else (403, GATE_REFUSAL))


@pytest.mark.parametrize("name", ["x-tavix-local-token", "X-TAVIX-LOCAL-TOKEN", "x-Tavix-local-Token"])
def test_token_header_name_ignores_case(host, name):
    assert host.request("GET", "/api/app/info", headers=[(name, host.token)]).body == INFO


@pytest.mark.parametrize(
    "host_value, origin, admitted",
    [
        ("127.0.0.1:{p}", None, True),
        ("127.0.0.1:{p}", "", True),
        ("127.0.0.1:{p}", "http://127.0.0.1:{p}", True),
        ("localhost:{p}", "http://localhost:{p}", True),
        ("127.0.0.1:{p}", "http://localhost:{p}", False),
        ("localhost:{p}", "http://127.0.0.1:{p}", False),
        ("127.0.0.1:{p}", "null", False),
        ("127.0.0.1:{p}", "http://127.0.0.1:{q}", False),
        ("127.0.0.1:{p}", "https://127.0.0.1:{p}", False),
        ("127.0.0.1:{p}", "http://127.0.0.1:{p}/", False),
        ("127.0.0.1:{p}", "http://attacker.example", False),
    ],
)
def test_origin_rule(host, host_value, origin, admitted):
    fill = {"p": host.port, "q": host.port + 1}
    headers = [f"Host: {host_value.format(**fill)}", f"X-Tavix-Local-Token: {host.token}"]
    if origin is not None:
        headers.append(f"Origin: {origin.format(**fill)}" if origin else "Origin:")
    reply = raw_request(host.port, "/api/app/info", headers)
    assert (reply.status, reply.body) == ((200, INFO) if admitted else (403, GATE_REFUSAL))


# Where a header repeats, its first occurrence counts.
@pytest.mark.parametrize(
    "headers, status",
    [
        (["Host: 127.0.0.1:{p}", "Host: evil:{p}", "X-Tavix-Local-Token: {t}"], 200),
        (["Host: evil:{p}", "Host: 127.0.0.1:{p}", "X-Tavix-Local-Token: {t}"], 403),
        (["Host: 127.0.0.1:{p}", "X-Tavix-Local-Token: {t}", "X-Tavix-Local-Token: wrong"], 200),
        (["Host: 127.0.0.1:{p}", "X-Tavix-Local-Token: wrong", "x-tavix-local-token: {t}"], 403),
        (["Host: 127.0.0.1:{p}", "X-Tavix-Local-Token: {t}", "Origin: http://127.0.0.1:{p}", "Origin: null"], 200),
        (["Host: 127.0.0.1:{p}", "X-Tavix-Local-Token: {t}", "Origin: null", "Origin: http://127.0.0.1:{p}"], 403),
    ],
)
def test_first_occurrence_of_a_header_wins(host, headers, status):
    lines = [h.format(p=host.port, t=host.token) for h in headers]
    assert raw_request(host.port, "/api/app/info", lines).status == status


def test_gate_answers_before_any_body_is_read(host):
    # The body is announced but never sent: a host that read it first would
    # hang here.
    head = f"POST /api/app/network-mode HTTP/1.1\r\nHost: 127.0.0.1:{host.port}\r\nContent-Length: 1000\r\n\r\n"
    started = time.monotonic()
    with connect(host.port, head.encode(), timeout=10) as sock:
        data = read_until_closed(sock)
    assert time.monotonic() - started < 5
    assert data.endswith(b"\r\n\r\n" + GATE_REFUSAL)


def test_token_and_instance_are_fresh_random_values(start_host):
    first, second = start_host(), start_host()
    for h in (first, second):
        assert re.fullmatch(r"[A-Za-z0-9_-]{43}", h.token)
        assert re.fullmatch(r"[0-9a-f]{24}", h.record["instance"])
    assert first.token != second.token
    assert first.record["instance"] != second.record["instance"]


def bootstrap_line(token, network=False):
    data = {
        "token": token,
        "wifi": True,
        "discovery": True,
        "version": "1.3.035",
        "frontendVersion": "1.2.166",
        "channel": "stable",
        "build": "web-sync-1.3.035",
        "networkEnabled": network,
        "legacyDevices": [],
    }
    return "window.TAVIX_LOCAL=" + one_line(data).decode() + ";window.TAVIX_DESKTOP=window.TAVIX_LOCAL;"


@pytest.fixture
def clean_host(start_host, bundle, tmp_path):
    # A private program folder and APPDATA, so no device list left on this
    # machine can reach legacyDevices.
    return start_host(binary=bundle(), env={"APPDATA": str(tmp_path / "appdata"), "HOME": str(tmp_path / "home")})


def test_bootstrap_script_text(clean_host, tmp_path):
    reply = clean_host.request("GET", "/control/bootstrap.js", token=False)
    assert reply.status == 200
    assert reply.header("Content-Type") == "text/javascript; charset=utf-8"
    script = reply.body.decode("utf-8")
    first, _, fixed = script.partition("\n")
    assert first == bootstrap_line(clean_host.token)
    assert fixed.count("\n") == 1 and not fixed.endswith("\n") and not fixed.endswith("\r")
    assert "X-Tavix-Local-Token" in fixed and "tavixGuestMode" in fixed
    node = shutil.which("node")
    if node:
        path = tmp_path / "bootstrap.js"
        path.write_bytes(reply.body)
        check = subprocess.run([node, "--check", str(path)], capture_output=True)
        assert check.returncode == 0, check.stderr


def test_bootstrap_reports_network_mode_at_fetch_time(clean_host):
    assert clean_host.request("POST", "/api/app/network-mode", body={"enabled": True}).status == 200
    script = clean_host.request("GET", "/control/bootstrap.js", token=False).body.decode()
    assert script.split("\n")[0] == bootstrap_line(clean_host.token, network=True)


@pytest.mark.parametrize(
    "site, served",
    [(None, True), ("same-origin", True), ("same-site", True), ("none", True), ("Cross-Site", True),
     ("cross-site", False)],
)
def test_bootstrap_refuses_only_cross_site(host, site, served):
    headers = [] if site is None else [("Sec-Fetch-Site", site)]
    reply = host.request("GET", "/control/bootstrap.js", headers=headers, token=False)
    if served:
        assert reply.status == 200 and reply.body.startswith(b"window.TAVIX_LOCAL={")
    else:
        assert (reply.status, reply.body) == (403, one_line({"error": "Same-origin bootstrap required"}))

