"""The account calls of the test cloud, as docs/cloud-api.md writes them down.

A small in-memory store: accounts with passwords, logins by cookie value,
pairing codes, and the count of failed sign-ins behind the rate limit.
`FakeCloud.serve_accounts()` installs its routes; the test then drives the
parts a person does elsewhere (approving a code on a phone, waiting for a
code to run out) through the hooks `approve` and `expire`.

    accounts = fake_cloud.serve_accounts({"ada@example.test": ("secret", "Ada")})
    code = accounts.pairings_started()[-1]
    accounts.approve(code, "ada@example.test")
"""

import email.utils
import json
import secrets
import threading
import time
import urllib.parse

COOKIE = "__Host-tavix_control"
CSRF_HEADER = "X-Tavix-CSRF"

SESSION_LIFETIME_S = 30 * 24 * 3600
PAIR_LIFETIME_S = 600
PAIR_INTERVAL_S = 3
FAILED_LOGINS_ALLOWED = 5
FAILED_LOGIN_WINDOW_S = 300
# No 0/O or 1/I: a code that a person reads off a screen.
CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"

# The cloud's own error texts; the console translates exactly these.
WRONG_CREDENTIALS = "Wrong account or password"
MISSING_CREDENTIALS = "Account and password required"
TOO_MANY_ATTEMPTS = "Too many sign-in attempts"
CSRF_FAILED = "CSRF check failed"
CODE_REQUIRED = "Pairing code required"
UNKNOWN_CODE = "Unknown pairing code"


def _json(status, data, headers=()):
    # An answer in the (status, headers, body) form the test cloud takes.
    return status, [("Content-Type", "application/json"), *headers], json.dumps(data).encode()


def _cookie_set(value, lifetime):
    expires = email.utils.formatdate(time.time() + lifetime, usegmt=True)
    return ("Set-Cookie", f"{COOKIE}={value}; Expires={expires}; Max-Age={lifetime}; Path=/; Secure; HttpOnly; "
                          "SameSite=Lax")


def _cookie_cleared():
    return ("Set-Cookie", f"{COOKIE}=; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; Path=/; Secure; HttpOnly; "
                          "SameSite=Lax")


def _cookie_of(request):
    for name, value in request.headers:
        if name.lower() != "cookie":
            continue
        for pair in value.split(";"):
            key, _, text = pair.strip().partition("=")
            if key == COOKIE:
                return text
    return None


