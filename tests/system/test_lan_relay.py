"""The device relay, black-box, in the network lab."""

import threading
import time
import urllib.parse

import pytest

import netlab
from conftest import WINDOWS
from netlab import lab  # noqa: F401  (the fixture)
from device_sim import Answer, Device, Lan
from host_helpers import eventually
from slow_peer import SlowPeer


MAX_LAN_BODY = 3145728
DEVICE = "192.168.77.10"
CLOSED = "192.168.77.29"  # an address in the lab where nothing listens
SLOW = "192.168.77.11"  # where a slow peer of a test listens
TIMED_OUT = {"ok": False, "error": "请求超时，请核对连接和设备状态后重试"}
REFUSED = {"ok": False, "error": "Private device endpoint required"}
FIXED_HEADERS = ["Server", "Date", "Content-Type", "Content-Length", "Cache-Control",
                 "X-Content-Type-Options", "Cross-Origin-Resource-Policy", "X-Frame-Options",
                 "Connection"]


@pytest.fixture(scope="module")
def lan_device(lab):
    device = Device(DEVICE, "KPTW4-0123456789AB", udp=None)
    with Lan([device], enter=lab.device_side()):
        yield device


@pytest.fixture(scope="module")
def host(lab, tmp_path_factory):
    started = lab.start_host(tmp_path_factory.mktemp("relay") / "data")
    yield started
    started.stop()


@pytest.fixture
def device(lan_device):
    """The device with its default answers and an empty request log."""
    lan_device.answers.clear()
    lan_device.requests.clear()
    yield lan_device
    lan_device.answers.clear()


def relay(host, path, ip=DEVICE, method="GET", body=None, headers=(), timeout=30, **extra):
    query = urllib.parse.urlencode({"ip": ip, "path": path, **extra})
    return host.request(method, "/api/local/device?" + query, headers=list(headers), body=body,
                        timeout=timeout)


def test_get_reaches_the_device_and_its_answer_comes_back(host, device):
    reply = relay(host, "/status", headers=[("Cookie", "session=1"), ("Authorization", "Basic eA=="),
                                            ("X-Extra", "1"), ("Origin", f"http://127.0.0.1:{host.port}")])
    assert reply.status == 200
    assert reply.body == b"Model: KPTW4\r\nDevice ID: KPTW4-0123456789AB\r\nFirmware: 2.4.1\r\n"
    assert reply.header("Content-Type") == "text/plain; charset=utf-8"
    # only the host's own headers; the device's Server and the like are dropped
    assert [name for name, _ in reply.headers] == FIXED_HEADERS

    [(method, target, sent, body)] = device.requests
    assert (method, target, body) == ("GET", "/status", b"")
    sent = {name.lower(): value for name, value in sent.items()}
    assert sent["content-type"] == "application/octet-stream"
    assert sent["cache-control"] == "no-cache"
    for private in ("cookie", "authorization", "x-extra", "origin", "x-tavix-local-token"):
        assert private not in sent


def test_post_keeps_query_body_and_content_type(host, device):
    reply = relay(host, "/api/brightness?level=5&x=%2F#top", method="POST", body=b'{"brightness": 80}',
                  headers=[("Content-Type", "application/json; charset=utf-8")])
    assert reply.status == 200 and reply.json() == {"brightness": 80}
    [(method, target, sent, body)] = device.requests
    assert (method, target, body) == ("POST", "/api/brightness?level=5&x=%2F", b'{"brightness": 80}')
    assert sent["Content-Type"] == "application/json; charset=utf-8"

    form = b"--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.jpg\"\r\n\r\nJPEG\r\n--XyZ--\r\n"
    reply = relay(host, "/upload", method="POST", body=form,
                  headers=[("Content-Type", "multipart/form-data; boundary=XyZ")])
    assert reply.status == 200 and reply.json() == {"ok": True, "bytes": len(form)}
    assert device.requests[1][2]["Content-Type"] == "multipart/form-data; boundary=XyZ"


