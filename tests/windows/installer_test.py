#!/usr/bin/env python3
"""The Windows installer (installer/windows) under Wine: real installs into the test's Wine
prefix, checked on the files and in the registry. The build's own setup program is the
current version; an older one is made from a copy of the build's files by the same script.
Wine has no WebView2 runtime, so the cases set the version value its installers write (under
HKCU) to make it "present"; the host runs against the simulated engine, put over the installed
loader. Run by tests/windows/run.sh after host_test.py, in the same prefix, HOME and display.

    installer_test.py BUILD_DIR
"""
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
WINE = "/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else "wine64"
OLDER = "26.11.7"
NEWER = "26.12.0"
FILES = ["WebView2Loader.dll", "corvanta-host.exe", "libsodium.dll", "uninstall.exe"]
# The installer's exit codes (installer/windows/corvanta.nsi).
EXIT_FAILED = 2
EXIT_NO_RUNTIME = 3
EXIT_OTHER_SETUP = 5
EXIT_NO_VC_RUNTIME = 6

USER = os.environ.get("USER") or "root"
PROFILE = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", USER)
INSTALL = os.path.join(PROFILE, "AppData", "Local", "Programs", "Corvanta")
WIN_INSTALL = rf"C:\users\{USER}\AppData\Local\Programs\Corvanta"
WIN_PROGRAM = WIN_INSTALL + r"\corvanta-host.exe"
PROGRAMS_MENU = os.path.join(PROFILE, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                             "Programs")
SHORTCUT = os.path.join(PROGRAMS_MENU, "Corvanta.lnk")
ROAMING_DATA = os.path.join(PROFILE, "AppData", "Roaming", "ai.corvanta.client")
LOCAL_DATA = os.path.join(PROFILE, "AppData", "Local", "ai.corvanta.client")
SCHEME_KEY = r"HKCU\Software\Classes\ai.corvanta.client"
UNINSTALL_ROOT = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"
UNINSTALL_KEY = UNINSTALL_ROOT + r"\ai.corvanta.client"
RUNTIME_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_KEYS = {"HKCU": "HKCU\\Software\\" + RUNTIME_CLIENT,
                "HKLM": "HKLM\\SOFTWARE\\" + RUNTIME_CLIENT,
                "HKLM 32-bit": "HKLM\\SOFTWARE\\WOW6432Node\\" + RUNTIME_CLIENT}

failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def wine(*arguments, env=None, timeout=180, capture=True):
    """Runs a Windows program to its end. Without `capture` its output goes nowhere, so that a
    process it leaves running (the uninstaller's copy) keeps no pipe of ours open."""
    output = subprocess.PIPE if capture else subprocess.DEVNULL
    try:
        return subprocess.run([WINE, *arguments], env=env, stdin=subprocess.DEVNULL,
                              stdout=output, stderr=output, timeout=timeout)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(arguments, None, b"", b"timed out")


def reg_tree(key):
    """Every key under `key` (itself included) with its values, as `reg query /s` shows them;
    None when the key is not there. Keys are named relative to `key`, "" for itself."""
    ran = wine("reg", "query", key, "/s")
    if ran.returncode != 0:
        return None
    root, _, rest = key.partition("\\")
    full = {"HKCU": "HKEY_CURRENT_USER", "HKLM": "HKEY_LOCAL_MACHINE"}.get(root, root) + "\\" + rest
    tree, current = {"": {}}, None
    for line in ran.stdout.decode("utf-8", "replace").splitlines():
        if line.lower().startswith(full.lower()):
            current = tree.setdefault(line[len(full):].lstrip("\\"), {})
        elif current is not None and (found := re.match(r"^    (.*?)    (REG_[A-Z_]+)(?:    (.*))?$", line)):
            current[found.group(1)] = found.group(3) or ""
    return tree


def reg_values(key):
    tree = reg_tree(key)
    return None if tree is None else tree.get("", {})


