#!/usr/bin/env python3
"""Loopback upload server for the plug-in's tests; runs a command while it serves.

    upload_server.py <state folder> -- <command> [args...]

Listens on 127.0.0.1 (a free port) and runs the command with SETUPAID_UPLOAD_PORT (the port) and
SETUPAID_UPLOAD_STATE (the state folder as a Windows path under Wine's Z: drive) in its
environment; exits with the command's status.

Each request's start is noted in <state>/events.txt as "start <path> <Content-Length>"; when it
has been read (or dropped), it is recorded as one line in <state>/requests.txt:
    <method> <path> length=<Content-Length> received=<bytes read> auth=<Authorization or -> agent=<User-Agent> status=<answer or closed>
and its body is kept as <state>/bodies/<n> (n counts from 1; the folder starts empty). The test steers the server through
<state>/mode.txt, read at each request, with lines of key=value:
    challenge=1          a request without an Authorization header is read whole and answered 401
                         with a Basic challenge
    scheme=<text>        the challenge's WWW-Authenticate value (default: Basic realm="logs")
    refuse=<n>           the first <n> requests for each path are read whole and answered 401 with a
                         Basic challenge, whatever they carry
    close=<suffix>:<n>   for a path ending in <suffix>, read <n> bytes of the body, then drop the
                         connection without an answer
    slow=<ms>            read the body 1024 bytes at a time, sleeping <ms> after each
"""
import http.server
import shutil
import os
import socket
import socketserver
import subprocess
import sys
import threading
import time

state = os.path.abspath(sys.argv[1])
command = sys.argv[sys.argv.index("--") + 1:]
shutil.rmtree(state, ignore_errors=True)
os.makedirs(os.path.join(state, "bodies"))
lock = threading.Lock()
counter = [0]
refused = {}


def mode():
    settings = {}
    try:
        with open(os.path.join(state, "mode.txt")) as f:
            for line in f:
                if "=" in line:
                    key, value = line.strip().split("=", 1)
                    settings[key] = value
    except FileNotFoundError:
        pass
    return settings


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, length, body, status):
        with lock:
            counter[0] += 1
            with open(os.path.join(state, "bodies", str(counter[0])), "wb") as f:
                f.write(body)
            with open(os.path.join(state, "requests.txt"), "a") as f:
                f.write("%s %s length=%s received=%d auth=%s agent=%s status=%s\n" % (
                    self.command, self.path, length, len(body), self.headers.get("Authorization", "-"),
                    self.headers.get("User-Agent", "-").replace(" ", "_"), status))

    def do_PUT(self):
        settings = mode()
        length = int(self.headers.get("Content-Length", "0"))
        limit = length
        close = settings.get("close", "")
        if close and self.path.endswith(close.split(":")[0]):
            limit = min(length, int(close.split(":")[1]))
        pause = int(settings.get("slow", "0")) / 1000.0
        body = b""
        with open(os.path.join(state, "events.txt"), "a") as f:
            f.write("start %s %d\n" % (self.path, length))
        while len(body) < limit:
            chunk = self.rfile.read(min(1024 if pause else 65536, limit - len(body)))
            if not chunk:
                break
            body += chunk
            if pause:
                time.sleep(pause)
        if len(body) < length:
            self.record(length, body, "closed")
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        with lock:
            seen = refused.get(self.path, 0)
            refused[self.path] = seen + 1
        if settings.get("challenge") == "1" and "Authorization" not in self.headers:
            status = 401
        elif seen < int(settings.get("refuse", "0")):
            status = 401
        else:
            status = 201
        self.record(length, body, status)
        self.send_response(status)
        if status == 401:
            self.send_header("WWW-Authenticate", settings.get("scheme", 'Basic realm="logs"'))
        self.send_header("Content-Length", "0")
        self.end_headers()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def server_bind(self):
        # A small receive window, so that a slow reader soon holds the sender back (and a
        # dropped upload reaches its end quickly) instead of loopback buffering megabytes.
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        super().server_bind()


server = Server(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
env = dict(os.environ)
env["SETUPAID_UPLOAD_PORT"] = str(server.server_address[1])
env["SETUPAID_UPLOAD_STATE"] = "Z:" + state.replace("/", "\\")
result = subprocess.run(command, env=env)
server.shutdown()
sys.exit(result.returncode)
