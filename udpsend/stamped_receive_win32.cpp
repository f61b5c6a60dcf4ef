// The receive stamps on Windows: Winsock gives none for UDP, so a datagram is
// timed by the steady clock when it is read, the sender's own clock reading
// at the completion that reads it.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <ws2tcpip.h>

#include "udpsend/sender_clock.h"
#include "udpsend/stamped_receive.h"

namespace UdpSend {

bool EnableReceiveStamps(std::intptr_t) { return false; }

int ReceiveStamped(std::intptr_t socket, uint8_t* buffer, size_t size, TStampedDatagram* out) {
  const SOCKET s = SOCKET(socket);
  // Winsock has no per-call "don't wait"; a look with no time-out says whether
  // a read would wait, and this thread is the socket's only reader.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval none{0, 0};
  const int ready = ::select(0, &readable, nullptr, nullptr, &none);
  if (ready == 0) return 0;
  if (ready < 0) return -1;

  sockaddr_in from{};
  int fromLength = sizeof from;
  const int want = size > size_t(INT32_MAX) ? INT32_MAX : int(size);
  const int n =
      ::recvfrom(s, reinterpret_cast<char*>(buffer), want, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  const int64_t now = SenderNow();
  bool truncated = false;
  if (n < 0) {
    const int error = WSAGetLastError();
    if (error == WSAEMSGSIZE) {
      // Longer than the buffer: its first bytes are in it.
      truncated = true;
    } else if (error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAECONNRESET || error == WSAENETRESET) {
      // An ICMP error for an earlier send (reported on UDP by Windows alone)
      // consumes the read and is no failure of this socket.
      return 0;
    } else {
      return -1;
    }
  }
  out->length = truncated ? size_t(want) : size_t(n);
  out->truncated = truncated;
  out->fromIp = from.sin_family == AF_INET ? ntohl(from.sin_addr.s_addr) : 0;
  out->fromPort = from.sin_family == AF_INET ? ntohs(from.sin_port) : 0;
  out->readAt = now;
  out->arrival = now;
  return 1;
}

int ReceiveStampedBatch(std::intptr_t socket, uint8_t* buffers, size_t size, int count, TStampedDatagram* out) {
  // Winsock has no call that reads several datagrams: one read each.
  if (count > kMaxStampedBatch) count = kMaxStampedBatch;
  int n = 0;
  while (n < count) {
    const int got = ReceiveStamped(socket, buffers + size_t(n) * size, size, &out[n]);
    if (got < 0) return n ? n : -1;
    if (got == 0) break;
    ++n;
  }
  return n;
}

}  // namespace UdpSend
