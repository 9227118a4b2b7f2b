"""Discovery of devices, black-box, in the network lab."""

import json
import socket
import threading
import time

import pytest

import netlab
from netlab import lab  # noqa: F401  (the fixture)
from console_lab import give_address, take_address
from device_sim import Answer, Device, Lan
from host_helpers import eventually


A = "KPTW4-00000000000A"
B = "RS-QVWT4-00000000000B"
S = "KPTW4-000000000005"
T = "KPTW4-0000000000C1"
WINDOW = 2.2
# The whole identity probe of one address, both paths.
PROBE_LIMIT = 6 * 0.65


def record(device_id, address):
    return {"device_id": device_id, "local_ip": address}


def answer(**fields):
    return json.dumps({"protocol": "tavix-discovery-v1", **fields}).encode()


@pytest.fixture
def host(lab, tmp_path):
    started = lab.start_host(tmp_path / "data")
    yield started
    started.stop()


def serve(lab, *devices):
    return Lan(devices, enter=lab.device_side())


def discover(host, query="", timeout=80):
    reply = host.request("GET", "/api/local/discovery" + query, timeout=timeout)
    assert reply.status == 200, reply
    return reply.json()


def test_udp_answers_pass_the_datagram_rules(lab, host):
    quiet = dict(http=False)
    with serve(lab,
               Device("192.168.77.10", A, **quiet),
               Device(netlab.PUBLIC_ADDRESS, "KPTW4-0000000000F1", **quiet),
               Device("192.168.77.11", "x", udp=answer(protocol="tavix-discovery-v2",
                                                      device_id="KPTW4-0000000000F2"), **quiet),
               Device("192.168.77.12", "x", udp=answer(http_port=81, device_id="KPTW4-0000000000F3"),
                      **quiet),
               Device("192.168.77.13", "x", udp=answer(http_port="80", device_id="KPTW4-0000000000F4"),
                      **quiet),
               Device("192.168.77.14", "x", udp=b'[{"protocol": "tavix-discovery-v1", '
                                                b'"device_id": "KPTW4-0000000000F5"}]', **quiet),
               Device("192.168.77.15", "x", udp=b'{"protocol": "tavix-discovery-v1", "name": "\xff", '
                                                b'"device_id": "KPTW4-0000000000F6"}', **quiet),
               Device("192.168.77.16", "x", udp=answer(http_port=80, dev=B.lower()), **quiet)) as lan:
        started = time.monotonic()
        reply = discover(host)
        took = time.monotonic() - started

    assert list(reply) == ["devices", "interfaces", "legacyFallbackAvailable"]
    assert reply == {"devices": [record(A, "192.168.77.10"), record(B, "192.168.77.16")],
                     "interfaces": [netlab.HOST_ADDRESS], "legacyFallbackAvailable": True}
    # the limited broadcast and the own /24's broadcast, from one socket
    sources = set(lan.probes)
    assert len(lan.probes) == 2 and len(sources) == 1
    assert next(iter(sources))[0] == netlab.HOST_ADDRESS
    # the listening window, then no sweep
    assert 2.0 <= took < 6.0


def test_sweep_finds_what_udp_misses(lab, host):
    redirect = Answer.redirect()
    garbage = Answer(kind="garbage")
    devices = {
        # answers UDP at .10, and is found again by the sweep at .20
        "udp": Device("192.168.77.10", A, http=False),
        "moved": Device("192.168.77.20", A, udp=None),
        "udp_only": Device("192.168.77.25", B, http=False),
        "status_text": Device("192.168.77.21", S, udp=None,
                              answers={"/api/capabilities": Answer.json({}, 404)}),
        "redirects": Device("192.168.77.22", "KPTW4-0000000000E1", udp=None,
                            answers={"/api/capabilities": redirect, "/status": redirect}),
        "not_http": Device("192.168.77.23", "KPTW4-0000000000E2", udp=None,
                           answers={"/api/capabilities": garbage, "/status": garbage}),
        "after_space": Device("192.168.77.26", "KPTW4-0000000000E3", udp=None),
    }
    ips = "192.168.77.23,192.168.77.20,8.8.8.8,192.168.77.21,192.168.77.22,+192.168.77.26,192.168.77.20"
    with serve(lab, *devices.values()):
        reply = discover(host, "?ips=" + ips)

    assert reply["devices"] == [record(A, "192.168.77.20"), record(B, "192.168.77.25"),
                                record(S, "192.168.77.21")]
    probed = {name: [(m, t) for m, t, _, _ in d.requests] for name, d in devices.items()}
    assert probed["moved"] == [("GET", "/api/capabilities")]
    assert probed["status_text"] == [("GET", "/api/capabilities"), ("GET", "/status")]
    assert probed["redirects"] == [("GET", "/api/capabilities"), ("GET", "/status")]
    assert probed["not_http"] == [("GET", "/api/capabilities"), ("GET", "/status")]
    assert probed["after_space"] == []
    headers = devices["moved"].requests[0][2]
    assert not any(name.lower() == "x-tavix-local-token" for name in headers)


