"""The login's cookie file with real peers: Python's LWPCookieJar (and
libwww-perl where installed) read what the host writes and write what it
reads; the one-time takeover of an older installation's account file."""

import http.cookiejar
import json
import shutil
import stat
import subprocess
import threading
import time

import pytest

from fakecloud import Reply, fake_cloud, json_reply  # noqa: F401

CLOUD_HOST = "cloud.tavix.localhost"


def cookie(name, value, domain=CLOUD_HOST, path="/", secure=True, expires=None, rest=None, domain_dot=False,
           port=None, comment=None, comment_url=None, path_spec=True):
    return http.cookiejar.Cookie(
        0, name, value, port, port is not None, domain, domain.startswith("."), domain_dot, path, path_spec, secure,
        expires, expires is None, comment, comment_url, rest or {})


def attributes(c):
    return (c.version, c.name, c.value, c.port, c.port_specified, c.domain, c.domain_specified,
            c.domain_initial_dot, c.path, c.path_specified, c.secure, c.expires, c.discard, c.comment,
            c.comment_url, dict(c._rest))


def load(path):
    jar = http.cookiejar.LWPCookieJar(str(path))
    jar.load(ignore_discard=True, ignore_expires=True)
    return {c.name: attributes(c) for c in jar}


def enable_network(host):
    assert host.request("POST", "/api/app/network-mode", body={"enabled": True}).json()["enabled"] is True


def test_cookie_file_round_trip_with_lwpcookiejar(start_host, fake_cloud, tmp_path):
    day = int(time.time()) + 86400
    data_dir = tmp_path / "data"
    data_dir.mkdir()
    written = http.cookiejar.LWPCookieJar(str(data_dir / "cloud-cookies.txt"))
    for c in [
        cookie("__Host-tavix_control", "tok/en==", expires=day, rest={"HttpOnly": None}),
        cookie("lang", 'zh "cn" x,y\\z', domain=".tavix.localhost", path="/api", secure=False, expires=day,
               domain_dot=True, port="47443", comment="a comment", comment_url="https://x.example/c",
               rest={"SameSite": "Lax"}),
        cookie("sess", "s1", path="/api/web"),  # a session cookie: no expiry
        cookie("stale", "old", expires=int(time.time()) - 60),
        cookie("elsewhere", "e", domain="other.localhost", expires=day),
        cookie("plain", "", path="/", path_spec=False, secure=False, expires=day),
    ]:
        written.set_cookie(c)
    written.save(ignore_discard=True, ignore_expires=True)
    expected = load(data_dir / "cloud-cookies.txt")
    del expected["stale"]

    fake_cloud.on("GET", "/api/web/me", json_reply(200, {"ok": True}, headers=[
        ("Set-Cookie", "added=1; Path=/; Secure; HttpOnly; Max-Age=3600")]))
    host = start_host(data_dir=data_dir)
    enable_network(host)
    assert host.request("GET", "/api/web/me").status == 200

    # Loaded: the cloud got the matching cookies, longest path first, and
    # neither the expired one nor another host's.
    assert fake_cloud.requests[0].header("Cookie") == (
        'sess=s1; lang=zh "cn" x,y\\z; __Host-tavix_control=tok/en==; plain=')

    saved = data_dir / "cloud-cookies.txt"
    assert stat.S_IMODE(saved.stat().st_mode) == 0o600
    assert saved.read_text().startswith("#LWP-Cookies-2.0\n")
    back = load(saved)
    added = back.pop("added")
    assert back == expected
    assert added[1:3] == ("added", "1") and added[10] is True and "HttpOnly" in added[15]
    assert abs(added[11] - (time.time() + 3600)) < 60

    perl = shutil.which("perl")
    if perl and subprocess.run([perl, "-MHTTP::Cookies", "-e", "1"], capture_output=True).returncode == 0:
        script = ('my $j = HTTP::Cookies->new; $j->load($ARGV[0]) or die;'
                  '$j->scan(sub { print "$_[1]=$_[2]\\n" });')
        out = subprocess.run([perl, "-MHTTP::Cookies", "-e", script, str(saved)], capture_output=True, check=True)
        assert sorted(out.stdout.decode().splitlines()) == sorted(
            f"{name}={attrs[2]}" for name, attrs in {**back, "added": added}.items())