@pytest.mark.parametrize("ip, path", [
    (DEVICE, "/status/"),
    (DEVICE, "/Status"),
    (DEVICE, "/api/../status"),
    (DEVICE, "/./status"),
    (DEVICE, "//status"),
    (DEVICE, "//192.168.77.10/status"),
    (DEVICE, "http://192.168.77.10/status"),
    (DEVICE, "status"),
    (DEVICE, "/api/power/off"),
    (DEVICE, "/st%61tus"),
    (DEVICE, "/api/reboot"),
    (DEVICE, ""),
    (DEVICE, "/status?x=a b"),
    (DEVICE, "/status?x=\u00e9"),
    (DEVICE, "/status?x=\x01"),
    ("192.168.77.255", "/status"),
    ("192.168.77.0", "/status"),
    ("8.8.8.8", "/status"),
    ("127.0.0.1", "/status"),
    ("localhost", "/status"),
    ("device.local", "/status"),
    ("192.168.77.10:80", "/status"),
    ("", "/status"),
])
def test_refused_targets_never_reach_a_device(host, device, ip, path):
    reply = relay(host, path, ip=ip, method="POST", body=b"x" * 100)
    assert reply.status == 400
    assert reply.json() == REFUSED
    assert device.requests == []


def test_missing_parameters_are_refused(host, device):
    for query in ("", "?ip=" + DEVICE, "?path=/status"):
        reply = host.request("GET", "/api/local/device" + query)
        assert reply.status == 400 and reply.json() == REFUSED
    assert device.requests == []


@pytest.mark.parametrize("length", [str(MAX_LAN_BODY + 1), "-1", "abc"])
def test_target_is_refused_before_the_body_is_looked_at(host, device, length):
    reply = relay(host, "/status/", method="POST", headers=[("Content-Length", length)])
    assert reply.status == 400 and reply.json() == REFUSED
    assert device.requests == []


def test_power_and_every_allowed_path_are_relayed(host, device):
    allowed = ["/api/brightness", "/api/capabilities", "/api/clear_images", "/api/config",
               "/api/delete_image", "/api/display", "/api/find", "/api/time",
               "/api/transfer_status", "/api/v3", "/status", "/upload", "/api/power"]
    for path in allowed:
        assert relay(host, path).status in (200, 404), path
    assert [target for _, target, _, _ in device.requests] == allowed


def test_request_body_limit(host, device):
    exact = bytes(MAX_LAN_BODY)
    reply = relay(host, "/upload", method="POST", body=exact, timeout=60)
    assert reply.status == 200 and reply.json() == {"ok": True, "bytes": MAX_LAN_BODY}
    assert len(device.requests[0][3]) == MAX_LAN_BODY

    device.requests.clear()
    reply = relay(host, "/upload", method="POST", body=exact + b"x", timeout=60)
    assert reply.status == 400
    assert reply.json() == {"ok": False, "error": "Request body too large"}
    for length, error in (("-1", "Request body too large"), ("abc", "Invalid request length")):
        reply = relay(host, "/upload", method="POST", headers=[("Content-Length", length)])
        assert reply.status == 400 and reply.json() == {"ok": False, "error": error}
    assert device.requests == []


def test_answer_body_limit(host, device):
    device.answers["/api/v3"] = Answer(200, b"v" * MAX_LAN_BODY, "application/octet-stream")
    reply = relay(host, "/api/v3", timeout=60)
    assert reply.status == 200 and len(reply.body) == MAX_LAN_BODY
    assert reply.header("Content-Type") == "application/octet-stream"

    device.answers["/api/v3"] = Answer(200, b"v" * (MAX_LAN_BODY + 1))
    reply = relay(host, "/api/v3", timeout=60)
    assert reply.status == 400
    assert reply.json() == {"ok": False, "error": "Device response too large"}


