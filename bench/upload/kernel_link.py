"""A kernel-level link for the upload benchmark: two network namespaces joined
through their tap devices by a vde_switch hub and a wirefilter.

    namespace A (clients)                          namespace B (receivers)
    tap 10.77.0.1 = vde_switch --hub --tap = sock = wirefilter -v sock:tap:// = tap 10.77.0.2

vde_switch runs in A and opens A's tap; wirefilter runs in B, where it opens
B's tap and plugs it into the switch's socket, so every frame between the two
crosses the wirefilter, which gives it a delay, a rate (of the whole Ethernet
frame), a channel buffer and a loss, the same in each direction. Both read
their console from standard input and stop at its end, so each gets a pipe
that stays open until it is stopped. wirefilter is not run through dpipe,
which damages packets.

Each namespace has only its loopback and the tap with a /24 of its own, and
no other route: nothing leaves the machine. Fixed MAC addresses with
permanent neighbour entries and IPv6 switched off keep the link free of
traffic of its own, so a namespace's UDP counters (/proc/net/snmp) count
exactly the datagrams of the run in it.

Everything made here is recorded as it is made and removed by down(), which
the benchmark calls on every way out (down_all() for all links still up).
"""
import json
import os
import shutil
import subprocess
import sys
import time

ADDRESS_A, ADDRESS_B = "10.77.0.1", "10.77.0.2"
MAC_A, MAC_B = "02:00:0a:4d:00:01", "02:00:0a:4d:00:02"
PREFIX = "bkvub"  # namespaces bkvub<N>-a, bkvub<N>-b; taps bkvub<N>a, bkvub<N>b

_up = []  # links with something made, for down_all


class LinkError(Exception):
    pass


def _run(args, timeout=20):
    try:
        r = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise LinkError("%s: %s" % (" ".join(args), e))
    if r.returncode != 0:
        raise LinkError("%s: %s" % (" ".join(args), (r.stderr or r.stdout).strip() or "exit %d" % r.returncode))
    return r.stdout


def namespaces():
    try:
        out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return []
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def missing_support(install, say):
    """None when links can be built here, else why not. Installs Debian's vde2 when allowed and needed."""
    if os.geteuid() != 0:
        return "needs root (network namespaces and tap devices)"
    if not shutil.which("ip"):
        return "needs the ip command (Debian's iproute2)"
    if not os.path.exists("/dev/net/tun"):
        return "no tap devices here (/dev/net/tun is missing)"
    if not (shutil.which("vde_switch") and shutil.which("wirefilter")):
        if not install or not shutil.which("apt-get"):
            return "needs Debian's vde2 (vde_switch, wirefilter): apt-get install vde2"
        say("installing Debian's vde2 (vde_switch, wirefilter) with apt-get")
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        for args in (["apt-get", "install", "-y", "-q", "vde2"], ["apt-get", "update", "-q"],
                     ["apt-get", "install", "-y", "-q", "vde2"]):
            ok = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=env).returncode == 0
            if ok and args[1] == "install":
                break
        if not (shutil.which("vde_switch") and shutil.which("wirefilter")):
            return "could not install Debian's vde2 (vde_switch, wirefilter)"
    return None


