"""The console's device list, kept by the host in the data folder's
devices.json: the token gate, the whole list with its version, entries and
forgetting, the body limits, a restart, and many pages writing at once."""

import json
import threading

import pytest

from conftest import build_request
from host_helpers import exchange_tolerant, wait_exit

LIST = "/api/local/device-list"
ENTRY = "/api/local/device-list/entry"
BAD_FORMAT = "设备列表格式无效"
TOO_LARGE = "设备列表过大"
CHANGED = "设备列表已在别处更改，请重新读取"
EMPTY = {"ok": True, "version": 0, "devices": [], "forgotten": []}
HALL = "KPTW4-0123456789AB"
DOOR = "KPTW4-00000000000C"


def device_id(n):
    return f"KPTW4-{n:012d}"


def record(device_id, **fields):
    full = {"device_id": device_id, "local_ip": "", "name": "", "device_name": "", "legacy_name": "",
            "seen_at": 0, "added": 0, "groups": []}
    full.update(fields)
    return full


def post(host, path, body):
    return host.request("POST", path, headers=[("Content-Type", "application/json")], body=body)


def post_bytes(host, path, data: bytes):
    """A body of raw bytes; the host may answer before it has read them."""
    headers = [("X-Tavix-Local-Token", host.token), ("Content-Type", "application/json")]
    return exchange_tolerant(host.port, build_request("POST", path, host.port, headers, data))


@pytest.mark.parametrize("method, path", [("GET", LIST), ("POST", LIST), ("POST", ENTRY)])
@pytest.mark.parametrize("headers", [
    [],
    [("X-Tavix-Local-Token", "wrong")],
    ["token", ("Origin", "http://example.com")],
])
def test_token_gate(host, method, path, headers, tmp_path):
    headers = [("X-Tavix-Local-Token", host.token) if h == "token" else h for h in headers]
    body = json.dumps({"device_id": HALL, "fields": {"name": "x"}} if path == ENTRY
                      else {"version": 0, "devices": [], "forgotten": []})
    reply = host.request(method, path, headers=headers, body=body if method == "POST" else None,
                         token=False)
    assert reply.status == 403
    assert reply.json() == {"ok": False, "error": "Local application session required"}
    assert not (host.data_dir / "devices.json").exists()
    # Network mode stays off: the list needs none.
    assert host.request("GET", LIST).json() == EMPTY


def test_round_trip_with_stale_version_and_restart(start_host, tmp_path):
    data = tmp_path / "data"
    host = start_host(data_dir=data)
    assert host.request("GET", LIST).json() == EMPTY

    first = {"version": 0, "devices": [{"device_id": HALL.lower(), "name": "Hall", "extra": 1}],
             "forgotten": [DOOR]}
    reply = post(host, LIST, first)
    assert reply.status == 200
    state = {"ok": True, "version": 1, "devices": [record(HALL, name="Hall")], "forgotten": [DOOR]}
    assert reply.json() == state

    stale = post(host, LIST, {"version": 0, "devices": [], "forgotten": []})
    assert (stale.status, stale.json()) == (409, {"ok": False, "error": CHANGED})
    assert host.request("GET", LIST).json() == state

    # An entry needs no version; it brings a forgotten device back.
    entry = post(host, ENTRY, {"device_id": DOOR, "fields": {"groups": ["up", "up"], "local_ip": "10.0.0.7"}})
    assert entry.status == 200
    body = entry.json()
    door = body["device"]
    assert (body["ok"], body["version"]) == (True, 2)
    assert door["added"] > 0  # created now
    assert door == record(DOOR, groups=["up"], local_ip="10.0.0.7", added=door["added"])
    forgot = post(host, ENTRY, {"device_id": HALL, "forget": True})
    assert forgot.json() == {"ok": True, "version": 3, "device": None}
    state = {"ok": True, "version": 3, "devices": [door], "forgotten": [HALL]}
    assert host.request("GET", LIST).json() == state

    assert host.request("POST", "/api/app/exit").status == 200
    assert wait_exit(host.proc, 15) == 0
    again = start_host(data_dir=data)
    assert again.request("GET", LIST).json() == state
    # The version goes on from the stored one.
    assert post(again, LIST, {"version": 2, "devices": [], "forgotten": []}).status == 409
    assert post(again, LIST, {"version": 3, "devices": [], "forgotten": []}).json()["version"] == 4


