// The transfer core's data phase: send sessions, the packet store, the resend
// queue, data confirmations and the no-response rewind.
#include <algorithm>
#include <climits>

#include "udpsend/send_core.h"

namespace UdpSend {

using namespace Protocol;

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr uint32_t kMaskBits = 32;

int32_t MicrosSince(int64_t now, int64_t start) {
  const int64_t us = (now - start) / 1000;
  return us > INT32_MAX ? INT32_MAX : us < INT32_MIN ? INT32_MIN : int32_t(us);
}

}  // namespace

void TSendCore::StartSessionSend(int64_t now) {
  auto session = std::make_shared<TSendPcktSession>();
  session->number = ++sessionCount_;
  if (window_.Auto()) tryOutPckts_ = window_.Burst();
  window_.OnSessionStart(session->number);
  session->planned = tryOutPckts_;
  session->burst = tryOutPckts_;
  session->records.reserve(session->planned);
  session->startedAt = now;
  currentSession_ = session;
  // A window too small for one packet never sends: no session timer, the
  // proceed time-out ends it. A period that truncates to 0 would spin.
  sessionDue_ = tryOutPckts_ ? now + SessionPeriodNs(tryOutPckts_) : kNever;
  if (Logging())
    Log("StartSessionSend id = " + std::to_string(session->number) + ", size = " + std::to_string(tryOutPckts_));
  // The whole burst is encoded before its first packet leaves, so that the
  // packets go back to back and their spacing is the link's, not ours.
  while (SendStep(now)) {
  }
}

int64_t TSendCore::SessionPeriodNs(uint32_t packets) const {
  return std::max<int64_t>(1, rate_.SessionTimerUs(packets)) * 1000;
}

void TSendCore::SessionDone(TSendPcktSession& s) {
  rate_.UpdateCoef(s);
  window_.OnSessionDone(s.number, s.sent == s.burst, rate_.LastIntercept());
}

void TSendCore::FitCurrentSessionIfDone(int64_t now) {
  TSendPcktSession* s = currentSession_.get();
  if (!s || s->fitted || s->sent == 0 || s->outstanding != 0 || s->sent != s->planned) return;
  // Every packet of the burst is in: its timings can pace the next burst now
  // rather than one whole (perhaps first-guess) period later.
  SessionDone(*s);
  s->fitted = true;
  sessionDue_ = std::max(now, std::min(sessionDue_, s->startedAt + SessionPeriodNs(s->burst)));
}

void TSendCore::OnSessionTimer(int64_t now) {
  TSendPcktSessionPtr old = currentSession_;
  StartSessionSend(now);
  if (!old || Ended() || old->fitted) return;
  if (old->outstanding == 0 && old->sent == old->planned)
    SessionDone(*old);
  else
    pendingSessions_.push_back(old);
}

DatagramPtr TSendCore::ReadPacket(uint32_t offset) {
  const uint32_t n = std::min(pcktSize_, fileSize_.load() - offset);
  std::vector<uint8_t> bytes(n);
  // A file that shrank while being sent must not go out short or padded.
  if (!file_ || !file_->Read(offset, bytes.data(), n)) {
    Fail(kCantReadFile, "Can't read sended file: " + config_.fileName + "!");
    return nullptr;
  }
  try {
    return std::make_shared<const Datagram>(
        config_.protocol->Print(std::make_shared<DataMsg>(dataSessid_, offset, std::move(bytes))));
  } catch (const PrintException& e) {
    Fail(kPrintFailed, e.what());
    return nullptr;
  }
}

bool TSendCore::SendStep(int64_t now) {
  TSendPcktSession* s = currentSession_.get();
  if (Ended() || !s || s->sent >= s->planned) return false;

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
    if (nextOffset_ >= fileSize_.load()) {
      s->planned = s->sent;
      return false;
    }
    auto stored = packetStore_.find(nextOffset_);
    if (stored != packetStore_.end()) {
      packet = stored->second;
    } else {
      packet = ReadPacket(nextOffset_);
      if (!packet) return false;
      packetStore_[nextOffset_] = packet;
    }
    offset = nextOffset_;
    // Saturates, so that the last packet of a file near 4 GiB cannot wrap to 0.
    nextOffset_ = nextOffset_ > UINT32_MAX - pcktSize_ ? UINT32_MAX : nextOffset_ + pcktSize_;
  }

  ++s->outstanding;
  // sentAt is the session's start until the driver reports the send call.
  s->records.push_back(TPacketRecord{packet, offset, MicrosSince(now, s->startedAt), -1, -1});
  ++s->sent;
  if (Logging()) Log("Sending packet: sessid = " + std::to_string(s->number) + ", offset = " + std::to_string(offset));
  outgoing_.push_back(Outgoing{packet, s->number, s->sent});
  return true;
}

void TSendCore::Sent(const Outgoing& o, int64_t at) {
  TSendPcktSession* s = currentSession_.get();
  if (o.session == 0 || !s || s->number != o.session || o.place == 0 || o.place > s->records.size()) return;
  s->records[o.place - 1].sentAt = MicrosSince(at, s->startedAt);
}

void TSendCore::ProgressMade(int64_t now) {
  progressAt_ = now;
  noRespAt_ = now;
  proceedLimit_ = int64_t(config_.proceedTimeout) * kNsPerMs;
  noRespLimit_ = int64_t(noRespMs_) * kNsPerMs;
}

