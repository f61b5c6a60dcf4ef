// udp_link_emulator: relays UDP between one client and one server on loopback
// through an emulated link (link_model.h) in each direction.
//
// The client sends to the emulator's port; the emulator sends on to the server
// from a socket of its own, which stands for the client. A server that answers
// from a new port (a TFTP server's transfer port) gets a new client-facing port
// of the emulator in its image, so the client sees the same change of port and
// can tell the server's ports apart as it would without the emulator.
//
// Threads: one receives on every socket (epoll, recvmmsg) and runs the link
// models; one per direction sends each datagram at its due time. Those wait on
// a condition variable with an absolute steady-clock deadline (a futex with a
// nanosecond time-out) and a timer slack of 1 ns, so sub-millisecond delays
// and serialisation times are kept: a datagram is never sent early, and how
// late the sends were is reported. The main thread waits for the stop signal.
//
// Prints "udp ADDRESS:PORT" once ready, and one "stats ..." line when it ends
// (SIGTERM, SIGINT, or --lifetime passed).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/upload/link_model.h"

namespace {

using uplink::Direction;
using uplink::DirectionConfig;

constexpr size_t kMaxDatagram = 65536;
constexpr size_t kMaxServerPorts = 64;
constexpr int kSocketBuffer = 8 << 20;

const char kHelp[] =
    "Usage: udp_link_emulator --server ADDRESS:PORT [options]\n"
    "\n"
    "Relays UDP between one client and the server through an emulated link.\n"
    "Options without -up/-down apply to both directions (up: client to server).\n"
    "  --listen ADDRESS     client-facing address (default 127.0.0.1)\n"
    "  --port N             client-facing port (default 0: a free one)\n"
    "  --rate BITS          serialisation rate in bits per second (default 0: none)\n"
    "  --delay-us US        fixed one-way delay in microseconds (default 0)\n"
    "  --queue BYTES        tail-drop limit of the queue before the wire (default 0: none)\n"
    "  --loss P             chance that a datagram is lost (default 0)\n"
    "  --burst L            mean length of a loss burst (default 1: independent losses)\n"
    "  --overhead BYTES     bytes added to each datagram on the wire (default 28)\n"
    "  --seed S             seed of the losses (default 1)\n"
    "  --lifetime SECONDS   end by itself after this long (default 900)\n"
    "It prints 'udp ADDRESS:PORT' once ready and a 'stats' line at the end.\n";

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool ParseEndpoint(const std::string& text, sockaddr_in* out) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &out->sin_addr) != 1) return false;
  char* end = nullptr;
  const unsigned long port = std::strtoul(text.c_str() + colon + 1, &end, 10);
  if (*end || port == 0 || port > 65535) return false;
  out->sin_port = htons(static_cast<uint16_t>(port));
  return true;
}

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

int OpenSocket(const in_addr& address, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The link's own queue is the one that drops; the kernel's must not.
  for (int option : {SO_RCVBUFFORCE, SO_SNDBUFFORCE}) {
    if (setsockopt(fd, SOL_SOCKET, option, &kSocketBuffer, sizeof kSocketBuffer) != 0) {
      const int plain = option == SO_RCVBUFFORCE ? SO_RCVBUF : SO_SNDBUF;
      setsockopt(fd, SOL_SOCKET, plain, &kSocketBuffer, sizeof kSocketBuffer);
    }
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = address;
  local.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t LocalPort(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

struct Options {
  sockaddr_in server{};
  bool serverGiven = false;
  in_addr listen{htonl(INADDR_LOOPBACK)};
  uint16_t port = 0;
  DirectionConfig up, down;
  uint64_t seed = 1;
  double lifetimeSeconds = 900;
};

bool ParseDouble(const char* text, double min, double max, double* out) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (errno || end == text || *end || !(v >= min && v <= max)) return false;
  *out = v;
  return true;
}

bool ParseU64(const char* text, uint64_t* out) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || *end) return false;
  *out = v;
  return true;
}

enum class Parsed { kUnknown, kBad, kOk };

