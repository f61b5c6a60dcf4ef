#!/usr/bin/env python3
"""CPU cost of an idle utility: bootkiv-cli console holding an open session with
bootkiv-sim for a while, measured with getrusage, as a percentage of one core.

Usage: idle_cost.py BUILD_DIR [--seconds N] [--link pty|net|both] [--runs R]
                    [--other BUILD_DIR] [--cpus A,B]

--runs repeats each measurement and reports the median and the range. --other
measures a second build (an older one, say) in the same run, the two taking
turns, for a ratio side by side. --cpus pins the simulator to CPU A and the
console to CPU B (taskset).
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import threading
import time


def measure(build, seconds, link, cpus):
    cli = os.path.join(build, "tools", "bootkiv-cli")
    sim_bin = os.path.join(build, "tools", "bootkiv-sim")
    pin_sim = ["taskset", "-c", str(cpus[0])] if cpus else []
    pin_cli = ["taskset", "-c", str(cpus[1])] if cpus else []

    sim = subprocess.Popen(pin_sim + [sim_bin, "--port", "0", "--serial-pty"], stdout=subprocess.PIPE, text=True)
    udp = sim.stdout.readline().split()[1]
    pty = sim.stdout.readline().split()[1]
    port = int(udp.rsplit(":", 1)[1])
    env = dict(os.environ, BOOTKIV_COM9=pty)
    if link == "pty":
        command = "CONNECT0009\n"
    else:
        local = 20000 + (os.getpid() + int(time.time())) % 20000
        command = "NETCONNECT 0100007f %02x%02x %02x%02x 123456\n" % (port & 255, port >> 8, local & 255, local >> 8)

    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    console = subprocess.Popen(pin_cli + [cli, "console"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                               text=True)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(console.stdout), daemon=True)
    reader.start()
    start = time.monotonic()
    console.stdin.write(command)
    console.stdin.flush()
    time.sleep(seconds)
    console.stdin.close()
    console.wait()
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    sim.terminate()
    sim.wait()
    reader.join(timeout=1)

    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    connected = any("@CONNECTED" in l for l in lines)
    dropped = [l.strip() for l in lines if "@DISCONNECTED" in l]
    print("%s, link %s: %.1f s wall, %.3f s CPU = %.3f %% of one core; connected: %s; disconnects: %d"
          % (build, link, wall, cpu, 100.0 * cpu / wall, connected, len(dropped)), file=sys.stderr)
    return 100.0 * cpu / wall, connected


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--link", choices=["pty", "net", "both"], default="pty")
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--other", help="a second build directory measured in the same run")
    ap.add_argument("--cpus", help="two CPUs: the simulator's, then the console's")
    args = ap.parse_args()
    cpus = [int(c) for c in args.cpus.split(",")] if args.cpus else None
    builds = [args.build] + ([args.other] if args.other else [])
    links = ["pty", "net"] if args.link == "both" else [args.link]
    shares = {}
    ok = True
    for _ in range(args.runs):
        for link in links:
            for build in builds:
                share, connected = measure(build, args.seconds, link, cpus)
                ok = ok and connected
                shares.setdefault((link, build), []).append(share)
    print("| Link | Build | Share of one core, median (min-max) over %d run(s) of %.0f s |" % (args.runs, args.seconds))
    print("|---|---|---|")
    for link in links:
        for build in builds:
            s = shares[(link, build)]
            print("| %s | %s | %.3f %% (%.3f-%.3f) |" % (link, build, statistics.median(s), min(s), max(s)))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
