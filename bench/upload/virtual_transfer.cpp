/*
 * Runs one file upload in virtual time: a sender core and a recorder model exchange datagrams
 * through two modelled link directions, and the clock jumps from event to event instead of
 * waiting. The loop takes the earliest of four instants (arrival at the recorder, recorder timer,
 * arrival at the sender, sender timer), hands it to its side and queues what that side sends with
 * the due time its link gives. The sender counts as one busy thread, so its sends and handlers
 * push a shared free time forward. File contents, session id and link randomness derive from one
 * seed. Progress of the rate fit is watched after the sender's calls and ends up in the result.
 */
#include "bench/upload/virtual_transfer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "tools/sim/file_receiver_core.h"
#include "udpsend/file_source.h"
#include "udpsend/kiv_protocol.h"
#include "udpsend/send_core.h"

namespace uplink {
namespace {

using UdpSend::TSendCore;
using Datagram = std::vector<uint8_t>;

// Stands for "no such event" in the minimum that picks the next step. Nothing may be added to it,
// since a signed sum past INT64_MAX overflows.
constexpr int64_t kNever = INT64_MAX;
// Data datagram: 80 C5 | offset[4] LE | bytes.
constexpr uint8_t kKindData = 0xC5;
constexpr size_t kDataOffsetAt = 2, kDataHeader = 6;
constexpr uint32_t kPacketSize = 256;
// The boot engine's tuning of every upload.
constexpr uint32_t kFirstSpeed = 12000;
constexpr uint32_t kProceedMs = 3000;

// For one seed, different stream numbers give different values, because each step is invertible
// modulo 2^64. The simulation uses streams 1 to 4; renumbering them changes the outcome of a given
// seed.
uint64_t Mix(uint64_t seed, uint64_t stream) {
  // splitmix64: unrelated streams from one seed.
  uint64_t z = seed + stream * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::vector<uint8_t> RandomFile(uint32_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<uint8_t> bytes(size);
  // Eight bytes from each draw: the file is made once per transfer.
  for (size_t i = 0; i < bytes.size(); i += 8) {
    const uint64_t word = random();
    // Low byte first by shifting, so the bytes do not depend on the host's byte order. The k bound
    // cuts the last draw short: a 10-byte file takes two draws and only two bytes of the second.
    for (size_t k = 0; k < 8 && i + k < bytes.size(); ++k) bytes[i + k] = uint8_t(word >> (8 * k));
  }
  return bytes;
}

// The recorder: data waits for its service, the start does not; the
// receiver's timed answers wait while data is held.
class Recorder {
 public:
  explicit Recorder(const sim::ServiceQueue::Options& service) : service_(service) {}

  void OnDatagram(Datagram d, int64_t now, std::vector<Datagram>* out) {
    // Data finished by now reaches the receiver first, so that it stays ahead of the datagram
    // arriving at this instant.
    Serve(now, out);
    if (d.size() >= kDataHeader && d[1] == kKindData) {
      service_.Submit(std::move(d), now);  // lost when the buffer is full
      // A second pass hands over a datagram whose service is already done at this same instant.
      Serve(now, out);
    } else {
      Append(receiver_.OnDatagram(d.data(), d.size(), now), out);
    }
  }

  void OnTimer(int64_t now, std::vector<Datagram>* out) {
    Serve(now, out);
    // Tested after Serve, so the instant that empties the queue also runs a receiver timer that
    // had been held back.
    if (service_.Idle()) Append(receiver_.OnTimer(now), out);
  }

  // While data is held the receiver's own deadline is hidden; otherwise an overdue one would be
  // chosen again and again without OnTimer being able to act on it.
  int64_t NextWakeUp() const { return service_.Idle() ? receiver_.NextWakeUp() : service_.NextDone(); }

  const sim::FileReceiverCore& Receiver() const { return receiver_; }
  const sim::ServiceQueue& Service() const { return service_; }

 private:
  void Serve(int64_t now, std::vector<Datagram>* out) {
    if (service_.Idle()) return;
    done_.clear();
    service_.TakeDone(now, &done_);
    for (const Datagram& d : done_) Append(receiver_.OnDatagram(d.data(), d.size(), now), out);
  }
  static void Append(std::vector<Datagram> answers, std::vector<Datagram>* out) {
    for (Datagram& a : answers) out->push_back(std::move(a));
  }

  sim::FileReceiverCore receiver_;
  sim::ServiceQueue service_;
  std::vector<Datagram> done_;
};

class Simulation {
 public:
  // Keeps references to setup and trace, so both must outlive the object.
  Simulation(const TransferSetup& setup, uint64_t seed, const TraceSink& trace)
      : setup_(setup),
        trace_(trace),
        file_(RandomFile(setup.fileSize, Mix(seed, 3))),
        source_(&file_),
        core_(CoreConfig(setup), &source_, setup.log),
        up_(setup.up, Mix(seed, 1)),
        startLink_(Lossless(setup.up), 0),
        down_(setup.down, Mix(seed, 2)),
        recorder_(setup.service),
        sendsPerPacket_((uint64_t(setup.fileSize) + kPacketSize - 1) / kPacketSize, 0),
        sessid_(uint32_t(Mix(seed, 4) % 256)) {}

  TransferResult Run() {
    // Begin has to come first: it gives the core the start that Flush then takes out and puts on
    // the lossless link.
    core_.Begin(setup_.fileSize, sessid_, 0);
    senderFree_ = 0;
    Flush(true, 0);
    while (!core_.Ended()) {
      if (!Step()) break;
    }
    return Result();
  }

 private:
  static TSendCore::Config CoreConfig(const TransferSetup& setup) {
    TSendCore::Config c;
    c.protocol = std::make_shared<UdpSend::Protocol::kiv::Protocol>();
    c.id = "SIM1";
    c.fileName = "virtual";
    c.speed = kFirstSpeed;
    c.proceedTimeout = kProceedMs;
    c.windowSize = setup.windowSize;
    return c;
  }

  // Zeroes the loss and keeps the other settings, so random loss cannot take the first batch.
  // Later batches, a repeated start included, go over up_.
  static DirectionConfig Lossless(DirectionConfig c) {
    c.loss = 0;
    return c;
  }

  // The next event, in a fixed order on equal instants; false when none is left.
  bool Step() {
    const int64_t toRecorder = toRecorder_.empty() ? kNever : toRecorder_.front().first;
    const int64_t recorderTimer = recorder_.NextWakeUp();
    // An answer that finds the sender busy waits: arriving at 100 with the sender free at 130, it
    // is taken at 130.
    const int64_t toSender = toSender_.empty() ? kNever : std::max(toSender_.front().first, senderFree_);
    const int64_t wake = core_.NextWakeUp();
    // The slack makes timers fire late, as a real sleep does. The kNever test keeps the sum from
    // overflowing.
    const int64_t senderTimer = wake == kNever ? kNever : std::max(wake + setup_.timerSlackNs, senderFree_);
    const int64_t next = std::min({toRecorder, recorderTimer, toSender, senderTimer});
    // Ends the run before the event is handled, both when no event is left and when the next lies
    // beyond the limit; either way the result says cutOff.
    if (next == kNever || next > setup_.maxVirtualNs) {
      cutOff_ = true;
      return false;
    }
    ++events_;
    // On a tie the order of these branches decides: recorder arrival, recorder timer, sender
    // arrival, sender timer. Changing it can change the results of a given seed.
    if (next == toRecorder) {
      // Copied, not moved, because the datagram is shared with the core's outgoing entry.
      Datagram d = *toRecorder_.front().second;
      toRecorder_.pop_front();
      answers_.clear();
      recorder_.OnDatagram(std::move(d), next, &answers_);
      Answer(next);
    } else if (next == recorderTimer) {
      answers_.clear();
      recorder_.OnTimer(next, &answers_);
      Answer(next);
    } else if (next == toSender) {
      const int64_t arrival = toSender_.front().first;
      const Datagram d = std::move(toSender_.front().second);
      toSender_.pop_front();
      const int64_t now = next + setup_.handlerNs;
      // The core gets both times: the arrival as the link delivered it, and now, after any wait
      // and the handler's cost.
      core_.OnDatagram(d.data(), d.size(), arrival, now);
      senderFree_ = now;
      Flush(false, now);
    } else {
      core_.OnTimer(next);
      senderFree_ = next;
      Flush(false, next);
    }
    return true;
  }

  void Answer(int64_t now) {
    for (Datagram& a : answers_) {
      const int64_t due = down_.Admit(a.size(), now);
      if (due != Direction::kRefused) toSender_.emplace_back(due, std::move(a));
    }
  }

  // Sends what the core has to send, back to back from senderFree_ on.
  void Flush(bool start, int64_t now) {
    for (const TSendCore::Outgoing& o : core_.TakeOutgoing()) {
      // With senderFree_ at 1000 and sendNs 50, three datagrams leave at 1000, 1050 and 1100, and
      // the sender is free at 1150. The core is told these times, not the time of the call.
      const int64_t at = senderFree_;
      core_.Sent(o, at);
      senderFree_ += setup_.sendNs;
      const Datagram& d = *o.datagram;
      if (o.session != 0 && d.size() >= kDataHeader) CountSend(d);
      Direction& link = start ? startLink_ : up_;
      const int64_t due = link.Admit(d.size(), at);
      if (due != Direction::kRefused) toRecorder_.emplace_back(due, o.datagram);
    }
    Watch(now);
  }

  void CountSend(const Datagram& d) {
    ++dataSends_;
    const uint32_t offset = uint32_t(d[kDataOffsetAt]) | uint32_t(d[kDataOffsetAt + 1]) << 8 |
                            uint32_t(d[kDataOffsetAt + 2]) << 16 | uint32_t(d[kDataOffsetAt + 3]) << 24;
    // Offset bytes 00 02 00 00 give 512, hence slot 2. The count stops at UINT16_MAX, as wrapping
    // to 0 would hide a resent packet from the result.
    const uint64_t slot = offset / kPacketSize;
    if (slot < sendsPerPacket_.size() && sendsPerPacket_[slot] < UINT16_MAX) ++sendsPerPacket_[slot];
  }

  // a against its band, the first paced session and the trace, after every
  // call of the data phase; now is the call's.
  void Watch(int64_t now) {
    if (core_.GetState() != TSendCore::Sending) return;
    const double a = core_.Rate().CoefA();
    const uint32_t sessions = core_.SessionCount();
    const bool newSession = sessions != seenSession_;
    seenSession_ = sessions;
    // A session's timer is armed when it begins, before the fit of the one
    // before it: the first paced one begins after the call of the first fit.
    if (newSession && fittedBy_ && sessions > fittedBy_ && result_.pacedAtNs < 0) {
      result_.pacedAtNs = now;
      result_.pacedConfirmed = core_.GetConfirmed();
    }
    // Set after the test above, so the session current at the first fit is not taken as paced:
    // with the fit seen at session 2, session 3 is the first that can be.
    if (!fittedBy_ && core_.Rate().LastApplied() > 0) fittedBy_ = sessions;
    if (setup_.targetAUs > 0) {
      // Within a tenth of the target, edges included: 90 to 110 for a target of 100.
      const bool inside = std::fabs(a - setup_.targetAUs) <= 0.1 * setup_.targetAUs;
      if (inside && !inBand_) {
        if (!result_.entered) result_.firstEntrySession = sessions;
        result_.entered = true;
        result_.lastEntrySession = sessions;
      }
      // The session of the first entry is left out; later ones are judged by a at the call that
      // first sees them.
      if (newSession && result_.entered && sessions > result_.firstEntrySession) {
        ++result_.sessionsAfterEntry;
        if (!inside) ++result_.sessionsOutside;
      }
      if (!inside && inBand_) result_.leftAfterEntry = true;
      inBand_ = inside;
    }
    if (trace_ && newSession) TraceLine("session");
  }

  void TraceLine(const char* what) {
    char line[200];
    std::snprintf(line, sizeof line, "%12.6f ms  %-7s %6u  a %12.3f  b %12.3f  fitted %6u  confirmed %9u",
                  double(senderFree_) / 1e6, what, core_.SessionCount(), core_.Rate().CoefA(), core_.Rate().CoefB(),
                  core_.Rate().LastApplied(), core_.GetConfirmed());
    trace_(line);
  }

  TransferResult Result() {
    TransferResult& r = result_;
    r.state = core_.GetState();
    r.ownError = core_.GetOwnError();
    r.remoteError = core_.GetRemoteError();
    r.cutOff = cutOff_;
    // The sender's free time, so the cost of its last sends is included.
    r.durationNs = senderFree_;
    r.imageMatches = recorder_.Receiver().Image() == file_;
    // The core's own verdict is not enough: the recorder's image must also equal the file byte for
    // byte.
    r.success = core_.IsSuccess() && r.imageMatches;
    r.packets = uint32_t(sendsPerPacket_.size());
    r.dataSends = dataSends_;
    r.packetsResent =
        uint32_t(std::count_if(sendsPerPacket_.begin(), sendsPerPacket_.end(), [](uint16_t n) { return n > 1; }));
    r.sessions = core_.SessionCount();
    r.finalInBand = inBand_;
    r.finalA = core_.Rate().CoefA();
    r.finalB = core_.Rate().CoefB();
    r.events = events_;
    r.upStats = up_.Stats();
    r.downStats = down_.Stats();
    r.recorder = recorder_.Service().Tally();
    if (trace_) TraceLine(r.success ? "success" : "ended");
    return r;
  }

  const TransferSetup& setup_;
  const TraceSink& trace_;
  // Declared ahead of source_ and core_, since members are built in this order and each of those
  // takes a pointer to the one before.
  const std::vector<uint8_t> file_;
  UdpSend::TMemoryFileSource source_;
  TSendCore core_;
  Direction up_, startLink_, down_;
  Recorder recorder_;
  // Due at the far end, in order: a direction's due times never decrease.
  std::deque<std::pair<int64_t, UdpSend::DatagramPtr>> toRecorder_;
  std::deque<std::pair<int64_t, Datagram>> toSender_;
  std::vector<Datagram> answers_;
  std::vector<uint16_t> sendsPerPacket_;
  const uint32_t sessid_;
  int64_t senderFree_ = 0;  // the sender's thread is busy until then
  uint64_t dataSends_ = 0;
  uint64_t events_ = 0;
  bool inBand_ = false;
  bool cutOff_ = false;
  uint32_t seenSession_ = 0;
  uint32_t fittedBy_ = 0;  // SessionCount after the call of the first fit
  TransferResult result_;
};

}  // namespace

TransferResult RunTransfer(const TransferSetup& setup, uint64_t seed, const TraceSink& trace) {
  return Simulation(setup, seed, trace).Run();
}

}  // namespace uplink
