#!/usr/bin/env python3
"""Soak run: the host (the asan build) left running on a till page for a given time.

Inside a network namespace of its own (tests/printing/in_namespace.sh, entered by itself unless
it already runs in one, so the app URL's port is its alone) with a virtual ESC/POS printer on
192.168.77.10:9100 and a secret service (a keyring daemon, unlocked, on the run's own session
bus), the host shows bench/soak_site, whose page issues a steady mix of commands (counters,
theme, app_info, confirmed prints, status probes, exports), keeps terminal secrets on a few
keys (set, read back, replace, clear) at a steady pace, and every 90 s goes to the fallback
page, which brings it back by itself. Reports the calls made by command, errors by command and
code, the UI process's resident memory over time (its growth from the first sample after the
warm-up to the last, and the slope of a line fitted to those samples) and every sanitizer
report.

    cmake --preset asan && cmake --build --preset asan
    python3 bench/soak.py --minutes 30
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import HostRun, run_in_own_namespace  # noqa: E402
from webserver import SiteServer  # noqa: E402

SANITIZER = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|WARNING: ThreadSanitizer")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def start_secret_service(run, timeout=30):
    """A keyring daemon on the run's session bus whose login keyring, under the run's HOME, is
    made and unlocked with a throw-away password, so nothing can prompt; it ends with the run.
    Without it every secret call would meet a missing store, which is not the traffic under
    soak, so a daemon that ends or is late ends the run. (A limit for a loaded machine, not a
    measure.)"""
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               env=run.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    run.processes.append(keyring)
    keyring.stdin.write(b"corvanta-soak")
    keyring.stdin.close()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if keyring.poll() is not None:
            raise RuntimeError(f"the keyring daemon ended with {keyring.returncode} before it was on the bus")
        answer = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                 "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                 "org.freedesktop.secrets"], env=run.env, capture_output=True, text=True)
        if "true" in answer.stdout:
            run.keyring = keyring
            return
        time.sleep(0.1)
    raise RuntimeError(f"the keyring daemon was not on the session bus within {timeout} s")


def rss_trend(samples, warmup):
    """The samples from the first one at or after `warmup` minutes on, their growth from first
    to last in per cent, and the slope of their least-squares line in KiB per hour; None when
    fewer than two samples are left."""
    kept = [(minute, kib) for minute, kib in samples if minute >= warmup]
    if len(kept) < 2:
        return None
    growth = (kept[-1][1] - kept[0][1]) / kept[0][1] * 100
    mean_t = sum(minute for minute, _ in kept) / len(kept)
    mean_r = sum(kib for _, kib in kept) / len(kept)
    spread = sum((minute - mean_t) ** 2 for minute, _ in kept)
    slope = sum((minute - mean_t) * (kib - mean_r) for minute, kib in kept) / spread * 60 if spread else 0.0
    return kept, growth, slope


SECRET_COMMANDS = ("terminal_secret_set", "terminal_secret_get", "terminal_secret_clear")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default=os.path.join(ROOT, "build", "asan", "corvanta-host"))
    parser.add_argument("--printer", default=os.path.join(ROOT, "build", "asan", "virtual_printer"))
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--port", type=int, default=47811, help="port of the build's app URL")
    parser.add_argument("--warmup", type=float, default=5,
                        help="minutes before the memory samples that growth and slope are taken from")
    args = parser.parse_args()
    run_in_own_namespace(__file__)

    record = os.path.join("/tmp", f"corvanta-soak-{os.getpid()}")
    os.makedirs(record, exist_ok=True)
    printer = subprocess.Popen([args.printer, "--listen", "192.168.77.10", "--port", "9100", "--quiet"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    site = SiteServer(os.path.join(HERE, "soak_site"), "127.0.0.1", args.port).start()
    # A small quarantine: the sanitizer's default keeps 256 MiB of freed memory back, which
    # would read as growth of the host's own memory over the first several minutes.
    os.environ["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=0:halt_on_error=1:quarantine_size_mb=16"
    os.environ["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=0"
    run = HostRun(args.host, name="soak", prepare=start_secret_service)
    try:
        run.start()
    except RuntimeError as error:
        # The display and the bus are up by the time the secret service fails.
        run.stop()
        run.cleanup()
        site.stop()
        printer.terminate()
        printer.wait()
        print(f"soak: {error}", file=sys.stderr)
        return 1
    calls = collections.Counter()
    errors = collections.Counter()
    samples = []
    started = time.monotonic()
    deadline = started + args.minutes * 60
    next_sample = started + 60
    try:
        while time.monotonic() < deadline and run.running():
            for report in site.drain_reports():
                if report.get("name") == "soak":
                    calls.update(report.get("calls", {}))
                    errors.update(report.get("errors", {}))
            now = time.monotonic()
            if now >= next_sample:
                minute = round((now - started) / 60)
                samples.append((minute, rss_kib(run.host.pid)))
                secret_calls = sum(calls[c] for c in SECRET_COMMANDS)
                secret_errors = sum(v for k, v in errors.items() if k.startswith("terminal_secret"))
                print(f"minute {minute}: {sum(calls.values())} calls, {sum(errors.values())} errors "
                      f"({secret_calls} secret calls, {secret_errors} failed), "
                      f"RSS {samples[-1][1] / 1024:.1f} MiB", flush=True)
                next_sample += 60
            time.sleep(1)
        alive = run.running()
        keyring_alive = run.keyring.poll() is None
        if alive:
            samples.append((round((time.monotonic() - started) / 60), rss_kib(run.host.pid)))
        status = run.stop()
    finally:
        if run.running():
            run.stop()
        site.stop()
        printer.terminate()
        printer.wait()
    stderr = run.stderr()
    reports = [line for line in stderr.splitlines() if SANITIZER.search(line)]
    run.cleanup()

    print()
    print(f"duration: {args.minutes:g} min; host {'ran to the end' if alive else 'ENDED EARLY'}, exit status {status}; "
          f"secret service {'ran to the end' if keyring_alive else 'ENDED EARLY'}")
    print(f"calls: {sum(calls.values())}")
    failed_by_command = collections.Counter()
    for key, count in errors.items():
        failed_by_command[key.split(":", 1)[0]] += count
    for command in sorted(set(calls) | set(failed_by_command)):
        print(f"  {command}: {calls[command]} calls, {failed_by_command[command]} failed")
    print("errors by command and code:", "none" if not errors else "")
    for key, count in sorted(errors.items()):
        print(f"  {key}: {count}")
    secret_ok = sum(calls[c] for c in SECRET_COMMANDS) - sum(failed_by_command[c] for c in SECRET_COMMANDS)
    print(f"secret calls answered as expected: {secret_ok}")
    if samples:
        print(f"UI process RSS: start (minute {samples[0][0]}) {samples[0][1] / 1024:.1f} MiB, "
              f"end (minute {samples[-1][0]}) {samples[-1][1] / 1024:.1f} MiB")
        trend = rss_trend(samples, args.warmup)
        if trend:
            kept, growth, slope = trend
            print(f"RSS growth after the {args.warmup:g}-minute warm-up, minute {kept[0][0]} "
                  f"({kept[0][1] / 1024:.1f} MiB) to minute {kept[-1][0]} ({kept[-1][1] / 1024:.1f} MiB): "
                  f"{growth:+.1f}%; slope {slope / 1024:+.2f} MiB/h over {len(kept)} samples")
        else:
            print(f"RSS growth: fewer than two samples after the {args.warmup:g}-minute warm-up")
    print(f"sanitizer reports: {len(reports)}")
    for line in reports[:20]:
        print("  " + line)
    sound = alive and keyring_alive and not reports and not errors and secret_ok > 0
    return 0 if sound else 1


if __name__ == "__main__":
    sys.exit(main())
