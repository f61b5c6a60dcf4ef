// The simulated recorder's network file receiver: datagrams in, datagrams out,
// time given by the caller, no sockets.
//
// The transport hands it every datagram that the file sender sends (start 80 C4,
// data 80 C5) with the current monotonic time in nanoseconds, sends back what
// it returns to the sender's address, and calls OnTimer once NextWakeUp has come.
// Not thread-safe: one thread drives it.
//
// Answers: the start confirmation (80 C4, five zero bytes, the start's session
// byte), after Options::startDelayNs; a data confirmation for every data
// datagram accepted (80 C4 01, offset, mask when not 0): offset - 256 is the
// newest packet acknowledged and bit i of the mask names the packet at
// offset - (i + 2) * 256 as missing; a receiver error (80 C5, code in 3 bytes)
// for a refused or oversized file.
//
// Recovery: the sender resends what a mask names, and rewinds to the confirmed
// offset when nothing moves for five handshake round trips (at least 5 ms).
// On top of that the receiver confirms again after Options::quietNs of
// silence, naming its holes. Without a start delay (a recorder that answers at
// once) a lost tail is named through the slot just past the end of the file,
// which makes the offset run past the file size while the mask is not 0; with
// one, the sender's rewind finds it, and the offset never passes what has
// arrived (the sender rewinds to it, and would skip packets it has not sent
// yet). Every later offset is at least as high as any sent before, since the
// sender ignores lower ones.
// Before any data has come the start confirmation is repeated instead.
//
// Options::minimal makes it the least a recorder may do: the start confirmed
// at once, one confirmation for each data datagram, nothing on its own (no
// repeats after silence, no lost tail named past the end of the file). The
// sender's own resends and rewind must then do all the recovering.
//
// Bounds: a file larger than Options::maxImageSize is refused with code 2; data
// whose offset, alignment or length does not fit the announced file is dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class FileReceiverCore {
 public:
  using Datagram = std::vector<uint8_t>;

  static constexpr uint32_t kPacketSize = 256;
  static constexpr uint32_t kNoSpaceCode = 2;  // the recorder's "no free space" code
  static constexpr int64_t kNever = INT64_MAX;

  struct Options {
    uint32_t maxImageSize = 64u << 20;
    uint32_t refuseCode = 0;         // not 0: every start is refused with this code
    int64_t startDelayNs = 2000000;  // a handshake of 2 ms: the sender rewinds after 10 ms
    int64_t quietNs = 20000000;      // silence after which the receiver confirms again
    uint32_t maxQuietRepeats = 100;  // while incomplete; then it waits for the next datagram
    uint32_t maxFinalRepeats = 5;    // of the final confirmation, in case it was lost
    bool minimal = false;            // no start delay, no timed answers: the options above do not apply
  };

  enum class State { Idle, Receiving, Complete };

  FileReceiverCore() : FileReceiverCore(Options()) {}
  explicit FileReceiverCore(const Options& options) : options_(options) {}

  // One datagram from the sender; returns the answers, in order.
  std::vector<Datagram> OnDatagram(const uint8_t* data, size_t length, int64_t now);
  // Due work at now (a delayed start confirmation, a repeat after silence).
  std::vector<Datagram> OnTimer(int64_t now);
  // When OnTimer next has work; kNever when none.
  int64_t NextWakeUp() const;

  State GetState() const { return state_; }
  uint32_t FileSize() const { return fileSize_; }
  const std::array<uint8_t, 4>& Id() const { return id_; }
  uint8_t SessionByte() const { return sessionByte_; }
  // The file as received so far; bytes not yet received are 0.
  const std::vector<uint8_t>& Image() const { return image_; }
  uint32_t PacketsReceived() const { return received_; }
  uint32_t DuplicatesReceived() const { return duplicates_; }
  uint32_t DatagramsRejected() const { return rejected_; }

 private:
  std::vector<Datagram> OnStart(const uint8_t* data, int64_t now);
  std::vector<Datagram> OnData(const uint8_t* data, size_t length, int64_t now);
  void ConfirmStart(std::vector<Datagram>* out);
  // Appends a data confirmation, if there is anything to confirm. pastEnd lets
  // it acknowledge the slot just past the file to name a lost tail.
  void Confirm(bool pastEnd, std::vector<Datagram>* out);
  bool Have(uint64_t slot) const { return slot < slots_ && have_[slot]; }

  Options options_;
  State state_ = State::Idle;
  uint8_t sessionByte_ = 0;
  std::array<uint8_t, 4> id_{};
  uint32_t fileSize_ = 0;
  uint64_t slots_ = 0;  // packets in the file
  std::vector<uint8_t> image_;
  std::vector<bool> have_;
  uint64_t received_ = 0;
  uint64_t lowestHole_ = 0;   // first slot not yet received (slots_ when none)
  uint64_t highestSent_ = 0;  // highest offset confirmed so far, 0 before the first
  bool startConfirmed_ = false;
  int64_t startDue_ = kNever;
  int64_t lastActivity_ = 0;
  uint32_t quietRepeats_ = 0;
  uint32_t duplicates_ = 0;
  uint32_t rejected_ = 0;
};

}  // namespace sim
