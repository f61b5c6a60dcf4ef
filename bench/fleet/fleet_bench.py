#!/usr/bin/env python3
"""One image written to many simulated recorders at once: bootkiv-cli write of a
1 MiB image (packed by bootkiv-cli pack) to 1, 5 and 20 recorders of one
bootkiv-sim --count N on loopback, and to 20 of which one refuses the write;
then bootkiv-cli list on 1 and 20 recorders, whose held sessions show the
command line's own CPU while it holds them. Reports wall time, total bytes
per second written, the CPU (user + sys) of the bootkiv-cli process itself,
from os.wait4, as seconds and as a share of one core over the wall time, its
peak thread count (its /proc/PID/task sampled every 2 ms) and its peak
resident memory (ru_maxrss), and the simulator's CPU over its whole life
(its start and the run); the median and min-max over the seeds.

Usage: fleet_bench.py BUILD_DIR [--seeds N] [--cases LIST] [--size BYTES]
                      [--sim-cpus LIST] [--cli-cpus LIST] [--fault-target K]
                      [--job write|list] [--timeout S] [--before DIR]

--before DIR runs DIR's bootkiv-cli (another build, say the main branch's)
beside BUILD_DIR's in every case and seed, one after the other against the
same simulator build (BUILD_DIR's), so the two compare side by side.

Each seed makes its own image (random bytes from the seed) and runs every case
against a fresh simulator (--seed SEED), the cases taking turns, so the ratios
compare runs side by side. The simulator and the command line are pinned
(taskset) to CPUs of their own. The failing recorder gets --refuse-write 2 (no
free space) by --fault-target K; that case passes only with exit status 1, the
failure named on K's line of the summary and the other 19 done. Any other case
passes with exit status 0 and every recorder done. Loopback only; the
simulator's default password comes from a file (never the command line).
"""
import argparse
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PASSWORD = "123456"  # bootkiv-sim's default
HEADER = 2048  # the tag block in front of the image


def start_sim(sim, count, seed, cpus, fault, work, timeout=10.0):
    args = ["taskset", "-c", cpus, sim, "--count", str(count), "--port", "0", "--seed", str(seed)]
    if fault is not None:
        args += ["--fault-target", str(fault), "--refuse-write", "2"]
    log = open(os.path.join(work, "sim.err"), "w")
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=log, text=True)
    log.close()
    targets = []
    deadline = time.monotonic() + timeout
    while len(targets) < count and time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        if line.startswith("udp "):
            targets.append(line.split()[1])
    if len(targets) < count:
        stop(proc)
        sys.exit("bootkiv-sim printed %d of %d udp lines" % (len(targets), count))
    return proc, targets


def stop(proc):
    """Ends the simulator; returns its CPU (user + sys) s over its whole life."""
    proc.send_signal(signal.SIGINT)
    killer = threading.Timer(5, proc.kill)
    killer.start()
    _, _, usage = os.wait4(proc.pid, 0)
    killer.cancel()
    return usage.ru_utime + usage.ru_stime


def peak_threads(pid, done, peak):
    """Samples the process's thread count until done is set; keeps the largest."""
    while not done.is_set():
        try:
            peak[0] = max(peak[0], len(os.listdir("/proc/%d/task" % pid)))
        except OSError:
            return
        done.wait(0.002)


def run_cli(args, cpus, env, work, timeout):
    """Runs bootkiv-cli pinned; returns exit status, wall s, its own CPU s,
    output, peak threads and peak resident memory in MB."""
    out_path = os.path.join(work, "cli.out")
    with open(out_path, "w") as out:
        start = time.monotonic()
        # taskset executes the command line in its own process: wait4 sees its rusage.
        proc = subprocess.Popen(["taskset", "-c", cpus] + args, stdout=out, stderr=subprocess.STDOUT, env=env)
        killer = threading.Timer(timeout, proc.kill)
        killer.start()
        done, peak = threading.Event(), [0]
        sampler = threading.Thread(target=peak_threads, args=(proc.pid, done, peak))
        sampler.start()
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        done.set()
        sampler.join()
        killer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
    with open(out_path, errors="replace") as f:
        output = f.read()
    return proc.returncode, wall, usage.ru_utime + usage.ru_stime, output, peak[0], usage.ru_maxrss / 1024


