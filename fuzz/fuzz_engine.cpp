// The whole boot engine fed arbitrary commands, serial bytes and datagrams
// through its own step, in every connection and write state.
//
// The links are stand-ins of the test build: a serial device in memory under
// the real TComPort, and a TUDPThread whose owner operations keep their
// datagrams in memory (no worker, no bound socket). Time is the engine clock,
// moved by the script. A prelude chosen by the first byte brings the engine
// into a session or a write; after it, operations follow until the input ends.
// Answers the bootloader would give (the write start's token, the login's
// token echo, acknowledgements of the blocks sent) are built from what the
// engine last sent, so that the fuzzer reaches the states behind them.
//
// Network writes start the real file sender, which sends its start datagram
// to a loopback socket of the harness that nobody reads; every address a
// command names is put to that socket, so no datagram leaves the machine.
//
// Beyond memory safety: the password of a "NETCONNECT" never appears in an
// output line, and progress stays within 0-100.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/thread/exceptions.hpp>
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
#include "engine/firmware_file.h"
#include "engine/text_channel.h"
#include "ferro/com_port.h"
#include "ferro/frame.h"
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

int64_t fakeNow = kStartNs;
// FUZZ_ENGINE_TRACE=1 prints every output line, for reading a finding.
bool trace = false;
int64_t FakeNow() { return fakeNow; }

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutLe32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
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
          writeSize = Le32(p + 6);
          writeToken = p[10];
          newestBlock = 0;
        }
        break;
      case 0xC5:  // block: offset, data
        if (n >= 6 && Le32(p + 2) / 256 > newestBlock) newestBlock = Le32(p + 2) / 256;
        break;
      case 0x8B:  // the token parameter: number, value
        if (n >= 7) sessionToken = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16;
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

// The socket thread's owner side in memory; the base object stays inactive.
class FuzzUdp : public ferro::TUDPThread {
 public:
  struct Datagram {
    uint32_t address;
    Bytes payload;
  };

  explicit FuzzUdp(Sent& sent) : TUDPThread(0, 1024, 1024, 1024), sent_(sent) {}

  std::deque<Datagram> queue;
  bool startFails = false;

  void SetActive(bool on) override {
    if (on && startFails) throw boost::thread_resource_error();
  }
  int32_t SendTo(uint32_t, uint16_t, const void* data, uint32_t length) override {
    sent_.Take(static_cast<const uint8_t*>(data), length);
    return int32_t(length + kRecordHeaderSize);
  }
  int32_t Receive(uint32_t* address, uint16_t* port, void* destination, uint32_t maxLength) override {
    if (queue.empty()) return 0;
    Datagram& front = queue.front();
    if (front.payload.size() > maxLength) return -1;
    if (address) *address = front.address;
    if (port) *port = 0;
    const uint32_t n = uint32_t(front.payload.size());
    if (n) std::memcpy(destination, front.payload.data(), n);
    queue.pop_front();
    return int32_t(n);
  }
  void ClearReceive() override { queue.clear(); }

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
  for (const char* name : {"small.tfw", "large.tfw", "header.tfw", "badcrc.tfw", "short.tfw"}) {
    ::unlink((setup->folder + "/" + name).c_str());
    ::unlink((setup->folder + "/" + name + ".temp").c_str());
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
      : device_(sent_),
        engine_(std::make_unique<ferro::TComPort>(device_),
                std::unique_ptr<ferro::TUDPThread>(udp_ = new FuzzUdp(sent_))) {}

  void Command(const std::string& text) {
    const Bytes bytes(text.begin(), text.end());
    EndFragmentBefore(bytes);
    if (PostMessage(engine_.commandChannel(), text)) Written(Bytes{0});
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
    engine_.Proceed();
    fragment_.clear();  // the engine takes every byte of the channel, and drops a fragment
    reader_.Drain(engine_.outputChannel(), [this](const char* text, size_t) {
      if (trace || std::strstr(text, kPassword)) std::fprintf(stderr, "line: %s\n", text);
      FUZZ_CHECK(!std::strstr(text, kPassword));
      if (std::strcmp(text, "@ENDFWWRITE") == 0) writeEnded_ = true;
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
  // the file sender sent to the sink is answered with an error report, and the
  // engine steps until it has seen the write end (the sender's worker needs a
  // moment, so this waits in real time, briefly).
  void FileReceiverRefuses(uint8_t code) {
    // A network write runs exactly while its ".temp" copy exists.
    bool sending = false;
    for (const char* name : {"/small.tfw.temp", "/large.tfw.temp", "/header.tfw.temp"})
      sending = sending || ::access((setup->folder + name).c_str(), F_OK) == 0;
    if (!sending) return;
    uint8_t buffer[2048];
    sockaddr_in from{};
    for (;;) {
      pollfd p{setup->sink, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) return;
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(setup->sink, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      // The start: 80 C4, id, size, session.
      if (n == 11 && buffer[0] == 0x80 && buffer[1] == 0xC4) break;
    }
    const uint8_t report[] = {0x80, 0xC5, code, 0, 0};
    ::sendto(setup->sink, report, sizeof report, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    writeEnded_ = false;
    for (int i = 0; i < 100 && !writeEnded_ && StepsLeft(); ++i) {
      ::usleep(1000);
      Advance(501);
      Step();
    }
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

  void Datagram(uint32_t address, Bytes payload) { udp_->queue.push_back({address, std::move(payload)}); }

  // 0x80 + payload over the session's link (the serial port when there is none).
  void Packet(const Bytes& payload) {
    if (engine_.IsNetwork()) {
      Bytes datagram{0x80};
      datagram.insert(datagram.end(), payload.begin(), payload.end());
      Datagram(kRemote, std::move(datagram));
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
          Datagram(flags & 1 ? kStranger : kRemote, std::move(payload));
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
      }
    }
    Step();
  }

 private:
  Sent sent_;
  FuzzSerialDevice device_;
  FuzzUdp* udp_ = nullptr;  // owned by the engine
  BootEngine engine_;
  LineReader reader_;
  unsigned steps_ = 0;
  bool writeEnded_ = false;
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
