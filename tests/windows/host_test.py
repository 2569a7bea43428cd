#!/usr/bin/env python3
"""The real corvanta-host.exe under Wine, against the simulated engine (tests/windows/engine):
each case starts the host in a folder of its own with the simulated WebView2Loader.dll beside
it, plays a script of engine events and checks what the host did, from the engine's record.
A last case runs the host beside the SDK's own loader, which finds no engine runtime under
Wine. Run by tests/windows/run.sh, which makes the Wine prefix, the display and the network
namespace (the demo site answers the application's address, 127.0.0.1:47811).

    host_test.py BUILD_DIR
"""
import calendar
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
APP = "http://127.0.0.1:47811"
START = APP + "/home/pos-start"
WINE = "/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else "wine64"
MISSING_RUNTIME_STATUS = 3
ENGINE_FAILED_STATUS = 4
# Only the cases whose names contain this text run (all when empty).
ONLY = os.environ.get("CORVANTA_HOST_CASES", "")

failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)


def unescape(line):
    out, i = [], 0
    while i < len(line):
        c = line[i]
        if c == "\\" and i + 1 < len(line):
            nxt = line[i + 1]
            out.append({"n": "\n", "r": "\r", "0": "\0"}.get(nxt, nxt))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Host:
    """One start of the host in a folder of its own."""

    def __init__(self, build, work, loader):
        self.folder = os.path.join(work, "app")
        os.makedirs(self.folder, exist_ok=True)
        for name in ("corvanta-host.exe", "libsodium.dll"):
            shutil.copy(os.path.join(build, name), self.folder)
        shutil.copy(loader, os.path.join(self.folder, "WebView2Loader.dll"))
        self.record = os.path.join(work, "record")
        self.script = os.path.join(work, "script")
        self.stderr = os.path.join(work, "stderr")
        self.process = None

    def start(self, steps, arguments=(), engine=None):
        with open(self.script, "w") as f:
            f.write("\n".join(steps) + "\n")
        if os.path.exists(self.record):
            os.remove(self.record)
        env = dict(os.environ, CORVANTA_ENGINE_SCRIPT=self.script, CORVANTA_ENGINE_RECORD=self.record,
                   **(engine or {}))
        self.process = subprocess.Popen(
            [WINE, os.path.join(self.folder, "corvanta-host.exe"), *arguments],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(self.stderr, "w"))
        return self

    def wait(self, timeout=90):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None

    def finished(self, timeout=90):
        """What the engine recorded, once the host has ended (the script closes the window)."""
        self.status = self.wait(timeout)
        lines = self.lines()
        expect(not any(line.startswith("timed out waiting") for line in lines),
               "the script waited in vain: " + next((l for l in lines if l.startswith("timed out")), ""))
        return lines

    def lines(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8", errors="replace") as f:
            return [unescape(line.rstrip("\n")) for line in f]

    def wait_for(self, prefix, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if any(line.startswith(prefix) for line in self.lines()):
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.1)
        return False

    def errors(self):
        with open(self.stderr, encoding="utf-8", errors="replace") as f:
            return f.read()

    def script_text(self, number):
        with open(f"{self.record}.script-{number}.js", encoding="utf-8") as f:
            return f.read()


def answers(lines, prefix="posted "):
    """The host's answers in the order posted: (call id, resolved, JSON value)."""
    found = []
    for line in lines:
        if line.startswith(prefix):
            text = line[len(prefix):]
            call, _, rest = text.partition("\n")
            found.append((call, rest[:1] == "A", json.loads(rest[1:])))
    return found


def call_text(call_id, command, args):
    return json.dumps(f"{call_id}\njson\n{command}\n{json.dumps(args)}")[1:-1]


def call(call_id, command, args):
    return "message " + call_text(call_id, command, args)


def run_case(name, build, loader, steps, check, arguments=(), engine=None, status=0):
    if ONLY not in name:
        return
    print(f"== {name}", flush=True)
    work = tempfile.mkdtemp(prefix="corvanta-host-case.")
    host = Host(build, work, loader).start(steps, arguments, engine)
    try:
        check(host)
        ended = host.status if hasattr(host, "status") else host.wait()
        expect(ended == status, f"{name}: the host ended with {ended}, not {status}")
    finally:
        if host.process.poll() is None:
            host.process.kill()
            host.process.wait()
        if failures:
            print("-- record:\n" + "\n".join(host.lines()[-60:]), flush=True)
            print("-- errors:\n" + host.errors()[-3000:], flush=True)
        shutil.rmtree(work, ignore_errors=True)


def case_bridge(host):
    """The application's origin calls its commands and gets the exact answers; the fallback
    page and a frame of another origin get the refusal."""
    lines = host.finished()
    expect(any(line.startswith("environment ") and line.endswith("\\ai.corvanta.client\\WebView2")
               for line in lines), "the user data folder is the host's own under LocalAppData")
    expect("bounds 1180x760" in lines, "the webview fills the 1180 x 760 window")
    expect("background 10 10 12" in lines, "the webview takes the dark theme's colour")
    expect("devtools off" in lines, "the developer tools are off")
    expect("zoom control off" in lines, "the zoom hot keys are on")
    expect("error page off" in lines, "the engine's own error page is on")
    expect(f"navigate {START}" in lines, "the start page is loaded")
    scripts = [i for i, line in enumerate(lines) if line.startswith("script ")]
    expect(len(scripts) == 4 and f"navigate {START}" in lines and
           lines.index(f"navigate {START}") > scripts[-1], "the start page waits for the document scripts")
    got = answers(lines)
    info = next((value for call_id, ok, value in got if call_id == "p:1" and ok), None)
    expect(info == {"version": "26.11.8", "platform": "windows", "identifier": "ai.corvanta.client",
                    "appUrl": APP + "/", "updateManifestUrl": APP + "/native/updates/prod/desktop.json",
                    "pendingUpdate": None, "printProtocol": 4, "theme": "dark"}, f"app_info: {got}")
    counters = [(call_id, ok, value) for call_id, ok, value in got if call_id in ("p:2", "p:3")]
    expect(counters == [("p:2", True, 1), ("p:3", True, 2)], f"counter_next: {counters}")
    refused = [(call_id, ok, value) for call_id, ok, value in got if call_id == "p:4"]
    expect(refused == [("p:4", False, "Command counter_next not allowed by ACL")],
           f"the fallback page's call: {refused}")
    framed = answers(lines, "frame-posted ")
    expect([a for a in framed if a[0] == "f:1"] == [("f:1", False, "Command app_info not allowed by ACL")],
           f"the frame of another origin: {framed}")
    own_frame = [value.get("identifier") for call_id, ok, value in framed if call_id == "f:3" and ok]
    expect(own_frame == ["ai.corvanta.client"], f"a frame of the application's origin: {framed}")
    # Answers only to the document that asked: one that came after it never sees them.
    expect(not any(call_id in ("p:6", "p:7", "f:2") for call_id, _, _ in got + framed),
           f"an answer reached the document that came after the caller: {got + framed}")
    # The host's own content in a frame speaks for the page around it: nothing is granted.
    expect([a for a in framed if a[0] == "f:4"] == [("f:4", False, "Command app_info not allowed by ACL")],
           f"host content in a frame: {framed}")
    expect(("p:5", False, "malformed bridge message") in got, f"a call without its lines: {got}")

    # The page API the host gave the engine, run against a stand-in for the message channel.
    ran = subprocess.run(["node", os.path.join(HERE, "page_api_check.js"), f"{host.record}.script-3.js"],
                         capture_output=True, text=True, timeout=60)
    expect(ran.returncode == 0, f"the page API did not run: {ran.stderr}")
    if ran.returncode == 0:
        seen = json.loads(ran.stdout)
        expect(seen["posted"] == ['json\napp_info\n{"a":1}', 'json\ncounter_next\n{"seriesKey":"x"}',
                                  'bytes\nprint_raw\n'], f"the page API posted {seen['posted']}")
        expect(seen["distinctIds"], "the page API's ids are not this document's own")
        expect(seen["settled"] == [["reject", "Command app_info\ud800 not allowed by ACL"],
                                   ["reject", "Command app_info\nshell_ready not allowed by ACL"],
                                   ["resolve", 7], ["resolve", {"b": 2}],
                                   ["reject", {"code": "x", "message": "y"}]],
               f"the page API settled {seen['settled']}")
        expect(seen["frozen"], "the page API can be replaced")
        expect(seen["nested"] == [["reject", "Command app_info not allowed by ACL"]] and
               seen["nestedPosted"] == 0, f"a call from a frame inside a frame: {seen['nested']}")
        # The top document's own navigations, as it answers the host: each once, for the address
        # it went to, while fresh, and only if it went.
        own = seen["ownNavigations"]
        expect(own["answers"] == [True, False, True, False, False, False, False],
               f"the page's answers about its own navigations: {own['answers']}")
        expect(own["inFrame"] == "undefined" and own["fixed"], f"the question's place: {own}")
    return True


BRIDGE_STEPS = [
    f"wait committed {START}",
    call("p:1", "app_info", {}),
    call("p:2", "counter_next", {"seriesKey": "windows-host-orders"}),
    call("p:3", "counter_next", {"seriesKey": "windows-host-orders"}),
    "wait posted p:3",
    r"message p:5\nno-such-kind\napp_info\n{}",
    "frame https://ads.example.test/frame.html " + call_text("f:1", "app_info", {}),
    f"frame {APP}/frame.html " + call_text("f:3", "app_info", {}),
    "wait frame-posted f:3",
    "frame http://corvanta.localhost/ " + call_text("f:4", "app_info", {}),
    "wait frame-posted f:4",
    # A later document of the same origin: the origin alone would let the answer through.
    f"message-then-navigate {APP}/home/next " + call_text("p:7", "counter_next", {"seriesKey": "windows-host-orders"}),
    f"wait committed {APP}/home/next",
    f"frame-then-navigate {APP}/frame.html https://ads.example.test/next.html "
    + call_text("f:2", "counter_next", {"seriesKey": "windows-host-orders"}),
    # A later document of another origin, at once (the page's own navigation away from the
    # application waits for the host, a redirect does not).
    f"message-then-redirect {APP}/home/offline http://corvanta-offline.localhost/?state=offline "
    + call_text("p:6", "counter_next", {"seriesKey": "windows-host-orders"}),
    "wait committed http://corvanta-offline.localhost/",
    call("p:4", "counter_next", {"seriesKey": "windows-host-orders"}),
    "wait posted p:4",
    "close",
]


def case_navigation(host):
    """Policy: another site is cancelled before any request and handed to the system; a file
    address is cancelled and nothing else; a new window is never made; the host's schemes answer
    with their headers."""
    lines = host.finished()
    expect("cancelled https://example.org/page" in lines, "an external link is cancelled")
    expect("cancelled file:///etc/passwd" in lines, "a file address is cancelled")
    expect("new-window handled" in lines, "a new window is not made")
    expect(not any(l.startswith("response https://example.org") for l in lines),
           "nothing was asked of the external site")
    deadline = time.time() + 20
    opened = []
    while time.time() < deadline:
        if os.path.exists(OPENED):
            with open(OPENED) as f:
                opened = f.read().split()
        if len(opened) >= 2:
            break
        time.sleep(0.2)
    expect(sorted(opened) == ["https://example.org/after", "https://example.org/page"],
           f"opened by the system: {opened}")
    expect("cancelled https://example.org/after" in lines, "a redirect to another site is cancelled")
    offline = "response http://corvanta-offline.localhost/?state=offline 200 OK"
    expect(offline in lines, "the fallback page is served")
    headers = lines[lines.index(offline) + 1:lines.index(offline) + 4] if offline in lines else []
    expect(headers[:1] == ["header Content-Type: text/html; charset=utf-8"] and
           any(h.startswith("header Content-Security-Policy: default-src 'none';") and
               f"connect-src {APP};" in h for h in headers) and
           "header Cache-Control: no-store" in headers, f"the fallback page's headers: {headers}")
    local = "response http://corvanta.localhost/ 200 OK"
    expect(local in lines, "the local workspace is served")
    return True


NAVIGATION_STEPS = [
    f"wait committed {START}",
    "navigate https://example.org/page",
    f"redirect {APP}/out https://example.org/after",
    "navigate file:///etc/passwd",
    "new-window https://example.org/x",
    "request http://corvanta-offline.localhost/?state=offline",
    "request http://corvanta.localhost/",
    "close",
]


def case_recovery(host):
    """A renderer that died: the start page loads again. An engine that exited: a new one is
    made, and it loads the start page."""
    lines = host.finished()
    gone = lines.index("step renderer-gone") if "step renderer-gone" in lines else len(lines)
    expect(f"navigate {START}" in lines[gone:], "the start page loads after the renderer died")
    exited = lines.index("step browser-gone") if "step browser-gone" in lines else len(lines)
    after = lines[exited:]
    expect(any(l.startswith("environment ") for l in after) and "controller" in after and
           f"committed {START}" in after, f"a new webview after the engine exited: {after}")
    # Made once the old browser process had let go of the user data folder.
    expect(not any("held" in l for l in after), f"made while the folder was held: {after}")
    return True


RECOVERY_STEPS = [
    f"wait committed {START}",
    "renderer-gone",
    "pause 500",
    "browser-gone",
    "pause 3000",
    "close",
]


def case_theme(host):
    """A stored light theme colours the webview before the first paint; set_window_theme
    recolours it and stores the choice."""
    lines = host.finished()
    call_at = lines.index("step " + THEME_CALL) if "step " + THEME_CALL in lines else len(lines)
    expect("background 250 250 249" in lines[:call_at], f"the stored light theme: {lines[:call_at]}")
    expect(("t:1", True, None) in answers(lines), f"set_window_theme: {answers(lines)}")
    expect("background 10 10 12" in lines[call_at:], "set_window_theme does not recolour the webview")
    with open(theme_file()) as f:
        expect(json.load(f) == {"theme": "dark"}, "the choice is not stored")
    return True


def theme_file():
    user = os.environ.get("USER") or "root"
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", user, "AppData", "Roaming",
                        "ai.corvanta.client", "theme.json")


