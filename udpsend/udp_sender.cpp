// The sender's shell: the data file, the log file, the socket and the timer
// around the transfer core, all on the sender's own worker.
#include "udpsend/udp_sender.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <chrono>

#include "ferro/utf8_path.h"
#include "udpsend/datagram_socket.h"
#include "udpsend/sender_clock.h"

namespace UdpSend {

namespace asio = boost::asio;

namespace {

TSendCore::Config CoreConfig(std::shared_ptr<Protocol::TUdpSendProtocol> protocol, const std::string& id,
                             const std::string& fileName, uint32_t speed, uint32_t proceedTimeout, uint32_t windowSize,
                             uint32_t windowMax) {
  TSendCore::Config c;
  c.protocol = std::move(protocol);
  c.id = id;
  c.fileName = fileName;
  c.speed = speed;
  c.proceedTimeout = proceedTimeout;
  c.windowSize = windowSize;
  c.windowMax = windowMax;
  return c;
}

}  // namespace

UdpSender::UdpSender(std::shared_ptr<Protocol::TUdpSendProtocol> protocol, uint32_t remoteIp, uint16_t remotePort,
                     const std::string& id, const std::string& fileName, const std::string& logsDir, uint32_t speed,
                     uint32_t proceedTimeout, uint32_t windowSize, bool logEnabled, uint32_t windowMax,
                     ferro::TIoPool* pool)
    : TIoWorker(pool),
      remoteIp_(remoteIp),
      remotePort_(remotePort),
      fileName_(fileName),
      logsDir_(logsDir),
      logEnabled_(logEnabled),
      core_(CoreConfig(std::move(protocol), id, fileName, speed, proceedTimeout, windowSize, windowMax), &file_, &log_),
      random_(std::random_device{}()),
      socket_(executor()),
      timer_(executor()),
      rxBuffers_(ferro::MakeZeroPages<uint8_t>(kReceiveBufferSize * kReceiveAtOnce)) {}

UdpSender::~UdpSender() {
  RequestStop();
  // Wake the worker at once rather than at its next timer expiry, which may be
  // up to proceedTimeout away while the start confirmation is awaited.
  PostWhileRunning([this] {
    NoticeStop();
    AfterEvent();
  });
  Join();
  file_.Close();
  log_.Close();
}

void UdpSender::BeforeRun() {
  boost::system::error_code ec;
  const bool open = file_.Open(fileName_);
  const uintmax_t size = open ? boost::filesystem::file_size(ferro::Utf8BoostPath(fileName_), ec) : 0;
  // A folder opens as a stream on some systems but has no size: it is no file to send.
  if (!open || ec) {
    core_.Fail(kCantOpenFile, "Can't open sended file: " + fileName_ + "!");
  } else if (logEnabled_ && !boost::filesystem::is_directory(ferro::Utf8BoostPath(logsDir_), ec)) {
    core_.Fail(kWrongLogsDir, "Wrong logs directory: " + logsDir_ + "!");
  } else if (std::string path; logEnabled_ && !log_.Open(logsDir_, &path)) {
    core_.Fail(kCantOpenLog, "Can't open log file: " + path + "!");
  } else if (OpenSocket()) {
    // The compact codec carries only the low byte of the session identifier.
    auto random15 = [this] { return uint32_t(random_() % 32768); };
    const uint32_t sessid = core_.CompactCodec() ? uint32_t(random_() % 256) : (random15() << 16 | random15());
    core_.Begin(static_cast<uint32_t>(size), sessid, SenderNow());
    WaitReadable();
  }
  AfterEvent();
}

bool UdpSender::OpenSocket() {
  boost::system::error_code ec;
  socket_.open(udp::v4(), ec);
  if (ec) {
    core_.Fail(kCantOpenSocket, "Can't open socket!");
    return false;
  }
  bool bound = false;
  for (int attempt = 0; attempt < kBindAttempts && !bound; ++attempt) {
    uint32_t port = random_() % 32768;
    if (port < 1024) port += 1024;
    socket_.bind(udp::endpoint(asio::ip::address_v4::any(), uint16_t(port)), ec);
    bound = !ec;
  }
  if (!bound) {
    core_.Fail(kCantBind, "Can't bind socket!");
    return false;
  }
  // Without stamps a confirmation is timed when it is read, which is still right
  // whenever the worker is not late.
  stamped_ = EnableReceiveStamps(socket_.native_handle());
  return true;
}

void UdpSender::RanDry() {
  // The timer is armed for as long as the transfer runs, so the service only
  // runs out of work once the transfer has ended. Should it ever do so
  // earlier, end the transfer rather than spin.
  if (!StopRequested() && !core_.Ended()) {
    core_.Fail(kProceedTimer, "Proceed timer!");
    AfterEvent();
  }
}

void UdpSender::AfterRun() {
  // A stop requested before the loop could notice it is still an abort.
  core_.Abort();
  file_.Close();
  log_.Close();
}

void UdpSender::NoticeStop() {
  if (StopRequested() && !core_.Ended()) core_.Abort();
}

void UdpSender::AfterEvent() {
  SendOutgoing();
  // A wake-up already due (the next burst, once the last one is all
  // confirmed) runs here rather than through the timer, which would cost a
  // timer set, a wait and a reset for a wait of none.
  for (int i = 0; i < kDueInline && !core_.Ended() && core_.NextWakeUp() <= SenderNow(); ++i) {
    NoticeStop();
    core_.OnTimer(SenderNow());
    SendOutgoing();
  }
  if (core_.Ended()) {
    Close();
    return;
  }
  // Each confirmation moves the time-outs later; following them would re-arm
  // the timer at nearly every event. It is moved only when the wake-up comes
  // earlier; one that fires before the core has work wakes it for nothing
  // and is then set to the wake-up as it stands.
  const int64_t due = core_.NextWakeUp();
  if (due < armedFor_) ArmTimer(due);
}

void UdpSender::SendOutgoing() {
  if (!SocketOpen()) {
    core_.TakeOutgoing();
    return;
  }
  uint32_t failedSession = 0;
  for (const TSendCore::Outgoing& o : core_.TakeOutgoing()) {
    // A failed send ends its burst; the next session goes at the next timer.
    if (o.session != 0 && o.session == failedSession) continue;
    const int64_t at = SenderNow();
    if (!SendDatagram(Handle(), o.datagram->data(), o.datagram->size(), remoteIp_, remotePort_))
      failedSession = o.session;
    else
      core_.Sent(o, at);
  }
}

std::intptr_t UdpSender::Handle() { return parked_ ? parkedHandle_ : std::intptr_t(socket_.native_handle()); }

bool UdpSender::SocketOpen() const { return parked_ || socket_.is_open(); }

void UdpSender::Park() {
  if (parked_ || waitingReadable_ || !socket_.is_open()) return;
  boost::system::error_code ec;
  const udp::socket::native_handle_type handle = socket_.release(ec);
  if (ec) return;
  parkedHandle_ = std::intptr_t(handle);
  parked_ = true;
}

bool UdpSender::Unpark() {
  if (!parked_) return true;
  boost::system::error_code ec;
  socket_.assign(udp::v4(), static_cast<udp::socket::native_handle_type>(parkedHandle_), ec);
  if (ec) return false;
  parked_ = false;
  return true;
}

void UdpSender::Close() {
  RequestStop();
  if (!Unpark()) {
    CloseSocket(Handle());
    parked_ = false;
  }
  boost::system::error_code ec;
  socket_.shutdown(udp::socket::shutdown_both, ec);
  socket_.close(ec);
  ++timerGeneration_;
  armedFor_ = TSendCore::kNever;
  timer_.cancel();
}

void UdpSender::WaitReadable() {
  if (waitingReadable_ || receiveBroken_) return;
  // A socket that cannot go back into the reactor is not read again.
  if (!Unpark()) receiveBroken_ = true;
  if (receiveBroken_ || !socket_.is_open()) return;
  waitingReadable_ = true;
  socket_.async_wait(udp::socket::wait_read, Tracked([this](const boost::system::error_code& ec) { OnReadable(ec); }));
}

void UdpSender::OnReadable(const boost::system::error_code& ec) {
  waitingReadable_ = false;
  NoticeStop();
  if (ec || core_.Ended()) {
    AfterEvent();
    return;
  }
  ReadWaiting(true);
  AfterEvent();
  Listen();
}

void UdpSender::Listen() {
  if (core_.Ended() || waitingReadable_) return;
  // While the confirmations can wait for the next burst, the socket leaves
  // the reactor, which would wake the worker at each arrival whether a read
  // waits or not; the timer's wake reads them all. Without the kernel's
  // stamps a datagram read late would be timed late.
  const int64_t now = SenderNow();
  if (stamped_ && core_.ReadsMayWaitUntil(now) > now) {
    Park();
    if (parked_) return;
  }
  WaitReadable();
}

void UdpSender::ReadWaiting(bool beforeDueWork) {
  if (receiveBroken_ || !SocketOpen()) return;
  // Every datagram waiting is read, a batch per call; fewer than a batch
  // means none was left when it read. One that came while the batch was
  // handled is read at once only when due work (perhaps a burst) is about to
  // run, so that it goes first; otherwise the next read finds it.
  for (int taken = 0; taken < kReceiveBatch && !core_.Ended();) {
    const int want = std::min(kReceiveAtOnce, kReceiveBatch - taken);
    const int got = ReceiveStampedBatch(Handle(), rxBuffers_.get(), kReceiveBufferSize, want, received_.data());
    if (got < 0) {
      receiveBroken_ = true;
      break;
    }
    for (int i = 0; i < got && !core_.Ended(); ++i) {
      const TStampedDatagram& d = received_[i];
      // Only the receiver's own address and port speak for the transfer; a
      // datagram longer than the buffer is taken as its first bytes.
      if (d.fromIp != remoteIp_ || d.fromPort != remotePort_) continue;
      core_.OnDatagram(rxBuffers_.get() + size_t(i) * kReceiveBufferSize, d.length, d.arrival, SenderNow());
      // Sent at once, so a resend or a new session does not wait for the batch.
      SendOutgoing();
    }
    taken += got;
    if (got < want && (got == 0 || core_.Ended() || !beforeDueWork || core_.NextWakeUp() > SenderNow())) break;
  }
}

void UdpSender::ArmTimer(int64_t due) {
  const uint64_t generation = ++timerGeneration_;
  armedFor_ = due;
  if (due == TSendCore::kNever) {
    timer_.cancel();
    return;
  }
  timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
  timer_.async_wait(Tracked([this, generation](const boost::system::error_code& ec) { OnTimer(ec, generation); }));
}

void UdpSender::OnTimer(const boost::system::error_code& ec, uint64_t generation) {
  // An expiry that was already queued when the wait was replaced counts as cancelled.
  if (ec || generation != timerGeneration_) return;
  armedFor_ = TSendCore::kNever;
  NoticeStop();
  // What came while the socket was parked goes first, as it would have, had
  // each datagram been read as it came.
  if (parked_) ReadWaiting(false);
  if (!core_.Ended()) core_.OnTimer(SenderNow());
  AfterEvent();
  Listen();
}

}  // namespace UdpSend
