// Receive stamps on a real loopback socket: a datagram read long after it came
// is dated when it came, by the monotonic clock the sender runs on.
#include "udpsend/stamped_receive.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "udpsend/sender_clock.h"

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

#ifdef _WIN32
constexpr bool kKernelStamps = false;  // Winsock stamps no UDP datagram: timed when read
#else
constexpr bool kKernelStamps = true;
#endif

TEST(StampedReceive, DatagramThatWaitedIsDatedWhenItArrived) {
  asio::io_context io;
  udp::socket rx(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  udp::socket tx(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  ASSERT_EQ(UdpSend::EnableReceiveStamps(rx.native_handle()), kKernelStamps);

  std::vector<uint8_t> buffer(4);
  UdpSend::TStampedDatagram d;
  EXPECT_EQ(UdpSend::ReceiveStamped(rx.native_handle(), buffer.data(), buffer.size(), &d), 0) << "nothing waits";

  // Linux turns receive stamping on for the whole system in deferred work
  // when the first socket asks for it; until then datagrams are stamped when
  // read. Probes tell when it is on.
  for (int probe = 0; kKernelStamps && probe < 100; ++probe) {
    const uint8_t one = 0;
    tx.send_to(asio::buffer(&one, 1), rx.local_endpoint());
    std::this_thread::sleep_for(10ms);
    ASSERT_EQ(UdpSend::ReceiveStamped(rx.native_handle(), buffer.data(), buffer.size(), &d), 1);
    if (d.arrival < d.readAt - 5000000) break;
  }

  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
  const int64_t sentAt = UdpSend::SenderNow();
  tx.send_to(asio::buffer(bytes), rx.local_endpoint());
  const int64_t sentBy = UdpSend::SenderNow();
  std::this_thread::sleep_for(50ms);  // the datagram waits in the socket's queue
  ASSERT_EQ(UdpSend::ReceiveStamped(rx.native_handle(), buffer.data(), buffer.size(), &d), 1);

  EXPECT_GE(d.readAt - sentBy, 50000000);
  EXPECT_GE(d.arrival, sentAt - 1000000);
  if (kKernelStamps) {
    // Measured from the end of the send, and with half the wait as slack, so
    // that a busy machine pausing this thread cannot fail it.
    EXPECT_LT(d.arrival, d.readAt - 25000000) << "dated when it was read, not when it came";
    EXPECT_LE(d.arrival, d.readAt);
  } else {
    EXPECT_EQ(d.arrival, d.readAt);
  }
  // Longer than the buffer: its first bytes, and said so.
  EXPECT_EQ(d.length, 4u);
  EXPECT_TRUE(d.truncated);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end()), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(d.fromIp, 0x7F000001u);
  EXPECT_EQ(d.fromPort, tx.local_endpoint().port());
}

// Several datagrams read with one call, each into its own buffer, in the
// order they came, one of them longer than its buffer.
TEST(StampedReceive, BatchTakesWhatWaitsInOrderEachInItsOwnBuffer) {
  asio::io_context io;
  udp::socket rx(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  udp::socket a(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  udp::socket b(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  UdpSend::EnableReceiveStamps(rx.native_handle());

  constexpr size_t kSize = 8;
  constexpr int kCount = 4;
  std::vector<uint8_t> buffers(kSize * kCount, 0xEE);
  UdpSend::TStampedDatagram out[kCount];
  EXPECT_EQ(UdpSend::ReceiveStampedBatch(rx.native_handle(), buffers.data(), kSize, kCount, out), 0) << "nothing waits";

  struct Sent {
    udp::socket* from;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Sent> sent = {
      {&a, {1, 2, 3}},
      {&b, {4}},
      {&a, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},  // longer than its buffer
      {&b, {5, 6, 7, 8, 9, 10, 11, 12}},                   // exactly its buffer
      {&a, {30, 31}},                                      // one more than the batch takes
  };
  const int64_t before = UdpSend::SenderNow();
  for (const Sent& d : sent) d.from->send_to(asio::buffer(d.bytes), rx.local_endpoint());
  // Loopback queues each before its send returns, unless the kernel defers
  // the delivery: the wait is slack for that.
  rx.wait(udp::socket::wait_read);
  std::this_thread::sleep_for(50ms);

  ASSERT_EQ(UdpSend::ReceiveStampedBatch(rx.native_handle(), buffers.data(), kSize, kCount, out), kCount);
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t>& bytes = sent[size_t(i)].bytes;
    const size_t kept = std::min(bytes.size(), kSize);
    EXPECT_EQ(out[i].length, kept);
    EXPECT_EQ(out[i].truncated, bytes.size() > kSize);
    EXPECT_EQ(std::vector<uint8_t>(buffers.begin() + i * kSize, buffers.begin() + i * kSize + kept),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + kept));
    // A short datagram leaves the rest of its buffer alone.
    for (size_t j = kept; j < kSize; ++j) EXPECT_EQ(buffers[i * kSize + j], 0xEE);
    EXPECT_EQ(out[i].fromIp, 0x7F000001u);
    EXPECT_EQ(out[i].fromPort, sent[size_t(i)].from->local_endpoint().port());
    EXPECT_GE(out[i].arrival, before - 1000000);
    EXPECT_LE(out[i].arrival, out[i].readAt);
    if (i > 0) {
      EXPECT_GE(out[i].arrival, out[i - 1].arrival) << "in the order they came";
    }
  }

  // The one left over comes with the next call, then nothing.
  ASSERT_EQ(UdpSend::ReceiveStampedBatch(rx.native_handle(), buffers.data(), kSize, kCount, out), 1);
  EXPECT_EQ(out[0].length, 2u);
  EXPECT_EQ(buffers[0], 30);
  EXPECT_EQ(out[0].fromPort, a.local_endpoint().port());
  EXPECT_EQ(UdpSend::ReceiveStampedBatch(rx.native_handle(), buffers.data(), kSize, kCount, out), 0);
}

TEST(StampedReceive, BatchTakesNoMoreThanItsLimit) {
  asio::io_context io;
  udp::socket rx(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  udp::socket tx(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  constexpr int kAsked = UdpSend::kMaxStampedBatch + 3;
  for (int i = 0; i < kAsked; ++i) {
    const uint8_t n = uint8_t(i);
    tx.send_to(asio::buffer(&n, 1), rx.local_endpoint());
  }
  rx.wait(udp::socket::wait_read);
  std::this_thread::sleep_for(50ms);  // slack, as above
  std::vector<uint8_t> buffers(kAsked, 0xEE);
  std::vector<UdpSend::TStampedDatagram> out(kAsked);
  EXPECT_EQ(UdpSend::ReceiveStampedBatch(rx.native_handle(), buffers.data(), 1, kAsked, out.data()),
            UdpSend::kMaxStampedBatch);
  EXPECT_EQ(buffers[UdpSend::kMaxStampedBatch - 1], UdpSend::kMaxStampedBatch - 1);
  EXPECT_EQ(buffers[UdpSend::kMaxStampedBatch], 0xEE) << "nothing past the limit is written";
  EXPECT_EQ(UdpSend::ReceiveStampedBatch(rx.native_handle(), buffers.data(), 1, kAsked, out.data()), 3);
  EXPECT_EQ(buffers[0], UdpSend::kMaxStampedBatch);
  EXPECT_EQ(UdpSend::ReceiveStampedBatch(rx.native_handle(), buffers.data(), 1, 0, out.data()), 0);
}

// A socket error (here the refusal of an earlier send, which Linux reports on
// a connected UDP socket) is -1 once; the datagrams that waited behind it are
// read by the next calls. Windows drops such a refusal as nothing waiting.
TEST(StampedReceive, BatchReportsAnErrorOnceAndThenReadsOn) {
  if (!kKernelStamps) GTEST_SKIP() << "Windows takes a refusal as nothing waiting";
  asio::io_context io;
  udp::socket rx(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  udp::socket tx(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  udp::endpoint closed;
  {
    udp::socket gone(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    closed = gone.local_endpoint();
  }
  const uint8_t waiting[] = {7, 8, 9};
  tx.send_to(asio::buffer(waiting), rx.local_endpoint());
  rx.wait(udp::socket::wait_read);
  // Connected to a port nobody holds: the send comes back refused.
  rx.connect(closed);
  rx.send(asio::buffer(waiting));
  rx.wait(udp::socket::wait_error);

  std::vector<uint8_t> buffers(16 * 4);
  UdpSend::TStampedDatagram out[4];
  EXPECT_EQ(UdpSend::ReceiveStampedBatch(rx.native_handle(), buffers.data(), 16, 4, out), -1);
  ASSERT_EQ(UdpSend::ReceiveStampedBatch(rx.native_handle(), buffers.data(), 16, 4, out), 1);
  EXPECT_EQ(out[0].length, 3u);
  EXPECT_EQ(buffers[0], 7);
  EXPECT_EQ(UdpSend::ReceiveStampedBatch(rx.native_handle(), buffers.data(), 16, 4, out), 0);
}

}  // namespace
