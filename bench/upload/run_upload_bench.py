#!/usr/bin/env python3
"""Upload benchmark: our file sender and three TFTP clients through one UDP link emulator.

Everything runs on 127.0.0.1, each upload through its own udp_link_emulator.

Usage: run_upload_bench.py BUILD_DIR [options]   (--help lists them)

For every profile, file size, seed and contender it starts a receiver (for
our sender bootkiv-sim, which it greets as the engine does; for TFTP a server),
an emulator in front of it and the client, waits for the client (at most
--timeout seconds), and reads the datagram counts from the emulator. The file
is the same for all: a tag header made by bootkiv-cli pack (the simulator
stores only a file whose header checks out), then random bytes. It prints
a Markdown table: median and min-max over the seeds of the seconds (the
client process's wall time), the goodput, the datagrams the client sent
against those the file needs, and the sender's CPU time (the TFTP client's
process from wait4; for ours the sender thread's own, from upload_driver),
with the two bounds of each link.

It installs nothing. The TFTP contenders need Debian's tftp-hpa (client tftp),
atftp (client atftp) and atftpd (server; tftpd-hpa's in.tftpd is taken when
atftpd is missing, but it grants no window size). A contender whose program
is missing is skipped, and so is every TFTP contender without a server. The
TFTP retransmission time-out is 1 s for clients and server (--rexmt), the
shortest they take; Debian's default is 5 s. The server runs in the
foreground as a child with its own root under a temporary folder, and is
stopped with everything else on the way out.

The benchmark reports; it asserts nothing about speed. The exit status is 0
unless the tools could not be run at all.
"""
import argparse
import concurrent.futures
import grp
import json
import os
import pwd
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1 << 20
PACKET = 256          # file bytes per datagram of our sender
HEADERS = 34          # IPv4 20 + UDP 8 + our data header 6

# name: (label, rate bits/s, one-way delay us, loss each way, mean burst length in datagrams)
PROFILES = {
    "lan": ("LAN, 100 Mbit/s, 0.5 ms RTT", 100_000_000, 250, 0.0, 1),
    "field": ("field, 10 Mbit/s, 20 ms RTT", 10_000_000, 10_000, 0.0, 1),
    "field-loss": ("field, 1 % loss each way", 10_000_000, 10_000, 0.01, 1),
    "field-burst": ("field, 3 % loss in bursts of 8", 10_000_000, 10_000, 0.03, 8),
    # Not in the default run: the slow link of the end-to-end write figures.
    "slow": ("slow, 1 Mbit/s, 20 ms RTT", 1_000_000, 10_000, 0.0, 1),
}
DEFAULT_PROFILES = ["lan", "field", "field-loss", "field-burst"]
QUEUE_BYTES = 65536   # tail-drop limit of each direction's queue

CONTENDERS = ["ours", "tftp-hpa", "atftp-256x4", "atftp-1428x16"]
LABELS = {
    "ours": "UdpSender (ours)",
    "tftp-hpa": "tftp-hpa, 512 B lockstep",
    "atftp-256x4": "atftp, blksize 256, windowsize 4",
    "atftp-1428x16": "atftp, blksize 1428, windowsize 16",
}
BLOCK = {"tftp-hpa": 512, "atftp-256x4": 256, "atftp-1428x16": 1428}
WINDOW = {"atftp-256x4": 4, "atftp-1428x16": 16}

children = set()
children_lock = threading.Lock()
interrupted = False  # set by a signal: no child is started any more


def spawn(args, **kw):
    with children_lock:
        if interrupted:
            raise RuntimeError("interrupted")
        p = subprocess.Popen(args, **kw)
        children.add(p)
    return p


def reap(p):
    with children_lock:
        children.discard(p)


def stop_all(interrupt=False):
    global interrupted
    with children_lock:
        interrupted = interrupted or interrupt
        left = list(children)
    for p in left:
        if p.poll() is None:
            p.terminate()
    for p in left:
        try:
            p.wait(timeout=3)
        except subprocess.TimeoutExpired:
            p.kill()


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def udp_bound(port):
    """True once some socket is bound to 127.0.0.1:port (from /proc/net/udp)."""
    want = "0100007F:%04X" % port
    try:
        with open("/proc/net/udp") as f:
            return any(line.split()[1] == want for line in f.readlines()[1:])
    except OSError:
        return True