@pytest.mark.parametrize("mode", ["gone", "silent"])
def test_one_device_dropping_off_leaves_the_others_answering(lab, host, mode):
    # The first answerer in line loses its address under the simulator's
    # feet (its send fails) or is told to fall silent; the simulator must go
    # on answering for the device after it, also on the next discovery.
    first, second = Device("192.168.77.10", A, http=False), Device("192.168.77.11", B, http=False)
    with serve(lab, first, second) as lan:
        assert discover(host)["devices"] == [record(A, "192.168.77.10"), record(B, "192.168.77.11")]
        if mode == "gone":
            take_address(lab, "192.168.77.10")
        else:
            first.set_mode(mode)
        try:
            for _ in range(2):
                assert discover(host)["devices"] == [record(B, "192.168.77.11")]
            assert len(lan.probes) >= 3
        finally:
            if mode == "gone":
                give_address(lab, "192.168.77.10")


def test_identity_probe_limits_and_repeated_ips(lab, host):
    slow = Answer.json({"device_id": "KPTW4-0000000000D1"})
    slow.delay = 1.5
    past_cut = Answer.text("x" * 8192 + "\nDevice: KPTW4-0000000000D3\n")
    devices = {
        # /api/capabilities answers after the 0.65 s limit: /status is asked
        "slow": Device("192.168.77.27", "KPTW4-0000000000D1", udp=None,
                       answers={"/api/capabilities": slow}),
        # a long answer is read up to its first 8192 bytes, not refused
        "long": Device("192.168.77.28", "KPTW4-0000000000D2", udp=None,
                       answers={"/api/capabilities": Answer.text(
                           "Device: KPTW4-0000000000D2\n" + "x" * 20000)}),
        # an ID after the first 8192 bytes is never seen
        "past_cut": Device("192.168.77.24", "KPTW4-0000000000D3", udp=None,
                           answers={"/api/capabilities": past_cut, "/status": past_cut}),
        # only named by a later `ips` value, which does not count
        "later_value": Device("192.168.77.19", "KPTW4-0000000000D4", udp=None),
    }
    with serve(lab, *devices.values()):
        reply = discover(host, "?ips=&ips=192.168.77.27,192.168.77.28,192.168.77.24"
                               "&ips=192.168.77.19")

    # workers run side by side, so the slow device may come second
    assert sorted(reply["devices"], key=lambda d: d["device_id"]) == [
        record("KPTW4-0000000000D1", "192.168.77.27"), record("KPTW4-0000000000D2", "192.168.77.28")]
    probed = {name: [t for _, t, _, _ in d.requests] for name, d in devices.items()}
    assert probed == {"slow": ["/api/capabilities", "/status"], "long": ["/api/capabilities"],
                      "past_cut": ["/api/capabilities", "/status"], "later_value": []}

def test_legacy_sweep_of_a_quiet_network_and_the_busy_reply(lab, host):
    found_by_sweep = Device("192.168.77.30", S, udp=None)
    with serve(lab, found_by_sweep, Device("192.168.77.12", A, http=False)) as lan:
        result = {}

        def first():
            started = time.monotonic()
            result["reply"] = discover(host, "?legacy=1&seed=192.168.77.0")
            result["took"] = time.monotonic() - started

        running = threading.Thread(target=first)
        running.start()
        # its probe is out: the first discovery runs
        eventually(lambda: lan.probes, "the first discovery's probe")
        started = time.monotonic()
        busy = host.request("GET", "/api/local/discovery?legacy=1", timeout=10)
        assert time.monotonic() - started < 2.0
        assert busy.status == 200 and busy.body == b'{"devices": [], "busy": true}'
        running.join(timeout=80)

    assert not running.is_alive()
    # most of the /24 never answers; the sweep still ends by its deadline
    assert result["took"] < 2.2 + 45 + 1.3 + 3
    assert result["reply"]["devices"] == [record(A, "192.168.77.12"), record(S, "192.168.77.30")]
    assert found_by_sweep.requests  # the seed ending in 0 fell back to the own /24


