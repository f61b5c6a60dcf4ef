// transfer_sim: our sender's transfer core against the simulated recorder on
// virtual time (virtual_transfer.h), many seeds per link profile, one
// Markdown table of medians and ranges.
//
//   transfer_sim [--seeds N] [--first-seed N] [--size BYTES] [--profiles NAME,NAME...]
//                [--handler-us X] [--send-us X] [--slack-us X]
//   transfer_sim --trace PROFILE:SEED [--log-dir DIR] [same options]
//     One transfer, with a line per session (a, b, the session fitted last);
//     with --log-dir, the sender's own log of it too.
//   transfer_sim --list
//
// Per profile: how many sessions the rate control takes until a is within
// 10 % of the time per packet of the path's slowest stage and whether it stays
// there; the transfer's virtual time against the bound its pacing allows; the
// packets sent more than once; the transfers that succeeded (the recorder's
// image checked byte for byte). Exit status 0 when every transfer succeeded,
// 1 when one did not, 2 on a usage error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/upload/virtual_transfer.h"

namespace {

using uplink::TransferResult;
using uplink::TransferSetup;

// A data datagram on the wire: 256 bytes, its 6-byte header, IPv4 and UDP.
constexpr double kWireBytes = 256 + 6 + 28;
constexpr double kPacketBytes = 256;
constexpr uint64_t kQueueLimit = 64 * 1024;  // as the upload benchmark's emulator

struct Profile {
  const char* name;
  const char* label;
  uint64_t rateBitsPerSecond;  // 0: no limit
  int64_t delayNs;             // one way
  double loss;                 // each way
  int64_t serviceNs;           // the recorder's time per data datagram
  size_t buffer;               // the recorder's places for waiting data
  uint32_t windowSize;
};

const Profile kProfiles[] = {
    {"loopback", "loopback-like, no rate limit, 20 µs one-way", 0, 20000, 0, 0, 0, 2048},
    {"lan", "LAN, 100 Mbit/s, 0.25 ms one-way", 100000000, 250000, 0, 0, 0, 2048},
    {"field", "field, 10 Mbit/s, 10 ms one-way", 10000000, 10000000, 0, 0, 0, 2048},
    {"field-loss", "field, 1 % loss each way", 10000000, 10000000, 0.01, 0, 0, 2048},
    {"slow", "slow, 1 Mbit/s, 10 ms one-way", 1000000, 10000000, 0, 0, 0, 2048},
    {"recorder", "LAN, recorder 200 µs per datagram, buffer 16", 100000000, 250000, 0, 200000, 16, 2048},
    {"lan-w8192", "LAN, window 8192", 100000000, 250000, 0, 0, 0, 8192},
};

struct Options {
  uint64_t seeds = 200;
  uint64_t firstSeed = 1;
  uint64_t size = 1u << 20;
  double handlerUs = 2, sendUs = 1.5, slackUs = 50;
  std::vector<const Profile*> profiles;
  const Profile* traceProfile = nullptr;
  uint64_t traceSeed = 0;
  std::string logDir;
  bool list = false;
};

const char kUsage[] =
    "Usage: transfer_sim [--seeds N] [--first-seed N] [--size BYTES] [--profiles NAME,NAME...]\n"
    "                    [--handler-us X] [--send-us X] [--slack-us X]\n"
    "       transfer_sim --trace PROFILE:SEED [--log-dir DIR] [options]\n"
    "       transfer_sim --list\n";

const Profile* FindProfile(const std::string& name) {
  for (const Profile& p : kProfiles)
    if (name == p.name) return &p;
  return nullptr;
}

bool ParseU64(const char* text, uint64_t min, uint64_t max, uint64_t* out) {
  if (!text || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (*end || v < min || v > max) return false;
  *out = v;
  return true;
}

bool ParseUs(const char* text, double* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (*end || !(v >= 0) || v > 1e6) return false;
  *out = v;
  return true;
}

bool ParseProfiles(const std::string& list, std::vector<const Profile*>* out) {
  size_t from = 0;
  while (from <= list.size()) {
    const size_t comma = std::min(list.find(',', from), list.size());
    const Profile* p = FindProfile(list.substr(from, comma - from));
    if (!p) return false;
    out->push_back(p);
    from = comma + 1;
  }
  return true;
}

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--list") {
      o->list = true;
      continue;
    }
    const char* value = i + 1 < argc ? argv[++i] : nullptr;
    if (!value) return false;
    bool ok = false;
    if (name == "--seeds") {
      ok = ParseU64(value, 1, 1000000, &o->seeds);
    } else if (name == "--first-seed") {
      ok = ParseU64(value, 0, UINT64_MAX, &o->firstSeed);
    } else if (name == "--size") {
      ok = ParseU64(value, 0, 64u << 20, &o->size);
    } else if (name == "--profiles") {
      ok = ParseProfiles(value, &o->profiles);
    } else if (name == "--handler-us") {
      ok = ParseUs(value, &o->handlerUs);
    } else if (name == "--send-us") {
      ok = ParseUs(value, &o->sendUs);
    } else if (name == "--slack-us") {
      ok = ParseUs(value, &o->slackUs);
    } else if (name == "--log-dir") {
      o->logDir = value;
      ok = !o->logDir.empty();
    } else if (name == "--trace") {
      const std::string v = value;
      const size_t colon = v.find(':');
      o->traceProfile = colon == std::string::npos ? nullptr : FindProfile(v.substr(0, colon));
      ok = o->traceProfile && ParseU64(v.c_str() + colon + 1, 0, UINT64_MAX, &o->traceSeed);
    }
    if (!ok) return false;
  }
  if (o->profiles.empty())
    for (const Profile& p : kProfiles) o->profiles.push_back(&p);
  return true;
}

