"""Device lists of older installations reach the console through the
bootstrap data."""

import json
import os
import subprocess

import pytest

from conftest import READY, Host, make_bundle

APP = "Tavix LAN Control"


def row(device_id, name=None, ip=None):
    fields = {"device_id": device_id}
    if name is not None:
        fields["name"] = name
    if ip is not None:
        fields["local_ip"] = ip
    return fields


def record(device_id, name=None, ip=""):
    return {"device_id": device_id, "name": name or device_id, "local_ip": ip}


def put(path, value, bom=False):
    path.parent.mkdir(parents=True, exist_ok=True)
    text = value if isinstance(value, str) else json.dumps(value)
    path.write_bytes((b"\xef\xbb\xbf" if bom else b"") + text.encode("utf-8"))


@pytest.fixture
def start(tmp_path):
    """start(binary, env, *args) -> Host, with LOCALAPPDATA and APPDATA
    taken from `env` only."""
    procs = []

    def run(binary, env, *args):
        full_env = {k: v for k, v in os.environ.items() if k not in ("LOCALAPPDATA", "APPDATA")}
        full_env.update(env)
        proc = subprocess.Popen([str(binary), "--no-open", "--port", "0", "--idle-timeout", "0", *args],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env)
        procs.append(proc)
        line = proc.stdout.readline().decode("utf-8").rstrip("\n")
        assert line.startswith(READY), (line, proc.stderr.read() if proc.poll() is not None else b"")
        return Host(proc, line, None)

    yield run
    for proc in procs:
        proc.kill()
        proc.wait(timeout=10)
        proc.stdout.close()
        proc.stderr.close()


def bootstrap_data(host):
    script = host.request("GET", "/control/bootstrap.js", token=False).body.decode("utf-8")
    first = script.split("\n", 1)[0]
    return json.loads(first[len("window.TAVIX_LOCAL="):first.index(";window.TAVIX_DESKTOP=")])


def test_lists_from_every_place_in_order(tmp_path, start):
    binary = make_bundle(tmp_path / "app" / "bin")
    program, parent = binary.parent, binary.parent.parent
    local, roaming = tmp_path / "local", tmp_path / "roaming"
    default_data = local / APP

    put(program / "data" / "devices.json", [row("kptw4-00000000000a", "Hall", "192.168.1.20")])
    put(program / "devices.json", {"devices": [row("KPTW4-00000000000A", "Later"), row("KPTW4-00000000000B")]})
    put(parent / "devices.json", {"one": row("KPTW4-00000000000C", "客厅", 3232235530)})
    put(local / "Programs" / APP / "devices.json", [row("KPTW4-00000000000D")], bom=True)
    put(default_data / "devices.json", [row("KPTW4-00000000000E")])  # the data directory's own
    put(default_data / "data" / "devices.json", [row("KPTW4-00000000000F")])
    put(default_data / "_internal" / "data" / "devices.json", "[{")
    put(roaming / APP / "devices.json", [row("KPTW4-000000000010", ip="8.8.8.8")])

    host = start(binary, {"LOCALAPPDATA": str(local), "APPDATA": str(roaming)})
    data = bootstrap_data(host)
    assert list(data)[-1] == "legacyDevices"
    assert data["legacyDevices"] == [
        record("KPTW4-00000000000A", "Hall", "192.168.1.20"),
        record("KPTW4-00000000000B"),
        record("KPTW4-00000000000C", "客厅", "192.168.0.10"),
        record("KPTW4-00000000000D"),
        record("KPTW4-00000000000F"),
        record("KPTW4-000000000010"),
    ]


def test_home_stands_in_and_a_linked_data_directory_is_left_out(tmp_path, start):
    binary = make_bundle(tmp_path / "app" / "bin")
    parent = binary.parent.parent
    home = tmp_path / "home"
    link = tmp_path / "link"
    link.symlink_to(parent, target_is_directory=True)

    put(parent / "devices.json", [row("KPTW4-00000000000C")])  # own list, through the link
    put(parent / "data" / "devices.json", [row("KPTW4-000000000001")])
    # the fourth and fifth folders are both the home one: read twice, listed once
    put(home / APP / "devices.json", [row("KPTW4-000000000002"), row("KPTW4-000000000002", "again")])

    host = start(binary, {"HOME": str(home)}, "--data-dir", str(link))
    assert bootstrap_data(host)["legacyDevices"] == [record("KPTW4-000000000001"),
                                                     record("KPTW4-000000000002")]


def test_unreadable_lists_are_skipped_and_the_host_starts(tmp_path, start):
    binary = make_bundle(tmp_path / "app" / "bin")
    program, local = binary.parent, tmp_path / "local"
    # Nested far deeper than any reader takes: copying or printing it
    # recursively would overflow the stack at every start.
    depth = 200000
    put(program / "data" / "devices.json",
        '[{"device_id": "KPTW4-00000000000A", "name": ' + "[" * depth + "]" * depth + "}]")
    put(program / "devices.json", '[{"device_id": "KPTW4-00000000000B", "name": 1e400}]')
    put(local / APP / "devices.json", [row("KPTW4-00000000000C", "Hall")])

    host = start(binary, {"LOCALAPPDATA": str(local), "APPDATA": str(tmp_path / "roaming")},
                 "--data-dir", str(tmp_path / "data"))
    assert bootstrap_data(host)["legacyDevices"] == [record("KPTW4-00000000000C", "Hall")]
    assert host.request("GET", "/api/health").status == 200


def test_no_lists_give_an_empty_list(host):
    assert bootstrap_data(host)["legacyDevices"] == []
