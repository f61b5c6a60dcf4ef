// COM writes through a link that loses, doubles and holds back: the real
// engine over an in-memory serial device, a bootloader on its far end that
// acknowledges with bitmaps, and the engine's clock moved by the test. The
// engine is stepped as the front ends step it (StepSchedule): at each of its
// deadlines, and 10 ms after the last step once input has come.
//
// Acknowledgements are doubled and delayed but never overtake one another: an
// older acknowledgement after a newer one goes backwards or withdraws a bit,
// which ends a write as a protocol error by design. What the link reorders is
// the blocks, which makes the bootloader report held blocks beyond a hole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/step_schedule.h"
#include "engine/tag_table.h"
#include "engine/text_channel.h"
#include "ferro/com_port.h"
#include "ferro/frame.h"
#include "ferro/le_bytes.h"
#include "ferro/udp_thread.h"
#include "tests/engine/fixtures.h"
#include "tests/ferro/fake_serial_device.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kMs = 1'000'000;
constexpr uint32_t kBlock = 256;
constexpr uint32_t kHeader = 2048;

std::atomic<int64_t> clockNs{0};
int64_t TestNow() { return clockNs.load(); }

struct Link {
  double blockLoss = 0;  // a block lost on its way to the bootloader
  double ackLoss = 0;    // an acknowledgement lost on its way back
  double duplicate = 0;  // an acknowledgement that arrives twice
  double holdBack = 0;   // a block that arrives 60-160 ms late, after later ones
  int64_t maxAckDelayNs = 30 * kMs;
};

void PutLe32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The recorder at the far end of the device: what the engine wrote, taken after
// each step; answers and late blocks as timed events.
class Recorder {
 public:
  Recorder(FakeSerialDevice& device, const Bytes& file, const Link& link, uint64_t seed, uint32_t silentAfter)
      : device_(device),
        file_(file),
        link_(link),
        random_(seed),
        silentAfter_(silentAfter),
        blocks_((file.size() + kBlock - 1) / kBlock),
        held_(blocks_, false),
        copies_(blocks_) {
    ferro::InitDecoder(&decoder_, frame_);
  }

  // Everything the engine wrote during the step at now.
  void Take(int64_t now) {
    for (; taken_ < device_.written.size(); ++taken_) {
      const uint16_t n = ferro::FeedByte(&decoder_, device_.written[taken_]);
      if (n >= 2 && decoder_.buffer[0] == 0x80) OnPacket(Bytes(decoder_.buffer + 1, decoder_.buffer + n), now);
    }
  }

  int64_t NextEvent() const { return events_.empty() ? INT64_MAX : events_.begin()->first; }

  // Runs every event due by now; true when bytes reached the engine's device.
  bool Deliver(int64_t now) {
    bool fed = false;
    while (!events_.empty() && events_.begin()->first <= now) {
      Event e = std::move(events_.begin()->second);
      const int64_t at = events_.begin()->first;
      events_.erase(events_.begin());
      if (e.toEngine) {
        device_.Feed(Frame(e.packet));
        fed = true;
      } else {
        OnBlockArrived(e.packet, at);
      }
    }
    return fed;
  }

  bool Silent() const { return received_ >= silentAfter_; }
  bool HoldsAll() const { return next_ == blocks_; }
  uint32_t Blocks() const { return blocks_; }
  // When the engine wrote each block, lost or not.
  const std::vector<int64_t>& BlockSends() const { return blockSends_; }
  // When the last acknowledgement that told the engine something new was handed over.
  int64_t LastNews() const { return lastNews_; }
  const std::vector<std::string>& Faults() const { return faults_; }

  // Every copy of every block as the engine sent it: the image bytes of the
  // file, and for the header blocks the same bytes each time, which parse as
  // the rewritten header.
  void ExpectIntact() const {
    for (const std::string& f : faults_) ADD_FAILURE() << f;
    Bytes header;
    for (uint32_t b = 0; b < blocks_; ++b) {
      ASSERT_TRUE(held_[b]) << "block " << b;
      for (const Bytes& copy : copies_[b]) ASSERT_EQ(copy, copies_[b].front()) << "block " << b;
      const Bytes& data = copies_[b].front();
      if (b * kBlock < kHeader) {
        header.insert(header.end(), data.begin(), data.end());
      } else {
        ASSERT_TRUE(std::equal(data.begin(), data.end(), file_.begin() + b * kBlock)) << "block " << b;
      }
    }
    TTagTable tags;
    ASSERT_EQ(tags.ParseTags(header.data()), 0);
    EXPECT_STREQ(tags.Value("WINBLDVRS"), "1.1");
  }