def test_refused_bodies(host):
    post(host, ENTRY, {"device_id": HALL, "fields": {"name": "Hall"}})
    before = host.request("GET", LIST).json()
    cases = [
        (LIST, b"{\"version\": ", None),
        (ENTRY, b"", None),
        (LIST, json.dumps({"version": 1, "devices": {}, "forgotten": []}).encode(), BAD_FORMAT),
        (ENTRY, json.dumps({"device_id": "nope", "fields": {}}).encode(), BAD_FORMAT),
        (ENTRY, json.dumps({"device_id": HALL, "fields": {"seen_at": "soon"}}).encode(), BAD_FORMAT),
        (LIST, json.dumps({"version": 1, "devices": [{"device_id": device_id(n)} for n in range(1001)],
                           "forgotten": []}).encode(), TOO_LARGE),
    ]
    for path, data, error in cases:
        reply = post_bytes(host, path, data)
        assert reply.status == 400, (path, data[:60], reply)
        if error:
            assert reply.json() == {"ok": False, "error": error}
        else:  # the reader's own text for JSON it cannot read
            assert reply.json()["error"] not in ("", BAD_FORMAT)
    assert host.request("GET", LIST).json() == before


def _padded(value, size):
    """JSON text of `value` with blanks after it up to `size` bytes."""
    text = json.dumps(value).encode()
    return text + b" " * (size - len(text))


@pytest.mark.parametrize("path, limit, value", [
    (ENTRY, 16384, {"device_id": HALL, "fields": {"name": "Hall"}}),
    (LIST, 2097152, {"version": 1, "devices": [], "forgotten": []}),
])
def test_body_limits(host, path, limit, value):
    post(host, ENTRY, {"device_id": HALL, "fields": {"name": "first"}})
    over = post_bytes(host, path, _padded(value, limit + 1))
    assert (over.status, over.json()) == (400, {"ok": False, "error": TOO_LARGE})
    assert host.request("GET", LIST).json()["version"] == 1
    at_limit = post_bytes(host, path, _padded(value, limit))
    assert at_limit.status == 200, at_limit
    assert at_limit.json()["version"] == 2


def test_unreadable_file_is_set_aside_at_start(start_host, tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    (data / "devices.json").write_bytes(b"{\"version\": 3, \"devices\": [")
    host = start_host(data_dir=data)
    assert host.request("GET", LIST).json() == EMPTY
    aside = list(data.glob("devices.unreadable-*.json"))
    assert [p.read_bytes() for p in aside] == [b"{\"version\": 3, \"devices\": ["]
    assert post(host, ENTRY, {"device_id": HALL, "fields": {"name": "Hall"}}).status == 200
    assert aside[0].read_bytes() == b"{\"version\": 3, \"devices\": ["


def test_concurrent_entries_for_different_devices_are_all_kept(host):
    count = 40
    replies = [None] * count

    def write(n):
        replies[n] = post(host, ENTRY, {"device_id": device_id(n), "fields": {"name": f"panel {n}"}})

    threads = [threading.Thread(target=write, args=(n,)) for n in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert [r.status for r in replies] == [200] * count
    # Each write saw the one before it: every version once.
    assert sorted(r.json()["version"] for r in replies) == list(range(1, count + 1))
    state = host.request("GET", LIST).json()
    assert state["version"] == count
    assert sorted(d["name"] for d in state["devices"]) == sorted(f"panel {n}" for n in range(count))
    stored = json.loads((host.data_dir / "devices.json").read_text(encoding="utf-8"))
    assert stored["version"] == count and len(stored["devices"]) == count
