"""The Wi-Fi list on Windows, through the real process path: the stand-in
netsh.exe in the system folder prints recorded listings."""

import os
import pathlib
import re
import time

import pytest

from conftest import windows_only
from host_helpers import eventually
from standins import SYSTEM_TOOLS, standin_exe, standins  # noqa: F401  (fixtures)

DATA = pathlib.Path(__file__).resolve().parent.parent / "unit" / "data"
NETSH_LINE = SYSTEM_TOOLS["netsh.exe"] + " wlan show networks mode=bssid"

pytestmark = windows_only


@pytest.fixture
def wifi_host(start_host, bundle, standins):  # noqa: F811
    def start(output=None, sleep=False, env=None, cwd=None, binary=None):
        if output is not None:
            standins.answer("netsh.exe", output)
        if sleep:
            standins.sleep("netsh.exe")
        return start_host(binary=binary or bundle(), env={**standins.env(), **(env or {})},
                          cwd=cwd)

    return start


@pytest.mark.parametrize(
    "recording, locale, names",
    [
        ("netsh_networks_en.txt", "en_US.UTF-8", ["HomeNet", "Cafe Guest 5G", "Lab:Net #2"]),
        # netsh writes the console's OEM code page, which follows the language
        ("netsh_networks_en_cp437.txt", "en_US.UTF-8", ["Señor Niño", "Résumé ¢heap Wi-Fi"]),
        ("netsh_networks_de_cp850.txt", "de_DE.UTF-8", ["Café Müller", "Bäckerei Søholm"]),
        ("netsh_networks_zh_gbk.txt", "zh_CN.UTF-8", ["办公室网络", "ChinaNet-5G 客厅"]),
        ("netsh_networks_zh_utf8.txt", "en_US.UTF-8", ["办公室网络", "ChinaNet-5G 客厅"]),
        ("netsh_no_interface_en.txt", "en_US.UTF-8", []),
    ],
)
def test_names_from_netsh(wifi_host, standins, recording, locale, names):  # noqa: F811
    host = wifi_host((DATA / recording).read_bytes(), env={"LC_ALL": locale})
    reply = host.request("GET", "/api/local/wifi")
    assert reply.status == 200
    assert reply.json() == {"networks": names, "manual": not names}
    # The system's own netsh, started by its full path, asked the way the host asks.
    assert standins.command_line("netsh.exe") == NETSH_LINE
    assert standins.image("netsh.exe").lower() == SYSTEM_TOOLS["netsh.exe"].lower()


def test_copies_planted_beside_the_program_or_in_the_working_folder_do_not_run(
        wifi_host, standins, bundle, tmp_path):  # noqa: F811
    planted = b"SSID 1 : PLANTED\r\n"
    binary = bundle()
    working = tmp_path / "working"
    for folder in (binary.parent, working):
        standins.plant("netsh.exe", folder, planted)
    host = wifi_host((DATA / "netsh_networks_en.txt").read_bytes(), cwd=working, binary=binary)
    reply = host.request("GET", "/api/local/wifi")
    assert reply.json() == {"networks": ["HomeNet", "Cafe Guest 5G", "Lab:Net #2"], "manual": False}
    assert standins.image("netsh.exe").lower() == SYSTEM_TOOLS["netsh.exe"].lower()


def test_a_failed_listing_offers_manual_entry(wifi_host, standins):  # noqa: F811
    # netsh's message on a computer without the WLAN service, which exits with 1.
    (standins.folder / "netsh.exe.exit").write_text("1")
    host = wifi_host(b"SSID 1 : not a network\r\n")
    reply = host.request("GET", "/api/local/wifi")
    assert reply.json() == {"networks": [], "manual": True}


def netsh_processes(folder):
    """Processes whose environment names this test's stand-in folder."""
    found = []
    marker = os.fsencode(f"TAVIX_STANDIN_DIR={folder}")
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            environ = (entry / "environ").read_bytes()
            cmdline = (entry / "cmdline").read_bytes()
        except OSError:
            continue
        if marker in environ.split(b"\0") and re.search(rb"netsh\.exe", cmdline):
            found.append(int(entry.name))
    return found


def test_netsh_past_the_limit_is_ended(wifi_host, standins):  # noqa: F811
    host = wifi_host(b"SSID 1 : late\r\n", sleep=True)
    started = time.monotonic()
    reply = host.request("GET", "/api/local/wifi", timeout=30)
    assert reply.status == 500 and reply.json()["ok"] is False
    assert 7.5 < time.monotonic() - started < 15
    assert standins.command_line("netsh.exe") == NETSH_LINE
    eventually(lambda: netsh_processes(standins.env()["TAVIX_STANDIN_DIR"]) == [],
               "the ended netsh.exe gone")
    assert host.request("GET", "/api/health", token=False).status == 200