def summary(output, targets):
    """Each target's result and reason from the summary's "Target Result Reason" rows."""
    rows = {}
    for line in output.splitlines():
        for t in targets:
            m = re.match(re.escape(t) + r"\s+(ok|failed)\b\s*(.*)$", line)
            if m:
                rows[t] = (m.group(1), m.group(2).strip())
    return rows


def message(output, target):
    """The command line's own line about target's failure, if it printed one."""
    for line in output.splitlines():
        if line.startswith("bootkiv-cli ") and (": %s: " % target) in line:
            return line.split(": ", 2)[2]
    return ""


def median_range(values, fmt):
    if not values:
        return "-"
    text = fmt % statistics.median(values)
    if len(values) > 1:
        text += " (" + fmt % min(values) + "–" + fmt % max(values) + ")"
    return text


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("build")
    p.add_argument("--seeds", type=int, default=3)
    p.add_argument("--cases", default="1,5,20,20-fail,list-1,list-20",
                   help="N (write to N), N-fail (one of N refuses), list-N (list on N)")
    p.add_argument("--size", type=int, default=1 << 20, help="image bytes")
    p.add_argument("--sim-cpus", default="2,3")
    p.add_argument("--cli-cpus", default="4")
    p.add_argument("--fault-target", type=int, default=7, help="the failing recorder of N-fail (0-based)")
    p.add_argument("--job", choices=["write", "list"], default="write", help="the job of the N cases")
    p.add_argument("--timeout", type=float, default=300.0, help="a run's limit, s")
    p.add_argument("--before", help="another build whose bootkiv-cli runs beside BUILD_DIR's")
    a = p.parse_args()

    sim = os.path.join(a.build, "tools", "bootkiv-sim")
    clis = [("after" if a.before else "", os.path.join(a.build, "tools", "bootkiv-cli"))]
    if a.before:
        clis.insert(0, ("before", os.path.join(a.before, "tools", "bootkiv-cli")))
    for tool in [sim] + [c for _, c in clis]:
        if not os.access(tool, os.X_OK):
            sys.exit("no %s (build bootkiv-cli and bootkiv-sim)" % tool)
    if not shutil.which("taskset"):
        sys.exit("taskset is missing (Debian package util-linux)")

    cases = []
    for c in a.cases.split(","):
        m = re.fullmatch(r"(list-)?(\d+)(-fail)?", c)
        if not m:
            sys.exit("bad case %r" % c)
        job = "list" if m.group(1) else a.job
        cases.append((c, job, int(m.group(2)), bool(m.group(3))))

    work = tempfile.mkdtemp(prefix="fleet-bench-")
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work)
    env.pop("BOOTKIV_PASSWORD", None)
    password = os.path.join(work, "pw.txt")
    with open(os.open(password, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
        f.write(PASSWORD + "\n")

    results = {(c[0], b): [] for c in cases for b, _ in clis}
    failures = []
    try:
        for seed in range(1, a.seeds + 1):
            image = os.path.join(work, "image.bin")
            tfw = os.path.join(work, "image.tfw")
            with open(image, "wb") as f:
                f.write(random.Random(seed).randbytes(a.size))
            subprocess.run([clis[-1][1], "pack", "--image", image, "-o", tfw, "--force", "SYSTEM=DSP1", "PROGRAM=Bench",
                            "CRC=0", "VRS=01000000"], check=True, stdout=subprocess.DEVNULL, env=env)
            file_bytes = os.path.getsize(tfw)
            for (name, job, count, failing), (build, cli) in [(c, b) for c in cases for b in clis]:
                fault = a.fault_target if failing else None
                if fault is not None and fault >= count:
                    sys.exit("--fault-target %d is not among %d recorders" % (fault, count))
                proc, targets = start_sim(sim, count, seed, a.sim_cpus, fault, work)
                try:
                    args = [cli, job] + ([tfw] if job == "write" else [])
                    if count == 1:  # the single job's form, which every build takes
                        address, port = targets[0].rsplit(":", 1)
                        args += ["--ip", address, "--port", port]
                    else:
                        for t in targets:
                            args += ["--ip", t]
                    args += ["--password-file", password]
                    rc, wall, cpu, output, threads, rss = run_cli(args, a.cli_cpus, env, work, a.timeout)
                finally:
                    sim_cpu = stop(proc)
                rows = summary(output, targets) if count > 1 else {}
                if count == 1 and rc == 0:
                    rows = {targets[0]: ("ok", "")}
                done = sum(1 for t in targets if rows.get(t, ("", ""))[0] == "ok")
                expect_rc = 1 if failing else 0
                good = rc == expect_rc and done == count - (1 if failing else 0)
                reason = ""
                if failing:
                    bad = targets[fault]
                    result, reason = rows.get(bad, ("", ""))
                    good = good and result == "failed" and reason != ""
                    if message(output, bad):
                        reason += " (\"%s\")" % message(output, bad)
                if not good:
                    tail = "\n".join(output.splitlines()[-8:])
                    failures.append("seed %d %s %s: exit %d, %d/%d done\n%s" %
                                    (seed, name, build, rc, done, count, tail))
                written = done * file_bytes if job == "write" else 0
                results[(name, build)].append({"wall": wall, "cpu": cpu, "rate": written / wall, "done": done,
                                               "count": count, "good": good, "reason": reason, "rc": rc,
                                               "threads": threads, "rss": rss, "sim_cpu": sim_cpu})
                print("seed %d %-8s %-6s exit %d  %3d/%-3d done  %6.2f s  CPU %.3f s (%.2f %%)  "
                      "threads %d  RSS %.1f MB  sim CPU %.3f s%s" %
                      (seed, name, build, rc, done, count, wall, cpu, 100 * cpu / wall, threads, rss, sim_cpu,
                       "  failed: " + reason if reason else ""), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    # Each case's wall time against one recorder's of the same job, seed by seed.
    single = {job: name for name, job, count, failing in cases if count == 1 and not failing}
    print()
    print("| Case | Runs as expected | Wall, s | Wall / 1 recorder's | Written, MB/s (all recorders) | CLI CPU, s | "
          "CLI CPU, % of one core | CLI peak threads | CLI peak RSS, MB | Simulator CPU, s |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for (name, job, count, failing), (build, _) in [(c, b) for c in cases for b in clis]:
        rs = results[(name, build)]
        ratios = ([r["wall"] / b["wall"] for r, b in zip(rs, results[(single[job], build)])]
                  if job in single else [])
        label = "%s %d%s%s" % (job, count, ", one refuses" if failing else "", ", " + build if build else "")
        print("| %s | %d/%d | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            label, sum(r["good"] for r in rs), len(rs), median_range([r["wall"] for r in rs], "%.2f"),
            median_range(ratios, "%.2f"), median_range([r["rate"] / 1e6 for r in rs], "%.2f") if job == "write"
            else "-", median_range([r["cpu"] for r in rs], "%.3f"),
            median_range([100 * r["cpu"] / r["wall"] for r in rs], "%.2f"),
            median_range([r["threads"] for r in rs], "%d"), median_range([r["rss"] for r in rs], "%.1f"),
            median_range([r["sim_cpu"] for r in rs], "%.3f")))
    for (name, job, count, failing), (build, _) in [(c, b) for c in cases for b in clis]:
        if failing:
            for r in results[(name, build)]:
                print("%s: exit %d, failing recorder's reason: %s" % (name, r["rc"], r["reason"] or "(none)"))
    if failures:
        print("\nRuns not as expected:\n" + "\n\n".join(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