def test_cookie_file_stays_owner_only_across_saves(start_host, fake_cloud, tmp_path):
    data_dir = tmp_path / "data"
    data_dir.mkdir()
    path = data_dir / "cloud-cookies.txt"
    path.write_text("#LWP-Cookies-2.0\n")
    path.chmod(0o644)
    fake_cloud.on("GET", "/api/web/n", lambda req: json_reply(200, {}, headers=[
        ("Set-Cookie", f"n={req.query}; Path=/; Secure; Max-Age=600")]))
    host = start_host(data_dir=data_dir)
    enable_network(host)

    modes, done = set(), threading.Event()

    def watch():
        while not done.is_set():
            for entry in data_dir.iterdir():
                if entry.name.startswith("cloud-cookies"):
                    try:
                        modes.add((entry.name, stat.S_IMODE(entry.stat().st_mode)))
                    except FileNotFoundError:
                        pass

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        for i in range(30):
            assert host.request("GET", f"/api/web/n?{i}").status == 200
    finally:
        done.set()
        watcher.join()
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert {mode for name, mode in modes if name != "cloud-cookies.txt"} <= {0o600}
    assert "n=29" in path.read_text() or 'n="29"' in path.read_text()
    assert [p.name for p in data_dir.iterdir() if p.name.startswith("cloud-cookies")] == ["cloud-cookies.txt"]


def test_legacy_login_is_taken_over_once(start_host, fake_cloud, tmp_path):
    data_dir = tmp_path / "data"
    data_dir.mkdir()
    expires_at = time.time() + 86400.75
    account = json.dumps({"cookie": "legacy-token", "csrf": "c1", "expires_at": str(expires_at), "user": "x"})
    (data_dir / "account-session.json").write_text(account)
    fake_cloud.on("GET", "/api/web/session", json_reply(200, {"ok": True, "logged_in": True}))

    host = start_host(data_dir=data_dir)
    assert (data_dir / "legacy-account-migrated-v1").read_bytes() == b"1"
    assert (data_dir / "account-session.json").read_text() == account
    saved = data_dir / "cloud-cookies.txt"
    assert stat.S_IMODE(saved.stat().st_mode) == 0o600
    assert load(saved) == {"__Host-tavix_control": (
        0, "__Host-tavix_control", "legacy-token", None, False, CLOUD_HOST, False, False, "/", True, True,
        int(expires_at), False, None, None, {"HttpOnly": None})}

    # The login is live: with network mode on the session call is relayed.
    assert host.request("GET", "/api/web/session").json() == {"ok": True, "logged_in": False, "desktop": True}
    enable_network(host)
    assert host.request("GET", "/api/web/session").json() == {"ok": True, "logged_in": True}
    assert fake_cloud.requests[0].header("Cookie") == "__Host-tavix_control=legacy-token"
    host.stop()

    # A later start with the cloud's own cookie gone does not take it again.
    saved.write_text("#LWP-Cookies-2.0\n")
    again = start_host(data_dir=data_dir)
    enable_network(again)
    assert again.request("GET", "/api/web/session").json() == {"ok": True, "logged_in": False, "desktop": True}
    assert saved.read_text() == "#LWP-Cookies-2.0\n"


@pytest.mark.parametrize("account", [b"{not json", b"\xef\xbb\xbf{}", b"[]"])
def test_unreadable_account_file_leaves_no_marker(start_host, tmp_path, account):
    data_dir = tmp_path / "data"
    data_dir.mkdir()
    (data_dir / "account-session.json").write_bytes(account)
    start_host(data_dir=data_dir)
    assert not (data_dir / "legacy-account-migrated-v1").exists()
    assert not (data_dir / "cloud-cookies.txt").exists()
