// upload_driver: the benchmark's client side.
//
//   upload_driver upload --to ADDRESS:PORT --file PATH [--timeout-ms N] [--id HEX8] [--log-dir DIR]
//                        [--greet ADDRESS:PORT] [--window BYTES|auto] [--window-max BYTES]
//     One UdpSender upload with the boot engine's tuning (first speed
//     12000 B/s, proceed time-out 3000 ms, window 2048 bytes unless --window
//     gives another (512-8192; auto: from 2048 up to --window-max, 8192
//     unless given, 4096-32768), no log file unless --log-dir names a folder for
//     the sender's own log). With --greet it first opens a bootloader session
//     there as the engine does (open greeting from a socket of its own, bound
//     to any address so that it reaches a recorder in another network
//     namespace; closed at the end), since bootkiv-sim takes an upload only
//     from another port than a known engine's.
//     Prints one "result ..." line: outcome, seconds from Start to finished,
//     the process's CPU time over that span and the sender thread's own, the
//     times that thread waited and was woken (voluntary context switches),
//     bytes acknowledged, the errors, the rate control's final packet
//     period a, intercept b and speed, and the session's datagrams each way
//     (three open greetings and the close; what the recorder sent to it).
//     Exit status 0 success, 1 failed, 3 aborted at --timeout-ms, 2 usage.
//
//   upload_driver flood --to ADDRESS:PORT --sink-port N [--pps N] [--count N] [--size N]
//     Sends numbered datagrams at a fixed rate (0: as fast as it can) to the
//     emulator, whose server is this process's sink on 127.0.0.1:N, and prints
//     one "flood ..." line: how many arrived, the rate they arrived at, the loss
//     and its bursts, and the one-way latency through the emulator.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "udpsend/kiv_protocol.h"
#include "udpsend/udp_sender.h"

namespace {

// The values the boot engine gives every upload.
constexpr uint32_t kSpeed = 12000;
constexpr uint32_t kProceedMs = 3000;
constexpr uint32_t kWindow = 2048;
// The range the engine's window setting takes: bursts of window / 256 / 2
// packets, 1 to 16.
constexpr uint64_t kMinWindow = 512, kMaxWindow = 8192;
// --window auto grows up to this unless --window-max says otherwise.
constexpr uint64_t kAutoMax = 8192, kAutoMaxLimit = 32768;

const char kUsage[] =
    "Usage: upload_driver upload --to ADDRESS:PORT --file PATH [--timeout-ms N] [--id HEX8] [--log-dir DIR]\n"
    "                            [--greet ADDRESS:PORT] [--window BYTES|auto] [--window-max BYTES]\n"
    "       upload_driver flood --to ADDRESS:PORT --sink-port N [--pps N] [--count N] [--size N]\n";

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool ParseEndpoint(const std::string& text, uint32_t* ip, uint16_t* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  in_addr a{};
  if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &a) != 1) return false;
  char* end = nullptr;
  const unsigned long p = std::strtoul(text.c_str() + colon + 1, &end, 10);
  if (*end || p == 0 || p > 65535) return false;
  *ip = ntohl(a.s_addr);
  *port = static_cast<uint16_t>(p);
  return true;
}

bool ParseU64(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno || *end || v > max) return false;
  *out = v;
  return true;
}

// "--name value" pairs into a lookup; false on a stray word.
struct Args {
  std::vector<std::pair<std::string, std::string>> pairs;
  bool Parse(int argc, char** argv, int first) {
    for (int i = first; i < argc; i += 2) {
      if (std::strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc) return false;
      pairs.emplace_back(argv[i], argv[i + 1]);
    }
    return true;
  }
  const std::string* Get(const char* name) const {
    for (const auto& p : pairs)
      if (p.first == name) return &p.second;
    return nullptr;
  }
  bool OnlyKnown(std::initializer_list<const char*> names) const {
    for (const auto& p : pairs) {
      if (std::none_of(names.begin(), names.end(), [&](const char* n) { return p.first == n; })) return false;
    }
    return true;
  }
};

