"""The Python side of the browser tests: what the page talks to, beyond the
host itself. Started by world.mjs with one JSON argument:

    {"lab": {"devices": [...], "legacy": [...]}}     the host in the network
        lab with simulated devices (tests/system/console_lab.py), reached
        through a forwarder on this namespace's loopback
    {"cloud": {"package_size": N, "chunk_delay": S, "manifest": {...},
               "accounts": {ACCOUNT: [PASSWORD, DISPLAY_NAME]}, "account_options": {...}}}
        the host on loopback, the test cloud offering an update whose
        package trickles, and a stand-in powershell.exe on its PATH; with
        "accounts", the cloud also answers the account calls from its
        account store (tests/system/cloud_accounts.py); "powershell": false
        leaves the stand-in out, and "status_record": {"text", "age"} is the
        last install's status record that the host finds at start, written
        `age` seconds ago

Prints one line "WORLD_READY {json}" with the host's URL and the port of a
control server on 127.0.0.1, then serves that until its standard input
closes (the test process ended) or SIGTERM, and cleans up.

Control routes (JSON in and out):
    GET  /devices                 every simulated device's state by address
    POST /devices/ADDRESS/answer  {"path", "status", "body", "kind"}: a fixed
                                  answer for that path; {"path"} alone
                                  removes it
    POST /devices/ADDRESS/mode    {"mode", "delay"}: the device silent, slow
                                  (answers `delay` s late), gone or normal
    POST /devices/ADDRESS/delays  {"read", "command"}: seconds each GET and
                                  each POST waits before its answer (0: none)
    POST /host/restart            the host ended and started again with the
                                  same port and data directory (lab only)
    GET  /host                    {"running", "code"} of the host process
    GET  /installer               the stand-in powershell.exe's calls
    POST /cloud/manifest          fields that change the offered update
                                  (null: back to the real package's)
    POST /host/restart            ends the host and starts it again over the
                                  same data directory: {"url"}
    POST /cloud/pairing           {"action": "approve", "account"} or
                                  {"action": "expire"}: the phone's part for
                                  the code started last (or {"code"})
"""

import concurrent.futures
import http.server
import json
import os
import queue
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import Future

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "system"))

import netlab  # noqa: E402
from console_lab import ConsoleLab  # noqa: E402
from device_sim import Answer  # noqa: E402

READY = "TAVIX_DESKTOP_READY "


class CloudWorld:
    """The host outside the lab, the test cloud with one update on offer."""

    def __init__(self, config):
        self.config = config
        self.workdir = pathlib.Path(tempfile.mkdtemp(prefix="tavix-browser-cloud-"))
        self.host = None
        self.record = None
        self.cloud = None
        self.devices = {}
        self._starter = None

    def start(self):
        import fakecloud

        # The same machine-wide turn-taking on the fixed port as the system tests.
        self.cloud = fakecloud._shared_cloud()
        self.cloud.reset()
        size = int(self.config.get("package_size", 2 * 1024 * 1024))
        manifest = {"ok": True, "latest_version": "1.4.0", "package_type": "zip-overlay-v1",
                    "download_url": self.cloud.url + "/packages/pkg",
                    "sha256": fakecloud.stream_sha256(size), "size": size}
        self.defaults = dict(manifest)
        self.manifest = manifest
        self.offer(self.config.get("manifest", {}))
        self.cloud.on("GET", "/packages/pkg", lambda _request: fakecloud.Reply(
            200, [("Content-Type", "application/octet-stream")], fakecloud.stream_bytes(size),
            length=size, chunk_delay=float(self.config.get("chunk_delay", 0.05))))

        accounts = self.config.get("accounts")
        if accounts:
            self.accounts = self.cloud.serve_accounts({name: tuple(entry) for name, entry in accounts.items()},
                                                      **self.config.get("account_options", {}))
        self.env = self._host_env()
        self._start_host()
        return self

    def _host_env(self):
        import update_fixtures

        bin_dir = self.workdir / "bin"
        bin_dir.mkdir()
        if self.config.get("powershell", True):
            standin = bin_dir / "powershell.exe"
            standin.write_text(update_fixtures.STANDIN)
            standin.chmod(0o755)
        record = self.config.get("status_record")
        if record:
            path = self.workdir / "localappdata" / "Tavix LAN Control" / "update-status.json"
            path.parent.mkdir(parents=True)
            path.write_text(record["text"], encoding="utf-8")
            written = time.time() - float(record.get("age", 0))
            os.utime(path, (written, written))
        self.calls = self.workdir / "powershell-calls.jsonl"
        temp = self.workdir / "temp"
        temp.mkdir()
        env = dict(os.environ)
        env.update(update_fixtures.NO_PROXY)
        env.update({"LOCALAPPDATA": str(self.workdir / "localappdata"), "TMPDIR": str(temp),
                    "TEMP": str(temp), "TAVIX_STANDIN_RECORD": str(self.calls),
                    "PATH": f"{bin_dir}:/usr/bin:/bin"})
        return env

    def _start_host(self):
        self.host = subprocess.Popen(
            [os.environ["TAVIX_BINARY"], "--no-open", "--port", "0", "--idle-timeout", "0",
             "--data-dir", str(self.workdir / "data")],
            stdout=subprocess.PIPE, env=self.env, preexec_fn=netlab._die_with_parent)
        line = netlab._read_line(self.host, 15.0)
        if not line.startswith(READY):
            raise RuntimeError(f"the host did not start: {line!r}")
        self.record = json.loads(line[len(READY):])

    def restart_host(self):
        """Ends the host as a person would and starts it again over the same
        data directory; returns its new URL."""
        # The host ends with the thread that started it, and this request's
        # thread ends after its reply: the new host starts on a thread kept
        # for that.
        if self._starter is None:
            self._starter = concurrent.futures.ThreadPoolExecutor(max_workers=1)
        self.host.terminate()
        self.host.wait(timeout=10)
        self._starter.submit(self._start_host).result()
        return {"url": self.url}

    def pairing(self, request):
        """A phone's part in pairing: approve or let run out the code the
        desktop started last (or the one named)."""
        code = request.get("code") or self.accounts.pairings_started()[-1]
        if request["action"] == "approve":
            self.accounts.approve(code, request["account"])
        else:
            self.accounts.expire(code)
        return {"ok": True, "code": code}

    def offer(self, fields):
        """Changes the update the cloud offers (a None value: back to the
        real package's); the newest route wins."""
        import fakecloud
        import update_fixtures

        for key, value in fields.items():
            if value is None:
                self.manifest.pop(key, None)
                if key in self.defaults:
                    self.manifest[key] = self.defaults[key]
            else:
                self.manifest[key] = value
        self.cloud.on("GET", update_fixtures.CHECK_PATH, fakecloud.json_reply(200, dict(self.manifest)))

    @property
    def url(self):
        return self.record["url"]

    def host_status(self):
        code = self.host.poll()
        return {"running": code is None, "code": code}

    def installer_calls(self):
        if not self.calls.exists():
            return []
        return [json.loads(line) for line in self.calls.read_text(encoding="utf-8").splitlines()]

    def close(self):
        if self.host and self.host.poll() is None:
            self.host.kill()
            self.host.wait(timeout=10)
        if self._starter:
            self._starter.shutdown()
        if self.cloud:
            self.cloud.reset()
        shutil.rmtree(self.workdir, ignore_errors=True)


