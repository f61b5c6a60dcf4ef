// UdpSender: sends one file to the recorder's file receiver over UDP, in a
// worker thread of its own, and reports how the transfer ended.
//
// Ownership: the owner holds the sender through a shared pointer and shares
// the codec with it. The sender owns its data file, its optional log file, an
// I/O service with one UDP socket and one timer, the send sessions, the packet
// store and the resend queue. A sender transfers one file once.
//
// Threads: the owner constructs, calls Start (ferro::TThreadClass), may poll
// GetProgress, GetConfirmed and Finished while the worker runs, and reads the
// other results only after Finished is true and Join has returned. Every
// handler, and BeforeRun, RunOnce and AfterRun, runs on the worker; nothing in
// here takes a lock. RequestStop aborts the transfer at the worker's next event
// (own error 7): within one session period while sending, but only at the
// proceed time-out while the start confirmation is awaited. The destructor
// wakes the worker at once, aborts a running transfer and joins.
//
// Results: IsSuccess; own errors are numbered (OwnError below) with texts;
// a receiver's error report gives GetRemoteError and leaves GetOwnError at 0.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <fstream>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ferro/thread_class.h"
#include "udpsend/protocol.h"
#include "udpsend/rate_control.h"
#include "udpsend/send_log.h"
#include "udpsend/send_session.h"

namespace UdpSend {

class UdpSender : public ferro::TThreadClass {
 public:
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

  static constexpr size_t kReceiveBufferSize = 8192;
  static constexpr int kBindAttempts = 100;

  // remoteIp in host order (first octet most significant). id is copied into
  // the start datagram (four bytes in use). speed in bytes per second,
  // proceedTimeout in milliseconds, windowSize in bytes (packets per session:
  // windowSize / pcktSize / 2). logsDir is looked at only when logEnabled; the
  // log file is created in it. Opens nothing.
  UdpSender(std::shared_ptr<Protocol::TUdpSendProtocol> protocol, uint32_t remoteIp, uint16_t remotePort,
            const std::string& id, const std::string& fileName, const std::string& logsDir, uint32_t speed,
            uint32_t proceedTimeout, uint32_t windowSize, bool logEnabled);
  ~UdpSender() override;

  // While running or after: confirmed * 100 / fileSize (64-bit product), 0 while
  // fileSize is 0. May exceed 100 while a confirmation names packets beyond the end.
  uint32_t GetProgress() const;
  // Bytes acknowledged by the receiver.
  uint32_t GetConfirmed() const { return confirmed_.load(); }

  // After Join.
  bool IsSuccess() const { return state_ == Success; }
  int32_t GetState() const { return state_; }
  uint32_t GetOwnError() const { return ownError_; }
  uint32_t GetRemoteError() const { return remoteError_; }
  std::string GetOwnErrorText() const { return ownError_ ? ownErrorText_ : std::string(); }
  std::string GetRemoteErrorText() const { return remoteError_ ? remoteErrorText_ : std::string(); }
  int32_t GetSpeed() const { return rate_.GetSpeed(); }
  int32_t GetCoefA() const { return rate_.GetCoefA(); }
  int32_t GetCoefB() const { return rate_.GetCoefB(); }

 protected:
  void BeforeRun() override;
  void RunOnce() override;
  void AfterRun() override;

 private:
  using udp = boost::asio::ip::udp;

  void Fail(uint32_t code, const std::string& text);
  void FinishOnError();
  void CheckTimers();
  void StartReceive();
  void OnReceive(const boost::system::error_code& ec, size_t length);
  void OnConfirmStart(const Protocol::ConfirmStartSendMsg& msg);
  void OnConfirmData(const Protocol::ConfirmDataMsg& msg);
  void OnReceiverError(const Protocol::ReceiverErrorMsg& msg);
  void ArmTimer(uint64_t microseconds);
  void OnTimer(const boost::system::error_code& ec, uint64_t generation);
  void StartSessionSend();
  void SendStep();
  void OnSendComplete(const boost::system::error_code& ec);
  void OnNoRespTimer();
  void ProgressMade(int64_t now);
  udp::endpoint Remote() const;
  void Log(const std::string& text) { log_.Write(text); }

  // Configuration.
  const std::shared_ptr<Protocol::TUdpSendProtocol> protocol_;
  const uint32_t remoteIp_;
  const uint16_t remotePort_;
  const std::string id_;
  const std::string fileName_;
  const std::string logsDir_;
  const uint32_t proceedTimeout_;
  const uint32_t windowSize_;
  const bool logEnabled_;
  const bool compactCodec_;

  // Transfer state. state_, the codes and texts are read by the owner only
  // after the join; confirmed_ and fileSize_ also while the worker runs.
  int32_t state_ = Created;
  std::atomic<uint32_t> fileSize_{0};
  uint32_t sessid_ = 0;
  uint32_t dataSessid_ = 0;
  uint32_t pcktSize_ = 0;
  uint32_t tryOutPckts_ = 0;
  std::atomic<uint32_t> confirmed_{0};
  uint32_t ownError_ = 0;
  std::string ownErrorText_;
  uint32_t remoteError_ = 0;
  std::string remoteErrorText_;
  int64_t startSentAt_ = 0;
  int64_t progressAt_ = 0, proceedLimit_ = 0;
  int64_t noRespAt_ = 0, noRespLimit_ = 0;
  uint32_t noRespMs_ = 0;

  // Data phase.
  uint32_t nextOffset_ = 0;
  uint32_t prevMask_ = 0;
  uint32_t sessionCount_ = 0;
  TSendPcktSessionPtr currentSession_;
  std::list<TSendPcktSessionPtr> pendingSessions_;  // oldest first
  TPacketStore packetStore_;
  TResendQueue resendQueue_;

  // Owned resources.
  std::ifstream file_;
  TSendLog log_;
  TRateControl rate_;
  std::mt19937 random_;
  boost::asio::io_context io_;
  udp::socket socket_;
  boost::asio::steady_timer timer_;
  uint64_t timerGeneration_ = 0;  // tells a superseded expiry from the current one
  std::array<uint8_t, kReceiveBufferSize> rxBuffer_{};
  std::vector<uint8_t> txBuffer_;  // the encoded start datagram
  udp::endpoint rxFrom_;
};

}  // namespace UdpSend