 private:
  struct Event {
    bool toEngine;  // an answer to feed the device; otherwise a block reaching the bootloader
    Bytes packet;   // from the code on, without the 0x80
  };

  static Bytes Frame(const Bytes& payload) {
    Bytes packet = {0x80};
    packet.insert(packet.end(), payload.begin(), payload.end());
    Bytes frame(ferro::FrameCapacity(static_cast<uint32_t>(packet.size())));
    uint32_t n = 0;
    ferro::EncodeFrame(frame.data(), packet.data(), static_cast<uint32_t>(packet.size()), &n);
    frame.resize(n);
    return frame;
  }
  bool Draw(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < p; }
  void Answer(Bytes packet, int64_t at) { events_.emplace(at, Event{true, std::move(packet)}); }

  void OnPacket(const Bytes& p, int64_t now) {
    switch (p[0]) {
      case 0xC7:  // ping
        if (!Silent()) Answer({0xC7}, now);
        break;
      case 0xC0:  // list request: an empty list keeps the session open
        if (!Silent()) Answer({0xC0, 0, 1, 0, 0, 0, 0, 0, 0}, now);
        break;
      case 0xC4:  // write start: accepted, with the token
        if (p.size() == 10 && !Silent()) Answer({0xC4, 0x00, 0, 0, 0, 0, p[9]}, now);
        break;
      case 0xC5:
        blockSends_.push_back(now);
        if (Draw(link_.blockLoss)) break;
        events_.emplace(now + (Draw(link_.holdBack) ? (60 + int64_t(random_() % 101)) * kMs : 0), Event{false, p});
        break;
      default:  // status requests go unanswered
        break;
    }
  }

  void OnBlockArrived(const Bytes& p, int64_t now) {
    if (Silent()) return;
    const uint32_t offset = ferro::GetLe32(p.data() + 1);
    const uint32_t b = offset / kBlock;
    const size_t length = p.size() - 5;
    if (offset % kBlock != 0 || b >= blocks_ || length != std::min<size_t>(kBlock, file_.size() - offset)) {
      faults_.push_back("a block that does not fit the file, offset " + std::to_string(offset));
      return;
    }
    ++received_;
    copies_[b].emplace_back(p.begin() + 5, p.end());
    held_[b] = true;
    while (next_ < blocks_ && held_[next_]) ++next_;
    if (Draw(link_.ackLoss)) return;
    Bytes ack = {0xC4, 0x01};
    PutLe32(ack, next_ * kBlock);
    uint32_t bitmap = 0;
    for (uint32_t i = 1; i < 32 && next_ + i < blocks_; ++i)
      if (held_[next_ + i]) bitmap |= 1u << i;
    if (bitmap) PutLe32(ack, bitmap);
    // Later than the one before, never earlier: acknowledgements keep their order.
    lastAckAt_ = std::max(lastAckAt_, now + int64_t(random_() % uint64_t(link_.maxAckDelayNs + 1)));
    if (ack != lastAck_) lastNews_ = lastAckAt_;
    lastAck_ = ack;
    if (Draw(link_.duplicate)) Answer(ack, lastAckAt_);
    Answer(std::move(ack), lastAckAt_);
  }

  FakeSerialDevice& device_;
  const Bytes& file_;
  Link link_;
  std::mt19937_64 random_;
  uint32_t silentAfter_;
  uint32_t blocks_;
  std::vector<bool> held_;
  std::vector<std::vector<Bytes>> copies_;
  uint32_t next_ = 0;
  uint32_t received_ = 0;
  size_t taken_ = 0;
  uint8_t frame_[ferro::kFrameBufferSize];
  ferro::TFrameDecoder decoder_{};
  std::multimap<int64_t, Event> events_;
  std::vector<int64_t> blockSends_;
  int64_t lastAckAt_ = 0;
  int64_t lastNews_ = 0;
  Bytes lastAck_;
  std::vector<std::string> faults_;
};

class ComWriteThroughLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    clockNs = int64_t(1'000'000) * 1'000'000'000;
    engine_clock::SetClockForTesting(&TestNow);
  }
  void TearDown() override { engine_clock::SetClockForTesting(nullptr); }
};