THEME_CALL = call("t:1", "set_window_theme", {"theme": "dark"})
THEME_STEPS = [f"wait committed {START}", THEME_CALL, "wait posted t:1", "close"]


def case_second_start(host, build, loader):
    """A second start hands its sign-in link to the running host and ends with 0; the host
    loads the callback page."""
    expect(host.wait_for(f"committed {START}"), "the first start did not load")
    second = subprocess.run([WINE, os.path.join(host.folder, "corvanta-host.exe"),
                             "ai.corvanta.client://auth/callback?code=abc&next=%2Forders"],
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    expect(second.returncode == 0, f"the second start ended with {second.returncode}: {second.stderr!r}")
    expect(host.wait_for(f"navigate {APP}/auth/callback?code=abc&next=%2Forders", timeout=20),
           "the running host did not load the callback page")
    host.finished()
    return True


SECOND_START_STEPS = [
    f"wait navigate {APP}/auth/callback",
    "close",
]


ADS = "https://ads.example.test/frame.html"
INNER = "https://ads.example.test/inner.html"
OWN_FRAME = f"{APP}/frame.html"


def host_addresses_steps(runtime):
    """Frames of every kind try the host's names; the last lines are calls from the frames'
    documents afterwards."""
    steps = [
        f"wait committed {START}",
        # Navigations of a frame of another site, of a frame inside it, of the application's own
        # frame: to the host's content, its fallback page at another port, its content at another
        # port.
        f"frame-navigate {ADS} http://corvanta.localhost/",
        f"frame-navigate {ADS} http://corvanta-offline.localhost:8000/pin",
        f"nested-navigate {INNER} http://corvanta.localhost/",
        f"frame-navigate {OWN_FRAME} http://corvanta.localhost:8080/",
        # Fetches: the application's frame (the plain filter hears it), the main frame at
        # another port and over https.
        f"frame-fetch {OWN_FRAME} http://corvanta.localhost/",
        "request http://corvanta.localhost:8000/",
        "request https://corvanta.localhost/",
        # Other programs, from frames.
        f"frame-navigate {ADS} ai.corvanta.client://auth/callback?code=x",
        f"frame-navigate {ADS} mailto:someone@example.test",
        f"nested-navigate {INNER} ms-settings:privacy",
        # The frames are where they were: their calls are refused as theirs.
        f"frame {ADS} " + call_text("h:1", "terminal_secret_get", {"key": "pin"}),
        "wait frame-posted h:1",
    ]
    # A fetch of a frame of another site: only a runtime with source kinds lets the host hear it.
    steps.append(f"frame-fetch {ADS} http://corvanta.localhost:8080/secret")
    if runtime != "109":
        # A launch the engine asks about: none but the policy's own.
        steps.append("launch https://ads.example.test mailto:someone@example.test")
    return steps + ["close"]


# What the engine sends to the network on a runtime without source kinds, whatever the host
# does: the plain filter never hears a frame of another site, and a frame's document request
# may go out while the host is still deciding its navigation. None of it becomes a document or
# is granted anything.
UNHEARD_ON_109 = [
    "network http://corvanta.localhost/",
    "network http://corvanta-offline.localhost:8000/pin",
    "network http://corvanta.localhost/",
    "network http://corvanta.localhost:8080/secret",
]


def case_host_addresses(host, runtime):
    """No request for the host's names goes to the network, from any frame, on a runtime with
    or without the filter of source kinds; frames start no other program; nothing the frames
    show is granted a command."""
    lines = host.finished()
    kinds = any(line.startswith("filter with source kinds ") for line in lines)
    expect(kinds == (runtime != "109"), f"the filters taken on runtime {runtime}: "
           + str([l for l in lines if l.startswith("filter")]))
    network = [line for line in lines if line.startswith("network ")]
    expect(network == (UNHEARD_ON_109 if runtime == "109" else []),
           f"requests for the host's names went to the network: {network}")
    for target in ("http://corvanta.localhost/", "http://corvanta-offline.localhost:8000/pin",
                   "http://corvanta.localhost:8080/", "ai.corvanta.client://auth/callback?code=x",
                   "mailto:someone@example.test", "ms-settings:privacy"):
        expect(f"frame cancelled {target}" in lines, f"a frame's navigation to {target} went on")
    expect(not any(line.startswith("frame committed http://corvanta") for line in lines),
           "a frame shows the host's content")
    expect(not any(line.startswith("launched ") for line in lines), "a frame started another program")
    expect("response http://corvanta.localhost/ 200 OK" in lines, "the application frame's fetch")
    for refused in ("http://corvanta.localhost:8000/", "https://corvanta.localhost/"):
        expect(f"response {refused} 404 Not Found" in lines, f"{refused} is not refused")
    if runtime != "109":
        expect("response http://corvanta.localhost:8080/secret 404 Not Found" in lines,
               "a fetch of a frame of another site is not refused")
        expect("launch cancelled mailto:someone@example.test" in lines, "the launch went on")
    framed = answers(lines, "frame-posted ")
    expect(framed == [("h:1", False, "Command terminal_secret_get not allowed by ACL")],
           f"the frame's call: {framed}")
    return True


CHALLENGE = "https://challenges.cloudflare.com/cdn-cgi/challenge-platform/h/b"
FALLBACK = "http://corvanta-offline.localhost/?state=offline"
# Addresses the policy lets the window show that are not the application's, which a frame of
# another origin sends the window to (a link with target=_top, clicked).
TAKEN_TO = ["about:blank", FALLBACK, CHALLENGE]
ELSEWHERE = "https://example.org/from-a-frame"


def asked(uri):
    return f'execute window.__CORVANTA_OWN_NAVIGATION__({json.dumps(uri)}) === true'


def stays_line(uri):
    return f"corvanta: a frame of another origin tried to send the window to {uri}; the window stays"


def host_log_texts():
    path = os.path.join(log_folder(), "host.log")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        return [STAMPED.fullmatch(line).group(8) if STAMPED.fullmatch(line) else line
                for line in f.read().splitlines()]


def takeover_steps():
    steps = [f"wait committed {START}"]
    for uri in TAKEN_TO:
        steps += [f"frame-top {ADS} {uri}", "wait " + asked(uri)]
    steps += [f"frame-top {ADS} {ELSEWHERE}", "pause 1500",
              # The page's own navigation to a blank page.
              "navigate about:blank", "wait committed about:blank", "close"]
    return steps


def case_takeover(host, logged_before):
    """A frame of another origin cannot take the window: to a blank page, the fallback page or
    the challenge page it is stopped, the page says it did not go there, and the window stays on
    the application, not loaded again, with one line in host.log each; to another site the
    address goes to the system. The page's own navigation to a blank page still goes there."""
    lines = host.finished()
    first = lines.index(f"step frame-top {ADS} about:blank") if f"step frame-top {ADS} about:blank" in lines else 0
    own = lines.index("step navigate about:blank") if "step navigate about:blank" in lines else len(lines)
    framed = lines[first:own]
    for uri in TAKEN_TO:
        expect(f"cancelled {uri}" in framed, f"a frame's navigation to {uri} was not stopped: {framed}")
        at = framed.index(asked(uri)) if asked(uri) in framed else len(framed)
        expect(framed[at + 1:at + 2] == ["page answers false"], f"the page's answer about {uri}: {framed[at:]}")
    moved = [l for l in framed if l.startswith(("navigate ", "committed ", "failed ", "reload"))]
    expect(moved == [], f"the window left the application or loaded it again: {moved}")
    expect(f"cancelled {ELSEWHERE}" in framed, "the frame's link to another site went on")
    logged = host_log_texts()[logged_before:]
    for uri in TAKEN_TO:
        expect(logged.count(stays_line(uri)) == 1, f"host.log about {uri}: {logged}")
    deadline = time.time() + 20
    opened = []
    while time.time() < deadline and ELSEWHERE not in opened:
        if os.path.exists(OPENED):
            with open(OPENED) as f:
                opened = f.read().split()
        time.sleep(0.2)
    expect(ELSEWHERE in opened, f"opened by the system: {opened}")
    # The page's own: it said so, and the host went there.
    after = lines[own:]
    expect(asked("about:blank") in after and "page answers true" in after and
           "navigate about:blank" in after and "committed about:blank" in after,
           f"the page's own navigation to a blank page: {after}")
    return True


def case_takeover_old_runtime(host):
    """Runtime 109 loads a blank page even though the host cancels it: the start page is put
    back at once, with a line that says why."""
    lines = host.finished()
    step = f"step frame-top {ADS} about:blank"
    after = lines[lines.index(step):] if step in lines else []
    expect("cancel ignored about:blank" in after and "committed about:blank" in after,
           f"the engine did not play the old runtime: {after}")
    blank = after.index("committed about:blank") if "committed about:blank" in after else len(after)
    expect(f"navigate {START}" in after[blank:] and f"committed {START}" in after[blank:],
           f"the start page did not come back: {after}")
    expect("corvanta: a frame sent the window to about:blank; loading the start page again"
           in host.errors(), host.errors())
    return True


TAKEOVER_OLD_RUNTIME_STEPS = [f"wait committed {START}", f"frame-top {ADS} about:blank",
                              "wait cancel ignored", "pause 1500", "close"]


def case_download(host):
    """A ready till follows a link to a file the server sends as a download, with the server
    out of reach for the probe: the engine ends the navigation as a failure, but the page stays,
    so no fallback page."""
    lines = host.finished()
    expect(f"download saved {APP}/export.csv" in lines, "the download was not played")
    expect(not any(line.startswith("navigate http://corvanta-offline.localhost") for line in lines),
           "a download showed the fallback page")
    expect("app load failed" not in host.errors(), host.errors())
    return True


DOWNLOAD_STEPS = [
    f"wait committed {START}",
    call("r:1", "shell_ready", {}),
    "wait posted r:1",
    f"download {APP}/export.csv",
    "pause 2500",
    "close",
]


def case_failed_navigation(host):
    """A ready till whose next page fails to load while the server answers: the engine's blank
    page took the till's place, so the watchdog shows the slow view in time, whose reload
    brings the application back."""
    lines = host.finished(timeout=180)
    failed = lines.index(f"failed {APP}/orders") if f"failed {APP}/orders" in lines else len(lines)
    expect(lines[failed + 1:failed + 2] == ["shows a blank page"], f"the failure: {lines[failed:failed + 2]}")
    slow = "navigate http://corvanta-offline.localhost/?state=slow"
    expect(slow in lines[failed:], f"the slow view after the failed load: {lines[failed:]}")
    back = lines.index(slow) if slow in lines else len(lines)
    expect(f"committed {START}" in lines[back:], "the application did not come back")
    expect("corvanta: app did not load; showing the Slow page" in host.errors(), host.errors())
    return True


FAILED_NAVIGATION_STEPS = [
    f"wait committed {START}",
    call("r:1", "shell_ready", {}),
    "wait posted r:1",
    f"unreachable {APP}/orders",
    f"navigate {APP}/orders",
    "wait-long committed http://corvanta-offline.localhost/?state=slow",
    # The slow view's reload, as the fallback page makes it.
    f"navigate {START}",
    f"wait committed {START}",
    "close",
]


# The window at each display scale: the webview's first bounds (the window settings' 1180 x 760
# logical pixels), its bounds after a program shrinks the window below the least size (760 x
# 600 logical), all in the display's pixels. Wine takes its DPI from the registry.
SCALE_CASES = [
    ("100 %", 96, "1180x760", "760x600"),
    ("150 %", 144, "1770x1140", "1140x900"),
]
# The system's suggestion on a DPI change, "left top width height" (outer), which the window
# takes: larger than the least size at either scale, on the test's screen.
SUGGESTED = (20, 10, 1300, 1000)


def scale_steps(dpi):
    other = 144 if dpi == 96 else 96
    return [
        f"wait committed {START}",
        "resize 400 300",
        "dpi-changed " + " ".join(str(n) for n in (other, *SUGGESTED)),
        "close",
    ]


def case_scale(host, start, least):
    lines = host.finished()
    resized = lines.index("step resize 400 300") if "step resize 400 300" in lines else len(lines)
    changed = next((i for i, l in enumerate(lines) if l.startswith("step dpi-changed")), len(lines))
    bounds = [(i, l[len("bounds "):]) for i, l in enumerate(lines) if l.startswith("bounds ")]
    expect(bool(bounds) and bounds[0][1] == start and bounds[0][0] < resized,
           f"the webview's first bounds {bounds[:1]}, not {start}")
    shrunk = [b for i, b in bounds if resized < i < changed]
    expect(shrunk[-1:] == [least], f"shrunk below the least size, the webview got {shrunk}")
    left, top, width, height = SUGGESTED
    expect(f"window {left} {top} {width}x{height}" in lines[changed:],
           f"the suggested rectangle was not taken: {[l for l in lines[changed:] if l.startswith('window ')]}")
    expect(any(i > changed for i, _ in bounds), "the webview did not follow the DPI change")
    return True


def log_pixels(value):
    """Sets Wine's display DPI, or removes it (None); answers the value it had (None if none)."""
    key = r"HKCU\Control Panel\Desktop"
    found = subprocess.run([WINE, "reg", "query", key, "/v", "LogPixels"], capture_output=True, text=True)
    match = re.search(r"LogPixels\s+REG_DWORD\s+0x([0-9a-fA-F]+)", found.stdout)
    before = int(match.group(1), 16) if match else None
    if value is None:
        subprocess.run([WINE, "reg", "delete", key, "/v", "LogPixels", "/f"], capture_output=True)
    else:
        subprocess.run([WINE, "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(value),
                        "/f"], capture_output=True, check=True)
    return before


def run_scale_cases(build, loader):
    for name, dpi, start, least in SCALE_CASES:
        if ONLY not in f"the window at {name}":
            continue
        # A new process reads the DPI when it starts; the other cases keep what the prefix has.
        before = log_pixels(dpi)
        try:
            run_case(f"the window at {name}", build, loader, scale_steps(dpi),
                     lambda host, start=start, least=least: case_scale(host, start, least))
        finally:
            log_pixels(before)


def main_window_id():
    found = subprocess.run(["xdotool", "search", "--name", "^Corvanta$"], capture_output=True, text=True)
    for window in found.stdout.split():
        geometry = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True,
                                  text=True).stdout
        if "1180x760" in geometry:
            return window
    return None