# The host is started with a death signal tied to the thread that starts
# it, so a restart must not run on a request's short-lived thread: such
# jobs go to the main thread, which lives as long as the world.
main_jobs = queue.Queue()


def on_main_thread(job):
    result = Future()
    main_jobs.put((job, result))
    return result.result()


def serve_main_jobs(done):
    while not done.is_set():
        try:
            job, result = main_jobs.get(timeout=0.2)
        except queue.Empty:
            continue
        try:
            result.set_result(job())
        except BaseException as error:  # handed to the waiting request
            result.set_exception(error)


def control_server(world):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def _reply(self, status, value):
            body = json.dumps(value).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path == "/devices":
                return self._reply(200, {a: d.state.snapshot() for a, d in world.devices.items()})
            if self.path == "/host":
                return self._reply(200, world.host_status())
            if self.path == "/installer":
                return self._reply(200, getattr(world, "installer_calls", list)())
            self._reply(404, {"error": "no such control route"})

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            request = json.loads(self.rfile.read(length) or b"{}")
            parts = self.path.strip("/").split("/")
            if len(parts) == 3 and parts[0] == "devices" and parts[2] == "mode":
                world.set_device_mode(parts[1], request["mode"], request.get("delay"))
                return self._reply(200, {"ok": True})
            if self.path == "/host/restart":
                on_main_thread(world.restart_host)
                return self._reply(200, {"ok": True, "url": world.url})
            if len(parts) == 3 and parts[0] == "devices" and parts[2] == "delays":
                device = world.devices[parts[1]]
                device.read_delay = float(request.get("read", 0))
                device.command_delay = float(request.get("command", 0))
                return self._reply(200, {"ok": True})
            if len(parts) == 3 and parts[0] == "devices" and parts[2] == "answer":
                device = world.devices[parts[1]]
                if "status" in request or "kind" in request:
                    device.answers[request["path"]] = Answer(
                        request.get("status", 200), json.dumps(request.get("body", {})).encode(),
                        kind=request.get("kind", "http"))
                else:
                    device.answers.pop(request["path"], None)
                return self._reply(200, {"ok": True})
            if self.path == "/host/restart":
                return self._reply(200, world.restart_host())
            if self.path == "/cloud/pairing":
                return self._reply(200, world.pairing(request))
            if self.path == "/cloud/manifest":
                world.offer(request)
                return self._reply(200, {"ok": True})
            self._reply(404, {"error": "no such control route"})

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    return server


def main():
    config = json.loads(sys.argv[1])
    if "lab" in config:
        reason = netlab.unavailable()
        if reason:
            print("WORLD_UNAVAILABLE " + json.dumps({"reason": reason}), flush=True)
            return
        world = ConsoleLab(config["lab"].get("devices", []), config["lab"].get("legacy", []),
                           host_args=["--idle-timeout", "0"])
    else:
        world = CloudWorld(config.get("cloud", {}))
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    # The test process's end closes our standard input.
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    server = None
    try:
        world.start()
        server = control_server(world)
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
        print("WORLD_READY " + json.dumps({"url": world.url,
                                           "control": f"http://127.0.0.1:{server.server_address[1]}"}),
              flush=True)
        serve_main_jobs(done)
    finally:
        if server:
            server.shutdown()
        world.close()


if __name__ == "__main__":
    main()
