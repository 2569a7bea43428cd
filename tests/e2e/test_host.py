#!/usr/bin/env python3
"""End-to-end checks of the host spine in a real WebKit window.

Each case starts the real host under its own Xvfb and D-Bus session against the test web
application on the build's app origin, and reads what the pages saw from the test server.
"""
import argparse
import collections
import http.server
import json
import mimetypes
import re
import os
import resource
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from urllib.parse import urlencode

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DARK, LIGHT, host_run, start_site  # noqa: E402
from webserver import time_scale  # noqa: E402

# A point inside the webview of the 1180 x 760 main window.
PROBE = (590, 380)


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def wait_until(condition, timeout, what):
    """Waits for `condition` to hold; fails loudly with `what` at the deadline."""
    timeout *= time_scale()
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {timeout} s: {what}")
        time.sleep(0.05)


def case_spine(args, site):
    """Start-up, the shell mark, app_info, decoding failures and bad input."""
    site.delays["/home/pos-start"] = 3
    with host_run(args.host, "spine") as run:
        # The start page is held back by the server: what shows meanwhile is the background.
        run.wait_for_pixel(*PROBE, DARK)
        start = site.wait_report("start")
        site.delays.clear()
        expect(start["markedAtStart"] is True, f"shell mark missing at document start: {start}")
        info = start["appInfo"]
        expect(info["ok"], f"app_info failed: {info}")
        expect(info["keys"] == ["version", "platform", "identifier", "appUrl", "updateManifestUrl",
                                "pendingUpdate", "printProtocol", "theme"], f"app_info members: {info['keys']}")
        app_url = args.app_url.rstrip("/") + "/"
        expect(info["value"] == {
            "version": "26.11.8", "platform": "linux", "identifier": "ai.corvanta.client",
            "appUrl": app_url, "updateManifestUrl": app_url + "native/updates/prod/desktop.json",
            "pendingUpdate": None, "printProtocol": 4, "theme": "dark"}, f"app_info: {info['value']}")

        site.navigate("/e2e/run.html?case=decode")
        decode = site.wait_report("decode", timeout=120)
        expect(decode["markedAtStart"] is True, "a later main-frame document is not marked at its start")
        results = decode["results"]
        invalid = "invalid args `theme` for command `set_window_theme`: "
        wanted = [
            (False, invalid + "invalid type: integer `5`, expected a string"),
            (False, "command set_window_theme missing required key theme"),
            (False, invalid + "invalid type: null, expected a string"),
            (False, invalid + "invalid type: floating point `1.5`, expected a string"),
            (False, invalid + "invalid type: sequence, expected a string"),
            (False, "theme must be dark or light"),
            (False, "command set_window_theme expected a value for key theme but the IPC call used a bytes payload"),
            (False, "command set_window_theme missing required key theme"),
            (True, None),
            (True, "app_info"),
            (False, "Command Counter_next not allowed by ACL"),
            (False, "Command shell.window.title not allowed by ACL"),
            (False, "Command no_such_command not allowed by ACL"),
            (False, "Command app_info\n not allowed by ACL"),
            (False, "Command app_info\x00x not allowed by ACL"),
            (False, "Command app_info\ud800x not allowed by ACL"),
            (False, "theme must be dark or light"),
            (False, invalid + "invalid type: integer `7`, expected a string"),
            (False, "invalid args for command `set_window_theme`: "),
            (False, "invalid args for command `set_window_theme`: "),
            (False, "invalid args for command `set_window_theme`: recursion limit exceeded"),
            (False, "command set_window_theme missing required key theme"),
            (False, "command set_window_theme missing required key theme"),
        ]
        expect(len(results) == len(wanted), f"{len(results)} results for {len(wanted)} checks")
        for index, ((ok, text), result) in enumerate(zip(wanted, results)):
            expect(result["ok"] == ok, f"check {index}: {result}")
            if ok and text == "app_info":
                expect(result["value"]["identifier"] == "ai.corvanta.client", f"check {index}: {result}")
            elif ok:
                expect(result["value"] is None, f"check {index}: {result}")
            elif text.endswith(": "):
                expect(isinstance(result["error"], str) and result["error"].startswith(text)
                       and " at line " in result["error"], f"check {index}: {result}")
            else:
                expect(result["error"] == text, f"check {index}: {result['error']!r} != {text!r}")
        expect(decode["after"]["ok"] and decode["after"]["value"]["theme"] == "dark",
               f"host answers after bad input: {decode['after']}")
        expect(not os.path.exists(os.path.join(run.config_dir, "theme.json")), "a rejected call wrote theme.json")
        expect(run.running(), "host ended")
        status = run.stop()
        expect(status == 0, f"host exit status {status}")


# The background of the test start page that has one (neither theme's colour).
PAINTED_START = (46, 139, 87)


def case_theme(args, site):
    """set_window_theme writes the file and recolours; the next start paints light first."""
    start_page = None
    try:
        with host_run(args.host, "theme-first") as run:
            site.wait_report("start")
            site.navigate("/e2e/run.html?case=theme")
            theme = site.wait_report("theme")
            expect(theme["set"] == {"ok": True, "value": None, "keys": None}, f"set_window_theme: {theme['set']}")
            expect(theme["info"]["value"]["theme"] == "light", f"app_info after: {theme['info']}")
            with open(os.path.join(run.config_dir, "theme.json"), "rb") as f:
                expect(f.read() == b'{"theme":"light"}', "theme.json content")
            left = [name for name in os.listdir(run.config_dir) if name.startswith("theme.json.tmp")]
            expect(not left, f"temporary files left: {left}")
            site.navigate("/e2e/run.html?case=empty")
            site.wait_report("empty")
            run.wait_for_pixel(*PROBE, LIGHT, timeout=10)
            expect(run.stop() == 0, "host exit status")

            # The same HOME again, the start page held back until the window has painted: its
            # first theme colour is light. The page has a background of its own, so the light
            # seen is the window's paint, and the page's shows once it arrives.
            start_page = HeldRequests(site, "/home/pos-start")
            site.overrides["/home/pos-start"] = "/e2e/painted-start.html"
            with host_run(args.host, "theme-second", home=run.root) as second:

                first_paint = []

                def painted():
                    expect(second.running(), f"host ended:\n{second.stderr()}")
                    try:
                        colour = second.pixel(*PROBE)
                    except subprocess.CalledProcessError:
                        return False
                    if colour in (LIGHT, DARK):
                        first_paint.append(colour)
                    return bool(first_paint)

                wait_until(painted, 30, "the window's first paint")
                expect(first_paint[0] == LIGHT, f"before its page arrived the window painted {first_paint[0]}")
                expect(start_page.arrived.wait(30), "the host never asked for its start page")
                start_page.release()
                second.wait_for_pixel(*PROBE, PAINTED_START)
                start = site.wait_report("start")
                expect(start["appInfo"]["value"]["theme"] == "light", f"theme after restart: {start}")
                expect(second.stop() == 0, "host exit status")
    finally:
        site.delays.clear()
        site.overrides.pop("/home/pos-start", None)
        site.hooks.pop("/home/pos-start", None)
        if start_page:
            start_page.release()


# A point inside the application page's first frame (the engine's default frame size, at the
# page's margin).
FRAME_POINT = (60, 40)
# The background of the frame's link over the whole frame (harness.js).
FRAME_LINK_COLOUR = (0, 255, 0)


def case_acl(args, site):
    """Only the app origin reaches host commands. A frame of another origin sees nothing of the
    bridge; its forged calls, in its own document or posted to the application's page, are
    neither answered nor run; and the main window does not follow it to another address."""
    app_origin = args.app_url.rstrip("/")
    port = app_origin.rsplit(":", 1)[1]
    other_origin = f"http://127.0.0.2:{port}"
    not_allowed = "Command {} not allowed by ACL"
    scratch, opened_log, prepare = recording_opener(args.host)
    try:
        with host_run(args.host, "acl", prepare=prepare) as run:
            site.wait_report("start")

            site.navigate("/e2e/run.html?case=frame-host")
            frame = site.wait_report("frame")
            expect(frame["origin"] == other_origin, f"frame origin {frame['origin']}")
            expect(frame["hasApi"] == "undefined", f"frame sees the page API: {frame}")
            expect(frame["marked"] is False, "the shell mark is for main-frame documents only")
            # The application's call went out after the frame's forgeries and was answered.
            expect(frame["realAnswer"] == {"ok": True, "value": 1, "keys": None},
                   f"the application's own call after the frame's: {frame}")
            expect(frame["forgedReplies"] == [], f"the frame's forged calls were answered: {frame}")

            # A user's click in the frame sends the window to another origin: the host stops it
            # at its response and hands the address over instead.
            escaped = f"{other_origin}/e2e/run.html?case=escaped"
            site.navigate("/e2e/run.html?" + urlencode([("case", "frame-host"), ("escape", escaped)]))
            expect(site.wait_report("frame")["escaping"] == escaped, "the frame's link")
            run.click(*FRAME_POINT)
            expect(read_lines(opened_log, at_least=1) == [escaped], "the address the frame asked for")

            site.navigate("/e2e/run.html?case=shell-command")
            shell = site.wait_report("shell-command")
            expect(shell["origin"] == app_origin, f"the window followed the frame: {shell}")
            expect(shell["title"] == {"ok": False, "error": not_allowed.format("shell.window.title")}, f"{shell}")
            ran = {report.get("name") for report in site.drain_reports()}
            expect("escaped" not in ran, "the frame's address loaded in the window")

            expect(run.stop() == 0, "host exit status")
            # Counted once: the application's call; nothing the frame sent.
            with open(os.path.join(run.data_dir, "counters.json")) as f:
                expect(json.load(f)["counters"] == {"frame": 1}, "counters.json")
            expect(read_lines(opened_log, at_least=1) == [escaped], "handed to the system later")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def start_keyring(run):
    """A secret service in the run's session bus: a keyring daemon whose login keyring, in the
    run's HOME, is made and unlocked with a throw-away password (nothing can prompt). It ends
    with the run."""
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               env=run.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    run.processes.append(keyring)
    keyring.stdin.write(b"corvanta-test")
    keyring.stdin.close()

    def owned():
        expect(keyring.poll() is None, f"the keyring daemon ended with {keyring.returncode}")
        answer = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                 "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                 "org.freedesktop.secrets"], env=run.env, capture_output=True, text=True)
        return "true" in answer.stdout
    wait_until(owned, 20, "the keyring's secret service on the session bus")


