#!/usr/bin/env python3
"""Upload benchmark: our file sender beside three TFTP clients, every profile in one run.

Usage: run_upload_bench.py BUILD_DIR [options]   (--help lists them)

Profiles (the default run takes the first six):
  loopback       straight into the receiver on 127.0.0.1, no link between
  lan            through udp_link_emulator: 100 Mbit/s, 0.5 ms round trip
  lan-wide       the same link, our sender with a window of --wide-window bytes (8192)
  slow-recorder  bootkiv-sim taking --service-us (200) per data datagram with room for
                 --service-buffer (16) waiting, through the emulator as a plain relay (no
                 rate, no delay) that counts the datagrams
  small-buffer   the same with room for 8 (bootkiv-sim --upload-buffer 8), not in the default run
  field          a kernel-level link (kernel_link.py: two network namespaces, tap devices,
                 vde_switch and wirefilter): 10 Mbit/s, 20 ms round trip
  field-loss     the same with 1 % loss each way
  field-emu, field-loss-emu, field-burst, slow   the emulator's field links (3 % loss in
                 bursts of 8 for field-burst; 1 Mbit/s for slow), not in the default run

For every profile, file size, seed and contender it starts a receiver (for
our sender bootkiv-sim, which it greets as the engine does; for TFTP a server),
the link, and the client, waits for the client (at most --timeout seconds),
and counts the datagrams (the emulator counts them; on the kernel link the
client namespace's UDP counters do; straight over loopback nothing does).
The file is the same for all: a tag header made by bootkiv-cli pack (the
simulator stores only a file whose header checks out), then random bytes.
lan-wide, slow-recorder and small-buffer run our sender only: the TFTP servers have no
service time, and the window is ours; lan-wide is compared with the TFTP runs
of lan, over the same link in the same run.

Processes are pinned (taskset) to --cpus: the client to the first, the
receiver to the second, the emulator's three threads (or the kernel link's
vde_switch and wirefilter) to the next ones. The loopback, LAN and
slow-recorder runs go one at a time; the field runs use little CPU and run on
--links kernel links at once (each its own pair of namespaces, one run at a
time on each, so that its counters are the run's), sharing the cores.

It prints two Markdown tables: every contender's figures (median and min-max
over the seeds of the seconds, the client process's wall time; the goodput;
the datagrams the client sent against those the file needs; the sender's CPU
time per MiB) with the bounds of each link, and our sender's figures against
its bound and the others. The kernel link's and the emulator's own checks come
first.

--before-driver runs another build's upload_driver as the contenders before
and before-auto (window 2048 and auto), seed by seed beside ours, ours-auto
and atftp 256/4 when --contenders names them, and prints a table of CPU (and,
with --strace, system calls) per MiB before and after.

The kernel link needs root, tap devices and Debian's vde2; it installs vde2
with apt-get when it is missing (unless --no-install), says so, and when the
link cannot be built says why and skips those profiles. It removes everything
it made (namespaces bkvub<N>-a/-b, their taps, vde_switch, wirefilter) on
every way out, a signal included. The TFTP contenders need Debian's tftp-hpa
(client tftp), atftp (client atftp) and atftpd (server; tftpd-hpa's in.tftpd
is taken when atftpd is missing, but it grants no window size): apt-get
install tftp-hpa atftp atftpd. A contender whose program is missing is
skipped, and so is every TFTP contender without a server. The TFTP
retransmission time-out is 1 s for clients and server (--rexmt), the shortest
they take; Debian's default is 5 s. The server runs in the foreground as a
child with its own root under a temporary folder.

The benchmark reports; it asserts nothing about speed. The exit status is 0
unless the tools could not be run at all.
"""
import argparse
import atexit
import concurrent.futures
import grp
import json
import os
import platform
import pwd
import queue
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

# Its own modules, next to it; no bytecode left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kernel_link  # noqa: E402
from upload_table import (BEFORE, CONTENDERS, MIB, OUR_WINDOWS, PACKET, before_after_table,  # noqa: E402
                          burst_packets, is_ours, our_window, size_text, summary, syscalls_table, table,
                          windows_table)

