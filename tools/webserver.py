#!/usr/bin/env python3
"""A small static web server on loopback for the demo web application and the end-to-end tests.

Paths without an extension are served from "<path>.html" or "<path>/index.html", so that
"/home/pos-start" works like the real application's start page. "/api/health" answers 200.
Pages report results with POST /__report (JSON body); the tests read them from `reports`.

`--mount /vendor/host-client/=clients/web/dist` serves another folder under a path (a path
without a trailing slash names one file): the demo page imports the web client's built files
from where the client builds them, with no copy of them in the page's folder. A mount whose
target is missing, or is a folder named by a path without the trailing slash (or a file by one
with it), is refused at start. Files are served only where their real path, symbolic links
followed, lies inside the folder they are served from.
"""
import argparse
import json
import mimetypes
import os
import queue
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A page that navigates away mid-request resets its connections; that is no fault.
        if isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            return
        super().handle_error(request, client_address)


def time_scale():
    """How much longer than usual tests wait for what they expect: CORVANTA_E2E_TIME_SCALE,
    which the sanitizer build sets (its host and engine run several times slower, and two cases
    share the machine's cores). Waits are limits for a slow machine, never measures."""
    try:
        return max(1.0, float(os.environ.get("CORVANTA_E2E_TIME_SCALE", "1")))
    except ValueError:
        return 1.0


