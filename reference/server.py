#!/usr/bin/python3
"""The reference service: the pages a service developer starts from, served
on loopback for `tools/run` and for the end-to-end tests.

  /              the reference page (any query, e.g. /?win=1)
  /api/health    the health address the start page checks
  /scenario.js   a test's script (--scenario), empty otherwise
  /redirect?to=ADDRESS      a 302 to ADDRESS (tests of navigations)
  /attachment?name=N&type=T an attachment named N of content type T (tests
                 that nothing is downloaded); &disposition=D sends D as
                 the Content-Disposition instead
  POST /report   a test's page reports (appended to --report, one per line)

It answers for any Host, so tests can give it several host names. It listens
on loopback only unless told otherwise (--bind, --port may be repeated).
"""
import argparse
import http.server
import os
import socket
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
FILES = {
    "/": ("index.html", "text/html; charset=utf-8"),
    "/reference.js": ("reference.js", "text/javascript; charset=utf-8"),
    "/probe.html": ("probe.html", "text/html; charset=utf-8"),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    lock = threading.Lock()

    def log_message(self, fmt, *args):
        opts = self.server.opts
        if opts.requests:
            with self.lock, open(opts.requests, "a") as f:
                f.write("%.3f %s %s %s\n" % (time.time(), self.command, self.headers.get("Host", ""), self.path))

    def send(self, status, body, content_type="text/plain; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?", 1)[0].split("#", 1)[0]
        opts = self.server.opts
        if path == "/api/health":
            if opts.health == "drop":
                self.log_message("")
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if opts.health == "slow":
                time.sleep(8)
            return self.send(200, b"ok")
        if path == "/scenario.js":
            body = b""
            if opts.scenario and os.path.exists(opts.scenario):
                with open(opts.scenario, "rb") as f:
                    body = f.read()
            return self.send(200, body, "text/javascript; charset=utf-8")
        if path == "/redirect":
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            self.send_response(302)
            self.send_header("Location", query.get("to", ["/"])[0])
            self.send_header("Content-Length", "0")
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            return
        if path == "/attachment":
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            body = b"written by a page\n"
            self.send_response(200)
            self.send_header("Content-Type", query.get("type", ["text/plain"])[0])
            disposition = 'attachment; filename="%s"' % query.get("name", ["file.txt"])[0]
            self.send_header("Content-Disposition", query.get("disposition", [disposition])[0])
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)
            return
        if path == "/help":
            return self.send(200, "<!doctype html><title>Help</title><p>Help page.".encode(), "text/html; charset=utf-8")
        if path in FILES:
            name, content_type = FILES[path]
            with open(os.path.join(HERE, name), "rb") as f:
                return self.send(200, f.read(), content_type)
        self.send(404, b"not found")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        opts = self.server.opts
        if self.path == "/report" and opts.report:
            with self.lock, open(opts.report, "ab") as f:
                f.write(body.replace(b"\n", b" ") + b"\n")
            return self.send(204, b"")
        self.send(404, b"not found")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bind", action="append", help="address to listen on (default: 127.0.0.1 and ::1)")
    parser.add_argument("--port", type=int, action="append", help="port to listen on (default: 8765)")
    parser.add_argument("--scenario")
    parser.add_argument("--report")
    parser.add_argument("--requests")
    parser.add_argument("--health", choices=["ok", "drop", "slow"], default="ok")
    opts = parser.parse_args()
    servers = []
    for address in opts.bind or ["127.0.0.1", "::1"]:
        for port in opts.port or [8765]:
            server_class = type("Server6", (Server,), {"address_family": socket.AF_INET6}) if ":" in address else Server
            try:
                server = server_class((address, port), Handler)
            except OSError:
                if opts.bind or address != "::1":
                    raise
                continue  # a machine without IPv6 loopback
            server.opts = opts
            servers.append(server)
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("ready", flush=True)
    servers[0].serve_forever()


if __name__ == "__main__":
    sys.exit(main())
