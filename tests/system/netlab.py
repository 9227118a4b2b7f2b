"""The network lab: a private network made of two network namespaces joined
by a veth pair, the only place where the LAN code may send anything.

The host binary and its test client live in the host namespace
(192.168.77.1/24, default route through the veth so the limited broadcast
has a way out); simulated devices live in the device namespace
(192.168.77.10-30, and 203.0.113.5/32 as a public sender). Neither namespace
has any other link, so nothing can reach the machine's real network.

Needs root and `ip netns`; `unavailable()` says why not otherwise.
"""

import atexit
import ctypes
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import uuid

import pytest

import conftest
import host_helpers

HOST_ADDRESS = "192.168.77.1"
DEVICE_ADDRESSES = [f"192.168.77.{n}" for n in range(10, 31)]
PUBLIC_ADDRESS = "203.0.113.5"

NAME_PREFIX = "tavix-lab-"
CLONE_NEWNET = 0x40000000
PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)
_open_labs = []


def _ip(*args, check=True):
    return subprocess.run(["ip", *args], check=check, capture_output=True, text=True, timeout=30)


def unavailable():
    """Why the lab cannot be made here, or None."""
    if os.geteuid() != 0:
        return "the network lab needs root (network namespaces)"
    if shutil.which("ip") is None:
        return "the network lab needs the ip tool (iproute2)"
    probe = f"{NAME_PREFIX}probe-{os.getpid()}"
    made = _ip("netns", "add", probe, check=False)
    if made.returncode != 0:
        return f"ip netns is not available: {made.stderr.strip()}"
    _ip("netns", "del", probe, check=False)
    return None


