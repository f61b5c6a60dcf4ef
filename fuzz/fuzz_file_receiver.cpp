// The simulated recorder's file receiver under any datagrams and timer runs:
// starts of any size and session, data at any offset and of any length (well
// formed or a little off), raw datagrams, on a virtual clock.
//
// Beyond memory safety, against a model that tells only from what was sent and
// answered which data the receiver must take: the image holds, packet by
// packet, nothing or exactly a payload sent for that packet; it is complete
// exactly when every packet was taken; every answer is one of the three layouts
// and a receiver error comes only for a start; data confirmations in a file
// never lower their offset, acknowledge only taken packets (or, without a start
// delay, the slot past the end) and name as missing exactly the packets not
// taken; the next wake-up, once run, moves on.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ferro/le_bytes.h"
#include "fuzz/fuzz_input.h"
#include "tools/sim/file_receiver_core.h"

namespace {

using fuzz::Bytes;
using sim::FileReceiverCore;
using namespace fuzz::file_receiver_script;

// Never zero, so a packet the image holds is told from one it does not.
uint8_t Payload(uint32_t at, uint8_t variant) { return uint8_t(1 + (at * 131u + variant * 37u + (at >> 8)) % 255u); }

struct Model {
  bool started = false;  // a start was taken (not refused)
  bool confirmed = false;
  uint8_t session = 0;
  uint8_t id[4] = {};
  uint32_t size = 0;
  uint64_t slots = 0;
  std::vector<bool> taken;
  std::vector<std::vector<Bytes>> sent;  // per packet, every payload sent that fits it
  uint64_t takenCount = 0;
  uint64_t highestOffset = 0;
};

class Harness {
 public:
  explicit Harness(const FileReceiverCore::Options& options) : options_(options), core_(options) {}

  void Datagram(const Bytes& d) {
    const bool isStart = d.size() == 11 && d[0] == 0x80 && d[1] == 0xC4;
    const bool sameStart = isStart && m_.started && d[10] == m_.session && ferro::GetLe32(&d[6]) == m_.size &&
                           std::memcmp(&d[2], m_.id, 4) == 0;
    if (isStart && !sameStart) CheckImage();  // what a new file replaces

    // Data the receiver must take: in a confirmed file, aligned, of the packet's length.
    bool take = false;  // a packet not taken before
    uint64_t slot = 0;
    if (d.size() >= 6 && d[0] == 0x80 && d[1] == 0xC5 && m_.started && m_.confirmed) {
      const uint32_t offset = ferro::GetLe32(&d[2]);
      slot = offset / FileReceiverCore::kPacketSize;
      const uint64_t n = std::min<uint64_t>(FileReceiverCore::kPacketSize, uint64_t(m_.size) - offset);
      if (offset % FileReceiverCore::kPacketSize == 0 && slot < m_.slots && d.size() - 6 == n) {
        m_.sent[slot].push_back(Bytes(d.begin() + 6, d.end()));
        if (!m_.taken[slot]) {
          m_.taken[slot] = true;
          ++m_.takenCount;
          take = true;
        }
      }
    }

    const auto answers = core_.OnDatagram(d.data(), d.size(), now_);
    if (isStart && !sameStart) {
      const bool refused = options_.refuseCode != 0 || ferro::GetLe32(&d[6]) > options_.maxImageSize;
      if (refused) {
        FUZZ_CHECK(answers.size() == 1 && answers[0].size() == 5 && answers[0][1] == 0xC5);
        const uint32_t code = refused && options_.refuseCode ? options_.refuseCode : FileReceiverCore::kNoSpaceCode;
        FUZZ_CHECK((answers[0][2] | answers[0][3] << 8 | answers[0][4] << 16) == int(code));
        m_ = Model();
        FUZZ_CHECK(core_.GetState() == FileReceiverCore::State::Idle);
        return;
      }
      m_ = Model();
      m_.started = true;
      m_.session = d[10];
      std::memcpy(m_.id, &d[2], 4);
      m_.size = ferro::GetLe32(&d[6]);
      m_.slots = (uint64_t(m_.size) + FileReceiverCore::kPacketSize - 1) / FileReceiverCore::kPacketSize;
      m_.taken.assign(m_.slots, false);
      m_.sent.assign(m_.slots, {});
      FUZZ_CHECK(answers.empty() == (options_.startDelayNs > 0));
    }
    if (take) FUZZ_CHECK(answers.size() <= 1);
    Answers(answers, false);
    Invariants();
  }

