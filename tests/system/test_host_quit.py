"""The host's life beside its start: --version, --quit (the way the setup
program ends a running host), the icon's Exit, the data folder under
XDG_DATA_HOME, and what a failed start of an installed copy tells the
person."""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

from conftest import COMMAND_PREFIX, REUSED, WINDOWS, posix_only, program_path, windows_only
from host_helpers import closed_port, eventually, run_binary, wait_exit

BASE_ARGS = ("--no-open", "--port", "0", "--idle-timeout", "0")


def test_version_and_help_name_the_new_options():
    status, out, err = run_binary("--version")
    assert (status, out, err) == (0, "Tavix LAN Control 1.3.035\n", "")
    status, out, err = run_binary("--help")
    assert (status, "--quit" in out, "--version" in out) == (0, True, True), (out, err)


def test_quit_ends_the_live_instance_of_that_data_dir_only(start_host, tmp_path):
    host = start_host()
    other = start_host()
    status, out, err = run_binary("--quit", "--data-dir", program_path(host.data_dir), timeout=60)
    assert status == 0, err
    assert "has ended" in out
    # The clean way out: status 0, as after the console's exit.
    assert wait_exit(host.proc, 30) == 0
    assert other.alive()
    # Nothing runs there any more: said so, and nothing to wait for.
    status, out, _ = run_binary("--quit", "--data-dir", program_path(host.data_dir), timeout=60)
    assert status == 0 and "is not running" in out


def test_quit_asks_no_process_that_a_stale_record_names(tmp_path):
    # A record left by an ended run; its pid now belongs to another program.
    bystander = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
    try:
        data = tmp_path / "data"
        data.mkdir()
        (data / "runtime.json").write_text(json.dumps({
            "app": "Tavix LAN Control", "url": f"http://127.0.0.1:{closed_port()}/",
            "pid": bystander.pid, "instance": "0123456789abcdef01234567"}))
        status, out, _ = run_binary("--quit", "--data-dir", program_path(data), timeout=60)
        assert status == 0 and "is not running" in out
        assert bystander.poll() is None
    finally:
        bystander.kill()
        bystander.wait()


@pytest.mark.parametrize("case", ["busy", "ended"])
def test_quit_is_bounded_whatever_the_holder_of_the_data_dir_does(start_host, case):
    host = start_host()
    # Busy: it holds the directory's lock and answers nothing. Ended: killed,
    # its record left behind.
    os.kill(host.proc.pid, signal.SIGSTOP if case == "busy" else signal.SIGKILL)
    if case == "ended":
        host.proc.wait(timeout=30)
    try:
        started = time.monotonic()
        status, out, err = run_binary("--quit", "--data-dir", program_path(host.data_dir), timeout=120)
        # One health probe and the wait for the end, each of a few seconds.
        assert time.monotonic() - started < 60
    finally:
        if case == "busy":
            os.kill(host.proc.pid, signal.SIGCONT)
    if case == "ended":
        assert (status, out) == (0, f"Tavix LAN Control is not running for {program_path(host.data_dir)}\n")
    elif WINDOWS:
        # Asked all the same, as only that host listens to the request: it
        # ends the clean way as soon as it runs again.
        assert status == 1 and "did not end within 15 seconds" in err
        assert wait_exit(host.proc, 30) == 0
    else:
        # A signal would go to whatever process the record names.
        assert status == 1 and "runs but does not answer, and was not asked to end" in err
        assert host.alive() and host.request("GET", "/api/health").status == 200