class AccountService:
    def __init__(self, base, accounts, pair_lifetime=PAIR_LIFETIME_S, pair_interval=PAIR_INTERVAL_S,
                 failed_logins_allowed=FAILED_LOGINS_ALLOWED):
        self.base = base
        # account -> (password, display name)
        self.accounts = dict(accounts)
        self.pair_lifetime = pair_lifetime
        self.pair_interval = pair_interval
        self.failed_logins_allowed = failed_logins_allowed
        self._lock = threading.Lock()
        self._logins = {}  # cookie value -> {"account", "csrf", "until"}
        self._failures = {}  # account -> [monotonic times]
        self._pairs = {}  # code -> {"state", "until", "account"}
        self._started = []

    def routes(self):
        return [
            ("POST", "/api/web/login", self.login),
            ("GET", "/api/web/session", self.session),
            ("POST", "/api/web/logout", self.logout),
            ("POST", "/api/web/desktop/pair/start", self.pair_start),
            ("GET", "/api/desktop/pair/status", self.pair_status),
        ]

    # --- hooks for tests ---------------------------------------------------

    def pairings_started(self):
        with self._lock:
            return list(self._started)

    def approve(self, code, account):
        """What the person does on the phone: signs in and confirms the code."""
        with self._lock:
            pair = self._pairs[code]
            pair["state"] = "approved"
            pair["account"] = account

    def expire(self, code):
        with self._lock:
            self._pairs[code]["until"] = 0.0

    def live_logins(self):
        with self._lock:
            now = time.time()
            return [login["account"] for login in self._logins.values() if login["until"] > now]

    # --- the calls -----------------------------------------------------------

    def _user(self, account):
        return {"account": account, "display_name": self.accounts[account][1]}

    def _new_login(self, account):
        value = secrets.token_urlsafe(32)
        login = {"account": account, "csrf": secrets.token_urlsafe(24), "until": time.time() + SESSION_LIFETIME_S}
        self._logins[value] = login
        return value, login

    def _login_of(self, request):
        value = _cookie_of(request)
        login = self._logins.get(value) if value else None
        if login and login["until"] <= time.time():
            del self._logins[value]
            login = None
        return value, login

    def _limited(self, account):
        """Seconds to wait when the account has had too many failed
        sign-ins lately, else 0."""
        now = time.monotonic()
        recent = [when for when in self._failures.get(account, []) if now - when < FAILED_LOGIN_WINDOW_S]
        self._failures[account] = recent
        if len(recent) < self.failed_logins_allowed:
            return 0
        return max(1, int(FAILED_LOGIN_WINDOW_S - (now - recent[0])))

    def login(self, request):
        try:
            body = json.loads(request.body or b"null")
        except ValueError:
            body = None
        account = body.get("account") if isinstance(body, dict) else None
        password = body.get("password") if isinstance(body, dict) else None
        if not isinstance(account, str) or not isinstance(password, str) or not account or not password:
            return _json(400, {"ok": False, "error": MISSING_CREDENTIALS})
        with self._lock:
            wait = self._limited(account)
            if wait:
                return _json(429, {"ok": False, "error": TOO_MANY_ATTEMPTS, "retry_after": wait},
                             [("Retry-After", str(wait))])
            known = self.accounts.get(account)
            if not known or not secrets.compare_digest(known[0].encode(), password.encode()):
                self._failures.setdefault(account, []).append(time.monotonic())
                return _json(401, {"ok": False, "error": WRONG_CREDENTIALS})
            self._failures.pop(account, None)
            value, login = self._new_login(account)
        return _json(200, {"ok": True, "user": self._user(account), "csrf": login["csrf"]},
                     [_cookie_set(value, SESSION_LIFETIME_S)])

    def session(self, request):
        with self._lock:
            value, login = self._login_of(request)
        if not login:
            headers = [_cookie_cleared()] if value is not None else []
            return _json(200, {"ok": True, "logged_in": False, "desktop": True}, headers)
        return _json(200, {"ok": True, "logged_in": True, "desktop": True, "user": self._user(login["account"]),
                           "csrf": login["csrf"]})

    def logout(self, request):
        with self._lock:
            value, login = self._login_of(request)
            if login:
                sent = request.header(CSRF_HEADER) or ""
                if not secrets.compare_digest(sent.encode(), login["csrf"].encode()):
                    return _json(403, {"ok": False, "error": CSRF_FAILED})
                del self._logins[value]
        return _json(200, {"ok": True}, [_cookie_cleared()])

    def pair_start(self, request):
        with self._lock:
            while True:
                raw = "".join(secrets.choice(CODE_ALPHABET) for _ in range(8))
                code = f"{raw[:4]}-{raw[4:]}"
                if code not in self._pairs:
                    break
            self._pairs[code] = {"state": "pending", "until": time.time() + self.pair_lifetime, "account": None}
            self._started.append(code)
        return _json(200, {"ok": True, "code": code,
                           "verify_url": f"{self.base}/pair?{urllib.parse.urlencode({'code': code})}",
                           "expires_in": self.pair_lifetime, "interval": self.pair_interval})

    def pair_status(self, request):
        code = urllib.parse.parse_qs(request.query).get("code", [""])[0]
        if not code:
            return _json(400, {"ok": False, "error": CODE_REQUIRED})
        with self._lock:
            pair = self._pairs.get(code)
            if not pair:
                return _json(404, {"ok": False, "error": UNKNOWN_CODE})
            left = pair["until"] - time.time()
            if pair["state"] == "approved" and left > 0:
                # A code signs in once; afterwards it is unknown.
                del self._pairs[code]
                value, login = self._new_login(pair["account"])
                return _json(200, {"ok": True, "state": "approved", "user": self._user(pair["account"]),
                                   "csrf": login["csrf"]}, [_cookie_set(value, SESSION_LIFETIME_S)])
            if left <= 0:
                return _json(200, {"ok": True, "state": "expired"})
            return _json(200, {"ok": True, "state": "pending", "expires_in": int(left),
                               "interval": self.pair_interval})
