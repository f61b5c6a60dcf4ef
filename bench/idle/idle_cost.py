#!/usr/bin/env python3
"""CPU cost of an idle utility: bootkiv-cli console holding an open session with
bootkiv-sim for a while, measured with getrusage, as a percentage of one core.

Usage: idle_cost.py BUILD_DIR [--seconds N] [--link pty|net]
"""
import argparse
import os
import resource
import subprocess
import sys
import threading
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--link", choices=["pty", "net"], default="pty")
    args = ap.parse_args()
    cli = os.path.join(args.build, "tools", "bootkiv-cli")
    sim_bin = os.path.join(args.build, "tools", "bootkiv-sim")

    sim = subprocess.Popen([sim_bin, "--port", "0", "--serial-pty"], stdout=subprocess.PIPE, text=True)
    udp = sim.stdout.readline().split()[1]
    pty = sim.stdout.readline().split()[1]
    port = int(udp.rsplit(":", 1)[1])
    env = dict(os.environ, BOOTKIV_COM9=pty)
    if args.link == "pty":
        command = "CONNECT0009\n"
    else:
        local = 20000 + os.getpid() % 20000
        command = "NETCONNECT 0100007f %02x%02x %02x%02x 123456\n" % (port & 255, port >> 8, local & 255, local >> 8)

    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    console = subprocess.Popen([cli, "console"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(console.stdout), daemon=True)
    reader.start()
    start = time.monotonic()
    console.stdin.write(command)
    console.stdin.flush()
    time.sleep(args.seconds)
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
    print("link %s: %.1f s wall, %.3f s CPU = %.2f %% of one core; connected: %s; disconnects: %d"
          % (args.link, wall, cpu, 100.0 * cpu / wall, connected, len(dropped)))
    return 0 if connected else 1


if __name__ == "__main__":
    sys.exit(main())
