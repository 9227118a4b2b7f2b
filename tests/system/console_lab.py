"""The console with simulated devices, without real ones and without the real
network: the network lab with simulated displays in its device namespace,
the host in its host namespace, and a port forwarder that makes the host
reachable on this namespace's loopback at the same port, so that a browser
outside the lab can open the console (the host's Host and Origin checks
see their own port).

As a demo (root; see the README):

    TAVIX_BINARY=build/tavix-lan-control python3 tests/system/console_lab.py

prints the console's URL and runs until Ctrl-C, then removes the lab.
"""

import argparse
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import netlab
from device_sim import Device, Lan

READY = "TAVIX_DESKTOP_READY "

# Some answer the broadcast, some are found only by the sweep of the /24.
DEMO_DEVICES = [
    {"address": "192.168.77.10", "device_id": "KPTW4-0A1B2C3D4E01", "name": "Shop window"},
    {"address": "192.168.77.11", "device_id": "RS-QVWT4-00AABBCCDD02", "name": "Counter"},
    {"address": "192.168.77.23", "device_id": "KPTW4-0A1B2C3D4E03", "name": "Back office",
     "udp": False},
    {"address": "192.168.77.27", "device_id": "RS-QVWT4-00AABBCCDD04", "name": "Menu board",
     "udp": False},
]
# As an older installation would have left it.
DEMO_LEGACY = [{"device_id": "KPTW4-0A1B2C3D4E01", "name": "Window (old list)",
                "local_ip": "192.168.77.10"},
               {"device_id": "KPTW4-0A1B2C3D4E99", "name": "Storeroom", "local_ip": ""}]


def make_device(row):
    device = Device(row["address"], row["device_id"], udp="json" if row.get("udp", True) else None)
    if "name" in row:
        device.state.config["name"] = row["name"]
    return device


def take_address(lab, address):
    """Removes one device address from the lab's link. The first address of
    the /24 is the primary one, whose removal would take every other with
    it unless the kernel promotes the next."""
    netlab._ip("netns", "exec", lab.device_ns, "sysctl", "-qw", "net.ipv4.conf.lab1.promote_secondaries=1")
    netlab._ip("-n", lab.device_ns, "addr", "del", f"{address}/24", "dev", "lab1")


def give_address(lab, address):
    netlab._ip("-n", lab.device_ns, "addr", "add", f"{address}/24", "dev", "lab1")


class Forwarder:
    """Accepts on 127.0.0.1 here and joins each connection to the same port
    on the loopback of the lab's host namespace."""

    # How long a host restart may keep the port shut (ConsoleLab.restart_host).
    RESTART_WAIT = 95.0

    def __init__(self, lab):
        self.lab = lab
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self._closed = threading.Event()
        self._upstreams = set()
        self._lock = threading.Lock()

    def start(self):
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def _accept(self):
        while not self._closed.is_set():
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._join, args=(client,), daemon=True).start()

    def _join(self, client):
        # While the host restarts, its port is shut for a while: keep trying,
        # as a browser waits for a slow server rather than a refused one.
        deadline = time.monotonic() + self.RESTART_WAIT
        while True:
            try:
                upstream = self.lab.call_in(
                    self.lab.host_ns, lambda: socket.create_connection(("127.0.0.1", self.port), timeout=10))
                break
            except OSError:
                if self._closed.is_set() or time.monotonic() > deadline:
                    client.close()
                    return
                time.sleep(0.2)
        # No time limit on the joined sockets: a discovery answers after up
        # to 47 seconds, an upload may wait longer; the host bounds both.
        upstream.settimeout(None)
        with self._lock:
            self._upstreams.add(upstream)
        ends = [threading.Thread(target=_pipe, args=(client, upstream), daemon=True),
                threading.Thread(target=_pipe, args=(upstream, client), daemon=True)]
        for end in ends:
            end.start()
        for end in ends:
            end.join()
        with self._lock:
            self._upstreams.discard(upstream)
        client.close()
        upstream.close()

    def hang_up(self):
        """Closes every joined connection from this end first, so that the
        host's side of none of them lingers in TIME_WAIT on its port."""
        with self._lock:
            upstreams = list(self._upstreams)
        for upstream in upstreams:
            try:
                upstream.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self._closed.set()
        self.listener.close()