std::vector<uint32_t> TSendCore::MissingOffsets(uint32_t A, uint32_t M) const {
  // Lowest first; bits naming offsets below 0 are ignored.
  std::vector<uint32_t> missing;
  for (uint32_t i = kMaskBits; i >= 1; --i)
    if (((M >> (i - 1)) & 1u) && uint64_t(i) * pcktSize_ <= A) missing.push_back(A - i * pcktSize_);
  return missing;
}

void TSendCore::PruneResendQueue(uint32_t A, std::vector<uint32_t>* missing) {
  // Queued records at or below A have either arrived (dropped) or are named
  // again (kept, and not queued twice).
  for (auto it = resendQueue_.begin(); it != resendQueue_.end();) {
    if (it->offset > A) {
      ++it;
      continue;
    }
    auto named = std::find(missing->begin(), missing->end(), it->offset);
    if (named != missing->end()) {
      missing->erase(named);
      ++it;
    } else {
      it = resendQueue_.erase(it);
    }
  }
}

void TSendCore::QueueResends(const std::vector<uint32_t>& missing, const std::vector<uint32_t>& named) {
  bool told = false;
  for (uint32_t off : missing) {
    auto stored = packetStore_.find(off);
    if (stored == packetStore_.end()) continue;
    resendQueue_.push_back(TResendRecord{stored->second, off, false, 0});
    if (window_.Auto() && !told) {
      told = true;
      TellLoss(off, named);
    }
  }
}

void TSendCore::TellLoss(uint32_t lowest, const std::vector<uint32_t>& named) {
  // Where in its burst the lowest new loss went, and whether the burst lost
  // its end as well: a buffer that holds less than the burst loses every
  // packet from some place on; a lossy link loses one here and there.
  const TSendPcktSession* session = nullptr;
  uint32_t place = 0;
  auto find = [&](const TSendPcktSession& s) {
    for (size_t i = s.records.size(); i-- > 0;)
      if (s.records[i].offset == lowest) {
        session = &s;
        place = uint32_t(i + 1);
        return true;
      }
    return false;
  };
  // Its newest send: the current session first, then the pending ones from the newest.
  if (!currentSession_ || !find(*currentSession_))
    for (auto it = pendingSessions_.rbegin(); it != pendingSessions_.rend() && !find(**it); ++it) {
    }
  if (!session) {
    window_.OnLoss(sessionCount_);
    return;
  }
  const uint32_t last = session->records.back().offset;
  const bool endLost = std::find(named.begin(), named.end(), last) != named.end();
  window_.OnLoss(sessionCount_, place, endLost ? place : 0, session->burst);
}

void TSendCore::AcknowledgeAndTime(uint32_t A, uint32_t M, bool timed, uint32_t T, int64_t arrival) {
  bool found = !timed;  // nothing to time: as if already found
  if (currentSession_) rate_.CalcPacketTime(*currentSession_, A, M, T, arrival, found, packetStore_);
  for (auto it = pendingSessions_.rbegin(); it != pendingSessions_.rend(); ++it)
    rate_.CalcPacketTime(**it, A, M, T, arrival, found, packetStore_);
}

void TSendCore::RetireFinishedSessions() {
  for (auto it = pendingSessions_.begin(); it != pendingSessions_.end();) {
    TSendPcktSession& s = **it;
    if (s.outstanding == 0 && s.sent == s.planned) {
      SessionDone(s);
      it = pendingSessions_.erase(it);
    } else {
      ++it;
    }
  }
}

void TSendCore::OnConfirmData(const ConfirmDataMsg& msg, int64_t arrival, int64_t now) {
  if (state_ != Sending) return;
  if (!compactCodec_ && msg.sessid != dataSessid_) return;
  if (Logging())
    Log("ConfirmDataMsg offset = " + std::to_string(msg.offset) + ", mmask = " + std::to_string(msg.mmask));

  const uint32_t P = pcktSize_, O = msg.offset, M = msg.mmask;
  // An offset below one packet acknowledges nothing: there is no newest packet
  // A, and O - P must not wrap around to acknowledge everything.
  const bool acknowledges = O >= P;
  const uint32_t A = acknowledges ? O - P : 0;

  if (acknowledges) {
    std::vector<uint32_t> missing = MissingOffsets(A, M);
    // Every packet the mask names, queued already or not, for the auto window.
    std::vector<uint32_t> named;
    if (window_.Auto() && missing.size()) named = missing;
    PruneResendQueue(A, &missing);
    QueueResends(missing, named);
  }

  const uint32_t before = confirmed_.load();
  const uint32_t fileSize = fileSize_.load();
  if (O < before) return;
  if (O >= fileSize && M == 0) {
    Succeed();
    return;
  }
  bool timed = false;
  uint32_t T = 0;
  if (O > before) {
    if (nextOffset_ < before) nextOffset_ = before;
    timed = acknowledges;
    T = A;
  } else {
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
  }
  confirmed_.store(O);
  prevMask_ = M;

  ProgressMade(now);
  if (acknowledges) AcknowledgeAndTime(A, M, timed, T, arrival);
  RetireFinishedSessions();
  FitCurrentSessionIfDone(now);
}

void TSendCore::OnNoRespTimer(int64_t now) {
  noRespAt_ = now;
  noRespLimit_ = int64_t(noRespMs_) * kNsPerMs;
  // Packets from the acknowledged offset on go again in order, from the store
  // where they are still held, read again from the file otherwise.
  nextOffset_ = confirmed_.load();
  window_.OnLoss(sessionCount_);
  if (Logging()) Log("File seek to: " + std::to_string(nextOffset_));
  if (Logging()) Log("noRespTimer " + std::to_string(confirmed_.load()));
}

}  // namespace UdpSend