def case_services(args, site):
    """Counters, exports, system printers and secrets through the real bridge: numbers, files
    and error values. The system's spooler is a CUPS server that is not there; the secret store
    is a keyring in the host's session."""
    def prepare(run):
        run.env.update(CUPS_SERVER=os.path.join(run.root, "no-cupsd.sock"))
        start_keyring(run)

    with host_run(args.host, "services", prepare=prepare) as run:
        site.wait_report("start")
        site.navigate("/e2e/run.html?case=services")
        answers = site.wait_report("services", timeout=60)["answers"]
        downloads = os.path.join(run.home, "Downloads")
        values = [a.get("value") for a in answers[:6]]
        expect(values == [1, 2, 2, 100, 101, 0], f"counter answers {answers[:6]}")
        expect(answers[6] == {"ok": False, "error": "invalid args `seriesKey` for command `counter_next`: "
                                                   "invalid type: integer `5`, expected a string"}, f"{answers[6]}")
        expect(answers[7]["error"] == {"code": "invalid_key", "message": "series key must be 1-96 letters, digits or "
                                                                         ": . _ / -, starting with a letter or digit"},
               f"{answers[7]}")
        expect(list(answers[7]["error"].keys()) == ["code", "message"], "CommandError member order")
        expect(answers[8]["error"].startswith("invalid args `floor` for command `counter_raise_floor`: invalid value"),
               f"{answers[8]}")
        expect(answers[9]["value"] == {"outcome": "saved", "path": os.path.join(downloads, "report.csv"),
                                       "location": "downloads"}, f"{answers[9]}")
        expect(answers[9]["keys"] == ["outcome", "path", "location"], "ExportResult member order")
        expect(answers[10]["value"]["path"] == os.path.join(downloads, "report (2).csv"), f"{answers[10]}")
        expect(answers[11]["error"]["code"] == "invalid_name", f"{answers[11]}")
        expect(answers[12]["error"] == {"code": "unsupported_type",
                                        "message": "only text/csv can be exported, got \"text/plain\""}, f"{answers[12]}")
        expect(answers[13]["error"] == {"code": "printer_unavailable",
                                        "message": "the printer could not take the ticket: CUPS could not list "
                                                   "its printers (No such file or directory (os error 2))"},
               f"{answers[13]}")
        expect(answers[14]["error"]["code"] == "printer_name_invalid", f"{answers[14]}")
        expect(answers[15]["error"]["code"] == "invalid_key", f"{answers[15]}")
        # Not there, stored, read back, cleared, gone.
        secret = "pin 4711 \u00e4"
        for index, value in enumerate([None, None, secret, None, None], start=16):
            expect(answers[index] == {"ok": True, "value": value, "keys": None},
                   f"secret step {index - 16}: {answers[index]}")
        expect(len(answers) == 21, f"{len(answers)} answers")
        with open(os.path.join(downloads, "report.csv"), "rb") as f:
            expect(f.read() == b"id;total\r\n1;9.50\r\n", "export bytes")
        expect(sorted(os.listdir(downloads)) == ["report (2).csv", "report.csv"], f"{os.listdir(downloads)}")
        with open(os.path.join(run.data_dir, "counters.json")) as f:
            expect(f.read() == '{\n  "version": 1,\n  "counters": {\n    "orders": 101\n  }\n}', "counters.json")
        expect(run.stop() == 0, "host exit status")


def case_counters_corrupt(args, site):
    """A counters.json with foreign bytes (a byte-order mark, text that is not UTF-8), left there
    before the host starts: counter calls answer counter_corrupt with the fault's position, the
    file stays byte for byte, and the host goes on answering."""
    fixtures = {
        "byte-order mark": b'\xef\xbb\xbf{"version":1,"counters":{"orders":41}}',
        "not UTF-8": b'{"version":1,"counters":{"orders":41,"caf\xe9":2}}',
    }
    for label, content in fixtures.items():
        def leave_file(run, content=content):
            os.makedirs(run.data_dir, exist_ok=True)
            with open(os.path.join(run.data_dir, "counters.json"), "wb") as f:
                f.write(content)

        with host_run(args.host, "counters-corrupt", prepare=leave_file) as run:
            site.wait_report("start")
            site.navigate("/e2e/run.html?case=counters-corrupt")
            answers = site.wait_report("counters-corrupt", timeout=60)["answers"]
            for answer in answers[:2]:
                expect(answer["ok"] is False and answer["error"]["code"] == "counter_corrupt",
                       f"{label}: {answer}")
                message = answer["error"]["message"]
                expect(message.startswith("the local counter file is unreadable, so no number was issued: "),
                       f"{label}: {message}")
                expect(" at line 1 column " in message, f"{label}: no position in {message}")
            expect(answers[2]["ok"] is True and answers[2]["value"]["identifier"] == "ai.corvanta.client",
                   f"{label}: app_info after the corrupt file: {answers[2]}")
            with open(os.path.join(run.data_dir, "counters.json"), "rb") as f:
                expect(f.read() == content, f"{label}: counters.json was changed")
            expect(run.running(), f"{label}: the host ended:\n{run.stderr()}")
            expect(run.stop() == 0, f"{label}: host exit status")


def case_fifo_files(args, site):
    """counters.json and theme.json are named pipes no one writes to: the application loads in the
    dark theme, counter calls answer at once that the file is no regular file, and the host still
    ends when asked."""
    def leave_pipes(run):
        for folder, name in ((run.data_dir, "counters.json"), (run.config_dir, "theme.json")):
            os.makedirs(folder, exist_ok=True)
            os.mkfifo(os.path.join(folder, name))

    with host_run(args.host, "fifo-files", prepare=leave_pipes) as run:
        site.wait_report("start")
        site.navigate("/e2e/run.html?case=counters-corrupt")
        answers = site.wait_report("counters-corrupt", timeout=60)["answers"]
        for answer in answers[:2]:
            expect(answer["ok"] is False and answer["error"] == {
                "code": "io_error",
                "message": "counter storage error: the file is a named pipe, not a regular file"}, f"{answer}")
        expect(answers[2]["ok"] is True and answers[2]["value"]["theme"] == "dark",
               f"app_info with a pipe for theme.json: {answers[2]}")
        run.host.send_signal(signal.SIGTERM)
        try:
            # A bound for a loaded machine: a host held by a pipe never ends at all.
            status = run.host.wait(timeout=2 * time_scale())
        except subprocess.TimeoutExpired:
            raise AssertionError("the host did not end on SIGTERM") from None
        expect(status == 0, f"host exit status {status}")
        for folder, name in ((run.data_dir, "counters.json"), (run.config_dir, "theme.json")):
            expect(stat.S_ISFIFO(os.lstat(os.path.join(folder, name)).st_mode), f"{name} was replaced")


