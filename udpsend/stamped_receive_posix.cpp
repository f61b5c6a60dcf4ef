// The receive stamps on Linux: SO_TIMESTAMPNS, read with recvmsg.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "udpsend/stamped_receive.h"

namespace UdpSend {

bool EnableReceiveStamps(std::intptr_t socket) {
  const int on = 1;
  return ::setsockopt(int(socket), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

namespace {

int64_t Nanoseconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

int ReceiveStamped(std::intptr_t socket, uint8_t* buffer, size_t size, TStampedDatagram* out) {
  sockaddr_in from{};
  iovec iov{buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;

  const ssize_t n = ::recvmsg(int(socket), &msg, MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  // The stamp is wall-clock time; its distance from the wall clock now moves
  // the monotonic now back by as much.
  const int64_t now = Nanoseconds(CLOCK_MONOTONIC);
  const int64_t wallNow = Nanoseconds(CLOCK_REALTIME);

  out->length = size_t(n) < size ? size_t(n) : size;
  out->truncated = (msg.msg_flags & MSG_TRUNC) != 0;
  out->fromIp = from.sin_family == AF_INET ? ntohl(from.sin_addr.s_addr) : 0;
  out->fromPort = from.sin_family == AF_INET ? ntohs(from.sin_port) : 0;
  out->readAt = now;
  out->arrival = now;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS || c->cmsg_len < CMSG_LEN(sizeof(timespec)))
      continue;
    timespec stamp;
    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    const int64_t ago = wallNow - (int64_t(stamp.tv_sec) * 1000000000 + stamp.tv_nsec);
    // A stamp from the future (the wall clock was set back) or older than a
    // second (it was set forward) says nothing about this datagram.
    if (ago >= 0 && ago < 1000000000) out->arrival = now - ago;
  }
  return 1;
}

}  // namespace UdpSend