def set_runtime(where, version):
    """The WebView2 runtime's version value at one of its places; None removes it."""
    if version is None:
        wine("reg", "delete", RUNTIME_KEYS[where], "/f")
    else:
        wine("reg", "add", RUNTIME_KEYS[where], "/v", "pv", "/d", version, "/f")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def installed_traces():
    """What of an install is there: the empty list when nothing is."""
    traces = []
    for folder in (INSTALL, INSTALL + ".previous", INSTALL + ".new"):
        if os.path.exists(folder):
            traces.append(f"{folder}: {sorted(os.listdir(folder)) if os.path.isdir(folder) else 'a file'}")
    if os.path.exists(SHORTCUT):
        traces.append("the Start menu entry")
    if reg_values(SCHEME_KEY) is not None:
        traces.append("the link scheme's key")
    if reg_values(UNINSTALL_KEY) is not None:
        traces.append("the uninstall entry")
    return traces


def wait_until(predicate, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.25)
    return predicate()


def check_installed(name, version, program, build):
    """The install of `version` with `program` as its program, and the build's DLLs; nothing
    left beside it."""
    for folder in (INSTALL + ".previous", INSTALL + ".new"):
        expect(not os.path.exists(folder), f"{name}: {folder} is left")
    expect(os.path.isdir(INSTALL) and sorted(os.listdir(INSTALL)) == FILES,
           f"{name}: the program folder holds {sorted(os.listdir(INSTALL)) if os.path.isdir(INSTALL) else None}")
    if os.path.isdir(INSTALL):
        expect(read(os.path.join(INSTALL, "corvanta-host.exe")) == program,
               f"{name}: the installed program is not the one of {version}")
        for dll in ("WebView2Loader.dll", "libsodium.dll"):
            expect(read(os.path.join(INSTALL, dll)) == read(os.path.join(build, dll)),
                   f"{name}: the installed {dll} is not the build's")
    shortcuts = [f for f in os.listdir(PROGRAMS_MENU) if "corvanta" in f.lower()] \
        if os.path.isdir(PROGRAMS_MENU) else []
    expect(shortcuts == ["Corvanta.lnk"], f"{name}: the Start menu's entries: {shortcuts}")
    if shortcuts:
        expect(WIN_PROGRAM.encode() in read(SHORTCUT), f"{name}: the Start menu entry's target")

    scheme = reg_tree(SCHEME_KEY) or {}
    expected_scheme = {
        ("", "(Default)"): "URL:Corvanta sign-in link",
        ("", "URL Protocol"): "",
        ("DefaultIcon", "(Default)"): f'"{WIN_PROGRAM}",0',
        (r"shell\open\command", "(Default)"): f'"{WIN_PROGRAM}" "%1"',
    }
    for (key, value), wanted in expected_scheme.items():
        got = scheme.get(key, {}).get(value)
        expect(got == wanted, f"{name}: {SCHEME_KEY}\\{key} {value} is {got!r}, not {wanted!r}")

    uninstall = reg_tree(UNINSTALL_ROOT) or {}
    entries = [key for key, values in uninstall.items() if values.get("DisplayName") == "Corvanta"]
    expect(entries == ["ai.corvanta.client"], f"{name}: the uninstall entries named Corvanta: {entries}")
    values = uninstall.get("ai.corvanta.client", {})
    expected_entry = {
        "DisplayName": "Corvanta", "DisplayVersion": version, "Publisher": "Corvanta",
        "InstallLocation": WIN_INSTALL, "DisplayIcon": WIN_PROGRAM,
        "UninstallString": f'"{WIN_INSTALL}\\uninstall.exe"',
        "QuietUninstallString": f'"{WIN_INSTALL}\\uninstall.exe" /S',
        "NoModify": "0x1", "NoRepair": "0x1",
    }
    for value, wanted in expected_entry.items():
        expect(values.get(value) == wanted,
               f"{name}: the uninstall entry's {value} is {values.get(value)!r}, not {wanted!r}")


