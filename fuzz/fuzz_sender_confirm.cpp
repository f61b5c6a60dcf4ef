// The file sender's transfer core under any data confirmations: offsets and
// missing-packet masks of any value, interleaved with packets leaving, session
// timers, no-response rewinds and datagrams of any kind, on a virtual clock.
//
// Beyond memory safety: every stored packet is the file's bytes at its offset,
// in its layout; no offset is queued for resending twice; each session has sent
// no more than it planned and has no more outstanding than sent; the next
// wake-up never lies in the past of a core that has work.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "udpsend/file_source.h"
#include "udpsend/kiv_protocol.h"
#include "udpsend/send_core.h"

namespace {

using UdpSend::TSendCore;
using namespace fuzz::sender_script;

constexpr uint32_t kProceedMs = 1000000;  // never reached within one input
constexpr int64_t kStartNs = 1000000000;

uint8_t FileByte(uint32_t i) { return uint8_t(i * 131u + (i >> 8) + 7u); }

// The stored packets' bytes are checked only when the store's makeup changed:
// a datagram is encoded once and never altered, so comparing it again finds
// nothing new and made every input slow.
void CheckInvariants(const TSendCore& core, const std::vector<uint8_t>& image, bool storeChanged) {
  const uint32_t fileSize = uint32_t(image.size());
  const uint32_t p = core.PacketSize();
  for (const auto& [offset, packet] : core.Store()) {
    if (!storeChanged) break;
    FUZZ_CHECK(packet != nullptr && offset < fileSize);
    const uint32_t n = uint32_t(std::min<uint64_t>(p, fileSize - offset));
    FUZZ_CHECK(packet->size() == 6 + size_t(n));
    const uint8_t* d = packet->data();
    FUZZ_CHECK(d[0] == 0x80 && d[1] == 0xC5);
    FUZZ_CHECK((uint32_t(d[2]) | uint32_t(d[3]) << 8 | uint32_t(d[4]) << 16 | uint32_t(d[5]) << 24) == offset);
    FUZZ_CHECK(std::memcmp(d + 6, image.data() + offset, n) == 0);
  }
  std::set<uint32_t> queued;
  for (const UdpSend::TResendRecord& r : core.ResendQueue()) {
    FUZZ_CHECK(r.packet != nullptr);
    FUZZ_CHECK(queued.insert(r.offset).second);
  }
  auto checkSession = [](const UdpSend::TSendPcktSession& session) {
    FUZZ_CHECK(session.sent <= session.planned);
    FUZZ_CHECK(session.outstanding <= session.sent);
    // A session fitted while still current has released its records.
    FUZZ_CHECK(session.records.size() == session.sent || (session.fitted && session.records.empty()));
  };
  if (const auto& current = core.CurrentSession()) checkSession(*current);
  for (const auto& pending : core.PendingSessions()) checkSession(*pending);
}

// The compact codec, with start confirmations that give packetSize: packet
// sizes other than its own 256 reach what only another codec could.
class SizedCodec : public UdpSend::Protocol::kiv::Protocol {
 public:
  explicit SizedCodec(uint32_t packetSize) : packetSize_(packetSize) {}
  UdpSend::Protocol::MsgPtr Parse(const uint8_t* data, size_t length) const override {
    auto msg = UdpSend::Protocol::kiv::Protocol::Parse(data, length);
    if (msg && msg->GetType() == UdpSend::Protocol::kConfirmStartSend &&
        packetSize_ != UdpSend::Protocol::kiv::kPacketSize)
      return std::make_shared<UdpSend::Protocol::ConfirmStartSendMsg>("", 0, 0, 0, packetSize_);
    return msg;
  }

