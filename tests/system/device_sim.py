"""Simulated display devices: each answers the discovery probe from its own
address and serves the device endpoints over HTTP on port 80 of that address.

Used by the LAN lab tests, and for console demos inside a network namespace:

    ip netns exec <device namespace> python3 device_sim.py \\
        192.168.77.10=KPTW4-0123456789AB 192.168.77.11=RS-QVWT4-00AABBCCDDEE

Never run it on a real network: it answers anyone's broadcast.
"""

import argparse
import http.server
import json
import socket
import socketserver
import threading
from dataclasses import dataclass, field

PROBE = b"TAVIX_DISCOVER_V1"
DISCOVERY_PORT = 40404


@dataclass
class Answer:
    """One HTTP answer. `kind` other than "http": "garbage" (bytes that are
    not HTTP), "silent" (never answers), "close" (closes without answering),
    "trickle" (the head at once, then the body one byte every `interval`
    seconds). `delay`: seconds to wait before answering."""

    status: int = 200
    body: bytes = b""
    content_type: str | None = "application/json"
    headers: list = field(default_factory=list)
    kind: str = "http"
    delay: float = 0.0
    interval: float = 0.3

    @staticmethod
    def json(value, status=200):
        return Answer(status, json.dumps(value).encode("utf-8"))

    @staticmethod
    def text(value, status=200):
        return Answer(status, value.encode("utf-8"), "text/plain; charset=utf-8")

    @staticmethod
    def redirect(location="http://192.168.77.99/elsewhere"):
        return Answer(302, b"moved", "text/html", [("Location", location)])

    @staticmethod
    def trickle(device_id, interval=0.3):
        """A 200 whose 8 KiB body, the device's ID at its end, comes one byte
        every `interval` seconds (about 40 minutes at 0.3 s)."""
        body = ("x" * 8000 + f"\nDevice: {device_id}\n").encode()
        return Answer(200, body, "text/plain", kind="trickle", interval=interval)


@dataclass
class Device:
    address: str
    device_id: str
    # The discovery answer: "json" (the normal one), None (stays quiet), or
    # raw bytes to send instead.
    udp: object = "json"
    # False: nothing listens on port 80.
    http: bool = True
    # Answers by path, over the defaults; a path not here and not a default
    # endpoint gets 404.
    answers: dict = field(default_factory=dict)
    # Every HTTP request received: (method, target, headers, body).
    requests: list = field(default_factory=list)
    state: dict = field(default_factory=dict)

    def __post_init__(self):
        self.state = {
            "/api/brightness": {"brightness": 60},
            "/api/display": {"on": True, "rotation": 0},
            "/api/power": {"sleeping": False},
            "/api/time": {"timezone": "Asia/Shanghai", "ntp": True},
            "/api/config": {"name": f"Display {self.address.rsplit('.', 1)[-1]}", "slideshow": 10},
            "/api/transfer_status": {"busy": False, "received": 0},
            "/api/v3": {"api": 3},
            "/api/find": {"blinking": False},
            "/api/clear_images": {"images": 3},
            "/api/delete_image": {"images": 3},
        }

    def discovery_answer(self):
        if self.udp == "json":
            return json.dumps({"protocol": "tavix-discovery-v1", "http_port": 80,
                               "device_id": self.device_id, "model": self.device_id[:5]}).encode()
        return self.udp

    def answer(self, method, path, body):
        if path in self.answers:
            return self.answers[path]
        if path == "/api/capabilities":
            return Answer.json({"device_id": self.device_id, "model": self.device_id.rsplit("-", 1)[0],
                                "features": sorted(self.state)})
        if path == "/status":
            return Answer.text(f"Model: {self.device_id.rsplit('-', 1)[0]}\r\n"
                               f"Device ID: {self.device_id}\r\nFirmware: 2.4.1\r\n")
        if path == "/upload" and method == "POST":
            self.state["/api/transfer_status"]["received"] += len(body)
            return Answer.json({"ok": True, "bytes": len(body)})
        if path in self.state:
            if method == "POST" and body:
                try:
                    self.state[path].update(json.loads(body))
                except (ValueError, TypeError, AttributeError):
                    return Answer.json({"ok": False, "error": "bad json"}, 400)
            return Answer.json(self.state[path])
        return Answer.json({"ok": False, "error": "not found"}, 404)