  void Timer(int64_t at) {
    if (at < now_) at = now_;
    now_ = at;
    const int64_t due = core_.NextWakeUp();
    Answers(core_.OnTimer(now_), true);
    // Run when due, a wake-up never stays where it was: no busy loop.
    if (due != FileReceiverCore::kNever && due <= now_) FUZZ_CHECK(core_.NextWakeUp() > now_);
    Invariants();
  }

  void RunDue() {
    const int64_t due = core_.NextWakeUp();
    if (due != FileReceiverCore::kNever) Timer(due);
  }

  void Advance(int64_t ns) { now_ += ns; }

  const Model& model() const { return m_; }

  // Packet by packet: nothing, or exactly one of the payloads sent for it.
  void CheckImage() const {
    if (!m_.started) return;
    const std::vector<uint8_t>& image = core_.Image();
    FUZZ_CHECK(image.size() == m_.size);
    for (uint64_t s = 0; s < m_.slots; ++s) {
      const size_t at = size_t(s * FileReceiverCore::kPacketSize);
      const size_t n = std::min<size_t>(FileReceiverCore::kPacketSize, image.size() - at);
      // memcmp rather than a loop of compares, which the coverage instrumentation would make the run's bulk.
      static const uint8_t kZeros[FileReceiverCore::kPacketSize] = {};
      if (!m_.taken[s]) {
        FUZZ_CHECK(std::memcmp(image.data() + at, kZeros, n) == 0);
        continue;
      }
      bool found = false;
      for (const Bytes& p : m_.sent[s]) found = found || std::memcmp(p.data(), image.data() + at, n) == 0;
      FUZZ_CHECK(found);
    }
  }

 private:
  void Answers(const std::vector<FileReceiverCore::Datagram>& answers, bool fromTimer) {
    for (const auto& a : answers) {
      FUZZ_CHECK(a.size() >= 5 && a[0] == 0x80);
      FUZZ_CHECK(a[1] == 0xC4);  // receiver errors are checked where a start is refused
      FUZZ_CHECK(m_.started);
      if (a.size() == 8) {
        FUZZ_CHECK(a[2] == 0 && a[3] == 0 && a[4] == 0 && a[5] == 0 && a[6] == 0 && a[7] == m_.session);
        m_.confirmed = true;
        continue;
      }
      FUZZ_CHECK((a.size() == 7 || a.size() == 11) && a[2] == 0x01);
      FUZZ_CHECK(m_.confirmed);
      const uint32_t offset = ferro::GetLe32(&a[3]);
      const uint32_t mask = a.size() == 11 ? ferro::GetLe32(&a[7]) : 0;
      FUZZ_CHECK(a.size() == 7 || mask != 0);
      FUZZ_CHECK(offset % FileReceiverCore::kPacketSize == 0 && offset >= FileReceiverCore::kPacketSize);
      FUZZ_CHECK(offset >= m_.highestOffset);
      const uint64_t previous = m_.highestOffset;
      m_.highestOffset = offset;
      const uint64_t h = offset / FileReceiverCore::kPacketSize - 1;
      if (m_.slots == 0) {
        FUZZ_CHECK(h == 0 && mask == 0);
        continue;
      }
      // The newest packet acknowledged was taken; only the slot past the end,
      // named from a timer by a receiver without a start delay, was not.
      const bool complete = m_.takenCount == m_.slots;
      if (h == m_.slots) {
        FUZZ_CHECK(options_.startDelayNs <= 0 && (mask != 0 || complete));
        FUZZ_CHECK(fromTimer || offset == previous);
      } else {
        FUZZ_CHECK(h < m_.slots && m_.taken[h]);
      }
      for (uint32_t i = 1; i <= 32; ++i) {
        const bool named = (mask >> (i - 1)) & 1u;
        if (i > h) {
          FUZZ_CHECK(!named);
          continue;
        }
        FUZZ_CHECK(named == !m_.taken[h - i]);
      }
      if (complete) FUZZ_CHECK(mask == 0);
    }
  }

