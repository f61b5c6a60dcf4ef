// One datagram from a UDP socket with the instant it reached this host: the
// kernel's receive time stamp where the socket gives one, so that a datagram
// that waited in the socket's queue is not timed as later than it arrived.
// The system's sockets (the socket's native handle: a descriptor on Linux, a
// SOCKET on Windows); no Asio, no state. One form per system:
// - Linux: SO_TIMESTAMPNS stamps read with recvmsg; a batch with recvmmsg.
// - Windows: no stamps; a datagram is timed by the steady clock when it is read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace UdpSend {

struct TStampedDatagram {
  size_t length = 0;       // bytes stored (at most the buffer's size)
  bool truncated = false;  // the datagram was longer than the buffer
  uint32_t fromIp = 0;     // host order
  uint16_t fromPort = 0;
  int64_t readAt = 0;   // monotonic nanoseconds (the steady clock) when it was read
  int64_t arrival = 0;  // when it reached this host, at most readAt
};

// Asks the kernel to stamp every datagram the socket receives. False when it
// will not; datagrams are then timed when they are read.
bool EnableReceiveStamps(std::intptr_t socket);

// Reads one waiting datagram into buffer without blocking. Returns 1 with *out
// set, 0 when nothing is waiting (or the read was interrupted), -1 on another
// error.
int ReceiveStamped(std::intptr_t socket, uint8_t* buffer, size_t size, TStampedDatagram* out);

// The most datagrams ReceiveStampedBatch takes in one call.
constexpr int kMaxStampedBatch = 16;

// Reads up to count (at most kMaxStampedBatch) waiting datagrams without
// blocking, the i-th into buffers + i * size with out[i] set, in the order they
// came. Returns how many were read: fewer than count only when no more were
// waiting (or a read was interrupted), or when an error ended the batch after
// them, which the next call reports; -1 when an error came before the first.
int ReceiveStampedBatch(std::intptr_t socket, uint8_t* buffers, size_t size, int count, TStampedDatagram* out);

}  // namespace UdpSend