// The sender with its worker's own CPU time: what the transfer costs the
// process that runs it, without this driver's polling.
class MeasuredSender : public UdpSend::UdpSender {
 public:
  using UdpSender::UdpSender;
  // The worker calls the overrides below, so it must be gone before this part is.
  ~MeasuredSender() override {
    if (!Finished()) RequestStop();
    Join();
  }
  // After Join.
  double ThreadCpuSeconds() const { return cpuEnd_ - cpuStart_; }
  // Times the worker waited and was woken again (voluntary context switches).
  long ThreadWakes() const { return wakesEnd_ - wakesStart_; }

 protected:
  void BeforeRun() override {
    cpuStart_ = ThreadCpu(&wakesStart_);
    UdpSender::BeforeRun();
  }
  void AfterRun() override {
    UdpSender::AfterRun();
    cpuEnd_ = ThreadCpu(&wakesEnd_);
  }

 private:
  static double ThreadCpu(long* wakes) {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    *wakes = u.ru_nvcsw;
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  double cpuStart_ = 0, cpuEnd_ = 0;
  long wakesStart_ = 0, wakesEnd_ = 0;
};

// The boot engine's side of a bootloader session, as far as greetings go: an
// open greeting (0x81, port low, port high) names the socket's port, a close
// greeting (0x82, same) ends the session. Whatever the recorder answers is
// left unread, only counted, so that a count of the link's datagrams can
// leave the session's own out.
class EngineGreeting {
 public:
  EngineGreeting(uint32_t ip, uint16_t port) {
    to_.sin_family = AF_INET;
    to_.sin_addr.s_addr = htonl(ip);
    to_.sin_port = htons(port);
  }
  ~EngineGreeting() {
    if (fd_ < 0) return;
    Send(0x82);
    close(fd_);
  }

  // Datagrams the recorder sent to the session so far; it reads them away.
  unsigned Received() {
    uint8_t scrap[512];
    while (fd_ >= 0 && recv(fd_, scrap, sizeof scrap, MSG_DONTWAIT) >= 0) ++received_;
    return received_;
  }
  // Greetings sent, the close greeting to come included.
  unsigned Sent() const { return sent_ + 1; }

  bool Open() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof local;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
      return false;
    port_ = ntohs(local.sin_port);
    // It reaches the recorder's socket before the start datagram, which is
    // sent after it and, through the emulator, later still. Three, as the
    // engine sends them, so that a lossy link rarely takes them all.
    bool sent = true;
    for (int i = 0; i < 3; ++i) sent = Send(0x81) && sent;
    return sent;
  }

 private:
  bool Send(uint8_t kind) {
    const uint8_t greeting[3] = {kind, static_cast<uint8_t>(port_ & 0xFF), static_cast<uint8_t>(port_ >> 8)};
    ++sent_;
    return sendto(fd_, greeting, sizeof greeting, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) ==
           static_cast<ssize_t>(sizeof greeting);
  }

  sockaddr_in to_{};
  int fd_ = -1;
  uint16_t port_ = 0;
  unsigned sent_ = 0, received_ = 0;
};

// Text of an error for the one-line result: no spaces that would split it.
std::string Word(std::string text) {
  std::replace(text.begin(), text.end(), ' ', '_');
  return text.empty() ? "-" : text;
}

