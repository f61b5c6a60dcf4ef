// A recorder that takes time over the upload's data, without sockets: each
// data datagram is acted on only once the recorder has spent Options::serviceNs
// on it (writing it to flash), one at a time in the order they came. So the one
// that comes at t is done at max(t, when the one before it is done) + serviceNs.
//
// The buffer: Options::buffer datagrams may wait for service; the one in
// service is not counted, so buffer + 1 are held at most. One that comes while
// every place is taken is lost, as on a device whose receive buffer is full.
// With serviceNs 0 each one is done the moment it comes: none ever waits, none
// is lost, and the recorder answers as if it had no pace of its own.
//
// Time: signed nanoseconds of the caller's monotonic clock, never going back.
// Not thread-safe: the link's thread drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

class ServiceQueue {
 public:
  using Datagram = std::vector<uint8_t>;

  static constexpr int64_t kNever = INT64_MAX;
  static constexpr int64_t kMaxServiceNs = 1'000'000'000;
  // Also the buffer when none is set: bounds memory at about 17 MB of data.
  static constexpr size_t kMaxBuffer = 65536;

  struct Options {
    int64_t serviceNs = 0;       // per data datagram; 0 to kMaxServiceNs
    size_t buffer = kMaxBuffer;  // places for datagrams waiting; 1 to kMaxBuffer
  };

  struct Counts {
    uint64_t served = 0, lost = 0;
  };

  // Values out of range are brought into it.
  explicit ServiceQueue(const Options& options);

  // A datagram that came at now. False when the buffer was full: it is lost.
  bool Submit(Datagram datagram, int64_t now);
  // Appends every datagram done by now to out, in the order they came.
  void TakeDone(int64_t now, std::vector<Datagram>* out);
  // When the oldest one held is done; kNever when none is held.
  int64_t NextDone() const { return held_.empty() ? kNever : held_.front().done; }
  // Nothing in service and nothing waiting (as of the last TakeDone).
  bool Idle() const { return held_.empty(); }
  size_t Held() const { return held_.size(); }
  // Forgets every datagram held, not counted as lost (their upload is over);
  // the recorder is free at once.
  void Clear();

  const Options& GetOptions() const { return options_; }
  const Counts& Tally() const { return counts_; }

 private:
  struct Entry {
    int64_t done;
    Datagram datagram;
  };

  Options options_;
  std::deque<Entry> held_;      // in the order they came, so by done time too
  int64_t freeAt_ = INT64_MIN;  // when the newest one held is done
  Counts counts_;
};

}  // namespace sim