def wait_bound(port, proc, limit=3.0):
    end = time.monotonic() + limit
    while time.monotonic() < end and proc.poll() is None:
        if udp_bound(port):
            return True
        time.sleep(0.01)
    return False


def stop(p, read_stdout=False):
    """Ends a child started with stdout=PIPE and returns what it printed."""
    if p.poll() is None:
        p.terminate()
    try:
        out = p.communicate(timeout=5)[0] if read_stdout else None
    except subprocess.TimeoutExpired:
        p.kill()
        out = p.communicate()[0] if read_stdout else None
    reap(p)
    return out or ""


def key_values(line):
    return dict(item.split("=", 1) for item in line.split()[1:] if "=" in item)


def find_tools(build):
    tools = {
        "emulator": os.path.join(build, "bench", "upload", "udp_link_emulator"),
        "driver": os.path.join(build, "bench", "upload", "upload_driver"),
        "sim": os.path.join(build, "tools", "bootkiv-sim"),
        "cli": os.path.join(build, "tools", "bootkiv-cli"),
        "tftp": shutil.which("tftp"),
        "atftp": shutil.which("atftp"),
        "atftpd": shutil.which("atftpd") or shutil.which("atftpd", path="/usr/sbin"),
        "in.tftpd": shutil.which("in.tftpd") or shutil.which("in.tftpd", path="/usr/sbin"),
    }
    return tools


def make_file(tools, size, folder):
    """A firmware file of size bytes: a tag header, as the simulator checks one, then random bytes."""
    image = os.path.join(folder, "image-%d.bin" % size)
    path = os.path.join(folder, "upload-%d.tfw" % size)
    with open(image, "wb") as f:
        f.write(random.Random(size).randbytes(size - 2048))
    subprocess.run([tools["cli"], "pack", "--image", image, "-o", path, "SYSTEM=BENCH", "PROGRAM=RANDOM", "CRC=0",
                    "VRS=01000200"], check=True, stdout=subprocess.DEVNULL)
    os.remove(image)
    if os.path.getsize(path) != size:
        raise RuntimeError("bootkiv-cli pack wrote %d bytes, not %d" % (os.path.getsize(path), size))
    return path


class Receiver:
    """Our sender's peer: the recorder simulator, which stores the upload once it is whole."""

    def __init__(self, tools, workdir):
        self.log = os.path.join(workdir, "sim.log")
        with open(self.log, "w") as log:
            self.proc = spawn([tools["sim"], "--port", "0", "--verbose"], stdout=subprocess.PIPE, stderr=log,
                              text=True)
        self.port = int(self.proc.stdout.readline().split()[1].rsplit(":", 1)[1])

    def finish(self):
        """Stops it; True when it stored the upload."""
        stop(self.proc, read_stdout=True)
        with open(self.log) as f:
            return any("upload complete, stored in slot" in line for line in f)


