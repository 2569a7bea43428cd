#!/usr/bin/env python3
"""Bridge round-trip benchmark.

Runs the host (a build with the test fixtures, the `bench` preset by default) in a real WebKit
window under Xvfb and measures, in the same page and run:
  - app_info through the bridge vs. a bare script-message round trip of a small string;
  - a call carrying a 65,536-element `bytes` argument vs. a bare round trip of the same JSON
    text.
Prints per-call times and the ratios bridge / bare. No thresholds: a report, not a test.
Runs in a network namespace of its own (tests/printing/in_namespace.sh, entered by itself), so
the app URL's port is its alone while test suites or a soak run use the same port.

    cmake --preset bench && cmake --build --preset bench && python3 bench/bridge_roundtrip.py
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import HostRun, run_in_own_namespace  # noqa: E402
from webserver import SiteServer  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default=os.path.join(HERE, "..", "build", "bench", "corvanta-host"))
    parser.add_argument("--port", type=int, default=47811, help="port of the build's app URL")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    run_in_own_namespace(__file__)

    site = SiteServer(os.path.join(HERE, "site"), "127.0.0.1", args.port).start()
    rows = []
    try:
        for index in range(args.runs):
            run = HostRun(args.host, name=f"bench-{index}").start()
            try:
                rows.append(site.wait_report("bench", timeout=300))
            finally:
                run.stop()
                run.cleanup()
    finally:
        site.stop()

    def median(key):
        values = sorted(row[key] for row in rows)
        return values[len(values) // 2]

    echo_small, app_info = median("echoSmallMs"), median("appInfoMs")
    echo_bytes, bridge_bytes = median("echoBytesMs"), median("bridgeBytesMs")
    print(f"runs: {len(rows)} (median), {rows[0]['small']} small and {rows[0]['large']} large calls each")
    print(f"bare round trip, small string      {echo_small * 1000:8.1f} us")
    print(f"app_info through the bridge        {app_info * 1000:8.1f} us   ratio {app_info / echo_small:5.2f}")
    print(f"bare round trip, 65,536-byte JSON  {echo_bytes * 1000:8.1f} us")
    print(f"bytes argument through the bridge  {bridge_bytes * 1000:8.1f} us   ratio {bridge_bytes / echo_bytes:5.2f}")


if __name__ == "__main__":
    main()