LAN = dict(rate=100_000_000, delay_us=250)
FIELD = dict(rate=10_000_000, delay_us=10_000)
PROFILES = {
    "loopback": dict(label="loopback, straight into the receiver", link="direct"),
    "lan": dict(label="LAN, 100 Mbit/s, 0.5 ms RTT", link="emulator", **LAN),
    "lan-wide": dict(label="LAN, our window %d B", link="emulator", ours_only=True, ref="lan", **LAN),
    "slow-recorder": dict(label="slow recorder, %s, loopback relay", link="emulator", rate=0,
                          delay_us=0, ours_only=True),
    "small-buffer": dict(label="slow recorder, %s, loopback relay", link="emulator", rate=0, delay_us=0,
                         ours_only=True, service_buffer=8),
    "field": dict(label="field, 10 Mbit/s, 20 ms RTT, kernel link", link="kernel", **FIELD),
    "field-loss": dict(label="field, 1 % loss each way, kernel link", link="kernel", loss=0.01, lossless="field",
                       **FIELD),
    "field-emu": dict(label="field, 10 Mbit/s, 20 ms RTT, emulator", link="emulator", **FIELD),
    "field-loss-emu": dict(label="field, 1 % loss each way, emulator", link="emulator", loss=0.01,
                           lossless="field-emu", **FIELD),
    "field-burst": dict(label="field, 3 % loss in bursts of 8, emulator", link="emulator", loss=0.03, burst=8,
                        lossless="field-emu", **FIELD),
    "slow": dict(label="slow, 1 Mbit/s, 20 ms RTT, emulator", link="emulator", rate=1_000_000, delay_us=10_000),
}
DEFAULT_PROFILES = ["loopback", "lan", "lan-wide", "slow-recorder", "field", "field-loss"]
QUEUE_BYTES = 65536   # tail-drop limit of each direction's queue (the emulator's; wirefilter's channel buffer)
WINDOW = 2048         # the boot engine's
BLOCK = {"tftp-hpa": 512, "atftp-256x4": 256, "atftp-1428x16": 1428}
TFTP_WINDOW = {"atftp-256x4": 4, "atftp-1428x16": 16}
LOOPBACK = "127.0.0.1"

children = set()
children_lock = threading.Lock()
interrupted = False  # set by a signal: no child is started any more


def say(text):
    print("run_upload_bench: " + text, file=sys.stderr, flush=True)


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