def install(setup, *arguments):
    """Runs a setup program to its end; its exit code."""
    print(f"-- {os.path.basename(setup)} {' '.join(arguments)}", flush=True)
    return wine(setup, *arguments).returncode


def uninstall(*extra):
    """The uninstall the system would run: the entry's QuietUninstallString. Its first step
    copies it out of the folder it removes and ends at once, so the rest is waited for."""
    command = (reg_values(UNINSTALL_KEY) or {}).get("QuietUninstallString", "")
    found = re.fullmatch(r'"([^"]+)" (.*)', command)
    if not expect(found is not None, f"no QuietUninstallString to run: {command!r}"):
        return
    print("-- " + " ".join([command, *extra]), flush=True)
    ran = wine(found.group(1), *found.group(2).split(), *extra, capture=False)
    expect(ran.returncode == 0, f"the uninstaller ended with {ran.returncode}")
    expect(wait_until(lambda: not os.path.exists(INSTALL) and reg_values(UNINSTALL_KEY) is None, 90),
           f"the uninstall did not finish: {installed_traces()}")
    wait_for_uninstaller()


def processes():
    """(name, Windows process id) of every process of the prefix, as Wine's wmic lists them.
    Its answer takes a fraction of a second, but now and then (seen right after a setup ended
    and a program started) it never comes: it is asked again."""
    for _ in range(4):
        ran = wine("wmic", "process", "get", "name,processid", timeout=15)
        if ran.returncode == 0:
            break
    listed = ran.stdout.decode("utf-16", "replace")
    return [tuple(line.split()) for line in listed.splitlines()[1:] if len(line.split()) == 2]


def wait_for_uninstaller():
    """The uninstaller's copy (NSIS names it Un.exe) has ended, and with it its hold on the
    one-setup-at-a-time lock."""
    expect(wait_until(lambda: not any(name == "Un.exe" for name, _ in processes()), 60),
           "the uninstaller's copy did not end")


def make_data():
    """Settings and data as the host leaves them."""
    os.makedirs(ROAMING_DATA, exist_ok=True)
    with open(os.path.join(ROAMING_DATA, "theme.json"), "w") as f:
        f.write('{"theme": "light"}')
    os.makedirs(os.path.join(LOCAL_DATA, "updates"), exist_ok=True)
    with open(os.path.join(LOCAL_DATA, "updates", "corvanta-host-26.11.6-setup.exe"), "w") as f:
        f.write("an earlier update")


