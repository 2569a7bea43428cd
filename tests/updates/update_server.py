#!/usr/bin/env python3
"""A local update server for the updater's tests.

Serves the files of a folder on 127.0.0.1 at a port of its choosing, or at the one given after
the folder (printed as the first line of its output). A file "<name>.status" next to a file sets the status answered for it (204 or
500, say); a file "<name>.stall" makes the server stall on it for good: "before" answers
nothing at all, "midway" sends the headers and half of the body and then nothing more. GET
/__counts answers how often each path was asked for, with the Accept header of the last
request, how often its whole answer was sent ("served") and how many body bytes went out for it
("sent").

A hostile server as well: a file "<name>.redirect" holding an address makes the server answer
302 with that Location; a file "<name>.size" holding a number N serves N zero bytes in its place,
announced in Content-Length, or, when the number is followed by "unannounced", without a length
(the connection's end ends the body). With --tls CERT KEY after the folder the server speaks
https with that certificate. Files are read at each request, so a test may change them between cycles.
"""
import http.server
import json
import os
import ssl
import sys
import threading


def main():
    root = sys.argv[1]
    arguments = sys.argv[2:]
    tls = None
    if "--tls" in arguments:
        at = arguments.index("--tls")
        tls = (arguments[at + 1], arguments[at + 2])
        del arguments[at:at + 3]
    counts = {}
    sent = {}
    accepts = {}
    served = {}
    lock = threading.Lock()
    # Never set: what a stalled answer waits for. The server's threads end with its process.
    forever = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path == "/__counts":
                with lock:
                    body = json.dumps({"counts": counts, "accept": accepts, "served": served,
                                   "sent": sent}).encode()
                return self.answer(200, body, "application/json")
            with lock:
                counts[path] = counts.get(path, 0) + 1
                accepts[path] = self.headers.get("Accept", "")
            file = os.path.join(root, path.lstrip("/"))
            status = 200
            if os.path.exists(file + ".status"):
                with open(file + ".status") as f:
                    status = int(f.read().strip())
            if status == 204:
                return self.answer(204, b"", None)
            if os.path.exists(file + ".redirect"):
                with open(file + ".redirect") as f:
                    location = f.read().strip()
                self.send_response(302)
                self.send_header("Location", location)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if os.path.exists(file + ".size"):
                with open(file + ".size") as f:
                    words = f.read().split()
                return self.zeros(path, int(words[0]), "unannounced" in words[1:])
            if not os.path.isfile(file):
                return self.answer(404, b"not found", "text/plain")
            with open(file, "rb") as f:
                body = f.read()
            stall = None
            if os.path.exists(file + ".stall"):
                with open(file + ".stall") as f:
                    stall = f.read().strip()
            if stall == "before":
                forever.wait()
            if stall == "midway":
                self.send_response(status)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                forever.wait()
            self.answer(status, body, "application/octet-stream")
            with lock:
                served[path] = served.get(path, 0) + 1

        def zeros(self, path, size, unannounced):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if unannounced:
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = bytes(1 << 16)
            left = size
            try:
                while left > 0:
                    piece = chunk[: min(left, len(chunk))]
                    self.wfile.write(piece)
                    left -= len(piece)
                    with lock:
                        sent[path] = sent.get(path, 0) + len(piece)
                self.wfile.flush()
            except OSError:
                # The client hung up: what it took is in "sent".
                self.close_connection = True
                return
            with lock:
                served[path] = served.get(path, 0) + 1

        def answer(self, status, body, content_type):
            self.send_response(status)
            if content_type:
                self.send_header("Content-Type", content_type)
            if status != 204:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status != 204:
                self.wfile.write(body)

    port = int(arguments[0]) if arguments else 0
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls[0], tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
