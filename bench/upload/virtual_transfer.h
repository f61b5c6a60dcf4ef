// One upload of our sender's transfer core to the simulated recorder, on
// virtual time: no socket, no clock, no thread. The sender's datagrams go
// through one emulated direction (link_model.h) to the recorder, its answers
// through the other one back; every instant is a virtual nanosecond, and the
// same setup and seed give the same transfer, to the nanosecond.
//
// The sender is a single thread that is busy for a while on each act:
//   - a datagram from the recorder is handled handlerNs after it arrived, or
//     after the sender is free again, whichever is later; the core sees the
//     arrival instant as a kernel stamp would give it;
//   - its timer fires timerSlackNs after NextWakeUp (an OS timer is late);
//   - after every call the outgoing datagrams are sent back to back, sendNs
//     apart, each reported with the instant its send call began.
// The recorder is FileReceiverCore behind a ServiceQueue for its data: a data
// datagram is acted on once its service is done, and the receiver's own timed
// answers wait while data is held, as in bootkiv-sim's upload receiver.
//
// The start datagram passes the outbound direction without its loss: the
// sender sends it once and cannot recover from its loss (bootkiv-sim spares
// it too). Everything else may be lost or tail-dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bench/upload/link_model.h"
#include "tools/sim/service_queue.h"
#include "udpsend/send_log.h"

namespace uplink {

struct TransferSetup {
  DirectionConfig up;                  // sender to recorder
  DirectionConfig down;                // recorder to sender
  sim::ServiceQueue::Options service;  // serviceNs 0: the recorder keeps up with anything
  uint32_t windowSize = 2048;          // the sender's window (bursts of window / 256 / 2)
  uint32_t fileSize = 1u << 20;
  int64_t handlerNs = 2000;
  int64_t sendNs = 1500;
  int64_t timerSlackNs = 50000;
  // a counts as settled within ±10 % of this (microseconds per packet); 0:
  // no band is watched.
  double targetAUs = 0;
  // A transfer still running after this much virtual time is cut off.
  int64_t maxVirtualNs = int64_t(3600) * 1000000000;
  // The sender's own log (its stamps are the wall clock's); may be null.
  UdpSend::TSendLog* log = nullptr;
};

struct TransferResult {
  bool success = false;  // the core's success and the recorder's image equal to the file
  bool imageMatches = false;
  bool cutOff = false;  // maxVirtualNs passed, or nothing left to happen
  int32_t state = 0;
  uint32_t ownError = 0, remoteError = 0;
  int64_t durationNs = 0;      // from Begin to the core's ending
  uint32_t packets = 0;        // data packets the file needs
  uint64_t dataSends = 0;      // data datagrams sent
  uint32_t packetsResent = 0;  // packets sent more than once
  uint32_t sessions = 0;
  // a against the band targetAUs ± 10 %, read after every call in the data phase.
  bool entered = false;            // ever inside
  uint32_t firstEntrySession = 0;  // SessionCount when it first came inside
  bool leftAfterEntry = false;     // went outside again after that
  bool finalInBand = false;
  uint32_t lastEntrySession = 0;    // SessionCount when it came inside for the last time
  uint32_t sessionsAfterEntry = 0;  // begun after the first entry
  uint32_t sessionsOutside = 0;     // of those, begun with a outside the band
  double finalA = 0, finalB = 0;
  // The first session whose timer came from a fitted a: when it began, and
  // the bytes acknowledged then (pacedAtNs -1: none began).
  int64_t pacedAtNs = -1;
  uint32_t pacedConfirmed = 0;
  uint64_t events = 0;
  DirectionStats upStats, downStats;
  sim::ServiceQueue::Counts recorder;
};

// Gets one line per session begun (and one at the end): virtual time, the
// session count, a, b, the newest session fitted, the bytes acknowledged.
using TraceSink = std::function<void(const std::string&)>;

TransferResult RunTransfer(const TransferSetup& setup, uint64_t seed, const TraceSink& trace = nullptr);

}  // namespace uplink