  void Invariants() const {
    using State = FileReceiverCore::State;
    if (!m_.started) {
      FUZZ_CHECK(core_.GetState() == State::Idle);
      return;
    }
    FUZZ_CHECK(core_.FileSize() == m_.size && core_.SessionByte() == m_.session);
    FUZZ_CHECK(core_.PacketsReceived() == m_.takenCount);
    FUZZ_CHECK((core_.GetState() == State::Complete) == (m_.takenCount == m_.slots));
    FUZZ_CHECK(core_.GetState() != State::Idle);
  }

  FileReceiverCore::Options options_;
  FileReceiverCore core_;
  Model m_;
  int64_t now_ = 1000000000;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const uint8_t mode = in.U8();
  FileReceiverCore::Options options;
  options.maxImageSize = kMaxImageSizes[mode % std::size(kMaxImageSizes)];
  if (mode & 0x10) options.startDelayNs = 0;
  if (mode & 0x20) options.refuseCode = 1 + in.U8();
  if (mode & 0x40) options.maxQuietRepeats = 2;
  Harness h(options);

  unsigned ops = 0;
  while (!in.Empty() && ++ops <= kMaxOps) {
    switch (in.U8() % kOpCount) {
      case kStart: {
        const uint8_t session = in.U8();
        const uint8_t choice = in.U8();
        uint32_t bytes = choice < std::size(kFileSizes) ? kFileSizes[choice] : in.U16();
        if (choice == kNearLimit) {
          // Around the receiver's largest file; only just above the default one,
          // which would take a run 64 MiB to hold.
          const uint8_t step = in.U8();
          bytes = options.maxImageSize < (1u << 20) ? options.maxImageSize + int8_t(step) - 0u
                                                    : options.maxImageSize + 1u + step;
        }
        Bytes d = {0x80, 0xC4, uint8_t(choice & 3), 0x12, 0x34, 0x56};
        fuzz::Writer w;
        w.U32(bytes).U8(session);
        d.insert(d.end(), w.bytes().begin(), w.bytes().end());
        h.Datagram(d);
        break;
      }
      case kData: {
        // U16 packet, U8 variant of its bytes, U8 shape: 0 as it should be,
        // 1 a byte short, 2 a byte long, 3 misaligned, 4 empty.
        const uint32_t packet = in.U16();
        const uint8_t variant = in.U8();
        const uint8_t shape = in.U8() % 5;
        const uint32_t fileSize = h.model().size;
        uint32_t offset = packet * FileReceiverCore::kPacketSize + (shape == 3 ? 1 : 0);
        uint64_t n = offset < fileSize ? std::min<uint64_t>(FileReceiverCore::kPacketSize, fileSize - offset)
                                       : FileReceiverCore::kPacketSize;
        if (shape == 1 && n > 0) --n;
        if (shape == 2) ++n;
        if (shape == 4) n = 0;
        fuzz::Writer w;
        w.U8(0x80).U8(0xC5).U32(offset);
        for (uint64_t i = 0; i < n; ++i) w.U8(Payload(uint32_t(offset + i), variant));
        h.Datagram(w.bytes());
        break;
      }
      case kRaw:
        h.Datagram(in.Block());
        break;
      case kAdvance:
        h.Advance(int64_t(in.U16()) * 100000);
        break;
      case kTimer:
        h.RunDue();
        break;
      case kEarlyTimer:
        h.Timer(0);
        break;
    }
  }
  h.CheckImage();
  return 0;
}
