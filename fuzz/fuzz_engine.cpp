// The whole boot engine fed arbitrary commands, serial bytes and datagrams
// through its own step, in every connection and write state.
//
// The links: a serial device in memory under the real TComPort, and the real
// TUDPThread with its worker left out (no socket of its own). Datagrams for
// the engine go through the worker's own enqueue into the real receive queue:
// its records, its arrival notice, and the real Receive, ReceivePending,
// ClearReceive and TakeArrivals; only what the engine sends stays in memory.
// Time is the engine clock, moved by the script. A prelude chosen by the first byte brings the engine
// into a session or a write; after it, operations follow until the input ends.
// Answers the bootloader would give (the write start's token, the login's
// token echo, acknowledgements of the blocks sent) are built from what the
// engine last sent, so that the fuzzer reaches the states behind them.
//
// Network writes start the real file sender, which sends its start datagram
// to a loopback socket of the harness; every address a command names is put
// to that socket, so no datagram leaves the machine. Where the file receiver
// answers, the harness waits for the sender's thread by events (the socket,
// and the thread's own descriptor), never for a set time.
//
// Beyond memory safety: the password of a "NETCONNECT" never appears in an
// output line; progress stays within 0-100; a step takes at most
// BootEngine::kMaxDatagramsPerStep datagrams and never blocks; and a network
// session outlives any number of empty datagrams and datagrams from other
// addresses while its peer answers the pings.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <boost/thread/exceptions.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/deadline.h"
#include "engine/engine_outcome.h"
#include "engine/firmware_file.h"
#include "engine/text_channel.h"
#include "engine/upload_copy.h"
#include "ferro/com_port.h"
#include "ferro/frame.h"
#include "ferro/le_bytes.h"
#include "ferro/udp_thread.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace fuzz::engine_script;
using fuzz::Bytes;

constexpr uint32_t kRemote = 0x7F000001;  // the address every session talks to
constexpr uint32_t kStranger = 0x0A000001;
constexpr char kPassword[] = "pQ7zX2";
constexpr int64_t kStartNs = 1000000000000;
constexpr unsigned kMaxSteps = 600;
// The sizes the engine gives its own socket thread.
constexpr uint32_t kUdpBuffer = 8192;
constexpr uint32_t kUdpQueue = 65536;
// Far beyond what a step takes (microseconds to a few milliseconds): a step
// that takes this long has blocked.
constexpr auto kStepBound = std::chrono::seconds(3);
// How long the file sender's thread may take to send its start or to end
// once refused; it needs microseconds.
constexpr int kSenderBoundMs = 5000;
// Past the engine's 500 ms look at a running network write.
constexpr int64_t kWriteStepMs = 501;
// Datagrams that the floods of one input may queue: a few full steps' worth,
// so that an input stays quick.
constexpr unsigned kFloodBudget = 6000;

#ifndef PIDFD_THREAD
#define PIDFD_THREAD O_EXCL  // a descriptor of one thread, not of its whole process
#endif

int64_t fakeNow = kStartNs;
// FUZZ_ENGINE_TRACE=1 prints every output line, for reading a finding.
bool trace = false;
int64_t FakeNow() { return fakeNow; }

using ferro::GetLe24;
using ferro::GetLe32;
void PutLe32(Bytes& out, uint32_t v) {
  out.resize(out.size() + 4);
  ferro::PutLe32(out.data() + out.size() - 4, v);
}

// poll, resumed after a signal (libFuzzer's alarm for its time-out comes
// every few seconds) until ms have passed in all.
int PollFor(pollfd* fds, nfds_t n, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    const int ready = ::poll(fds, n, int(std::max<int64_t>(0, left.count())));
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// The process's threads: libFuzzer's and the sanitizers' as a run begins,
// and the file sender's worker while a network write runs.
std::vector<pid_t> Threads() {
  std::vector<pid_t> tids;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') tids.push_back(pid_t(std::atoi(entry->d_name)));
    ::closedir(dir);
  }
  return tids;
}