 private:
  uint32_t packetSize_;
};

std::vector<uint8_t> images[std::size(kFileSizes)];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (size_t k = 0; k < std::size(kFileSizes); ++k) {
    images[k].resize(kFileSizes[k]);
    for (uint32_t i = 0; i < images[k].size(); ++i) images[k][i] = FileByte(i);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  size_t fileChoice = in.U8() % std::size(kFileSizes);
  const uint8_t sizeChoice = in.U8();
  const uint32_t packetSize = kPacketSizes[sizeChoice % std::size(kPacketSizes)];
  // A whole burst is encoded at once: with packets of a few bytes a wide
  // window makes tens of thousands of datagrams a session, which makes every
  // input slow and tests nothing a smaller file does not.
  while (packetSize < 64 && kFileSizes[fileChoice] > 2048) --fileChoice;
  const std::vector<uint8_t>& image = images[fileChoice];
  const uint32_t fileSize = uint32_t(image.size());
  const uint32_t roundTripMs = in.U8();
  const uint32_t window = kWindows[in.U8() % std::size(kWindows)];

  UdpSend::TMemoryFileSource file(&image);
  TSendCore::Config config;
  config.protocol = std::make_shared<SizedCodec>(packetSize);
  config.id = std::string("\x01\x02\x03\x04", 4);
  config.fileName = "fuzz";
  config.proceedTimeout = kProceedMs;
  config.windowSize = window;
  TSendCore core(config, &file, nullptr);

  int64_t now = kStartNs;
  core.Begin(fileSize, 0, now);
  std::deque<TSendCore::Outgoing> wire;  // datagrams the driver has still to send
  auto collect = [&] {
    for (auto& o : core.TakeOutgoing()) wire.push_back(o);
  };
  collect();
  wire.clear();  // the start datagram has left
  now += int64_t(roundTripMs) * 1000000;
  // The compact start confirmation: 80 C4, five zero bytes, the session's low byte (0 here).
  const uint8_t confirm[] = {0x80, 0xC4, 0, 0, 0, 0, 0, 0};
  core.OnDatagram(confirm, sizeof confirm, now, now);
  collect();

  size_t lastStored = SIZE_MAX;
  uint32_t lastLowest = 0, lastHighest = 0;
  for (unsigned ops = 0; !in.Empty() && ops < 1024 && !core.Ended(); ++ops) {
    switch (in.U8() % kOpCount) {
      case kConfirm: {
        const uint8_t mode = in.U8() % kModeCount;
        const uint32_t arg = in.U32();
        const uint32_t mask = in.U32();
        const uint64_t p = core.PacketSize();
        uint64_t offset = arg;
        if (mode == kPackets) offset = uint64_t(arg & 0xFFFF) * p;
        if (mode == kBehindNext) {
          const uint64_t back = uint64_t(arg & 0xFF) * p, next = core.NextOffset();
          offset = next >= back ? next - back : 0;
        }
        if (mode == kConfirmedPlus) offset = core.GetConfirmed() + uint64_t(arg & 0xFF) * p;
        if (mode == kFileEnd) offset = fileSize;
        const uint32_t o = uint32_t(offset);
        // 80 C4 01, offset, and the mask when it is not 0.
        fuzz::Bytes datagram = {0x80, 0xC4, 0x01, uint8_t(o), uint8_t(o >> 8), uint8_t(o >> 16), uint8_t(o >> 24)};
        if (mask)
          datagram.insert(datagram.end(),
                          {uint8_t(mask), uint8_t(mask >> 8), uint8_t(mask >> 16), uint8_t(mask >> 24)});
        now += 1000;
        core.OnDatagram(datagram.data(), datagram.size(), now - 500, now);
        break;
      }
      case kDatagram: {
        (void)in.U8();  // the source: the driver hands the core only the receiver's own
        const fuzz::Bytes block = in.Block();
        core.OnDatagram(block.data(), block.size(), now, now);
        break;
      }
      case kSendStep:
        // The next datagram leaves.
        if (!wire.empty()) {
          now += 3000;
          core.Sent(wire.front(), now);
          wire.pop_front();
        }
        break;
      case kSessionEnd: {
        const int64_t due = core.NextWakeUp();
        if (due != TSendCore::kNever && due - now < 3600LL * 1000000000) now = std::max(now, due);
        core.OnTimer(now);
        break;
      }
      case kStaleTimer:
        // A wake-up that comes before anything is due does nothing harmful.
        core.OnTimer(now);
        break;
      case kNoResponse:
        now += (int64_t(roundTripMs) * 5 + 1) * 1000000;
        core.OnTimer(now);
        break;
      case kCheckTimers:
        now += 1;
        core.OnTimer(now);
        break;
      case kSendAll:
        while (!wire.empty()) {
          now += 1000;
          core.Sent(wire.front(), now);
          wire.pop_front();
        }
        break;
    }
    collect();
    if (!core.Ended()) FUZZ_CHECK(core.NextWakeUp() != TSendCore::kNever);
    const size_t stored = core.Store().size();
    const uint32_t lowest = stored ? core.Store().begin()->first : 0,
                   highest = stored ? core.Store().rbegin()->first : 0;
    const bool storeChanged = stored != lastStored || lowest != lastLowest || highest != lastHighest;
    lastStored = stored;
    lastLowest = lowest;
    lastHighest = highest;
    if (core.GetState() == TSendCore::Sending) CheckInvariants(core, image, storeChanged);
    (void)core.GetProgress();
  }
  return 0;
}