def case_focus(host, signal):
    """The keys a scanner types go to the page: after the webview is made, after the window is
    activated, and after a second start brings it forward while its own frame had the keys.
    The engine also hears of the window's moves."""
    expect(host.wait_for(f"committed {START}"), "the host did not load")
    expect(host.wait_for("focus programmatic"), "the webview never got the keys")
    window = main_window_id()
    expect(window is not None, "no main window")
    if window:
        subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True)
    with open(signal + ".activated", "w"):
        pass
    expect(host.wait_for("step blur"), "the keys were not taken from the page")
    second = subprocess.run([WINE, os.path.join(host.folder, "corvanta-host.exe")],
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    expect(second.returncode == 0, f"the second start ended with {second.returncode}")
    time.sleep(1)
    if window:
        subprocess.run(["xdotool", "type", "42"], capture_output=True)
    expect(host.wait_for("typed 2", timeout=20), "the typed digits did not reach the page")
    with open(signal + ".typed", "w"):
        pass
    lines = host.finished()
    blurred = lines.index("step blur") if "step blur" in lines else len(lines)
    expect(["typed 4", "typed 2"] == [l for l in lines[blurred:] if l.startswith("typed ")],
           f"what the page got: {lines[blurred:]}")
    expect("parent moved" in lines[lines.index("step move") if "step move" in lines else len(lines):],
           "the engine was not told of the move")
    return True


def focus_steps(signal):
    return [
        f"wait committed {START}",
        f"wait-file {windows_path(signal + '.activated')}",
        "blur",
        f"wait-file {windows_path(signal + '.typed')}",
        "move",
        "pause 300",
        "close",
    ]


def case_offline(host):
    """The server cannot be reached and the load fails: the host shows its fallback page,
    which it serves itself."""
    lines = host.finished()
    failed = lines.index(f"failed {START}") if f"failed {START}" in lines else len(lines)
    after = lines[failed:]
    expect("navigate http://corvanta-offline.localhost/?state=offline" in after,
           f"the fallback page after the failed load: {after}")
    expect("response http://corvanta-offline.localhost/?state=offline 200 OK" in after,
           "the fallback page is served by the host")
    expect("committed http://corvanta-offline.localhost/?state=offline" in after, "the fallback page shows")
    return True


def case_back_from_fallback(host):
    """The fallback page sends the window back to the application, whose load fails with the
    server still answering: the engine's error page is no document of the application, and the
    fallback page is shown again at once."""
    lines = host.finished()
    failed = lines.index(f"failed {START}") if f"failed {START}" in lines else len(lines)
    expect("navigate http://corvanta-offline.localhost/?state=offline" in lines[failed:],
           f"the fallback page again after the failed load: {lines[failed:]}")
    expect("corvanta: app load failed; showing the Offline page" in host.errors(), host.errors())
    return True


BACK_FROM_FALLBACK_STEPS = [
    f"wait committed {START}",
    "navigate http://corvanta-offline.localhost/?state=offline",
    "wait committed http://corvanta-offline.localhost/",
    "unreachable " + APP,
    f"navigate {START}",
    "wait navigate http://corvanta-offline.localhost/?state=offline",
    "close",
]


def log_folder():
    user = os.environ.get("USER") or "root"
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", user, "AppData", "Local",
                        "ai.corvanta.client", "logs")