@pytest.mark.parametrize("answer, status, body, content_type", [
    (Answer(404, b"e" * 20000, "text/html"), 404, b"e" * 8192, "text/html"),
    (Answer(500, b"broken", "application/json"), 500, b"broken", "application/json"),
    (Answer.redirect(), 302, b"moved", "text/html"),
    (Answer(200, b"raw", None), 200, b"raw", "text/plain"),
    (Answer(204, b"", None), 204, b"", "text/plain"),
])
def test_device_answers_come_back_as_they_are(host, device, answer, status, body, content_type):
    device.answers["/api/display"] = answer
    reply = relay(host, "/api/display")
    assert (reply.status, reply.body, reply.header("Content-Type")) == (status, body, content_type)
    assert reply.header("Location") is None
    assert len(device.requests) == 1  # a redirect is not followed


def test_a_post_may_wait_longer_than_four_seconds(host, device):
    device.answers["/api/config"] = Answer(200, b'{"ok": true}', delay=5.0)
    reply = relay(host, "/api/config", method="POST", body=b"{}")
    assert reply.status == 200 and reply.json() == {"ok": True}


def test_failures_to_get_an_answer(host, device):
    device.answers["/api/time"] = Answer(kind="silent")
    started = time.monotonic()
    reply = relay(host, "/api/time")
    assert reply.status == 504
    assert reply.json() == TIMED_OUT
    assert 3.5 < time.monotonic() - started < 8

    reply = relay(host, "/status", ip=CLOSED)
    assert reply.status == 502 and reply.json()["ok"] is False and reply.json()["error"]

    device.answers["/api/find"] = Answer(kind="close")
    reply = relay(host, "/api/find")
    assert reply.status == 502 and reply.json()["error"]

    device.answers["/api/find"] = Answer(kind="garbage")
    reply = relay(host, "/api/find")
    assert reply.status == 500
    assert reply.json() == {"ok": False, "error": "本地服务暂时不可用，请重试"}


GENERAL_FAILURE = {"ok": False, "error": "本地服务暂时不可用，请重试"}


# A device's answer must not add lines to the host's reply, nor pass off a
# status that is no final answer.
@pytest.mark.parametrize("answer, status, content_type", [
    (Answer(200, b"<b>x</b>", "text/html\rSet-Cookie: evil=1"), 200, "text/plain"),
    (Answer(200, b"<b>x</b>", "text/html\x01"), 200, "text/plain"),
    (Answer(200, b"<b>x</b>", "text/html\x7f"), 200, "text/plain"),
    (Answer(200, b"<b>x</b>", "text/html;\tcharset=utf-8"), 200, "text/html;\tcharset=utf-8"),
    (Answer(101, b"upgraded", "text/plain"), 500, None),
    (Answer(600, b"beyond", "text/plain"), 500, None),
], ids=["bare-cr", "control-byte", "delete-byte", "tab-kept", "switching-protocols", "status-600"])
def test_hostile_device_answers_are_contained(host, device, answer, status, content_type):
    device.answers["/api/display"] = answer
    reply = relay(host, "/api/display")
    assert reply.status == status
    assert [name for name, _ in reply.headers] == FIXED_HEADERS
    assert b"evil" not in reply.raw
    if content_type is None:
        assert reply.json() == GENERAL_FAILURE
    else:
        assert reply.header("Content-Type") == content_type and reply.body == b"<b>x</b>"


# A second Content-Length that disagrees with the first leaves the end of
# the answer in doubt: nothing of it is relayed. One said twice is one.
@pytest.mark.parametrize("length, status", [("3", 502), ("8", 200)], ids=["conflicting", "repeated"])
def test_answers_with_two_lengths(host, device, length, status):
    device.answers["/api/display"] = Answer(200, b"<b>x</b>", "text/html", [("Content-Length", length)])
    reply = relay(host, "/api/display")
    assert reply.status == status, reply.raw
    assert [name for name, _ in reply.headers] == FIXED_HEADERS
    if status == 502:
        assert reply.json()["ok"] is False and "Content-Length" in reply.json()["error"]
        assert b"<b>" not in reply.body
    else:
        assert (reply.body, reply.header("Content-Type")) == (b"<b>x</b>", "text/html")