class RunningHost:
    """The installed program, started on the simulated engine until the test lets it close."""

    def __init__(self, build, work):
        shutil.copy(os.path.join(build, "simulated-engine", "WebView2Loader.dll"),
                    os.path.join(INSTALL, "WebView2Loader.dll"))
        self.signal = os.path.join(work, "close-now")
        self.record = os.path.join(work, "record")
        for path in (self.signal, self.record):
            if os.path.exists(path):
                os.remove(path)
        script = os.path.join(work, "script")
        with open(script, "w") as f:
            f.write(f"wait-file {windows_path(self.signal)}\nclose\n")
        env = dict(os.environ, CORVANTA_ENGINE_SCRIPT=script, CORVANTA_ENGINE_RECORD=self.record)
        self.process = subprocess.Popen([WINE, os.path.join(INSTALL, "corvanta-host.exe")], env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def started(self):
        def up():
            return os.path.exists(self.record) and "controller" in read(self.record).decode(errors="replace")
        return wait_until(lambda: up() or self.process.poll() is not None, 60) and up()

    def windows_pid(self):
        """Its process id as Windows knows it."""
        ids = [pid for name, pid in processes() if name == "corvanta-host.exe"]
        return ids[0] if len(ids) == 1 else None

    def close(self):
        with open(self.signal, "w"):
            pass
        try:
            return self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None


# --- cases ------------------------------------------------------------------------------------

def case_missing_runtime(setup):
    """Without the runtime's version value (or with the one of no runtime) the setup ends
    with its code, in silent and in passive mode, and installs nothing."""
    print("== no WebView2 runtime", flush=True)
    for where in RUNTIME_KEYS:
        set_runtime(where, None)
    for name, version, arguments in [("no version anywhere", None, ["/S"]),
                                     ("version 0.0.0.0", "0.0.0.0", ["/S"]),
                                     ("passive, no version", None, ["/PASSIVE"])]:
        set_runtime("HKCU", version)
        status = install(setup, *arguments)
        expect(status == EXIT_NO_RUNTIME, f"{name}: the setup ended with {status}")
        expect(installed_traces() == [], f"{name}: installed all the same: {installed_traces()}")
    # The Visual C++ runtime that the shipped signature library needs, taken away for a moment.
    set_runtime("HKCU", "120.0.2210.91")
    vc_runtime = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "system32", "vcruntime140.dll")
    os.rename(vc_runtime, vc_runtime + ".away")
    try:
        status = install(setup, "/S")
    finally:
        os.rename(vc_runtime + ".away", vc_runtime)
    expect(status == EXIT_NO_VC_RUNTIME, f"no Visual C++ runtime: the setup ended with {status}")
    expect(installed_traces() == [], f"no Visual C++ runtime: installed all the same: {installed_traces()}")
    set_runtime("HKCU", None)


def case_install(setup, version, build):
    """A silent install with the runtime's version at each of its places: the program, the
    Start menu entry, the link scheme and the uninstall entry."""
    print("== silent install", flush=True)
    for where in ["HKLM 32-bit", "HKLM", "HKCU"]:
        set_runtime(where, "120.0.2210.91")
        status = install(setup, "/S")
        expect(status == 0, f"the runtime's version under {where}: the setup ended with {status}")
        if where != "HKCU":
            set_runtime(where, None)
    check_installed("silent install", version, read(os.path.join(build, "corvanta-host.exe")), build)


def case_link(build, work):
    """A sign-in link opened through the system reaches the installed program, which loads the
    callback page. Wine does not merge HKCU\\Software\\Classes into HKEY_CLASSES_ROOT as Windows
    does (its `start` finds no program for the scheme), so the user's key, checked above, is
    copied into HKLM to stand in for that merged view."""
    print("== a sign-in link through the system", flush=True)
    copied = wine("reg", "copy", SCHEME_KEY, r"HKLM\Software\Classes\ai.corvanta.client", "/s", "/f")
    expect(copied.returncode == 0, f"reg copy: {copied.stderr!r}")
    installed_loader = read(os.path.join(INSTALL, "WebView2Loader.dll"))
    shutil.copy(os.path.join(build, "simulated-engine", "WebView2Loader.dll"),
                os.path.join(INSTALL, "WebView2Loader.dll"))
    script, record = os.path.join(work, "link-script"), os.path.join(work, "link-record")
    with open(script, "w") as f:
        f.write(f"wait navigate {APP}/auth/callback\nclose\n")
    # `start` hands its environment to the program it starts: the engine finds its script.
    env = dict(os.environ, CORVANTA_ENGINE_SCRIPT=script, CORVANTA_ENGINE_RECORD=record)
    try:
        started = wine("start", "/wait", "ai.corvanta.client://auth/callback?code=x", env=env, timeout=90)
        expect(started.returncode == 0, f"start ended with {started.returncode}: {started.stderr!r}")
        lines = read(record).decode(errors="replace").splitlines() if os.path.exists(record) else []
        expect(f"navigate {APP}/auth/callback?code=x" in lines, f"the program's record: {lines}")
        expect(not any(line.startswith("timed out") for line in lines), f"the script waited in vain: {lines}")
    finally:
        with open(os.path.join(INSTALL, "WebView2Loader.dll"), "wb") as f:
            f.write(installed_loader)
        wine("reg", "delete", r"HKLM\Software\Classes\ai.corvanta.client", "/f")