def _handler_for(device, stopping):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def _serve(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            device.requests.append((self.command, self.path, dict(self.headers.items()), body))
            answer = device.answer(self.command, self.path.split("?", 1)[0], body)
            self.close_connection = True
            if stopping.wait(answer.delay):
                return
            try:
                self._write(answer)
            except OSError:
                pass  # the host gave up waiting and closed the connection

        def _write(self, answer):
            if answer.kind == "garbage":
                self.wfile.write(b"NOT HTTP AT ALL\r\n\r\n")
            elif answer.kind == "silent":
                stopping.wait(120)
            if answer.kind not in ("http", "trickle"):
                return
            self.send_response(answer.status)
            if answer.content_type is not None:
                self.send_header("Content-Type", answer.content_type)
            for name, value in answer.headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(answer.body)))
            self.send_header("Connection", "close")
            self.end_headers()
            if answer.kind == "http":
                self.wfile.write(answer.body)
                return
            for at in range(len(answer.body)):
                if stopping.wait(answer.interval):
                    return
                self.wfile.write(answer.body[at:at + 1])

        do_GET = do_POST = _serve

    return Handler


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def server_bind(self):
        # HTTPServer would look up its own name; a device has no need to.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


class Lan:
    """Serves `devices` until stop(). `enter(make)` makes each socket; the lab
    passes one that makes them in the device namespace."""

    def __init__(self, devices, enter=lambda make: make()):
        self.devices = list(devices)
        self.enter = enter
        self.stopping = threading.Event()
        self.probes = []  # (source address, source port) of each probe seen
        self._servers = []
        self._sockets = []
        self._threads = []

    def start(self):
        def listener():
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            # Bound to the wildcard address: a unicast-bound socket misses broadcasts.
            sock.bind(("0.0.0.0", DISCOVERY_PORT))
            sock.settimeout(0.1)
            return sock

        self._listener = self.enter(listener)
        self._sockets.append(self._listener)
        self._answerers = {}
        for device in self.devices:
            if device.udp is not None and device.address not in self._answerers:
                def answerer(address=device.address):
                    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    sock.bind((address, 0))  # so the host sees the device's address
                    return sock
                self._answerers[device.address] = self.enter(answerer)
                self._sockets.append(self._answerers[device.address])
            if device.http:
                def server(device=device):
                    return _Server((device.address, 80), _handler_for(device, self.stopping))
                self._servers.append(self.enter(server))
        self._spawn(self._answer_probes)
        for made in self._servers:
            self._spawn(made.serve_forever, 0.1)
        return self

    def _spawn(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        thread.start()
        self._threads.append(thread)

    def _answer_probes(self):
        while not self.stopping.is_set():
            try:
                data, source = self._listener.recvfrom(2048)
            except (socket.timeout, OSError):
                continue
            if data != PROBE:
                continue
            self.probes.append(source)
            for device in self.devices:
                payload = device.discovery_answer()
                if payload is not None:
                    self._answerers[device.address].sendto(payload, source)

    def stop(self):
        self.stopping.set()
        for made in self._servers:
            made.shutdown()
            made.server_close()
        for thread in self._threads:
            thread.join(timeout=5)
        for sock in self._sockets:
            sock.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("devices", nargs="+", metavar="ADDRESS=DEVICE_ID")
    args = parser.parse_args()
    devices = [Device(*item.split("=", 1)) for item in args.devices]
    with Lan(devices):
        print(f"serving {len(devices)} simulated devices; Ctrl-C ends", flush=True)
        try:
            threading.Event().wait()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