def case_printing(args, site):
    """Raw printing through the real bridge to the virtual printer, inside the test's own
    network namespace (tests/printing/in_namespace.sh)."""
    expect(os.environ.get("CORVANTA_IN_NAMESPACE") == "1", "the printing case must run inside in_namespace.sh")
    record = tempfile.mkdtemp(prefix="corvanta-printer-")
    printer = subprocess.Popen([args.printer, "--listen", "192.168.77.10", "--port", "9100", "--record", record,
                                "--quiet"], stdout=subprocess.PIPE, text=True)
    expect(printer.stdout.readline().strip() == "listening", "virtual printer did not start")
    try:
        with host_run(args.host, "printing") as run:
            site.wait_report("start")
            site.navigate("/e2e/run.html?case=printing")
            answers = site.wait_report("printing", timeout=60)["answers"]
            ticket = b"Corvanta test ticket\nTable 4\n"
            expect(answers[0] == {"ok": True, "value": {"bytesWritten": len(ticket)}, "keys": ["bytesWritten"]}, f"{answers[0]}")
            expect(answers[1]["value"] == {"bytesWritten": len(ticket)}, f"{answers[1]}")
            expect(answers[2]["value"] == {"supported": True}, f"{answers[2]}")
            expect(answers[3]["error"] == {"code": "payload_too_large",
                                           "message": "print payload is 65537 bytes; the limit is 65536"}, f"{answers[3]}")
            expect(answers[4]["error"]["code"] == "lease_expired", f"{answers[4]}")
            expect(answers[5]["error"]["code"] == "host_not_private", f"{answers[5]}")
            expect(answers[6]["error"].startswith("invalid args `port` for command `print_raw`: invalid value: integer `70000`"),
                   f"{answers[6]}")
            with open(os.path.join(record, "connections.log")) as f:
                connections = f.read().splitlines()
            expect(len(connections) == 3, f"printer saw {connections}")
            with open(os.path.join(record, "conn-1.bin"), "rb") as f:
                expect(f.read() == ticket + b"\x10\x04\x01\x10\x04\x04", "confirmed ticket bytes")
            with open(os.path.join(record, "conn-2.bin"), "rb") as f:
                expect(f.read() == ticket, "plain ticket bytes")
            with open(os.path.join(record, "conn-3.bin"), "rb") as f:
                expect(f.read() == b"\x10\x04\x01", "probe bytes")
            # A line for each print (the status probe and the refused arguments write none)
            # with its outcome, in the host's own log folder; the line's format is checked by
            # the unit tests' table and the printing suite.
            with open(os.path.join(run.data_dir, "logs", "print.log")) as f:
                outcomes = [line.rsplit(" result=", 1)[-1] for line in f.read().splitlines()]
            expect(outcomes == ["ok", "ok", "payload_too_large", "lease_expired", "host_not_private"],
                   f"print.log outcomes: {outcomes}")
            expect(run.stop() == 0, "host exit status")
    finally:
        printer.kill()
        printer.wait()
        shutil.rmtree(record, ignore_errors=True)


class HeldRequests:
    """Requests for one path of the test server, held unanswered until the test lets them go and
    then served as usual: a page kept back exactly as long as a check needs, not for a guessed
    time."""

    def __init__(self, site, path):
        self.arrived = threading.Event()
        self.released = threading.Event()
        site.hooks[path] = self._hold

    def _hold(self, handler):
        self.arrived.set()
        self.released.wait(300)
        return False

    def release(self):
        self.released.set()


# No watchdog asks for the server's health sooner than this after the navigation it watches.
WATCHDOG_FIRST_WAIT = 12


class HeldProbe:
    """The first health probe of the host that arrives once armed, held unanswered until the test
    lets it go, then ended without a word (as by a server that has gone away) and followed until
    the host has closed its end: the probe is over, and the host decides on its answer at once,
    with no timer in between. Other probes get the usual answer."""

    def __init__(self, site):
        self.lock = threading.Lock()
        self.not_before = None
        self.arrived = threading.Event()
        self.release = threading.Event()
        self.over = threading.Event()
        self.host_gave_up = False  # or how the probe ended before the test let it go
        self.request = None  # the held request's line and headers, for failure messages
        self.held_for = None  # seconds from its arrival until the test let it go
        site.hooks["/api/health"] = self._hold

    def arm(self, not_before):
        with self.lock:
            self.not_before = not_before

    def _hold(self, handler):
        with self.lock:
            if self.not_before is None or time.monotonic() < self.not_before or self.arrived.is_set():
                return False
            self.request = f"{handler.requestline}\n{handler.headers}"
            self.arrived.set()
        connection = handler.connection
        held_from = time.monotonic()
        try:
            while not self.release.is_set():
                if select.select([connection], [], [], 0.05)[0] and not connection.recv(4096):
                    raise ConnectionResetError("the host closed the connection first")
        except OSError as error:
            self.host_gave_up = repr(error)
        self.held_for = time.monotonic() - held_from
        # Ending it: once the host has gone, errors here say nothing about the host.
        try:
            connection.shutdown(socket.SHUT_WR)
            connection.settimeout(30)
            while connection.recv(4096):
                pass
        except OSError:
            pass
        handler.close_connection = True
        self.over.set()
        return True


def stays(condition, seconds, what):
    """Fails at once, with the text `what()` answers, if `condition` stops holding within
    `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not condition():
            raise AssertionError(what())
        time.sleep(0.1)


OFFLINE_BACKGROUND = (10, 10, 10)
RETRY_BUTTON = (124, 58, 237)
APP_COLOUR = (18, 52, 86)


def case_offline(args, site):
    """The application server is down at start: the host shows its own offline page, which
    returns to the application by itself once the server answers. A page that never reports
    readiness is replaced when the server goes away; one that reported is not. The fallback
    page follows the stored theme."""
    site.stop()
    sites = []

    def serve():
        sites.append(start_site(args.app_url))
        return sites[-1]

    try:
        with host_run(args.host, "offline") as run:
            run.wait_for_pixel(40, 40, OFFLINE_BACKGROUND, timeout=20)
            expect(RETRY_BUTTON in run.colours(), "no Try again button on the offline page")
            expect("corvanta: app load failed; showing the Offline page" in run.stderr(), run.stderr())

            # The server comes back: the page's first recovery check (after 5 s) takes the window back.
            live = serve()
            live.wait_report("start", timeout=40)

            # An application page that never reports readiness: losing the server replaces it.
            live.navigate("/e2e/unready.html")
            run.wait_for_pixel(40, 40, APP_COLOUR, timeout=20)
            live.stop()
            run.wait_for_pixel(40, 40, OFFLINE_BACKGROUND, timeout=30)
            # The watchdog's probe or, if the page was still loading, the load-failure check.
            expect(run.stderr().count("showing the Offline page") == 2, run.stderr())

            live = serve()
            live.wait_report("start", timeout=40)
            live.navigate("/e2e/run.html?case=theme")
            live.wait_report("theme")

            # A started application (a /_next/ script) reports readiness: it stays, also when the
            # report comes while the watchdog asks a server that has gone away. Its script is held
            # back, so the watchdog finds it still loading and probes; the probe is held until
            # the page reported ready, then answered as a dead server would, and the server goes.
            app_script = HeldRequests(live, "/_next/static/app.js")
            probe = HeldProbe(live)
            probe.arm(not_before=time.monotonic() + WATCHDOG_FIRST_WAIT)
            live.navigate("/e2e/next.html")
            expect(probe.arrived.wait(WATCHDOG_FIRST_WAIT + 60), "the watchdog never asked for the server's health")
            expect(app_script.arrived.is_set(), "the page never asked for its application script")
            app_script.release()
            live.wait_report("ready-report", timeout=20)
            probe.release.set()
            expect(probe.over.wait(30), f"the host's probe never ended: {probe.request}")
            expect(not probe.host_gave_up,
                   f"the probe ended before the page reported ready ({probe.held_for:.2f} s): {probe.host_gave_up}")
            live.stop()
            # The host has its answer and decides now: the page is to stay.
            replaced = lambda: f"a ready application page was replaced:\n{run.stderr()}"  # noqa: E731
            stays(lambda: run.stderr().count("showing the") == 2, 3, replaced)
            run.wait_for_pixel(40, 40, APP_COLOUR, timeout=20)
            stays(lambda: run.pixel(40, 40) == APP_COLOUR and run.stderr().count("showing the") == 2, 1, replaced)

            # The fallback page in the light theme, shown the way the host shows it: only the host
            # opens its own page in the window.
            live = serve()
            live.navigate("/e2e/unready.html")
            run.wait_for_pixel(40, 40, APP_COLOUR, timeout=20)
            live.stop()
            run.wait_for_pixel(40, 40, LIGHT, timeout=30)
            expect(RETRY_BUTTON in run.colours(), "no Try again button on the light offline page")
            expect(run.stop() == 0, "host exit status")
    finally:
        for served in sites:
            served.stop()


DEEP_LINK_SCHEME = "ai.corvanta.client"
PACKAGING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging")


def install_desktop_handlers(run, opened_log, host):
    """The session's default handlers: a recorder for web, mail and telephone addresses, and the
    host itself (its packaged desktop entry, pointed at this build) for the deep-link scheme."""
    applications = os.path.join(run.home, ".local", "share", "applications")
    os.makedirs(applications, exist_ok=True)
    recorder = os.path.join(run.root, "recorder.sh")
    with open(recorder, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened_log}"\n')
    os.chmod(recorder, 0o755)
    with open(os.path.join(applications, "corvanta-test-recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                f"Exec={recorder} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                "x-scheme-handler/tel;\n")
    with open(os.path.join(PACKAGING, f"{DEEP_LINK_SCHEME}.desktop")) as f:
        entry = f.read().replace("Exec=corvanta-host %u", f"Exec={os.path.abspath(host)} %u")
    with open(os.path.join(applications, f"{DEEP_LINK_SCHEME}.desktop"), "w") as f:
        f.write(entry)
    config = os.path.join(run.home, ".config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n")
        for scheme in ("http", "https", "mailto", "tel"):
            f.write(f"x-scheme-handler/{scheme}=corvanta-test-recorder.desktop\n")
        f.write(f"x-scheme-handler/{DEEP_LINK_SCHEME}={DEEP_LINK_SCHEME}.desktop\n")


def recording_opener(host):
    """A scratch folder (the caller removes it), the opened.log in it, and the host run's
    prepare step that installs the desktop handlers recording into that log."""
    scratch = tempfile.mkdtemp(prefix="corvanta-opened-")
    opened_log = os.path.join(scratch, "opened.log")
    return scratch, opened_log, lambda run: install_desktop_handlers(run, opened_log, host)


def read_lines(path, at_least, timeout=20):
    """The file's lines once it has `at_least` of them; fails loudly at the deadline."""
    def lines():
        return open(path).read().splitlines() if os.path.exists(path) else []
    wait_until(lambda: len(lines()) >= at_least, timeout, f"{at_least} lines in {path}: {lines()}")
    return lines()


