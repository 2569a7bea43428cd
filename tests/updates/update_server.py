#!/usr/bin/env python3
"""A local update server for the updater's tests.

Serves the files of a folder on 127.0.0.1 at a port of its choosing, or at the one given after
the folder (printed as the first line of its output). A file "<name>.status" next to a file sets the status answered for it (204 or
500, say); a file "<name>.stall" makes the server stall on it for good: "before" answers
nothing at all, "midway" sends the headers and half of the body and then nothing more. GET
/__counts answers how often each path was asked for, with the Accept header of the last
request, and how often its whole answer was sent ("served"). Files are read at each request, so a test may change them between cycles.
"""
import http.server
import json
import os
import sys
import threading


def main():
    root = sys.argv[1]
    counts = {}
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
                    body = json.dumps({"counts": counts, "accept": accepts, "served": served}).encode()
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

        def answer(self, status, body, content_type):
            self.send_response(status)
            if content_type:
                self.send_header("Content-Type", content_type)
            if status != 204:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status != 204:
                self.wfile.write(body)

    port = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
