#!/usr/bin/env python3
"""Soak run: the host (the asan build) left running on a till page for a given time.

Inside a network namespace of its own (tests/printing/in_namespace.sh, entered by itself unless
it already runs in one, so the app URL's port is its alone) with a virtual ESC/POS printer on
192.168.77.10:9100, the host shows bench/soak_site, whose page issues a steady mix of
commands (counters, theme, app_info, confirmed prints, status probes, exports) and every 90 s
goes to the fallback page, which brings it back by itself. Reports the calls made, errors by
command and code, the UI process's resident memory over time and every sanitizer report.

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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default=os.path.join(ROOT, "build", "asan", "corvanta-host"))
    parser.add_argument("--printer", default=os.path.join(ROOT, "build", "asan", "virtual_printer"))
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--port", type=int, default=47811, help="port of the build's app URL")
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
    run = HostRun(args.host, name="soak").start()
    calls = 0
    errors = collections.Counter()
    samples = []
    started = time.monotonic()
    deadline = started + args.minutes * 60
    next_sample = started + 60
    try:
        while time.monotonic() < deadline and run.running():
            for report in site.drain_reports():
                if report.get("name") == "soak":
                    calls += report.get("calls", 0)
                    errors.update(report.get("errors", {}))
            now = time.monotonic()
            if now >= next_sample:
                minute = round((now - started) / 60)
                samples.append((minute, rss_kib(run.host.pid)))
                print(f"minute {minute}: {calls} calls, {sum(errors.values())} errors, "
                      f"RSS {samples[-1][1] / 1024:.1f} MiB", flush=True)
                next_sample += 60
            time.sleep(1)
        alive = run.running()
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
    print(f"duration: {args.minutes:g} min; host {'ran to the end' if alive else 'ENDED EARLY'}, exit status {status}")
    print(f"calls: {calls}")
    print("errors by command and code:", dict(errors) if errors else "none")
    by_minute = dict(samples)
    if samples:
        print(f"UI process RSS: start (minute {samples[0][0]}) {samples[0][1] / 1024:.1f} MiB, "
              f"end (minute {samples[-1][0]}) {samples[-1][1] / 1024:.1f} MiB")
        if 5 in by_minute and samples[-1][0] > 5:
            growth = (samples[-1][1] - by_minute[5]) / by_minute[5] * 100
            print(f"RSS growth from minute 5 to minute {samples[-1][0]}: {growth:+.1f}%")
    print(f"sanitizer reports: {len(reports)}")
    for line in reports[:20]:
        print("  " + line)
    return 0 if alive and not reports and not errors else 1


if __name__ == "__main__":
    sys.exit(main())
