// The list reader on its own: chunks fed straight in, in and out of order.
#include "engine/list_reader.h"

#include <gtest/gtest.h>

#include "engine/engine_lines.h"
#include "recording_services.h"

namespace {

using Packets = std::vector<Bytes>;

// Packets as the link hands them over: from the code on.
Bytes Header(uint8_t count) { return {0xC0, 0x12, 0x34, 0, 0, 0, 0, count, 0}; }

// Builds a chunk packet: code, record, chunk index, chunk count, then text. Chunk 0 carries eight
// more bytes before its text: the version, low byte first, and a size word of four equal bytes, so
// its value is the same in either byte order. Record 0 gives 100 four times, which is 0x64646464.
Bytes Chunk(uint8_t record, uint8_t chunk, uint8_t count, const std::string& data, uint32_t version = 0) {
  Bytes p = {0xC1, record, chunk, count};
  if (chunk == 0) {
    for (int i = 0; i < 4; ++i) p.push_back(uint8_t(version >> (8 * i)));
    for (int i = 0; i < 4; ++i) p.push_back(uint8_t(100 + record));
  }
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

class ListReaderTest : public ::testing::Test {
 protected:
  // The first byte picks the handler. A header is passed without a length, so it has to be
  // complete; a chunk brings its size, which lets the reader drop short ones.
  void Feed(const std::vector<Bytes>& packets) {
    for (const Bytes& p : packets) {
      if (p[0] == 0xC0)
        reader.OnHeader(p.data());
      else
        reader.OnChunk(p.data(), p.size());
    }
  }
  // Ends the read as its deadline would.
  bool Expire() {
    // The limit itself still counts as in time, and one millisecond more ends the read. The result
    // is true when the list was incomplete and false when it was read in full.
    clock.AdvanceMs(ListReader::kListMs);
    EXPECT_FALSE(reader.StepDeadline());  // not before the 3 s are over
    clock.AdvanceMs(1);
    return reader.StepDeadline();
  }

  ScopedTestClock clock;
  RecordingServices services;
  // The reader reports through these three, so they are declared before it and exist when it is
  // built.
  uint32_t count = 0;
  uint8_t failed = 0;
  uint32_t sizes[bootloader::kMaxRecords] = {};
  ListReader reader{services, {count, failed, sizes}};
};

// "SYSTEM=AB" then "PROGRAM=X": two entries, as one tag block carries them.
const std::string kTags = std::string("SYSTEM=AB") + '\0' + "PROGRAM=X" + '\0' + '\0';

TEST_F(ListReaderTest, ChunksOutOfTurnAreAskedForAgainAndTheRecordStillAssembles) {
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    Packets reRequests;
  } cases[] = {
      {"in order", {Chunk(0, 0, 2, kTags.substr(0, 5), 0x01020003), Chunk(0, 1, 2, kTags.substr(5))}, {}},
      {"second chunk first",
       {Chunk(0, 1, 2, kTags.substr(5)), Chunk(0, 0, 2, kTags.substr(0, 5), 0x01020003),
        Chunk(0, 1, 2, kTags.substr(5))},
       {{0xC1, 0, 0}}},
      {"first chunk twice",
       {Chunk(0, 0, 2, kTags.substr(0, 5), 0x01020003), Chunk(0, 0, 2, kTags.substr(0, 5), 0x01020003),
        Chunk(0, 1, 2, kTags.substr(5))},
       {{0xC1, 0, 1}}},
      {"count changed mid-record",
       {Chunk(0, 0, 2, kTags.substr(0, 5), 0x01020003), Chunk(0, 1, 3, kTags.substr(5)),
        Chunk(0, 1, 2, kTags.substr(5))},
       {{0xC1, 0, 1}}},
      {"another record's chunk",
       {Chunk(0, 0, 2, kTags.substr(0, 5), 0x01020003), Chunk(1, 1, 2, "zz"), Chunk(0, 1, 2, kTags.substr(5))},
       {{0xC1, 0, 1}}},
      // Too short to carry the version and size words: dropped without a request.
      {"short first chunk",
       {Bytes{0xC1, 0, 0, 2, 1, 2, 3}, Chunk(0, 0, 2, kTags.substr(0, 5), 0x01020003), Chunk(0, 1, 2, kTags.substr(5))},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one reader, so each starts from a reset one, and Expect must come before the
    // header or the header would be ignored.
    reader.Reset();
    reader.Expect();
    Feed({Header(1)});
    Feed(c.chunks);
    // Taken before the deadline runs, so these requests come from the chunks alone. Each names the
    // record and the chunk still wanted: after chunk 0 arrives twice, {0xC1, 0, 1} asks for chunk
    // 1.
    EXPECT_EQ(services.TakePackets(), c.reRequests);
    EXPECT_FALSE(Expire());
    EXPECT_EQ(services.TakeLines(), (std::vector<std::string>{engine_lines::kListRead, engine_lines::kRenewList}));
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(reader.Tags(0)->Value("SYSTEM"), "AB");
    EXPECT_STREQ(reader.Tags(0)->Value("PROGRAM"), "X");
    EXPECT_EQ(reader.Version(0), "1.2.3");
    EXPECT_EQ(sizes[0], 0x64646464u);
    EXPECT_EQ(services.board.Get(EngineJob::kList).state, OutcomeState::kSucceeded);
  }
}

TEST_F(ListReaderTest, IncompleteListFailsAndPublishesNothing) {
  reader.Expect();
  // The header announces two records and only record 0 arrives, whole. Even so count stays 0: a
  // partial list is not published.
  Feed({Header(2), Chunk(0, 0, 1, kTags, 1)});
  EXPECT_TRUE(Expire());
  EXPECT_EQ(services.TakeLines(), std::vector<std::string>{engine_lines::kListFailed});
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(services.board.Get(EngineJob::kList).reason, OutcomeReason::kTimeout);
  EXPECT_FALSE(reader.active());
}

// After a write or an erase the list is read again; when that answer is lost,
// the list read before must not be published as the new one.
TEST_F(ListReaderTest, ARequestWhoseAnswerIsLostFailsInsteadOfRepublishingTheOldList) {
  struct Case {
    const char* name;
    Packets answer;      // what arrives of the second read
    Packets askedAgain;  // what the silence before the deadline asks for
  } cases[] = {
      {"nothing arrives", {}, {{0xC0}}},
      {"only the header", {Header(1)}, {{0xC1, 0, 0}}},
      {"the header and half the record", {Header(1), Chunk(0, 0, 2, kTags.substr(0, 5), 0x01020004)}, {{0xC1, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reader.Reset();
    reader.Expect();
    Feed({Header(1), Chunk(0, 0, 1, kTags, 0x01020003)});
    EXPECT_FALSE(Expire());
    services.TakeLines();
    ASSERT_EQ(reader.Version(0), "1.2.3");

    reader.Request();
    EXPECT_EQ(services.TakePackets(), (Packets{{0xC0}}));
    Feed(c.answer);
    EXPECT_TRUE(Expire());
    EXPECT_EQ(services.TakePackets(), c.askedAgain);
    EXPECT_EQ(services.TakeLines(), std::vector<std::string>{engine_lines::kListFailed});
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(services.board.Get(EngineJob::kList).state, OutcomeState::kFailed);
    failed = 0;
  }
  // A complete second answer is still published.
  reader.Request();
  Feed({Header(1), Chunk(0, 0, 1, kTags, 0x01020005)});
  EXPECT_FALSE(Expire());
  EXPECT_EQ(reader.Version(0), "1.2.5");
}

// A lost header or a lost last chunk leaves nothing to answer: 300 ms of
// silence ask again (the list, or the chunk that is missing), within the same
// 3 s. A read that gets its answers in time asks nothing more.
TEST_F(ListReaderTest, ALostHeaderOrChunkIsAskedForAgainWithinTheSameDeadline) {
  const std::string first = kTags.substr(0, 5), second = kTags.substr(5);
  struct Case {
    const char* name;
    Packets before;      // what arrives of the first answer
    Packets askedAgain;  // what the silence asks for
    Packets after;       // what arrives then
  } cases[] = {
      {"the header lost",
       {Chunk(0, 0, 2, first, 0x01020003), Chunk(0, 1, 2, second)},
       {{0xC0}},
       {Header(1), Chunk(0, 0, 2, first, 0x01020003), Chunk(0, 1, 2, second)}},
      {"the last chunk lost", {Header(1), Chunk(0, 0, 2, first, 0x01020003)}, {{0xC1, 0, 1}}, {Chunk(0, 1, 2, second)}},
      {"the first chunk lost",
       {Header(1), Chunk(0, 1, 2, second)},
       {{0xC1, 0, 0}},
       {Chunk(0, 0, 2, first, 0x01020003), Chunk(0, 1, 2, second)}},
      {"nothing lost", {Header(1), Chunk(0, 0, 2, first, 0x01020003), Chunk(0, 1, 2, second)}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reader.Reset();
    reader.Request();
    EXPECT_EQ(services.TakePackets(), (Packets{{0xC0}}));
    Feed(c.before);
    services.TakePackets();  // a chunk out of turn asks at once, as ever
    clock.AdvanceMs(ListReader::kAskAgainMs);
    EXPECT_FALSE(reader.StepDeadline());
    EXPECT_TRUE(services.TakePackets().empty()) << "not before 300 ms of silence";
    clock.AdvanceMs(1);
    EXPECT_FALSE(reader.StepDeadline());
    EXPECT_EQ(services.TakePackets(), c.askedAgain);
    Feed(c.after);
    // The deadline is still 3 s after the request; nothing more is asked.
    clock.AdvanceMs(ListReader::kListMs - ListReader::kAskAgainMs - 1);
    EXPECT_FALSE(reader.StepDeadline());
    EXPECT_TRUE(services.TakeLines().empty());
    clock.AdvanceMs(1);
    EXPECT_FALSE(reader.StepDeadline());
    EXPECT_TRUE(services.TakePackets().empty());
    EXPECT_EQ(services.TakeLines(), (std::vector<std::string>{engine_lines::kListRead, engine_lines::kRenewList}));
    EXPECT_EQ(reader.Version(0), "1.2.3");
    EXPECT_STREQ(reader.Tags(0)->Value("PROGRAM"), "X");
  }
}

TEST_F(ListReaderTest, ASilentRecorderIsAskedEvery300MsUntilTheDeadlineFailsTheRead) {
  reader.Request();
  services.TakePackets();
  for (int ms = 0; ms < ListReader::kListMs; ms += 10) {
    clock.AdvanceMs(10);
    EXPECT_FALSE(reader.StepDeadline());
  }
  // At 310, 620, ... 2790 ms: 9 times.
  EXPECT_EQ(services.TakePackets(), Packets(9, Bytes{0xC0}));
  clock.AdvanceMs(1);
  EXPECT_TRUE(reader.StepDeadline());
  EXPECT_EQ(services.TakeLines(), std::vector<std::string>{engine_lines::kListFailed});
  clock.AdvanceMs(ListReader::kListMs);
  EXPECT_FALSE(reader.StepDeadline());
  EXPECT_TRUE(services.TakePackets().empty());
}

// The list can be read as soon as its last record arrived; it is still
// published only at the deadline, with its line and event.
TEST_F(ListReaderTest, ACompleteListIsReadableBeforeItsDeadlinePublishesIt) {
  reader.Reset();
  reader.Request();
  EXPECT_FALSE(reader.ReceivedComplete());
  Feed({Header(2), Chunk(0, 0, 1, kTags, 0x01020003)});
  EXPECT_FALSE(reader.ReceivedComplete());
  EXPECT_EQ(reader.receivedCount(), 0u);
  Feed({Chunk(1, 0, 2, kTags.substr(0, 5), 0x02000001), Chunk(1, 1, 2, kTags.substr(5))});
  ASSERT_TRUE(reader.ReceivedComplete());
  ASSERT_EQ(reader.receivedCount(), 2u);
  TTagTable tags;
  uint32_t version = 0, size = 0;
  ASSERT_TRUE(reader.ReceivedRecord(1, &tags, &version, &size));
  EXPECT_STREQ(tags.Value("PROGRAM"), "X");
  EXPECT_EQ(version, 0x02000001u);
  EXPECT_EQ(size, 101u * 0x01010101u);
  EXPECT_FALSE(reader.ReceivedRecord(2, &tags, &version, &size));
  EXPECT_EQ(count, 0u) << "nothing published before the deadline";
  EXPECT_TRUE(services.TakeLines().empty());
  EXPECT_TRUE(services.TakePackets().size() == 1u) << "only the request";
  EXPECT_EQ(services.board.Get(EngineJob::kList).state, OutcomeState::kRunning);

  EXPECT_FALSE(Expire());
  EXPECT_EQ(services.TakeLines(), (std::vector<std::string>{engine_lines::kListRead, engine_lines::kRenewList}));
  EXPECT_FALSE(reader.ReceivedComplete()) << "the read is over";
  reader.Request();
  EXPECT_FALSE(reader.ReceivedComplete()) << "a new read starts from nothing";
  Feed({Header(0)});
  EXPECT_TRUE(reader.ReceivedComplete());
  EXPECT_EQ(reader.receivedCount(), 0u);
}

TEST_F(ListReaderTest, HeaderIsIgnoredUnlessAListIsExpected) {
  Feed({Header(0)});
  EXPECT_EQ(reader.deviceId(), 0u);
  EXPECT_EQ(reader.Tags(0), nullptr);
  reader.Expect();
  Feed({Header(0)});
  EXPECT_EQ(reader.deviceId(), 0x1234u);
  reader.EndWithSession();
  EXPECT_EQ(reader.deviceId(), 0u);
  EXPECT_FALSE(reader.StepDeadline());
}

TEST_F(ListReaderTest, RecordLongerThanABlockIsCutAtTheBlock) {
  reader.Expect();
  Feed({Header(1)});
  const std::string big = "SYSTEM=" + std::string(3000, 'x');
  // Twelve parts of 250 bytes deliver 3000 of the text's 3007 bytes, with no closing zero byte.
  // The overlong record causes no new request and still counts as read.
  for (uint8_t k = 0; k < 12; ++k) {
    const std::string part = big.substr(k * 250, 250);
    Feed({Chunk(0, k, 12, part, 1)});
  }
  EXPECT_TRUE(services.TakePackets().empty());
  EXPECT_FALSE(Expire());
  EXPECT_EQ(count, 1u);
}

}  // namespace