// Sets the field of the directions the option names ("--loss", "--loss-up", "--loss-down").
Parsed ParseDirectional(const std::string& name, const char* value, Options* o) {
  struct Field {
    const char* name;
    int kind;  // 0 loss, 1 burst, 2 rate, 3 delay, 4 queue, 5 overhead
  };
  static const Field fields[] = {{"--loss", 0},     {"--burst", 1}, {"--rate", 2},
                                 {"--delay-us", 3}, {"--queue", 4}, {"--overhead", 5}};
  for (const Field& f : fields) {
    const std::string base = f.name;
    std::vector<DirectionConfig*> targets;
    if (name == base) {
      targets = {&o->up, &o->down};
    } else if (name == base + "-up") {
      targets = {&o->up};
    } else if (name == base + "-down") {
      targets = {&o->down};
    } else {
      continue;
    }
    double d = 0;
    uint64_t u = 0;
    const bool ok = f.kind == 0   ? ParseDouble(value, 0, 1, &d)
                    : f.kind == 1 ? ParseDouble(value, 1, 1e6, &d)
                                  : ParseU64(value, &u);
    if (!ok || (f.kind == 3 && u > 60000000) || (f.kind == 5 && u > 65535)) return Parsed::kBad;
    for (DirectionConfig* t : targets) {
      switch (f.kind) {
        case 0:
          t->loss = d;
          break;
        case 1:
          t->burst = d;
          break;
        case 2:
          t->rateBitsPerSecond = u;
          break;
        case 3:
          t->delayNs = static_cast<int64_t>(u) * 1000;
          break;
        case 4:
          t->queueLimitBytes = u;
          break;
        default:
          t->overheadBytes = static_cast<uint32_t>(u);
          break;
      }
    }
    return Parsed::kOk;
  }
  return Parsed::kUnknown;
}

bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help") {
      std::fputs(kHelp, stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) {
      *error = name + " needs a value (or is unknown)";
      return false;
    }
    const char* value = argv[++i];
    bool ok = true;
    if (name == "--server") {
      ok = o->serverGiven = ParseEndpoint(value, &o->server);
    } else if (name == "--listen") {
      ok = inet_pton(AF_INET, value, &o->listen) == 1;
    } else if (name == "--port") {
      uint64_t p = 0;
      ok = ParseU64(value, &p) && p <= 65535;
      o->port = static_cast<uint16_t>(p);
    } else if (name == "--seed") {
      ok = ParseU64(value, &o->seed);
    } else if (name == "--lifetime") {
      ok = ParseDouble(value, 0.001, 86400, &o->lifetimeSeconds);
    } else {
      const Parsed parsed = ParseDirectional(name, value, o);
      if (parsed == Parsed::kUnknown) {
        *error = "unknown option " + name;
        return false;
      }
      ok = parsed == Parsed::kOk;
    }
    if (!ok) {
      *error = "bad value for " + name;
      return false;
    }
  }
  if (!o->serverGiven) {
    *error = "--server ADDRESS:PORT is needed";
    return false;
  }
  return true;
}

struct Pending {
  int64_t due;
  int fd;  // the emulator's socket it leaves from
  sockaddr_in to;
  std::vector<uint8_t> bytes;
};

// The far end of one direction: a thread that sends each datagram at its due
// time. Due times never decrease, so a FIFO is enough, and the thread needs a
// wake-up only when the queue was empty.
class Sender {
 public:
  Sender() : thread_([this] { Run(); }) {}
  ~Sender() { Stop(); }

  void Push(Pending p) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool wasEmpty = queue_.empty();
    queue_.push_back(std::move(p));
    lock.unlock();
    if (wasEmpty) wake_.notify_one();
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // After Stop.
  uint64_t Delivered() const { return delivered_; }
  uint64_t SendErrors() const { return sendErrors_; }
  double LateMaxUs() const { return lateMaxNs_ / 1e3; }
  double LateSumUs() const { return lateSumNs_ / 1e3; }

 private:
  void Run() {
    std::vector<Pending> batch;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (queue_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const int64_t due = queue_.front().due;
      if (due > NowNs()) {
        wake_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
        continue;
      }
      const int64_t now = NowNs();
      while (!queue_.empty() && queue_.front().due <= now) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      lock.unlock();
      Send(batch);
      batch.clear();
      lock.lock();
    }
  }

