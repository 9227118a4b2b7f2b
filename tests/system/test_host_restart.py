"""A restart keeps the port. Every reply leaves the host's side of its
connection waiting out TIME_WAIT; a start right after an exit or an idle
stop must still get the port it asked for, since the console keeps its
devices, names and language in the page's storage, which belongs to the
origin and so to the port."""

import pytest

from host_helpers import free_port_run, wait_exit


def _traffic(host):
    """Requests of each kind the console makes, each on its own connection."""
    assert host.request("GET", "/api/health", token=False).status == 200
    assert host.request("GET", "/control/bootstrap.js", token=False).status == 200
    for _ in range(3):
        assert host.request("GET", "/api/app/info").status == 200


@pytest.fixture
def first_port():
    return free_port_run(8)


def _start(start_host, tmp_path, port, idle="0"):
    return start_host("--port", str(port), "--idle-timeout", idle, data_dir=tmp_path / "data")


def test_restart_after_exit_keeps_the_port(start_host, tmp_path, first_port):
    for run in range(4):
        host = _start(start_host, tmp_path, first_port)
        assert host.port == first_port, f"start {run + 1} drifted"
        _traffic(host)
        assert host.request("POST", "/api/app/exit").status == 200
        assert wait_exit(host.proc, 15) == 0


def test_restart_after_idle_stop_keeps_the_port(start_host, tmp_path, first_port):
    # A negative limit stops the host at its first tick.
    host = _start(start_host, tmp_path, first_port, idle="-1")
    assert host.port == first_port
    _traffic(host)
    assert wait_exit(host.proc, 20) == 0
    again = _start(start_host, tmp_path, first_port)
    assert again.port == first_port
    _traffic(again)
