"""An HTTP peer that answers at its own slow pace: after reading a request it
sends its answer in steps, each after a pause, so that no single wait of the
host's client is long while the whole answer takes as long as a test wants.

    steps = [(0, b"HTTP/1.1 200 OK\\r\\nContent-Length: 3\\r\\n\\r\\n")] + [(2.0, b"x")] * 3
    with SlowPeer("192.168.77.11", steps, enter=lab.device_side()) as peer:
        ...  # every connection gets the same steps, each on its own thread
        peer.requests  # (method, target, body) of each request read

`enter(make)` makes the listening socket (the lab's device_side() makes it
in the device namespace). A peer whose client has gone stops sending.
"""

import socket
import threading


class SlowPeer:
    def __init__(self, address, steps, port=80, enter=lambda make: make()):
        self.address = address
        self.port = port
        self.steps = list(steps)
        self.requests = []
        self._enter = enter
        self._stopping = threading.Event()
        self._threads = []
        self._listener = None

    def __enter__(self):
        def listen():
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind((self.address, self.port))
            sock.listen(16)
            sock.settimeout(0.1)
            return sock

        self._listener = self._enter(listen)
        self._spawn(self._accept)
        return self

    def __exit__(self, *exc):
        self._stopping.set()
        for thread in self._threads:
            thread.join(timeout=10)
        self._listener.close()

    def _spawn(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        thread.start()
        self._threads.append(thread)

    def _accept(self):
        while not self._stopping.is_set():
            try:
                connection, _ = self._listener.accept()
            except (socket.timeout, OSError):
                continue
            self._spawn(self._serve, connection)

    def _read_request(self, connection):
        data = b""
        while b"\r\n\r\n" not in data:
            piece = connection.recv(65536)
            if not piece:
                return None
            data += piece
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip())
        while len(body) < length:
            piece = connection.recv(65536)
            if not piece:
                return None
            body += piece
        method, target = (lines[0].split(" ") + ["", ""])[:2]
        return method, target, body

    def _serve(self, connection):
        with connection:
            connection.settimeout(30)
            try:
                request = self._read_request(connection)
                if request is None:
                    return
                self.requests.append(request)
                for pause, data in self.steps:
                    if self._stopping.wait(pause):
                        return
                    connection.sendall(data)
            except OSError:
                pass  # the host gave up and closed the connection