def case_navigation(args, site):
    """The main window shows the application and nothing else; sign-in links come back through
    the deep-link scheme, at start, from a second start and through the desktop's opener."""
    app_origin = args.app_url.rstrip("/")
    port = app_origin.rsplit(":", 1)[1]
    other = f"http://127.0.0.2:{port}"
    scratch, opened_log, prepare = recording_opener(args.host)
    try:
        with host_run(args.host, "navigation", prepare=prepare) as run:
            site.wait_report("start")
            # The frame of another origin still loads: frames are not the main window's business.
            site.navigate("/e2e/run.html?case=frame-host")
            site.wait_report("frame")

            from urllib.parse import urlencode
            links = [f"{other}/e2e/run.html?case=escaped", "mailto:office@example.com", "tel:+4930123456",
                     "file:///etc/hostname", "data:text/html,<p>x</p>",
                     f"{DEEP_LINK_SCHEME}://auth/callback?code=clicked", "about:blank#x",
                     f"{other}/e2e/run.html?case=blank-target", "corvanta://localhost/index.html"]
            targets = [""] * 7 + ["_blank", ""]
            query = urlencode([("case", "links")] + [("href", h) for h in links] + [("target", t) for t in targets]
                              + [("open", "/e2e/run.html?case=popup")])
            site.navigate(f"/e2e/run.html?{query}")
            stayed = site.wait_report("links")
            expect(stayed["stayed"].startswith(app_origin + "/e2e/run.html?case=links"), f"the window moved: {stayed}")
            # What the page saw of each click: the host's guard cancels the navigations away it
            # is told of; the engine tells it of none for the others, which the host settles
            # when the engine asks (or the click script, for the new window).
            cancelled = lambda url: [{"url": url, "prevented": True}]  # noqa: E731
            seen = [cancelled(links[0]), [], [], [], cancelled(links[4]), [], cancelled(links[6]), [], []]
            expect([click["href"] for click in stayed["clicks"]] == links, f"clicks: {stayed['clicks']}")
            for link, click, wanted in zip(links, stayed["clicks"], seen):
                expect(click["events"] == wanted, f"{link}: {click['events']}, wanted {wanted}")
            expect(stayed["opened"] == "null", f"window.open: {stayed['opened']}")
            opened = read_lines(opened_log, at_least=3)
            expect(sorted(opened) == sorted([f"{other}/e2e/run.html?case=escaped", "mailto:office@example.com",
                                             "tel:+4930123456"]), f"handed to the system: {opened}")

            site.navigate("/e2e/run.html?case=links&href=/e2e/run.html%3Fcase%3Darrived")
            arrived = site.wait_report("arrived")
            expect(arrived["origin"] == app_origin, f"{arrived}")
            # (Taken once: draining inside the loop would leave every later name an empty list.)
            ran = {report.get("name") for report in site.drain_reports()}
            for name in ("escaped", "popup", "blank-target", "callback"):
                expect(name not in ran, f"{name} page ran")

            # A second start with a callback link: it ends at once, the running window follows.
            link = f"{DEEP_LINK_SCHEME}://auth/callback?code=abc&next=/orders"
            expect(run.run_in_session([args.host, link]) == 0, "second start exit status")
            callback = site.wait_report("callback")
            expect(callback["search"] == "?code=abc&next=%2Forders", f"{callback}")
            expect(run.running(), "the first host ended")
            # Two extra arguments: nothing is followed, the window only comes forward.
            expect(run.run_in_session([args.host, link, "--extra"]) == 0, "second start exit status")
            # Through the desktop's opener, as a browser ending a sign-in would.
            expect(run.run_in_session(["xdg-open", f"{DEEP_LINK_SCHEME}://auth/callback?code=xdg"]) == 0, "xdg-open")
            callback = site.wait_report("callback")
            expect(callback["search"] == "?code=xdg", f"only the opener's link was followed: {callback}")
            expect(sorted(read_lines(opened_log, at_least=3)) == sorted(opened), "handed to the system later")
            expect(run.stop() == 0, "host exit status")

        # The link as the program's argument at start.
        with host_run(args.host, "navigation-start", args=[f"{DEEP_LINK_SCHEME}://auth/callback?error=denied"]) as run:
            callback = site.wait_report("callback")
            expect(callback["search"] == "?error=denied", f"{callback}")
            expect(run.stop() == 0, "host exit status")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def case_selfnav(args, site):
    """A ready application page starts navigations itself. The main window stays on it: nothing
    reaches another host, the system's opener gets the address the page asked for where the
    policy hands it over, the page's own request in flight completes, and no watchdog replaces
    the page later."""
    app_origin = args.app_url.rstrip("/")
    port = app_origin.rsplit(":", 1)[1]
    other = f"http://127.0.0.2:{port}"
    # Bound for the whole case and never listening: connections to it are refused, and nothing
    # else can take the port meanwhile.
    unused = socket.socket()
    unused.bind(("127.0.0.1", 0))
    refused = f"http://127.0.0.1:{unused.getsockname()[1]}/refused"
    scratch, opened_log, prepare = recording_opener(args.host)
    try:
        with host_run(args.host, "selfnav", prepare=prepare) as run:
            site.wait_report("start")
            site.navigate("/e2e/next.html")
            run.wait_for_pixel(40, 40, APP_COLOUR, timeout=20)
            site.commands.put({"ping": 1})
            expect(site.wait_report("pong")["page"].endswith("/e2e/next.html"), "the ready page answers")

            site.delays["/e2e/inflight.json"] = 4
            site.commands.put({"fetch": "/e2e/inflight.json"})
            wait_until(lambda: ("127.0.0.1", "GET", "/e2e/inflight.json") in site.hits, 10, "the page's request")
            first = time.monotonic()
            hits_before = len(site.hits)
            for command in ({"navigate": f"{other}/e2e/run.html?case=escaped"}, {"navigate": refused},
                            {"post": f"{other}/e2e/posted"}, {"navigate": "data:text/html,<p>x</p>"}):
                site.commands.put(command)
            fetched = site.wait_report("fetched", timeout=20)
            expect(fetched["ok"] and '"inflight"' in fetched["text"], f"the request in flight: {fetched}")
            wait_until(lambda: site.commands.empty(), 10, "the page took every command")
            site.delays.clear()
            # A same-origin download is the application's own business and goes ahead; the page
            # stays. (The engine drops the page's requests in flight when such a navigation
            # starts, so it comes after the one above.)
            probes = site.requests.count("/api/health")
            site.commands.put({"navigate": "/e2e/download"})
            wait_until(lambda: ("127.0.0.1", "GET", "/e2e/download") in site.hits, 10, "the download")
            wait_until(lambda: site.requests.count("/api/health") > probes, 10, "the download's early probe")
            opened = read_lines(opened_log, at_least=3)
            expect(sorted(opened) == sorted([f"{other}/e2e/run.html?case=escaped", refused, f"{other}/e2e/posted"]),
                   f"handed to the system: {opened}")
            site.commands.put({"ping": 1})
            expect(site.wait_report("pong")["page"].endswith("/e2e/next.html"), "the page was left")
            expect(run.pixel(40, 40) == APP_COLOUR, "the window left the ready page")
            foreign = [hit for hit in site.hits[hits_before:] if hit[0] != "127.0.0.1"]
            expect(not foreign, f"requests reached another host: {foreign}")

            # The one address the policy lets the main window load: no generation, no watchdog.
            site.commands.put({"navigate": "about:blank"})
            wait_until(lambda: run.pixel(40, 40) != APP_COLOUR, 10, "about:blank loaded")
            # The watch covers a watchdog's whole schedule, up to the slow view; one left running
            # shows itself long before, asking for the server's health 12 s after its navigation.
            probes = site.requests.count("/api/health")
            while time.monotonic() - first < 90:
                expect(run.running(), "host ended")
                expect(site.requests.count("/api/health") == probes, "a watchdog asks for the server's health")
                time.sleep(1)
            expect("showing the" not in run.stderr(), run.stderr())
            expect(sorted(read_lines(opened_log, at_least=3)) == sorted(opened), "handed to the system later")
            expect(run.stop() == 0, "host exit status")
    finally:
        unused.close()
        site.delays.clear()
        shutil.rmtree(scratch, ignore_errors=True)


