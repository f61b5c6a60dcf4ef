// The upload's faulty link and the receiver put together with the bootloader
// core, on a clock the test moves.
#include "tools/sim/upload_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/engine/fixtures.h"
#include "tests/kit/packets.h"
#include "tools/sim/bootloader_core.h"
#include "tools/sim/link_impairment.h"
#include "tools/sim/service_queue.h"

namespace {

using sim::BootloaderCore;
using sim::LinkImpairment;
using sim::ServiceQueue;
using sim::UploadReceiver;
using Bytes = std::vector<uint8_t>;
using Datagrams = std::vector<Bytes>;

constexpr int64_t kMs = 1'000'000;

// Datagram i: its number in the first two bytes, then filler up to size bytes.
Bytes Numbered(unsigned i, size_t size = 100) {
  Bytes d(size, 0xEE);
  d[0] = uint8_t(i);
  d[1] = uint8_t(i >> 8);
  return d;
}
unsigned NumberOf(const Bytes& d) { return d[0] | d[1] << 8; }

std::vector<unsigned> Numbers(const Datagrams& ds) {
  std::vector<unsigned> n;
  for (const Bytes& d : ds) n.push_back(NumberOf(d));
  return n;
}

TEST(LinkImpairment, WithoutFaultsEveryDatagramPassesAtOnceInOrder) {
  LinkImpairment link(LinkImpairment::Options(), 1);
  Datagrams out;
  for (unsigned i = 0; i < 5; ++i) {
    link.Submit(Numbered(i), 1000);
    link.TakeDue(1000, &out);
  }
  EXPECT_EQ(Numbers(out), (std::vector<unsigned>{0, 1, 2, 3, 4}));
  EXPECT_EQ(link.NextDue(), LinkImpairment::kNever);
}

TEST(LinkImpairment, LossIsSeededNearItsProbabilityAndSparesWhatIsSpared) {
  LinkImpairment::Options lossy;
  lossy.loss = 0.05;
  auto run = [&](uint64_t seed) {
    LinkImpairment link(lossy, seed);
    Datagrams out;
    for (unsigned i = 0; i < 20000; ++i) {
      link.Submit(Numbered(i), 0);
      link.TakeDue(0, &out);
    }
    EXPECT_EQ(link.Tally().lost + out.size(), 20000u);
    return Numbers(out);
  };
  const std::vector<unsigned> first = run(7);
  EXPECT_GT(first.size(), 18800u);
  EXPECT_LT(first.size(), 19200u);
  EXPECT_EQ(run(7), first) << "the same seed, the same fates";
  EXPECT_NE(run(8), first);

  LinkImpairment::Options all;
  all.loss = 1.0;
  LinkImpairment link(all, 1);
  link.Submit(Numbered(1), 0);
  link.Submit(Numbered(2), 0, true);
  Datagrams out;
  link.TakeDue(0, &out);
  EXPECT_EQ(Numbers(out), std::vector<unsigned>{2});
}

TEST(LinkImpairment, RateQueuesDatagramsAndDropsWhatWouldWaitTooLong) {
  LinkImpairment::Options slow;
  slow.rate = 1000;  // a 100-byte datagram takes 100 ms
  slow.delayNs = 5 * kMs;
  LinkImpairment link(slow, 1);
  for (unsigned i = 0; i < 12; ++i) link.Submit(Numbered(i), 0);
  // Ten fit into the second the queue may hold; the last two would wait longer.
  EXPECT_EQ(link.Tally().dropped, 2u);
  EXPECT_EQ(link.NextDue(), 105 * kMs);
  Datagrams out;
  link.TakeDue(105 * kMs - 1, &out);
  EXPECT_TRUE(out.empty());
  link.TakeDue(1005 * kMs, &out);
  EXPECT_EQ(Numbers(out), (std::vector<unsigned>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The link is idle again: the next one goes at once (plus the delay).
  link.Submit(Numbered(20), 2000 * kMs);
  EXPECT_EQ(link.NextDue(), 2105 * kMs);
}

TEST(LinkImpairment, HeldBackAndDoubledDatagramsAllArriveWithinTheirBounds) {
  LinkImpairment::Options faults;
  faults.reorder = 0.3;
  faults.duplicate = 0.1;
  LinkImpairment link(faults, 3);
  Datagrams out;
  int64_t now = 0;
  for (unsigned i = 0; i < 2000; ++i, now += 10'000) {  // one every 10 us
    link.Submit(Numbered(i), now);
    link.TakeDue(now, &out);
  }
  link.TakeDue(now + LinkImpairment::kReorderMaxNs, &out);
  EXPECT_EQ(link.InFlight(), 0u);
  EXPECT_EQ(out.size(), 2000u + link.Tally().duplicated);
  EXPECT_GT(link.Tally().duplicated, 100u);
  EXPECT_GT(link.Tally().reordered, 400u);
  const std::vector<unsigned> got = Numbers(out);
  EXPECT_FALSE(std::is_sorted(got.begin(), got.end()));
  std::vector<unsigned> unique = got;
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  EXPECT_EQ(unique.size(), 2000u) << "every one arrives";

  LinkImpairment::Options held;
  held.delayNs = 1000 * kMs;
  LinkImpairment full(held, 1);
  for (unsigned i = 0; i < LinkImpairment::kMaxHeld + 10; ++i) full.Submit(Numbered(i), 0);
  EXPECT_EQ(full.InFlight(), LinkImpairment::kMaxHeld);
  EXPECT_EQ(full.Tally().dropped, 10u);
}

TEST(ServiceQueue, EachIsDoneAServiceTimeAfterItCameOrThePreviousOneWasDone) {
  constexpr int64_t kLost = -1;
  struct Case {
    const char* name;
    int64_t serviceNs;
    size_t buffer;
    std::vector<int64_t> arrivals;
    std::vector<int64_t> done;  // of each, or kLost
  };
  const Case cases[] = {
      {"no service time: done as it comes, never lost", 0, 1, {0, 0, 0, 5}, {0, 0, 0, 5}},
      {"a burst: one a service time apart", 100, 8, {0, 0, 0, 0}, {100, 200, 300, 400}},
      {"idle in between: from its own arrival", 100, 8, {0, 50, 500, 520}, {100, 200, 600, 700}},
      {"one in service, one waiting: the rest of the burst lost", 100, 1, {0, 0, 0, 0}, {100, 200, kLost, kLost}},
      {"a place frees when service begins", 100, 1, {0, 0, 100, 150}, {100, 200, 300, kLost}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceQueue queue({c.serviceNs, c.buffer});
    std::vector<int64_t> done(c.arrivals.size(), kLost);
    // As the receiver drives it: what is done by now is taken before the next comes.
    auto takeUntil = [&](int64_t until) {
      while (queue.NextDone() <= until) {
        const int64_t at = queue.NextDone();
        Datagrams out;
        queue.TakeDone(at, &out);
        for (unsigned n : Numbers(out)) done[n] = at;
      }
    };
    uint64_t lost = 0;
    for (unsigned i = 0; i < c.arrivals.size(); ++i) {
      takeUntil(c.arrivals[i]);
      if (!queue.Submit(Numbered(i), c.arrivals[i])) ++lost;
    }
    takeUntil(ServiceQueue::kNever - 1);
    EXPECT_EQ(done, c.done);
    EXPECT_TRUE(queue.Idle());
    EXPECT_EQ(queue.Tally().lost, lost);
    EXPECT_EQ(queue.Tally().served + lost, c.arrivals.size());
  }

  // Data of an upload that is over is forgotten, and the recorder is free at once.
  ServiceQueue queue({100, 8});
  queue.Submit(Numbered(1), 0);
  queue.Submit(Numbered(2), 0);
  queue.Clear();
  EXPECT_TRUE(queue.Idle());
  queue.Submit(Numbered(3), 50);
  EXPECT_EQ(queue.NextDone(), 150);
  EXPECT_EQ(queue.Tally().lost, 0u);
}

TEST(FileReceiver, SilenceBeforeTheTailIsSentNeverConfirmsPastWhatArrived) {
  // 87 packets; the sender, pacing its sessions, has sent 60 and pauses.
  sim::FileReceiverCore receiver;
  const uint32_t size = 87 * 256 - 100;
  const Bytes start{0x80, 0xC4, 1, 2, 3, 4, uint8_t(size), uint8_t(size >> 8), 0, 0, 9};
  int64_t now = 0;
  receiver.OnDatagram(start.data(), start.size(), now);
  now = receiver.NextWakeUp();
  ASSERT_EQ(receiver.OnTimer(now).size(), 1u);
  for (uint32_t slot = 0; slot < 60; ++slot) {
    Bytes d{0x80, 0xC5, 0, uint8_t(slot), 0, 0};
    d.resize(6 + 256, 0x11);
    receiver.OnDatagram(d.data(), d.size(), now);
  }
  for (int repeat = 0; repeat < 3; ++repeat) {
    now = receiver.NextWakeUp();
    for (const Bytes& c : receiver.OnTimer(now)) {
      ASSERT_GE(c.size(), 7u);
      const uint32_t offset = c[3] | c[4] << 8 | c[5] << 16 | uint32_t(c[6]) << 24;
      // A sender rewinds to the confirmed offset: beyond 60 packets it would skip the 27 never sent.
      EXPECT_LE(offset, 60u * 256) << "repeat " << repeat;
    }
  }
}

// The receiver with a bootloader core of its own, fed by hand.
class Upload : public ::testing::Test {
 protected:
  static constexpr uint32_t kVersion = 0x02010005;

  void Make(const UploadReceiver::Options& options, const BootloaderCore::Options& core = {}) {
    core_ = std::make_unique<BootloaderCore>(core);
    receiver_ = std::make_unique<UploadReceiver>(options, 11, *core_);
  }
  UploadReceiver::Output Feed(const Bytes& d) {
    UploadReceiver::Output out;
    receiver_->OnDatagram(d.data(), d.size(), now_, &out);
    return out;
  }
  UploadReceiver::Output Wait(int64_t ns) {
    now_ += ns;
    UploadReceiver::Output out;
    receiver_->OnTimer(now_, &out);
    return out;
  }
  // 80 C4, id (the version, low byte first), size, session byte 7.
  static Bytes Start(uint32_t size) {
    return {
        0x80, 0xC4, 0x05, 0x00, 0x01, 0x02, uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24),
        0x07};
  }
  // 80 C5, the offset, then the file's next 256 bytes (fewer at its end).
  static Bytes Data(const Bytes& file, uint32_t offset) {
    // Sized first and copied by count: an insert of an iterator range made
    // gcc 12 at -O3 see a copy past the 6-byte header.
    const size_t n = offset < file.size() ? std::min<size_t>(256, file.size() - offset) : 0;
    Bytes d(6 + n);
    d[0] = 0x80;
    d[1] = 0xC5;
    for (int i = 0; i < 4; ++i) d[2 + i] = uint8_t(offset >> (8 * i));
    if (n) std::copy_n(file.data() + offset, n, d.data() + 6);
    return d;
  }
  static Bytes MakeFile(size_t imageBytes) {
    return fixtures::Concat(fixtures::HeaderOf({{"SYSTEM", "SAM3S4"}, {"PROGRAM", "P"}, {"CRC", "1"}}),
                            Bytes(imageBytes, 0x3C));
  }
  static Bytes Report(uint8_t state, uint32_t size) { return kit::WriteReport(state, 2, 0x02010005, size); }
  static Bytes Confirmation(uint32_t offset, uint32_t mask = 0) { return kit::WriteAck(offset, mask); }
  static const Bytes kConfirmStart;

  std::unique_ptr<BootloaderCore> core_;
  std::unique_ptr<UploadReceiver> receiver_;
  int64_t now_ = 1'000'000'000;
};
const Bytes Upload::kConfirmStart = kit::WriteStartTaken(0x07);

TEST_F(Upload, WholeFileIsStoredBeforeItsFinalConfirmationLeaves) {
  Make({});
  const Bytes file = MakeFile(1000);  // 12 packets, the last of 8 bytes
  const uint32_t size = static_cast<uint32_t>(file.size());
  UploadReceiver::Output out = Feed(Start(size));
  EXPECT_EQ(out.toEngine, Datagrams{Report(0, size)});
  EXPECT_TRUE(out.toSender.empty()) << "the receiver confirms a start after a short while";
  EXPECT_EQ(Wait(3 * kMs).toSender, Datagrams{kConfirmStart});
  EXPECT_EQ(Feed(Start(size)).toSender, Datagrams{kConfirmStart}) << "a repeated start is confirmed again";

  for (uint32_t offset = 0; offset < size; offset += 256) {
    SCOPED_TRACE(offset);
    out = Feed(Data(file, offset));
    ASSERT_EQ(out.toSender.size(), 1u);
    const Bytes& c = out.toSender[0];
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[0] | c[1] << 8, 0xC480);
    EXPECT_EQ(uint32_t(c[3] | c[4] << 8 | c[5] << 16), offset + 256);
    const bool last = offset + 256 >= size;
    EXPECT_EQ(out.toEngine, last ? Datagrams{Report(1, size)} : Datagrams{});
    EXPECT_EQ(core_->Store().Get(2) != nullptr, last);
  }
  ASSERT_NE(core_->Store().Get(2), nullptr);
  EXPECT_EQ(*core_->Store().Get(2)->file, file);
  EXPECT_EQ(core_->Store().Get(2)->version, kVersion);
  // A data datagram again (its confirmation was lost): confirmed again, stored once.
  EXPECT_EQ(Feed(Data(file, 3 * 256)).toSender.size(), 1u);
  EXPECT_EQ(core_->WritesStored(), 1u);
}

TEST_F(Upload, NextWriteOfTheSameFileWithTheSameSessionByteIsANewUpload) {
  // The session byte is random, so one write in 256 of the same file repeats
  // the start datagram of the write before it, byte for byte.
  UploadReceiver::Options minimal;
  minimal.minimal = true;
  Make(minimal);
  const Bytes file = MakeFile(1000);
  const uint32_t size = static_cast<uint32_t>(file.size());
  for (unsigned write = 1; write <= 2; ++write) {
    SCOPED_TRACE(write);
    const UploadReceiver::Output started = Feed(Start(size));
    EXPECT_EQ(started.toSender, Datagrams{kConfirmStart});
    // A write of its own, into the next free slot: started, then stored.
    ASSERT_EQ(started.toEngine.size(), 1u);
    EXPECT_EQ(started.toEngine[0][2] & 0x0F, 0);
    UploadReceiver::Output out;
    for (uint32_t offset = 0; offset < size; offset += 256) out = Feed(Data(file, offset));
    ASSERT_EQ(out.toEngine.size(), 1u);
    EXPECT_EQ(out.toEngine[0][2] & 0x0F, 1);
    EXPECT_EQ(core_->WritesStored(), write);
  }
}

TEST_F(Upload, StartThatCannotBeginIsAnsweredWithAReceiverError) {
  struct Case {
    const char* name;
    uint32_t refuseCode;
    int refuseWrite;  // the core's write refusal reason, -1 none
    bool fill;
    bool comWriting;
    uint32_t size;
    Bytes error;
  };
  const Case cases[] = {
      {"refused as told", 0x010203, -1, false, false, 5000, {0x80, 0xC5, 0x03, 0x02, 0x01}},
      {"every write refused", 0, 2, false, false, 5000, {0x80, 0xC5, 0x02, 0x00, 0x00}},
      {"every slot taken", 0, -1, true, false, 5000, {0x80, 0xC5, 0x06, 0x00, 0x00}},
      {"a COM write in progress", 0, -1, false, true, 5000, {0x80, 0xC5, 0x01, 0x00, 0x00}},
      {"shorter than a header", 0, -1, false, false, 100, {0x80, 0xC5, 0x03, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UploadReceiver::Options options;
    options.refuseCode = c.refuseCode;
    BootloaderCore::Options core;
    core.refuseWrite = c.refuseWrite >= 0;
    core.refuseWriteReason = static_cast<uint8_t>(c.refuseWrite);
    Make(options, core);
    if (c.fill) {
      uint8_t block[TTagTable::kBlockSize] = {};
      while (core_->Store().FreeSlot() >= 0) core_->Store().Put(block, 1, 2048);
    }
    if (c.comWriting) {
      const Bytes start{0x80, 0xC4, 1, 0, 0, 0, 0x00, 0x10, 0, 0, 0x42};
      std::vector<sim::Packet> answers;
      core_->HandlePacket(sim::LinkId::kSerial, start.data(), start.size(), now_, &answers);
      ASSERT_TRUE(core_->Writing());
    }
    UploadReceiver::Output out = Feed(Start(c.size));
    EXPECT_EQ(out.toSender, Datagrams{c.error});
    EXPECT_TRUE(out.toEngine.empty());
    // Nothing begun: data is not taken, and nothing waits for a timer.
    EXPECT_TRUE(Feed(Data(MakeFile(10), 0)).toSender.empty());
    EXPECT_EQ(receiver_->NextWakeUp(), LinkImpairment::kNever);
  }
}

TEST_F(Upload, FileWithARefusedHeaderIsAnsweredWithAReceiverError) {
  Make({});
  Bytes file = MakeFile(100);
  file[8] ^= 0x01;
  const uint32_t size = static_cast<uint32_t>(file.size());
  Feed(Start(size));
  Wait(3 * kMs);
  for (uint32_t offset = 0; offset < 2048; offset += 256) Feed(Data(file, offset));
  const UploadReceiver::Output out = Feed(Data(file, 2048));
  const Bytes error{0x80, 0xC5, BootloaderCore::kBadHeader, 0, 0};
  EXPECT_EQ(out.toSender, Datagrams{error}) << "no final confirmation";
  EXPECT_EQ(out.toEngine, Datagrams{Report(2, size)});
  EXPECT_EQ(Feed(Data(file, 0)).toSender, Datagrams{error}) << "told again";
  EXPECT_EQ(core_->Store().Get(2), nullptr);
}

TEST_F(Upload, SilentReceiverAndLostDatagramsAnswerNothing) {
  UploadReceiver::Options silent;
  silent.silent = true;
  Make(silent);
  UploadReceiver::Output out = Feed(Start(5000));
  EXPECT_TRUE(out.toSender.empty() && out.toEngine.empty());
  EXPECT_TRUE(Wait(100 * kMs).toSender.empty());
  EXPECT_FALSE(core_->Writing());

  // Everything lost but the start, which the sender never repeats.
  UploadReceiver::Options lossy;
  lossy.in.loss = 1.0;
  Make(lossy);
  out = Feed(Start(5000));
  EXPECT_EQ(out.toEngine.size(), 1u);
  EXPECT_EQ(Wait(3 * kMs).toSender, Datagrams{kConfirmStart});
  EXPECT_TRUE(Feed(Data(MakeFile(5000 - 2048), 0)).toSender.empty());
  EXPECT_EQ(receiver_->Inbound().Tally().lost, 1u);
}

TEST_F(Upload, MinimalReceiverAnswersOnlyWhatComesAndItsStartConfirmationIsSpared) {
  UploadReceiver::Options minimal;
  minimal.minimal = true;
  Make(minimal);
  const Bytes file = MakeFile(1000);  // 12 packets
  const uint32_t size = static_cast<uint32_t>(file.size());
  EXPECT_EQ(Feed(Start(size)).toSender, Datagrams{kConfirmStart}) << "at once, without the usual delay";
  EXPECT_EQ(receiver_->NextWakeUp(), LinkImpairment::kNever) << "never repeated";
  for (uint32_t offset = 0; offset + 256 < size; offset += 256) ASSERT_EQ(Feed(Data(file, offset)).toSender.size(), 1u);
  // The last packet lost: nothing names it, however long the silence.
  EXPECT_EQ(receiver_->NextWakeUp(), LinkImpairment::kNever);
  EXPECT_TRUE(Wait(1000 * kMs).toSender.empty());
  EXPECT_EQ(Feed(Data(file, 10 * 256)).toSender, Datagrams{Confirmation(11 * 256)}) << "a rewind's copy";
  EXPECT_EQ(Feed(Data(file, 11 * 256)).toSender, Datagrams{Confirmation(12 * 256)});
  EXPECT_EQ(*core_->Store().Get(2)->file, file);
  EXPECT_TRUE(Wait(1000 * kMs).toSender.empty()) << "the final confirmation is not repeated";
  EXPECT_EQ(Feed(Data(file, 11 * 256)).toSender, Datagrams{Confirmation(12 * 256)}) << "but answers its copy";

  // Every answer lost but the start confirmation, which it never repeats.
  minimal.out.loss = 1.0;
  Make(minimal);
  EXPECT_EQ(Feed(Start(size)).toSender, Datagrams{kConfirmStart});
  EXPECT_TRUE(Feed(Data(file, 0)).toSender.empty());
  EXPECT_EQ(receiver_->Outbound().Tally().lost, 1u);
}

// A recorder that takes time: 12 packets of a file, on the test's clock.
class SlowUpload : public Upload {
 protected:
  using Sent = std::vector<std::pair<int64_t, Bytes>>;  // each with when it left

  void Begin(int64_t serviceNs, size_t buffer = ServiceQueue::kMaxBuffer) {
    UploadReceiver::Options slow;
    slow.service.serviceNs = serviceNs;
    slow.service.buffer = buffer;
    Make(slow);
    file_ = MakeFile(1000);
    size_ = static_cast<uint32_t>(file_.size());
    ASSERT_EQ(Feed(Start(size_)).toEngine.size(), 1u);
    ASSERT_EQ(Wait(3 * kMs).toSender, Datagrams{kConfirmStart});
  }
  Bytes Packet(uint32_t slot) const { return Data(file_, slot * 256); }
  // What the receiver sends, with when, up to until; the clock ends there.
  Sent RunUntil(int64_t until) {
    Sent sent;
    while (receiver_->NextWakeUp() <= until) {
      for (Bytes& d : Wait(receiver_->NextWakeUp() - now_).toSender) sent.emplace_back(now_, std::move(d));
    }
    now_ = until;
    return sent;
  }
  bool Stored() const { return core_->Store().Get(2) && *core_->Store().Get(2)->file == file_; }

  Bytes file_;
  uint32_t size_ = 0;
};

TEST_F(SlowUpload, BurstIsConfirmedOneServiceTimeApartWhileAStartIsAnsweredAtOnce) {
  constexpr int64_t kService = 500'000;  // 500 us a datagram
  Begin(kService);
  for (uint32_t first = 0; first < 12; first += 4) {
    SCOPED_TRACE(first);
    const int64_t burst = now_;
    for (uint32_t slot = first; slot < first + 4; ++slot) EXPECT_TRUE(Feed(Packet(slot)).toSender.empty());
    if (first == 0) {
      EXPECT_EQ(Feed(Start(size_)).toSender, Datagrams{kConfirmStart}) << "a start does not wait";
    }
    Sent expected;
    for (uint32_t slot = first; slot < first + 4; ++slot)
      expected.emplace_back(burst + (slot - first + 1) * kService, Confirmation((slot + 1) * 256));
    EXPECT_EQ(RunUntil(burst + 4 * kService - 1), Sent(expected.begin(), expected.end() - 1));
    EXPECT_FALSE(Stored()) << "not before the last one is done";
    EXPECT_EQ(RunUntil(burst + 4 * kService), Sent{expected.back()});
    now_ += 2 * kMs;  // the sender's pause between its bursts
  }
  EXPECT_TRUE(Stored());
  EXPECT_EQ(receiver_->Service().Tally().served, 12u);
  EXPECT_EQ(receiver_->Service().Tally().lost, 0u);
}

TEST_F(SlowUpload, FullBufferLosesDataThatTheResendsTheMasksAskForRecover) {
  constexpr int64_t kService = 1 * kMs;
  Begin(kService, 1);
  // One in service, one waiting: the burst's last two are lost.
  for (uint32_t slot = 0; slot < 4; ++slot) Feed(Packet(slot));
  EXPECT_EQ(receiver_->Service().Tally().lost, 2u);
  const int64_t burst = now_;
  EXPECT_EQ(RunUntil(burst + 2 * kService),
            (Sent{{burst + kService, Confirmation(256)}, {burst + 2 * kService, Confirmation(512)}}));
  // Then one at a time, each served before the next comes: each names 2 and 3 as missing.
  for (uint32_t slot = 4; slot < 12; ++slot) {
    SCOPED_TRACE(slot);
    Feed(Packet(slot));
    const uint32_t missing = 1u << (slot - 4) | 1u << (slot - 3);
    EXPECT_EQ(Wait(kService).toSender, Datagrams{Confirmation((slot + 1) * 256, missing)});
  }
  // The sender resends what the masks name.
  Feed(Packet(2));
  EXPECT_EQ(Wait(kService).toSender, Datagrams{Confirmation(12 * 256, 1u << 7)});
  EXPECT_FALSE(Stored());
  Feed(Packet(3));
  EXPECT_EQ(Wait(kService).toSender, Datagrams{Confirmation(12 * 256)});
  EXPECT_TRUE(Stored());
  EXPECT_EQ(receiver_->Service().Tally().lost, 2u);
}

TEST_F(SlowUpload, SilenceCountsFromTheLastDatagramServed) {
  // Slower than the receiver's 20 ms of silence before it confirms again.
  constexpr int64_t kService = 30 * kMs;
  Begin(kService);
  const int64_t burst = now_;
  Feed(Packet(0));
  Feed(Packet(1));
  // Busy while the second is written, not silent: the repeats come 20 ms
  // after it is done, naming what it has.
  EXPECT_EQ(RunUntil(burst + 100 * kMs), (Sent{
                                             {burst + 30 * kMs, Confirmation(256)},
                                             {burst + 60 * kMs, Confirmation(512)},
                                             {burst + 80 * kMs, Confirmation(512)},
                                             {burst + 100 * kMs, Confirmation(512)},
                                         }));
}

}  // namespace
