// Receive stamps on a real loopback socket: a datagram read long after it came
// is dated when it came, by the monotonic clock the sender runs on.
#include "udpsend/stamped_receive.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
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

}  // namespace