def case_return(args, site):
    """Returning from the fallback page is watched like any load of the application: a start
    page that fails or answers without content brings the fallback page back with its checks
    going on; one that never
    becomes ready is replaced by the slow view, and so is the next one after "Reload" (one 60 s
    wait and one probe); a ready one stays."""
    site.stop()
    sites = []
    try:
        with host_run(args.host, "return") as run:
            run.wait_for_pixel(40, 40, OFFLINE_BACKGROUND, timeout=20)
            failed_line = "corvanta: app load failed; showing the Offline page"
            wait_until(lambda: run.stderr().count(failed_line) == 1, 10, "the first load failed")

            # The server answers its health checks, but the start page is refused.
            live = start_site(args.app_url)
            sites.append(live)
            live.refused.add("/home/pos-start")
            starts = lambda: sum(1 for hit in live.hits if hit[2] == "/home/pos-start")  # noqa: E731
            wait_until(lambda: starts() == 1, 15, "the fallback page's first return")
            wait_until(lambda: run.stderr().count(failed_line) == 2, 15, "the fallback page again")
            run.wait_for_pixel(40, 40, OFFLINE_BACKGROUND, timeout=15)
            wait_until(lambda: starts() == 2, 15, "the fallback page's checks went on")
            wait_until(lambda: run.stderr().count(failed_line) == 3, 15, "the fallback page again")
            # A start page without content leaves no document either.
            live.refused.clear()
            live.empty.add("/home/pos-start")
            wait_until(lambda: starts() == 3, 15, "the fallback page's checks went on")
            wait_until(lambda: run.stderr().count(failed_line) == 4, 15, "the fallback page again")

            # The start page comes back but never becomes ready: the slow view after about 72 s.
            live.empty.clear()
            wait_until(lambda: starts() == 4, 15, "the return")
            wait_until(lambda: "showing the Slow page" in run.stderr(), 100, "the slow view")
            run.wait_for_pixel(40, 40, OFFLINE_BACKGROUND, timeout=10)

            # "Reload" with the application still never ready: one 60 s wait, one probe, Slow.
            health_before = live.requests.count("/api/health")
            button = run.find_colour(RETRY_BUTTON)
            expect(button is not None, "no Reload button")
            run.click(*button)
            wait_until(lambda: starts() == 5, 10, "the reload")
            wait_until(lambda: run.stderr().count("showing the Slow page") == 2, 80, "the slow view again")
            # The navigation's early probe, the finished load's check, and the watchdog's one probe.
            expect(live.requests.count("/api/health") - health_before == 3,
                   f"health probes after Reload: {live.requests.count('/api/health') - health_before}")

            # "Reload" to an application that becomes ready: it stays. Nothing happens for a ready
            # page, so the watch covers a whole schedule (the 60 s wait, its probe, the slow view)
            # with room to spare, and fails at the first sign of a replacement.
            live.overrides["/home/pos-start"] = "/e2e/next.html"
            run.wait_for_pixel(40, 40, OFFLINE_BACKGROUND, timeout=10)
            button = run.find_colour(RETRY_BUTTON)
            expect(button is not None, "no Reload button")
            run.click(*button)
            run.wait_for_pixel(40, 40, APP_COLOUR, timeout=20)
            live.wait_report("ready-report", timeout=20)
            lines = run.stderr().count("showing the")
            replaced = lambda: f"a ready application was replaced:\n{run.stderr()}"  # noqa: E731
            stays(lambda: run.stderr().count("showing the") == lines, 90, replaced)
            expect(run.pixel(40, 40) == APP_COLOUR, replaced())
            expect(run.stop() == 0, "host exit status")
    finally:
        for served in sites:
            served.stop()


def case_crash(args, site):
    """The web process ends (killed): the start page comes back by itself and its bridge works;
    a page that keeps ending its process gives way to the fallback page, which returns to the
    application by itself."""
    with host_run(args.host, "crash") as run:
        site.wait_report("start")
        reloaded = "corvanta: the web process crashed; loading the start page again"
        for kill in range(2):
            processes = run.web_processes()
            expect(processes, "no web process found")
            starts = site.requests.count("/home/pos-start")
            killed = time.monotonic()
            for pid in processes:
                os.kill(pid, signal.SIGKILL)
            wait_until(lambda: site.requests.count("/home/pos-start") > starts, 30, "the start page again")
            print(f"start page requested again {time.monotonic() - killed:.2f} s after the kill")
            start = site.wait_report("start", timeout=20)
            expect(start["appInfo"]["ok"], f"the bridge after the restart: {start}")
            expect(run.stderr().count(reloaded) == kill + 1, run.stderr())
        # The third end within a minute: the fallback page; a fourth, on that page, the same.
        for kill in range(2):
            processes = run.web_processes()
            expect(processes, "no web process found")
            for pid in processes:
                os.kill(pid, signal.SIGKILL)
            wait_until(lambda: run.stderr().count("corvanta: the web process crashed; showing the Offline page")
                       == kill + 1, 10, "the fallback page")
            run.wait_for_pixel(40, 40, OFFLINE_BACKGROUND, timeout=10)
            wait_until(lambda: run.web_processes(), 10, "a web process for the fallback page")
            # Not a check: lets the fallback page's process settle before the next kill.
            time.sleep(0.5)
        # The fallback page returns by itself: the server is there.
        start = site.wait_report("start", timeout=30)
        expect(start["appInfo"]["ok"], f"{start}")
        expect(run.running(), "host ended")
        expect(run.stop() == 0, "host exit status")


class LocalPeer:
    """Another program of this machine answering plain HTTP on a port of its own: what the engine
    reaches for any name under .localhost. Records the paths it was asked for."""
    def __init__(self):
        self.paths = []
        peer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                peer.paths.append(self.path)
                body = b"<!doctype html><title>PIN</title><p>Enter your PIN</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *_):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def case_takeover(args, site):
    """The till's window belongs to the application. An address of the host's name on another
    port is another program's site: handed to the system, never shown, whether the page itself
    or a frame's link asks for it. A frame of another origin cannot take the window to blank or
    data either: the application stays, or comes back at once where the engine shows the
    document before the host can refuse it (blank)."""
    peer = LocalPeer()
    pin = f"http://corvanta-offline.localhost:{peer.port}/pin"
    scratch, opened_log, prepare = recording_opener(args.host)

    def still_on(run, page):
        site.commands.put({"ping": 1})
        expect(page in site.wait_report("pong")["page"], f"the window left {page}")
        expect(run.pixel(*FRAME_POINT) == FRAME_LINK_COLOUR, "the application's frame is gone")

    try:
        with host_run(args.host, "takeover", prepare=prepare) as run:
            site.wait_report("start")
            # The application's page itself: stopped before any request reaches the local program.
            site.navigate("/e2e/run.html?case=frame-host&" + urlencode([("escape", "about:blank")]))
            site.wait_report("frame")
            run.wait_for_pixel(*FRAME_POINT, FRAME_LINK_COLOUR, timeout=20)
            site.navigate(pin)
            expect(read_lines(opened_log, at_least=1) == [pin], "the address handed to the system")
            still_on(run, "case=frame-host")
            expect(peer.paths == [], f"the local program was asked: {peer.paths}")

            # A frame's links, each clicked by the user.
            handed = [pin]
            # The host's own fallback page too: its slow view would wait for a tap.
            refused = ("data:text/html,<p>taken</p>", "corvanta-offline://localhost/?state=slow")
            for escape, external in [(pin + "?frame=1", True)] + [(address, False) for address in refused]:
                site.navigate("/e2e/run.html?" + urlencode([("case", "frame-host"), ("escape", escape)]))
                expect(site.wait_report("frame")["escaping"] == escape, f"the frame's link {escape}")
                run.wait_for_pixel(*FRAME_POINT, FRAME_LINK_COLOUR, timeout=20)
                run.click(*FRAME_POINT)
                if external:
                    handed.append(escape)
                    expect(read_lines(opened_log, at_least=len(handed)) == handed, "handed to the system")
                else:
                    # Nothing to wait for when nothing happens: the engine settles a refused
                    # navigation within moments of the click.
                    time.sleep(2 * time_scale())
                still_on(run, "case=frame-host")
                expect(run.pixel(40, 40) != OFFLINE_BACKGROUND, f"{escape} was shown")

            expect("showing the Slow page" not in run.stderr(), run.stderr())

            # Blank has no response to refuse: it stands for a moment, then the start page is back.
            # Also while the frame keeps a child frame of the application's origin navigating
            # while it sends the window away: none of those may pass for the application's own load.
            taken = "corvanta: a frame sent the window to about:blank; loading the start page again"
            for times, poison in enumerate((False, True), start=1):
                query = [("case", "frame-host"), ("escape", "about:blank")] + ([("poison", "1")] if poison else [])
                site.navigate("/e2e/run.html?" + urlencode(query))
                site.wait_report("frame")
                run.wait_for_pixel(*FRAME_POINT, FRAME_LINK_COLOUR, timeout=20)
                site.drain_reports()
                run.click(*FRAME_POINT)
                start = site.wait_report("start", timeout=20)
                expect(start["appInfo"]["ok"], f"the bridge after the return (poison={poison}): {start}")
                wait_until(lambda: run.stderr().count(taken) == times, 10, f"the line that tells why (poison={poison})")

            expect(read_lines(opened_log, at_least=len(handed)) == handed, "handed to the system")
            expect(peer.paths == ["/pin?frame=1"], f"the local program: {peer.paths}")
            expect(run.stop() == 0, "host exit status")
    finally:
        peer.stop()
        shutil.rmtree(scratch, ignore_errors=True)


CASES = {"spine": case_spine, "navigation": case_navigation, "theme": case_theme, "acl": case_acl, "services": case_services,
         "counters-corrupt": case_counters_corrupt, "fifo-files": case_fifo_files,
         "printing": case_printing, "offline": case_offline, "selfnav": case_selfnav, "return": case_return,
         "crash": case_crash, "takeover": case_takeover}