int Upload(const Args& args) {
  const std::string* to = args.Get("--to");
  const std::string* file = args.Get("--file");
  uint32_t ip = 0;
  uint16_t port = 0;
  uint64_t timeoutMs = 600000;
  uint64_t window = kWindow;
  uint64_t windowMax = 0;
  std::string id("\x01\x00\x02\x00", 4);
  const std::string* logDir = args.Get("--log-dir");
  const std::string* greet = args.Get("--greet");
  uint32_t greetIp = 0;
  uint16_t greetPort = 0;
  if (!args.OnlyKnown({"--to", "--file", "--timeout-ms", "--id", "--log-dir", "--greet", "--window", "--window-max"}) ||
      !to || !file || !ParseEndpoint(*to, &ip, &port) || (greet && !ParseEndpoint(*greet, &greetIp, &greetPort)))
    return 2;
  if (const std::string* t = args.Get("--timeout-ms"); t && !ParseU64(*t, 86400000, &timeoutMs)) return 2;
  if (const std::string* w = args.Get("--window"); w && *w == "auto")
    windowMax = kAutoMax;
  else if (w && (!ParseU64(*w, kMaxWindow, &window) || window < kMinWindow))
    return 2;
  if (const std::string* m = args.Get("--window-max")) {
    if (!windowMax || !ParseU64(*m, kAutoMaxLimit, &windowMax) || windowMax <= kWindow) return 2;
  }
  if (const std::string* h = args.Get("--id")) {
    if (h->size() != 8) return 2;
    for (int i = 0; i < 4; ++i) {
      char* end = nullptr;
      const std::string pair = h->substr(2 * i, 2);
      const long v = std::strtol(pair.c_str(), &end, 16);
      if (*end) return 2;
      id[i] = static_cast<char>(v);
    }
  }

  std::unique_ptr<EngineGreeting> session;
  if (greet) {
    session = std::make_unique<EngineGreeting>(greetIp, greetPort);
    if (!session->Open()) {
      std::fprintf(stderr, "upload_driver: cannot greet %s: %s\n", greet->c_str(), std::strerror(errno));
      return 1;
    }
  }

  auto sender = std::make_shared<MeasuredSender>(
      std::make_shared<UdpSend::Protocol::kiv::Protocol>(), ip, port, id, *file, logDir ? *logDir : "d:\\", kSpeed,
      kProceedMs, static_cast<uint32_t>(window), logDir != nullptr, static_cast<uint32_t>(windowMax));
  const double cpu0 = CpuSeconds();
  const int64_t t0 = NowNs();
  const int64_t limit = t0 + static_cast<int64_t>(timeoutMs) * 1000000;
  sender->Start();
  bool aborted = false;
  // The owner only polls, as the engine does on its timer; a short period keeps
  // the measured time close to the sender's own.
  while (!sender->Finished()) {
    if (!aborted && NowNs() > limit) {
      sender->RequestStop();
      aborted = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const int64_t t1 = NowNs();
  sender->Join();
  const double cpu = CpuSeconds() - cpu0;

  const char* outcome = sender->IsSuccess() ? "success" : aborted ? "timeout" : "failed";
  std::printf(
      "result %s seconds=%.6f cpu_s=%.6f thread_cpu_s=%.6f thread_wakes=%ld confirmed=%u own_error=%u "
      "remote_error=%u coef_a_us=%d coef_b_us=%d speed=%d burst=%u fallbacks=%u greet_out=%u greet_in=%u text=%s\n",
      outcome, static_cast<double>(t1 - t0) / 1e9, cpu, sender->ThreadCpuSeconds(), sender->ThreadWakes(),
      sender->GetConfirmed(), sender->GetOwnError(), sender->GetRemoteError(), sender->GetCoefA(), sender->GetCoefB(),
      sender->GetSpeed(), sender->GetBurst(), sender->GetWindowFallbacks(), session ? session->Sent() : 0,
      session ? session->Received() : 0, Word(sender->GetOwnErrorText() + sender->GetRemoteErrorText()).c_str());
  std::fflush(stdout);
  return sender->IsSuccess() ? 0 : aborted ? 3 : 1;
}

struct FloodHeader {
  uint64_t seq;
  int64_t sentNs;
};

int OpenUdp(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int buffer = 8 << 20;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  local.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int Flood(const Args& args) {
  const std::string* to = args.Get("--to");
  const std::string* sink = args.Get("--sink-port");
  uint32_t ip = 0;
  uint16_t port = 0;
  uint64_t sinkPort = 0, pps = 0, count = 200000, size = 262;
  if (!args.OnlyKnown({"--to", "--sink-port", "--pps", "--count", "--size"}) || !to || !sink ||
      !ParseEndpoint(*to, &ip, &port) || !ParseU64(*sink, 65535, &sinkPort))
    return 2;
  if (const std::string* v = args.Get("--pps"); v && !ParseU64(*v, 10000000, &pps)) return 2;
  if (const std::string* v = args.Get("--count"); v && !ParseU64(*v, 100000000, &count)) return 2;
  if (const std::string* v = args.Get("--size"); v && !ParseU64(*v, 60000, &size)) return 2;
  size = std::max<uint64_t>(size, sizeof(FloodHeader));

  const int rx = OpenUdp(static_cast<uint16_t>(sinkPort));
  const int tx = OpenUdp(0);
  if (rx < 0 || tx < 0) {
    std::fprintf(stderr, "upload_driver: cannot bind: %s\n", std::strerror(errno));
    return 1;
  }
  timeval quiet{0, 500000};  // the sink gives up after this long without a datagram
  setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);

  std::vector<int64_t> latency;
  std::vector<bool> seen(count, false);
  latency.reserve(count);
  std::atomic<bool> sending{true};
  int64_t firstRx = 0, lastRx = 0;
  std::thread sinkThread([&] {
    std::vector<uint8_t> buffer(65536);
    while (true) {
      const ssize_t n = recv(rx, buffer.data(), buffer.size(), 0);
      const int64_t now = NowNs();
      if (n < 0) {
        if (!sending.load()) return;
        continue;
      }
      if (static_cast<size_t>(n) < sizeof(FloodHeader)) continue;
      FloodHeader h;
      std::memcpy(&h, buffer.data(), sizeof h);
      if (h.seq >= count || seen[h.seq]) continue;
      seen[h.seq] = true;
      latency.push_back(now - h.sentNs);
      if (!firstRx) firstRx = now;
      lastRx = now;
      if (latency.size() == count) return;
    }
  });

  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_addr.s_addr = htonl(ip);
  dest.sin_port = htons(port);
  std::vector<uint8_t> datagram(size, 0xA5);
  const int64_t t0 = NowNs();
  uint64_t sendErrors = 0;
  for (uint64_t seq = 0; seq < count;) {
    const int64_t now = NowNs();
    // Everything due by now leaves at once; then sleep to the next one's time.
    const uint64_t due = pps ? std::min<uint64_t>(count, static_cast<uint64_t>((now - t0) * 1e-9 * pps) + 1) : count;
    for (; seq < due; ++seq) {
      const FloodHeader h{seq, NowNs()};
      std::memcpy(datagram.data(), &h, sizeof h);
      if (sendto(tx, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) < 0)
        ++sendErrors;
    }
    if (seq < count && pps) {
      const int64_t next = t0 + static_cast<int64_t>(static_cast<double>(seq) * 1e9 / static_cast<double>(pps));
      const timespec at{static_cast<time_t>(next / 1000000000), static_cast<long>(next % 1000000000)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    }
  }
  const int64_t sendEnd = NowNs();
  sending.store(false);
  sinkThread.join();
  close(rx);
  close(tx);

  // Loss bursts: runs of consecutive missing sequence numbers.
  uint64_t bursts = 0, missing = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (seen[i]) continue;
    ++missing;
    if (i == 0 || seen[i - 1]) ++bursts;
  }
  std::sort(latency.begin(), latency.end());
  auto at = [&](double q) {
    return latency.empty() ? 0.0 : static_cast<double>(latency[static_cast<size_t>(q * (latency.size() - 1))]) / 1e3;
  };
  const double offered = static_cast<double>(count) / (static_cast<double>(sendEnd - t0) / 1e9);
  const double carried = latency.size() > 1
                             ? static_cast<double>(latency.size() - 1) / (static_cast<double>(lastRx - firstRx) / 1e9)
                             : 0.0;
  std::printf(
      "flood sent=%llu received=%zu send_errors=%llu offered_pps=%.0f carried_pps=%.0f loss=%.5f "
      "mean_burst=%.2f latency_us_min=%.1f latency_us_median=%.1f latency_us_p99=%.1f latency_us_max=%.1f\n",
      static_cast<unsigned long long>(count), latency.size(), static_cast<unsigned long long>(sendErrors), offered,
      carried, static_cast<double>(missing) / static_cast<double>(count),
      bursts ? static_cast<double>(missing) / static_cast<double>(bursts) : 0.0, at(0), at(0.5), at(0.99), at(1));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  const std::string mode = argc > 1 ? argv[1] : "";
  int rc = 2;
  if (args.Parse(argc, argv, 2)) {
    if (mode == "upload") rc = Upload(args);
    if (mode == "flood") rc = Flood(args);
  }
  if (rc == 2) std::fputs(kUsage, stderr);
  return rc;
}
