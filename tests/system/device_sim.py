"""Simulated display devices: each answers the discovery probe from its own
address and serves the device endpoints over HTTP on port 80 of that address.

Used by the LAN lab tests, and for console demos inside a network namespace:

    ip netns exec <device namespace> python3 device_sim.py \\
        192.168.77.10=KPTW4-0123456789AB 192.168.77.11=RS-QVWT4-00AABBCCDDEE

Never run it on a real network: it answers anyone's broadcast.
"""

import argparse
import datetime
import hashlib
import http.server
import json
import socket
import socketserver
import struct
import threading
import time
import urllib.parse
import zlib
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


def _tiny_png(rgb):
    """An 8x8 PNG of one colour: real image bytes for the sample images."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\x00" + bytes(rgb) * 8 for _ in range(8))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Refused(Exception):
    """A request the device answers with 400 (or `status`) and a sentence."""

    def __init__(self, message, status=400):
        super().__init__(message)
        self.status = status


def _whole(value, low, high, what):
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise Refused(f"{what} must be a whole number from {low} to {high}")
    return value


def _multipart_file(content_type, body):
    """(file name, type, bytes) of the first part that carries a file name."""
    boundary = None
    for param in content_type.split(";")[1:]:
        key, _, value = param.strip().partition("=")
        if key.lower() == "boundary":
            boundary = value.strip('"')
    if not boundary:
        raise Refused("multipart upload without a boundary")
    delimiter = b"--" + boundary.encode("latin-1")
    for part in body.split(delimiter)[1:]:
        if part.startswith(b"--"):
            break
        head, _, data = part.partition(b"\r\n\r\n")
        if data.endswith(b"\r\n"):
            data = data[:-2]
        name, kind = None, "application/octet-stream"
        for line in head.decode("utf-8", "replace").split("\r\n"):
            key, _, value = line.partition(":")
            if key.strip().lower() == "content-disposition":
                for param in value.split(";"):
                    pkey, _, pvalue = param.strip().partition("=")
                    if pkey.lower() == "filename":
                        name = pvalue.strip('"')
            elif key.strip().lower() == "content-type":
                kind = value.strip()
        if name is not None:
            return name, kind, data
    raise Refused("no file in the upload form")


class DeviceState:
    """What one simulated display keeps, behind the endpoints of
    docs/device-api.md. Thread-safe: the HTTP server serves requests on
    threads of their own."""

    FIRMWARE = "2.4.1"
    CAPACITY = 64 * 1024 * 1024
    MAX_NAME = 128
    # The simulated clock starts wrong on purpose, so setting it shows.
    START_EPOCH = 1622505600  # 2021-06-01T08:00:00 at UTC+8
    ENDPOINTS = ["/api/brightness", "/api/capabilities", "/api/clear_images", "/api/config",
                 "/api/delete_image", "/api/display", "/api/find", "/api/power", "/api/time",
                 "/api/transfer_status", "/api/v3", "/status", "/upload"]

    def __init__(self, device_id, address):
        self.device_id = device_id
        self.model = device_id.rsplit("-", 1)[0]
        self.lock = threading.Lock()
        self.started = time.monotonic()
        self.brightness = 60
        self.display_on = True
        self.rotation = 0
        self.sleeping = False
        self.clock_offset = self.START_EPOCH - time.time()
        self.timezone = "Asia/Shanghai"
        self.utc_offset_minutes = 480
        self.ntp = False
        self.find_until = 0.0
        self.config = {"name": f"Display {address.rsplit('.', 1)[-1]}", "slideshow": 10,
                       "orientation": "landscape", "wifi": {"ssid": "", "configured": False}}
        self.wifi_password = ""
        # name -> (type, bytes), in upload order
        self.images = {"welcome.png": ("image/png", _tiny_png((31, 111, 235))),
                       "opening-hours.png": ("image/png", _tiny_png((250, 200, 40)))}
        self.received = 0
        self.uploads = 0
        self.busy = False
        # Seconds an upload takes to be stored (a slow flash card).
        self.store_delay = 0.0
        self._routes = {
            "/api/capabilities": (self._capabilities, None),
            "/status": (self._status_text, None),
            "/api/v3": (self._summary, None),
            "/api/brightness": (self._brightness, self._set_brightness),
            "/api/display": (self._display, self._set_display),
            "/api/power": (self._power, self._set_power),
            "/api/time": (self._time, self._set_time),
            "/api/find": (self._find, self._start_find),
            "/api/config": (lambda: self._public_config(), self._set_config),
            "/api/transfer_status": (self._transfer_status, None),
            "/api/delete_image": (self._image_count, self._delete_image),
            "/api/clear_images": (self._image_count, self._clear_images),
        }

    # -- the request -------------------------------------------------------

    def handle(self, method, path, target, headers, body):
        """(status, value) for one request; value is a JSON value or text."""
        try:
            if path == "/upload":
                if method != "POST":
                    raise Refused("not found", 404)
                return 200, self._upload(target, headers, body)
            if path not in self._routes:
                raise Refused("not found", 404)
            read, change = self._routes[path]
            with self.lock:
                if method == "POST" and body and change is not None:
                    return 200, change(self._json_object(body))
                if method == "POST" and change is not None and path in ("/api/find", "/api/clear_images"):
                    return 200, change({})
                return 200, read()
        except Refused as refused:
            return refused.status, {"ok": False, "error": str(refused)}

    @staticmethod
    def _json_object(body):
        try:
            value = json.loads(body)
        except (ValueError, UnicodeDecodeError):
            raise Refused("bad json")
        if not isinstance(value, dict):
            raise Refused("the body must be a JSON object")
        return value

    # -- identity ----------------------------------------------------------

    def _capabilities(self):
        return {"device_id": self.device_id, "model": self.model, "firmware": self.FIRMWARE,
                "api": 3, "max_upload_bytes": 3145728, "screen": {"width": 1920, "height": 1080},
                "features": self.ENDPOINTS}

    def _status_text(self):
        return f"Model: {self.model}\r\nDevice ID: {self.device_id}\r\nFirmware: {self.FIRMWARE}\r\n"

    def _summary(self):
        return {"api": 3, "device_id": self.device_id, "model": self.model, "firmware": self.FIRMWARE,
                "name": self.config.get("name"), "brightness": self.brightness,
                "display_on": self.display_on, "sleeping": self.sleeping, "images": len(self.images),
                "time": self._time()["time"], "uptime_s": int(time.monotonic() - self.started)}

    # -- settings ----------------------------------------------------------

    def _brightness(self):
        return {"brightness": self.brightness}

    def _set_brightness(self, value):
        if "brightness" in value:
            self.brightness = _whole(value["brightness"], 0, 100, "brightness")
        return self._brightness()

    def _display(self):
        return {"on": self.display_on, "rotation": self.rotation}

    def _set_display(self, value):
        on, rotation = self.display_on, self.rotation
        if "on" in value:
            if not isinstance(value["on"], bool):
                raise Refused("on must be true or false")
            on = value["on"]
        if "rotation" in value:
            if value["rotation"] not in (0, 90, 180, 270) or isinstance(value["rotation"], bool):
                raise Refused("rotation must be 0, 90, 180 or 270")
            rotation = value["rotation"]
        self.display_on, self.rotation = on, rotation
        return self._display()

    def _power(self):
        return {"sleeping": self.sleeping}

    def _set_power(self, value):
        if "sleeping" in value:
            if not isinstance(value["sleeping"], bool):
                raise Refused("sleeping must be true or false")
            self.sleeping = value["sleeping"]
        return self._power()

    def epoch(self):
        return time.time() + self.clock_offset

    def _time(self):
        epoch = int(self.epoch())
        local = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc) + datetime.timedelta(
            minutes=self.utc_offset_minutes)
        return {"time": local.strftime("%Y-%m-%dT%H:%M:%S"), "epoch": epoch, "timezone": self.timezone,
                "utc_offset_minutes": self.utc_offset_minutes, "ntp": self.ntp}

    def _set_time(self, value):
        offset, minutes, zone = self.clock_offset, self.utc_offset_minutes, self.timezone
        if "epoch" in value:
            if isinstance(value["epoch"], bool) or not isinstance(value["epoch"], (int, float)):
                raise Refused("epoch must be a number")
            offset = value["epoch"] - time.time()
        if "utc_offset_minutes" in value:
            minutes = _whole(value["utc_offset_minutes"], -720, 840, "utc_offset_minutes")
        if "timezone" in value:
            if not isinstance(value["timezone"], str) or len(value["timezone"]) > 64:
                raise Refused("timezone must be a text of at most 64 characters")
            zone = value["timezone"]
        self.clock_offset, self.utc_offset_minutes, self.timezone = offset, minutes, zone
        return self._time()

    def _find(self):
        left = max(0, int(round(self.find_until - time.monotonic())))
        return {"blinking": left > 0, "seconds_left": left}

    def _start_find(self, value):
        seconds = _whole(value.get("seconds", 10), 1, 120, "seconds")
        self.find_until = time.monotonic() + seconds
        return {"ok": True, "blinking": True, "seconds": seconds}

    def _public_config(self):
        config = json.loads(json.dumps(self.config))
        return config

    def _set_config(self, value):
        changed = dict(self.config)
        password = self.wifi_password
        for key, item in value.items():
            if key == "name":
                if not isinstance(item, str) or not 1 <= len(item) <= 64:
                    raise Refused("name must be a text of 1 to 64 characters")
            elif key == "slideshow":
                _whole(item, 1, 3600, "slideshow")
            elif key == "orientation":
                if item not in ("landscape", "portrait"):
                    raise Refused("orientation must be landscape or portrait")
            elif key == "wifi":
                if not isinstance(item, dict) or not isinstance(item.get("ssid"), str) \
                        or not isinstance(item.get("password", ""), str) or len(item["ssid"]) > 32:
                    raise Refused('wifi must be {"ssid": text of at most 32 bytes, "password": text}')
                password = item.get("password", "")
                item = {"ssid": item["ssid"], "configured": bool(item["ssid"])}
            changed[key] = item
        self.config, self.wifi_password = changed, password
        return self._public_config()

    # -- images ------------------------------------------------------------

    def _image_list(self):
        return [{"name": name, "size": len(data), "type": kind}
                for name, (kind, data) in self.images.items()]

    def _transfer_status(self):
        used = sum(len(data) for _, data in self.images.values())
        return {"busy": self.busy, "received": self.received, "uploads": self.uploads,
                "images": self._image_list(), "used_bytes": used, "capacity_bytes": self.CAPACITY}

    def _image_count(self):
        return {"images": len(self.images)}

    def _delete_image(self, value):
        name = value.get("name")
        if not isinstance(name, str) or name not in self.images:
            raise Refused("no such image", 404)
        del self.images[name]
        return {"ok": True, "images": len(self.images)}

    def _clear_images(self, _value):
        self.images.clear()
        return {"ok": True, "images": 0}

    def _upload(self, target, headers, body):
        content_type = headers.get("Content-Type") or "application/octet-stream"
        if content_type.lower().startswith("multipart/form-data"):
            name, kind, data = _multipart_file(content_type, body)
        else:
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(target).query)
            name, kind, data = (query.get("name") or [""])[0], content_type, body
        if not data:
            raise Refused("empty upload")
        name = name.replace("\\", "/").rsplit("/", 1)[-1][:self.MAX_NAME]
        with self.lock:
            self.received += len(body)
            self.uploads += 1
            name = name or f"upload-{self.uploads}"
            used = sum(len(d) for n, (_, d) in self.images.items() if n != name)
            if used + len(data) > self.CAPACITY:
                raise Refused("storage full")
            self.busy = True
        try:
            time.sleep(self.store_delay)
        finally:
            with self.lock:
                self.images.pop(name, None)
                self.images[name] = (kind, data)
                self.busy = False
        return {"ok": True, "bytes": len(body)}

    # -- for tests and demos -----------------------------------------------

    def snapshot(self):
        """Everything the device holds, as JSON, images by size and SHA-256."""
        with self.lock:
            return {"device_id": self.device_id, "brightness": self.brightness,
                    "display": self._display(), "power": self._power(), "time": self._time(),
                    "find": self._find(), "config": self._public_config(),
                    "wifi_password_set": bool(self.wifi_password),
                    "images": [{"name": name, "type": kind, "size": len(data),
                                "sha256": hashlib.sha256(data).hexdigest()}
                               for name, (kind, data) in self.images.items()],
                    "received": self.received, "uploads": self.uploads}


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
    # How the device behaves right now, set by a test while the others go
    # on: "normal"; "silent" (accepts connections, never answers, ignores
    # probes); "slow" (every answer `slow_delay` seconds late); "gone" (no
    # answer to anything: connections are dropped, probes ignored; the lab
    # also takes its address away).
    mode: str = "normal"
    slow_delay: float = 3.0
    # Seconds every GET (a read) and every POST (a command) waits before its
    # answer, in any mode that answers: a display busy storing an upload, or
    # on weak Wi-Fi, is slow to read and still carries out what it is told.
    read_delay: float = 0.0
    command_delay: float = 0.0
    # With `notes_taken`, each whole answer the client read to its end and
    # then closed on: (path, status), for a test that must know the client
    # has it, not only that it was sent.
    notes_taken: bool = False
    taken: list = field(default_factory=list)

    MODES = ("normal", "silent", "slow", "gone")

    def __post_init__(self):
        self.state = DeviceState(self.device_id, self.address)

    def set_mode(self, mode, slow_delay=None):
        if mode not in self.MODES:
            raise ValueError(f"unknown device mode {mode!r}")
        if slow_delay is not None:
            self.slow_delay = float(slow_delay)
        self.mode = mode

    @property
    def answers_probes(self):
        return self.mode in ("normal", "slow")

    def discovery_answer(self):
        if self.udp == "json":
            return json.dumps({"protocol": "tavix-discovery-v1", "http_port": 80,
                               "device_id": self.device_id, "model": self.device_id[:5]}).encode()
        return self.udp

    def answer(self, method, path, body, target=None, headers=None):
        if path in self.answers:
            return self.answers[path]
        status, value = self.state.handle(method, path, target or path, headers or {}, body)
        if isinstance(value, str):
            return Answer.text(value, status)
        return Answer.json(value, status)


def _handler_for(device, stopping):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def _serve(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            device.requests.append((self.command, self.path, dict(self.headers.items()), body))
            self.close_connection = True
            mode = device.mode
            if mode == "gone":
                return
            if mode == "silent":
                stopping.wait(120)
                return
            answer = device.answer(self.command, self.path.split("?", 1)[0], body, self.path, self.headers)
            delay = answer.delay + (device.slow_delay if mode == "slow" else 0.0)
            delay += device.command_delay if self.command == "POST" else device.read_delay
            if stopping.wait(delay):
                return
            try:
                self._write(answer)
                if device.notes_taken and answer.kind == "http":
                    self._wait_for_close(answer)
            except OSError:
                pass  # the host gave up waiting and closed the connection

        def _wait_for_close(self, answer):
            self.wfile.flush()
            self.connection.settimeout(30)
            while self.connection.recv(4096):
                pass
            device.taken.append((self.path.split("?", 1)[0], answer.status))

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
                payload = device.discovery_answer() if device.answers_probes else None
                if payload is None:
                    continue
                try:
                    self._answerers[device.address].sendto(payload, source)
                except OSError:
                    # This device's address went away; the others still answer.
                    continue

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