def host_processes(run):
    """The PIDs of every process running the host's program with this run's HOME."""
    program = os.path.realpath(run.host_binary)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") != program:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"HOME={run.home}".encode() in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def instance_folder():
    """Where the host keeps its single instance: below the user's runtime folder, found from the
    user id alone (the case's namespace gives it one of its own)."""
    uid = os.getuid()
    session = f"/run/user/{uid}"
    root = session if os.path.isdir(session) else f"/tmp/{DEEP_LINK_SCHEME}-{uid}"
    return os.path.join(root, DEEP_LINK_SCHEME)


def case_instance(args, site):
    """One till per user, without any session bus: a second start, with no bus or under a bus
    of its own, or with another runtime folder in its environment or none, hands its sign-in
    link to the running host and ends; a host killed outright leaves nothing that keeps the next
    start from running; a start that finds a link in the instance folder's place ends."""
    link = f"{DEEP_LINK_SCHEME}://auth/callback?code=abc"
    with host_run(args.host, "instance", bus=False) as run:
        expect("DBUS_SESSION_BUS_ADDRESS" not in run.env, "the host has a session bus")
        site.wait_report("start")
        socket_file = os.path.join(instance_folder(), "instance.sock")
        expect(os.path.exists(socket_file), "the running host has no instance socket")

        without_runtime = {k: v for k, v in run.env.items() if k != "XDG_RUNTIME_DIR"}
        other_runtime = os.path.join(run.root, "other-run")
        os.makedirs(other_runtime, mode=0o700)
        for name, env, tag in (("without XDG_RUNTIME_DIR", without_runtime, "none"),
                               ("with another XDG_RUNTIME_DIR", dict(run.env, XDG_RUNTIME_DIR=other_runtime),
                                "other")):
            started = subprocess.run([args.host, link + "&next=/" + tag], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, timeout=30)
            expect(started.returncode == 0, f"second start {name}: exit status {started.returncode}")
            callback = site.wait_report("callback")
            expect(callback["search"] == f"?code=abc&next=%2F{tag}", f"{callback}")

        expect(run.run_in_session([args.host, link]) == 0, "second start without a bus: exit status")
        callback = site.wait_report("callback")
        expect(callback["search"] == "?code=abc", f"{callback}")
        other_bus = dict(run.env, DBUS_SESSION_BUS_ADDRESS=run.start_bus())
        second = subprocess.run([args.host, link + "&next=/bus"], env=other_bus, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=30)
        expect(second.returncode == 0, f"second start under another bus: exit status {second.returncode}")
        callback = site.wait_report("callback")
        expect(callback["search"] == "?code=abc&next=%2Fbus", f"{callback}")
        expect(run.running(), "the first host ended")
        expect(host_processes(run) == [run.host.pid], f"host processes {host_processes(run)}, wanted {run.host.pid}")

        # Killed outright: its socket stays behind; the lock went with the process.
        run.host.kill()
        run.host.wait()
        expect(os.path.exists(socket_file), "the killed host left no socket: nothing stale to meet")
        with host_run(args.host, "instance-next", home=run.root, bus=False) as next_run:
            site.wait_report("start")
            expect(next_run.run_in_session([args.host, link + "&next=/after"]) == 0, "second start: exit status")
            callback = site.wait_report("callback")
            expect(callback["search"] == "?code=abc&next=%2Fafter", f"{callback}")
            expect(host_processes(next_run) == [next_run.host.pid], f"host processes {host_processes(next_run)}")

            # The running host's folder moved aside and a link to it planted in its place: a
            # start says why and ends, rather than follow the link or run beside the host.
            folder = instance_folder()
            moved = folder + ".moved"
            os.rename(folder, moved)
            os.symlink(moved, folder)
            try:
                refused = subprocess.run([args.host, link], env=next_run.env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.PIPE, timeout=30)
            finally:
                os.remove(folder)
                os.rename(moved, folder)
            expect(refused.returncode == 1, f"start through a link: exit status {refused.returncode}")
            said = refused.stderr.decode("utf-8", "replace")
            expect(f"corvanta: {folder} is a symbolic link, not a folder" in said, said)
            expect(host_processes(next_run) == [next_run.host.pid], f"host processes {host_processes(next_run)}")

            expect(next_run.stop() == 0, "host exit status")
            expect(not os.path.exists(socket_file), "the host left its socket behind")


MANIFEST_PATH = "/native/updates/prod/desktop.json"


def case_exit(args, site):
    """Exit never waits for the network: the update server holds the host's update check open,
    and the host, asked to end, ends at once all the same."""
    site.delays[MANIFEST_PATH] = 3600
    try:
        with host_run(args.host, "exit") as run:
            site.wait_report("start")
            deadline = time.monotonic() + 30
            while MANIFEST_PATH not in site.requests:
                expect(time.monotonic() < deadline, "the host never asked for the update manifest")
                time.sleep(0.05)
            run.host.terminate()
            # Left to itself, the transfer would hold the exit for curl's quiet minute.
            try:
                status = run.host.wait(timeout=10)
            except subprocess.TimeoutExpired:
                raise AssertionError("the host's exit waited for the update server") from None
            expect(status == 0, f"host exit status {status}")
            expect("install" not in run.stderr(), run.stderr())
    finally:
        site.delays.pop(MANIFEST_PATH, None)


CASES.update({"instance": case_instance, "exit": case_exit})

def case_print_rush(args, site):
    """20,000 prints started at once to an address where nothing answers, in the test's own
    namespace: the connections are bounded, so the host keeps descriptors for everything else;
    receipt numbers answer while the prints still wait, every print ends in its own time limit,
    and every job leaves its one line in the print log."""
    expect(os.environ.get("CORVANTA_IN_NAMESPACE") == "1", "the print-rush case must run inside in_namespace.sh")
    # A till's usual ceiling on descriptors, far below the prints' number, whatever this
    # machine allows: the host may raise its own limit only up to it.
    resource.setrlimit(resource.RLIMIT_NOFILE, (4096, 4096))
    with host_run(args.host, "print-rush") as run:
        site.wait_report("start")
        site.navigate("/e2e/run.html?case=print-rush")
        report = site.wait_report("print-rush", timeout=180 * time_scale())
        count = report["count"]
        expect(report["codes"] == {"connect_timeout": count}, f"print answers {report['codes']}")
        counters = report["counters"]
        expect([c["answer"].get("value") for c in counters] == list(range(1, 11)), f"counter answers {counters}")
        # The numbers came while prints were still waiting, not after the rush.
        expect(counters[0]["settledPrints"] < count, f"the first number came after every print: {counters[0]}")
        logs = os.path.join(run.data_dir, "logs")
        jobs = collections.Counter()
        for name in ("print.log.1", "print.log"):
            path = os.path.join(logs, name)
            if os.path.exists(path):
                with open(path) as f:
                    for line in f:
                        field = next((w for w in line.split() if w.startswith("job=rush-")), None)
                        if field:
                            jobs[field] += 1
        expect(len(jobs) == count and set(jobs.values()) == {1},
               f"{len(jobs)} jobs in the print log, {sum(jobs.values())} lines, for {count} prints")


