// The transfer core's start handshake, time-outs and ending. The data phase
// (sessions, store, resends, data confirmations) is in send_core_data.cpp.
#include "udpsend/send_core.h"

#include <algorithm>

namespace UdpSend {

using namespace Protocol;

namespace {

constexpr int64_t kNsPerMs = 1000000;

}  // namespace

TSendCore::TSendCore(const Config& config, TFileSource* file, TSendLog* log)
    : config_(config),
      compactCodec_(config_.protocol && config_.protocol->IsCompact()),
      file_(file),
      log_(log),
      rate_(config.speed, log) {}

uint32_t TSendCore::GetProgress() const {
  const uint64_t size = fileSize_.load();
  if (size == 0) return 0;
  return static_cast<uint32_t>(uint64_t(confirmed_.load()) * 100 / size);
}

void TSendCore::Begin(uint32_t fileSize, uint32_t sessid, int64_t now) {
  if (state_ != Created) return;
  fileSize_.store(fileSize);
  sessid_ = sessid;
  DatagramPtr start;
  try {
    start = std::make_shared<const Datagram>(
        config_.protocol->Print(std::make_shared<StartSendMsg>(config_.id, fileSize, sessid)));
  } catch (const PrintException& e) {
    Fail(kPrintFailed, e.what());
    return;
  }
  // The start datagram goes once; if it is lost, no confirmation comes and the
  // proceed time-out ends the transfer.
  outgoing_.push_back(Outgoing{start, 0, 0});
  startSentAt_ = now;
  state_ = StartSent;
  progressAt_ = now;
  proceedLimit_ = int64_t(config_.proceedTimeout) * kNsPerMs;
}

void TSendCore::Fail(uint32_t code, const std::string& text) {
  if (Ended()) return;
  ownErrorText_ = text;
  ownError_ = code;
  FinishOnError();
}

void TSendCore::Abort() {
  if (state_ <= Sending) Fail(kAborted, "Aborted!");
}

void TSendCore::Succeed() {
  state_ = Success;  // confirmed keeps the value of the confirmation before
  FinishOnError();
}

void TSendCore::FinishOnError() {
  std::string summary = "Finish: ";
  if (remoteError_)
    summary += "remote error " + std::to_string(remoteError_) + " " + remoteErrorText_;
  else
    summary += "own error " + std::to_string(ownError_) + " " + ownErrorText_;

  if (remoteError_ == 0 && (state_ == StartSent || state_ == Sending) && config_.protocol) {
    try {
      auto report = std::make_shared<const Datagram>(
          config_.protocol->Print(std::make_shared<SenderErrorMsg>(dataSessid_, ownError_, ownErrorText_)));
      // The report replaces whatever had not left yet.
      outgoing_.clear();
      outgoing_.push_back(Outgoing{report, 0, 0});
    } catch (const PrintException&) {
      // The codec has no layout for the report (the compact one never has): none is sent.
    }
  }
  sessionDue_ = kNever;

  if (state_ <= Sending)
    state_ = Failed;
  else if (state_ == Success)
    summary += "success";
  if (Logging()) Log(summary);
}

bool TSendCore::CheckTimers(int64_t now) {
  if (Ended()) return false;
  if (proceedLimit_ && now > progressAt_ + proceedLimit_) {
    Fail(kProceedTimer, "Proceed timer!");
    return false;
  }
  if (noRespLimit_ && now > noRespAt_ + noRespLimit_) OnNoRespTimer(now);
  return true;
}

int64_t TSendCore::NextWakeUp() const {
  if (Ended() || state_ == Created) return kNever;
  // "Later than": the time-outs fire one nanosecond past their limit.
  int64_t due = proceedLimit_ ? progressAt_ + proceedLimit_ + 1 : kNever;
  if (noRespLimit_) due = std::min(due, noRespAt_ + noRespLimit_ + 1);
  return std::min(due, sessionDue_);
}

int64_t TSendCore::ReadsMayWaitUntil(int64_t now) const {
  if (state_ != Sending || window_.Auto() || rate_.LastApplied() == 0) return now;
  if (sessionDue_ == kNever || sessionDue_ <= now || sessionDue_ - now > noRespLimit_ / 2) return now;
  const int64_t proceed = proceedLimit_ ? progressAt_ + proceedLimit_ : kNever;
  const int64_t noResp = noRespLimit_ ? noRespAt_ + noRespLimit_ : kNever;
  if (std::min(proceed, noResp) <= sessionDue_) return now;
  return sessionDue_;
}

std::vector<TSendCore::Outgoing> TSendCore::TakeOutgoing() {
  std::vector<Outgoing> out;
  out.swap(outgoing_);
  return out;
}

void TSendCore::OnTimer(int64_t now) {
  if (!CheckTimers(now)) return;
  if (state_ == Sending && now >= sessionDue_) OnSessionTimer(now);
}

void TSendCore::OnDatagram(const uint8_t* data, size_t length, int64_t arrival, int64_t now) {
  if (!CheckTimers(now)) return;
  MsgPtr msg;
  try {
    msg = config_.protocol->Parse(data, length);
  } catch (const ParseException&) {
    // Malformed: dropped like any datagram not meant for us.
  }
  if (!msg) return;
  switch (msg->GetType()) {
    case kConfirmStartSend:
      if (auto* m = dynamic_cast<const ConfirmStartSendMsg*>(msg.get())) OnConfirmStart(*m, now);
      break;
    case kConfirmData:
      if (auto* m = dynamic_cast<const ConfirmDataMsg*>(msg.get())) OnConfirmData(*m, std::min(arrival, now), now);
      break;
    case kReceiverError:
      if (auto* m = dynamic_cast<const ReceiverErrorMsg*>(msg.get())) OnReceiverError(*m);
      break;
    default:
      break;
  }
}

void TSendCore::OnConfirmStart(const ConfirmStartSendMsg& msg, int64_t now) {
  if (state_ != StartSent) return;
  const bool ours =
      compactCodec_ ? (msg.sessid & 0xFF) == (sessid_ & 0xFF) : msg.sessid == sessid_ && msg.size == fileSize_.load();
  if (!ours) return;
  // Every later division is by the packet size.
  if (msg.pcktSize == 0) {
    Fail(kBadPacketSize, "Wrong packet size!");
    return;
  }
  pcktSize_ = msg.pcktSize;
  dataSessid_ = msg.dataSessid;
  rate_.SetFirstPeriod(pcktSize_);
  tryOutPckts_ = (config_.windowSize / pcktSize_) / 2;
  if (config_.windowMax > config_.windowSize)
    window_ = TWindowControl(tryOutPckts_, (config_.windowMax / pcktSize_) / 2);

  // Five round trips of the handshake in whole milliseconds, at least 5 ms: one
  // under a millisecond counts as 1 ms. As 0 it would leave the rewind off, and
  // a lost last packet (or its confirmation), which no mask names, would never go again.
  noRespMs_ = 5 * std::max<uint32_t>(1, uint32_t((now - startSentAt_) / kNsPerMs));
  noRespAt_ = now;
  noRespLimit_ = int64_t(noRespMs_) * kNsPerMs;

  state_ = Sending;
  if (Logging())
    Log("ConfirmStartSendMsg pcktSize = " + std::to_string(pcktSize_) +
        ", tryOutPckts = " + std::to_string(tryOutPckts_));
  StartSessionSend(now);
}

void TSendCore::OnReceiverError(const ReceiverErrorMsg& msg) {
  if (!compactCodec_ && msg.sessid != dataSessid_) return;
  remoteErrorText_ = msg.text;
  remoteError_ = msg.code;
  state_ = RemoteError;
  FinishOnError();
}

}  // namespace UdpSend
