// Datagrams per second on loopback: through TUDPThread's send queue (owner ->
// worker -> peer), through its receive queue (peer -> worker -> owner), and a
// plain blocking Asio socket pair doing the same in the same run.
//
// The send direction is paced by the worker's 50 ms send timer by design: each
// batch waits for the next tick, so its rate grows with the batch size up to
// what one tick can carry. Lost datagrams (kernel buffers overrun) are counted.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "ferro/udp_thread.h"

namespace {

using boost::asio::ip::udp;
using namespace std::chrono_literals;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr size_t kPayload = 64;

// A blocking socket on 127.0.0.1 with a large receive buffer.
class Peer {
 public:
  Peer() : socket_(io_, udp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
    socket_.set_option(udp::socket::receive_buffer_size(4 << 20));
  }
  uint16_t Port() const { return socket_.local_endpoint().port(); }
  void Send(uint16_t port, const uint8_t* data, size_t n) {
    socket_.send_to(boost::asio::buffer(data, n), udp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  }
  // Receives up to count datagrams, giving up after a quiet second.
  int ReceiveSome(int count) {
    int got = 0;
    uint8_t buffer[2048];
    udp::endpoint from;
    while (got < count) {
      pollfd p{socket_.native_handle(), POLLIN, 0};
      if (poll(&p, 1, 1000) != 1) break;
      socket_.receive_from(boost::asio::buffer(buffer), from);
      ++got;
    }
    return got;
  }

 private:
  boost::asio::io_context io_;
  udp::socket socket_;
};

// Activates a thread on a free port; another process may take a port between
// the probe and the bind, so it tries a few.
bool Activate(ferro::TUDPThread& t) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    {
      boost::asio::io_context io;
      udp::socket probe(io, udp::endpoint(udp::v4(), 0));
      t.SetLocalPort(probe.local_endpoint().port());
    }
    t.SetActive(true);
    std::this_thread::sleep_for(20ms);
    if (t.IsActive()) return true;
  }
  return false;
}

void Report(benchmark::State& state, int64_t received, int64_t sent) {
  state.SetItemsProcessed(received);
  state.counters["lost"] = benchmark::Counter(double(sent - received));
  state.counters["dgram/s"] = benchmark::Counter(double(received), benchmark::Counter::kIsRate);
}

void BM_UdpThreadSendQueue(benchmark::State& state) {
  const int batch = int(state.range(0));
  ferro::TUDPThread udp(0, 8192, 65536, 65536);
  Peer peer;
  if (!Activate(udp)) {
    state.SkipWithError("bind failed");
    return;
  }
  std::vector<uint8_t> payload(kPayload, 0x5A);
  int64_t sent = 0, received = 0;
  for (auto _ : state) {
    int queued = 0;
    for (int i = 0; i < batch; ++i) queued += udp.SendTo(kLoopback, peer.Port(), payload.data(), kPayload) > 0;
    sent += queued;
    received += peer.ReceiveSome(queued);
  }
  Report(state, received, sent);
}
BENCHMARK(BM_UdpThreadSendQueue)->Arg(64)->Arg(256)->Arg(800)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UdpThreadReceiveQueue(benchmark::State& state) {
  const int batch = int(state.range(0));
  ferro::TUDPThread udp(0, 8192, 65536, 65536);
  Peer peer;
  if (!Activate(udp)) {
    state.SkipWithError("bind failed");
    return;
  }
  std::vector<uint8_t> payload(kPayload, 0xA5);
  uint8_t buffer[512];
  int64_t sent = 0, received = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) peer.Send(udp.LocalPort(), payload.data(), kPayload);
    sent += batch;
    // The owner polls the queue as the engine's step does, only faster.
    int got = 0;
    auto quietSince = std::chrono::steady_clock::now();
    while (got < batch && std::chrono::steady_clock::now() - quietSince < 1s) {
      uint32_t address;
      uint16_t port;
      if (udp.Receive(&address, &port, buffer, sizeof buffer) > 0) {
        ++got;
        quietSince = std::chrono::steady_clock::now();
      } else {
        std::this_thread::sleep_for(50us);
      }
    }
    received += got;
  }
  Report(state, received, sent);
}
BENCHMARK(BM_UdpThreadReceiveQueue)->Arg(64)->Arg(256)->UseRealTime();

// The same batches between two plain blocking sockets, with no thread between.
void BM_PlainAsioBlocking(benchmark::State& state) {
  const int batch = int(state.range(0));
  Peer from, to;
  std::vector<uint8_t> payload(kPayload, 0x3C);
  int64_t sent = 0, received = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) from.Send(to.Port(), payload.data(), kPayload);
    sent += batch;
    received += to.ReceiveSome(batch);
  }
  Report(state, received, sent);
}
BENCHMARK(BM_PlainAsioBlocking)->Arg(64)->Arg(256)->UseRealTime();

}  // namespace