def case_stuck_secrets(args, site):
    """A secret service that never answers holds the secret calls and nothing else: six reads
    stay pending while counters and exports answer as usual, and asked to end, the host ends
    rather than wait for the stuck calls."""
    expect(args.silent_secrets, "the stuck-secrets case needs --silent-secrets")
    service = {}

    def prepare(run):
        silent = subprocess.Popen([args.silent_secrets], env=run.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        run.processes.append(silent)
        expect(silent.stdout.readline().strip() == "owned",
               f"the silent secret service did not take its name (status {silent.poll()})")
        calls = []
        threading.Thread(target=lambda: calls.extend(line.strip() for line in silent.stdout),
                         daemon=True).start()
        service["calls"] = calls

    with host_run(args.host, "stuck-secrets", prepare=prepare) as run:
        site.wait_report("start")
        site.navigate("/e2e/run.html?case=lanes")
        report = site.wait_report("lanes", timeout=60)
        answers = report["answers"]
        expect([a.get("value") for a in (answers[0], answers[2])] == [1, 2], f"counter answers {answers}")
        downloads = os.path.join(run.home, "Downloads")
        expect(answers[1].get("value", {}).get("path") == os.path.join(downloads, "stuck.csv"),
               f"export answer {answers[1]}")
        expect(report["settledSecrets"] == 0, f"secret calls settled: {report}")
        expect(service["calls"], "no secret call reached the silent service")

        begun = time.monotonic()
        run.host.terminate()
        # A generous bound on the exit, not a measure of it: with the calls joined, the exit
        # would wait for the bus's time-out of 25 s.
        try:
            status = run.host.wait(timeout=5 * time_scale())
        except subprocess.TimeoutExpired:
            raise AssertionError("the host's exit waited for the stuck secret service") from None
        print(f"stuck-secrets: the host ended {time.monotonic() - begun:.2f} s after SIGTERM", flush=True)
        expect(status == 0, f"host exit status {status}:\n{run.stderr()}")


CASES.update({"stuck-secrets": case_stuck_secrets, "print-rush": case_print_rush})


def case_stuck_spooler(args, site):
    """A print server that takes the connection and never answers holds the printer listing,
    and nothing of the exit: asked to end, the host ends rather than wait for the listing (it has
    no ticket in any queue to answer for)."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    accepted = []

    def accept():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            accepted.append(connection)

    threading.Thread(target=accept, daemon=True).start()

    def prepare(run):
        run.env.update(CUPS_SERVER=f"127.0.0.1:{listener.getsockname()[1]}")

    try:
        with host_run(args.host, "stuck-spooler", prepare=prepare) as run:
            site.wait_report("start")
            site.navigate("/e2e/run.html?case=stuck-spooler")
            site.wait_report("stuck-spooler", timeout=60)
            wait_until(lambda: accepted, 30, "the listing's connection to the print server")

            begun = time.monotonic()
            run.host.terminate()
            # A generous bound on the exit, not a measure of it: with the listing waited for as
            # a ticket's watch is, the exit would take 9 s.
            try:
                status = run.host.wait(timeout=5 * time_scale())
            except subprocess.TimeoutExpired:
                raise AssertionError("the host's exit waited for the stuck print server") from None
            print(f"stuck-spooler: the host ended {time.monotonic() - begun:.2f} s after SIGTERM", flush=True)
            expect(status == 0, f"host exit status {status}:\n{run.stderr()}")
    finally:
        listener.close()
        for connection in accepted:
            connection.close()


CASES.update({"stuck-spooler": case_stuck_spooler})


REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CONTRACT_DIR = os.path.join(REPO, "clients", "web", "contract")


def start_private_cupsd(queues):
    """A CUPS scheduler of the case's own, its configuration, spool and socket in a fresh folder,
    with a raw queue for each (name, device address) of `queues`. Answers the scheduler's
    process, its socket and the folder (the caller stops the one and removes the other)."""
    folder = tempfile.mkdtemp(prefix="corvanta-cupsd-")
    # Backends run as the lp user: every folder on the way must be readable to it.
    os.chmod(folder, 0o755)
    for sub in ("spool", "tmp", "cache", "state"):
        os.makedirs(os.path.join(folder, sub))
    sock = os.path.join(folder, "cups.sock")
    with open(os.path.join(folder, "cups-files.conf"), "w") as f:
        f.write(f"ServerRoot {folder}\nRequestRoot {folder}/spool\nTempDir {folder}/tmp\n"
                f"CacheDir {folder}/cache\nStateDir {folder}/state\nAccessLog {folder}/access_log\n"
                f"ErrorLog {folder}/error_log\nPageLog {folder}/page_log\nServerBin /usr/lib/cups\n"
                "DataDir /usr/share/cups\nFileDevice Yes\nSystemGroup root\n")
    with open(os.path.join(folder, "cupsd.conf"), "w") as f:
        f.write(f"Listen {sock}\nBrowsing Off\nWebInterface No\nMaxLogSize 0\nJobRetryInterval 5\n"
                "LogLevel warn\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
    for name in ("raw.types", "raw.convs"):
        shutil.copy(os.path.join("/etc/cups", name), folder)
    cupsd = subprocess.Popen(["cupsd", "-f", "-c", os.path.join(folder, "cupsd.conf"), "-s",
                              os.path.join(folder, "cups-files.conf")], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def accepting():
        expect(cupsd.poll() is None, f"the private cupsd ended with {cupsd.returncode}")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(sock)
                return True
            except OSError:
                return False
    try:
        wait_until(accepting, 30, "the private cupsd's socket")
        for name, device in queues:
            subprocess.run(["lpadmin", "-h", sock, "-p", name, "-v", device, "-E"], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except BaseException:
        cupsd.terminate()
        cupsd.wait()
        shutil.rmtree(folder, ignore_errors=True)
        raise
    return cupsd, sock, folder


def serve_folder(site, prefix, folder):
    """Serves every file below `folder` on the test site under `prefix`, as the site serves its
    own pages."""
    for parent, _, names in os.walk(folder):
        for name in names:
            file = os.path.join(parent, name)
            path = prefix + os.path.relpath(file, folder).replace(os.sep, "/")
            kind = mimetypes.guess_type(file)[0] or "application/octet-stream"
            if kind.startswith("text/") or kind in ("application/javascript", "application/json"):
                kind += "; charset=utf-8"

            def answer(handler, file=file, kind=kind):
                with open(file, "rb") as f:
                    handler._send(200, f.read(), kind)
                return True
            site.hooks[path] = answer


def case_contract(args, site):
    """The web client's contract suite (clients/web/contract), compiled from the sources into the
    build folder and served on the app origin, run in the real host against real peers: a
    virtual printer on each address of the suite's printer table, a private cupsd whose raw
    queues print to them, and a keyring in the host's session. Prints the suite's lines; fails
    when any of its cases fails."""
    expect(os.environ.get("CORVANTA_IN_NAMESPACE") == "1", "the contract case must run inside in_namespace.sh")
    expect(args.printer and args.contract_out and args.app_version,
           "the contract case needs --printer, --contract-out and --app-version")
    subprocess.run(["node", os.path.join(CONTRACT_DIR, "build.mjs"), args.contract_out], check=True)
    with open(os.path.join(CONTRACT_DIR, "printers.json")) as f:
        table = json.load(f)
    printers = []
    cupsd = None
    cups_folder = None
    try:
        for printer in table["network"]:
            if printer["virtualPrinter"] is None:
                continue
            process = subprocess.Popen([args.printer, "--listen", printer["host"], "--port", str(printer["port"]),
                                        "--quiet"] + printer["virtualPrinter"], stdout=subprocess.PIPE, text=True)
            printers.append(process)
            expect(process.stdout.readline().strip() == "listening",
                   f"the virtual printer for {printer['name']} did not start")
        by_name = {p["name"]: p for p in table["network"]}
        cupsd, cups_socket, cups_folder = start_private_cupsd(
            [(q["name"], f"socket://{by_name[q['printsTo']]['host']}:{by_name[q['printsTo']]['port']}")
             for q in table["system"]])

        def prepare(run):
            run.env.update(CUPS_SERVER=cups_socket)
            start_keyring(run)

        serve_folder(site, "/contract-suite/", args.contract_out)
        with host_run(args.host, "contract", prepare=prepare) as run:
            site.wait_report("start")
            app_url = args.app_url.rstrip("/") + "/"
            app_info = {"version": args.app_version, "platform": "linux", "identifier": "ai.corvanta.client",
                        "appUrl": app_url, "updateManifestUrl": app_url + "native/updates/prod/desktop.json",
                        "pendingUpdate": None, "printProtocol": 4}
            query = urlencode({"peer": "host", "downloads": os.path.join(run.home, "Downloads"),
                               "appInfo": json.dumps(app_info), "report": "/__report"})
            site.navigate(f"/contract-suite/contract/runner.html?{query}")
            report = site.wait_report("contract", timeout=120)
            expect("error" not in report, f"the runner page failed: {report.get('error')}")
            for line in report["lines"]:
                print(line, flush=True)
            expect(report["result"]["failed"] == 0, f"{report['result']['failed']} contract cases failed")
            expect(report["result"]["passed"] > 0, "the contract suite ran no case")
            expect(run.stop() == 0, "host exit status")
    finally:
        for path in [p for p in site.hooks if p.startswith("/contract-suite/")]:
            site.hooks.pop(path, None)
        if cupsd:
            cupsd.terminate()
            cupsd.wait()
        if cups_folder:
            shutil.rmtree(cups_folder, ignore_errors=True)
        for process in printers:
            process.kill()
            process.wait()


CASES.update({"contract": case_contract})
# The bundled demo web application, as a newcomer meets it in the real host.
DEMO_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo", "web")
# The window sizes a till shows it at: the default and the smallest the window allows.
DEMO_SIZES = [(1180, 760), (760, 600)]
# What each action of the demo page answers here, by button: success or error, and its words.
# The system's spooler is a CUPS server that is not there; the printer is the virtual one; the
# secret store is a keyring in the host's session.
DEMO_ANSWERS = {
    "theme-dark": (True, r"Window theme set to dark"),
    "theme-light": (True, r"Window theme set to light"),
    "next-number": (True, r"Receipt number [1-9]\d*"),
    "peek-number": (True, r"Last receipt number given: [1-9]\d*"),
    "raise-floor": (True, r"The next receipt number will be 10\d\d"),
    "print-confirmed": (True, r"Ticket printed: the printer confirmed it \(\d+ bytes\)"),
    "probe": (True, r"The printer is there and reports its status"),
    "list-printers": (False, r"printer_unavailable: the printer could not take the ticket: CUPS could not "
                             r"list its printers \(.+\)"),
    "print-system": (False, r"Choose a printer first: press Find printers"),
    "secret-save": (True, r"PIN saved in the keyring"),
    "secret-read": (True, r"Saved PIN: 4711"),
    "secret-clear": (True, r"PIN forgotten"),
    "export-csv": (True, r"Saved report( \(\d+\))?\.csv in Till exports"),
    "refresh-info": (True, r"Version 26\.11\.8; no update waiting"),
}
# WCAG AA for normal text.
MIN_CONTRAST = 4.5
# The downloads folder the demo case's user named (user-dirs.dirs), under their home.
DEMO_DOWNLOADS = "Till exports"


def host_window(run):
    """The X window of the host's main window (the one xdotool can resize)."""
    found = []

    def visible():
        answer = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(run.host.pid)],
                                env=run.env, capture_output=True, text=True)
        found[:] = answer.stdout.split()
        return bool(found)
    wait_until(visible, 30, "the host's window on the display")
    expect(len(found) == 1, f"the host shows {len(found)} windows: {found}")
    return found[0]


