#!/usr/bin/env python3
"""Times one cuer round trip against the stand-in host beside curl.

Each run starts `cuer -i ADDRESS -c BODY` and `curl -s -X POST -d BODY URL`
(the same body to the same server, in alternating order) and measures the
wall time of each process from start to end. Also measured, to show where
cuer's time goes: `cuer -h` (start-up, logging and toolkit initialisation,
no request) and /bin/true (the cost of starting any process).

Usage: bench/cuer_roundtrip.py [--build build-client] [--runs 200]
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
STAND_IN = ROOT / "tests" / "client" / "stand_in_host.py"
# Outside the range the tests use (127.1-254.x.x), so both can run at once.
ADDRESS = "127.0.0.90"
PORT = 49913
BODY = '{"cmd":"getPlayingStatus"}'
ANSWER = '{"res":200,"status":"idle","step":0}'


def start_stand_in(folder):
    routes = folder / "routes.json"
    routes.write_text(json.dumps({"routes": [{"path": "/CuerAutomation", "body": ANSWER}]}))
    ready = folder / "ready"
    process = subprocess.Popen(
        [sys.executable, str(STAND_IN), "--address", ADDRESS, "--port", str(PORT),
         "--routes", str(routes), "--record", os.devnull, "--ready", str(ready),
         "--lifetime", "3600"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while not ready.exists():
        if time.time() > deadline or process.poll() is not None:
            process.kill()
            sys.exit("stand-in host did not start")
        time.sleep(0.02)
    return process


def timed(command):
    started = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - started
    return elapsed, result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build-client"))
    parser.add_argument("--runs", type=int, default=200)
    options = parser.parse_args()
    cuer = pathlib.Path(options.build) / "automation_client" / "cuer"
    if not cuer.exists():
        sys.exit(f"no cuer at {cuer}; build it first")

    commands = {
        "cuer": [str(cuer), "-i", ADDRESS, "-c", BODY],
        "curl": ["curl", "-s", "-X", "POST", "-d", BODY, f"http://{ADDRESS}:{PORT}/CuerAutomation"],
        "cuer -h": [str(cuer), "-h"],
        "/bin/true": ["/bin/true"],
    }
    with tempfile.TemporaryDirectory(prefix="cuer-bench-") as folder:
        server = start_stand_in(pathlib.Path(folder))
        try:
            for name in ("cuer", "curl"):
                _, result = timed(commands[name])
                if ANSWER.encode() not in result.stdout:
                    sys.exit(f"{name} got no answer: {result.stdout!r}")
            times = {name: [] for name in commands}
            ratios = []
            for run in range(options.runs):
                order = ["cuer", "curl"] if run % 2 == 0 else ["curl", "cuer"]
                pair = {}
                for name in order:
                    pair[name], _ = timed(commands[name])
                    times[name].append(pair[name])
                ratios.append(pair["cuer"] / pair["curl"])
                for name in ("cuer -h", "/bin/true"):
                    times[name].append(timed(commands[name])[0])
        finally:
            server.kill()
            server.wait()

    print(f"runs: {options.runs}")
    for name, values in times.items():
        print(f"{name:10s} median {statistics.median(values) * 1000:7.2f} ms   "
              f"min {min(values) * 1000:7.2f} ms")
    median_cuer = statistics.median(times["cuer"])
    median_curl = statistics.median(times["curl"])
    print(f"ratio of medians cuer/curl: {median_cuer / median_curl:.2f}")
    print(f"median of per-run ratios:   {statistics.median(ratios):.2f}")


if __name__ == "__main__":
    main()
