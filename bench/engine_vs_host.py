#!/usr/bin/env python3
"""The host against the engine's floor, side by side.

Runs, in one run and alternately (the order swapped every round), the host and the bare engine
program (bench/bare_engine.cpp: one window, the same page API, one script-message handler that
answers at once), each in a window of its own under Xvfb, on the same start page
(bench/site/engine/), and measures per round:
  - small call: invoke('app_info'), a batch after warm-up;
  - a call carrying a 65,536-element byte array: print_raw whose bytes are decoded and which is
    then refused for its jobId (not a string), before any printing step, so nothing is sent or
    logged; the bare program takes the same text;
  - cold start: from the program's start to the first document's DOMContentLoaded (the page's
    epoch time against the epoch time taken just before the program starts);
  - the UI process's resident memory (VmRSS; not the web process) once the page has settled.
Prints each round, then the medians, and host / bare. No thresholds: a report, not a test.
Runs in a network namespace of its own (tests/printing/in_namespace.sh, entered by itself), so
the app URL's port is its alone.

    cmake --preset bench && cmake --build --preset bench && python3 bench/engine_vs_host.py
"""
import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import HostRun, run_in_own_namespace  # noqa: E402
from webserver import SiteServer  # noqa: E402

START_PATH = "/home/pos-start"


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError(f"no VmRSS for process {pid}")


def drain(site):
    site.drain_reports()
    while not site.commands.empty():
        site.commands.get_nowait()


def measure(program, label, args, site, batches, timeout):
    """One start of `program` (the host, or the bare program given the start page's URL): its
    figures as a dict."""
    drain(site)
    stamp = {}

    def before_start(_run):
        stamp["epoch_ms"] = time.time() * 1000.0

    run = HostRun(program, name=label, args=args, prepare=before_start).start()
    try:
        try:
            started = site.wait_report("started", timeout=timeout)
            settled_kib = resident_kib(run.host.pid)
            site.commands.put(dict(batches, run=True))
            calls = site.wait_report("calls", timeout=timeout)
            after_kib = resident_kib(run.host.pid)
        except (TimeoutError, OSError, RuntimeError):
            print(f"{label}: no report; its output:\n{run.stderr()}", file=sys.stderr)
            raise
        print_log = os.path.join(run.data_dir, "logs", "print.log")
        return {
            "small_us": calls["smallMs"] * 1000.0,
            "bytes_ms": calls["bytesMs"],
            "cold_ms": started["domContentLoadedEpochMs"] - stamp["epoch_ms"],
            "rss_mib": settled_kib / 1024.0,
            "rss_after_mib": after_kib / 1024.0,
            "small_answer": calls.get("smallAnswer"),
            "bytes_answer": calls.get("bytesAnswer"),
            "calls": (calls["small"], calls["large"]),
            "print_logged": os.path.exists(print_log),
        }
    finally:
        run.stop()
        run.cleanup()


FIGURES = [
    ("small_us", "app_info round trip, small call", "us", "{:.1f}"),
    ("bytes_ms", "call carrying a 65,536-element byte array", "ms", "{:.2f}"),
    ("cold_ms", "cold start to the first DOMContentLoaded", "ms", "{:.0f}"),
    ("rss_mib", "UI process resident memory, page settled", "MiB", "{:.1f}"),
    ("rss_after_mib", "UI process resident memory, after the calls", "MiB", "{:.1f}"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    build = os.path.join(HERE, "..", "build", "bench")
    parser.add_argument("--host", default=os.path.join(build, "corvanta-host"))
    parser.add_argument("--bare", default=os.path.join(build, "bench", "corvanta_bare_engine"))
    parser.add_argument("--app-url", default="http://127.0.0.1:47811", help="the host build's app URL")
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--small", type=int, default=3000, help="small calls per batch")
    parser.add_argument("--large", type=int, default=60, help="byte-array calls per batch")
    parser.add_argument("--timeout", type=float, default=300, help="seconds to wait for a page's report")
    args = parser.parse_args()
    for program in (args.host, args.bare):
        if not os.access(program, os.X_OK):
            parser.error(f"no program at {program} (build the bench preset)")
    run_in_own_namespace(__file__)

    host_port = args.app_url.split("://", 1)[1].rstrip("/")
    address, port = host_port.rsplit(":", 1)
    site = SiteServer(os.path.join(HERE, "site"), address, int(port)).start()
    # Both programs start at the host's start page; here it is the benchmark's page.
    site.overrides[START_PATH] = "/engine/page.html"
    batches = {"small": args.small, "large": args.large}
    programs = {
        "bare": (args.bare, [args.app_url.rstrip("/") + START_PATH]),
        "host": (args.host, []),
    }

    results = {"bare": [], "host": []}
    try:
        for index in range(args.rounds):
            order = ["bare", "host"] if index % 2 == 0 else ["host", "bare"]
            for name in order:
                program, extra = programs[name]
                row = measure(program, f"{name}-{index}", extra, site, batches, args.timeout)
                results[name].append(row)
                print(f"round {index + 1} {name:4}  " +
                      "  ".join(f"{key}={fmt.format(row[key])}" for key, _, _, fmt in FIGURES), flush=True)
    finally:
        site.stop()

    host_answer = results["host"][0]["bytes_answer"]
    print(f"\nbyte-array call: the host answered {host_answer!r}, "
          f"the bare program {results['bare'][0]['bytes_answer']!r}")
    if any(row["print_logged"] for row in results["host"]):
        print("warning: the host wrote a print log line: the byte-array call reached a printing step")
    print(f"rounds: {args.rounds}, alternating, medians; {results['bare'][0]['calls'][0]} small and "
          f"{results['bare'][0]['calls'][1]} byte-array calls per batch; "
          f"load average {os.getloadavg()[0]:.2f}\n")
    print("| figure | bare engine | host | host / bare |")
    print("|---|---|---|---|")
    for key, title, unit, fmt in FIGURES:
        bare = statistics.median(row[key] for row in results["bare"])
        host = statistics.median(row[key] for row in results["host"])
        ratio = f"{host / bare:.2f}x" if bare > 0 else "-"
        if unit == "MiB":
            ratio += f" ({host - bare:+.1f} MiB)"
        print(f"| {title} | {fmt.format(bare)} {unit} | {fmt.format(host)} {unit} | {ratio} |")


if __name__ == "__main__":
    main()