class SiteServer:
    """Serves `root` on one or more (host, port) listeners that share one state."""

    def __init__(self, root, host="127.0.0.1", port=0, extra_listeners=(), mounts=(), report_file=None):
        self.root = os.path.abspath(root)
        # (path prefix, folder or file) pairs, the longest prefix first; tests may set them.
        self.mounts = [(prefix, os.path.abspath(target)) for prefix, target in mounts]
        # Where each report is also written, a JSON line each, for a script that waits for one.
        self.report_file = report_file
        self.reports = queue.Queue()
        self.commands = queue.Queue()
        self.delays = {}
        self.requests = []
        # Every request as (listener address, method, path), for tests that must show that
        # nothing reached a listener.
        self.hits = []
        # Paths answered by closing the connection without a response, paths answered without
        # content, and paths served from another file of the site ("/home/pos-start":
        # "/e2e/next.html").
        self.refused = set()
        self.empty = set()
        self.overrides = {}
        # Paths handed first to a function of the test, with the request's handler: it answers
        # the request itself (returns True) or lets it through to the rules here (False).
        self.hooks = {}
        site = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _send(self, status, body, content_type="text/plain; charset=utf-8", headers=()):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                # No keep-alive: a stopped server must not go on answering through connections
                # it accepted earlier (tests stop and restart the server under a live page).
                self.send_header("Connection", "close")
                self.close_connection = True
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def do_GET(self):
                path = urlsplit(self.path).path
                site.requests.append(path)
                site.hits.append((self.server.server_address[0], self.command, path))
                hook = site.hooks.get(path)
                if hook is not None and hook(self):
                    return
                if path in site.refused:
                    self.close_connection = True
                    return
                if path in site.empty:
                    return self._send(204, b"")
                if path == "/api/health":
                    return self._send(200, b'{"ok":true}', "application/json")
                if path == "/__command":
                    try:
                        command = site.commands.get_nowait()
                    except queue.Empty:
                        command = {}
                    return self._send(200, json.dumps(command).encode(), "application/json",
                                      (("Access-Control-Allow-Origin", "*"),))
                if path == "/__report":
                    # Pages that may not fetch (the host's own content) report by navigating
                    # here, and are sent on to a page that waits for the next command.
                    data = parse_qs(urlsplit(self.path).query).get("data", ["{}"])[0]
                    try:
                        site.reports.put(json.loads(data))
                    except ValueError:
                        site.reports.put({"unreadable": data})
                    self.send_response(302)
                    self.send_header("Location", "/e2e/idle.html")
                    self.send_header("Content-Length", "0")
                    self.send_header("Connection", "close")
                    self.close_connection = True
                    self.end_headers()
                    return
                if path in site.delays:
                    time.sleep(site.delays[path])
                if path == "/e2e/download":
                    return self._send(200, b"id;total\r\n", "text/csv",
                                      (("Content-Disposition", 'attachment; filename="orders.csv"'),))
                file = site.resolve(site.overrides.get(path, path))
                if file is None:
                    return self._send(404, b"not found")
                with open(file, "rb") as f:
                    body = f.read()
                kind = mimetypes.guess_type(file)[0] or "application/octet-stream"
                if kind.startswith("text/") or kind == "application/javascript":
                    kind += "; charset=utf-8"
                self._send(200, body, kind)

            do_HEAD = do_GET

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                site.hits.append((self.server.server_address[0], self.command, urlsplit(self.path).path))
                if urlsplit(self.path).path == "/__report":
                    try:
                        report = json.loads(body.decode("utf-8"))
                    except ValueError:
                        report = {"unreadable": body.decode("utf-8", "replace")}
                    site.reports.put(report)
                    if site.report_file:
                        with open(site.report_file, "a") as f:
                            f.write(json.dumps(report) + "\n")
                    return self._send(204, b"", headers=(("Access-Control-Allow-Origin", "*"),))
                self._send(404, b"not found")

            def do_OPTIONS(self):
                self._send(204, b"", headers=(("Access-Control-Allow-Origin", "*"),
                                              ("Access-Control-Allow-Methods", "POST"),
                                              ("Access-Control-Allow-Headers", "Content-Type")))

        self.httpd = QuietServer((host, port), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.extra = []
        for extra_host, extra_port in extra_listeners:
            extra = QuietServer((extra_host, extra_port), Handler)
            extra.daemon_threads = True
            self.extra.append(extra)
        self.threads = [threading.Thread(target=s.serve_forever, daemon=True)
                        for s in [self.httpd] + self.extra]

    def resolve(self, path):
        root = self.root
        for prefix, target in sorted(self.mounts, key=lambda m: -len(m[0])):
            if not prefix.endswith("/"):
                if path == prefix:
                    return target if os.path.isfile(target) else None
            elif path.startswith(prefix):
                root, path = target, path[len(prefix):]
                break
        relative = os.path.normpath(path.lstrip("/") or ".")
        if relative.startswith(".."):
            return None
        base = os.path.join(root, relative)
        # Judged by where a symbolic link leads: a link in the folder must not serve a file
        # from outside it.
        real_root = os.path.realpath(root)
        for candidate in (base, base + ".html", os.path.join(base, "index.html")):
            if os.path.isfile(candidate) and os.path.realpath(candidate).startswith(real_root + os.sep):
                return candidate
        return None

    def start(self):
        for thread in self.threads:
            thread.start()
        return self

    def stop(self):
        if getattr(self, "stopped", False):
            return
        self.stopped = True
        for server in [self.httpd] + self.extra:
            server.shutdown()
            server.server_close()

    def drain_reports(self):
        """Every report received and not yet taken, in order."""
        taken = []
        while True:
            try:
                taken.append(self.reports.get_nowait())
            except queue.Empty:
                return taken

    def wait_report(self, name, timeout=30):
        """The next report whose "name" is `name`; earlier reports of other names are kept."""
        timeout *= time_scale()
        deadline = time.monotonic() + timeout
        skipped = []
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no report {name!r} within {timeout} s")
                try:
                    report = self.reports.get(timeout=left)
                except queue.Empty:
                    raise TimeoutError(f"no report {name!r} within {timeout} s") from None
                if report.get("name") == name:
                    return report
                skipped.append(report)
        finally:
            for report in skipped:
                self.reports.put(report)

    def navigate(self, url):
        """Asks the page that waits for commands to go to `url`."""
        self.commands.put({"navigate": url})


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("root")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=47800)
    parser.add_argument("--mount", action="append", default=[], metavar="PATH=FOLDER",
                        help="serve FOLDER (or a file) under PATH; may be given again")
    parser.add_argument("--report-file", help="append each page report here as a JSON line")
    parser.add_argument("--empty", action="append", default=[], metavar="PATH",
                        help="answer PATH with 204 No Content; may be given again")
    args = parser.parse_args()
    mounts = []
    for mount in args.mount:
        prefix, sep, target = mount.partition("=")
        if not sep or not prefix.startswith("/"):
            parser.error(f"--mount wants /PATH=FOLDER, not {mount!r}")
        # A mount that could never serve anything is a mistake in the command: say so now
        # rather than answer 404 for it later.
        if not os.path.exists(target):
            parser.error(f"--mount {mount}: {target} does not exist")
        if prefix.endswith("/") and not os.path.isdir(target):
            parser.error(f"--mount {mount}: {prefix} ends with / and so names a folder, but {target} is not one")
        if not prefix.endswith("/") and not os.path.isfile(target):
            parser.error(f"--mount {mount}: {target} is a folder; end the path with / to serve it "
                         f"({prefix}/={target})")
        mounts.append((prefix, target))
    server = SiteServer(args.root, args.host, args.port, mounts=mounts, report_file=args.report_file)
    server.empty.update(args.empty)
    print(f"serving {args.root} on http://{args.host}:{server.port}", flush=True)
    try:
        server.httpd.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