@posix_only
@pytest.mark.parametrize("case", ["moved", "new-place-exists", "old-one-in-use", "no-xdg"])
def test_xdg_data_home_takes_over_the_old_folder_once(tmp_path, start_host, case):
    home, xdg = tmp_path / "home", tmp_path / "xdg"
    old, new = home / ".local" / "share" / "Tavix LAN Control", xdg / "Tavix LAN Control"
    old.mkdir(parents=True)
    (old / "cloud-cookies.txt").write_text("#LWP-Cookies-2.0\nthe old login\n")
    env = {"LOCALAPPDATA": "", "HOME": str(home), "XDG_DATA_HOME": str(xdg)}
    if case == "no-xdg":
        env["XDG_DATA_HOME"] = "relative/ignored"
    if case == "new-place-exists":
        new.mkdir(parents=True)
    if case == "old-one-in-use":
        # An older host still serves the old place: it is reused there.
        holder = start_host(data_dir=old)
        status, out, _ = run_binary(*BASE_ARGS, env=env)
        assert status == 0 and out == REUSED + json.dumps(holder.record, ensure_ascii=False) + "\n"
        assert not new.exists()
    else:
        host = start_host(data_dir=False, env=env)
        used = new if case in ("moved", "new-place-exists") else old
        assert json.loads((used / "runtime.json").read_text()) == host.record
    kept = new if case == "moved" else old
    assert (kept / "cloud-cookies.txt").read_text() == "#LWP-Cookies-2.0\nthe old login\n"
    if case == "moved":
        assert not old.exists()


def installed_copy(root, with_notifier, tmp_path):
    """The package's layout under root, without the console files; a PATH
    whose notify-send only notes its arguments."""
    program = root / "usr" / "lib" / "tavix-lan-control"
    program.mkdir(parents=True)
    binary = program / "tavix-lan-control"
    shutil.copy2(os.environ["TAVIX_BINARY"], binary)
    menu = root / "usr" / "share" / "applications"
    menu.mkdir(parents=True)
    (menu / "tavix-lan-control.desktop").write_text("[Desktop Entry]\n")
    env = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"}
    if with_notifier:
        bin_dir = tmp_path / "bin"
        bin_dir.mkdir()
        notifier = bin_dir / "notify-send"
        notifier.write_text(f'#!/bin/sh\nfor a in "$@"; do printf "%s\\n--\\n" "$a"; done > "{tmp_path}/notified"\n')
        notifier.chmod(0o755)
        env["PATH"] = f"{bin_dir}:{os.environ['PATH']}"
    return binary, env


@posix_only
@pytest.mark.parametrize("notifier", [True, False], ids=["notification-service", "none"])
def test_an_installed_copy_without_its_files_is_told_to_reinstall(tmp_path, notifier):
    binary, env = installed_copy(tmp_path / "root", notifier, tmp_path)
    data = tmp_path / "data"
    status, out, err = run_binary(*BASE_ARGS, "--data-dir", str(data), binary=binary, env=env)
    assert status == 1 and out == ""
    # The log keeps the error as it is; the person learns what mends it.
    assert (data / "startup-error.log").read_text() == "Frontend resources missing; run sync_frontend first"
    assert "Frontend resources missing" in err
    assert "apt install --reinstall tavix-lan-control" in err
    assert "zip" not in err
    if notifier:
        words = (tmp_path / "notified").read_text().split("\n--\n")
        assert "Tavix LAN Control could not start" in words
        assert any("--reinstall" in word and str(data / "startup-error.log") in word for word in words)
    else:
        assert not (tmp_path / "notified").exists()


@posix_only
def test_a_failed_start_from_a_terminal_sends_no_notification(tmp_path):
    binary, env = installed_copy(tmp_path / "root", True, tmp_path)
    # A terminal on standard error: the person reads it there.
    import pty
    leader, follower = pty.openpty()
    try:
        done = subprocess.run([str(binary), *BASE_ARGS, "--data-dir", str(tmp_path / "data")],
                              stdout=subprocess.PIPE, stderr=follower, env={**os.environ, **env},
                              timeout=30)
    finally:
        os.close(follower)
        os.close(leader)
    assert done.returncode == 1
    assert not (tmp_path / "notified").exists()


@windows_only
def test_the_icons_exit_ends_the_host_as_the_consoles_exit_does(start_host, tray_command):
    host = start_host()
    pid = str(host.record["pid"])
    # The icon's window comes up just after the ready line.
    eventually(lambda: subprocess.run([*COMMAND_PREFIX, str(tray_command), pid, "3"],
                                      capture_output=True, timeout=60).returncode == 0,
               "the icon's window took the Exit command", timeout=60)
    assert wait_exit(host.proc, 30) == 0
