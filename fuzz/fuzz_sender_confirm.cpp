// The file sender's data phase under any data confirmations: offsets and
// missing-packet masks of any value, interleaved with packet sends, session
// ends, no-response rewinds and datagrams of any kind, all through the
// sender's own receive handler.
//
// The sender has no socket-free way in: its handlers are private and run on its
// worker. The harness reaches them directly (SenderProbe below) on a sender
// whose socket is never opened, so sends complete with an error that nobody
// collects and no datagram leaves the process. The start handshake is replayed
// by setting what BeforeRun would have set and receiving a start confirmation.
//
// Beyond memory safety: every stored packet is the file's bytes at its offset,
// in its layout; no offset is queued for resending twice; each session has sent
// no more than it planned and has no more outstanding than sent.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "udpsend/kiv_protocol.h"
#include "udpsend/sender_clock.h"
#include "udpsend/udp_sender.h"

namespace {

using UdpSend::UdpSender;
using namespace fuzz::sender_script;
using Endpoint = boost::asio::ip::udp::endpoint;

// Access to the sender's private members without a change to the sender: an
// explicit instantiation may name private members, and the friend function it
// defines hands the member pointer out.
template <class Tag, typename Tag::Type kMember>
struct Expose {
  friend typename Tag::Type Reach(Tag) { return kMember; }
};

#define SENDER_MEMBER(Name, MemberType, member) \
  struct Name {                                 \
    using Type = MemberType UdpSender::*;       \
    friend Type Reach(Name);                    \
  };                                            \
  template struct Expose<Name, &UdpSender::member>

using ConfirmStartFn = void(const UdpSend::Protocol::ConfirmStartSendMsg&);
using ReceiveFn = void(const boost::system::error_code&, size_t);
using TimerFn = void(const boost::system::error_code&, uint64_t);
using StepFn = void();
using SendDoneFn = void(const boost::system::error_code&);
using RxBuffer = std::array<uint8_t, UdpSender::kReceiveBufferSize>;

SENDER_MEMBER(StateM, int32_t, state_);
SENDER_MEMBER(StartSentAtM, int64_t, startSentAt_);
SENDER_MEMBER(FileSizeM, std::atomic<uint32_t>, fileSize_);
SENDER_MEMBER(FileM, std::ifstream, file_);
SENDER_MEMBER(RxBufferM, RxBuffer, rxBuffer_);
SENDER_MEMBER(RxFromM, Endpoint, rxFrom_);
SENDER_MEMBER(GenerationM, uint64_t, timerGeneration_);
SENDER_MEMBER(ResendM, UdpSend::TResendQueue, resendQueue_);
SENDER_MEMBER(StoreM, UdpSend::TPacketStore, packetStore_);
SENDER_MEMBER(PendingM, std::list<UdpSend::TSendPcktSessionPtr>, pendingSessions_);
SENDER_MEMBER(CurrentM, UdpSend::TSendPcktSessionPtr, currentSession_);
SENDER_MEMBER(PacketSizeM, uint32_t, pcktSize_);
SENDER_MEMBER(NextOffsetM, uint32_t, nextOffset_);
SENDER_MEMBER(OnConfirmStartM, ConfirmStartFn, OnConfirmStart);
SENDER_MEMBER(OnReceiveM, ReceiveFn, OnReceive);
SENDER_MEMBER(OnTimerM, TimerFn, OnTimer);
SENDER_MEMBER(OnSendCompleteM, SendDoneFn, OnSendComplete);
SENDER_MEMBER(OnNoRespTimerM, StepFn, OnNoRespTimer);
SENDER_MEMBER(CheckTimersM, StepFn, CheckTimers);

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint16_t kReceiverPort = 9;
constexpr uint32_t kProceedMs = 1000000;  // never reached within one input

uint8_t FileByte(uint32_t i) { return uint8_t(i * 131u + (i >> 8) + 7u); }

struct SenderProbe {
  UdpSender& s;

  template <class Tag>
  auto& Field() {
    return s.*Reach(Tag{});
  }
  template <class Tag, class... Args>
  void Call(Args&&... args) {
    (s.*Reach(Tag{}))(std::forward<Args>(args)...);
  }

  // What BeforeRun leaves once the start datagram is out, without the socket.
  void Begin(const std::string& path, uint32_t size, uint32_t roundTripMs) {
    Field<FileM>().open(path, std::ios::binary);
    Field<FileSizeM>().store(size);
    Field<StartSentAtM>() = UdpSend::SenderNow() - int64_t(roundTripMs) * 1000000;
    Field<StateM>() = UdpSender::StartSent;
  }

  void Receive(const fuzz::Bytes& datagram, bool fromReceiver) {
    auto& buffer = Field<RxBufferM>();
    const size_t n = datagram.size() < buffer.size() ? datagram.size() : buffer.size();
    if (n) std::memcpy(buffer.data(), datagram.data(), n);
    Field<RxFromM>() = Endpoint(boost::asio::ip::address_v4(fromReceiver ? kLoopback : kLoopback + 1), kReceiverPort);
    Call<OnReceiveM>(boost::system::error_code(), n);
  }