def case_uninstall(setup):
    """A silent uninstall removes what the installer made and keeps the settings and data;
    with /PURGE it removes those too."""
    for name, extra, data_kept in [("silent uninstall", [], True), ("silent uninstall /PURGE", ["/PURGE"], False)]:
        print(f"== {name}", flush=True)
        if not os.path.exists(INSTALL):
            expect(install(setup, "/S") == 0, f"{name}: the setup failed")
        make_data()
        uninstall(*extra)
        expect(installed_traces() == [], f"{name}: left behind: {installed_traces()}")
        kept = [os.path.exists(os.path.join(ROAMING_DATA, "theme.json")),
                os.path.exists(os.path.join(LOCAL_DATA, "updates", "corvanta-host-26.11.6-setup.exe"))]
        expect(kept == [data_kept, data_kept], f"{name}: the settings and data kept: {kept}")
        expect(os.path.isdir(ROAMING_DATA) == data_kept and os.path.isdir(LOCAL_DATA) == data_kept,
               f"{name}: the data folders are there: {os.path.isdir(ROAMING_DATA)}, {os.path.isdir(LOCAL_DATA)}")


def case_upgrade(setup, version, build, older_setup, older_program):
    """A passive install over an older version: the new program in the same folder, nothing of
    the old one left (a file the older release had stands in for one this one no longer has),
    one uninstall entry with the new version, one Start menu entry."""
    print("== passive upgrade over an older version", flush=True)
    expect(install(older_setup, "/S") == 0, "the older setup failed")
    check_installed("the older version", OLDER, older_program, build)
    with open(os.path.join(INSTALL, "corvanta-sounds.dll"), "w") as f:
        f.write("a file of the older release")
    status = install(setup, "/PASSIVE")
    expect(status == 0, f"the passive upgrade ended with {status}")
    check_installed("passive upgrade", version, read(os.path.join(build, "corvanta-host.exe")), build)