  // One sendmmsg for each run of datagrams that leave from the same socket.
  void Send(const std::vector<Pending>& batch) {
    const int64_t now = NowNs();
    for (size_t first = 0; first < batch.size();) {
      size_t n = 0;
      while (first + n < batch.size() && n < kBatch && batch[first + n].fd == batch[first].fd) {
        const Pending& p = batch[first + n];
        iov_[n] = {const_cast<uint8_t*>(p.bytes.data()), p.bytes.size()};
        msgs_[n] = {};
        msgs_[n].msg_hdr.msg_name = const_cast<sockaddr_in*>(&p.to);
        msgs_[n].msg_hdr.msg_namelen = sizeof p.to;
        msgs_[n].msg_hdr.msg_iov = &iov_[n];
        msgs_[n].msg_hdr.msg_iovlen = 1;
        const double late = static_cast<double>(now - p.due);
        lateSumNs_ += late;
        if (late > lateMaxNs_) lateMaxNs_ = late;
        ++n;
      }
      size_t done = 0;
      while (done < n) {
        const int sent = sendmmsg(batch[first].fd, msgs_ + done, static_cast<unsigned>(n - done), 0);
        if (sent <= 0) {
          // The first one failed: count it and go on with the rest.
          ++sendErrors_;
          ++done;
        } else {
          done += static_cast<size_t>(sent);
        }
      }
      delivered_ += n;
      first += n;
    }
  }

  static constexpr size_t kBatch = 64;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> queue_;
  bool stop_ = false;
  uint64_t delivered_ = 0, sendErrors_ = 0;
  double lateSumNs_ = 0, lateMaxNs_ = 0;
  mmsghdr msgs_[kBatch];
  iovec iov_[kBatch];
  std::thread thread_;  // last: starts after everything above is built
};

// A server port and the client-facing socket that stands for it.
struct ServerPort {
  sockaddr_in server;
  int clientFacing;
};