# Slow answers that keep every single wait short (a piece every 2 s, a 102
# every second) and end after about 20 s: longer than a GET may take in
# all, far shorter than a POST may.
HEAD = b"HTTP/1.1 200 OK\r\n"
REST = b"Content-Type: text/plain\r\nContent-Length: 10\r\n\r\n"
SLOW_ANSWERS = {
    "trickled-body": [(0, HEAD + REST)] + [(2.0, b"x")] * 10,
    "trickled-head": [(0, HEAD)] + [(2.0, b"X-Slow: 1\r\n")] * 10 + [(0, REST + b"x" * 10)],
    "endless-102": [(1.0, b"HTTP/1.1 102 Processing\r\n\r\n")] * 20 + [(0, HEAD + REST + b"x" * 10)],
}


@pytest.mark.parametrize("shape", SLOW_ANSWERS)
def test_a_slow_device_ends_a_get_at_15_seconds_and_lets_a_post_finish(lab, host, shape):
    replies = {}

    def call(method):
        started = time.monotonic()
        reply = relay(host, "/api/config", ip=SLOW, method=method, body=b"{}" if method == "POST" else None,
                      timeout=60)
        replies[method] = reply, time.monotonic() - started

    with SlowPeer(SLOW, SLOW_ANSWERS[shape], enter=lab.device_side()) as peer:
        calls = [threading.Thread(target=call, args=(method,)) for method in ("GET", "POST")]
        for thread in calls:
            thread.start()
        for thread in calls:
            thread.join()
    assert sorted(method for method, _, _ in peer.requests) == ["GET", "POST"]

    (get, get_took), (post, post_took) = replies["GET"], replies["POST"]
    if WINDOWS and shape == "endless-102":
        # Wine's WinHTTP takes the first 102 for the answer: a malformed one,
        # failed at once.
        assert (get.status, get.json()) == (500, GENERAL_FAILURE) and get_took < 5
        assert (post.status, post.json()) == (500, GENERAL_FAILURE) and post_took < 5
        return
    assert (get.status, get.json()) == (504, TIMED_OUT)
    assert get_took < 15 + 5
    assert (post.status, post.body) == (200, b"x" * 10), post.raw
    assert post_took >= 19


def test_quick_requests_are_answered_while_every_worker_waits_on_a_device(lab, lan_device, tmp_path):
    # More commands than there are workers for them, each held by a device
    # that never answers (a command may wait 110 s): health, the page, its
    # files, the bootstrap script and the application's own routes still
    # answer at once. A host of its own, as its workers stay taken.
    host = lab.start_host(tmp_path / "data")
    lan_device.requests.clear()
    lan_device.answers["/api/brightness"] = Answer(kind="silent")
    held = 48

    def command():
        try:
            relay(host, "/api/brightness", method="POST", body=b'{"brightness": 5}', timeout=150)
        except OSError:
            pass  # ended by the host's stop

    threads = [threading.Thread(target=command, daemon=True) for _ in range(held)]
    try:
        # A worker that has just answered waits idle for the next request: a
        # burst must not all wait for that one.
        assert host.request("GET", "/api/app/info").status == 200
        for thread in threads:
            thread.start()
        eventually(lambda: len(lan_device.requests) >= 32, "the commands reached the device")
        quick = [("/api/health", False), ("/", False), ("/control/app.js", False),
                 ("/control/bootstrap.js", False), ("/api/app/info", True), ("/api/app/keepalive", True)]
        for path, token in quick:
            started = time.monotonic()
            reply = host.request("GET", path, token=token, timeout=10)
            assert reply.status == 200, path
            assert time.monotonic() - started < 2, f"{path} waited behind the held commands"
    finally:
        host.stop()
        lan_device.answers.clear()
