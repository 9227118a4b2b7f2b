"""The Wi-Fi list on Windows, through the real process path: a stand-in
netsh.exe beside the program prints recorded listings."""

import pathlib
import shutil
import subprocess
import time

import pytest

from conftest import windows_only
from host_helpers import eventually
from standins import standin_exe  # noqa: F401  (fixture)

DATA = pathlib.Path(__file__).resolve().parent.parent / "unit" / "data"

pytestmark = windows_only


@pytest.fixture
def wifi_host(start_host, bundle, standin_exe):  # noqa: F811
    def start(output=None, sleep=False):
        binary = bundle()
        netsh = binary.parent / "netsh.exe"
        shutil.copy(standin_exe, netsh)
        if output is not None:
            (binary.parent / "netsh.exe.out").write_bytes(output)
        if sleep:
            (binary.parent / "netsh.exe.sleep").write_bytes(b"")
        return start_host(binary=binary), netsh

    return start


@pytest.mark.parametrize(
    "recording, names",
    [
        ("netsh_networks_en.txt", ["HomeNet", "Cafe Guest 5G", "Lab:Net #2"]),
        ("netsh_networks_zh_gbk.txt", ["办公室网络", "ChinaNet-5G 客厅"]),
        ("netsh_networks_zh_utf8.txt", ["办公室网络", "ChinaNet-5G 客厅"]),
        ("netsh_no_interface_en.txt", []),
    ],
)
def test_names_from_netsh(wifi_host, recording, names):
    host, netsh = wifi_host((DATA / recording).read_bytes())
    reply = host.request("GET", "/api/local/wifi")
    assert reply.status == 200
    assert reply.json() == {"networks": names, "manual": not names}
    # Found in the program's own folder, asked the way the host asks.
    assert (netsh.parent / "netsh.exe.cmdline").read_text("utf-8") == "netsh wlan show networks mode=bssid"


def test_netsh_past_the_limit_is_ended(wifi_host):
    host, netsh = wifi_host(b"SSID 1 : late\r\n", sleep=True)
    started = time.monotonic()
    reply = host.request("GET", "/api/local/wifi", timeout=30)
    assert reply.status == 500 and reply.json()["ok"] is False
    assert 7.5 < time.monotonic() - started < 15
    host_pid = str(host.proc.pid)

    def none_left():
        left = subprocess.run(["pgrep", "-f", str(netsh.parent)], capture_output=True, text=True).stdout.split()
        return [pid for pid in left if pid != host_pid] == []

    eventually(none_left, "the ended netsh.exe gone")
    assert host.request("GET", "/api/health", token=False).status == 200
