// Throughput of the link layer's rings and checksums.
//
// BM_Ring32Stream moves chunks through a TByteRing32 from the benchmark thread
// to a consumer thread; BM_Memcpy copies the same chunk sizes within one thread,
// as the floor the ring's two copies and index traffic are measured against.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "ferro/byte_ring.h"
#include "ferro/crc.h"
#include "ferro/frame.h"

namespace {

using namespace ferro;

constexpr uint32_t kQueueSize = 65536;  // the UDP queues' size

void BM_Ring32Stream(benchmark::State& state) {
  const uint32_t chunk = uint32_t(state.range(0));
  // The ring lives inside this vector, so the storage must outlast the consumer thread. Whole
  // 32-bit words give it four-byte alignment: (65536 + 16) / 4 = 16388 words, the same 65552 bytes
  // that Init is told.
  std::vector<uint32_t> storage((kQueueSize + 16) / 4);
  TByteRing32* ring = reinterpret_cast<TByteRing32*>(storage.data());
  Init(ring, kQueueSize + 16);

  std::atomic<bool> done{false};
  std::atomic<uint64_t> consumed{0};
  std::thread consumer([&] {
    std::vector<uint8_t> out(chunk);
    uint64_t total = 0;
    for (;;) {
      // Only a full chunk counts as progress; any other result adds nothing to the total and leads
      // to the exit test.
      if (Read(ring, out.data(), chunk) == chunk) {
        total += chunk;
        continue;
      }
      // The flag is tested before the count. Once it reads true, the acquire makes every write of
      // the producer visible, so a count below one chunk is final; in the reverse order, a chunk
      // written between the two tests could be left behind.
      if (done.load(std::memory_order_acquire) && Count(ring) < chunk) break;
      std::this_thread::yield();
    }
    benchmark::DoNotOptimize(out.data());
    // Relaxed is enough, because join() orders this store before the producer's load.
    consumed.store(total, std::memory_order_relaxed);
  });

  std::vector<uint8_t> in(chunk, 0x5A);
  // A full ring makes the producer wait here, so the measured time includes the consumer's pace.
  for (auto _ : state) {
    while (Write(ring, in.data(), chunk) != chunk) std::this_thread::yield();
  }
  done.store(true, std::memory_order_release);
  consumer.join();
  if (consumed.load() != uint64_t(state.iterations()) * chunk) state.SkipWithError("bytes lost in the ring");
  state.SetBytesProcessed(int64_t(state.iterations()) * chunk);
}
BENCHMARK(BM_Ring32Stream)->Arg(16)->Arg(256)->Arg(1500)->Arg(4096)->UseRealTime();

void BM_Memcpy(benchmark::State& state) {
  const size_t chunk = size_t(state.range(0));
  std::vector<uint8_t> in(chunk, 0x5A), out(chunk);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), chunk);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chunk));
}
BENCHMARK(BM_Memcpy)->Arg(16)->Arg(256)->Arg(1500)->Arg(4096);

// Since 7 is odd, i * 7 + 3 modulo 256 takes each byte value once in any 256 consecutive bytes: 3,
// 10, 17, and so on, with index 37 wrapping to 6.
std::vector<uint8_t> Data(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 3);
  return v;
}

void BM_Crc16(benchmark::State& state) {
  const auto data = Data(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Crc16(data.data(), data.size(), 0));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(256)->Arg(65536);

void BM_Crc8(benchmark::State& state) {
  const auto data = Data(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Crc8(data.data(), data.size(), 0xFF));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc8)->Arg(256)->Arg(65536);

void BM_Crc32(benchmark::State& state) {
  const auto data = Data(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(0xFFFFFFFF, data.data(), data.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(256)->Arg(65536);

// Decoding a stream of encoded 256-byte packets byte by byte, as the engine does.
void BM_FrameDecode(benchmark::State& state) {
  const auto packet = Data(256);
  std::vector<uint8_t> frame(FrameCapacity(256));
  uint32_t frameLength = 0;
  EncodeFrame(frame.data(), packet.data(), 256, &frameLength);
  uint8_t buffer[kFrameBufferSize];
  TFrameDecoder decoder;
  InitDecoder(&decoder, buffer);
  uint64_t delivered = 0;
  for (auto _ : state) {
    // The decoder is set up once and keeps its state between iterations, so each frame must leave
    // it ready for the next. The returns of one frame must add up to 256, as the check below
    // expects.
    for (uint32_t i = 0; i < frameLength; ++i) delivered += FeedByte(&decoder, frame[i]);
  }
  if (delivered != uint64_t(state.iterations()) * 256) state.SkipWithError("frames lost");
  // The rate counts encoded frame bytes, not the 256 bytes of payload.
  state.SetBytesProcessed(int64_t(state.iterations()) * frameLength);
}
BENCHMARK(BM_FrameDecode);

}  // namespace

BENCHMARK_MAIN();
