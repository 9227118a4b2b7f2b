"""The Python peer of the benchmarks: a threaded HTTP host from the standard
library answering the same bytes as the host (the health reply and the
console files), one request per connection. Prints a ready line like the
host's and ends on GET /exit.

    python3 python_peer.py PORT HEALTH_BODY_FILE RESOURCES_DIR
"""

import http.server
import pathlib
import sys
import threading

HEADERS = [("Cache-Control", "no-store"), ("X-Content-Type-Options", "nosniff"),
           ("Cross-Origin-Resource-Policy", "same-origin"), ("X-Frame-Options", "DENY")]


def main():
    port, health, resources = int(sys.argv[1]), pathlib.Path(sys.argv[2]).read_bytes(), pathlib.Path(sys.argv[3])

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            if self.path == "/exit":
                threading.Thread(target=server.shutdown).start()
                self.reply(200, b"{}", "application/json")
            elif self.path == "/api/health":
                self.reply(200, health, "application/json; charset=utf-8")
            elif self.path.startswith("/control/"):
                # Read whole for each request, as the host does.
                self.reply(200, (resources / self.path[len("/control/"):]).read_bytes(),
                           "application/octet-stream")
            else:
                self.reply(404, b'{"error": "Not found"}', "application/json")

        def reply(self, status, body, content_type):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            for name, value in HEADERS:
                self.send_header(name, value)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    print(f"PEER_READY http://127.0.0.1:{server.server_address[1]}/", flush=True)
    server.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    main()
