"""The account calls of docs/cloud-api.md as the console makes them: through
the host's relay to the test cloud's account store, with the login kept in
the host's cookie file."""

import http.cookiejar

import pytest

from fakecloud import fake_cloud  # noqa: F401

ACCOUNT = "ada@example.test"
PASSWORD = "correct horse"
USER = {"account": ACCOUNT, "display_name": "Ada Lovelace"}
COOKIE = "__Host-tavix_control"


@pytest.fixture
def accounts(fake_cloud):
    return fake_cloud.serve_accounts({ACCOUNT: (PASSWORD, USER["display_name"])}, failed_logins_allowed=3)


@pytest.fixture
def online(start_host, tmp_path):
    """online() -> a host with network mode on, over one data directory."""
    def run():
        host = start_host(data_dir=tmp_path / "data")
        assert host.request("POST", "/api/app/network-mode", body={"enabled": True}).status == 200
        return host
    return run


def stored_logins(host):
    path = host.data_dir / "cloud-cookies.txt"
    if not path.exists():
        return []
    jar = http.cookiejar.LWPCookieJar(str(path))
    jar.load(ignore_discard=True)
    return [cookie for cookie in jar if cookie.name == COOKIE]


def login(host, account=ACCOUNT, password=PASSWORD):
    return host.request("POST", "/api/web/login", headers=[("Content-Type", "application/json")],
                        body={"account": account, "password": password})


def test_login_survives_a_restart_and_logout_needs_the_csrf_value(accounts, online):
    host = online()
    reply = login(host)
    assert reply.status == 200
    answer = reply.json()
    assert answer["ok"] is True and answer["user"] == USER and answer["csrf"]
    (cookie,) = stored_logins(host)
    assert cookie.secure and cookie.path == "/" and cookie.expires and cookie.has_nonstandard_attr("HttpOnly")

    host.stop()
    host = online()
    session = host.request("GET", "/api/web/session").json()
    assert session == {"ok": True, "logged_in": True, "desktop": True, "user": USER, "csrf": answer["csrf"]}

    for sent in ([], [("X-Tavix-CSRF", "not-the-value")]):
        refused = host.request("POST", "/api/web/logout", headers=sent, body=b"")
        assert (refused.status, refused.json()["error"]) == (403, "CSRF check failed")
    assert accounts.live_logins() == [ACCOUNT]

    reply = host.request("POST", "/api/web/logout", headers=[("X-Tavix-CSRF", answer["csrf"])], body=b"")
    assert reply.json() == {"ok": True}
    assert stored_logins(host) == [] and accounts.live_logins() == []
    assert host.request("GET", "/api/web/session").json() == {"ok": True, "logged_in": False, "desktop": True}


def test_failed_sign_ins_are_refused_in_words_and_then_rate_limited(accounts, online):
    host = online()
    for account, password, status, error in [
        (ACCOUNT, "wrong", 401, "Wrong account or password"),
        ("nobody@example.test", PASSWORD, 401, "Wrong account or password"),
        (ACCOUNT, "", 400, "Account and password required"),
        (ACCOUNT, "Correct Horse", 401, "Wrong account or password"),
        (ACCOUNT, "wrong again", 401, "Wrong account or password"),
    ]:
        reply = login(host, account, password)
        assert (reply.status, reply.json()["ok"], reply.json()["error"]) == (status, False, error), (account, password)
    # Three failures for the account: now even the right password waits.
    reply = login(host)
    assert reply.status == 429
    assert reply.json()["error"] == "Too many sign-in attempts" and reply.json()["retry_after"] > 0
    assert stored_logins(host) == []


@pytest.mark.parametrize("person", ["approves", "lets it expire"])
def test_pairing_by_code(accounts, online, person):
    host = online()
    start = host.request("POST", "/api/web/desktop/pair/start", body=b"").json()
    code = start["code"]
    assert start["verify_url"].endswith("/pair?code=" + code)
    assert start["expires_in"] > 0 and start["interval"] > 0
    status = host.request("GET", f"/api/desktop/pair/status?code={code}").json()
    assert status["state"] == "pending"

    if person == "approves":
        accounts.approve(code, ACCOUNT)
        approved = host.request("GET", f"/api/desktop/pair/status?code={code}").json()
        assert approved["state"] == "approved" and approved["user"] == USER and approved["csrf"]
        assert len(stored_logins(host)) == 1
        assert host.request("GET", "/api/web/session").json()["logged_in"] is True
        # A code signs in once.
        again = host.request("GET", f"/api/desktop/pair/status?code={code}")
        assert (again.status, again.json()["error"]) == (404, "Unknown pairing code")
    else:
        accounts.expire(code)
        accounts.approve(code, ACCOUNT)  # too late
        assert host.request("GET", f"/api/desktop/pair/status?code={code}").json() == {"ok": True, "state": "expired"}
        assert stored_logins(host) == []