// What the profile's path allows and where a should settle.
struct Limits {
  double wireUs;        // one data datagram's time on the wire (0: no rate limit)
  double tppUs;         // the slowest stage's time per packet: wire, recorder or send call
  uint32_t tryOut;      // packets per session
  double boundSeconds;  // the file at the pacing bound
};

Limits LimitsOf(const Profile& p, const Options& o) {
  Limits l;
  l.wireUs = p.rateBitsPerSecond ? kWireBytes * 8e6 / double(p.rateBitsPerSecond) : 0;
  l.tppUs = std::max({l.wireUs, double(p.serviceNs) / 1000, o.sendUs});
  l.tryOut = p.windowSize / 256 / 2;
  const double rttUs = 2.0 * double(p.delayNs) / 1000;
  // tryOut packets per round trip plus their own time at the slowest stage,
  // never more than that stage carries.
  double goodput = double(l.tryOut) * kPacketBytes / (rttUs + l.tryOut * l.tppUs);
  goodput = std::min(goodput, kPacketBytes / l.tppUs);  // bytes per microsecond
  l.boundSeconds = double(o.size) / goodput / 1e6;
  return l;
}

TransferSetup SetupOf(const Profile& p, const Options& o) {
  TransferSetup s;
  s.up.loss = p.loss;
  s.up.rateBitsPerSecond = p.rateBitsPerSecond;
  s.up.delayNs = p.delayNs;
  s.up.queueLimitBytes = kQueueLimit;
  s.down = s.up;
  if (p.serviceNs) {
    s.service.serviceNs = p.serviceNs;
    s.service.buffer = p.buffer;
  }
  s.windowSize = p.windowSize;
  s.fileSize = uint32_t(o.size);
  s.handlerNs = int64_t(o.handlerUs * 1000 + 0.5);
  s.sendNs = int64_t(o.sendUs * 1000 + 0.5);
  s.timerSlackNs = int64_t(o.slackUs * 1000 + 0.5);
  // Without a rate limit or a recorder's pace the path has no time per packet
  // of its own for a to find.
  const Limits l = LimitsOf(p, o);
  s.targetAUs = l.wireUs > 0 || p.serviceNs > 0 ? l.tppUs : 0;
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Three significant digits, as far as the decimals go.
std::string Num(double v) {
  if (v == 0) return "0";
  char text[64];
  const double m = v < 0 ? -v : v;
  const int decimals = m >= 100 ? 0 : m >= 10 ? 1 : m >= 1 ? 2 : m >= 0.1 ? 3 : 4;
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string Whole(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", v);
  return text;
}

// "median (min–max)", or "—" for none; counts as whole numbers (a median of
// an even number of them may end in .5).
std::string Spread(const std::vector<double>& v, bool counts = false) {
  if (v.empty()) return "—";
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  const auto fmt = [counts](double x) { return counts && x == double(int64_t(x)) ? Whole(x) : Num(x); };
  if (*lo == *hi) return fmt(*lo);
  return fmt(Median(v)) + " (" + fmt(*lo) + "–" + fmt(*hi) + ")";
}

struct Row {
  std::string cells[13];
  std::vector<std::string> failures;
  bool allDone = true;
};

Row RunProfile(const Profile& p, const Options& o) {
  const TransferSetup setup = SetupOf(p, o);
  const Limits limits = LimitsOf(p, o);
  std::vector<double> firstEntry, lastEntry, seconds, ratio, pacedMs, pacedRatio, resentPct, sendsPerPacket, finalA,
      finalB;
  uint64_t stayed = 0, never = 0, endOutside = 0, done = 0, after = 0, outside = 0;
  Row row;
  for (uint64_t i = 0; i < o.seeds; ++i) {
    const uint64_t seed = o.firstSeed + i;
    const TransferResult r = uplink::RunTransfer(setup, seed);
    if (r.entered) {
      firstEntry.push_back(r.firstEntrySession);
      if (!r.leftAfterEntry) ++stayed;
      after += r.sessionsAfterEntry;
      outside += r.sessionsOutside;
    } else {
      ++never;
    }
    if (r.finalInBand)
      lastEntry.push_back(r.lastEntrySession);
    else
      ++endOutside;
    finalA.push_back(r.finalA);
    finalB.push_back(r.finalB);
    if (r.packets) {
      resentPct.push_back(100.0 * r.packetsResent / r.packets);
      sendsPerPacket.push_back(double(r.dataSends) / r.packets);
    }
    if (r.success) {
      ++done;
      seconds.push_back(double(r.durationNs) / 1e9);
      ratio.push_back(double(r.durationNs) / 1e9 / limits.boundSeconds);
      if (r.pacedAtNs >= 0 && r.pacedConfirmed < o.size) {
        // The rest of the file against the bound for the rest of the file.
        pacedMs.push_back(double(r.pacedAtNs) / 1e6);
        const double rest = double(o.size - r.pacedConfirmed) / double(o.size);
        pacedRatio.push_back(double(r.durationNs - r.pacedAtNs) / 1e9 / (limits.boundSeconds * rest));
      }
    } else {
      row.allDone = false;
      char text[200];
      std::snprintf(
          text, sizeof text, "%s seed %llu: state %d, own error %u, remote error %u, image %s%s, %.3f s, %u sessions",
          p.name, static_cast<unsigned long long>(seed), r.state, r.ownError, r.remoteError,
          r.imageMatches ? "whole" : "incomplete", r.cutOff ? ", cut off" : "", double(r.durationNs) / 1e9, r.sessions);
      row.failures.push_back(text);
    }
  }
  const std::string n = std::to_string(o.seeds);
  const bool band = setup.targetAUs > 0;
  row.cells[0] = p.label;
  row.cells[1] = band ? Num(setup.targetAUs) : "— (none)";
  row.cells[2] = !band ? "—" : Spread(firstEntry, true) + (never ? ", never in " + std::to_string(never) : "");
  row.cells[3] = !band ? "—"
                       : std::to_string(stayed) + "/" + n + " (" + Num(after ? 100.0 * outside / after : 0) +
                             " % of later sessions outside)";
  row.cells[4] =
      !band ? "—" : Spread(lastEntry, true) + (endOutside ? ", " + std::to_string(endOutside) + " end outside" : "");
  row.cells[5] = Spread(finalA) + " / " + Spread(finalB);
  row.cells[6] = Spread(seconds);
  row.cells[7] = Num(limits.boundSeconds) + " (" + std::to_string(limits.tryOut) + " per RTT + " +
                 std::to_string(limits.tryOut) + " × " + Num(limits.tppUs) + " µs)";
  row.cells[8] = Spread(ratio);
  row.cells[9] = Spread(pacedMs);
  row.cells[10] = Spread(pacedRatio);
  row.cells[11] = Spread(resentPct) + " % / " + Spread(sendsPerPacket) + "×";
  row.cells[12] = std::to_string(done) + "/" + n;
  return row;
}

int Trace(const Options& o) {
  const Profile& p = *o.traceProfile;
  TransferSetup setup = SetupOf(p, o);
  UdpSend::TSendLog log;
  if (!o.logDir.empty()) {
    std::string path;
    if (!log.Open(o.logDir, &path)) {
      std::fprintf(stderr, "transfer_sim: can't open the log %s\n", path.c_str());
      return 2;
    }
    std::printf("# sender's log: %s\n", path.c_str());
    setup.log = &log;
  }
  std::printf("# %s, seed %llu, a target %.3f µs\n", p.label, static_cast<unsigned long long>(o.traceSeed),
              setup.targetAUs);
  const TransferResult r =
      uplink::RunTransfer(setup, o.traceSeed, [](const std::string& line) { std::printf("%s\n", line.c_str()); });
  std::printf(
      "# %s: %.6f s, %u sessions, %llu data sends for %u packets (%u sent more than once); up %llu in, %llu lost, "
      "%llu dropped; down %llu in, %llu lost, %llu dropped; recorder %llu served, %llu lost\n",
      r.success ? "success" : "failed", double(r.durationNs) / 1e9, r.sessions,
      static_cast<unsigned long long>(r.dataSends), r.packets, r.packetsResent,
      static_cast<unsigned long long>(r.upStats.in), static_cast<unsigned long long>(r.upStats.lost),
      static_cast<unsigned long long>(r.upStats.dropped), static_cast<unsigned long long>(r.downStats.in),
      static_cast<unsigned long long>(r.downStats.lost), static_cast<unsigned long long>(r.downStats.dropped),
      static_cast<unsigned long long>(r.recorder.served), static_cast<unsigned long long>(r.recorder.lost));
  return r.success ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, &o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (o.list) {
    for (const Profile& p : kProfiles) std::printf("%-11s %s\n", p.name, p.label);
    return 0;
  }
  if (o.traceProfile) return Trace(o);

  std::printf("transfer_sim: %llu seeds from %llu, %llu bytes, handler %.3g µs, send %.3g µs, timer slack %.3g µs\n\n",
              static_cast<unsigned long long>(o.seeds), static_cast<unsigned long long>(o.firstSeed),
              static_cast<unsigned long long>(o.size), o.handlerUs, o.sendUs, o.slackUs);
  std::fputs(
      "| Profile | a target, µs | Sessions until a within ±10 % | Stayed | Session when it last came within | a / b at "
      "the end, µs | Seconds | Pacing bound, s | Time / bound | First paced session began, ms | Time / bound from "
      "there | Packets sent > 1× / data sends per packet | Done |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n",
      stdout);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> failures;
  bool allDone = true;
  for (const Profile* p : o.profiles) {
    Row row = RunProfile(*p, o);
    std::printf("|");
    for (const std::string& c : row.cells) std::printf(" %s |", c.c_str());
    std::printf("\n");
    std::fflush(stdout);
    failures.insert(failures.end(), row.failures.begin(), row.failures.end());
    allDone = allDone && row.allDone;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double transfers = double(o.seeds) * double(o.profiles.size());
  std::printf("\n%.0f transfers in %.2f s of wall time: %.0f transfers/s\n", transfers, wall, transfers / wall);
  for (const std::string& f : failures) std::printf("failed: %s\n", f.c_str());
  return allDone ? 0 : 1;
}
