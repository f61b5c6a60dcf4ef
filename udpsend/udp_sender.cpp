// The sender's set-up, start handshake, time-outs, ending and results. The data
// phase (sessions, store, resends, data confirmations) is in data_phase.cpp.
#include "udpsend/udp_sender.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <chrono>

#include "udpsend/kiv_protocol.h"
#include "udpsend/sender_clock.h"

namespace UdpSend {

namespace asio = boost::asio;
using namespace Protocol;

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr uint32_t kStartRetryUs = 25000;  // re-check of the proceed time-out while the start is awaited

}  // namespace

UdpSender::UdpSender(std::shared_ptr<TUdpSendProtocol> protocol, uint32_t remoteIp, uint16_t remotePort,
                     const std::string& id, const std::string& fileName, const std::string& logsDir, uint32_t speed,
                     uint32_t proceedTimeout, uint32_t windowSize, bool logEnabled)
    : protocol_(std::move(protocol)),
      remoteIp_(remoteIp),
      remotePort_(remotePort),
      id_(id),
      fileName_(fileName),
      logsDir_(logsDir),
      proceedTimeout_(proceedTimeout),
      windowSize_(windowSize),
      logEnabled_(logEnabled),
      compactCodec_(dynamic_cast<const kiv::Protocol*>(protocol_.get()) != nullptr),
      rate_(speed, &log_),
      random_(std::random_device{}()),
      socket_(io_),
      timer_(io_) {}

UdpSender::~UdpSender() {
  RequestStop();
  // Wake the worker at once rather than at its next timer expiry, which may be
  // up to proceedTimeout away while the start confirmation is awaited.
  asio::post(io_, [this] { CheckTimers(); });
  Join();
  file_.close();
  log_.Close();
}

uint32_t UdpSender::GetProgress() const {
  const uint64_t size = fileSize_.load();
  if (size == 0) return 0;
  return static_cast<uint32_t>(uint64_t(confirmed_.load()) * 100 / size);
}

UdpSender::udp::endpoint UdpSender::Remote() const {
  return udp::endpoint(asio::ip::address_v4(remoteIp_), remotePort_);
}

void UdpSender::BeforeRun() {
  file_.open(fileName_, std::ios::binary);
  boost::system::error_code ec;
  const uintmax_t size = file_.is_open() ? boost::filesystem::file_size(fileName_, ec) : 0;
  // A folder opens as a stream on some systems but has no size: it is no file to send.
  if (!file_.is_open() || ec) {
    Fail(kCantOpenFile, "Can't open sended file: " + fileName_ + "!");
    return;
  }
  fileSize_.store(static_cast<uint32_t>(size));

  if (logEnabled_) {
    if (!boost::filesystem::is_directory(logsDir_, ec)) {
      Fail(kWrongLogsDir, "Wrong logs directory: " + logsDir_ + "!");
      return;
    }
    std::string path;
    if (!log_.Open(logsDir_, &path)) {
      Fail(kCantOpenLog, "Can't open log file: " + path + "!");
      return;
    }
  }

  socket_.open(udp::v4(), ec);
  if (ec) {
    Fail(kCantOpenSocket, "Can't open socket!");
    return;
  }
  auto random15 = [this] { return uint32_t(random_() % 32768); };
  bool bound = false;
  for (int attempt = 0; attempt < kBindAttempts && !bound; ++attempt) {
    uint32_t port = random15();
    if (port < 1024) port += 1024;
    socket_.bind(udp::endpoint(asio::ip::address_v4::any(), uint16_t(port)), ec);
    bound = !ec;
  }
  if (!bound) {
    Fail(kCantBind, "Can't bind socket!");
    return;
  }

  // The compact codec carries only the low byte of the session identifier.
  sessid_ = compactCodec_ ? uint32_t(random_() % 256) : (random15() << 16 | random15());

  try {
    txBuffer_ = protocol_->Print(std::make_shared<StartSendMsg>(id_, fileSize_.load(), sessid_));
  } catch (const PrintException& e) {
    Fail(kPrintFailed, e.what());
    return;
  }

  startSentAt_ = SenderNow();
  // The start datagram goes once; if this send fails, no confirmation comes
  // and the proceed time-out ends the transfer.
  socket_.send_to(asio::buffer(txBuffer_), Remote(), 0, ec);
  state_ = StartSent;
  StartReceive();
  progressAt_ = SenderNow();
  proceedLimit_ = int64_t(proceedTimeout_) * kNsPerMs;
  ArmTimer(uint64_t(proceedTimeout_) * 1000);
}

void UdpSender::RunOnce() {
  io_.restart();
  io_.run();
  // The timer is armed for as long as the transfer runs, so the service only
  // runs out of work once the transfer has ended. Should it ever do so
  // earlier, end the transfer rather than spin.
  if (!StopRequested() && state_ <= Sending) Fail(kProceedTimer, "Proceed timer!");
}

void UdpSender::AfterRun() {
  // A stop requested before the loop could notice it is still an abort.
  if (state_ == StartSent || state_ == Sending) Fail(kAborted, "Aborted!");
  file_.close();
  log_.Close();
}

void UdpSender::Fail(uint32_t code, const std::string& text) {
  ownErrorText_ = text;
  ownError_ = code;
  FinishOnError();
}