  void CheckInvariants(const std::vector<uint8_t>& image) {
    const uint32_t fileSize = uint32_t(image.size());
    const uint32_t p = Field<PacketSizeM>();
    for (const auto& [offset, packet] : Field<StoreM>()) {
      FUZZ_CHECK(packet != nullptr && offset < fileSize);
      const uint32_t n = uint32_t(std::min<uint64_t>(p, fileSize - offset));
      FUZZ_CHECK(packet->size() == 6 + size_t(n));
      const uint8_t* d = packet->data();
      FUZZ_CHECK(d[0] == 0x80 && d[1] == 0xC5);
      FUZZ_CHECK((uint32_t(d[2]) | uint32_t(d[3]) << 8 | uint32_t(d[4]) << 16 | uint32_t(d[5]) << 24) == offset);
      FUZZ_CHECK(std::memcmp(d + 6, image.data() + offset, n) == 0);
    }
    std::set<uint32_t> queued;
    for (const UdpSend::TResendRecord& r : Field<ResendM>()) {
      FUZZ_CHECK(r.packet != nullptr);
      FUZZ_CHECK(queued.insert(r.offset).second);
    }
    auto checkSession = [](const UdpSend::TSendPcktSession& session) {
      FUZZ_CHECK(session.sent <= session.planned);
      FUZZ_CHECK(session.outstanding <= session.sent);
      FUZZ_CHECK(session.records.size() == session.sent);
    };
    if (const auto& current = Field<CurrentM>()) checkSession(*current);
    for (const auto& pending : Field<PendingM>()) checkSession(*pending);
  }
};

std::string folder;
std::vector<uint8_t> images[std::size(kFileSizes)];

std::string FilePath(uint32_t size) { return folder + "/file" + std::to_string(size); }

void RemoveFolder() {
  for (uint32_t size : kFileSizes) ::unlink(FilePath(size).c_str());
  ::rmdir(folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/bootkiv-fuzz-sender-XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  folder = pattern;
  for (size_t k = 0; k < std::size(kFileSizes); ++k) {
    std::vector<uint8_t>& bytes = images[k];
    bytes.resize(kFileSizes[k]);
    for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = FileByte(i);
    std::ofstream(FilePath(kFileSizes[k]), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const size_t fileChoice = in.U8() % std::size(kFileSizes);
  const uint32_t fileSize = kFileSizes[fileChoice];
  const uint8_t sizeChoice = in.U8();
  const uint32_t packetSize = kPacketSizes[sizeChoice % std::size(kPacketSizes)];
  const uint32_t roundTripMs = in.U8();
  const uint32_t window = kWindows[in.U8() % std::size(kWindows)];

  UdpSender sender(std::make_shared<UdpSend::Protocol::kiv::Protocol>(), kLoopback, kReceiverPort,
                   std::string("\x01\x02\x03\x04", 4), FilePath(fileSize), std::string(), 12000, kProceedMs, window,
                   false);
  SenderProbe probe{sender};
  probe.Begin(FilePath(fileSize), fileSize, roundTripMs);
  if (packetSize == UdpSend::Protocol::kiv::kPacketSize) {
    // The compact start confirmation: 80 C4, five zero bytes, the session's low byte (0 here).
    probe.Receive({0x80, 0xC4, 0, 0, 0, 0, 0, 0}, true);
  } else {
    probe.Call<OnConfirmStartM>(UdpSend::Protocol::ConfirmStartSendMsg(std::string(), 0, 0, 0, packetSize));
  }

  // Once the transfer has ended the worker's loop ends too: no handler runs any more.
  for (unsigned ops = 0; !in.Empty() && ops < 1024 && !sender.StopRequested(); ++ops) {
    switch (in.U8() % kOpCount) {
      case kConfirm: {
        const uint8_t mode = in.U8() % kModeCount;
        const uint32_t arg = in.U32();
        const uint32_t mask = in.U32();
        const uint64_t p = probe.Field<PacketSizeM>();
        uint64_t offset = arg;
        if (mode == kPackets) offset = uint64_t(arg & 0xFFFF) * p;
        if (mode == kBehindNext) {
          const uint64_t back = uint64_t(arg & 0xFF) * p, next = probe.Field<NextOffsetM>();
          offset = next >= back ? next - back : 0;
        }
        if (mode == kConfirmedPlus) offset = sender.GetConfirmed() + uint64_t(arg & 0xFF) * p;
        if (mode == kFileEnd) offset = fileSize;
        const uint32_t o = uint32_t(offset);
        // 80 C4 01, offset, and the mask when it is not 0.
        fuzz::Bytes datagram = {0x80, 0xC4, 0x01, uint8_t(o), uint8_t(o >> 8), uint8_t(o >> 16), uint8_t(o >> 24)};
        if (mask)
          datagram.insert(datagram.end(),
                          {uint8_t(mask), uint8_t(mask >> 8), uint8_t(mask >> 16), uint8_t(mask >> 24)});
        probe.Receive(datagram, true);
        break;
      }
      case kDatagram: {
        const bool other = in.U8() & 1;
        probe.Receive(in.Block(), !other);
        break;
      }
      case kSendStep:
        // A send has completed: the session's next packet goes.
        probe.Call<OnSendCompleteM>(boost::system::error_code());
        break;
      case kSessionEnd:
        probe.Call<OnTimerM>(boost::system::error_code(), probe.Field<GenerationM>());
        break;
      case kStaleTimer:
        probe.Call<OnTimerM>(boost::system::error_code(), probe.Field<GenerationM>() - 1);
        break;
      case kNoResponse:
        probe.Call<OnNoRespTimerM>();
        break;
      case kCheckTimers:
        probe.Call<CheckTimersM>();
        break;
      case kSendAll:
        for (int i = 0; i < 64; ++i) {
          const auto& current = probe.Field<CurrentM>();
          if (!current || current->sent >= current->planned || sender.StopRequested()) break;
          probe.Call<OnSendCompleteM>(boost::system::error_code());
        }
        break;
    }
    if (probe.Field<StateM>() == UdpSender::Sending) probe.CheckInvariants(images[fileChoice]);
    (void)sender.GetProgress();
  }
  return 0;
}
