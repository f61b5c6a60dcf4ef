// The transfer core on a virtual clock, with the receiver's side scripted by
// the test: what the core sends is recorded with the virtual instant it left,
// wake-ups run when the test moves the clock. No socket, no thread, no sleep.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/kit/bytes.h"
#include "udpsend/file_source.h"
#include "udpsend/kiv_protocol.h"
#include "udpsend/send_core.h"

namespace coretest {

using Bytes = std::vector<uint8_t>;
using UdpSend::TSendCore;

constexpr int64_t kMs = 1000000;
constexpr int64_t kUs = 1000;

// A file of any size of the test kit's pattern (kit::Pattern), held nowhere.
class PatternSource : public UdpSend::TFileSource {
 public:
  explicit PatternSource(uint64_t size) : size_(size) {}
  bool Read(uint32_t offset, uint8_t* out, uint32_t n) override {
    if (uint64_t(offset) + n > size_) return false;
    for (uint32_t i = 0; i < n; ++i) out[i] = kit::PatternByte(uint64_t(offset) + i);
    return true;
  }
  void Shrink(uint64_t size) { size_ = size; }

 private:
  uint64_t size_;
};

struct Leaving {
  Bytes bytes;
  int64_t at;
};

struct Data {
  uint32_t offset = 0;
  Bytes payload;
  int64_t at = 0;
};

struct CoreOptions {
  uint32_t speed = 12000;
  uint32_t proceedTimeout = 3000;
  uint32_t windowSize = 2048;
  uint32_t windowMax = 0;  // above windowSize: the auto window
  std::shared_ptr<UdpSend::Protocol::TUdpSendProtocol> codec;
  UdpSend::TSendLog* log = nullptr;
};

class CoreHarness {
 public:
  static constexpr int64_t kStart = 5000 * kMs;

  explicit CoreHarness(uint64_t fileSize, const CoreOptions& o = CoreOptions())
      : file_(fileSize), core_(Config(o), &file_, o.log), fileSize_(fileSize) {}

  static TSendCore::Config Config(const CoreOptions& o) {
    TSendCore::Config c;
    c.protocol = o.codec ? o.codec : std::make_shared<UdpSend::Protocol::kiv::Protocol>();
    c.id = std::string("\x11\x22\x33\x44", 4);
    c.fileName = "fw.tfw";
    c.speed = o.speed;
    c.proceedTimeout = o.proceedTimeout;
    c.windowSize = o.windowSize;
    c.windowMax = o.windowMax;
    return c;
  }

  TSendCore& Core() { return core_; }
  PatternSource& File() { return file_; }
  int64_t Now() const { return now_; }
  int64_t Elapsed() const { return now_ - kStart; }

  // The start datagram leaves; returns its session byte.
  uint8_t Begin(uint32_t sessid = 0x5A) {
    core_.Begin(uint32_t(fileSize_), sessid, now_);
    Flush();
    EXPECT_FALSE(left_.empty());
    return left_.empty() ? 0 : left_.back().bytes.back();
  }

  // A datagram from the receiver, now.
  void Deliver(const Bytes& d) {
    core_.OnDatagram(d.data(), d.size(), now_, now_);
    Flush();
  }
  void ConfirmStart(uint8_t session) { Deliver({0x80, 0xC4, 0, 0, 0, 0, 0, session}); }
  void ConfirmData(uint32_t offset, uint32_t mask) {
    Bytes d = {0x80, 0xC4, 0x01, uint8_t(offset), uint8_t(offset >> 8), uint8_t(offset >> 16), uint8_t(offset >> 24)};
    if (mask) d.insert(d.end(), {uint8_t(mask), uint8_t(mask >> 8), uint8_t(mask >> 16), uint8_t(mask >> 24)});
    Deliver(d);
  }

  // Moves the clock on by ns, running every wake-up that falls due on the way.
  void Advance(int64_t ns) {
    const int64_t end = now_ + ns;
    for (int64_t due = core_.NextWakeUp(); due <= end; due = core_.NextWakeUp()) {
      if (due > now_) now_ = due;
      core_.OnTimer(now_);
      Flush();
    }
    now_ = end;
  }

  // Everything that has left, in order.
  const std::vector<Leaving>& Left() const { return left_; }
  size_t Mark() const { return left_.size(); }
  // The data datagrams that left since mark.
  std::vector<Data> DataSince(size_t mark) const {
    std::vector<Data> all;
    for (size_t i = mark; i < left_.size(); ++i) {
      const Bytes& d = left_[i].bytes;
      if (d.size() < 6 || d[0] != 0x80 || d[1] != 0xC5) {
        ADD_FAILURE() << "not a data datagram, " << d.size() << " bytes";
        continue;
      }
      Data x;
      x.offset = uint32_t(d[2]) | uint32_t(d[3]) << 8 | uint32_t(d[4]) << 16 | uint32_t(d[5]) << 24;
      x.payload.assign(d.begin() + 6, d.end());
      x.at = left_[i].at;
      all.push_back(x);
    }
    return all;
  }
  // Accepts the start and returns the first burst.
  std::vector<Data> StartAndTakeBurst(uint8_t session) {
    const size_t mark = Mark();
    ConfirmStart(session);
    return DataSince(mark);
  }

 private:
  void Flush() {
    for (const TSendCore::Outgoing& o : core_.TakeOutgoing()) {
      left_.push_back(Leaving{*o.datagram, now_});
      core_.Sent(o, now_);
    }
  }

  PatternSource file_;
  TSendCore core_;
  uint64_t fileSize_;
  int64_t now_ = kStart;
  std::vector<Leaving> left_;
};

inline std::vector<int64_t> SendsOf(const std::vector<Data>& all, uint32_t offset) {
  std::vector<int64_t> at;
  for (const Data& d : all)
    if (d.offset == offset) at.push_back(d.at);
  return at;
}

}  // namespace coretest
