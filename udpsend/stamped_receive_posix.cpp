// The receive stamps on Linux: SO_TIMESTAMPNS, read with recvmsg, or for a
// batch of datagrams with recvmmsg.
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

// One received datagram's record: n bytes came with msg; now and wallNow
// were read after the receive.
void Describe(msghdr* msg, size_t n, size_t size, int64_t now, int64_t wallNow, TStampedDatagram* out) {
  const auto* from = static_cast<const sockaddr_in*>(msg->msg_name);
  out->length = n < size ? n : size;
  out->truncated = (msg->msg_flags & MSG_TRUNC) != 0;
  out->fromIp = from->sin_family == AF_INET ? ntohl(from->sin_addr.s_addr) : 0;
  out->fromPort = from->sin_family == AF_INET ? ntohs(from->sin_port) : 0;
  out->readAt = now;
  out->arrival = now;
  for (cmsghdr* c = CMSG_FIRSTHDR(msg); c; c = CMSG_NXTHDR(msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS || c->cmsg_len < CMSG_LEN(sizeof(timespec)))
      continue;
    timespec stamp;
    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    const int64_t ago = wallNow - (int64_t(stamp.tv_sec) * 1000000000 + stamp.tv_nsec);
    // A stamp from the future (the wall clock was set back) or older than a
    // second (it was set forward) says nothing about this datagram.
    if (ago >= 0 && ago < 1000000000) out->arrival = now - ago;
  }
}

// What one receive needs beside the bytes: the source and the stamp.
struct TReceiveSlot {
  sockaddr_in from{};
  iovec iov{};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];

  void Prepare(msghdr* msg, uint8_t* buffer, size_t size) {
    from = sockaddr_in{};
    iov = iovec{buffer, size};
    *msg = msghdr{};
    msg->msg_name = &from;
    msg->msg_namelen = sizeof from;
    msg->msg_iov = &iov;
    msg->msg_iovlen = 1;
    msg->msg_control = control;
    msg->msg_controllen = sizeof control;
  }
};

bool NothingWaiting() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

}  // namespace

int ReceiveStamped(std::intptr_t socket, uint8_t* buffer, size_t size, TStampedDatagram* out) {
  TReceiveSlot slot;
  msghdr msg;
  slot.Prepare(&msg, buffer, size);
  const ssize_t n = ::recvmsg(int(socket), &msg, MSG_DONTWAIT);
  if (n < 0) return NothingWaiting() ? 0 : -1;
  // The stamp is wall-clock time; its distance from the wall clock now moves
  // the monotonic now back by as much.
  Describe(&msg, size_t(n), size, Nanoseconds(CLOCK_MONOTONIC), Nanoseconds(CLOCK_REALTIME), out);
  return 1;
}

int ReceiveStampedBatch(std::intptr_t socket, uint8_t* buffers, size_t size, int count, TStampedDatagram* out) {
  if (count <= 0) return 0;
  if (count > kMaxStampedBatch) count = kMaxStampedBatch;
  TReceiveSlot slots[kMaxStampedBatch];
  mmsghdr msgs[kMaxStampedBatch];
  for (int i = 0; i < count; ++i) {
    msgs[i] = mmsghdr{};
    slots[i].Prepare(&msgs[i].msg_hdr, buffers + size_t(i) * size, size);
  }
  // One call for every datagram waiting; an error after the first few leaves
  // those and is reported by the next call.
  const int n = ::recvmmsg(int(socket), msgs, unsigned(count), MSG_DONTWAIT, nullptr);
  if (n < 0) return NothingWaiting() ? 0 : -1;
  const int64_t now = Nanoseconds(CLOCK_MONOTONIC);
  const int64_t wallNow = Nanoseconds(CLOCK_REALTIME);
  for (int i = 0; i < n; ++i) Describe(&msgs[i].msg_hdr, msgs[i].msg_len, size, now, wallNow, &out[i]);
  return n;
}

}  // namespace UdpSend
