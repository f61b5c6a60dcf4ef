// TSendCore: the whole UDP file transfer without a socket, a thread or a
// clock: the start handshake, the data phase (send sessions, packet store,
// resend queue, data confirmations, the no-response rewind), the time-outs and
// the rate control. Datagrams and the current time go in; datagrams to send
// and the instant of the next wake-up come out.
//
// The driver (UdpSender over a socket, a test or a simulation on virtual time):
//   1. Begin(fileSize, sessid, now) and sends what TakeOutgoing returns (the
//      start datagram);
//   2. for every datagram that comes from the receiver's address, OnDatagram
//      with the instant it arrived (the kernel's receive time where there is
//      one) and the time now;
//   3. OnTimer(now) once NextWakeUp() has come, and Abort() when the owner
//      asks the transfer to stop;
//   4. after every call, sends each Outgoing of TakeOutgoing in order, back to
//      back, and reports the instant of each send call with Sent (a failed send
//      ends that burst: the driver sends none of its later packets);
//   5. stops once Ended(): the results are final.
// Instants are signed 64-bit monotonic nanoseconds; they must not go back.
//
// Not thread-safe: one thread drives it. GetConfirmed, GetProgress and
// FileSize may be read from another thread while it runs (atomics); everything
// else only by the driving thread, or after that thread has been joined.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "udpsend/file_source.h"
#include "udpsend/protocol.h"
#include "udpsend/rate_control.h"
#include "udpsend/send_log.h"
#include "udpsend/send_session.h"
#include "udpsend/window_control.h"

namespace UdpSend {

// The ending of a transfer, shared by the core and the sender that drives it.
struct TSendCodes {
  enum State : int32_t { Created = 0, StartSent = 1, Sending = 2, Success = 3, Failed = 4, RemoteError = 5 };

  enum OwnError : uint32_t {
    kCantOpenFile = 1,    // "Can't open sended file: <fileName>!"
    kWrongLogsDir = 2,    // "Wrong logs directory: <logsDir>!"
    kCantOpenSocket = 3,  // "Can't open socket!"
    kCantBind = 4,        // "Can't bind socket!"
    kPrintFailed = 5,     // the codec's PrintException text
    kCantOpenLog = 6,     // "Can't open log file: <path>!"
    kAborted = 7,         // "Aborted!"
    kProceedTimer = 8,    // "Proceed timer!": no progress for proceedTimeout ms
    kBadPacketSize = 9,   // "Wrong packet size!": a start confirmation gave pcktSize 0
    kCantReadFile = 10,   // "Can't read sended file: <fileName>!": the file shrank while sent
  };
};

class TSendCore : public TSendCodes {
 public:
  static constexpr int64_t kNever = INT64_MAX;

  struct Config {
    std::shared_ptr<Protocol::TUdpSendProtocol> protocol;
    std::string id;                  // into the start datagram (four bytes in use)
    std::string fileName;            // for the texts of own errors 1 and 10 only
    uint32_t speed = 12000;          // first estimate, bytes per second
    uint32_t proceedTimeout = 3000;  // milliseconds without progress
    uint32_t windowSize = 2048;      // bytes: windowSize / pcktSize / 2 packets per session
    // Above windowSize: the window is found while sending ("auto", TWindowControl),
    // from windowSize up to this many bytes. 0: windowSize throughout.
    uint32_t windowMax = 0;
  };

  // A datagram to send. session and place name a data packet's record (place
  // 1-based in its session); session 0 is the start datagram or the error report.
  struct Outgoing {
    DatagramPtr datagram;
    uint32_t session = 0;
    uint32_t place = 0;
  };

  // file and log must outlive the core; log may be null.
  TSendCore(const Config& config, TFileSource* file, TSendLog* log);

  // The file is open and fileSize long: builds the start datagram (TakeOutgoing)
  // and waits for its confirmation. now is when it is sent.
  void Begin(uint32_t fileSize, uint32_t sessid, int64_t now);
  // A local failure before or instead of Begin (own errors 1 to 4 and 6).
  void Fail(uint32_t code, const std::string& text);
  // One datagram from the receiver's address and port, length bytes at data
  // (the caller keeps them). arrival: when it reached this host, at most now.
  void OnDatagram(const uint8_t* data, size_t length, int64_t arrival, int64_t now);
  // Due work: the time-outs, the session timer.
  void OnTimer(int64_t now);
  // The owner asked to stop: own error 7 while the transfer runs.
  void Abort();

  // When OnTimer next has work; kNever once ended.
  int64_t NextWakeUp() const;
  // Until when the receiver's datagrams may wait unread: the next burst's
  // instant, while a fixed window's bursts go at the pace of a fitted line,
  // that instant is less than half the rewind time away and neither time-out
  // falls before it; `now` while each datagram should be read as it comes.
  // Read at that instant, before the burst and with their arrival stamps,
  // they give what they would have given read at once, but for one thing: a
  // burst all confirmed early no longer refits the pace before its instant.
  int64_t ReadsMayWaitUntil(int64_t now) const;
  // What to send now, in order; the list is handed over and emptied.
  std::vector<Outgoing> TakeOutgoing();
  // The send call of o began at at.
  void Sent(const Outgoing& o, int64_t at);

