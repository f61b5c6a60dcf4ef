#!/usr/bin/env python3
"""COM write throughput over a pty: bootkiv-cli write --serial into bootkiv-sim
--serial-pty, without loss and with the simulator's write loss (blocks and
their acknowledgements only), several seeds, reported beside the 5120 B/s that
one 256-byte block per 50 ms allows.

The simulator's --verbose lines are time-stamped as they arrive (it flushes each
line), which gives when each block reached the recorder. Throughput is counted
from the first block to the one that completed the image: (blocks - 1) * 256
bytes over that time, which is what the 50 ms pacing bounds at 5120 B/s (the
stamps carry a few milliseconds of jitter from the pty and the pipe, which a
span of over ten seconds makes small). With --spacing one more write per case
runs the command line under strace, whose stamps of its own writes show how
far apart the blocks left (the pacing allows no less than 50 ms); strace slows
the command a little, and those runs are not counted in the throughput.

Usage: com_write_bench.py BUILD_DIR [--other-cli PATH] [--seeds N] [--kib K]
           [--losses 0,0.05] [--cpus 2,3] [--spacing] [--json FILE]

--other-cli runs a second bootkiv-cli (an older build, say) against the same
simulator in the same run, for a ratio side by side. --cpus pins the simulator
to the first CPU and the command line to the second (taskset).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BLOCK = 256
BOUND = BLOCK / 0.050  # B/s


def pack(cli, folder, kib):
    image = os.path.join(folder, "image.bin")
    with open(image, "wb") as f:
        f.write(bytes((i * 131 + i // 256) & 0xFF for i in range(kib * 1024)))
    out = os.path.join(folder, "bench.tfw")
    subprocess.run([cli, "pack", "--image", image, "-o", out, "SYSTEM=DSP1", "PROGRAM=Bench", "CRC=0",
                    "VRS=01000000"], check=True, stdout=subprocess.DEVNULL)
    return out, os.path.getsize(out)


def one_write(cli, sim_bin, tfw, size, loss, seed, cpus, folder, trace=None):
    pin_sim = ["taskset", "-c", str(cpus[0])] if cpus else []
    pin_cli = ["taskset", "-c", str(cpus[1])] if cpus else []
    # Under strace, each write of the command line is stamped where it happens.
    if trace:
        pin_cli = ["strace", "-ttt", "-e", "trace=write", "-o", trace] + pin_cli
    args = pin_sim + [sim_bin, "--port", "0", "--serial-pty", "--verbose", "--seed", str(seed)]
    if loss > 0:
        args += ["--write-loss", str(loss)]
    sim = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        sim.stdout.readline()  # udp ...
        pty = sim.stdout.readline().split()[1]
        blocks = []  # (time, block number) of each block that reached the recorder
        lost = [0]  # blocks the write loss took on the way in
        stored = [None]

        def read_log():
            for line in sim.stderr:
                now = time.monotonic()
                if "serial: write block lost on the way in" in line:
                    lost[0] += 1
                elif "serial: write block " in line:
                    number = int(line.split("serial: write block ")[1].split()[0])
                    blocks.append((now, number))
                    if ", the last: " in line and stored[0] is None:
                        stored[0] = now

        reader = threading.Thread(target=read_log, daemon=True)
        reader.start()
        env = dict(os.environ, XDG_CONFIG_HOME=folder, HOME=folder)
        # The command's output goes to a file: this process only waits meanwhile,
        # so the reader above stamps each line as it comes.
        with tempfile.TemporaryFile("w+") as out:
            start = time.monotonic()
            run = subprocess.run(pin_cli + [cli, "write", tfw, "--serial", pty], env=env, stdout=out,
                                 stderr=subprocess.STDOUT, timeout=600)
            wall = time.monotonic() - start
            out.seek(0)
            output = out.read()
    finally:
        sim.terminate()
        sim.wait()
    reader.join(timeout=2)
    total = (size + BLOCK - 1) // BLOCK
    ok = run.returncode == 0 and stored[0] is not None
    result = {"ok": ok, "wall": wall, "sent": len(blocks) + lost[0], "blocks": total}
    if ok and blocks:
        span = stored[0] - blocks[0][0]
        result["throughput"] = (total - 1) * BLOCK / span
    else:
        result["error"] = output.strip().splitlines()[-1:] or ["no output"]
    return result


def send_spacing(trace):
    """Milliseconds between the command line's writes of consecutive blocks
    (frames that begin 0x80 0xC5), from its strace log."""
    stamps = []
    with open(trace) as f:
        for line in f:
            if 'write(' in line and '"\\200\\305' in line:
                stamps.append(float(line.split()[0]))
    return [1000 * (b - a) for a, b in zip(stamps, stamps[1:])]


def summary(values):
    if not values:
        return "-"
    return "%.0f (%.0f-%.0f)" % (statistics.median(values), min(values), max(values))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--other-cli", help="a second bootkiv-cli to run side by side")
    ap.add_argument("--seeds", type=int, default=5)
    ap.add_argument("--kib", type=int, default=64)
    ap.add_argument("--losses", default="0,0.05")
    ap.add_argument("--cpus", help="two CPUs: the simulator's, then the command line's")
    ap.add_argument("--json")
    ap.add_argument("--spacing", action="store_true",
                    help="one more write per contender and loss under strace, for the spacing of the sends")
    args = ap.parse_args()
    cli = os.path.join(args.build, "tools", "bootkiv-cli")
    sim_bin = os.path.join(args.build, "tools", "bootkiv-sim")
    cpus = [int(c) for c in args.cpus.split(",")] if args.cpus else None
    contenders = [("this build", cli)] + ([("other", args.other_cli)] if args.other_cli else [])
    runs = []
    with tempfile.TemporaryDirectory() as folder:
        tfw, size = pack(cli, folder, args.kib)
        for loss in [float(x) for x in args.losses.split(",")]:
            for seed in range(1, args.seeds + 1):
                for name, program in contenders:
                    r = one_write(program, sim_bin, tfw, size, loss, seed, cpus, folder)
                    r.update(contender=name, loss=loss, seed=seed)
                    runs.append(r)
                    print("%-10s loss %.2f seed %d: %s" % (name, loss, seed, json.dumps(r)), file=sys.stderr)
        spacing = {}
        if args.spacing:
            if subprocess.run(["sh", "-c", "command -v strace"], stdout=subprocess.DEVNULL).returncode != 0:
                print("installing strace (Debian package) for --spacing", file=sys.stderr)
                subprocess.run(["apt-get", "install", "-y", "-qq", "strace"], check=True)
            for loss in [float(x) for x in args.losses.split(",")]:
                for name, program in contenders:
                    trace = os.path.join(folder, "trace")
                    one_write(program, sim_bin, tfw, size, loss, 1, cpus, folder, trace)
                    spacing[(loss, name)] = send_spacing(trace)
        print("file: %d bytes (%d blocks); bound %.0f B/s" % (size, (size + BLOCK - 1) // BLOCK, BOUND))
        print("| Contender | Write loss | Done | Throughput B/s, median (min-max) | Share of 5120 B/s | "
              "Blocks sent / needed | Sends apart, ms: min / median | Command wall s |")
        print("|---|---|---|---|---|---|---|---|")
        for loss in [float(x) for x in args.losses.split(",")]:
            for name, _ in contenders:
                rs = [r for r in runs if r["loss"] == loss and r["contender"] == name]
                done = [r for r in rs if r["ok"]]
                tp = [r["throughput"] for r in done]
                share = "%.1f %%" % (100 * statistics.median(tp) / BOUND) if tp else "-"
                sent = summary([r["sent"] for r in done])
                apart = spacing.get((loss, name))
                print("| %s | %.0f %% | %d/%d | %s | %s | %s / %d | %s | %s |" % (
                    name, 100 * loss, len(done), len(rs), summary(tp), share, sent, rs[0]["blocks"],
                    "%.2f / %.2f" % (min(apart), statistics.median(apart)) if apart else "-",
                    summary([r["wall"] for r in done])))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(runs, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