def stop(p, read_stdout=False):
    """Ends a child and returns what it printed, when started with stdout=PIPE and read_stdout."""
    if p.poll() is None:
        p.terminate()
    try:
        out = p.communicate(timeout=5)[0] if read_stdout else p.wait(timeout=5)
    except subprocess.TimeoutExpired:
        p.kill()
        out = p.communicate()[0] if read_stdout else p.wait()
    if p.stdin:
        p.stdin.close()
    reap(p)
    return out if read_stdout and out else ""


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((LOOPBACK, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def udp_bound(pid, address, port):
    """True once a socket is bound to address:port in the network namespace of process pid."""
    want = "%s:%04X" % (socket.inet_aton(address)[::-1].hex().upper(), port)
    try:
        with open("/proc/%d/net/udp" % pid) as f:
            return any(line.split()[1] == want for line in f.readlines()[1:])
    except OSError:
        return False


def wait_bound(proc, address, port, limit=3.0):
    end = time.monotonic() + limit
    while time.monotonic() < end and proc.poll() is None:
        if udp_bound(proc.pid, address, port):
            return True
        time.sleep(0.01)
    return False


def key_values(line):
    return dict(item.split("=", 1) for item in line.split()[1:] if "=" in item)


def find_tools(build):
    return {
        "emulator": os.path.join(build, "bench", "upload", "udp_link_emulator"),
        "driver": os.path.join(build, "bench", "upload", "upload_driver"),
        "sim": os.path.join(build, "tools", "bootkiv-sim"),
        "cli": os.path.join(build, "tools", "bootkiv-cli"),
        "tftp": shutil.which("tftp"),
        "atftp": shutil.which("atftp"),
        "atftpd": shutil.which("atftpd") or shutil.which("atftpd", path="/usr/sbin"),
        "in.tftpd": shutil.which("in.tftpd") or shutil.which("in.tftpd", path="/usr/sbin"),
    }


def make_file(tools, size, folder):
    """A firmware file of size bytes: a tag header, as the simulator checks one, then random bytes."""
    image = os.path.join(folder, "image-%d.bin" % size)
    path = os.path.join(folder, "upload-%d.tfw" % size)
    with open(image, "wb") as f:
        f.write(random.Random(size).randbytes(size - 2048))
    subprocess.run([tools["cli"], "pack", "--image", image, "-o", path, "SYSTEM=DSP1", "PROGRAM=RANDOM", "CRC=0",
                    "VRS=01000200"], check=True, stdout=subprocess.DEVNULL)
    os.remove(image)
    if os.path.getsize(path) != size:
        raise RuntimeError("bootkiv-cli pack wrote %d bytes, not %d" % (os.path.getsize(path), size))
    return path


def pin(cores):
    return ["taskset", "-c", ",".join(str(c) for c in cores)]


class Place:
    """Where a run's processes go: the command prefixes of the client, the receiver and the emulator
    (their cores, and a namespace on a kernel link), the receiver's address, and the kernel link if any."""

    def __init__(self, client_cpus, receiver_cpus, emulator_cpus, link=None):
        self.link = link
        self.client = pin(client_cpus) + (link.in_a([]) if link else [])
        self.receiver = pin(receiver_cpus) + (link.in_b([]) if link else [])
        self.emulator = pin(emulator_cpus)
        self.address = kernel_link.ADDRESS_B if link else LOOPBACK


def one_at_a_time(cpus):
    """Client, receiver and the emulator's three threads each on cores of their own, as far as there are."""
    return Place(cpus[:1], cpus[1:2] or cpus, cpus[2:5] or cpus)


class Receiver:
    """Our sender's peer: the recorder simulator, which stores the upload once it is whole."""

    def __init__(self, tools, workdir, place, extra):
        self.log = os.path.join(workdir, "sim.log")
        with open(self.log, "w") as log:
            self.proc = spawn(place.receiver + [tools["sim"], "--listen", place.address, "--port", "0", "--verbose"]
                              + extra, stdout=subprocess.PIPE, stderr=log, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "udp":
            stop(self.proc)
            with open(self.log) as f:
                raise RuntimeError("bootkiv-sim did not start: " + (f.read().strip()[-200:] or "no output"))
        self.port = int(line[1].rsplit(":", 1)[1])

    def finish(self):
        """Stops it; True when it stored the upload."""
        stop(self.proc, read_stdout=True)
        with open(self.log) as f:
            return any("upload complete, stored in slot" in line for line in f)


class TftpServer:
    def __init__(self, tools, workdir, rexmt, place):
        self.root = os.path.join(workdir, "root")
        os.makedirs(self.root)
        # The server may drop to another user; it writes the uploads here.
        os.chmod(self.root, 0o777)
        self.port = free_port()
        user = pwd.getpwuid(os.getuid()).pw_name
        group = grp.getgrgid(os.getgid()).gr_name
        if tools["atftpd"]:
            args = [tools["atftpd"], "--daemon", "--no-fork", "--port", str(self.port), "--bind-address",
                    place.address, "--user", user, "--group", group, "--retry-timeout", str(rexmt),
                    "--logfile", os.path.join(workdir, "atftpd.log"), self.root]
        else:
            args = [tools["in.tftpd"], "--foreground", "--listen", "--address", "%s:%d" % (place.address, self.port),
                    "--create", "--secure", "--user", user, self.root]
        self.proc = spawn(place.receiver + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_bound(self.proc, place.address, self.port):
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
    p = PROFILES[profile]
    return [tools["emulator"], "--server", "%s:%d" % (LOOPBACK, server_port), "--port", "0",
            "--rate", str(p.get("rate", 0)), "--delay-us", str(p.get("delay_us", 0)),
            "--queue", str(QUEUE_BYTES if p.get("rate") else 0), "--loss", str(p.get("loss", 0)),
            "--burst", str(p.get("burst", 1)), "--seed", str(seed), "--lifetime", "3600"]


def needed(contender, size):
    if is_ours(contender):
        return 1 + (size + PACKET - 1) // PACKET  # the start datagram, then the packets
    # The request, then the blocks; a last block shorter than blksize (maybe empty) ends the transfer.
    return 1 + size // BLOCK[contender] + 1


def client_args(tools, contender, address, port, data_path, timeout, rexmt, sim_port, window):
    if is_ours(contender):
        window = our_window(contender, window)
        driver = tools["before"] if contender in BEFORE else tools["driver"]
        # The session greeting goes straight to the simulator; the upload through the link.
        return [driver, "upload", "--to", "%s:%d" % (address, port), "--file", data_path,
                "--timeout-ms", str(int(timeout * 1000)), "--greet", "%s:%d" % (address, sim_port),
                "--window", str(window)], None
    if contender == "tftp-hpa":
        # Its retransmission time-out is set only from its own command prompt.
        script = "binary\nrexmt %d\nput %s upload.bin\nquit\n" % (rexmt, data_path)
        return [tools["tftp"], address, str(port)], script
    return [tools["atftp"], "--put", "-l", data_path, "-r", "upload.bin", "--option",
            "blksize %d" % BLOCK[contender], "--option", "windowsize %d" % TFTP_WINDOW[contender],
            "--tftp-timeout", str(rexmt), address, str(port)], None


def run_client(args, stdin_text, timeout):
    """Runs a client to its end or the time-out: (seconds, cpu seconds, exit status, stdout, timed out, times it
    waited and was woken)."""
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
    # taskset and ip netns exec replace themselves with the client: this is the client's own usage.
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.monotonic() - start
    timer.cancel()
    p.returncode = os.waitstatus_to_exitcode(status)
    reader.join(timeout=5)
    reap(p)
    text = out[0].decode(errors="replace") if out else ""
    return seconds, usage.ru_utime + usage.ru_stime, p.returncode, text, bool(timed_out), usage.ru_nvcsw


def run_one(ctx, profile, size, seed, contender, place):
    tools, args = ctx["tools"], ctx["args"]
    p = PROFILES[profile]
    workdir = tempfile.mkdtemp(prefix="upload-run-")
    server = receiver = emulator = None
    result = {"profile": profile, "size": size, "seed": seed, "contender": contender}
    try:
        if is_ours(contender):
            extra = []
            if p.get("service_us"):
                extra = ["--upload-service-us", str(p["service_us"])]
                if p.get("service_buffer", args.service_buffer):
                    extra += ["--upload-buffer", str(p.get("service_buffer", args.service_buffer))]
            receiver = Receiver(tools, workdir, place, extra)
            port = receiver.port
        else:
            server = TftpServer(tools, workdir, args.rexmt, place)
            port = server.port
        address = place.address
        if p["link"] == "emulator":
            emulator = spawn(place.emulator + emulator_args(tools, profile, seed, port), stdout=subprocess.PIPE,
                             text=True)
            address, em_port = emulator.stdout.readline().split()[1].rsplit(":", 1)
            port = int(em_port)
        cmd, script = client_args(tools, contender, address, port, ctx["data"][size], args.timeout, args.rexmt,
                                  receiver.port if receiver else 0, p.get("window", WINDOW))
        before = place.link.udp_counters() if place.link else None
        # Our driver ends itself at the time-out and says how far it got; the kill is the backstop.
        trace = os.path.join(workdir, "strace.txt") if args.strace else None
        if trace:
            cmd = ["strace", "-f", "-qq", "-o", trace] + cmd
        seconds, cpu, rc, text, timed_out, wakes = run_client(place.client + cmd, script,
                                                       args.timeout + (5 if is_ours(contender) else 0))
        if trace:
            result["syscalls"] = count_syscalls(trace)
        sent = back = None
        if emulator:
            stats = {}
            for line in stop(emulator, read_stdout=True).splitlines():
                if line.startswith("stats "):
                    stats = key_values(line)
            emulator = None
            sent, back = int(stats.get("up_in", 0)), int(stats.get("down_in", 0))
        elif place.link:
            after = place.link.udp_counters()
            sent, back = after[0] - before[0], after[1] - before[1]
        if is_ours(contender):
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
            if place.link and sent is not None:
                # The session's greetings and what the recorder sent to it crossed the link too.
                sent -= int(res.get("greet_out", 0))
                back -= int(res.get("greet_in", 0))
            result["detail"] = res
            result["process_cpu"] = cpu
            # The sender thread's own time: the TFTP clients are one thread doing the transfer.
            cpu = float(res.get("thread_cpu_s", cpu))
            wakes = int(res["thread_wakes"]) if "thread_wakes" in res else None
        else:
            path = server.received("upload.bin")
            ok = rc == 0 and not timed_out and os.path.exists(path) and files_equal(path, ctx["data"][size])
            delivered = size if ok else (min(size, os.path.getsize(path)) if os.path.exists(path) else 0)
            result["detail"] = {"rc": rc, "output": text.strip()[-300:]}
        result.update(ok=ok, timed_out=timed_out, seconds=seconds, cpu=cpu, wakes=wakes, delivered=delivered, sent=sent,
                      back=back, needed=needed(contender, size))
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


def count_syscalls(path):
    """From strace -f output: the calls of the thread that sent the most datagrams (the sender thread;
    a TFTP client's only thread), by name, and their total."""
    per_tid = {}
    with open(path, errors="replace") as f:
        for line in f:
            parts = line.split(None, 1)
            if len(parts) < 2 or "resumed>" in parts[1] or parts[1].startswith(("+++", "---")):
                continue
            name = parts[1].split("(", 1)[0]
            calls = per_tid.setdefault(parts[0], {})
            calls[name] = calls.get(name, 0) + 1
    sends = lambda c: c.get("sendto", 0) + c.get("sendmsg", 0) + c.get("sendmmsg", 0) + c.get("write", 0)
    calls = max(per_tid.values(), key=sends) if per_tid else {}
    return {"total": sum(calls.values()), "calls": calls}


def flood(tools, place, emulator_extra, pps, count):
    sink = free_port()
    em = spawn(place.emulator + [tools["emulator"], "--server", "%s:%d" % (LOOPBACK, sink), "--port", "0",
                                 "--lifetime", "600"] + emulator_extra, stdout=subprocess.PIPE, text=True)
    try:
        ep = em.stdout.readline().split()[1]
        r = subprocess.run(place.client + [tools["driver"], "flood", "--to", ep, "--sink-port", str(sink), "--pps",
                                           str(pps), "--count", str(count), "--size", str(PACKET + 6)],
                           capture_output=True, text=True, timeout=120)
        line = next((l for l in r.stdout.splitlines() if l.startswith("flood ")), "")
    finally:
        stats = next((l for l in stop(em, read_stdout=True).splitlines() if l.startswith("stats ")), "")
    return key_values(line), key_values(stats)


def emulator_check(tools, place):
    # The fastest profile carries at most 100 Mbit/s / 290 B = 43.1 k of our datagrams a second;
    # the emulator is offered twice that, once with no rate limit and once through the LAN profile.
    rate, delay = LAN["rate"], LAN["delay_us"]
    lan_pps = rate / 8 / (PACKET + 34)
    offered = int(2 * lan_pps)
    tries = [flood(tools, place, ["--delay-us", str(delay)], offered, offered * 4) for _ in range(3)]
    lan = flood(tools, place, ["--delay-us", str(delay), "--rate", str(rate), "--queue", str(QUEUE_BYTES)], offered,
                offered * 4)
    out = ["Emulator check: 262-byte datagrams offered at %d a second (twice the %.1f k a second that the LAN "
           "profile carries) for 4 s each:\n" % (offered, lan_pps / 1000),
           "| Emulator set to | Carried per second | Lost | One-way latency median / p99 / max | "
           "Sends late, mean / max |",
           "|---|---|---|---|---|"]
    rows = [("delay 250 µs, no rate limit (try %d)" % (i + 1), f, st) for i, (f, st) in enumerate(tries)]
    rows.append(("the LAN profile (100 Mbit/s, 64 KiB queue)", lan[0], lan[1]))
    for name, f, st in rows:
        out.append("| %s | %s | %.2f %% | %s / %s / %s µs | %s / %s µs |" % (
            name, f.get("carried_pps", "?"), 100 * float(f.get("loss", 0)), f.get("latency_us_median", "?"),
            f.get("latency_us_p99", "?"), f.get("latency_us_max", "?"), st.get("late_mean_us", "?"),
            st.get("late_max_us", "?")))
    return out


def parse_cpus(text):
    cpus = []
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus.extend(range(int(lo), int(hi or lo) + 1))
    return cpus


def default_cpus():
    """The last six cores this process may use."""
    return ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[-6:])


def sim_has_service(tools):
    r = subprocess.run([tools["sim"], "--help"], capture_output=True, text=True)
    return "--upload-service-us" in r.stdout + r.stderr


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog=__doc__[__doc__.index("Profiles"):__doc__.index("\n\n", __doc__.index("Profiles"))])
    ap.add_argument("build", help="the build folder (with bench/upload and tools/bootkiv-sim)")
    ap.add_argument("--profiles", default=",".join(DEFAULT_PROFILES), help="comma-separated: " + ", ".join(PROFILES))
    ap.add_argument("--sizes", default="1", help="file sizes in MiB, comma-separated (fractions allowed)")
    ap.add_argument("--contenders", default=",".join(CONTENDERS), help="comma-separated: " + ", ".join(CONTENDERS))
    ap.add_argument("--seeds", type=int, default=5, help="seeds (runs) per profile, size and contender")
    ap.add_argument("--first-seed", type=int, default=1,
                    help="the first of the seeds of the emulator's losses (wirefilter takes no seed)")
    ap.add_argument("--timeout", type=float, default=180, help="seconds allowed for one upload")
    ap.add_argument("--rexmt", type=int, default=1, help="TFTP retransmission time-out in seconds, clients and server")
    ap.add_argument("--wide-window", type=int, default=8192, help="our window in bytes on lan-wide (512-8192)")
    ap.add_argument("--service-us", type=int, default=200,
                    help="the slow recorder's time per data datagram (bootkiv-sim --upload-service-us)")
    ap.add_argument("--service-buffer", type=int, default=16,
                    help="the slow recorder's buffer in datagrams (bootkiv-sim --upload-buffer; 0: its default)")
    ap.add_argument("--cpus", default=default_cpus(), help="cores to pin to, e.g. 0-5 (default: the last six)")
    ap.add_argument("--links", type=int, default=4, help="kernel links at once for the kernel-link profiles")
    ap.add_argument("--jobs", type=int, default=24, help="runs at once on the emulator's field and slow profiles")
    ap.add_argument("--no-install", action="store_true", help="do not install vde2 when it is missing")
    ap.add_argument("--no-flood", action="store_true", help="skip the emulator's packet-rate check")
    ap.add_argument("--json", help="also write every run's figures to this file")
    ap.add_argument("--windows", default="",
                    help="also run our sender with these windows beside the profile's: " + ", ".join(OUR_WINDOWS))
    ap.add_argument("--strace", action="store_true",
                    help="run each client under strace -f and count the system calls of its sending thread "
                         "(slows the clients: time these runs apart)")
    ap.add_argument("--driver", help="another upload_driver to run as our sender (a build from before, say)")
    ap.add_argument("--before-driver",
                    help="an upload_driver of another build, run beside ours as the contenders before and "
                         "before-auto (window 2048 and auto); prints a table of CPU and system calls before and after")
    args = ap.parse_args()

    tools = find_tools(args.build)
    if args.driver:
        tools["driver"] = args.driver
    tools["before"] = args.before_driver
    for name in ("emulator", "driver", "sim", "cli"):
        if not os.access(tools[name], os.X_OK):
            sys.exit("run_upload_bench: %s is missing; build bench/upload and tools first" % tools[name])
    names = args.profiles.split(",")
    contenders = args.contenders.split(",")
    for n in names:
        if n not in PROFILES:
            sys.exit("run_upload_bench: unknown profile %s" % n)
    for c in contenders + [c for c in args.windows.split(",") if c]:
        if c not in CONTENDERS and c not in OUR_WINDOWS and c not in BEFORE:
            sys.exit("run_upload_bench: unknown contender %s" % c)
        if c in BEFORE and not (args.before_driver and os.access(args.before_driver, os.X_OK)):
            sys.exit("run_upload_bench: %s needs --before-driver with an upload_driver" % c)
    sizes = [int(float(s) * MIB) for s in args.sizes.split(",")]
    cpus = parse_cpus(args.cpus)
    profiles = {}
    for n, p in PROFILES.items():
        p = dict(p, window=WINDOW)
        if n == "lan-wide":
            p.update(window=args.wide_window, label=p["label"] % args.wide_window)
        if n in ("slow-recorder", "small-buffer"):
            buffer = p.get("service_buffer", args.service_buffer)
            p.update(service_us=args.service_us, label=p["label"] % (
                "%d µs per datagram" % args.service_us + (", buffer %d" % buffer if buffer else "")))
        profiles[n] = p
    PROFILES.update(profiles)

    skipped = []
    server = tools["atftpd"] or tools["in.tftpd"]
    for c in list(contenders):
        client = "tftp" if c == "tftp-hpa" else "atftp" if c.startswith("atftp") else None
        if client and not tools[client]:
            skipped.append("%s (needs Debian's %s)" % (c, "tftp-hpa" if client == "tftp" else "atftp"))
            contenders.remove(c)
        elif client and not server:
            skipped.append("%s (needs a TFTP server: Debian's atftpd or tftpd-hpa)" % c)
            contenders.remove(c)
    contenders += [c for c in args.windows.split(",") if c] if args.windows else []
    for n in ("slow-recorder", "small-buffer"):
        if n in names and "ours" in contenders and not sim_has_service(tools):
            skipped.append("%s (this bootkiv-sim has no --upload-service-us)" % n)
            names.remove(n)
    if any(PROFILES[n]["link"] == "kernel" for n in names):
        why = kernel_link.missing_support(not args.no_install, say)
        if why:
            gone = [n for n in names if PROFILES[n]["link"] == "kernel"]
            skipped.append("%s (the kernel link %s)" % (", ".join(gone), why))
            names = [n for n in names if n not in gone]
    for s in skipped:
        say("skipped: " + s)

    def on_signal(*_):
        # The runs in progress end at once: their children are gone and no new ones start.
        stop_all(interrupt=True)
        raise KeyboardInterrupt

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, on_signal)
    atexit.register(kernel_link.down_all)
    data_dir = tempfile.mkdtemp(prefix="upload-data-")
    started = time.monotonic()
    load_before = os.getloadavg()[0]
    report = []
    results = []
    ctx = {"tools": tools, "args": args}
    try:
        local = one_at_a_time(cpus)
        if not args.no_flood and any(PROFILES[n]["link"] == "emulator" for n in names):
            report += emulator_check(tools, local) + [""]
            print("\n".join(report), file=sys.stderr)
        ctx["data"] = {size: make_file(tools, size, data_dir) for size in sizes}

        def tasks_of(name):
            who = [c for c in contenders if is_ours(c) or not PROFILES[name].get("ours_only")]
            # Seed by seed, every contender in turn: a drift of the machine touches all alike.
            return [(name, size, seed, c) for size in sizes
                    for seed in range(args.first_seed, args.first_seed + args.seeds) for c in who]

        def do(task, place):
            profile, size, seed, contender = task
            r = run_one(ctx, profile, size, seed, contender, place)
            print("%-14s %8s seed %-3d %-14s %s %7.2f s  sent %6s  cpu %.3f s" % (
                profile, size_text(size), seed, contender, "ok  " if r.get("ok") else "FAIL", r.get("seconds", 0),
                r.get("sent", "-"), r.get("cpu", 0)) + ("  " + r["error"] if "error" in r else ""),
                file=sys.stderr, flush=True)
            return r

        link_checks = []
        for name in names:
            p = PROFILES[name]
            tasks = tasks_of(name)
            if p["link"] == "kernel":
                results.extend(run_on_kernel_links(name, tasks, cpus, args.links, data_dir, do, link_checks))
            elif p["link"] == "emulator" and p.get("rate") and p["rate"] < 100_000_000:
                with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
                    # The longest first, so the slowest runs do not start last.
                    tasks.sort(key=lambda t: (-t[1], t[3] != "tftp-hpa"))
                    results.extend(pool.map(lambda t: do(t, Place(cpus, cpus, cpus)), tasks))
            else:
                results.extend(do(t, local) for t in tasks)
        if link_checks:
            report += ["Kernel link check: on every link of each profile, 20 bursts (50 ms apart) of as many "
                       "262-byte datagrams as our burst has, sent back to back from the client namespace and each "
                       "answered at once with 7 bytes from the receiver's; the times from the first send to the "
                       "first and the last answer, over the bursts answered in full:\n",
                       "| Profile | Links | Bursts answered | First answer | Last answer | So b, a |",
                       "|---|---|---|---|---|---|"]
            report += link_checks + [""]
    except KeyboardInterrupt:
        say("interrupted")
        return 1
    finally:
        stop_all(interrupt=True)
        kernel_link.down_all()
        shutil.rmtree(data_dir, ignore_errors=True)

    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    print("\n".join(report))
    print(table(results, PROFILES, names, sizes))
    print()
    print(summary(results, PROFILES, names, sizes))
    if args.windows:
        print()
        print(windows_table(results, PROFILES, names, sizes))
    if args.strace:
        print()
        print(syscalls_table(results, names, sizes, PROFILES))
    if args.before_driver:
        print()
        print(before_after_table(results, names, sizes, PROFILES))
    print("\nSkipped: %s. Wall time of the whole run: %.0f s. Machine: %s, %d cores (pinned to %s), Linux %s; "
          "load average %.1f at the start, %.1f at the end." % (
              ", ".join(skipped) if skipped else "none", time.monotonic() - started, cpu_model(), os.cpu_count(),
              args.cpus, platform.release(), load_before, os.getloadavg()[0]))
    return 0


def run_on_kernel_links(name, tasks, cpus, count, workdir, do, link_checks):
    """Builds count kernel links for the profile, measures their round trip, runs the tasks one at a time
    on each link and removes the links."""
    p = PROFILES[name]
    links = []
    try:
        for i in range(max(1, count)):
            # Each link's pair of processes on two cores of its own where there are enough.
            pair = [cpus[(2 + 2 * i + k) % len(cpus)] for k in range(2)]
            link = kernel_link.KernelLink(i, workdir, spawn, stop, ",".join(map(str, pair)), p["rate"],
                                          p["delay_us"], p.get("loss", 0), QUEUE_BYTES)
            link.up(say)
            links.append(link)
        n = burst_packets(p["window"])
        bursts = []
        for link in links:
            bursts += link.probe(n)
        if not bursts:
            raise kernel_link.LinkError("no probe came back")
        say("%s: %d kernel links up" % (name, len(links)))
    except (kernel_link.LinkError, RuntimeError) as e:
        for link in links:
            link.down()
        say("skipped: %s (the kernel link failed: %s)" % (name, e))
        return []
    # The link's own a and b, as the pacing bound takes them: b + k a is when the k-th answer comes back.
    first, last = sorted(b[0] for b in bursts), sorted(b[-1] for b in bursts)
    p["a_s"] = (statistics.median(last) - statistics.median(first)) / (n - 1) if n > 1 else 0.0
    p["b_s"] = statistics.median(first) - p["a_s"]
    link_checks.append("| %s | %d | %d of %d | %.2f ms (%.2f–%.2f) | %.2f ms (%.2f–%.2f) | %.2f ms, %.0f µs |" % (
        p["label"], len(links), len(bursts), 20 * len(links), 1000 * statistics.median(first), 1000 * first[0],
        1000 * first[-1], 1000 * statistics.median(last), 1000 * last[0], 1000 * last[-1], 1000 * p["b_s"],
        1e6 * p["a_s"]))
    free = queue.Queue()
    for i, link in enumerate(links):
        free.put((i, link))

    def on_a_link(task):
        i, link = free.get()
        try:
            # Client and receiver of link i on cores of their own where there are enough.
            return do(task, Place([cpus[2 * i % len(cpus)]], [cpus[(2 * i + 1) % len(cpus)]], cpus, link))
        finally:
            free.put((i, link))

    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(links)) as pool:
            # The longest first (tftp-hpa), so the slowest runs do not start last.
            tasks = sorted(tasks, key=lambda t: (-t[1], t[3] != "tftp-hpa"))
            return list(pool.map(on_a_link, tasks))
    finally:
        for link in links:
            link.down()


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


if __name__ == "__main__":
    sys.exit(main())