HOST_LOG_HISTORY = "x" * (1048576 + 1)
STAMPED = re.compile(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z (.*)")


def seed_host_log():
    """A host.log just past its bound and an older host.log.1, before the offline case."""
    os.makedirs(log_folder(), exist_ok=True)
    with open(os.path.join(log_folder(), "host.log"), "w") as f:
        f.write(HOST_LOG_HISTORY)
    with open(os.path.join(log_folder(), "host.log.1"), "w") as f:
        f.write("older\n")
    return time.time()


def case_offline_host_log(host, seeded):
    """The offline case, and what it left in host.log: a program started by the shell has no
    standard error, so its lines are also in the log folder, each with its time stamp. The
    full log was moved aside before the first of them."""
    case_offline(host)
    ended = time.time()
    with open(os.path.join(log_folder(), "host.log.1")) as f:
        expect(f.read() == HOST_LOG_HISTORY, "the full host.log was not moved to host.log.1")
    with open(os.path.join(log_folder(), "host.log"), encoding="utf-8") as f:
        logged = f.read().splitlines()
    texts = []
    for line in logged:
        stamped = STAMPED.fullmatch(line)
        expect(stamped is not None, f"a host.log line without its time stamp: {line[:200]!r}")
        if not stamped:
            continue
        at = calendar.timegm(tuple(int(g) for g in stamped.groups()[:6]))
        expect(seeded - 60 <= at <= ended + 60, f"a time stamp that is not the line's time (UTC): {line!r}")
        texts.append(stamped.group(8))
    expect("corvanta: app load failed; showing the Offline page" in texts, f"host.log: {logged}")
    errors = host.errors().splitlines()
    expect(all(text in errors for text in texts), f"host.log {texts} against stderr {errors}")
    return True


OFFLINE_STEPS = [
    "unreachable " + APP,
    f"navigate {START}",
    "wait committed http://corvanta-offline.localhost/",
    "close",
]


def dismiss_message_box(host, timeout=60):
    """Waits for the host's message box (a "Corvanta" window that is not the main window) and
    answers it; whether there was one."""
    box = None
    deadline = time.time() + timeout
    while time.time() < deadline and host.process.poll() is None:
        found = subprocess.run(["xdotool", "search", "--name", "^Corvanta$"], capture_output=True, text=True)
        for window in found.stdout.split():
            geometry = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True,
                                      text=True).stdout
            if "1180x760" not in geometry:
                box = window
        if box:
            break
        time.sleep(0.3)
    if box:
        subprocess.run(["xdotool", "windowactivate", "--sync", box], capture_output=True)
        subprocess.run(["xdotool", "key", "--window", box, "Return"], capture_output=True)
    return box is not None