// Images of 10, 100 and 1000 blocks through 1 %, 5 % and 10 % loss of blocks
// and acknowledgements, with doubled and late acknowledgements and blocks held
// back: every write completes with every block intact, no two blocks leave
// closer than 50 ms, and a bootloader that falls silent still ends the write
// 7000 ms after the last news it gave.
TEST_F(ComWriteThroughLoss, EveryWriteCompletesIntactAndPaced) {
  struct Case {
    uint32_t blocks;
    double loss;
    uint32_t silentAfter;  // blocks received before the bootloader stops answering anything
  };
  constexpr uint32_t kNever = UINT32_MAX;
  const Case cases[] = {
      {10, 0.01, kNever},   {10, 0.05, kNever},  {10, 0.10, kNever},   {100, 0.01, kNever},
      {100, 0.05, kNever},  {100, 0.10, kNever}, {1000, 0.01, kNever}, {1000, 0.05, kNever},
      {1000, 0.10, kNever}, {10, 0.05, 4},       {100, 0.05, 40},      {100, 0.10, 70},
  };
  uint64_t seed = 0;
  for (const Case& c : cases) {
    ++seed;
    const bool silent = c.silentAfter != kNever;
    SCOPED_TRACE(std::to_string(c.blocks) + " blocks, loss " + std::to_string(c.loss) +
                 (silent ? ", silent after " + std::to_string(c.silentAfter) : "") + ", seed " + std::to_string(seed));
    fixtures::TempFolder folder;
    // The last block short, so its length is checked too.
    Bytes image(c.blocks * kBlock - kHeader - 55);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 131 + i / 256 + seed);
    const Bytes file =
        fixtures::Concat(fixtures::HeaderOf({{"SYSTEM", "DSP"}, {"PROGRAM", "Main"}, {"CRC", "1"}}), image);
    const std::string path = folder.Write("fw.tfw", file);

    FakeSerialDevice device;
    BootEngine engine(std::make_unique<ferro::TComPort>(device),
                      std::make_unique<ferro::TUDPThread>(0, 8192, 65536, 65536));
    Link link;
    link.blockLoss = link.ackLoss = c.loss;
    link.duplicate = 0.05;
    link.holdBack = 0.05;
    Recorder recorder(device, file, link, seed, c.silentAfter);
    ASSERT_EQ(recorder.Blocks(), c.blocks);
    ASSERT_TRUE(PostText(engine.commandChannel(), "CONNECT0001"));
    ASSERT_TRUE(PostText(engine.commandChannel(), "FWWRITE " + path));

    StepSchedule schedule(clockNs);
    schedule.Wake();
    LineReader reader;
    std::vector<std::string> lines;
    int64_t ended = 0;
    const int64_t limit = clockNs + int64_t(c.blocks) * 600 * kMs + 60'000 * kMs;
    while (ended == 0 && clockNs < limit) {
      clockNs = std::min(schedule.NextNs(engine), recorder.NextEvent());
      if (recorder.Deliver(clockNs)) schedule.Wake();
      if (clockNs < schedule.NextNs(engine)) continue;
      schedule.Stepped(clockNs);
      engine.Proceed();
      recorder.Take(clockNs);
      reader.Drain(engine.outputChannel(), [&](const char* text, size_t n) {
        lines.emplace_back(text, n);
        if (lines.back() == "@ENDFWWRITE") ended = clockNs;
      });
    }
    ASSERT_NE(ended, 0) << "the write never ended";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "@ENDFWWRITE"), 1);

    const std::vector<int64_t>& sends = recorder.BlockSends();
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < sends.size(); ++i) {
      gaps.push_back(sends[i] - sends[i - 1]);
      ASSERT_GE(gaps.back(), 50 * kMs) << "blocks " << i - 1 << " and " << i;
    }
    // And at that pace: most blocks leave 50 ms after the one before, not at the
    // next 10 ms step after that.
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    EXPECT_LE(gaps[gaps.size() / 2], 50 * kMs + 1);
    RecordProperty("blocks" + std::to_string(seed), int(sends.size()));

    if (!silent) {
      EXPECT_TRUE(recorder.HoldsAll());
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "New firmware file succesfully writed!"), 1);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error writing firmware!"), 0);
      EXPECT_EQ(engine.progress, 100u);
      recorder.ExpectIntact();
      continue;
    }
    EXPECT_FALSE(recorder.HoldsAll());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error writing firmware!"), 1);
    // The step that took the last news came within 10 ms of it; the end comes
    // at the first block's turn after 7000 ms from there.
    EXPECT_GT(ended, recorder.LastNews() + 7000 * kMs);
    EXPECT_LE(ended, recorder.LastNews() + 7000 * kMs + 60 * kMs);
    // Meanwhile it went on with the missing blocks, as long as the session lasted.
    EXPECT_GE(std::count_if(sends.begin(), sends.end(), [&](int64_t t) { return t > recorder.LastNews(); }), 3);
  }
}

}  // namespace