class TftpServer:
    def __init__(self, tools, workdir, rexmt):
        self.root = os.path.join(workdir, "root")
        os.makedirs(self.root)
        # The server may drop to another user; it writes the uploads here.
        os.chmod(self.root, 0o777)
        self.port = free_port()
        user = pwd.getpwuid(os.getuid()).pw_name
        group = grp.getgrgid(os.getgid()).gr_name
        if tools["atftpd"]:
            args = [tools["atftpd"], "--daemon", "--no-fork", "--port", str(self.port), "--bind-address",
                    "127.0.0.1", "--user", user, "--group", group, "--retry-timeout", str(rexmt),
                    "--logfile", os.path.join(workdir, "atftpd.log"), self.root]
        else:
            args = [tools["in.tftpd"], "--foreground", "--listen", "--address", "127.0.0.1:%d" % self.port,
                    "--create", "--secure", "--user", user, self.root]
        self.proc = spawn(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_bound(self.port, self.proc):
            stop(self.proc)
            raise RuntimeError("the TFTP server did not start")

    def received(self, name):
        return os.path.join(self.root, name)

    def finish(self):
        stop(self.proc)


def files_equal(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def emulator_args(tools, profile, seed, server_port):
    _, rate, delay, loss, burst = PROFILES[profile]
    return [tools["emulator"], "--server", "127.0.0.1:%d" % server_port, "--port", "0", "--rate", str(rate),
            "--delay-us", str(delay), "--queue", str(QUEUE_BYTES), "--loss", str(loss), "--burst", str(burst),
            "--seed", str(seed), "--lifetime", "3600"]


def needed(contender, size):
    if contender == "ours":
        return 1 + (size + PACKET - 1) // PACKET  # the start datagram, then the packets
    # The request, then the blocks; a last block shorter than blksize (maybe empty) ends the transfer.
    return 1 + size // BLOCK[contender] + 1


def client_args(tools, contender, port, data_path, timeout, rexmt, sim_port):
    if contender == "ours":
        # The session greeting goes straight to the simulator; the upload through the emulator.
        return [tools["driver"], "upload", "--to", "127.0.0.1:%d" % port, "--file", data_path,
                "--timeout-ms", str(int(timeout * 1000)), "--greet", "127.0.0.1:%d" % sim_port], None
    if contender == "tftp-hpa":
        # Its retransmission time-out is set only from its own command prompt.
        script = "binary\nrexmt %d\nput %s upload.bin\nquit\n" % (rexmt, data_path)
        return [tools["tftp"], "127.0.0.1", str(port)], script
    return [tools["atftp"], "--put", "-l", data_path, "-r", "upload.bin", "--option",
            "blksize %d" % BLOCK[contender], "--option", "windowsize %d" % WINDOW[contender],
            "--tftp-timeout", str(rexmt), "127.0.0.1", str(port)], None


def run_client(args, stdin_text, timeout):
    """Runs a client to its end or the time-out: (seconds, cpu seconds, exit status, stdout, timed out)."""
    start = time.monotonic()
    p = spawn(args, stdin=subprocess.PIPE if stdin_text else subprocess.DEVNULL, stdout=subprocess.PIPE,
              stderr=subprocess.STDOUT)
    timed_out = []

    def expire():
        timed_out.append(True)
        p.kill()

    timer = threading.Timer(timeout, expire)
    timer.start()
    out = []
    reader = threading.Thread(target=lambda: out.append(p.stdout.read()), daemon=True)
    reader.start()
    if stdin_text:
        try:
            p.stdin.write(stdin_text.encode())
            p.stdin.close()
        except BrokenPipeError:
            pass
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.monotonic() - start
    timer.cancel()
    p.returncode = os.waitstatus_to_exitcode(status)
    reader.join(timeout=5)
    reap(p)
    text = out[0].decode(errors="replace") if out else ""
    return seconds, usage.ru_utime + usage.ru_stime, p.returncode, text, bool(timed_out)


def run_one(tools, profile, size, seed, contender, data_path, timeout, rexmt):
    workdir = tempfile.mkdtemp(prefix="upload-run-")
    server = receiver = emulator = None
    result = {"profile": profile, "size": size, "seed": seed, "contender": contender}
    try:
        if contender == "ours":
            receiver = Receiver(tools, workdir)
            port = receiver.port
        else:
            server = TftpServer(tools, workdir, rexmt)
            port = server.port
        emulator = spawn(emulator_args(tools, profile, seed, port), stdout=subprocess.PIPE, text=True)
        em_port = int(emulator.stdout.readline().split()[1].rsplit(":", 1)[1])
        args, script = client_args(tools, contender, em_port, data_path, timeout, rexmt, port)
        # Our driver ends itself at the time-out and says how far it got; the kill is the backstop.
        seconds, cpu, rc, text, timed_out = run_client(args, script, timeout + (5 if contender == "ours" else 0))
        stats = {}
        for line in stop(emulator, read_stdout=True).splitlines():
            if line.startswith("stats "):
                stats = key_values(line)
        emulator = None
        if contender == "ours":
            res = {}
            for line in text.splitlines():
                if line.startswith("result "):
                    res = key_values(line)
                    res["outcome"] = line.split()[1]
            stored = receiver.finish()
            receiver = None
            ok = res.get("outcome") == "success" and stored
            timed_out = timed_out or res.get("outcome") == "timeout"
            delivered = size if ok else min(size, int(res.get("confirmed", 0)))
            result["detail"] = res
            result["process_cpu"] = cpu
            # The sender thread's own time: the TFTP clients are one thread doing the transfer.
            cpu = float(res.get("thread_cpu_s", cpu))
        else:
            path = server.received("upload.bin")
            ok = rc == 0 and not timed_out and os.path.exists(path) and files_equal(path, data_path)
            delivered = size if ok else (min(size, os.path.getsize(path)) if os.path.exists(path) else 0)
            result["detail"] = {"rc": rc, "output": text.strip()[-300:]}
        result.update(ok=ok, timed_out=timed_out, seconds=seconds, cpu=cpu, delivered=delivered,
                      sent=int(stats.get("up_in", 0)), back=int(stats.get("down_in", 0)),
                      lost=int(stats.get("up_lost", 0)) + int(stats.get("down_lost", 0)),
                      dropped=int(stats.get("up_dropped", 0)) + int(stats.get("down_dropped", 0)),
                      late_max_us=float(stats.get("late_max_us", 0)), needed=needed(contender, size))
    except Exception as e:  # a run that could not be set up is reported, not fatal
        result.update(ok=False, error=str(e))
    finally:
        if emulator:
            stop(emulator, read_stdout=True)
        if receiver:
            stop(receiver.proc, read_stdout=True)
        if server:
            server.finish()
        shutil.rmtree(workdir, ignore_errors=True)
    return result


def flood(tools, emulator_extra, pps, count):
    sink = free_port()
    em = spawn([tools["emulator"], "--server", "127.0.0.1:%d" % sink, "--port", "0", "--lifetime", "600"]
               + emulator_extra, stdout=subprocess.PIPE, text=True)
    try:
        ep = em.stdout.readline().split()[1]
        r = subprocess.run([tools["driver"], "flood", "--to", ep, "--sink-port", str(sink), "--pps", str(pps),
                            "--count", str(count), "--size", str(PACKET + 6)],
                           capture_output=True, text=True, timeout=120)
        line = next((l for l in r.stdout.splitlines() if l.startswith("flood ")), "")
    finally:
        stats = next((l for l in stop(em, read_stdout=True).splitlines() if l.startswith("stats ")), "")
    return key_values(line), key_values(stats)


def fmt_range(values, f):
    values = sorted(values)
    med = statistics.median(values)
    if len(values) == 1 or values[0] == values[-1]:
        return f(med)
    return "%s (%s–%s)" % (f(med), f(values[0]), f(values[-1]))


def rate_text(bytes_per_s):
    return "%.0f" % (bytes_per_s / 1000) if bytes_per_s >= 10_000 else "%.1f" % (bytes_per_s / 1000)


def bounds(profile):
    _, rate, delay, _, _ = PROFILES[profile]
    a = (PACKET + HEADERS) * 8 / rate              # seconds per 256-byte packet on the wire
    b = 2 * delay / 1e6                            # about one round trip
    pacing = 4 * PACKET / (b + 4 * a)
    capacity = rate / 8 * PACKET / (PACKET + HEADERS)
    return pacing, capacity


def table(results, profiles, sizes, contenders):
    lines = ["| Profile | Size | Contender | Seconds | Goodput kB/s | Datagrams sent / needed | Back | CPU ms | Done |",
             "|---|---|---|---|---|---|---|---|---|"]
    for profile in profiles:
        pacing, capacity = bounds(profile)
        for size in sizes:
            first = True
            for contender in contenders:
                runs = [r for r in results if r["profile"] == profile and r["size"] == size
                        and r["contender"] == contender and "seconds" in r]
                if not runs:
                    continue
                secs = fmt_range([r["seconds"] for r in runs], lambda v: "%.2f" % v)
                middle = sorted(runs, key=lambda r: r["seconds"])[(len(runs) - 1) // 2]
                if middle["timed_out"]:
                    secs = "> " + secs  # the median run was cut at the time-out
                good = fmt_range([r["delivered"] / r["seconds"] for r in runs], rate_text)
                sent = fmt_range([r["sent"] for r in runs], lambda v: "%d" % v)
                need = runs[0]["needed"]
                ratio = statistics.median(r["sent"] / need for r in runs)
                back = fmt_range([r["back"] for r in runs], lambda v: "%d" % v)
                cpu = fmt_range([r["cpu"] * 1000 for r in runs], lambda v: "%.0f" % v)
                done = "%d/%d" % (sum(r["ok"] for r in runs), len(runs))
                if any(r["timed_out"] for r in runs):
                    done += ", %d timed out" % sum(r["timed_out"] for r in runs)
                lines.append("| %s | %s | %s | %s | %s | %s / %d (%.2f×) | %s | %s | %s |" % (
                    PROFILES[profile][0] if first else "", "%d MiB" % (size // MIB) if first else "",
                    LABELS[contender], secs, good, sent, need, ratio, back, cpu, done))
                first = False
            if not first:
                lines.append("| | | *bound of our pacing, 4 × 256 B per b + 4a* | %.2f | %s | | | | |" % (
                    size / pacing, rate_text(pacing)))
                lines.append("| | | *link capacity less 34 B per datagram* | %.2f | %s | | | | |" % (
                    size / capacity, rate_text(capacity)))
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build", help="the build folder (with bench/upload and tools/bootkiv-sim)")
    ap.add_argument("--profiles", default=",".join(DEFAULT_PROFILES), help="comma-separated: " + ", ".join(PROFILES))
    ap.add_argument("--sizes", default="1,4", help="file sizes in MiB, comma-separated")
    ap.add_argument("--contenders", default=",".join(CONTENDERS), help="comma-separated: " + ", ".join(CONTENDERS))
    ap.add_argument("--seeds", type=int, default=3, help="seeds (runs) per profile, size and contender")
    ap.add_argument("--seeds-large-slow", type=int, default=1,
                    help="seeds for files above 1 MiB on the slow (field) profiles")
    ap.add_argument("--first-seed", type=int, default=1, help="the first of the seeds of the emulator's losses")
    ap.add_argument("--timeout", type=float, default=180, help="seconds allowed for one upload")
    ap.add_argument("--rexmt", type=int, default=1, help="TFTP retransmission time-out in seconds, clients and server")
    ap.add_argument("--jobs", type=int, default=24,
                    help="runs at once on the slow profiles (the LAN profile always runs one at a time)")
    ap.add_argument("--no-flood", action="store_true", help="skip the emulator's packet-rate check")
    ap.add_argument("--json", help="also write every run's figures to this file")
    args = ap.parse_args()

    tools = find_tools(args.build)
    for name in ("emulator", "driver", "sim", "cli"):
        if not os.access(tools[name], os.X_OK):
            sys.exit("run_upload_bench: %s is missing; build bench/upload and tools first" % tools[name])
    profiles = args.profiles.split(",")
    contenders = args.contenders.split(",")
    for p in profiles:
        if p not in PROFILES:
            sys.exit("run_upload_bench: unknown profile %s" % p)
    for c in contenders:
        if c not in CONTENDERS:
            sys.exit("run_upload_bench: unknown contender %s" % c)
    sizes = [int(float(s) * MIB) for s in args.sizes.split(",")]

    server = tools["atftpd"] or tools["in.tftpd"]
    skipped = []
    for c in list(contenders):
        client = "tftp" if c == "tftp-hpa" else "atftp" if c.startswith("atftp") else None
        if client and not tools[client]:
            skipped.append("%s (needs Debian's %s)" % (c, "tftp-hpa" if client == "tftp" else "atftp"))
            contenders.remove(c)
        elif client and not server:
            skipped.append("%s (needs a TFTP server: Debian's atftpd or tftpd-hpa)" % c)
            contenders.remove(c)
    for s in skipped:
        print("skipped: " + s, file=sys.stderr)

    def on_signal(*_):
        # The runs in progress end at once: their children are gone and no new ones start.
        stop_all(interrupt=True)
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    data_dir = tempfile.mkdtemp(prefix="upload-data-")
    started = time.monotonic()
    report = []
    try:
        if not args.no_flood:
            # The fastest profile carries at most 100 Mbit/s / 290 B = 43.1 k of our datagrams a second;
            # the emulator is offered twice that, once with no rate limit and once through the LAN profile.
            _, rate, delay, _, _ = PROFILES["lan"]
            lan_pps = rate / 8 / (PACKET + HEADERS)
            offered = int(2 * lan_pps)
            tries = [flood(tools, ["--delay-us", str(delay)], offered, offered * 4) for _ in range(3)]
            lan = flood(tools, ["--delay-us", str(delay), "--rate", str(rate), "--queue", str(QUEUE_BYTES)],
                        offered, offered * 4)
            report.append("Emulator check: 262-byte datagrams offered at %d a second (twice the %.1f k a second "
                          "that the LAN profile carries) for 4 s each:\n" % (offered, lan_pps / 1000))
            report.append("| Emulator set to | Carried per second | Lost | One-way latency median / p99 / max | "
                          "Sends late, mean / max |")
            report.append("|---|---|---|---|---|")
            rows = [("delay 250 µs, no rate limit (try %d)" % (i + 1), f, st) for i, (f, st) in enumerate(tries)]
            rows.append(("the LAN profile (100 Mbit/s, 64 KiB queue)", lan[0], lan[1]))
            for name, f, st in rows:
                report.append("| %s | %s | %.2f %% | %s / %s / %s µs | %s / %s µs |" % (
                    name, f.get("carried_pps", "?"), 100 * float(f.get("loss", 0)), f.get("latency_us_median", "?"),
                    f.get("latency_us_p99", "?"), f.get("latency_us_max", "?"), st.get("late_mean_us", "?"),
                    st.get("late_max_us", "?")))
            report.append("")
            print("\n".join(report), file=sys.stderr)

        data = {size: make_file(tools, size, data_dir) for size in sizes}

        tasks = []
        for profile in profiles:
            for size in sizes:
                seeds = args.seeds
                if profile != "lan" and size > MIB:
                    seeds = min(seeds, args.seeds_large_slow)
                for seed in range(args.first_seed, args.first_seed + seeds):
                    for contender in contenders:
                        tasks.append((profile, size, seed, contender))
        results = []

        def do(task):
            profile, size, seed, contender = task
            r = run_one(tools, profile, size, seed, contender, data[size], args.timeout, args.rexmt)
            print("%-12s %4d MiB seed %-3d %-14s %s %7.2f s  sent %6s  cpu %.3f s" % (
                profile, size // MIB, seed, contender, "ok  " if r.get("ok") else "FAIL", r.get("seconds", 0),
                r.get("sent", "-"), r.get("cpu", 0)) + ("  " + r["error"] if "error" in r else ""),
                file=sys.stderr, flush=True)
            return r

        serial = [t for t in tasks if t[0] == "lan"]
        parallel = [t for t in tasks if t[0] != "lan"]
        for t in serial:
            results.append(do(t))
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            # The longest first, so the slowest runs do not start last.
            parallel.sort(key=lambda t: (-t[1], t[3] != "tftp-hpa"))
            results.extend(pool.map(do, parallel))
    except KeyboardInterrupt:
        print("run_upload_bench: interrupted", file=sys.stderr)
        return 1
    finally:
        stop_all(interrupt=True)
        shutil.rmtree(data_dir, ignore_errors=True)

    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    print("\n".join(report))
    print(table(results, profiles, sizes, contenders))
    print("\nSkipped: %s. Wall time of the whole run: %.0f s." % (
        ", ".join(skipped) if skipped else "none", time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