# Creations the simulated engine fails, and how the host ends: a missing runtime (the loader's
# "not found", as its own answer or in the completion) at once with its status; a folder an
# earlier browser process still holds, tried again until the till comes up; any other failure
# tried again for a while, then its own message in the system's words and its own status.
CREATION_CASES = [
    # (name, CORVANTA_ENGINE_CREATE, status, text on standard error, fewest creations)
    ("folder in use, then the till", "0x8007139F,0x800700AA,controller:0x8007139F,ok", 0, None, 4),
    ("access denied", ",".join(["0x80070005"] * 60), ENGINE_FAILED_STATUS,
     "corvanta: Corvanta could not start its web view (error 0x80070005: ", 3),
    ("disk full at the controller", ",".join(["controller:0x80070070"] * 60), ENGINE_FAILED_STATUS,
     "corvanta: Corvanta could not start its web view (error 0x80070070: ", 3),
    ("not found, from the loader", "return:0x80070002", MISSING_RUNTIME_STATUS,
     "corvanta: Corvanta needs the Microsoft Edge WebView2 Runtime", 1),
    ("not found, in the completion", "0x80070002", MISSING_RUNTIME_STATUS,
     "corvanta: Corvanta needs the Microsoft Edge WebView2 Runtime", 1),
    ("the runtime uninstalled", "0x8007064E", MISSING_RUNTIME_STATUS,
     "corvanta: Corvanta needs the Microsoft Edge WebView2 Runtime", 1),
]