void UdpSender::FinishOnError() {
  RequestStop();
  std::string summary = "Finish: ";
  if (remoteError_)
    summary += "remote error " + std::to_string(remoteError_) + " " + remoteErrorText_;
  else
    summary += "own error " + std::to_string(ownError_) + " " + ownErrorText_;

  boost::system::error_code ec;
  if (remoteError_ == 0 && (state_ == StartSent || state_ == Sending)) {
    try {
      const auto report = protocol_->Print(std::make_shared<SenderErrorMsg>(dataSessid_, ownError_, ownErrorText_));
      socket_.cancel(ec);
      socket_.send_to(asio::buffer(report), Remote(), 0, ec);
    } catch (const PrintException&) {
      // The codec has no layout for the report (the compact one never has): none is sent.
    }
  }
  socket_.shutdown(udp::socket::shutdown_both, ec);
  socket_.close(ec);
  ++timerGeneration_;
  timer_.cancel();

  if (state_ <= Sending)
    state_ = Failed;
  else if (state_ == Success)
    summary += "success";
  Log(summary);
}

void UdpSender::CheckTimers() {
  if (state_ >= Success) return;  // ended: nothing may overwrite the result
  if (StopRequested() && state_ <= Sending) {
    Fail(kAborted, "Aborted!");
    return;
  }
  const int64_t now = SenderNow();
  if (proceedLimit_ && now > progressAt_ + proceedLimit_) {
    Fail(kProceedTimer, "Proceed timer!");
    return;
  }
  if (noRespLimit_ && now > noRespAt_ + noRespLimit_) OnNoRespTimer();
}

void UdpSender::StartReceive() {
  socket_.async_receive_from(asio::buffer(rxBuffer_), rxFrom_,
                             [this](const boost::system::error_code& ec, size_t n) { OnReceive(ec, n); });
}

void UdpSender::OnReceive(const boost::system::error_code& ec, size_t length) {
  CheckTimers();
  if (StopRequested()) return;
  // A datagram longer than the buffer is taken as its first kReceiveBufferSize bytes.
  if (ec && ec != asio::error::message_size) return;
  if (length > rxBuffer_.size()) length = rxBuffer_.size();

  const bool fromReceiver =
      rxFrom_.address().is_v4() && rxFrom_.address().to_v4().to_uint() == remoteIp_ && rxFrom_.port() == remotePort_;
  if (fromReceiver) {
    MsgPtr msg;
    try {
      msg = protocol_->Parse(rxBuffer_.data(), length);
    } catch (const ParseException&) {
      // Malformed: dropped like any datagram not meant for us.
    }
    if (msg) {
      switch (msg->GetType()) {
        case kConfirmStartSend:
          if (auto* m = dynamic_cast<const ConfirmStartSendMsg*>(msg.get())) OnConfirmStart(*m);
          break;
        case kConfirmData:
          if (auto* m = dynamic_cast<const ConfirmDataMsg*>(msg.get())) OnConfirmData(*m);
          break;
        case kReceiverError:
          if (auto* m = dynamic_cast<const ReceiverErrorMsg*>(msg.get())) OnReceiverError(*m);
          break;
        default:
          break;
      }
    }
  }
  if (!StopRequested()) StartReceive();
}

void UdpSender::OnConfirmStart(const ConfirmStartSendMsg& msg) {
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
  tryOutPckts_ = (windowSize_ / pcktSize_) / 2;

  const int64_t now = SenderNow();
  // Five round trips of the handshake; under a millisecond leaves the rewind off.
  noRespMs_ = 5 * uint32_t((now - startSentAt_) / kNsPerMs);
  noRespAt_ = now;
  noRespLimit_ = int64_t(noRespMs_) * kNsPerMs;

  state_ = Sending;
  ++timerGeneration_;
  timer_.cancel();
  Log("ConfirmStartSendMsg pcktSize = " + std::to_string(pcktSize_) +
      ", tryOutPckts = " + std::to_string(tryOutPckts_));
  StartSessionSend();
}

void UdpSender::OnReceiverError(const ReceiverErrorMsg& msg) {
  if (!compactCodec_ && msg.sessid != dataSessid_) return;
  remoteErrorText_ = msg.text;
  remoteError_ = msg.code;
  state_ = RemoteError;
  FinishOnError();
}

void UdpSender::ArmTimer(uint64_t microseconds) {
  const uint64_t generation = ++timerGeneration_;
  timer_.expires_after(std::chrono::microseconds(microseconds));
  timer_.async_wait([this, generation](const boost::system::error_code& ec) { OnTimer(ec, generation); });
}

void UdpSender::OnTimer(const boost::system::error_code& ec, uint64_t generation) {
  CheckTimers();
  // An expiry that was already queued when the wait was replaced counts as cancelled.
  if (StopRequested() || ec || generation != timerGeneration_) return;
  if (state_ <= StartSent) {
    ArmTimer(kStartRetryUs);
    return;
  }
  TSendPcktSessionPtr old = currentSession_;
  StartSessionSend();
  if (!old) return;
  if (old->outstanding == 0 && old->sent == old->planned)
    rate_.UpdateCoef(*old);
  else
    pendingSessions_.push_back(old);
}

}  // namespace UdpSend
