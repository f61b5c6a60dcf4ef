// The sender's data phase: send sessions, the packet store, the resend queue,
// data confirmations and the no-response rewind. All on the sender's thread.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <climits>

#include "udpsend/sender_clock.h"
#include "udpsend/udp_sender.h"

namespace UdpSend {

namespace asio = boost::asio;
using namespace Protocol;

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr uint32_t kMaskBits = 32;

int32_t MicrosSince(int64_t now, int64_t start) {
  const int64_t us = (now - start) / 1000;
  return us > INT32_MAX ? INT32_MAX : us < INT32_MIN ? INT32_MIN : int32_t(us);
}

}  // namespace

void UdpSender::StartSessionSend() {
  auto session = std::make_shared<TSendPcktSession>();
  session->number = ++sessionCount_;
  session->planned = tryOutPckts_;
  session->records.reserve(session->planned);
  session->startedAt = SenderNow();
  currentSession_ = session;
  ArmTimer(rate_.SessionTimerUs(tryOutPckts_));
  Log("StartSessionSend id = " + std::to_string(session->number) + ", size = " + std::to_string(tryOutPckts_));
  SendStep();
}

void UdpSender::SendStep() {
  TSendPcktSession* s = currentSession_.get();
  if (!s || s->sent >= s->planned) return;
  const int64_t now = SenderNow();

  DatagramPtr packet;
  uint32_t offset = 0;
  auto resend = std::find_if(resendQueue_.begin(), resendQueue_.end(),
                             [now](const TResendRecord& r) { return !r.resent || r.deadline < now; });
  if (resend != resendQueue_.end()) {
    // It stays queued until a confirmation covers it.
    resend->resent = true;
    resend->deadline = now + int64_t(rate_.ResendWaitUs(noRespMs_, s->sent + 1)) * 1000;
    packet = resend->packet;
    offset = resend->offset;
  } else {
    const uint32_t fileSize = fileSize_.load();
    if (nextOffset_ >= fileSize) {
      s->planned = s->sent;
      return;
    }
    auto stored = packetStore_.find(nextOffset_);
    if (stored != packetStore_.end()) {
      packet = stored->second;
    } else {
      const uint32_t n = std::min(pcktSize_, fileSize - nextOffset_);
      std::vector<uint8_t> bytes(n);
      file_.clear();
      file_.seekg(std::streamoff(nextOffset_));
      file_.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(n));
      // A file that shrank while being sent must not go out short or padded.
      if (!file_ || file_.gcount() != std::streamsize(n)) {
        Fail(kCantReadFile, "Can't read sended file: " + fileName_ + "!");
        return;
      }
      try {
        packet = std::make_shared<const Datagram>(
            protocol_->Print(std::make_shared<DataMsg>(dataSessid_, nextOffset_, std::move(bytes))));
      } catch (const PrintException& e) {
        Fail(kPrintFailed, e.what());
        return;
      }
      packetStore_[nextOffset_] = packet;
    }
    offset = nextOffset_;
    // Saturates, so that the last packet of a file near 4 GiB cannot wrap to 0.
    nextOffset_ = nextOffset_ > UINT32_MAX - pcktSize_ ? UINT32_MAX : nextOffset_ + pcktSize_;
  }

  ++s->outstanding;
  s->records.push_back(TPacketRecord{packet, offset, MicrosSince(now, s->startedAt), -1, -1});
  ++s->sent;
  Log("Sending packet: sessid = " + std::to_string(s->number) + ", offset = " + std::to_string(offset));
  // The handler holds the datagram until the send has completed.
  socket_.async_send_to(asio::buffer(*packet), Remote(),
                        [this, packet](const boost::system::error_code& ec, size_t) { OnSendComplete(ec); });
}

void UdpSender::OnSendComplete(const boost::system::error_code& ec) {
  CheckTimers();
  if (StopRequested() || ec) return;
  SendStep();
}

void UdpSender::ProgressMade(int64_t now) {
  progressAt_ = now;
  noRespAt_ = now;
  proceedLimit_ = int64_t(proceedTimeout_) * kNsPerMs;
  noRespLimit_ = int64_t(noRespMs_) * kNsPerMs;
}