def run_creation_cases(build, loader):
    for name, creations, status, text, fewest in CREATION_CASES:
        def check(host, status=status, text=text, fewest=fewest, name=name):
            if status != 0:
                expect(dismiss_message_box(host, timeout=90), f"{name}: no message box was shown")
            lines = host.finished()
            made = [l for l in lines if l.startswith("environment ") and "\\WebView2" in l]
            errors = host.errors()
            if status == 0:
                expect(f"committed {START}" in lines, f"{name}: the till did not come up: {lines}")
                expect("could not start" not in errors and "needs the Microsoft Edge" not in errors,
                       f"{name}: a failure was reported: {errors!r}")
                expect(len(made) == fewest, f"{name}: {len(made)} creations: {lines}")
            else:
                expect(text in errors, f"{name}: the standard error stream: {errors!r}")
                expect(f"committed {START}" not in lines, f"{name}: a till came up")
                if status == MISSING_RUNTIME_STATUS:
                    expect(len(made) == 1, f"{name}: a missing runtime was tried again: {lines}")
                else:
                    expect(len(made) >= fewest, f"{name}: not tried again: {lines}")
                    expect("(os error " in errors and "needs the Microsoft Edge" not in errors,
                           f"{name}: not in the system's words: {errors!r}")
            return True
        run_case(f"creation: {name}", build, loader, [f"wait committed {START}", "close"], check,
                 engine={"CORVANTA_ENGINE_CREATE": creations}, status=status)