def case_demo(args, site):
    """The demo web application in the real host, at the default and the smallest window size,
    in both themes: the page clicks each action after scrolling its button into view, as a
    person would, and reports its own measurements. Every answer is in words, in view right
    after its click (a box of some size, hidden by no style and covered by nothing), readable
    (WCAG AA) against what is behind it, and nothing scrolls sideways. A screenshot per size and
    theme is kept in the case's artifacts folder. Then the page loads once more as scripts/demo
    hands it over without a display: it prints one ticket by itself and says so."""
    expect(os.environ.get("CORVANTA_IN_NAMESPACE") == "1", "the demo case must run inside in_namespace.sh")
    expect(args.printer, "the demo case needs --printer")
    client = os.path.abspath(args.client_dist) if args.client_dist else None
    expect(client and os.path.isfile(os.path.join(client, "index.js")),
           f"the web client is not built in {client} (npm ci && npm run build in clients/web)")
    artifacts = os.environ.get("CORVANTA_E2E_ARTIFACTS") or os.path.join(
        os.path.dirname(os.path.abspath(args.host)), "e2e-artifacts", "demo")
    os.makedirs(artifacts, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="corvanta-demo-")
    config = os.path.join(scratch, "demo-config.json")
    with open(config, "w") as f:
        json.dump({"checks": True}, f)
    record = os.path.join(scratch, "printer")
    os.makedirs(record)
    printer = subprocess.Popen([args.printer, "--listen", "192.168.77.10", "--port", "9100", "--record", record,
                                "--quiet"], stdout=subprocess.PIPE, text=True)
    saved = (site.root, site.mounts)
    site.root = os.path.abspath(DEMO_ROOT)
    site.mounts = [("/vendor/host-client/", client), ("/demo-config.json", config)]

    def prepare(run):
        run.env.update(CUPS_SERVER=os.path.join(run.root, "no-cupsd.sock"))
        start_keyring(run)
        # Exports go to a downloads folder the user named: the answer names that folder.
        os.makedirs(os.path.join(run.home, ".config"), exist_ok=True)
        os.makedirs(os.path.join(run.home, DEMO_DOWNLOADS), exist_ok=True)
        with open(os.path.join(run.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOWNLOAD_DIR="$HOME/{DEMO_DOWNLOADS}"\n')

    try:
        expect(printer.stdout.readline().strip() == "listening", "virtual printer did not start")
        with host_run(args.host, "demo", prepare=prepare) as run:
            window = host_window(run)
            runs = 0
            for width, height in DEMO_SIZES:
                for theme in ("dark", "light"):
                    label = f"{width}x{height}-{theme}"
                    subprocess.run(["xdotool", "windowsize", window, str(width), str(height)], env=run.env,
                                   check=True)
                    site.commands.put({"check": {"theme": theme, "label": label, "width": width, "height": height}})
                    report = site.wait_report("check", timeout=60)
                    runs += 1
                    shot = os.path.join(artifacts, f"demo-{label}.png")
                    subprocess.run(["import", "-display", run.display, "-window", "root", "-crop",
                                    f"{width}x{height}+0+0", "+repage", shot], check=True)
                    expect("failure" not in report, f"{label}: the page's checks failed: {report.get('failure')}")
                    expect(report["label"] == label, f"{label}: a report for {report['label']}")
                    expect(report["viewport"] == {"width": width, "height": height},
                           f"{label}: the page's viewport is {report['viewport']}")
                    expect(report["theme"] == theme, f"{label}: the page shows the {report['theme']} theme")
                    expect(report["scrollWidth"] <= report["clientWidth"] <= width,
                           f"{label}: the page is {report['scrollWidth']} px wide in {report['clientWidth']} px")
                    clicked = [r["button"] for r in report["results"]]
                    expect(sorted(clicked) == sorted(set(DEMO_ANSWERS) - {f"theme-{other}" for other in
                                                                           ("dark", "light") if other != theme}),
                           f"{label}: the page clicked {clicked}")
                    for result in report["results"]:
                        what = f"{label}, {result['button']}"
                        ok, words = DEMO_ANSWERS[result["button"]]
                        expect(result["ok"] == ok and result["error"] == (not ok)
                               and re.fullmatch(words, result["text"]), f"{what}: answered {result}")
                        for name in ("buttonBox", "answerBox"):
                            box = result[name]
                            # Layout has fractions of a pixel; scrolling has none.
                            expect(box["left"] > -1 and box["top"] > -1 and box["right"] < width + 1
                                   and box["bottom"] < height + 1, f"{what}: {name} {box} outside {width}x{height}")
                        box = result["answerBox"]
                        expect(box["right"] - box["left"] >= 1 and box["bottom"] - box["top"] >= 1,
                               f"{what}: the answer's box {box} has no size")
                        expect(result["hidden"] is None, f"{what}: the answer is not seen: {result['hidden']}")
                        expect(result["contrast"] >= MIN_CONTRAST,
                               f"{what}: answer contrast {result['contrast']:.2f}:1")
                    for other in report["other"]:
                        expect(other["contrast"] >= MIN_CONTRAST,
                               f"{label}: text {other['what']!r} contrast {other['contrast']:.2f}:1")
                    lowest = min(r["contrast"] for r in report["results"] if not r["ok"])
                    print(f"demo {label}: lowest answer contrast {min(r['contrast'] for r in report['results']):.2f}:1, "
                          f"error lines {lowest:.2f}:1, other text "
                          f"{min(o['contrast'] for o in report['other']):.2f}:1; screenshot {shot}", flush=True)
                    with open(os.path.join(run.config_dir, "theme.json")) as f:
                        expect(json.load(f) == {"theme": theme}, f"{label}: the stored theme")
            # What scripts/demo hands the page without a display, inside the namespace.
            with open(config, "w") as f:
                json.dump({"headless": True, "autoprint": True}, f)
            site.commands.put({"reload": True})
            autoprint = site.wait_report("autoprint", timeout=60)
            expect(autoprint.get("ok") is True and re.fullmatch(DEMO_ANSWERS["print-confirmed"][1], autoprint["text"]),
                   f"the page printed by itself: {autoprint}")
            expect(run.stop() == 0, "host exit status")
        with open(os.path.join(record, "connections.log")) as f:
            connections = f.read().splitlines()
        # A confirmed ticket and a status probe for each run, then the ticket printed by itself.
        expect(len(connections) == 2 * runs + 1, f"the printer saw {connections}")
        tickets = [n for n in range(1, 2 * runs + 2)
                   if open(os.path.join(record, f"conn-{n}.bin"), "rb").read().startswith(b"\x1b@")]
        expect(len(tickets) == runs + 1 and tickets[-1] == 2 * runs + 1, f"tickets on connections {tickets}")
        for n in tickets:
            with open(os.path.join(record, f"conn-{n}.bin"), "rb") as f:
                data = f.read()
            expect(b"Corvanta demo till\n" in data and data.endswith(b"\x1dV\x42\x00\x10\x04\x01\x10\x04\x04"),
                   f"ticket {n}: {data!r}")
        expect(connections[-1] == f"{2 * runs + 1} bytes={len(data)} end=eof", f"the last connection: {connections[-1]}")
        # The answer counts the ticket's bytes; the two status queries after it are the host's.
        expect(autoprint["text"].endswith(f"({len(data) - 6} bytes)"), f"the page printed {autoprint['text']!r}, "
               f"the printer received {len(data)} bytes")
    finally:
        site.root, site.mounts = saved
        printer.kill()
        printer.wait()
        shutil.rmtree(scratch, ignore_errors=True)


CASES.update({"demo": case_demo})


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", required=True)
    parser.add_argument("--app-url", required=True)
    parser.add_argument("--case", choices=sorted(CASES), action="append")
    parser.add_argument("--printer", help="the virtual printer program (printing, contract and demo cases)")
    parser.add_argument("--client-dist", help="the web client's built files (demo case)")
    parser.add_argument("--silent-secrets", help="the silent secret service program (stuck-secrets case)")
    parser.add_argument("--contract-out", help="where the contract case compiles the web client's contract suite")
    parser.add_argument("--app-version", help="the version the build gave the host (contract case)")
    args = parser.parse_args()
    site = start_site(args.app_url)
    failed = 0
    try:
        for name in args.case or sorted(set(CASES) - {"printing", "offline", "return", "stuck-secrets", "contract",
                                                      "demo"}):
            try:
                CASES[name](args, site)
                print(f"ok: {name}")
            except BaseException:
                failed += 1
                print(f"FAILED: {name}", file=sys.stderr)
                traceback.print_exc()
                print("the site's last requests (command polls left out):\n" +
                      "\n".join(f"  {address} {method} {path}" for address, method, path in
                                [hit for hit in site.hits if hit[2] != "/__command"][-25:]),
                      file=sys.stderr, flush=True)
    finally:
        site.stop()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