def test_stop_during_the_sweep_replies_with_what_was_found(lab, host):
    # The sweep asks in address order: .10 answers at once, the trickler at
    # .20 holds its probe. The stop comes once both are under way and the
    # host has read .10's identity to its end.
    later = trickler("192.168.77.20")
    found = Device("192.168.77.10", S, udp=None, notes_taken=True)
    with serve(lab, found, Device("192.168.77.12", A, http=False), later):
        result = {}

        def run():
            result["reply"] = host.request("GET", "/api/local/discovery?legacy=1", timeout=80)

        running = threading.Thread(target=run)
        running.start()
        eventually(lambda: later.requests, "the sweep reaching .20", timeout=60)
        eventually(lambda: any(200 <= status < 300 for _, status in found.taken),
                   "the host reading .10's identity", timeout=60)
        stop = host.request("POST", "/api/local/discovery/stop")
        stopped = time.monotonic()
        running.join(timeout=20)
        ended = time.monotonic() - stopped

    assert stop.status == 200 and stop.json() == {"ok": True}
    reply = result["reply"]
    assert reply.status == 200
    assert reply.json()["devices"] == [record(A, "192.168.77.12"), record(S, "192.168.77.10")]
    # the probes under way end with the stop
    assert ended < 4.0


def trickler(address="192.168.77.29"):
    """Answers both identity paths with 200, then one body byte every 0.3 s."""
    return Device(address, T, udp=None,
                  answers={"/api/capabilities": Answer.trickle(T), "/status": Answer.trickle(T)})


def test_a_trickling_device_holds_its_probe_no_longer_than_the_bound(lab, host):
    device = trickler()
    with serve(lab, device):
        started = time.monotonic()
        reply = discover(host, "?ips=192.168.77.29", timeout=20)
        took = time.monotonic() - started

    assert reply["devices"] == []
    # the window, then the first path until the bound, which leaves no time
    # for the second
    assert WINDOW + PROBE_LIMIT - 0.3 <= took < WINDOW + PROBE_LIMIT + 1.5
    assert [t for _, t, _, _ in device.requests] == ["/api/capabilities"]


def test_stop_ends_a_probe_that_a_device_trickles(lab, host):
    device = trickler()
    with serve(lab, device):
        result = {}

        def run():
            result["reply"] = host.request("GET", "/api/local/discovery?ips=192.168.77.29",
                                           timeout=30)

        running = threading.Thread(target=run)
        running.start()
        # the sweep has reached it: well inside the probe's bound
        eventually(lambda: device.requests, "the sweep reaching the trickler")
        stop = host.request("POST", "/api/local/discovery/stop")
        stopped = time.monotonic()
        running.join(timeout=30)
        ended = time.monotonic() - stopped

    assert stop.status == 200
    assert result["reply"].status == 200 and result["reply"].json()["devices"] == []
    assert ended < 1.0


def test_unresolvable_host_name_fails_the_discovery(lab, host):
    # the hosts file is read at each look-up
    lab.write_hosts(None)
    try:
        reply = host.request("GET", "/api/local/discovery", timeout=30)
        assert reply.status == 502
        assert reply.json()["ok"] is False and reply.json()["error"]
        # BUSY was released: the next discovery runs (and fails the same way)
        assert host.request("GET", "/api/local/discovery", timeout=30).status == 502
    finally:
        lab.write_hosts(socket.gethostname())


@pytest.mark.parametrize("method, path", [
    ("POST", "/api/local/discovery"),
    ("GET", "/api/local/discovery/stop"),
])
def test_other_methods_get_the_unknown_endpoint_reply(host, method, path):
    reply = host.request(method, path)
    assert reply.status == 404
    assert reply.json() == {"ok": False, "error": "Unknown desktop endpoint"}