  bool Ended() const { return state_ >= Success; }
  int32_t GetState() const { return state_; }
  bool IsSuccess() const { return state_ == Success; }
  uint32_t GetOwnError() const { return ownError_; }
  uint32_t GetRemoteError() const { return remoteError_; }
  const std::string& OwnErrorText() const { return ownErrorText_; }
  const std::string& RemoteErrorText() const { return remoteErrorText_; }
  uint32_t GetConfirmed() const { return confirmed_.load(); }
  uint32_t FileSize() const { return fileSize_.load(); }
  // confirmed * 100 / fileSize (64-bit product), 0 while fileSize is 0.
  uint32_t GetProgress() const;
  bool CompactCodec() const { return compactCodec_; }
  const TRateControl& Rate() const { return rate_; }
  const TWindowControl& Window() const { return window_; }

  // The data phase as it stands, for checks of its invariants.
  uint32_t PacketSize() const { return pcktSize_; }
  uint32_t NextOffset() const { return nextOffset_; }
  uint32_t SessionCount() const { return sessionCount_; }
  const TPacketStore& Store() const { return packetStore_; }
  const TResendQueue& ResendQueue() const { return resendQueue_; }
  const TSendPcktSessionPtr& CurrentSession() const { return currentSession_; }
  const std::list<TSendPcktSessionPtr>& PendingSessions() const { return pendingSessions_; }

 private:
  // Start handshake, time-outs and the ending.
  void OnConfirmStart(const Protocol::ConfirmStartSendMsg& msg, int64_t now);
  void OnReceiverError(const Protocol::ReceiverErrorMsg& msg);
  // The proceed and no-response time-outs; false once the transfer has ended.
  bool CheckTimers(int64_t now);
  void FinishOnError();
  void Succeed();

  // Data phase.
  void StartSessionSend(int64_t now);
  // b + a * packets, at least a microsecond, in nanoseconds.
  int64_t SessionPeriodNs(uint32_t packets) const;
  // A session with every packet confirmed: its fit, and what it says of the window.
  void SessionDone(TSendPcktSession& s);
  void OnSessionTimer(int64_t now);
  // One packet of the current session; false when it has none to send.
  bool SendStep(int64_t now);
  DatagramPtr ReadPacket(uint32_t offset);
  void OnConfirmData(const Protocol::ConfirmDataMsg& msg, int64_t arrival, int64_t now);
  std::vector<uint32_t> MissingOffsets(uint32_t A, uint32_t M) const;
  void PruneResendQueue(uint32_t A, std::vector<uint32_t>* missing);
  // named: every offset the mask named, for the auto window (empty when fixed).
  void QueueResends(const std::vector<uint32_t>& missing, const std::vector<uint32_t>& named);
  // Tells the auto window of a loss whose lowest new packet is at lowest.
  void TellLoss(uint32_t lowest, const std::vector<uint32_t>& named);
  void AcknowledgeAndTime(uint32_t A, uint32_t M, bool timed, uint32_t T, int64_t arrival);
  void RetireFinishedSessions();
  void FitCurrentSessionIfDone(int64_t now);
  void ProgressMade(int64_t now);
  void OnNoRespTimer(int64_t now);
  // The texts are built only behind Logging(): the boot engine runs with the
  // log closed, and a text per packet would cost more than the packet.
  bool Logging() const { return log_ && log_->IsOpen(); }
  void Log(const std::string& text) { log_->Write(text); }

  const Config config_;
  const bool compactCodec_;
  TFileSource* const file_;
  TSendLog* const log_;

  int32_t state_ = Created;
  std::atomic<uint32_t> fileSize_{0};
  std::atomic<uint32_t> confirmed_{0};
  uint32_t sessid_ = 0;
  uint32_t dataSessid_ = 0;
  uint32_t pcktSize_ = 0;
  uint32_t tryOutPckts_ = 0;
  uint32_t ownError_ = 0;
  std::string ownErrorText_;
  uint32_t remoteError_ = 0;
  std::string remoteErrorText_;
  int64_t startSentAt_ = 0;
  int64_t progressAt_ = 0, proceedLimit_ = 0;
  int64_t noRespAt_ = 0, noRespLimit_ = 0;
  uint32_t noRespMs_ = 0;
  int64_t sessionDue_ = kNever;  // the session timer

  uint32_t nextOffset_ = 0;
  uint32_t prevMask_ = 0;
  uint32_t sessionCount_ = 0;
  TSendPcktSessionPtr currentSession_;
  std::list<TSendPcktSessionPtr> pendingSessions_;  // oldest first
  TPacketStore packetStore_;
  TResendQueue resendQueue_;
  TRateControl rate_;
  TWindowControl window_{0, 0};
  std::vector<Outgoing> outgoing_;
};

}  // namespace UdpSend