void UdpSender::OnConfirmData(const ConfirmDataMsg& msg) {
  if (state_ != Sending) return;
  if (!compactCodec_ && msg.sessid != dataSessid_) return;
  const int64_t now = SenderNow();
  Log("ConfirmDataMsg offset = " + std::to_string(msg.offset) + ", mmask = " + std::to_string(msg.mmask));

  const uint32_t P = pcktSize_, O = msg.offset, M = msg.mmask;
  // An offset below one packet acknowledges nothing: there is no newest packet
  // A, and O - P must not wrap around to acknowledge everything.
  const bool acknowledges = O >= P;
  const uint32_t A = acknowledges ? O - P : 0;

  // Missing offsets, lowest first; bits naming offsets below 0 are ignored.
  std::vector<uint32_t> missing;
  if (acknowledges) {
    for (uint32_t i = kMaskBits; i >= 1; --i)
      if (((M >> (i - 1)) & 1u) && uint64_t(i) * P <= A) missing.push_back(A - i * P);
  }

  // Queued records at or below A have either arrived (dropped) or are named
  // again (kept, and not queued twice).
  if (acknowledges) {
    for (auto it = resendQueue_.begin(); it != resendQueue_.end();) {
      if (it->offset > A) {
        ++it;
        continue;
      }
      auto named = std::find(missing.begin(), missing.end(), it->offset);
      if (named != missing.end()) {
        missing.erase(named);
        ++it;
      } else {
        it = resendQueue_.erase(it);
      }
    }
  }
  for (uint32_t off : missing) {
    auto stored = packetStore_.find(off);
    if (stored != packetStore_.end()) resendQueue_.push_back(TResendRecord{stored->second, off, false, 0});
  }

  const uint32_t before = confirmed_.load();
  const uint32_t fileSize = fileSize_.load();
  bool timed = false;
  uint32_t T = 0;
  if (O > before) {
    if (nextOffset_ < before) nextOffset_ = before;
    if (O >= fileSize && M == 0) {
      state_ = Success;  // confirmed keeps the value of the confirmation before
      FinishOnError();
      return;
    }
    confirmed_.store(O);
    prevMask_ = M;
    timed = acknowledges;
    T = A;
  } else if (O == before) {
    if (O >= fileSize && M == 0) {
      state_ = Success;
      FinishOnError();
      return;
    }
    const uint32_t filled = prevMask_ & ~M;  // holes filled since the last confirmation
    if (filled == 0) {
      prevMask_ = M;
      return;
    }
    uint32_t j = 0;
    while (!((filled >> j) & 1u)) ++j;
    const uint64_t back = uint64_t(j + 1) * P;
    timed = acknowledges && back <= A;
    T = timed ? uint32_t(A - back) : 0;
    confirmed_.store(O);
    prevMask_ = M;
  } else {
    return;
  }

  ProgressMade(now);

  if (acknowledges) {
    bool found = !timed;  // nothing to time: as if already found
    if (currentSession_) rate_.CalcPacketTime(*currentSession_, A, M, T, now, found, packetStore_);
    for (auto it = pendingSessions_.rbegin(); it != pendingSessions_.rend(); ++it)
      rate_.CalcPacketTime(**it, A, M, T, now, found, packetStore_);
  }

  for (auto it = pendingSessions_.begin(); it != pendingSessions_.end();) {
    TSendPcktSession& s = **it;
    if (s.outstanding == 0 && s.sent == s.planned) {
      rate_.UpdateCoef(s);
      it = pendingSessions_.erase(it);
    } else {
      ++it;
    }
  }
}

void UdpSender::OnNoRespTimer() {
  noRespAt_ = SenderNow();
  noRespLimit_ = int64_t(noRespMs_) * kNsPerMs;
  // Packets from the acknowledged offset on go again in order, from the store
  // where they are still held; SendStep positions the file for the others.
  nextOffset_ = confirmed_.load();
  file_.clear();
  file_.seekg(std::streamoff(nextOffset_));
  Log("File seek to: " + std::to_string(nextOffset_));
  Log("noRespTimer " + std::to_string(confirmed_.load()));
}

}  // namespace UdpSend