def case_upgrade_that_cannot_start(setup, build, older_setup, older_program):
    """An upgrade that cannot move the earlier version aside (another program has its current
    folder in it, which keeps the folder from being moved) fails, and leaves the earlier
    version as it was, still installed, with nothing of the new one beside it."""
    print("== an upgrade that cannot move the earlier version aside", flush=True)
    expect(install(older_setup, "/S") == 0, "the older setup failed")
    holder = subprocess.Popen([WINE, "notepad"], cwd=INSTALL, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        expect(wait_until(lambda: any(name == "notepad.exe" for name, _ in processes()), 60),
               "the program holding the folder did not start")
        status = install(setup, "/PASSIVE")
        expect(status == EXIT_FAILED, f"the upgrade ended with {status}")
    finally:
        wine("taskkill", "/f", "/im", "notepad.exe")
        holder.wait(timeout=60)
    check_installed("after the failed upgrade", OLDER, older_program, build)


def case_interrupted(setup, version, build, older_setup, older_program):
    """A setup stopped half-way (the till shut down during an update) leaves the earlier
    version set aside and the program folder incomplete: the next setup puts the earlier one
    back before anything else, so even when it then fails itself (here something holds the
    place it writes the new version to) the till has its earlier program again; the setup
    after that installs."""
    print("== a setup after an interrupted one", flush=True)
    expect(install(older_setup, "/S") == 0, "the older setup failed")
    os.rename(INSTALL, INSTALL + ".previous")
    os.makedirs(INSTALL)
    with open(os.path.join(INSTALL, "corvanta-host.exe"), "wb"):
        pass
    with open(INSTALL + ".new", "w") as f:
        f.write("in the way")
    status = install(setup, "/S")
    expect(status == EXIT_FAILED, f"the setup that could not write ended with {status}")
    os.remove(INSTALL + ".new")
    check_installed("the earlier version put back", OLDER, older_program, build)
    status = install(setup, "/S")
    expect(status == 0, f"the setup after that ended with {status}")
    check_installed("installed after an interrupted setup", version,
                    read(os.path.join(build, "corvanta-host.exe")), build)


def case_running(setup, version, build, older_setup, older_program, work):
    """With the older version's program running from the install folder, the setup waits: the
    files stay the old ones while it runs, and are replaced (or, for the uninstaller, removed)
    once it has closed. Meanwhile a second setup refuses to run."""
    program = read(os.path.join(build, "corvanta-host.exe"))
    for name, how in [("the update's setup waits for the host it names", ["/PASSIVE", "/WAITPID={pid}"]),
                      ("a passive setup waits for the running host to close", ["/PASSIVE"]),
                      ("a silent uninstall waits for the running host to close", None)]:
        print(f"== {name}", flush=True)
        expect(install(older_setup, "/S") == 0, f"{name}: the older setup failed")
        host = RunningHost(build, work)
        waiting = None
        try:
            if not expect(host.started(), f"{name}: the older host did not start"):
                continue
            if how is None:
                uninstaller = os.path.join(INSTALL, "uninstall.exe")
                expect(wine(uninstaller, "/S", capture=False).returncode == 0,
                       f"{name}: the uninstaller failed")
            else:
                pid = host.windows_pid()
                if not expect(pid is not None, f"{name}: the host's process id is not listed"):
                    continue
                arguments = [a.format(pid=pid) for a in how]
                print(f"-- {os.path.basename(setup)} {' '.join(arguments)}", flush=True)
                waiting = subprocess.Popen([WINE, setup, *arguments], stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Time for the setup to reach its wait (once the system lists it, a loaded machine
            # may still take a moment); what it did by then is checked next.
            wanted = os.path.basename(setup) if waiting else "Un.exe"
            expect(wait_until(lambda: any(name == wanted for name, _ in processes()), 60),
                   f"{name}: {wanted} never ran")
            time.sleep(3)
            if waiting:
                expect(waiting.poll() is None, f"{name}: the setup ended with {waiting.returncode} "
                                               "while the host ran")
                other = install(setup, "/S")
                expect(other == EXIT_OTHER_SETUP, f"{name}: a second setup ended with {other}")
            expect(os.path.exists(os.path.join(INSTALL, "corvanta-host.exe")) and
                   read(os.path.join(INSTALL, "corvanta-host.exe")) == older_program,
                   f"{name}: the running program's file was replaced or removed")
            expect((reg_values(UNINSTALL_KEY) or {}).get("DisplayVersion") == OLDER,
                   f"{name}: the uninstall entry changed while the host ran")
            expect(host.close() == 0, f"{name}: the host did not close as asked")
            if waiting:
                try:
                    status = waiting.wait(timeout=180)
                except subprocess.TimeoutExpired:
                    status = None
                expect(status == 0, f"{name}: the setup ended with {status}")
                check_installed(name, version, program, build)
            else:
                expect(wait_until(lambda: installed_traces() == [], 90),
                       f"{name}: left behind: {installed_traces()} {processes()}")
                wait_for_uninstaller()
        finally:
            for process in (host.process, waiting):
                if process and process.poll() is None:
                    process.kill()
                    process.wait()


def case_waits_for_the_process_it_is_given(setup, version, build, older_setup, older_program, work):
    """/WAITPID=n names the process to wait for, whatever it is: with a program running that is
    no Corvanta host (it holds no lock or file of Corvanta, so only the option makes the setup
    wait), the setup waits and changes nothing while it runs, and installs once it has ended."""
    name = "the update's setup waits for the process it names"
    print(f"== {name}", flush=True)
    expect(install(older_setup, "/S") == 0, f"{name}: the older setup failed")
    # Started outside the program folder, which it would otherwise hold.
    other = subprocess.Popen([WINE, "notepad"], cwd=work, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    waiting = None
    try:
        if not expect(wait_until(lambda: any(n == "notepad.exe" for n, _ in processes()), 60),
                      f"{name}: the other program did not start"):
            return
        pids = [pid for n, pid in processes() if n == "notepad.exe"]
        if not expect(len(pids) == 1, f"{name}: the other program's process ids: {pids}"):
            return
        print(f"-- {os.path.basename(setup)} /PASSIVE /WAITPID={pids[0]}", flush=True)
        waiting = subprocess.Popen([WINE, setup, "/PASSIVE", f"/WAITPID={pids[0]}"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        # Time for the setup to reach its wait, as for the running host above.
        expect(wait_until(lambda: any(n == os.path.basename(setup) for n, _ in processes()), 60),
               f"{name}: the setup never ran")
        time.sleep(3)
        expect(waiting.poll() is None,
               f"{name}: the setup ended with {waiting.returncode} while the process ran")
        program = os.path.join(INSTALL, "corvanta-host.exe")
        expect(os.path.exists(program) and read(program) == older_program and
               (reg_values(UNINSTALL_KEY) or {}).get("DisplayVersion") == OLDER,
               f"{name}: installed while the process ran")
        ended = wine("taskkill", "/f", "/pid", pids[0])
        expect(ended.returncode == 0, f"{name}: taskkill ended with {ended.returncode}")
        other.wait(timeout=60)
        try:
            status = waiting.wait(timeout=180)
        except subprocess.TimeoutExpired:
            status = None
        expect(status == 0, f"{name}: the setup ended with {status}")
        check_installed(name, version, read(os.path.join(build, "corvanta-host.exe")), build)
    finally:
        for process in (other, waiting):
            if process and process.poll() is None:
                process.kill()
                process.wait()


def case_update_at_exit(setup, build, work, newer_setup, newer_program):
    """The installed host finds a newer release at start and downloads its setup, signed with
    the test build's key; when its window closes it starts that setup in passive mode, which
    waits for the host to end and then upgrades it: the till runs the newer release next."""
    print("== the installed host updates itself at exit", flush=True)
    expect(install(setup, "/S") == 0, "the setup failed")
    site = os.path.join(work, "update-site")
    folder = os.path.join(site, "native", "updates", "prod")
    os.makedirs(folder)
    package = os.path.join(folder, f"corvanta-host-{NEWER}-setup.exe")
    shutil.copy(newer_setup, package)
    subprocess.run([os.path.join(ROOT, "tools", "sign-package"),
                    os.path.join(build, "update-key", "test.key"), package], check=True)
    with open(package + ".sig64") as f:
        signature = f.read().strip()
    with open(os.path.join(folder, "desktop.json"), "w") as f:
        json.dump({"version": NEWER, "platforms": {"windows-x86_64": {
            "url": os.path.basename(package), "signature": signature}}}, f)
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "updates", "update_server.py"),
                               site, "47811"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    server.stdout.readline()
    shutil.copy(os.path.join(build, "simulated-engine", "WebView2Loader.dll"),
                os.path.join(INSTALL, "WebView2Loader.dll"))
    signal, record, script = (os.path.join(work, name) for name in ("downloaded", "update-record", "update-script"))
    with open(script, "w") as f:
        f.write(f"wait committed {APP}/home/pos-start\nwait-file {windows_path(signal)}\nclose\n")
    env = dict(os.environ, CORVANTA_ENGINE_SCRIPT=script, CORVANTA_ENGINE_RECORD=record)
    host = subprocess.Popen([WINE, os.path.join(INSTALL, "corvanta-host.exe")], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        def downloaded():
            with urllib.request.urlopen(f"{APP}/__counts", timeout=10) as answer:
                return json.load(answer)["served"].get(f"/native/updates/prod/{os.path.basename(package)}", 0) >= 1
        expect(wait_until(lambda: downloaded() or host.poll() is not None, 60) and downloaded(),
               "the host did not download the newer release")
        # The package has been sent whole; a moment for the host to verify and keep it.
        time.sleep(1)
        with open(signal, "w"):
            pass
        _, errors = host.communicate(timeout=60)
        expect(host.returncode == 0, f"the host ended with {host.returncode}")
        expect(b"update" not in errors, f"the host logged: {errors!r}")
        expect(wait_until(lambda: (reg_values(UNINSTALL_KEY) or {}).get("DisplayVersion") == NEWER, 120),
               f"the update was not installed: {reg_values(UNINSTALL_KEY)}")
        expect(wait_until(lambda: not any("setup" in name for name, _ in processes()), 60),
               f"the update's setup did not end: {processes()}")
        check_installed("after the update at exit", NEWER, newer_program, build)
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()
        server.terminate()
        server.wait()


def build_version(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        found = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.+)$", f.read(), re.M)
    return found.group(1)


def main():
    build = os.path.abspath(sys.argv[1])
    version = build_version(build)
    setup = os.path.join(build, f"corvanta-host-{version}-setup.exe")
    if not os.path.exists(setup):
        print(f"no {setup}: build the windows preset first")
        return 1
    # The build signs its installer as a release does, here with the test build's own key.
    verified = subprocess.run(["minisign", "-V", "-q", "-p", os.path.join(build, "update-key", "test.pub"),
                               "-m", setup, "-x", setup + ".minisig"], capture_output=True)
    expect(verified.returncode == 0, f"the build's signature of its installer: {verified.stderr!r}")
    work = tempfile.mkdtemp(prefix="corvanta-installer.")
    # An older and a newer release: the build's files with the program changed (bytes appended
    # after its image, so it still runs), made into setups by the same script while the first
    # cases run.
    def release(version, name):
        folder = os.path.join(work, name)
        os.makedirs(folder)
        for file in ("corvanta-host.exe", "WebView2Loader.dll", "libsodium.dll"):
            shutil.copy(os.path.join(build, file), folder)
        with open(os.path.join(folder, "corvanta-host.exe"), "ab") as f:
            f.write(b"\0the " + name.encode() + b" release " + version.encode() + b"\0")
        made = os.path.join(work, f"corvanta-host-{version}-setup.exe")
        maker = subprocess.Popen([os.path.join(ROOT, "installer", "windows", "build-setup.sh"), version, folder,
                                  made], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
        return read(os.path.join(folder, "corvanta-host.exe")), made, maker

    older_program, older_setup, making = release(OLDER, "older")
    # The newer one is what the installed host updates itself to.
    newer_program, newer_setup, making_newer = release(NEWER, "newer")
    site = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "webserver.py"),
                             os.path.join(ROOT, "tests", "e2e", "site"), "--port", "47811"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        case_missing_runtime(setup)
        case_install(setup, version, build)
        case_link(build, work)
        case_uninstall(setup)
        made = making.communicate(timeout=300)[0]
        if expect(making.returncode == 0, f"the older setup was not made: {made.decode(errors='replace')}"):
            case_upgrade(setup, version, build, older_setup, older_program)
            case_upgrade_that_cannot_start(setup, build, older_setup, older_program)
            case_interrupted(setup, version, build, older_setup, older_program)
            case_running(setup, version, build, older_setup, older_program, work)
            case_waits_for_the_process_it_is_given(setup, version, build, older_setup,
                                                   older_program, work)
        made = making_newer.communicate(timeout=300)[0]
        if expect(making_newer.returncode == 0, f"the newer setup was not made: {made.decode(errors='replace')}"):
            # The update server takes the application's address from here on.
            site.terminate()
            site.wait()
            case_update_at_exit(setup, build, work, newer_setup, newer_program)
    finally:
        set_runtime("HKCU", None)
        for maker in (making, making_newer):
            if maker.poll() is None:
                maker.kill()
                maker.wait()
        site.terminate()
        site.wait()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("all installer cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