// What the engine sent last that an answer has to match.
struct Sent {
  uint8_t writeToken = 0;
  uint32_t writeSize = 0;
  uint32_t newestBlock = 0;
  uint32_t sessionToken = 0;
  uint8_t eraseSlot = 0;
  uint8_t bootSlot = 0;

  // packet: 0x80, code, data.
  void Take(const uint8_t* p, size_t n) {
    if (n < 2 || p[0] != 0x80) return;
    switch (p[1]) {
      case 0xC4:  // write start: version, size, token
        if (n >= 11) {
          writeSize = GetLe32(p + 6);
          writeToken = p[10];
          newestBlock = 0;
        }
        break;
      case 0xC5:  // block: offset, data
        if (n >= 6 && GetLe32(p + 2) / 256 > newestBlock) newestBlock = GetLe32(p + 2) / 256;
        break;
      case 0x8B:  // the token parameter: number, value
        if (n >= 7) sessionToken = GetLe24(p + 4);
        break;
      case 0xC8:
        if (n >= 3) eraseSlot = p[2];
        break;
      case 0xC6:
        if (n >= 3) bootSlot = p[2];
        break;
      default:
        break;
    }
  }
};

class FuzzSerialDevice : public ferro::TSerialDevice {
 public:
  explicit FuzzSerialDevice(Sent& sent) : sent_(sent) { ferro::InitDecoder(&decoder_, buffer_); }

  std::deque<uint8_t> incoming;
  bool openFails = false;
  bool readFails = false;
  bool writesStall = false;

  ferro::TSerialHandle Open(uint32_t) override { return openFails ? -1 : 5; }
  void Close(ferro::TSerialHandle) override {}
  bool SetLineState(ferro::TSerialHandle, const ferro::TSerialLineState&) override { return true; }
  bool SetQueueSizes(ferro::TSerialHandle, uint32_t, uint32_t) override { return true; }
  bool SetTimeouts(ferro::TSerialHandle, const ferro::TSerialTimeouts&) override { return true; }
  bool Purge(ferro::TSerialHandle, bool, bool) override { return true; }
  bool ClearErrors(ferro::TSerialHandle, uint32_t* outQueueBytes) override {
    *outQueueBytes = 0;
    return true;
  }
  bool Read(ferro::TSerialHandle, void* dst, uint32_t n, uint32_t* got) override {
    *got = 0;
    if (readFails) return false;
    uint8_t* out = static_cast<uint8_t*>(dst);
    while (*got < n && !incoming.empty()) {
      out[(*got)++] = incoming.front();
      incoming.pop_front();
    }
    return true;
  }
  bool Write(ferro::TSerialHandle, const void* src, uint32_t n, uint32_t* accepted) override {
    *accepted = 0;
    if (writesStall) return true;
    const uint8_t* bytes = static_cast<const uint8_t*>(src);
    for (uint32_t i = 0; i < n; ++i) {
      if (uint16_t length = ferro::FeedByte(&decoder_, bytes[i])) sent_.Take(buffer_, length);
    }
    *accepted = n;
    return true;
  }
  bool SetModemLine(ferro::TSerialHandle, ferro::TSerialLine, bool) override { return true; }
  uint32_t TickCount() override { return ticks_; }
  // A stalled driver lets a second pass per pause, so that the port's write
  // time-out comes after a few looks instead of thousands.
  void Pause(uint32_t ms) override { ticks_ += writesStall ? 1000 : ms; }

 private:
  Sent& sent_;
  ferro::TFrameDecoder decoder_{};
  uint8_t buffer_[ferro::kFrameBufferSize];
  uint32_t ticks_ = 0;
};

// The socket thread without its worker: SetActive starts nothing and binds
// nothing, and what the engine sends is kept in memory. Everything the engine
// receives is the base's own, fed through the worker's enqueue.
class FuzzUdp : public ferro::TUDPThread {
 public:
  explicit FuzzUdp(Sent& sent) : TUDPThread(0, kUdpBuffer, kUdpQueue, kUdpQueue), sent_(sent) {}