def _pipe(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


class ConsoleLab:
    """Lab, devices and host. `legacy` rows go into a devices.json that the
    host imports at start; `env` is added to the host's environment."""

    def __init__(self, devices, legacy=(), env=None, host_args=()):
        self.device_rows = list(devices)
        self.legacy = list(legacy)
        self.extra_env = dict(env or {})
        self.host_args = list(host_args)
        self.lab = None
        self.lan = None
        self.forwarder = None
        self.host = None
        self.record = None
        self.workdir = pathlib.Path(tempfile.mkdtemp(prefix="tavix-console-lab-"))
        self.devices = {}

    def start(self):
        try:
            self.lab = netlab.Lab().start()
            self.devices = {row["address"]: make_device(row) for row in self.device_rows}
            self.lan = Lan(self.devices.values(), enter=self.lab.device_side()).start()
            self.forwarder = Forwarder(self.lab)
            self._start_host()
            self.forwarder.start()
        except BaseException:
            self.close()
            raise
        return self

    def _start_host(self):
        local_app_data = self.workdir / "localappdata"
        legacy_dir = local_app_data / "Tavix LAN Control" / "data"
        legacy_dir.mkdir(parents=True, exist_ok=True)
        if self.legacy:
            (legacy_dir / "devices.json").write_text(json.dumps({"devices": self.legacy}), encoding="utf-8")
        env = dict(os.environ)
        env.update({"LOCALAPPDATA": str(local_app_data), "APPDATA": str(self.workdir / "appdata"),
                    "HOME": str(self.workdir / "home")})
        env.update(self.extra_env)
        command = ["ip", "netns", "exec", self.lab.host_ns, os.environ["TAVIX_BINARY"], "--no-open",
                   "--port", str(self.forwarder.port), "--data-dir", str(self.workdir / "data"),
                   *self.host_args]
        self.host = subprocess.Popen(command, stdout=subprocess.PIPE, env=env,
                                     preexec_fn=netlab._die_with_parent)
        self.lab.processes.append(self.host)
        line = netlab._read_line(self.host, 15.0)
        if not line.startswith(READY):
            raise RuntimeError(f"the host did not start in the lab: {line!r}")
        self.record = json.loads(line[len(READY):])
        # The forwarder listens on the port the host was asked for; the host
        # moves on only when that port is taken in its own namespace, which
        # is new and empty.
        if not self.record["url"].endswith(f":{self.forwarder.port}/"):
            raise RuntimeError(f"the host did not take port {self.forwarder.port}: {line}")

    @property
    def url(self):
        return self.record["url"]

    def set_device_mode(self, address, mode, slow_delay=None):
        """One device silent, slow, gone or back to normal while the others
        go on. A gone device's address leaves the lab's link, as when a
        display is unplugged; it comes back with any other mode."""
        device = self.devices[address]
        was_gone = device.mode == "gone"
        device.set_mode(mode, slow_delay)
        if mode == "gone" and not was_gone:
            take_address(self.lab, address)
        elif was_gone and mode != "gone":
            give_address(self.lab, address)

    def restart_host(self):
        """Ends the host and starts it again with the same port and data
        directory, as a person restarting the program would."""
        self.forwarder.hang_up()
        self.host.terminate()
        try:
            self.host.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.host.kill()
            self.host.wait(timeout=10)
        self.host.stdout.close()
        self.lab.processes.remove(self.host)
        self._wait_until_bindable(self.forwarder.port)
        self._start_host()

    def _wait_until_bindable(self, port, limit=90.0):
        # Connections the ended host closed first hold the port for up to a
        # minute (TIME_WAIT).
        def bindable():
            probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                probe.bind(("127.0.0.1", port))
                return True
            except OSError:
                return False
            finally:
                probe.close()

        deadline = time.monotonic() + limit
        while not self.lab.call_in(self.lab.host_ns, bindable):
            if time.monotonic() > deadline:
                raise RuntimeError(f"port {port} stayed taken after the host ended")
            time.sleep(0.2)

    def host_status(self):
        code = self.host.poll() if self.host else None
        return {"running": self.host is not None and code is None, "code": code}

    def close(self):
        if self.forwarder:
            self.forwarder.close()
        if self.lan:
            self.lan.stop()
        if self.lab:
            self.lab.close()
        shutil.rmtree(self.workdir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description="Console demo in the network lab (needs root).")
    parser.add_argument("--idle-timeout", default="0",
                        help="seconds without console activity before the host stops (default 0: never)")
    args = parser.parse_args()
    reason = netlab.unavailable()
    if reason:
        sys.exit(f"cannot build the network lab: {reason}")
    if not os.environ.get("TAVIX_BINARY"):
        sys.exit("TAVIX_BINARY must name the built host")
    # Ctrl-C and a plain kill both end in the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    world = ConsoleLab(DEMO_DEVICES, DEMO_LEGACY, host_args=["--idle-timeout", args.idle_timeout])
    try:
        world.start()
        print(f"Console: {world.url}control/", flush=True)
        print("Simulated devices (only inside the lab): "
              + ", ".join(f"{d['name']} {d['address']}" for d in DEMO_DEVICES), flush=True)
        print("Ctrl-C ends the demo and removes the lab.", flush=True)
        while world.host.poll() is None:
            try:
                world.host.wait(timeout=1)
            except subprocess.TimeoutExpired:
                pass
        print(f"The host ended (status {world.host.returncode}).", flush=True)
    except KeyboardInterrupt:
        pass
    finally:
        world.close()


if __name__ == "__main__":
    main()
