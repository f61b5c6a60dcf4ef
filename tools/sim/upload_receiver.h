// The simulated recorder's network file receiver, put together without
// sockets: the upload's datagrams (those that reach the bootloader's port from
// another port than the engine's) pass a faulty link each way, FileReceiverCore
// runs the transfer, and the bootloader core makes the write of it (the slot,
// the 0xCB reports, the header check, the store).
//
// The transport hands every such datagram to OnDatagram with the current
// monotonic time in nanoseconds, calls OnTimer once NextWakeUp has come, sends
// Output::toSender to the address of the upload's last datagram and
// Output::toEngine (write reports) to the engine as bootloader packets.
//
// A start (80 C4, 11 bytes) that is not a repeat of the current one (while it
// is still being received) asks the core for a new write: refused, it is answered with a receiver error (80 C5,
// the refusal as code); accepted, a fresh receiver takes it. Once the receiver
// holds the whole file the core checks and stores it before the final
// confirmation leaves; a file the core refuses is answered with a receiver
// error instead, and so is every later datagram of that upload.
//
// The faulty link never loses the start datagram: the sender sends it once and
// cannot recover from its loss. Nor, from a minimal receiver (Options::minimal,
// FileReceiverCore's), the start confirmation, which it then sends only once.
// Everything else may be lost, delayed, held back, doubled or queued behind a
// rate (LinkImpairment), in both directions.
//
// Between the inbound link and the receiver sits the recorder's own pace
// (ServiceQueue): every data datagram is acted on (stored, confirmed) only
// when its service is done, and one that finds the buffer full is lost. A
// start is acted on when it comes, ahead of any data waiting; a new upload's
// start forgets the data still held. While data is held the recorder is busy,
// not quiet: the receiver's timed answers (the delayed start confirmation, the
// repeats after silence) wait until it is idle again, so its silence counts
// from the last datagram served. With no service time nothing is ever held.
// Not thread-safe: the link's thread drives it, the same thread as the core's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/sim/bootloader_core.h"
#include "tools/sim/file_receiver_core.h"
#include "tools/sim/link_impairment.h"
#include "tools/sim/service_queue.h"

namespace sim {

class UploadReceiver {
 public:
  using Datagram = std::vector<uint8_t>;
  using LogSink = std::function<void(const std::string&)>;

  struct Options {
    LinkImpairment::Options in;   // sender to receiver
    LinkImpairment::Options out;  // receiver to sender
    uint32_t refuseCode = 0;      // not 0: every start is refused with this code (24 bits)
    bool silent = false;          // nothing is received, nothing answered
    bool minimal = false;         // start confirmed at once, each datagram once, nothing on its own
    // The recorder's time per data datagram and its buffer; by default it takes none.
    ServiceQueue::Options service;
  };

  struct Output {
    std::vector<Datagram> toSender;
    std::vector<Packet> toEngine;
  };

  // seed: of both faulty directions, each a stream of its own.
  UploadReceiver(const Options& options, uint64_t seed, BootloaderCore& core, LogSink log = nullptr);

  void OnDatagram(const uint8_t* data, size_t length, int64_t now, Output* out);
  void OnTimer(int64_t now, Output* out);
  // When OnTimer next has work; LinkImpairment::kNever when none.
  int64_t NextWakeUp() const;

  const FileReceiverCore& Receiver() const { return receiver_; }
  const LinkImpairment& Inbound() const { return in_; }
  const LinkImpairment& Outbound() const { return out_; }
  // Served and lost (buffer full) data datagrams, over every upload.
  const ServiceQueue& Service() const { return service_; }
  uint64_t DatagramsIgnored() const { return ignored_; }

 private:
  enum class Upload { kNone, kReceiving, kStored, kFailed };

  void Deliver(Datagram d, int64_t now, Output* out);
  // Acts on the data datagrams whose service is done by now.
  void Serve(int64_t now, Output* out);
  void OnData(const Datagram& d, int64_t now, Output* out);
  void OnStart(const Datagram& d, int64_t now, Output* out);
  // The receiver's timed answers are due only while it has an upload and no data is held.
  bool ReceiverTimed() const;
  // Into the faulty link towards the sender; what is due already goes into out.
  void Answer(std::vector<Datagram> answers, int64_t now, Output* out);
  void Log(const std::string& line) const;

  Options options_;
  BootloaderCore& core_;
  LogSink log_;
  LinkImpairment in_, out_;
  ServiceQueue service_;
  FileReceiverCore receiver_;
  Upload upload_ = Upload::kNone;
  uint32_t write_ = 0;  // the core's write of the current upload
  uint32_t errorCode_ = 0;
  Datagram start_;  // the current upload's start datagram
  uint64_t ignored_ = 0;
  bool silenceLogged_ = false;
  bool lossLogged_ = false;  // a datagram lost to a full buffer, in this upload
};

}  // namespace sim