  bool startFails = false;
  unsigned receives = 0;  // Receive calls, counted for the bound of one step

  void SetActive(bool on) override {
    if (on && startFails) throw boost::thread_resource_error();
  }
  int32_t SendTo(uint32_t, uint16_t, const void* data, uint32_t length) override {
    sent_.Take(static_cast<const uint8_t*>(data), length);
    return int32_t(length + kRecordHeaderSize);
  }
  int32_t Receive(uint32_t* address, uint16_t* port, void* destination, uint32_t maxLength) override {
    ++receives;
    return TUDPThread::Receive(address, port, destination, maxLength);
  }

  // As the worker queues a datagram it has received; false when the queue
  // had no room and the datagram was dropped.
  bool Arrive(uint32_t address, const Bytes& payload) {
    return QueueReceived(address, 3000, payload.data(), payload.size());
  }

 private:
  Sent& sent_;
};

// Made once per process.
struct Setup {
  std::string folder;
  int sink = -1;
  uint16_t sinkPort = 0;
  std::vector<std::string> canned;
  Bytes listRecord;  // a tag block as the recorder lists it
};
Setup* setup = nullptr;

std::string HexLe16(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x", v & 0xFF, v >> 8);
  return text;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes FirmwareFile(uint32_t imageSize, bool badChecksum) {
  std::vector<TagEntry> entries = {{"SYSTEM", "DL52"}, {"PROGRAM", "fuzz"}, {"CRC", "1234abcd"}, {"VRS", "01020003"}};
  if (badChecksum) entries.push_back({"HCRC", "00"});
  Bytes file(kFirmwareHeaderSize);
  if (BuildTagBlock(entries, !badChecksum, file.data()) != TagBlockError::kNone) std::abort();
  for (uint32_t i = 0; i < imageSize; ++i) file.push_back(uint8_t(i * 37u + 11u));
  return file;
}

void RemoveFiles() {
  if (!setup) return;
  for (const char* name : {"small.tfw", "large.tfw", "header.tfw", "badcrc.tfw", "short.tfw"})
    ::unlink((setup->folder + "/" + name).c_str());
  // The engine's upload copies left by a write that was still running; the
  // folder is the harness's own.
  if (DIR* dir = ::opendir(setup->folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      const size_t tfw = name.find(".tfw");
      if (tfw != std::string::npos && IsUploadCopySuffix(name, tfw + 4)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
  }
  ::rmdir((setup->folder + "/folder.tfw").c_str());
  ::rmdir(setup->folder.c_str());
}

void MakeSetup() {
  setup = new Setup;
  // In memory where there is a tmpfs: a network write copies its file and
  // syncs the copy, which on a disk would cost most of a run.
  std::string pattern =
      ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/bootkiv-fuzz-engine-XXXXXX" : "/tmp/bootkiv-fuzz-engine-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  Setup& s = *setup;
  s.folder = pattern;
  WriteFile(s.folder + "/small.tfw", FirmwareFile(3000, false));
  WriteFile(s.folder + "/large.tfw", FirmwareFile(60000, false));
  WriteFile(s.folder + "/header.tfw", FirmwareFile(0, false));
  WriteFile(s.folder + "/badcrc.tfw", FirmwareFile(100, true));
  WriteFile(s.folder + "/short.tfw", Bytes(100, 'x'));
  ::mkdir((s.folder + "/folder.tfw").c_str(), 0700);
  std::atexit(RemoveFiles);

  // The sink: a bound loopback socket that nobody reads.
  s.sink = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (s.sink < 0 || ::bind(s.sink, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s.sink, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    std::abort();
  s.sinkPort = ntohs(a.sin_port);

  s.canned.resize(kCannedCount);
  s.canned[kConnect1] = "CONNECT0001";
  s.canned[kConnectBare] = "CONNECT";
  s.canned[kConnect99] = "CONNECT0099";
  s.canned[kNetConnect] = "NETCONNECT 0100007f " + HexLe16(s.sinkPort) + " " + HexLe16(5000) + " " + kPassword;
  s.canned[kDisconnect] = "DISCONNECT";
  s.canned[kFwWriteSmall] = "FWWRITE " + s.folder + "/small.tfw";
  s.canned[kFwWriteLarge] = "FWWRITE " + s.folder + "/large.tfw";
  s.canned[kFwWriteHeaderOnly] = "FWWRITE " + s.folder + "/header.tfw";
  s.canned[kFwWriteBadCrc] = "FWWRITE " + s.folder + "/badcrc.tfw";
  s.canned[kFwWriteShort] = "FWWRITE " + s.folder + "/short.tfw";
  s.canned[kFwWriteMissing] = "FWWRITE " + s.folder + "/missing.tfw";
  s.canned[kFwWriteFolder] = "FWWRITE " + s.folder + "/folder.tfw";
  s.canned[kErase3] = "ERASE 3";
  s.canned[kBoot2] = "BOOT 2";
  s.canned[kResetDsp1] = "RESETDSP1";
  s.canned[kNetSpeed2] = "NETSPEED 2";
  s.canned[kNetPort3] = "NETPORT 3";

  s.listRecord.resize(TTagTable::kBlockSize);
  BuildTagBlock({{"SYSTEM", "DL52"}, {"PROGRAM", "fuzz"}, {"VRS", "01020003"}}, true, s.listRecord.data());
}

// Commands as they stand, except what would let the check or the sockets go
// wrong: the harness's password never comes from the fuzzer, and a
// "NETCONNECT" always names the sink.
void Sanitize(Bytes& bytes) {
  const size_t pw = std::strlen(kPassword);
  for (size_t i = 0; i + pw <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, kPassword, pw) == 0) bytes[i] = '#';
  const std::string address = "0100007f", port = HexLe16(setup->sinkPort);
  size_t start = 0;
  for (size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && bytes[i] != 0) continue;
    if (i - start == 36 && std::memcmp(bytes.data() + start, "NETCONNECT", 10) == 0) {
      std::memcpy(bytes.data() + start + 11, address.data(), 8);
      std::memcpy(bytes.data() + start + 20, port.data(), 4);
    }
    start = i + 1;
  }
}

class Harness {
 public:
  Harness()
      : baseline_(Threads()),
        device_(sent_),
        engine_(std::make_unique<ferro::TComPort>(device_),
                std::unique_ptr<ferro::TUDPThread>(udp_ = new FuzzUdp(sent_))) {}

  void Command(const std::string& text) {
    const Bytes bytes(text.begin(), text.end());
    EndFragmentBefore(bytes);
    if (PostText(engine_.commandChannel(), text)) Written(Bytes{0});
  }
  // As much as the channel takes; a command cut short there is the engine's to drop.
  void RawCommand(Bytes bytes) {
    Sanitize(bytes);
    EndFragmentBefore(bytes);
    ferro::TByteRing* channel = engine_.commandChannel();
    const uint16_t n = uint16_t(std::min<size_t>(bytes.size(), ferro::FreeSpace(channel)));
    if (n && ferro::Write(channel, bytes.data(), n)) Written(Bytes(bytes.begin(), bytes.begin() + n));
  }

  // Bytes after the last zero in the command channel (its first 16 are enough):
  // a fragment that the next write continues.
  void Written(const Bytes& bytes) {
    for (uint8_t b : bytes) {
      if (b == 0)
        fragment_.clear();
      else if (fragment_.size() < 16)
        fragment_.push_back(char(b));
    }
  }
  // A fragment joins the first command of the next write. Should the two make
  // a "NETCONNECT", whose address the sanitizer could not see whole, the
  // fragment is ended first: every "NETCONNECT" the engine reads then names
  // the sink. Other joins stay, as they came.
  void EndFragmentBefore(const Bytes& next) {
    if (fragment_.empty()) return;
    std::string joined = fragment_;
    for (size_t i = 0; i < next.size() && next[i] != 0 && joined.size() < 10; ++i) joined += char(next[i]);
    if (joined.compare(0, 10, "NETCONNECT") != 0 && std::string("NETCONNECT").compare(0, joined.size(), joined) != 0)
      return;
    const uint8_t zero = 0;
    if (ferro::Write(engine_.commandChannel(), &zero, 1)) fragment_.clear();
  }

  void Advance(int64_t ms) { fakeNow += ms * 1000000; }

  // Steps left to this input: a stalled serial port makes each step slow.
  bool StepsLeft() const { return steps_ < kMaxSteps; }

  void Step() {
    ++steps_;
    udp_->receives = 0;
    const auto began = std::chrono::steady_clock::now();
    engine_.Proceed();
    FUZZ_CHECK(std::chrono::steady_clock::now() - began < kStepBound);
    FUZZ_CHECK(udp_->receives <= unsigned(BootEngine::kMaxDatagramsPerStep));
    fragment_.clear();  // the engine takes every byte of the channel, and drops a fragment
    reader_.Drain(engine_.outputChannel(), [this](const char* text, size_t) {
      if (trace || std::strstr(text, kPassword)) std::fprintf(stderr, "line: %s\n", text);
      FUZZ_CHECK(!std::strstr(text, kPassword));
      if (std::strcmp(text, "@ENDFWWRITE") == 0) writeEnded_ = true;
      if (std::strcmp(text, "Error ping to bootloader!") == 0) pingLost_ = true;
    });
    FUZZ_CHECK(engine_.progress <= 100);
    FUZZ_CHECK(engine_.firmwareCount <= BootEngine::kMaxRecords);
    // What the window reads after a list, for every index it may ask.
    for (unsigned i = 0; i <= BootEngine::kMaxRecords; ++i) {
      const TTagTable* tags = engine_.GetFirmwareTags(i);
      FUZZ_CHECK(!tags || i < engine_.firmwareCount);
      for (unsigned k = 0; tags && k < tags->Count(); ++k)
        FUZZ_CHECK(std::strlen(tags->EntryText(k)) < TTagTable::kBlockSize);
      engine_.GetFirmwareVersion(i);
    }
  }

  // The recorder's file receiver refuses a network write: the start datagram
  // the file sender sent to the sink is answered with an error report, and
  // once the sender's thread has ended, the engine's next write step sees it.
  // Both waits are for events of the sender's thread, bounded only against a
  // sender that hangs.
  void FileReceiverRefuses(uint8_t code) {
    // Only a network write has a file sender to refuse.
    if (!engine_.IsNetwork() || engine_.outcome(EngineJob::kWrite).state != OutcomeState::kRunning) return;
    const int sender = SenderThread();
    if (sender < 0) return;  // it has ended already: the write ends at the next write step
    // Every start is refused, a stale one of an earlier sender of this input
    // too, until the sender has ended.
    for (;;) {
      pollfd p[2] = {{setup->sink, POLLIN, 0}, {sender, POLLIN, 0}};
      FUZZ_CHECK(PollFor(p, 2, kSenderBoundMs) > 0);  // neither a start nor its end: the sender hangs
      if (p[1].revents) break;
      uint8_t buffer[2048];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(setup->sink, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      // The start: 80 C4, id, size, session.
      if (n != 11 || buffer[0] != 0x80 || buffer[1] != 0xC4) continue;
      const uint8_t report[] = {0x80, 0xC5, code, 0, 0};
      ::sendto(setup->sink, report, sizeof report, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    ::close(sender);
    writeEnded_ = false;
    Advance(kWriteStepMs);
    Step();
  }

  // A descriptor that turns readable when the file sender's worker ends: the
  // one thread that was not there as the run began. -1 when there is none.
  int SenderThread() const {
    for (const pid_t tid : Threads()) {
      if (std::find(baseline_.begin(), baseline_.end(), tid) != baseline_.end()) continue;
      const int fd = int(::syscall(SYS_pidfd_open, tid, PIDFD_THREAD));
      if (fd >= 0) return fd;
    }
    return -1;
  }

  // Datagrams from other addresses and empty ones, as many as the input
  // likes, in rounds that each end with the peer's ping answer: the engine
  // takes them all within the steps its bound allows, and the session never
  // ends for want of pings. Oversized datagrams stay out: by design they
  // empty the whole queue, the peer's answer with it.
  void Flood(fuzz::Reader& in) {
    const unsigned rounds = 1 + in.U8() % 8;
    // A few, or a little more than one step takes.
    const uint8_t size = in.U8();
    const unsigned count = size & 1 ? BootEngine::kMaxDatagramsPerStep + size / 4u : size / 2u;
    const uint8_t mix = in.U8();
    const int64_t advance = kAdvanceMs[in.U8() % std::size(kAdvanceMs)];
    const Bytes foreign = in.Block();  // at most 255 bytes: within the engine's buffer
    if (!engine_.IsNetwork()) return;
    // Whatever the earlier operations left: the peer answers first, so the
    // rounds start from no missed ping.
    udp_->ClearReceive();
    pingLost_ = false;
    bool answered = Arrival(kRemote, {0x80, 0xC7});
    Step();
    for (unsigned r = 0; r < rounds && engine_.IsNetwork() && StepsLeft() && flooded_ < kFloodBudget; ++r) {
      flooded_ += count;
      for (unsigned i = 0; i < count; ++i) {
        switch ((mix >> (2 * (i % 4))) & 3) {
          case 0:
            Arrival(kStranger, foreign);
            break;
          case 1:
            Arrival(kRemote, {});
            break;
          case 2:
            Arrival(kStranger, {});
            break;
          case 3:
            Arrival(kStranger, {0x80, 0xC7});
            break;
        }
      }
      answered = Arrival(kRemote, {0x80, 0xC7}) && answered;
      Advance(advance);
      // Each step takes up to its bound; the last one finds the queue empty.
      const unsigned steps = (count + 1) / BootEngine::kMaxDatagramsPerStep + 1;
      for (unsigned k = 0; k < steps && engine_.IsNetwork() && StepsLeft(); ++k) Step();
      if (!engine_.IsNetwork() || !StepsLeft()) break;
      FUZZ_CHECK(!udp_->ReceivePending());
      if (!answered) break;  // a full queue dropped an answer, as the worker would
    }
    FUZZ_CHECK(!answered || !pingLost_);
  }

  void SerialBytes(const Bytes& bytes) { device_.incoming.insert(device_.incoming.end(), bytes.begin(), bytes.end()); }

  void SerialPacket(const Bytes& payload) {
    Bytes packet{0x80};
    packet.insert(packet.end(), payload.begin(), payload.end());
    Bytes frame(ferro::FrameCapacity(uint32_t(packet.size())));
    uint32_t n = 0;
    ferro::EncodeFrame(frame.data(), packet.data(), uint32_t(packet.size()), &n);
    frame.resize(n);
    SerialBytes(frame);
  }

  bool Arrival(uint32_t address, const Bytes& payload) { return udp_->Arrive(address, payload); }

  // 0x80 + payload over the session's link (the serial port when there is none).
  void Packet(const Bytes& payload) {
    if (engine_.IsNetwork()) {
      Bytes datagram{0x80};
      datagram.insert(datagram.end(), payload.begin(), payload.end());
      Arrival(kRemote, datagram);
    } else {
      SerialPacket(payload);
    }
  }

  void Answer(fuzz::Reader& in) {
    switch (in.U8() % kAnswerCount) {
      case kWriteStartOk:
        Packet({0xC4, 0x00, 0, 0, 0, 0, sent_.writeToken});
        break;
      case kWriteStartError: {
        const uint8_t status = in.U8(), reason = in.U8(), x = in.U8();
        Packet({0xC5, status, reason, uint8_t(sent_.writeToken ^ x)});
        break;
      }
      case kWriteAck: {
        const uint8_t mode = in.U8() % 3;
        uint32_t offset = 0;
        if (mode == 0) offset = in.U32();
        if (mode == 1) {
          const uint32_t back = in.U8();
          offset = (sent_.newestBlock + 1 >= back ? sent_.newestBlock + 1 - back : 0) * 256;
        }
        if (mode == 2) offset = sent_.writeSize;
        const bool withBitmap = in.U8() & 1;
        const uint32_t bitmap = in.U32();
        Bytes p{0xC4, 0x01};
        PutLe32(p, offset);
        if (withBitmap) PutLe32(p, bitmap);
        Packet(p);
        break;
      }
      case kTimerError:
        Packet({0xC5, 0x02, 0x00, sent_.writeToken});
        break;
      case kChallenge: {
        Bytes p{0x44};
        PutLe32(p, in.U32());
        const Bytes extra = in.Block();
        p.insert(p.end(), extra.begin(), extra.end());
        Packet(p);
        break;
      }
      case kTokenEcho: {
        const uint32_t token = sent_.sessionToken ^ in.U8();
        Packet({0x8A, 0x56, 0x00, uint8_t(token), uint8_t(token >> 8), uint8_t(token >> 16)});
        break;
      }
      case kListHeader:
        Packet({0xC0, 0x12, 0x34, 0, 0, 0, 0, in.U8(), 0});
        break;
      case kListRecord: {
        const uint8_t record = in.U8();
        const unsigned chunks = 1 + in.U8() % 8;
        // At most 400 bytes a chunk, so that a chunk fits a datagram and a frame.
        const size_t per = std::min<size_t>(400, TTagTable::kBlockSize / chunks);
        for (unsigned k = 0; k < chunks; ++k) {
          Bytes p{0xC1, record, uint8_t(k), uint8_t(chunks)};
          if (k == 0) {
            PutLe32(p, 0x01020003);
            PutLe32(p, 1000 + record);
          }
          const auto from = setup->listRecord.begin() + std::ptrdiff_t(k * per);
          p.insert(p.end(), from, from + std::ptrdiff_t(per));
          Packet(p);
        }
        break;
      }
      case kListChunk: {
        const uint8_t record = in.U8(), chunk = in.U8(), count = in.U8();
        Bytes p{0xC1, record, chunk, count};
        const Bytes data = in.Block();
        p.insert(p.end(), data.begin(), data.end());
        Packet(p);
        break;
      }
      case kPing:
        Packet({0xC7});
        break;
      case kEraseDone:
        Packet({0xC8, uint8_t(sent_.eraseSlot ^ in.U8())});
        break;
      case kBootDone: {
        const bool refused = in.U8() & 1;
        const uint8_t code = in.U8();
        if (refused)
          Packet({0xC9, sent_.bootSlot, code});
        else
          Packet({0xC6, sent_.bootSlot});
        break;
      }
      case kStatusRecord: {
        Bytes p(26, 0);
        p[0] = 0xCC;
        p[21] = in.U8();
        p[25] = in.U8();
        const uint32_t version = in.U32();
        for (int i = 0; i < 4; ++i) p[1 + i] = p[9 + i] = uint8_t(version >> (8 * i));
        Packet(p);
        break;
      }
      case kStatusReport:
        Packet({0xB0, 0x00, in.U8()});
        break;
      case kWriteReport: {
        const uint8_t state = in.U8();
        Bytes p{0xCB, state};
        PutLe32(p, 0x01020003);
        PutLe32(p, 3000);
        if (in.U8() & 1) p.push_back(2);
        Packet(p);
        break;
      }
    }
  }

  void Faults(uint8_t bits) {
    device_.openFails = bits & 1;
    device_.readFails = bits & 2;
    device_.writesStall = bits & 4;
    udp_->startFails = bits & 8;
  }

  void Prelude(uint8_t which) {
    switch (which % kPreludeCount) {
      case kIdle:
        return;
      case kCom:
      case kComListed:
      case kComWriteAsked:
      case kComWriting:
        Command(setup->canned[kConnect1]);
        Step();
        if (which % kPreludeCount == kCom) return;
        Packet({0xC0, 0x12, 0x34, 0, 0, 0, 0, 0, 0});
        Step();
        Advance(3001);
        Step();
        if (which % kPreludeCount == kComListed) return;
        Command(setup->canned[kFwWriteSmall]);
        Step();
        if (which % kPreludeCount == kComWriteAsked) return;
        Packet({0xC4, 0x00, 0, 0, 0, 0, sent_.writeToken});
        Step();
        Advance(51);
        Step();
        return;
      default:
        Command(setup->canned[kNetConnect]);
        Step();
        if (which % kPreludeCount == kNet) return;
        Packet({0x44, 1, 2, 3, 4});
        Step();
        {
          const uint32_t token = sent_.sessionToken;
          Packet({0x8A, 0x56, 0x00, uint8_t(token), uint8_t(token >> 8), uint8_t(token >> 16)});
        }
        Packet({0xC0, 0x12, 0x34, 0, 0, 0, 0, 0, 0});
        Step();
        Advance(3001);
        Step();
        if (which % kPreludeCount == kNetLoggedIn) return;
        Command(setup->canned[kFwWriteSmall]);
        Step();
        return;
    }
  }

  void Run(fuzz::Reader& in) {
    for (unsigned ops = 0; !in.Empty() && ops < 512 && StepsLeft(); ++ops) {
      switch (in.U8() % kOpCount) {
        case kCanned:
          Command(setup->canned[in.U8() % kCannedCount]);
          break;
        case kCommand:
          RawCommand(in.LongBlock());
          break;
        case kSerialBytes:
          SerialBytes(in.LongBlock());
          break;
        case kSerialPacket:
          SerialPacket(in.Block());
          break;
        case kDatagram: {
          const uint8_t flags = in.U8();
          Bytes payload = in.LongBlock();
          if (flags & 2) payload.resize(BootEngine::kDatagramBuffer + 1 + payload.size(), 0x80);
          Arrival(flags & 1 ? kStranger : kRemote, payload);
          break;
        }
        case kPacket:
          Packet(in.Block());
          break;
        case kAnswer:
          Answer(in);
          break;
        case kAdvance:
          Advance(kAdvanceMs[in.U8() % std::size(kAdvanceMs)]);
          break;
        case kProceed:
          Step();
          break;
        case kRun: {
          const unsigned n = in.U8() % 32;
          for (unsigned i = 0; i < n && StepsLeft(); ++i) {
            Advance(10);
            Step();
          }
          break;
        }
        case kLinkFaults:
          Faults(in.U8());
          break;
        case kFileReceiver:
          FileReceiverRefuses(in.U8());
          break;
        case kFlood:
          Flood(in);
          break;
      }
    }
    Step();
  }

 private:
  const std::vector<pid_t> baseline_;  // threads as the run began
  Sent sent_;
  FuzzSerialDevice device_;
  FuzzUdp* udp_ = nullptr;  // owned by the engine
  BootEngine engine_;
  LineReader reader_;
  unsigned steps_ = 0;
  bool writeEnded_ = false;
  bool pingLost_ = false;
  unsigned flooded_ = 0;  // datagrams of all floods so far
  std::string fragment_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine_clock::SetClockForTesting(&FakeNow);
  trace = std::getenv("FUZZ_ENGINE_TRACE") != nullptr;
  MakeSetup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  // The start datagrams of earlier inputs' senders are not this input's.
  uint8_t stale[2048];
  while (::recv(setup->sink, stale, sizeof stale, MSG_DONTWAIT) >= 0) {
  }
  fakeNow = kStartNs;
  std::srand(1);
  Harness harness;
  harness.Prelude(in.U8());
  harness.Run(in);
  return 0;
}