def run_unresponsive_cases(build, loader):
    """A page that stops answering for a while is waited for: a line when it stops and one when
    it answers again, and only one that stays stalled for 30 s is loaded again, once. Never a
    crash: neither the start page nor the Offline page."""
    # Reports every 2 s ("every few seconds"); the pace of the documentation's example, every
    # 15 s, is in the rule's own table.
    for seconds, pace, reloads in ((10, 2, 0), (40, 2, 1)):
        def check(host, seconds=seconds, pace=pace, reloads=reloads):
            lines = host.finished()
            step = f"step unresponsive {seconds} {pace}"
            at = lines.index(step) if step in lines else 0
            after = lines[at:]
            errors = host.errors().splitlines()
            stalled = [l for l in errors if l == "corvanta: the page is not responding; waiting for it"]
            back = [l for l in errors if l == "corvanta: the page responds again"]
            reloaded = [l for l in errors if l.startswith("corvanta: the page has not responded for 30 s")]
            expect(sum(l == "unresponsive report" for l in after) >= seconds // pace,
                   f"{seconds} s: the engine did not report: {after}")
            expect(len(stalled) == 1 and len(back) == 1, f"{seconds} s: the lines: {errors}")
            expect(len(reloaded) == reloads and after.count("reload") == reloads,
                   f"{seconds} s: reloads: {after}")
            # The simulated reload navigates to the page's own address; nothing else is loaded.
            expect([l for l in after if l.startswith("navigate ")] == [f"navigate {START}"] * reloads,
                   f"{seconds} s: the page was replaced: {after}")
            expect(not any("the web process" in l for l in errors), f"{seconds} s: counted as a crash: {errors}")
            return True
        run_case(f"unresponsive for {seconds} s", build, loader,
                 [f"wait committed {START}", f"unresponsive {seconds} {pace}",
                  f"pause {(seconds + 2 * pace + 4) * 1000}", "close"], check)


def case_frame_gone(host):
    """A frame's render process ends: a line names it, and the main page stays."""
    lines = host.finished()
    at = lines.index("step frame-gone https://ads.example.test/frame.html") if \
        "step frame-gone https://ads.example.test/frame.html" in lines else 0
    after = lines[at:]
    expect(not any(l.startswith("navigate ") or l == "reload" for l in after),
           f"the main page was loaded again: {after}")
    errors = host.errors()
    expect("corvanta: the web process of a frame ended (exit code -1073741819): "
           "https://ads.example.test/frame.html; the page stays" in errors, errors)
    expect("the web process crashed" not in errors, errors)
    return True


FRAME_GONE_STEPS = [f"wait committed {START}", "frame-gone https://ads.example.test/frame.html",
                    "pause 1500", "close"]


# How the engine's browser process ends after the window closes, and what the host says: the
# host ends once BrowserProcessExited comes, or after its bounded wait when it never does.
EXIT_CASES = [
    ("late", "3000", None),
    ("silent", "500,silent",
     "corvanta: the engine's browser process did not report its end within 5 s; going on without it"),
    ("old runtime", "500,old", None),
]


def run_exit_cases(build, loader):
    for name, exit_how, line in EXIT_CASES:
        def check(host, line=line, name=name):
            lines = host.finished()
            expect("closed" in lines and "browser process exited" in lines,
                   f"{name}: the engine did not end: {lines}")
            errors = host.errors()
            expect((line in errors) if line else ("did not report" not in errors), f"{name}: {errors!r}")
            return True
        run_case(f"engine exit: {name}", build, loader, [f"wait committed {START}", "close"], check,
                 engine={"CORVANTA_ENGINE_EXIT": exit_how})


def case_start_during_exit(host, build, loader):
    """A start while the till ends (its window gone, its engine's browser process still holding
    the user data folder) is not handed to the ending till: it waits for it and runs in its
    place, once the folder is free, and loads its link there."""
    expect(host.wait_for("closed"), "the first till did not close")
    work = tempfile.mkdtemp(prefix="corvanta-host-case.")
    try:
        second = Host(build, work, loader).start(
            [f"wait navigate {APP}/auth/callback", "close"],
            ["ai.corvanta.client://auth/callback?code=abc&next=%2Forders"])
        first = host.finished()
        expect("browser process exited" in first, f"the first till's engine: {first}")
        expect(not any(l.startswith(f"navigate {APP}/auth/callback") for l in first),
               "the ending till took the start")
        status = second.wait()
        lines = second.lines()
        expect(status == 0, f"the second start ended with {status}: {second.errors()[-2000:]}")
        expect(any(l.startswith(f"navigate {APP}/auth/callback?code=abc") for l in lines),
               f"the second start did not run the till: {lines}")
        expect(not any("held" in l for l in lines),
               f"the second start found the user data folder still held: {lines}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return True


def case_missing_runtime(build, sdk_loader):
    """Without an engine runtime the host says so, in a message box and on standard error,
    and ends with its status."""
    if ONLY not in "missing runtime":
        return
    print("== missing runtime", flush=True)
    work = tempfile.mkdtemp(prefix="corvanta-host-case.")
    try:
        host = Host(build, work, sdk_loader).start([])
        expect(dismiss_message_box(host), "no message box was shown")
        status = host.wait(timeout=60)
        expect(status == MISSING_RUNTIME_STATUS, f"the host ended with {status}")
        errors = host.errors()
        expect("corvanta: Corvanta needs the Microsoft Edge WebView2 Runtime" in errors,
               f"the standard error stream: {errors!r}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


UPDATE_SIGNAL = None


def case_update_at_exit(host, site, installs):
    """The host finds a newer release at start, downloads and verifies it, and the page sees it
    waiting; when the window closes, the host starts the package, its installer, in passive
    mode, which waits for the host to end and outlives it."""
    package_path = "/native/updates/prod/corvanta-host-26.12.0-setup.exe"
    deadline = time.time() + 60
    fetched, counts = False, {}
    while time.time() < deadline and not fetched and host.process.poll() is None:
        with urllib.request.urlopen(f"{APP}/__counts", timeout=10) as answer:
            seen = json.load(answer)
        counts = seen["counts"]
        # Sent whole: the host has it once it has verified it, a moment later.
        fetched = seen["served"].get(package_path, 0) >= 1
        time.sleep(0.2)
    expect(fetched, "the host never downloaded the package")
    with open(UPDATE_SIGNAL, "w"):
        pass
    lines = host.finished()
    info = [value for call_id, ok, value in answers(lines) if call_id == "u:1" and ok]
    expect([i.get("pendingUpdate") for i in info] == ["26.12.0"], f"app_info after the download: {info}")
    expect(counts.get("/native/updates/prod/desktop.json") == 1 and counts.get(package_path) == 1,
           f"what the host asked the update server for: {counts}")
    errors = host.errors()
    expect("update" not in errors, f"the host logged: {errors!r}")
    record = []
    deadline = time.time() + 30
    while time.time() < deadline and len(record) < 2:
        if os.path.exists(installs):
            with open(installs) as f:
                record = f.read().splitlines()
        time.sleep(0.2)
    expect(len(record) == 2 and re.fullmatch(r"/PASSIVE /WAITPID=[0-9]+", record[0]) is not None,
           f"the installer's record: {record}")
    # The installer saw the host end: it was started to outlive it, and not waited for.
    expect(record[1:] == ["ended"], f"the installer's record after the host ended: {record}")
    user = os.environ.get("USER") or "root"
    staged = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", user, "AppData", "Local",
                          "ai.corvanta.client", "updates", "corvanta-host-26.12.0-setup.exe")
    with open(staged, "rb") as f, open(os.path.join(site, package_path.lstrip("/")), "rb") as g:
        expect(f.read() == g.read(), "the installer started is not the signed package")
    return True


def run_update_case(build, loader):
    """The update server answers at the application's address for this case."""
    global UPDATE_SIGNAL
    if ONLY not in "update at exit":
        return
    work = tempfile.mkdtemp(prefix="corvanta-update-case.")
    site = os.path.join(work, "site")
    folder = os.path.join(site, "native", "updates", "prod")
    os.makedirs(folder)
    signed = os.path.join(build, "update-site")
    shutil.copy(os.path.join(signed, "recording-setup.exe"),
                os.path.join(folder, "corvanta-host-26.12.0-setup.exe"))
    with open(os.path.join(signed, "recording-setup.exe.sig64")) as f:
        signature = f.read().strip()
    with open(os.path.join(folder, "desktop.json"), "w") as f:
        json.dump({"version": "26.12.0", "platforms": {
            "linux-x86_64": {"url": "/missing.deb", "signature": signature},
            "windows-x86_64": {"url": "corvanta-host-26.12.0-setup.exe", "signature": signature}}}, f)
    installs = os.path.join(work, "installs")
    UPDATE_SIGNAL = os.path.join(work, "downloaded")
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "updates", "update_server.py"),
                               site, "47811"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    server.stdout.readline()
    os.environ["CORVANTA_TEST_INSTALLS"] = windows_path(installs)
    try:
        steps = [f"wait committed {START}", f"wait-file {windows_path(UPDATE_SIGNAL)}", "pause 1000",
                 call("u:1", "app_info", {}), "wait posted u:1", "close"]
        run_case("update at exit", build, loader, steps,
                 lambda host: case_update_at_exit(host, site, installs))
    finally:
        del os.environ["CORVANTA_TEST_INSTALLS"]
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)


