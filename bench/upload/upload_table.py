"""The upload benchmark's bounds and tables: pure functions of the profiles and the runs' figures.

A profile is a dict: label, link ("direct", "emulator" or "kernel"), rate (bits/s, 0: none), delay_us (one
way), window (our sender's, bytes), service_us (the recorder's time per data datagram, 0: none), a_s and b_s
(a kernel link's own, measured), ref (the profile whose TFTP runs ours is compared with) and lossless (the
profile without the loss, for a lossy one). A run is a dict as run_upload_bench.run_one returns it.
"""
import statistics

MIB = 1 << 20
PACKET = 256      # file bytes per data datagram of our sender
OUR_HEADER = 6    # our data datagram's header
IP_UDP = 28       # IPv4 20 + UDP 8: what the emulator adds on its wire
ETHERNET = 14     # what a tap's frame adds on top, which wirefilter's rate counts too

CONTENDERS = ["ours", "tftp-hpa", "atftp-256x4", "atftp-1428x16"]
# Our sender with another window than the profile's, beside "ours" (--windows).
OUR_WINDOWS = {"ours-8192": 8192, "ours-auto": "auto"}
# Another build of our sender (--before-driver), beside this one in the same run.
BEFORE = {"before": 2048, "before-auto": "auto"}
LABELS = {
    "ours": "UdpSender (ours)",
    "ours-8192": "UdpSender (ours), window 8192",
    "ours-auto": "UdpSender (ours), window auto",
    "before": "UdpSender before (--before-driver)",
    "before-auto": "UdpSender before, window auto",
    "tftp-hpa": "tftp-hpa, 512 B lockstep",
    "atftp-256x4": "atftp, blksize 256, windowsize 4",
    "atftp-1428x16": "atftp, blksize 1428, windowsize 16",
}
SHORT = {"tftp-hpa": "tftp-hpa", "atftp-256x4": "atftp 256/4", "atftp-1428x16": "atftp 1428/16"}


def wire_bytes(profile):
    """One of our 256-byte data datagrams on the link's wire."""
    return PACKET + OUR_HEADER + IP_UDP + (ETHERNET if profile["link"] == "kernel" else 0)


def is_ours(contender):
    return contender == "ours" or contender in OUR_WINDOWS or contender in BEFORE


def our_window(contender, window):
    """The window of one of our contenders: the profile's for "ours", else its own."""
    return OUR_WINDOWS.get(contender, BEFORE.get(contender, window))