def _remove_stale_labs():
    """Namespaces of earlier runs whose process has gone (killed on a
    time-out, for example)."""
    listing = _ip("netns", "list", check=False).stdout
    for name in re.findall(rf"^({NAME_PREFIX}\S+)", listing, re.M):
        match = re.match(rf"{NAME_PREFIX}(\d+)-", name)
        if not match:
            continue
        pid = int(match.group(1))
        if pid == os.getpid() or pathlib.Path(f"/proc/{pid}").exists():
            continue
        # Only processes the lab started live in its namespaces.
        for left in _ip("netns", "pids", name, check=False).stdout.split():
            try:
                os.kill(int(left), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass
        _ip("netns", "del", name, check=False)
        shutil.rmtree(f"/etc/netns/{name}", ignore_errors=True)


class Lab:
    def __init__(self):
        tag = f"{os.getpid()}-{uuid.uuid4().hex[:8]}"
        self.host_ns = f"{NAME_PREFIX}{tag}-host"
        self.device_ns = f"{NAME_PREFIX}{tag}-dev"
        self.etc_dir = pathlib.Path("/etc/netns") / self.host_ns
        self.processes = []
        self._made = []
        self._wine_prefix = None

    # -- set-up and clean-up ------------------------------------------------

    def start(self):
        _remove_stale_labs()
        _open_labs.append(self)
        try:
            for ns in (self.host_ns, self.device_ns):
                _ip("netns", "add", ns)
                self._made.append(ns)
                _ip("-n", ns, "link", "set", "lo", "up")
            # Made inside the host namespace with its peer put straight into
            # the device namespace: the root namespace never sees either end.
            _ip("-n", self.host_ns, "link", "add", "lab0", "type", "veth", "peer", "name", "lab1",
                "netns", self.device_ns)
            _ip("-n", self.host_ns, "addr", "add", f"{HOST_ADDRESS}/24", "dev", "lab0")
            _ip("-n", self.host_ns, "link", "set", "lab0", "up")
            _ip("-n", self.host_ns, "route", "add", "default", "dev", "lab0")
            for address in DEVICE_ADDRESSES:
                _ip("-n", self.device_ns, "addr", "add", f"{address}/24", "dev", "lab1")
            _ip("-n", self.device_ns, "addr", "add", f"{PUBLIC_ADDRESS}/32", "dev", "lab1")
            _ip("-n", self.device_ns, "link", "set", "lab1", "up")
            self.etc_dir.mkdir(parents=True, exist_ok=True)
            self.write_hosts(socket.gethostname())
            # Name look-ups that miss the hosts file fail at once, in the lab.
            (self.etc_dir / "resolv.conf").write_text(
                f"nameserver {HOST_ADDRESS}\noptions timeout:1 attempts:1\n")
            self._wait_for_link()
        except BaseException:
            self.close()
            raise
        return self

    def write_hosts(self, own_name=None):
        """The host namespace's /etc/hosts; `own_name` maps the computer's
        name to the host-side address (None: the name is not resolvable)."""
        lines = ["127.0.0.1 localhost"]
        if own_name:
            lines.append(f"{HOST_ADDRESS} {own_name}")
        (self.etc_dir / "hosts").write_text("\n".join(lines) + "\n")

    def _wait_for_link(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            state = _ip("-n", self.host_ns, "link", "show", "lab0").stdout
            if "LOWER_UP" in state:
                return
            time.sleep(0.05)
        raise RuntimeError("lab link did not come up")

    def close(self):
        for proc in self.processes:
            if proc.poll() is None:
                proc.kill()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    pass
            for stream in (proc.stdout, proc.stderr):
                if stream:
                    stream.close()
        self.processes.clear()
        if self._wine_prefix is not None:
            subprocess.run([*conftest.COMMAND_PREFIX, "--end-prefix"], env=self._wine_env(),
                           capture_output=True, timeout=60, check=False)
            shutil.rmtree(self._wine_prefix.parent, ignore_errors=True)
            self._wine_prefix = None
        for ns in self._made:
            _ip("netns", "del", ns, check=False)
        self._made.clear()
        shutil.rmtree(self.etc_dir, ignore_errors=True)
        if self in _open_labs:
            _open_labs.remove(self)

    # -- working inside the namespaces --------------------------------------

    def call_in(self, ns, make):
        """Runs make() on a thread that has entered namespace `ns` and returns
        its result. Sockets made there stay in that namespace wherever they
        are used later; the calling thread never changes namespace."""
        outcome = {}

        def enter_and_make():
            try:
                fd = os.open(f"/run/netns/{ns}", os.O_RDONLY)
                try:
                    if _libc.setns(fd, CLONE_NEWNET) != 0:
                        err = ctypes.get_errno()
                        raise OSError(err, f"setns {ns}: {os.strerror(err)}")
                finally:
                    os.close(fd)
                outcome["value"] = make()
            except BaseException as error:  # handed to the caller
                outcome["error"] = error

        worker = threading.Thread(target=enter_and_make)
        worker.start()
        worker.join()
        if "error" in outcome:
            raise outcome["error"]
        return outcome["value"]

    def device_side(self):
        """The `enter` hook for device_sim: makes the simulator's sockets in
        the device namespace."""
        return lambda make: self.call_in(self.device_ns, make)

    def _wine_env(self):
        return {**os.environ, "WINEPREFIX": str(self._wine_prefix)}

    def _wine_in_host_ns(self):
        """Wine makes a program's sockets in its wine server, so the server
        of the Windows host (and with it a prefix of its own) runs in the
        host namespace, made once for the lab."""
        if self._wine_prefix is None:
            self._wine_prefix = pathlib.Path(tempfile.mkdtemp(prefix="tavix-lab-wine-")) / "prefix"
            subprocess.run(["ip", "netns", "exec", self.host_ns, *conftest.COMMAND_PREFIX,
                            "--make-prefix"], env=self._wine_env(), capture_output=True,
                           timeout=300, check=True)
        return self._wine_env()

    def start_host(self, data_dir, *args, env=None, timeout=60.0):
        """Starts the built host in the host namespace; returns a LabHost."""
        command = ["ip", "netns", "exec", self.host_ns, *conftest.program_command(
            conftest.BINARY, "--no-open", "--port", "0", "--idle-timeout", "0",
            "--data-dir", conftest.program_path(data_dir), *args)]
        full_env = self._wine_in_host_ns() if conftest.WINDOWS else dict(os.environ)
        full_env.update(env or {})
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env,
                                preexec_fn=_die_with_parent)
        self.processes.append(proc)
        line = _read_line(proc, timeout)
        if not line.startswith(conftest.READY):
            proc.kill()
            raise AssertionError(f"host did not start in the lab: {line!r} {proc.stderr.read()!r}")
        return LabHost(self, proc, line, data_dir)


def _die_with_parent():
    # A test process killed on a time-out takes its hosts with it.
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def _read_line(proc, timeout):
    result = {}
    reader = threading.Thread(target=lambda: result.setdefault("line", proc.stdout.readline()))
    reader.daemon = True
    reader.start()
    reader.join(timeout)
    return result.get("line", b"").decode("utf-8").rstrip("\n")


class LabHost(conftest.Host):
    """A host running in the lab; its client connects from inside the host
    namespace, whose loopback is not the test process's own."""

    def __init__(self, lab, proc, line, data_dir):
        super().__init__(proc, line, data_dir)
        self.lab = lab

    def raw(self, data: bytes, timeout=30.0) -> conftest.Reply:
        return self.lab.call_in(self.lab.host_ns,
                                lambda: host_helpers.exchange_tolerant(self.port, data, timeout))

    def request(self, method, path, headers=None, body=None, token=True, host_header=None, timeout=30.0):
        headers = list(headers or [])
        if token and not any(n.lower() == "x-tavix-local-token" for n, _ in headers):
            headers.append(("X-Tavix-Local-Token", self.token))
        data = conftest.build_request(method, path, self.port, headers, body, host_header)
        return self.raw(data, timeout=timeout)


@pytest.fixture(scope="module")
def lab():
    """A lab for one test module, removed afterwards (also after failures);
    the module's tests skip, saying why, where it cannot be made."""
    reason = unavailable()
    if reason:
        pytest.skip(f"LAN lab: {reason}")
    made = Lab().start()
    try:
        yield made
    finally:
        made.close()


@atexit.register
def _close_open_labs():
    for lab in list(_open_labs):
        lab.close()