OPENED = None


def main():
    global OPENED
    build = os.path.abspath(sys.argv[1])
    simulated = os.path.join(build, "simulated-engine", "WebView2Loader.dll")
    sdk_loader = os.path.join(build, "WebView2Loader.dll")
    site = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "webserver.py"),
                             os.path.join(ROOT, "tests", "e2e", "site"), "--port", "47811"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The system's opener hands web addresses to Wine's browser launcher, which runs the first
    # program of its list: here one that writes the address down.
    opener_folder = tempfile.mkdtemp(prefix="corvanta-opener.")
    OPENED = os.path.join(opener_folder, "opened")
    recorder = os.path.join(opener_folder, "record-open")
    with open(recorder, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{OPENED}'\n")
    os.chmod(recorder, 0o755)
    subprocess.run([WINE, "reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/d",
                    recorder, "/f"], capture_output=True, check=True)
    try:
        run_case("bridge", build, simulated, BRIDGE_STEPS, case_bridge)
        run_case("navigation", build, simulated, NAVIGATION_STEPS, case_navigation)
        logged_before = len(host_log_texts())
        run_case("a frame cannot take the window", build, simulated, takeover_steps(),
                 lambda host: case_takeover(host, logged_before))
        run_case("a frame cannot take the window, runtime 109", build, simulated,
                 TAKEOVER_OLD_RUNTIME_STEPS, case_takeover_old_runtime,
                 engine={"CORVANTA_ENGINE_RUNTIME": "109"})
        run_scale_cases(build, simulated)
        run_case("recovery", build, simulated, RECOVERY_STEPS, case_recovery)
        os.makedirs(os.path.dirname(theme_file()), exist_ok=True)
        with open(theme_file(), "w") as f:
            json.dump({"theme": "light"}, f)
        run_case("theme", build, simulated, THEME_STEPS, case_theme)
        os.remove(theme_file())
        run_case("second start", build, simulated, SECOND_START_STEPS,
                 lambda host: case_second_start(host, build, simulated))
        run_case("back from the fallback page", build, simulated, BACK_FROM_FALLBACK_STEPS,
                 case_back_from_fallback)
        for runtime in ("current", "109"):
            run_case(f"the host's names, runtime {runtime}", build, simulated,
                     host_addresses_steps(runtime),
                     lambda host, runtime=runtime: case_host_addresses(host, runtime),
                     engine={"CORVANTA_ENGINE_RUNTIME": runtime})
        signal = os.path.join(tempfile.mkdtemp(prefix="corvanta-focus."), "signal")
        run_case("the keys go to the page", build, simulated, focus_steps(signal),
                 lambda host: case_focus(host, signal))
        shutil.rmtree(os.path.dirname(signal), ignore_errors=True)
        run_case("a failed load of a ready page", build, simulated, FAILED_NAVIGATION_STEPS,
                 case_failed_navigation)
        run_creation_cases(build, simulated)
        run_exit_cases(build, simulated)
        run_case("a start during the exit", build, simulated, [f"wait committed {START}", "close"],
                 lambda host: case_start_during_exit(host, build, simulated),
                 engine={"CORVANTA_ENGINE_EXIT": "4000"})
        run_case("a frame's process ends", build, simulated, FRAME_GONE_STEPS, case_frame_gone)
        run_unresponsive_cases(build, simulated)
        # From here on nothing answers at the application's address.
        site.terminate()
        site.wait()
        seeded = seed_host_log()
        run_case("offline", build, simulated, OFFLINE_STEPS,
                 lambda host: case_offline_host_log(host, seeded))
        run_case("a download", build, simulated, DOWNLOAD_STEPS, case_download)
        run_update_case(build, simulated)
        case_missing_runtime(build, sdk_loader)
    finally:
        site.terminate()
        site.wait()
        shutil.rmtree(opener_folder, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("all Windows host cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
