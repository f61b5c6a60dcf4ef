// UdpSender: sends one file to the recorder's file receiver over UDP, in a
// worker of its own (a thread, or a strand of a shared TIoPool's threads when
// one is given: see ferro/io_worker.h), and reports how the transfer ended.
//
// The transfer itself (handshake, data phase, time-outs, rate control) is
// TSendCore's; the sender is its shell: it opens the file, the socket and the
// optional log, feeds the core every datagram from the receiver with the
// kernel's arrival time, wakes it when it asks, and sends what it returns back
// to back. While the core lets the confirmations wait for the next burst
// (TSendCore::ReadsMayWaitUntil), the socket is out of Asio's reactor, so that
// their arrivals do not wake the worker; the timer's wake reads them first.
//
// Ownership: the owner holds the sender through a shared pointer and shares
// the codec with it. The sender owns its data file, its optional log file, an
// I/O service with one UDP socket and one timer, and the core. A sender
// transfers one file once.
//
// Threads: the owner constructs, calls Start (ferro::TIoWorker), may poll
// GetProgress, GetConfirmed and Finished while the worker runs, and reads the
// other results only after Finished is true and Join has returned. Every
// handler, and BeforeRun, RunOnce and AfterRun, runs on the worker; nothing in
// here takes a lock. RequestStop aborts the transfer at the worker's next event
// (own error 7): within one session period while sending, but only at the
// proceed time-out while the start confirmation is awaited. The destructor
// wakes the worker at once, aborts a running transfer and joins.
//
// Results: IsSuccess; own errors are numbered (TSendCodes::OwnError) with
// texts; a receiver's error report gives GetRemoteError and leaves GetOwnError
// at 0.
#pragma once

#include <array>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "ferro/io_worker.h"
#include "ferro/zero_pages.h"
#include "udpsend/file_source.h"
#include "udpsend/protocol.h"
#include "udpsend/send_core.h"
#include "udpsend/send_log.h"
#include "udpsend/stamped_receive.h"

namespace UdpSend {

class UdpSender : public ferro::TIoWorker, public TSendCodes {
 public:
  static constexpr size_t kReceiveBufferSize = 8192;
  static constexpr int kBindAttempts = 100;
  // Datagrams taken in one go before the timer gets its turn, so that a flood
  // cannot hold the session timer back.
  static constexpr int kReceiveBatch = 64;
  // Datagrams read with one call: the confirmations of a burst that came
  // while the worker was busy.
  static constexpr int kReceiveAtOnce = 8;
  // Wake-ups already due that are run at once after an event, at the most,
  // before the timer takes over.
  static constexpr int kDueInline = 4;

  // remoteIp in host order (first octet most significant). id is copied into
  // the start datagram (four bytes in use). speed in bytes per second,
  // proceedTimeout in milliseconds, windowSize in bytes (packets per session:
  // windowSize / pcktSize / 2). logsDir is looked at only when logEnabled; the
  // log file is created in it. windowMax above windowSize lets the window grow
  // from windowSize up to windowMax while every packet passes (TWindowControl).
  // pool, when given, runs the worker and outlives the sender. Opens nothing.
  UdpSender(std::shared_ptr<Protocol::TUdpSendProtocol> protocol, uint32_t remoteIp, uint16_t remotePort,
            const std::string& id, const std::string& fileName, const std::string& logsDir, uint32_t speed,
            uint32_t proceedTimeout, uint32_t windowSize, bool logEnabled, uint32_t windowMax = 0,
            ferro::TIoPool* pool = nullptr);
  ~UdpSender() override;

  // While running or after: confirmed * 100 / fileSize (64-bit product), 0 while
  // fileSize is 0. May exceed 100 while a confirmation names packets beyond the end.
  uint32_t GetProgress() const { return core_.GetProgress(); }
  // Bytes acknowledged by the receiver.
  uint32_t GetConfirmed() const { return core_.GetConfirmed(); }

  // After Join.
  bool IsSuccess() const { return core_.IsSuccess(); }
  int32_t GetState() const { return core_.GetState(); }
  uint32_t GetOwnError() const { return core_.GetOwnError(); }
  uint32_t GetRemoteError() const { return core_.GetRemoteError(); }
  std::string GetOwnErrorText() const { return GetOwnError() ? core_.OwnErrorText() : std::string(); }
  std::string GetRemoteErrorText() const { return GetRemoteError() ? core_.RemoteErrorText() : std::string(); }
  int32_t GetSpeed() const { return core_.Rate().GetSpeed(); }
  int32_t GetCoefA() const { return core_.Rate().GetCoefA(); }
  int32_t GetCoefB() const { return core_.Rate().GetCoefB(); }
  // Packets per session now (the last burst once ended), and how often auto fell back.
  uint32_t GetBurst() const { return core_.Window().Burst(); }
  uint32_t GetWindowFallbacks() const { return core_.Window().Fallbacks(); }

 protected:
  void BeforeRun() override;
  void RanDry() override;
  void AfterRun() override;

 private:
  using udp = boost::asio::ip::udp;

  // Opens the socket on a random port; false with the core failed.
  bool OpenSocket();
  // Every handler begins here: a stop the owner asked for aborts the transfer.
  void NoticeStop();
  // Every handler ends here: sends what the core returned, then closes
  // everything once the transfer has ended, or waits for its next wake-up.
  void AfterEvent();
  void SendOutgoing();
  void Close();
  void WaitReadable();
  void OnReadable(const boost::system::error_code& ec);
  // Reads every datagram waiting and hands each to the core. With
  // beforeDueWork, a short batch is followed by one more read when due work
  // is about to run, for a datagram that came meanwhile; a parked socket's
  // read at the burst's wake has none to wait for.
  void ReadWaiting(bool beforeDueWork);
  // After an event: waits for the next datagram, or parks the socket while
  // the core lets the datagrams wait for the timer.
  void Listen();
  // The socket out of the reactor and back. Park changes nothing when the
  // socket cannot leave; Unpark is false when it cannot come back.
  void Park();
  bool Unpark();
  std::intptr_t Handle();
  bool SocketOpen() const;
  void ArmTimer(int64_t due);
  void OnTimer(const boost::system::error_code& ec, uint64_t generation);

  // Configuration (the codec and the tuning are the core's).
  const uint32_t remoteIp_;
  const uint16_t remotePort_;
  const std::string fileName_;
  const std::string logsDir_;
  const bool logEnabled_;

  // Owned resources.
  TStreamFileSource file_;
  TSendLog log_;
  TSendCore core_;
  std::mt19937 random_;
  udp::socket socket_;
  boost::asio::steady_timer timer_;
  uint64_t timerGeneration_ = 0;  // tells a superseded expiry from the current one
  int64_t armedFor_ = TSendCore::kNever;
  bool waitingReadable_ = false;
  bool receiveBroken_ = false;  // a receive error other than "nothing waiting": no more receiving
  bool stamped_ = false;        // the kernel stamps each datagram's arrival
  // Parked: out of the reactor, used through its handle alone.
  bool parked_ = false;
  std::intptr_t parkedHandle_ = 0;
  // kReceiveAtOnce buffers of kReceiveBufferSize bytes from the system's
  // pages: only those the datagrams fill are ever lent, where the heap would
  // hand each of hundreds of senders its 64 KiB already touched.
  ferro::ZeroPagesBlock<uint8_t> rxBuffers_;
  std::array<TStampedDatagram, kReceiveAtOnce> received_{};
};

}  // namespace UdpSend