def burst_packets(window):
    """Packets per burst of our sender: window / 256 / 2 (auto starts at 2048's)."""
    return max(1, (2048 if window == "auto" else window) // (2 * PACKET))


def link_a_b(profile):
    """The link's a (seconds per datagram of ours on the wire) and b (one round trip): measured on a kernel
    link, else from its rate and delay, which the emulator keeps."""
    if "b_s" in profile:
        return profile["a_s"], profile["b_s"]
    a = wire_bytes(profile) * 8 / profile["rate"] if profile.get("rate") else 0
    return a, 2 * profile.get("delay_us", 0) / 1e6


def path_a_b(profile):
    """a and b of the whole path: a is the slowest stage's time per packet, the wire's or the recorder's."""
    a, b = link_a_b(profile)
    return max(a, profile.get("service_us", 0) * 1e-6), b


def pacing_bound(profile):
    """Bytes/s our pacing allows: n packets of 256 bytes per b + n a (n the burst). None when nothing
    bounds it."""
    n = burst_packets(profile["window"])
    a, b = path_a_b(profile)
    period = b + n * a
    return n * PACKET / period if period > 0 else None


def capacity(profile):
    """The link's rate less the headers of our data datagrams; None without a rate."""
    return profile["rate"] / 8 * PACKET / wire_bytes(profile) if profile.get("rate") else None


def size_text(size):
    return "%g MiB" % (size / MIB) if size >= MIB else "%g KiB" % (size / 1024)


def rate_text(bytes_per_s):
    return "%.0f" % (bytes_per_s / 1000) if bytes_per_s >= 10_000 else "%.1f" % (bytes_per_s / 1000)


def fmt_range(values, f):
    values = sorted(values)
    med = statistics.median(values)
    if len(values) == 1 or f(values[0]) == f(values[-1]):
        return f(med)
    return "%s (%s–%s)" % (f(med), f(values[0]), f(values[-1]))


def runs_of(results, profile, size, contender):
    return [r for r in results if r["profile"] == profile and r["size"] == size and r["contender"] == contender
            and "seconds" in r]


def goodput(runs):
    return statistics.median(r["delivered"] / r["seconds"] for r in runs) if runs else None


def resent_share(runs):
    """Our data datagrams sent beyond one each, as a share of the file's data datagrams (the median run);
    an upper bound of the share sent more than once. None without counts."""
    counted = [r for r in runs if r.get("sent") is not None and r["ok"]]
    if not counted:
        return None
    return statistics.median((r["sent"] - r["needed"]) / (r["needed"] - 1) for r in counted)


def table(results, profiles, names, sizes):
    lines = ["| Profile | Size | Contender | Seconds | Goodput kB/s | Of bound | Ours ÷ it | Datagrams sent / needed "
             "| Back | CPU ms per MiB | Done |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    for name in names:
        profile = profiles[name]
        pacing, cap = pacing_bound(profile), capacity(profile)
        for size in sizes:
            first = True
            ours = goodput(runs_of(results, name, size, "ours"))
            for contender in CONTENDERS:
                runs = runs_of(results, name, size, contender)
                if not runs:
                    continue
                secs = fmt_range([r["seconds"] for r in runs], lambda v: "%.2f" % v)
                middle = sorted(runs, key=lambda r: r["seconds"])[(len(runs) - 1) // 2]
                if middle["timed_out"]:
                    secs = "> " + secs  # the median run was cut at the time-out
                good = fmt_range([r["delivered"] / r["seconds"] for r in runs], rate_text)
                of_bound = "%.0f %%" % (100 * goodput(runs) / pacing) if contender == "ours" and pacing else ""
                versus = "%.2f×" % (ours / goodput(runs)) if contender != "ours" and ours and goodput(runs) else ""
                need = runs[0]["needed"]
                if all(r.get("sent") is not None for r in runs):
                    sent = "%s / %d (%.2f×)" % (fmt_range([r["sent"] for r in runs], lambda v: "%d" % v), need,
                                                statistics.median(r["sent"] / need for r in runs))
                    back = fmt_range([r["back"] for r in runs], lambda v: "%d" % v)
                else:
                    sent, back = "— / %d" % need, "—"
                cpu = fmt_range([r["cpu"] * 1000 * MIB / size for r in runs], lambda v: "%.0f" % v)
                done = "%d/%d" % (sum(r["ok"] for r in runs), len(runs))
                if any(r["timed_out"] for r in runs):
                    done += ", %d timed out" % sum(r["timed_out"] for r in runs)
                lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                    profile["label"] if first else "", size_text(size) if first else "", LABELS[contender], secs,
                    good, of_bound, versus, sent, back, cpu, done))
                first = False
            if first:
                continue
            n = burst_packets(profile["window"])
            if pacing:
                a, b = path_a_b(profile)
                how = " (measured)" if "b_s" in profile else ""
                if a > link_a_b(profile)[0]:
                    how = " (the recorder's service)"
                what = "*bound of our pacing, %d × 256 B per b + %da; b = %.2f ms, a = %.0f µs%s*" % (
                    n, n, 1000 * b, 1e6 * a, how)
                lines.append("| | | %s | %.2f | %s | | | | | | |" % (what, size / pacing, rate_text(pacing)))
            if cap:
                lines.append("| | | *link capacity less %d B per datagram* | %.2f | %s | | | | | | |" % (
                    wire_bytes(profile) - PACKET, size / cap, rate_text(cap)))
    return "\n".join(lines)


def summary(results, profiles, names, sizes):
    """Our sender's figures per profile and size: its goodput, against its bound, against each TFTP
    contender (of the profile's ref), its spread, against its lossless profile, its resends, its CPU."""
    lines = ["| Profile | Size | Ours, MB/s | Of bound | ÷ tftp-hpa | ÷ atftp 256/4 | ÷ atftp 1428/16 | Max/min of "
             "seconds | Of lossless | Data datagrams sent again | CPU ms per MiB |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    for name in names:
        profile = profiles[name]
        for size in sizes:
            runs = runs_of(results, name, size, "ours")
            if not runs:
                continue
            ours = goodput(runs)
            pacing = pacing_bound(profile)
            cells = [profile["label"], size_text(size),
                     fmt_range([r["delivered"] / r["seconds"] / 1e6 for r in runs], lambda v: "%.3f" % v),
                     "%.0f %%" % (100 * ours / pacing) if pacing else "—"]
            ref = profile.get("ref", name)
            for contender in CONTENDERS[1:]:
                theirs = goodput(runs_of(results, ref, size, contender))
                cells.append("%.2f×" % (ours / theirs) if theirs else "—")
            secs = [r["seconds"] for r in runs]
            cells.append("%.2f" % (max(secs) / min(secs)) + (" (%d done of %d)" % (
                sum(r["ok"] for r in runs), len(runs)) if not all(r["ok"] for r in runs) else ""))
            lossless = goodput(runs_of(results, profile["lossless"], size, "ours")) if profile.get("lossless") else None
            cells.append("%.0f %%" % (100 * ours / lossless) if lossless else "—")
            share = resent_share(runs)
            cells.append("%.2f %%" % (100 * share) if share is not None else "—")
            cells.append(fmt_range([r["cpu"] * 1000 * MIB / size for r in runs], lambda v: "%.0f" % v))
            lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def windows_table(results, profiles, names, sizes):
    """Our sender with the profile's window beside 8192 and auto: goodput, the ratios, resends, the burst
    auto ended with and how often it fell back, CPU."""
    lines = ["| Profile | Size | Window | Goodput kB/s | ÷ window 2048 | Data datagrams sent again | "
             "Burst at the end (auto) | Fallbacks (auto) | CPU ms per MiB | Done |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for name in names:
        profile = profiles[name]
        for size in sizes:
            base = goodput(runs_of(results, name, size, "ours"))
            first = True
            for contender in ["ours"] + list(OUR_WINDOWS):
                runs = runs_of(results, name, size, contender)
                if not runs:
                    continue
                window = profile["window"] if contender == "ours" else OUR_WINDOWS[contender]
                share = resent_share(runs)
                auto = contender == "ours-auto"
                bursts = [int(r["detail"]["burst"]) for r in runs if "burst" in r.get("detail", {})]
                falls = [int(r["detail"]["fallbacks"]) for r in runs if "fallbacks" in r.get("detail", {})]
                cells = [profile["label"] if first else "", size_text(size) if first else "", str(window),
                         fmt_range([r["delivered"] / r["seconds"] for r in runs], rate_text),
                         "%.2f×" % (goodput(runs) / base) if base and contender != "ours" else "",
                         "%.2f %%" % (100 * share) if share is not None else "—",
                         fmt_range(bursts, lambda v: "%d" % v) if auto and bursts else "",
                         fmt_range(falls, lambda v: "%d" % v) if auto and falls else "",
                         fmt_range([r["cpu"] * 1000 * MIB / size for r in runs], lambda v: "%.0f" % v),
                         "%d/%d" % (sum(r["ok"] for r in runs), len(runs))]
                lines.append("| " + " | ".join(cells) + " |")
                first = False
    return "\n".join(lines)


def syscalls_table(results, names, sizes, profiles):
    """System calls per MiB of the thread that moves the data (our sender thread; a TFTP client's one
    thread), from strace: the total and the calls that make most of it."""
    lines = ["| Profile | Size | Contender | System calls per MiB | Of which |", "|---|---|---|---|---|"]
    for name in names:
        for size in sizes:
            first = True
            for contender in CONTENDERS + list(OUR_WINDOWS) + list(BEFORE):
                runs = [r for r in runs_of(results, name, size, contender) if r.get("syscalls")]
                if not runs:
                    continue
                per = lambda r, k=None: (r["syscalls"]["total"] if k is None else r["syscalls"]["calls"].get(k, 0)) \
                    * MIB / size
                top = sorted(runs[0]["syscalls"]["calls"].items(), key=lambda kv: -kv[1])[:6]
                of = ", ".join("%s %.0f" % (k, statistics.median(per(r, k) for r in runs)) for k, _ in top)
                lines.append("| %s | %s | %s | %s | %s |" % (
                    profiles[name]["label"] if first else "", size_text(size) if first else "", LABELS[contender],
                    fmt_range([per(r) for r in runs], lambda v: "%.0f" % v), of))
                first = False
    return "\n".join(lines)


def before_after_table(results, names, sizes, profiles):
    """The sender before and after, window 2048 and auto, beside atftp 256/4 of the same run: CPU per MiB
    (median, min-max over the seeds), its ratio to atftp's median, the times the sending thread waited and was
    woken per MiB (voluntary context switches; a TFTP client's process), and the system calls per MiB where the
    runs were traced."""
    lines = ["| Profile | Size | Sender | Window | CPU ms per MiB | ÷ atftp 256/4 | Wakes per MiB | System calls per MiB "
             "| Done |", "|---|---|---|---|---|---|---|---|---|"]
    rows = [("before", "before"), ("after", "ours"), ("before", "before-auto"), ("after", "ours-auto"),
            ("atftp 256/4", "atftp-256x4")]
    for name in names:
        for size in sizes:
            ref = [r["cpu"] for r in runs_of(results, name, size, "atftp-256x4")]
            ref_cpu = statistics.median(ref) if ref else None
            first = True
            for who, contender in rows:
                runs = runs_of(results, name, size, contender)
                if not runs:
                    continue
                cpu = [r["cpu"] * 1000 * MIB / size for r in runs]
                calls = [r["syscalls"]["total"] * MIB / size for r in runs if r.get("syscalls")]
                wakes = [r["wakes"] * MIB / size for r in runs if r.get("wakes") is not None]
                window = our_window(contender, profiles[name]["window"]) if is_ours(contender) else "256 × 4"
                cells = [profiles[name]["label"] if first else "", size_text(size) if first else "", who,
                         str(window), fmt_range(cpu, lambda v: "%.0f" % v),
                         "%.2f" % (statistics.median(r["cpu"] for r in runs) / ref_cpu) if ref_cpu else "",
                         fmt_range(wakes, lambda v: "%.0f" % v) if wakes else "",
                         fmt_range(calls, lambda v: "%.0f" % v) if calls else "",
                         "%d/%d" % (sum(r["ok"] for r in runs), len(runs))]
                lines.append("| " + " | ".join(cells) + " |")
                first = False
    return "\n".join(lines)
