#include "tools/sim/upload_receiver.h"

#include <algorithm>

#include "ferro/le_bytes.h"

namespace sim {
namespace {

constexpr uint8_t kMarker = 0x80, kKindC4 = 0xC4, kKindC5 = 0xC5;
constexpr size_t kStartLength = 11, kStartIdAt = 2, kStartSizeAt = 6;

bool IsStart(const uint8_t* d, size_t n) { return n == kStartLength && d[0] == kMarker && d[1] == kKindC4; }
bool IsData(const uint8_t* d, size_t n) { return n >= 6 && d[0] == kMarker && d[1] == kKindC5; }
// 80 C4, five zero bytes, the session byte.
bool IsStartConfirmation(const UploadReceiver::Datagram& d) {
  return d.size() == 8 && d[0] == kMarker && d[1] == kKindC4 && d[2] == 0;
}

// 80 C5, the code's low 24 bits, little-endian.
UploadReceiver::Datagram ReceiverError(uint32_t code) {
  // Code 0x012345 goes out as 80 C5 45 23 01; bits above the low 24 are cut off.
  return {kMarker, kKindC5, uint8_t(code), uint8_t(code >> 8), uint8_t(code >> 16)};
}

FileReceiverCore::Options ReceiverOptions(bool minimal) {
  FileReceiverCore::Options o;
  o.maxImageSize = FirmwareStore::kCapacity;
  o.minimal = minimal;
  return o;
}

std::string Counts(const LinkImpairment& link) {
  const LinkImpairment::Counts& c = link.Tally();
  return std::to_string(c.passed) + " passed, " + std::to_string(c.lost) + " lost, " + std::to_string(c.dropped) +
         " dropped, " + std::to_string(c.reordered) + " held back, " + std::to_string(c.duplicated) + " doubled";
}

// Only for a recorder that takes time, so that the line stays as it was without.
std::string ServiceCounts(const ServiceQueue& service) {
  if (service.GetOptions().serviceNs == 0) return std::string();
  const ServiceQueue::Counts& c = service.Tally();
  return "; recorder: " + std::to_string(c.served) + " served, " + std::to_string(c.lost) + " lost to a full buffer";
}

}  // namespace

UploadReceiver::UploadReceiver(const Options& options, uint64_t seed, BootloaderCore& core, LogSink log)
    : options_(options),
      core_(core),
      log_(std::move(log)),
      // Streams of their own, apart from the bootloader's losses and from each other.
      in_(options.in, seed ^ 0x5851F42D4C957F2Dull),
      out_(options.out, seed ^ 0x14057B7EF767814Full),
      service_(options.service),
      receiver_(ReceiverOptions(options.minimal)) {}

void UploadReceiver::Log(const std::string& line) const {
  if (log_) log_(line);
}

void UploadReceiver::OnDatagram(const uint8_t* data, size_t length, int64_t now, Output* out) {
  if (options_.silent) {
    ++ignored_;
    if (!silenceLogged_) Log("upload: datagrams not answered (silent upload)");
    silenceLogged_ = true;
    return;
  }
  if (!data || length == 0) return;
  // What the recorder finished before this came goes first.
  Serve(now, out);
  // The bytes are copied because the link may hold them beyond this call.
  in_.Submit(Datagram(data, data + length), now, IsStart(data, length));
  std::vector<Datagram> due;
  in_.TakeDue(now, &due);
  for (Datagram& d : due) Deliver(std::move(d), now, out);
  // When nothing was delivered, Answer has not run, and this is what sends earlier answers that
  // have come due since.
  out_.TakeDue(now, &out->toSender);
}

void UploadReceiver::OnTimer(int64_t now, Output* out) {
  // The order matters: finished data and new arrivals come first, and only then is ReceiverTimed
  // asked. Data just served may have made the queue idle, and data just queued may have made it
  // busy.
  Serve(now, out);
  std::vector<Datagram> due;
  in_.TakeDue(now, &due);
  for (Datagram& d : due) Deliver(std::move(d), now, out);
  if (ReceiverTimed()) Answer(receiver_.OnTimer(now), now, out);
  out_.TakeDue(now, &out->toSender);
}

int64_t UploadReceiver::NextWakeUp() const {
  int64_t due = std::min({in_.NextDue(), out_.NextDue(), service_.NextDone()});
  // The receiver's time counts only when OnTimer would act on it; otherwise an overdue one would
  // wake the transport again and again for nothing.
  if (ReceiverTimed()) due = std::min(due, receiver_.NextWakeUp());
  return due;
}

bool UploadReceiver::ReceiverTimed() const {
  return (upload_ == Upload::kReceiving || upload_ == Upload::kStored) && service_.Idle();
}

void UploadReceiver::Answer(std::vector<Datagram> answers, int64_t now, Output* out) {
  for (Datagram& d : answers) {
    const bool spare = options_.minimal && IsStartConfirmation(d);
    out_.Submit(std::move(d), now, spare);
  }
  out_.TakeDue(now, &out->toSender);
}

void UploadReceiver::Deliver(Datagram d, int64_t now, Output* out) {
  if (IsStart(d.data(), d.size())) {
    OnStart(d, now, out);
    return;
  }
  if (!IsData(d.data(), d.size())) {
    ++ignored_;
    return;
  }
  if (!service_.Submit(std::move(d), now)) {
    // One line per upload: OnStart resets the flag, but a repeated start returns before that.
    if (!lossLogged_) {
      Log("upload: recorder busy, data lost (buffer of " + std::to_string(service_.GetOptions().buffer) +
          " full); further losses counted only");
    }
    lossLogged_ = true;
    return;
  }
  // Without a service time it is done at once, before anything that came after it.
  Serve(now, out);
}

void UploadReceiver::Serve(int64_t now, Output* out) {
  if (service_.Idle()) return;
  std::vector<Datagram> done;
  service_.TakeDone(now, &done);
  for (const Datagram& d : done) OnData(d, now, out);
}

void UploadReceiver::OnData(const Datagram& d, int64_t now, Output* out) {
  switch (upload_) {
    case Upload::kNone:
      ++ignored_;
      return;
    case Upload::kFailed:
      // Told once already; the sender may not have heard it.
      Answer({ReceiverError(errorCode_)}, now, out);
      return;
    case Upload::kStored:
      // The receiver alone answers late data here; the core is not asked, since its write is
      // already finished.
      Answer(receiver_.OnDatagram(d.data(), d.size(), now), now, out);
      return;
    case Upload::kReceiving:
      break;
  }
  // Asked before the receiver sees the data, so a write the core has ended gets no more
  // confirmations. With the state back at kNone, even an identical start begins a new write.
  if (!core_.UploadActivity(write_, now)) {
    // The core gave the write up; the sender is left to its own time-out.
    upload_ = Upload::kNone;
    ++ignored_;
    Log("upload: data for a write that is over, ignored from now on");
    return;
  }
  std::vector<Datagram> answers = receiver_.OnDatagram(d.data(), d.size(), now);
  // Both outcomes below leave kReceiving, so FinishUpload runs at most once per upload.
  if (receiver_.GetState() == FileReceiverCore::State::Complete) {
    // Stored before the final confirmation leaves, so the list asked for next shows it.
    if (core_.FinishUpload(write_, receiver_.Image(), &out->toEngine)) {
      upload_ = Upload::kStored;
      Log("upload: complete; in: " + Counts(in_) + "; out: " + Counts(out_) + ServiceCounts(service_));
    } else {
      upload_ = Upload::kFailed;
      errorCode_ = BootloaderCore::kBadHeader;
      // Replaces the receiver's answers, so the sender is not told of success for a file that was
      // not stored.
      answers = {ReceiverError(errorCode_)};
      Log("upload: complete but not stored, receiver error " + std::to_string(errorCode_) + " sent");
    }
  }
  Answer(std::move(answers), now, out);
}

void UploadReceiver::OnStart(const Datagram& d, int64_t now, Output* out) {
  // A repeat only while the upload runs. Once stored, the same bytes are the
  // next write of the same file that drew the same session byte (one in 256):
  // taken as a repeat, it would be confirmed complete at once and store nothing.
  if (upload_ == Upload::kReceiving && d == start_) {
    Answer(receiver_.OnDatagram(d.data(), d.size(), now), now, out);
    return;
  }
  // Whatever upload was going on is over: its data still held is of no use.
  service_.Clear();
  lossLogged_ = false;
  const uint32_t version = ferro::GetLe32(d.data() + kStartIdAt);
  const uint32_t size = ferro::GetLe32(d.data() + kStartSizeAt);
  uint32_t code = options_.refuseCode;
  bool accepted = false;
  if (code) {
    Log("upload start of " + std::to_string(size) + " bytes, refused with code " + std::to_string(code) + " as told");
  } else {
    accepted = core_.BeginUpload(version, size, now, &write_, &code, &out->toEngine);
  }
  if (!accepted) {
    upload_ = Upload::kNone;
    start_.clear();
    Answer({ReceiverError(code)}, now, out);
    return;
  }
  upload_ = Upload::kReceiving;
  start_ = d;
  receiver_ = FileReceiverCore(ReceiverOptions(options_.minimal));
  Answer(receiver_.OnDatagram(d.data(), d.size(), now), now, out);
}

}  // namespace sim