class KernelLink:
    """One link. spawn(args, **popen) and stop(proc) are the benchmark's own, so that its
    clean-up on a signal stops these processes too."""

    def __init__(self, index, workdir, spawn, stop, cpus, rate_bits, delay_us, loss, buffer_bytes):
        self.a, self.b = "%s%d-a" % (PREFIX, index), "%s%d-b" % (PREFIX, index)
        self.tap_a, self.tap_b = "%s%da" % (PREFIX, index), "%s%db" % (PREFIX, index)
        self.dir = os.path.join(workdir, "link%d" % index)
        self.spawn, self.stop = spawn, stop
        self.cpus = cpus  # for vde_switch and wirefilter
        self.rate_bits, self.delay_us, self.loss, self.buffer_bytes = rate_bits, delay_us, loss, buffer_bytes
        self.made = []  # namespaces made
        self.procs = []

    def in_a(self, args):
        return ["ip", "netns", "exec", self.a] + args

    def in_b(self, args):
        return ["ip", "netns", "exec", self.b] + args

    def up(self, say):
        _up.append(self)
        try:
            self._up(say)
        except BaseException:
            self.down()
            raise

    def _up(self, say):
        os.makedirs(self.dir, exist_ok=True)
        present = namespaces()
        for ns in (self.a, self.b):
            if ns in present:
                if _run(["ip", "netns", "pids", ns]).split():
                    raise LinkError("namespace %s exists and is in use; not touched" % ns)
                say("removing namespace %s left over from an earlier run" % ns)
                _run(["ip", "netns", "del", ns])
        for ns, tap, address, mac, peer, peer_mac in ((self.a, self.tap_a, ADDRESS_A, MAC_A, ADDRESS_B, MAC_B),
                                                      (self.b, self.tap_b, ADDRESS_B, MAC_B, ADDRESS_A, MAC_A)):
            _run(["ip", "netns", "add", ns])
            self.made.append(ns)
            _run(["ip", "netns", "exec", ns, "sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1",
                  "net.ipv6.conf.default.disable_ipv6=1"])
            _run(["ip", "-n", ns, "link", "set", "lo", "up"])
            _run(["ip", "-n", ns, "tuntap", "add", "dev", tap, "mode", "tap"])
            _run(["ip", "-n", ns, "link", "set", "dev", tap, "address", mac])
            _run(["ip", "-n", ns, "addr", "add", address + "/24", "dev", tap])
            _run(["ip", "-n", ns, "link", "set", "dev", tap, "up"])
            _run(["ip", "-n", ns, "neigh", "replace", peer, "lladdr", peer_mac, "dev", tap, "nud", "permanent"])

        pin = ["taskset", "-c", self.cpus]
        sock = os.path.join(self.dir, "switch")
        self._start(pin + self.in_a(["vde_switch", "--hub", "--tap", self.tap_a, "--sock", sock]), "vde_switch")
        end = time.monotonic() + 5
        while not os.path.exists(os.path.join(sock, "ctl")):
            if time.monotonic() > end or self.procs[-1].poll() is not None:
                raise LinkError("vde_switch did not start: " + self._log("vde_switch"))
            time.sleep(0.02)
        shape = ["-d", "%g" % (self.delay_us / 1000)]
        if self.rate_bits:
            shape += ["-b", str(self.rate_bits // 8)]
        if self.buffer_bytes:
            shape += ["-c", str(self.buffer_bytes)]
        if self.loss:
            shape += ["-l", "%g" % (self.loss * 100)]
        self._start(pin + self.in_b(["wirefilter", "-v", "%s:tap://%s" % (sock, self.tap_b)] + shape), "wirefilter")
        time.sleep(0.3)
        if self.procs[-1].poll() is not None:
            raise LinkError("wirefilter did not start: " + self._log("wirefilter"))

    def _start(self, args, name):
        log = open(os.path.join(self.dir, name + ".log"), "w")
        try:
            self.procs.append(self.spawn(args, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT))
        finally:
            log.close()

    def _log(self, name):
        try:
            with open(os.path.join(self.dir, name + ".log")) as f:
                return f.read().strip()[-300:] or "(nothing logged)"
        except OSError:
            return "(no log)"

    def down(self):
        """Stops its processes and removes its namespaces (their taps go with them). Idempotent."""
        for p in self.procs:
            self.stop(p)
        self.procs = []
        taps = {self.a: self.tap_a, self.b: self.tap_b}
        for ns in self.made:
            subprocess.run(["ip", "-n", ns, "tuntap", "del", "dev", taps[ns], "mode", "tap"],
                           stdin=subprocess.DEVNULL, capture_output=True)
            subprocess.run(["ip", "netns", "del", ns], stdin=subprocess.DEVNULL, capture_output=True)
        self.made = []
        shutil.rmtree(self.dir, ignore_errors=True)
        if self in _up:
            _up.remove(self)

    def udp_counters(self):
        """(datagrams sent, datagrams received) by UDP in namespace A so far."""
        lines = [l.split() for l in _run(self.in_a(["cat", "/proc/net/snmp"])).splitlines() if l.startswith("Udp:")]
        fields = dict(zip(lines[0][1:], lines[1][1:]))
        return int(fields["OutDatagrams"]), int(fields["InDatagrams"])

    def probe(self, burst, count=20, port=9):
        """count bursts of `burst` datagrams of our data's size (262 bytes) sent back to back from A to B,
        each answered at once with a datagram of a confirmation's size (7 bytes), 50 ms apart: for
        each burst whose answers all came back, the seconds from its first send to each answer."""
        echo = self.spawn(self.in_b([sys.executable, "-c", _ECHO, ADDRESS_B, str(port)]),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        try:
            echo.stdout.readline()  # bound
            out = _run(self.in_a([sys.executable, "-c", _PROBE, ADDRESS_B, str(port), str(burst), str(count)]),
                       timeout=60)
            return json.loads(out)
        finally:
            self.stop(echo)


def down_all():
    for link in list(_up):
        link.down()


_ECHO = """
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[2])))
s.settimeout(30)
print("bound", flush=True)
while True:
    data, peer = s.recvfrom(2048)
    s.sendto(data[:7], peer)
"""

_PROBE = """
import json, socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(1)
peer, burst = (sys.argv[1], int(sys.argv[2])), int(sys.argv[3])
bursts = []
for i in range(int(sys.argv[4])):
    tag = b"%06d" % i
    start = time.monotonic()
    for k in range(burst):
        s.sendto(tag + bytes([k]) * 256, peer)
    times = []
    try:
        while len(times) < burst:
            if s.recv(2048)[:6] == tag:
                times.append(time.monotonic() - start)
        bursts.append(times)
    except socket.timeout:
        pass
    time.sleep(0.05)
print(json.dumps(bursts))
"""
