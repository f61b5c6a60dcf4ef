// The records of the data phase: send sessions, the packet store and the resend
// queue. All of them belong to one UdpSender and are used on its thread only.
//
// An encoded data datagram is made once and shared by the store, the session
// records and the resend records; it lives as long as one of them holds it.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

namespace UdpSend {

using Datagram = std::vector<uint8_t>;
using DatagramPtr = std::shared_ptr<const Datagram>;

// Encoded datagrams of packets sent and not yet acknowledged, by file offset.
using TPacketStore = std::map<uint32_t, DatagramPtr>;

struct TPacketRecord {
  DatagramPtr packet;
  uint32_t offset = 0;
  int32_t sentAt = 0;        // microseconds after the session's startedAt
  int32_t confirmedAt = -1;  // microseconds after startedAt; -1 unacknowledged, 0 acknowledged untimed
  int32_t position = -1;     // 1-based place in the session when timed, else -1
};

// One burst of at most tryOutPckts packets.
struct TSendPcktSession {
  uint32_t number = 0;                 // 1 for the first session of a transfer
  uint32_t planned = 0;                // packets it may send
  uint32_t burst = 0;                  // packets it began with (planned is lowered at the end of the file)
  uint32_t sent = 0;                   // packets sent so far
  uint32_t outstanding = 0;            // sent and not yet acknowledged
  std::vector<TPacketRecord> records;  // in sending order
  int64_t startedAt = 0;               // monotonic nanoseconds
  bool fitted = false;                 // handed to the coefficient update while still current
};

using TSendPcktSessionPtr = std::shared_ptr<TSendPcktSession>;

// A packet the receiver reported missing.
struct TResendRecord {
  DatagramPtr packet;
  uint32_t offset = 0;
  bool resent = false;
  int64_t deadline = 0;  // monotonic nanoseconds: earliest next resend
};

using TResendQueue = std::list<TResendRecord>;

}  // namespace UdpSend