// Receives on every socket, passes each datagram through its direction's link
// model and hands it to that direction's sender. One thread.
class Relay {
 public:
  Relay(const Options& o, int firstClientFacing, int serverFacing)
      : options_(o), up_(o.up, o.seed * 2 + 1), down_(o.down, o.seed * 2 + 2), serverFacing_(serverFacing) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    stopEvent_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Watch(stopEvent_, kStopTag);
    Watch(serverFacing_, kServerTag);
    AddPort(o.server, firstClientFacing);
  }

  ~Relay() {
    for (const ServerPort& p : ports_) close(p.clientFacing);
    close(serverFacing_);
    close(stopEvent_);
    close(epoll_);
  }

  // Any thread: makes Run return.
  void RequestStop() {
    const uint64_t one = 1;
    if (write(stopEvent_, &one, sizeof one) < 0) std::perror("udp_link_emulator: eventfd");
  }

  // Until RequestStop; then ends both senders, so that the stats may be read.
  void Run() {
    Loop();
    upSender_.Stop();
    downSender_.Stop();
  }

  // After Run.
  void PrintStats() const {
    const auto& u = up_.Stats();
    const auto& d = down_.Stats();
    const uint64_t sends = upSender_.Delivered() + downSender_.Delivered();
    std::printf(
        "stats up_in=%llu up_lost=%llu up_dropped=%llu up_out=%llu up_bytes=%llu "
        "down_in=%llu down_lost=%llu down_dropped=%llu down_out=%llu down_bytes=%llu "
        "send_errors=%llu foreign=%llu ports=%zu late_max_us=%.1f late_mean_us=%.2f\n",
        ull(u.in), ull(u.lost), ull(u.dropped), ull(upSender_.Delivered()), ull(u.bytesIn), ull(d.in), ull(d.lost),
        ull(d.dropped), ull(downSender_.Delivered()), ull(d.bytesIn),
        ull(upSender_.SendErrors() + downSender_.SendErrors()), ull(foreign_), ports_.size(),
        std::max(upSender_.LateMaxUs(), downSender_.LateMaxUs()),
        sends ? (upSender_.LateSumUs() + downSender_.LateSumUs()) / static_cast<double>(sends) : 0.0);
    std::fflush(stdout);
  }

 private:
  static constexpr uint64_t kStopTag = ~uint64_t(0);
  static constexpr uint64_t kServerTag = kStopTag - 1;
  static constexpr unsigned kBatch = 64;

  static unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

  void Loop() {
    epoll_event events[16];
    while (true) {
      const int n = epoll_wait(epoll_, events, 16, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        std::perror("udp_link_emulator: epoll_wait");
        return;
      }
      for (int i = 0; i < n; ++i) {
        const uint64_t tag = events[i].data.u64;
        if (tag == kStopTag) return;
        if (tag == kServerTag)
          ReadServerFacing();
        else
          ReadClientFacing(static_cast<size_t>(tag));
      }
    }
  }

  void Watch(int fd, uint64_t tag) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = tag;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
  }

  void AddPort(const sockaddr_in& server, int clientFacing) {
    ports_.push_back({server, clientFacing});
    Watch(clientFacing, ports_.size() - 1);
  }

  // Up to kBatch datagrams waiting on fd, with their sources; 0 when none.
  unsigned ReadBatch(int fd) {
    for (unsigned i = 0; i < kBatch; ++i) {
      iov_[i] = {buffers_[i], kMaxDatagram};
      msgs_[i] = {};
      msgs_[i].msg_hdr.msg_name = &from_[i];
      msgs_[i].msg_hdr.msg_namelen = sizeof from_[i];
      msgs_[i].msg_hdr.msg_iov = &iov_[i];
      msgs_[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = recvmmsg(fd, msgs_, kBatch, MSG_DONTWAIT, nullptr);
    return n > 0 ? static_cast<unsigned>(n) : 0;
  }

  // From the client, on the socket that stands for server port `port`.
  void ReadClientFacing(size_t port) {
    while (const unsigned n = ReadBatch(ports_[port].clientFacing)) {
      const int64_t now = NowNs();
      for (unsigned i = 0; i < n; ++i) {
        client_ = from_[i];
        clientKnown_ = true;
        Admit(&up_, &upSender_, now, i, serverFacing_, ports_[port].server);
      }
      if (n < kBatch) return;
    }
  }

  void ReadServerFacing() {
    while (const unsigned n = ReadBatch(serverFacing_)) {
      const int64_t now = NowNs();
      for (unsigned i = 0; i < n; ++i) {
        const size_t port = PortOf(from_[i]);
        if (port == ports_.size() || !clientKnown_) {
          ++foreign_;
          continue;
        }
        Admit(&down_, &downSender_, now, i, ports_[port].clientFacing, client_);
      }
      if (n < kBatch) return;
    }
  }

  // The server port `from` belongs to, opening a client-facing socket for a new
  // port of the server's address; ports_.size() when it is not the server's.
  size_t PortOf(const sockaddr_in& from) {
    for (size_t i = 0; i < ports_.size(); ++i) {
      if (SameEndpoint(ports_[i].server, from)) return i;
    }
    if (from.sin_addr.s_addr != options_.server.sin_addr.s_addr || ports_.size() >= kMaxServerPorts)
      return ports_.size();
    const int fd = OpenSocket(options_.listen, 0);
    if (fd < 0) return ports_.size();
    AddPort(from, fd);
    return ports_.size() - 1;
  }

  void Admit(Direction* direction, Sender* sender, int64_t now, unsigned i, int fd, const sockaddr_in& to) {
    const size_t length = msgs_[i].msg_len;
    const int64_t due = direction->Admit(length, now);
    if (due == Direction::kRefused) return;
    sender->Push({due, fd, to, std::vector<uint8_t>(buffers_[i], buffers_[i] + length)});
  }

  const Options options_;
  Direction up_, down_;
  std::vector<ServerPort> ports_;
  int serverFacing_;
  int epoll_ = -1, stopEvent_ = -1;
  sockaddr_in client_{};
  bool clientKnown_ = false;
  uint64_t foreign_ = 0;
  mmsghdr msgs_[kBatch];
  iovec iov_[kBatch];
  sockaddr_in from_[kBatch];
  uint8_t buffers_[kBatch][kMaxDatagram];
  Sender upSender_, downSender_;  // last: their threads start once the rest is built
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "udp_link_emulator: %s\n%s", error.c_str(), kHelp);
    return 2;
  }
  // Without this the kernel may defer each wake-up by 50 us; threads inherit it.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  // Blocked in every thread; the main thread takes them with sigtimedwait.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  const int clientFacing = OpenSocket(options.listen, options.port);
  const int serverFacing = OpenSocket(options.listen, 0);
  if (clientFacing < 0 || serverFacing < 0) {
    std::fprintf(stderr, "udp_link_emulator: cannot bind: %s\n", std::strerror(errno));
    return 1;
  }
  auto relay = std::make_unique<Relay>(options, clientFacing, serverFacing);
  std::thread relayThread([&relay] { relay->Run(); });

  char address[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &options.listen, address, sizeof address);
  std::printf("udp %s:%u\n", address, LocalPort(clientFacing));
  std::fflush(stdout);

  const int64_t lifetimeNs = static_cast<int64_t>(options.lifetimeSeconds * 1e9);
  const timespec lifetime{static_cast<time_t>(lifetimeNs / 1000000000), static_cast<long>(lifetimeNs % 1000000000)};
  while (sigtimedwait(&stopSignals, nullptr, &lifetime) < 0 && errno == EINTR) {
  }
  relay->RequestStop();
  relayThread.join();
  relay->PrintStats();
  return 0;
}
