#!/usr/bin/env python3
"""Writes into a lossy simulated recorder, one after the other, and counts how
they ended: `bootkiv-cli write` of a 6 KB image into
`bootkiv-sim --loss P --upload-loss P` (the bootloader link's loss and the
upload's), a fresh simulator with its own store for every four writes (a
recorder has four free slots), seeds from --seed on.

A wrong result is a write that said ok while the store did not grow (a stale
list taken for the new one), or a login-refused (the password is right).

    bench/soak/loss_soak.py BUILD_DIR [--writes 200] [--loss 0.05] [--seed 1]
                            [--retries N]

Prints a line per failed write and the tally; exits 1 when a result was wrong.
Run it inside a private network namespace where other runs share the machine:
    unshare -n bash -c 'ip link set lo up; bench/soak/loss_soak.py build'
"""
import argparse
import collections
import json
import os
import subprocess
import sys
import tempfile
import time


def start_sim(sim, store, loss, seed):
    proc = subprocess.Popen(
        [sim, "--port", "0", "--loss", str(loss), "--upload-loss", str(loss), "--seed", str(seed),
         "--store", store],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()  # "udp 127.0.0.1:PORT" once it listens
    if not line.startswith("udp"):
        proc.kill()
        sys.exit("the simulator did not start: %r" % line)
    return proc, line.strip().rsplit(":", 1)[1]


def stored(store):
    return sum(1 for name in os.listdir(store) if name.startswith("slot") and name.endswith(".tfw"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--writes", type=int, default=200)
    ap.add_argument("--loss", type=float, default=0.05)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--retries", type=int, default=None, help="passed on when given")
    a = ap.parse_args()
    cli = os.path.join(a.build, "tools", "bootkiv-cli")
    sim = os.path.join(a.build, "tools", "bootkiv-sim")
    work = tempfile.mkdtemp(prefix="soak-")
    env = dict(os.environ, BOOTKIV_PASSWORD="123456", XDG_CONFIG_HOME=work, HOME=work)
    with open(os.path.join(work, "img"), "wb") as f:
        f.write(os.urandom(6144))
    tfw = os.path.join(work, "soak.tfw")
    subprocess.run([cli, "pack", "--image", os.path.join(work, "img"), "-o", tfw, "SYSTEM=DSP1", "PROGRAM=Soak",
                    "CRC=0", "VRS=01000000"], check=True, stdout=subprocess.DEVNULL, env=env)
    tally = collections.Counter()
    retried = 0
    wrong = 0
    seconds = []
    proc = None
    try:
        for k in range(a.writes):
            if k % 4 == 0:
                if proc:
                    proc.kill()
                    proc.wait()
                store = os.path.join(work, "store%d" % k)
                proc, port = start_sim(sim, store, a.loss, a.seed + k // 4)
                have = 0
            args = [cli, "write", tfw, "--ip", "127.0.0.1", "--port", port, "--json", "--quiet"]
            if a.retries is not None:
                args += ["--retries", str(a.retries)]
            start = time.monotonic()
            run = subprocess.run(args, capture_output=True, text=True, env=env)
            seconds.append(time.monotonic() - start)
            result = [json.loads(l) for l in run.stdout.splitlines() if '"type":"result"' in l]
            r = result[-1] if result else {"ok": False, "error": "no-result"}
            code = "ok" if r.get("ok") else r.get("error", "?")
            tally[code] += 1
            if r.get("lostTries"):
                retried += 1
            now = stored(store)
            if code == "ok" and now <= have:
                wrong += 1
                print("write %d: ok, but nothing new was stored" % (k + 1))
            if code == "login-refused":
                wrong += 1
            if code != "ok":
                print("write %d: %s: %s (lost tries: %s)" % (k + 1, code, r.get("message"),
                                                           [t["error"] for t in r.get("lostTries", [])]))
            have = now
    finally:
        if proc:
            proc.kill()
            proc.wait()
    seconds.sort()
    print("loss %.3f each way, seeds %d-%d, %d writes, retries %s: %s; %d retried; %d wrong; "
          "%.2f s median, %.2f s slowest" %
          (a.loss, a.seed, a.seed + (a.writes - 1) // 4, a.writes,
           "default" if a.retries is None else a.retries,
           ", ".join("%s %d" % kv for kv in sorted(tally.items(), key=lambda kv: -kv[1])), retried, wrong,
           seconds[len(seconds) // 2], seconds[-1]))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
