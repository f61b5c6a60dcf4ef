// The simulated bootloader driven packet by packet, time and seed given.
#include "tools/sim/bootloader_core.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/bootloader_packets.h"
#include "engine/firmware_file.h"
#include "ferro/crc.h"
#include "ferro/le_bytes.h"

namespace {

using sim::BootloaderCore;
using sim::FirmwareStore;
using sim::LinkId;
using sim::Packet;
using Packets = std::vector<Packet>;
using ferro::GetLe32;

// Drives one BootloaderCore through a test fixture, packet by packet and in simulated time. Send
// hands a packet to the core and returns the answers, Tick collects what the core sends unasked,
// and both pass the fixture's clock, which moves when a test adds to it. Make swaps in a new core
// and empties the log, so table-driven cases do not inherit a login, a sent list or counters.
// Chunk, erase and boot requests name records by their place in the last list sent, so those tests
// request a list first. The helpers ahead of the fixture build the login and restart packets with
// the same checksums the core verifies.
constexpr int64_t kMs = 1'000'000;

// What the engine sends, built the way engine/protocol.cpp and firmware_list.cpp do.
uint32_t EngineResponse(uint32_t seed, const std::string& password, const Packet& challenge) {
  // The seed is the CRC's starting value, so the password enters the checksum without ever being
  // sent.
  uint32_t r = ferro::Crc32(seed, reinterpret_cast<const uint8_t*>(password.data()), password.size());
  // The second call continues from the first result, giving one CRC over the password and then the
  // challenge without its two code bytes.
  r = ferro::Crc32(r, challenge.data() + 2, challenge.size() - 2);
  // The challenge's first word, low byte first, is used twice: inside the CRC and again in this
  // XOR.
  return r ^ GetLe32(challenge.data() + 2);
}

// Third byte 0x01 marks a response, where kLoginRequest has 0x00. The value goes low byte first:
// 0x11223344 is sent as 44 33 22 11.
Packet LoginResponse(uint32_t value) {
  return {0x80, 0x44, 0x01, uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

const Packet kLoginRequest = {0x80, 0x44, 0x00};
const Packet kToken = {0x80, 0x8B, 0x56, 0x00, 0x39, 0x30, 0x00};  // parameter 0x0056, token 12345
const Packet kPing = {0x80, 0xC7};
const Packet kListRequest = {0x80, 0xC0};

// Builds a 22-byte request: two code bytes, the identifier low byte first, the 16-byte pattern
// mixed with the identifier, and a CRC-16 low byte first. The identifier is thus present twice, in
// its own field and in the mask, and the two must agree.
Packet RestartRequest(uint16_t id, const uint8_t* pattern) {
  Packet p = {0x80, 0xCA, uint8_t(id), uint8_t(id >> 8)};
  p.reserve(4 + 16 + 2);
  uint8_t masked[16];
  std::copy(pattern, pattern + 16, masked);
  // The low identifier byte goes into positions 1, 4, 8 and 12, the high one into 2, 5, 9 and 13.
  // The other eight pattern bytes travel unchanged, and XOR lets the same step undo the mask.
  for (int i : {1, 4, 8, 12}) masked[i] ^= uint8_t(id);
  for (int i : {2, 5, 9, 13}) masked[i] ^= uint8_t(id >> 8);
  p.insert(p.end(), masked, masked + 16);
  // The CRC covers the masked bytes and not the identifier field, so changing that field alone
  // leaves the checksum valid. The restart test relies on this.
  uint16_t crc = ferro::Crc16(masked, 16, 0xFFFF);
  p.push_back(uint8_t(crc));
  p.push_back(uint8_t(crc >> 8));
  return p;
}

// One list record as the engine puts it together from its chunks.
struct Assembled {
  // Version, size and chunk count are taken from chunk 0 of the record; later chunks add data and
  // must repeat the same count.
  uint32_t version = 0, size = 0;
  unsigned chunks = 0;
  std::vector<uint8_t> data;
};

class Core : public ::testing::Test {
 protected:
  // Tests that need other options call Make again, which discards this default core together with
  // what it logged.
  void SetUp() override { Make(BootloaderCore::Options()); }
  void Make(const BootloaderCore::Options& options) {
    log.clear();
    core = std::make_unique<BootloaderCore>(options, [this](const std::string& line) { log.push_back(line); });
  }
  // The answer list starts empty on each call, so a result holds what this one packet caused. Time
  // does not advance here: two calls in a row happen at the same instant for the core.
  Packets Send(const Packet& packet, LinkId link = LinkId::kUdp) {
    Packets out;
    core->HandlePacket(link, packet.data(), packet.size(), now, &out);
    return out;
  }
  Packets Tick(LinkId link = LinkId::kUdp) {
    Packets out;
    core->Tick(link, now, &out);
    return out;
  }
  // The whole login as the engine runs it; returns what the token write brought back.
  Packets Login(const std::string& password, uint32_t seed = BootEngine::kDefaultLoginSeed) {
    // The response to the challenge is never answered, right or wrong, so the outcome shows in
    // what the token write returns: the echo and a status report, or nothing.
    Packets challenge = Send(kLoginRequest);
    EXPECT_EQ(challenge.size(), 1u);
    // EXPECT does not stop the function, so this check keeps challenge[0] from being read when no
    // challenge came.
    if (challenge.size() != 1) return {};
    EXPECT_TRUE(Send(LoginResponse(EngineResponse(seed, password, challenge[0]))).empty());
    return Send(kToken);
  }
  // Checks every chunk's framing and puts the records together in order.
  std::vector<Assembled> Reassemble(const Packets& chunks) {
    std::vector<Assembled> records;
    for (const Packet& c : chunks) {
      EXPECT_LE(c.size(), BootloaderCore::kMaxDatagram);
      EXPECT_GE(c.size(), 5u);
      EXPECT_EQ(c[1], 0xC1);
      // Bytes 2 to 4 are the record number, the chunk's index within the record, and the record's
      // chunk count.
      unsigned r = c[2], index = c[3], count = c[4];
      // Chunk 0 opens a record and has a longer head: version in bytes 5 to 8, size in 9 to 12,
      // data from 13 on. Later chunks carry data from byte 5.
      if (index == 0) {
        // Checked before the push, so the record numbers must run 0, 1, 2 without gaps.
        EXPECT_EQ(r, records.size());
        EXPECT_GE(c.size(), 13u);
        records.push_back({GetLe32(&c[5]), GetLe32(&c[9]), count, std::vector<uint8_t>(c.begin() + 13, c.end())});
        continue;
      }
      EXPECT_FALSE(records.empty());
      // A later chunk with no record open has nothing to be added to; back() on an empty vector
      // would be undefined.
      if (records.empty()) continue;
      EXPECT_EQ(r, records.size() - 1);
      EXPECT_EQ(count, records.back().chunks);
      records.back().data.insert(records.back().data.end(), c.begin() + 5, c.end());
    }
    return records;
  }

  std::unique_ptr<BootloaderCore> core;
  std::vector<std::string> log;
  // In nanoseconds, starting at one second.
  int64_t now = 1000 * kMs;
};

TEST_F(Core, LoginEchoesTheTokenOnlyAfterTheRightResponse) {
  struct Case {
    const char* name;
    std::string password;  // the core's
    uint32_t coreSeed;
    std::string typed;  // the engine's
    uint32_t engineSeed;
    bool echoed;
  };
  const uint32_t d = BootEngine::kDefaultLoginSeed;
  // The last case has the right password on both sides, so its refusal can come from the seed
  // alone.
  const Case cases[] = {
      {"right password", "123456", d, "123456", d, true},
      {"wrong password", "123456", d, "123457", d, false},
      {"other secrets on both sides", "907531", 0x0BADF00D, "907531", 0x0BADF00D, true},
      {"the engine's seed differs", "123456", 0x0BADF00D, "123456", d, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootloaderCore::Options o;
    o.password = c.password;
    o.loginSeed = c.coreSeed;
    Make(o);
    Packets answers = Login(c.typed, c.engineSeed);
    if (c.echoed) {
      // The echo, then the status report sent once after a login.
      EXPECT_EQ(answers, (Packets{{0x80, 0x8A, 0x56, 0x00, 0x39, 0x30, 0x00}, {0x80, 0xB0, 0x00, 0x00}}));
    } else {
      EXPECT_TRUE(answers.empty());
    }
    EXPECT_EQ(core->LoggedIn(), c.echoed);
  }
}

TEST_F(Core, ChallengeIsFreshAndLongerThanTheWord) {
  Packets first = Send(kLoginRequest), second = Send(kLoginRequest);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // The response covers every byte after the code, not only the challenge word.
  EXPECT_EQ(first[0].size(), 2 + BootloaderCore::kChallengeLength);
  EXPECT_EQ(first[0][1], 0x44);
  // Both requests were made at the same time value, so the difference does not come from the
  // clock.
  EXPECT_NE(first[0], second[0]);
  // Only the newest challenge counts.
  EXPECT_TRUE(Send(LoginResponse(EngineResponse(BootEngine::kDefaultLoginSeed, "123456", first[0]))).empty());
  // The second request replaced the first challenge, so a correct answer to the first one no
  // longer logs in.
  EXPECT_TRUE(Send(kToken).empty());
}

TEST_F(Core, TokenWithoutLoginOrWithOtherParameterIsNotEchoed) {
  EXPECT_TRUE(Send(kToken).empty());
  // A response with no challenge outstanding proves nothing.
  EXPECT_TRUE(Send(LoginResponse(0)).empty());
  EXPECT_TRUE(Send(kToken).empty());
  // Two answers mean a successful login. The refusals that follow are therefore due to the token
  // packets themselves.
  ASSERT_EQ(Login("123456").size(), 2u);
  EXPECT_TRUE(Send({0x80, 0x8B, 0x57, 0x00, 0x39, 0x30, 0x00}).empty());
  EXPECT_TRUE(Send({0x80, 0x8B, 0x56, 0x00, 0x39}).empty());  // too short
}

TEST_F(Core, LogNeverShowsPasswordOrSecrets) {
  BootloaderCore::Options o;
  o.password = "735194";
  o.loginSeed = 0xC0FFEE42;
  // A pattern of A0, A1 up to AF, which gives the search below a known text to look for.
  for (size_t i = 0; i < 16; ++i) o.restartPattern[i] = uint8_t(0xA0 + i);
  Make(o);
  Login("735194", o.loginSeed);
  // A failed login follows the good one, so the log lines of both outcomes are searched. The two
  // restart requests do the same with the configured pattern and the default one.
  Login("000000", o.loginSeed);
  Send(kListRequest);
  Send(RestartRequest(BootloaderCore::kDeviceId, o.restartPattern.data()));
  Send(RestartRequest(BootloaderCore::kDeviceId, BootEngine::kDefaultRestartPattern));
  // With an empty log the search would pass without having checked a line.
  ASSERT_FALSE(log.empty());
  char seedHex[16], seedHexUpper[16], patternHex[40] = {};
  std::snprintf(seedHex, sizeof seedHex, "%08x", o.loginSeed);
  std::snprintf(seedHexUpper, sizeof seedHexUpper, "%08X", o.loginSeed);
  // Each byte takes two digits, and the terminator is overwritten by the next byte. The result is
  // "a0a1a2a3", enough to recognise a printed pattern.
  for (size_t i = 0; i < 4; ++i) std::snprintf(patternHex + 2 * i, 3, "%02x", o.restartPattern[i]);
  for (const std::string& line : log) {
    SCOPED_TRACE(line);
    for (const std::string& secret : {o.password, std::string(seedHex), std::string(seedHexUpper),
                                      std::to_string(o.loginSeed), std::string(patternHex)})
      EXPECT_EQ(line.find(secret), std::string::npos);
  }
}

TEST_F(Core, DemoRecordsPassTheEnginesHeaderChecks) {
  const FirmwareStore& store = core->Store();
  EXPECT_EQ(store.Count(), FirmwareStore::kDemoImages);
  for (unsigned slot = 0; slot < FirmwareStore::kSlots; ++slot) {
    const FirmwareStore::Image* image = store.Get(slot);
    // Slots may be empty between images, so the loop goes through all of them and skips the gaps.
    if (!image) continue;
    SCOPED_TRACE(slot);
    TTagTable tags;
    ASSERT_EQ(tags.ParseTags(image->block.data()), 0);
    // FindTag returns 0 for a missing tag and otherwise a position counted from 1, which is why
    // the last tag is found at Count() below.
    for (const char* name : {"SYSTEM", "PROGRAM", "CRC", "DATE", "WDATE", "VRS", "HCRC"})
      EXPECT_NE(tags.FindTag(name), 0) << name;
    // A header the engine wrote: HCRC last, over every entry but BLDVRS before it.
    ASSERT_EQ(tags.FindTag("HCRC"), tags.Count());
    uint32_t hcrc = 0, vrs = 0;
    ASSERT_TRUE(ReadHexNumber(tags.Value("HCRC"), &hcrc));
    EXPECT_EQ(hcrc, HeaderChecksum(tags, tags.Count() - 2u));
    ASSERT_TRUE(ReadHexNumber(tags.Value("VRS"), &vrs));
    EXPECT_EQ(vrs, image->version);
  }
}

TEST_F(Core, ListComesInChunksThatFitTheEnginesBuffer) {
  Packets answers = Send(kListRequest);
  ASSERT_FALSE(answers.empty());
  // 80 C0, device id big-endian, a 32-bit value, 4 records, one byte.
  const Packet& header = answers[0];
  // Ten bytes: two of code, two of identifier, four of value, the record count at index 8 and one
  // more byte.
  ASSERT_EQ(header.size(), 10u);
  EXPECT_EQ(header[1], 0xC0);
  // The identifier is high byte first here but low byte first in a restart request. Mixing the two
  // up gives the swapped identifier that the restart test expects to be refused.
  EXPECT_EQ(header[2] << 8 | header[3], BootloaderCore::kDeviceId);
  EXPECT_EQ(header[8], FirmwareStore::kDemoImages);

  // The first answer is the list header, not a chunk, and must be left out.
  std::vector<Assembled> records = Reassemble(Packets(answers.begin() + 1, answers.end()));
  ASSERT_EQ(records.size(), FirmwareStore::kDemoImages);
  bool spansChunks = false;
  // Record numbers have no gaps but slots do, so the slot is advanced separately, past the empty
  // ones, to find the image a record describes.
  unsigned slot = 0;
  for (const Assembled& r : records) {
    while (!core->Store().Get(slot)) ++slot;
    const FirmwareStore::Image& image = *core->Store().Get(slot++);
    SCOPED_TRACE(slot - 1);
    spansChunks |= r.chunks > 1;
    EXPECT_EQ(r.version, image.version);
    EXPECT_EQ(r.size, image.size);
    // The block up to its terminator; the engine zero-fills the rest.
    ASSERT_LE(r.data.size(), TTagTable::kBlockSize);
    // Zeroed first, because the record's data may end before the block does and the comparison
    // covers the whole block.
    uint8_t block[TTagTable::kBlockSize] = {};
    std::copy(r.data.begin(), r.data.end(), block);
    EXPECT_TRUE(std::equal(block, block + sizeof block, image.block.begin()));
    TTagTable tags;
    EXPECT_EQ(tags.ParseTags(block), 0);
  }
  EXPECT_TRUE(spansChunks) << "no demo record needs more than one chunk";
  // Full chunks fill the datagram exactly.
  size_t largest = 0;
  // Taken over all answers. Equality below shows that the limit is reached as well as kept.
  for (const Packet& p : answers) largest = std::max(largest, p.size());
  EXPECT_EQ(largest, BootloaderCore::kMaxDatagram);
}

TEST_F(Core, ChunkRequestResendsFromThatChunkOn) {
  EXPECT_TRUE(Send({0x80, 0xC1, 0, 0}).empty()) << "no list sent yet";
  Packets list = Send(kListRequest);
  Packets chunks(list.begin() + 1, list.end());
  // Find the record that spans several chunks.
  size_t at = 0;
  while (at < chunks.size() && chunks[at][3] != 1) ++at;
  // Stops the test if no record has a second chunk, since chunks[at] would then be out of range.
  ASSERT_LT(at, chunks.size());
  const uint8_t r = chunks[at][2];

  Packets again = Send({0x80, 0xC1, r, 1});
  // The resend runs on past the asked record to the end of the list, without the list header.
  EXPECT_EQ(again, Packets(chunks.begin() + at, chunks.end()));
  // The engine asks once per wrong chunk; the same question at once is answered already.
  EXPECT_TRUE(Send({0x80, 0xC1, r, 1}).empty());
  // The hold-off ends at exactly this interval, not after it.
  now += BootloaderCore::kRerequestHoldoffNs;
  EXPECT_EQ(Send({0x80, 0xC1, r, 1}), again);
  // No time has passed since the last question, but this one names another chunk and so is not
  // held back. Record 0, chunk 0 brings the whole list again.
  EXPECT_EQ(Send({0x80, 0xC1, 0, 0}), chunks);

  // A record number past the list, a chunk index past the record and a request without its index
  // byte all go unanswered.
  EXPECT_TRUE(Send({0x80, 0xC1, 9, 0}).empty());
  EXPECT_TRUE(Send({0x80, 0xC1, 0, 7}).empty());
  EXPECT_TRUE(Send({0x80, 0xC1, 0}).empty());
}

TEST_F(Core, DropChunkLeavesItOutOnceAndAChunkRequestBringsIt) {
  // The reference list comes from the default core before Make replaces it. The two lists can be
  // compared because both cores hold the same demo images.
  Packets full = Send(kListRequest);
  BootloaderCore::Options o;
  o.dropChunk = true;
  o.dropRecord = 2;
  o.dropChunkIndex = 1;
  Make(o);
  Packets first = Send(kListRequest);
  // Exactly one packet is missing, so the first difference between the lists is the dropped one.
  ASSERT_EQ(first.size() + 1, full.size());
  size_t missing = 0;
  while (missing < first.size() && first[missing] == full[missing]) ++missing;
  // If the dropped packet were the last, the search would stop at first.size(), which is still a
  // valid index into the full list.
  ASSERT_LT(missing, full.size());
  EXPECT_EQ(full[missing][2], 2);
  EXPECT_EQ(full[missing][3], 1);
  // The engine, finding chunk 2 of record 2 where it expects chunk 1, asks for chunk 1.
  Packets again = Send({0x80, 0xC1, 2, 1});
  EXPECT_EQ(again, Packets(full.begin() + missing, full.end()));
  // The drop is used up by the first list, so a second request gets everything.
  EXPECT_EQ(Send(kListRequest), full);
}

TEST_F(Core, EraseRemovesTheRecordOfTheListLastSent) {
  EXPECT_TRUE(Send({0x80, 0xC8, 0}).empty()) << "no list sent yet";
  Send(kListRequest);
  // Record 2 of the list is slot 3: the list leaves out empty slots.
  EXPECT_EQ(Send({0x80, 0xC8, 2}), (Packets{{0x80, 0xC8, 2}}));
  EXPECT_EQ(core->Store().Count(), FirmwareStore::kDemoImages - 1);
  EXPECT_EQ(core->Store().Get(3), nullptr);
  // Still the same list: record 2 is gone, not the record now behind it.
  EXPECT_TRUE(Send({0x80, 0xC8, 2}).empty());
  // The list had four records, 0 to 3, so 4 is the first number past its end.
  EXPECT_TRUE(Send({0x80, 0xC8, 4}).empty());
  EXPECT_TRUE(Send({0x80, 0xC8}).empty());

  // A new list renumbers the records: the image in slot 5 was record 3 and is now record 2. The
  // same erase request therefore removes a different image than before.
  Packets list = Send(kListRequest);
  EXPECT_EQ(list[0][8], FirmwareStore::kDemoImages - 1);
  std::vector<Assembled> records = Reassemble(Packets(list.begin() + 1, list.end()));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].version, core->Store().Get(5)->version);
  EXPECT_EQ(Send({0x80, 0xC8, 2}), (Packets{{0x80, 0xC8, 2}}));
  EXPECT_EQ(core->Store().Get(5), nullptr);

  // A new image in an erased slot is not the record the list showed there.
  EXPECT_EQ(Send({0x80, 0xC8, 0}), (Packets{{0x80, 0xC8, 0}}));
  uint8_t block[TTagTable::kBlockSize] = {};
  // Put returns the slot it used. Slots 0, 3 and 5 are free by now, and the lowest is taken, the
  // one record 0 of the last list pointed to.
  ASSERT_EQ(core->Store().Put(block, 0x01000000, 2048), 0);
  EXPECT_TRUE(Send({0x80, 0xC8, 0}).empty());
  EXPECT_NE(core->Store().Get(0), nullptr);
}

TEST_F(Core, BootAnswersOrRefuses) {
  struct Case {
    const char* name;
    bool refuse;
    uint8_t code;
    bool listFirst;
    uint8_t record;
    Packet expected;
    int bootedSlot;
  };
  // An accepted boot echoes the record under code C6. A refusal has code C9, the record and a
  // reason, and leaves BootedSlot at -1.
  const Case cases[] = {
      {"record 1 is slot 1", false, 0, true, 1, {0x80, 0xC6, 1}, 1},
      {"record 3 is slot 5", false, 0, true, 3, {0x80, 0xC6, 3}, 5},
      {"refused by option", true, 5, true, 1, {0x80, 0xC9, 1, 5}, -1},
      {"record not in the list", false, 0, true, 4, {0x80, 0xC9, 4, BootloaderCore::kNoSuchRecordCode}, -1},
      {"no list sent yet", false, 0, false, 0, {0x80, 0xC9, 0, BootloaderCore::kNoSuchRecordCode}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootloaderCore::Options o;
    o.refuseBoot = c.refuse;
    o.refuseBootCode = c.code;
    Make(o);
    if (c.listFirst) Send(kListRequest);
    EXPECT_EQ(Send({0x80, 0xC6, c.record}), Packets{c.expected});
    EXPECT_EQ(core->BootedSlot(), c.bootedSlot);
  }
}

TEST_F(Core, RestartIsCheckedAgainstIdentifierPatternAndChecksum) {
  const uint8_t* pattern = BootEngine::kDefaultRestartPattern;
  const uint16_t id = BootloaderCore::kDeviceId;
  Packet flipped = RestartRequest(id, pattern);
  // Offset 4 is where the pattern starts, so this is pattern byte 3, one the identifier does not
  // touch.
  flipped[3 + 4] ^= 0x01;  // a masked byte changed, checksum made to match again
  uint16_t crc = ferro::Crc16(flipped.data() + 4, 16, 0xFFFF);
  // The checksum sits at 4 + 16 = 20, low byte first. With it corrected, the pattern comparison
  // must catch the change.
  flipped[20] = uint8_t(crc);
  flipped[21] = uint8_t(crc >> 8);
  Packet badCrc = RestartRequest(id, pattern);
  badCrc[21] ^= 0x80;
  Packet otherId = RestartRequest(id, pattern);
  otherId[2] ^= 0x01;  // the identifier field alone changed
  Packet shortOne = RestartRequest(id, pattern);
  shortOne.pop_back();
  uint8_t otherPattern[16];
  // Gives 00, 11, 22 up to FF.
  for (int i = 0; i < 16; ++i) otherPattern[i] = uint8_t(i * 17);

  struct Case {
    const char* name;
    Packet request;
    bool accepted;
  };
  const Case cases[] = {
      {"as the engine builds it", RestartRequest(id, pattern), true},
      {"identifier bytes swapped", RestartRequest(uint16_t(id << 8 | id >> 8), pattern), false},
      {"identifier 0 (no list read)", RestartRequest(0, pattern), false},
      {"identifier field differs from the mask", otherId, false},
      {"pattern byte changed", flipped, false},
      {"checksum wrong", badCrc, false},
      {"one byte short", shortOne, false},
      {"another recorder's pattern", RestartRequest(id, otherPattern), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a new core for each case the counters start at zero. As the core stays silent either
    // way, they are the evidence of what it decided.
    Make(BootloaderCore::Options());
    // No answer either way: the engine awaits none.
    EXPECT_TRUE(Send(c.request).empty());
    EXPECT_EQ(core->RestartsAccepted(), c.accepted ? 1u : 0u);
    EXPECT_EQ(core->RestartsRefused(), c.accepted ? 0u : 1u);
  }

  BootloaderCore::Options o;
  std::copy(otherPattern, otherPattern + 16, o.restartPattern.begin());
  Make(o);
  // The request refused in the table is accepted once the core is configured with that pattern.
  Send(RestartRequest(id, otherPattern));
  EXPECT_EQ(core->RestartsAccepted(), 1u);
}

TEST_F(Core, StatusRecordsForTheMainUnitAndTheModules) {
  for (bool modules : {false, true}) {
    SCOPED_TRACE(modules ? "with modules" : "without modules");
    BootloaderCore::Options o;
    o.modules = modules;
    Make(o);
    Packets main = Send({0x80, 0xCC});
    ASSERT_EQ(main.size(), 1u);
    ASSERT_EQ(main[0].size(), 1 + bootloader::kStatusLength);
    // Skips the leading 0x80, so the kStatus offsets count from the code byte.
    const uint8_t* r = main[0].data() + 1;
    EXPECT_EQ(r[0], 0xCC);
    EXPECT_EQ(r[bootloader::kStatusIndex], 0);
    EXPECT_NE(GetLe32(r + bootloader::kStatusVersionA), 0u);
    EXPECT_NE(GetLe32(r + bootloader::kStatusVersionB), 0u);
    // The four modules are answered for even when absent. An absent one shows type 0 and version 0
    // instead of giving no answer.
    for (uint8_t k = 1; k <= 4; ++k) {
      Packets m = Send({0x80, 0xCC, k});
      ASSERT_EQ(m.size(), 1u);
      ASSERT_EQ(m[0].size(), 1 + bootloader::kStatusLength);
      const uint8_t* s = m[0].data() + 1;
      EXPECT_EQ(s[bootloader::kStatusIndex], k);
      EXPECT_EQ(s[bootloader::kStatusModuleType], modules ? k : 0);
      EXPECT_EQ(GetLe32(s + bootloader::kStatusVersionA) != 0, modules);
    }
    EXPECT_TRUE(Send({0x80, 0xCC, 5}).empty());
    // Index 0 and no index both mean the main unit.
    EXPECT_EQ(Send({0x80, 0xCC, 0}), main);
  }
}

TEST_F(Core, StatusReportsEveryTwoSecondsWhileASessionIsKnown) {
  for (bool modules : {false, true}) {
    SCOPED_TRACE(modules ? "with modules" : "without modules");
    BootloaderCore::Options o;
    o.modules = modules;
    Make(o);
    const Packet report = {0x80, 0xB0, 0x00, uint8_t(modules ? 6 : 0)};
    EXPECT_TRUE(Tick().empty()) << "no session";
    // Opening the session starts the report period: nothing at 1999 ms, the first report at
    // exactly 2000 ms.
    core->OpenSession(LinkId::kUdp, now);
    now += 1999 * kMs;
    EXPECT_TRUE(Tick().empty());
    now += 1 * kMs;
    EXPECT_EQ(Tick(), Packets{report});
    // The report just sent starts a new period, so a second tick at the same instant has nothing
    // due.
    EXPECT_TRUE(Tick().empty());
    EXPECT_TRUE(Tick(LinkId::kSerial).empty()) << "not that link's session";
    Send(kPing);  // keeps the session
    now += BootloaderCore::kReportPeriodNs;
    EXPECT_EQ(Tick(), Packets{report});
    // A packet over the serial link takes the session there.
    Send(kPing, LinkId::kSerial);
    now += BootloaderCore::kReportPeriodNs;
    // Only one link holds the session at a time, so UDP stops getting reports once the serial link
    // has taken it.
    EXPECT_TRUE(Tick().empty());
    EXPECT_EQ(Tick(LinkId::kSerial), Packets{report});
    core->CloseSession(LinkId::kSerial);
    now += BootloaderCore::kReportPeriodNs;
    EXPECT_TRUE(Tick(LinkId::kSerial).empty());
  }
}

TEST_F(Core, IdleSessionIsForgotten) {
  core->OpenSession(LinkId::kUdp, now);
  // Exactly kIdleNs without a packet is enough to end the session, and that tick sends no report.
  now += BootloaderCore::kIdleNs;
  EXPECT_TRUE(Tick().empty());
  EXPECT_EQ(core->SessionLink(), LinkId::kNone);
  now += BootloaderCore::kReportPeriodNs;
  EXPECT_TRUE(Tick().empty());
}

TEST_F(Core, SilentAfterNPacketsAnswersNothingMore) {
  BootloaderCore::Options o;
  // Counts packets received, not answers: the list request brings several packets but uses up one
  // of the three.
  o.silentAfter = 3;
  Make(o);
  core->OpenSession(LinkId::kUdp, now);
  EXPECT_EQ(Send(kPing).size(), 1u);
  EXPECT_EQ(Send(kListRequest).empty(), false);
  EXPECT_EQ(Send(kPing).size(), 1u);
  EXPECT_TRUE(Send(kPing).empty());
  EXPECT_TRUE(Send(kLoginRequest).empty());
  EXPECT_TRUE(Send({0x80, 0xCC}).empty());
  now += BootloaderCore::kReportPeriodNs;
  EXPECT_TRUE(Tick().empty()) << "no spontaneous reports either";

  // Zero means silent from the first packet on, not unlimited.
  o.silentAfter = 0;
  Make(o);
  EXPECT_TRUE(Send(kPing).empty());
}

TEST_F(Core, LossIsSeededAndDropsBothWays) {
  // Builds a new core per run, so the random sequence restarts from the given seed and runs can be
  // compared ping by ping.
  auto run = [&](double loss, uint64_t seed) {
    BootloaderCore::Options o;
    o.loss = loss;
    o.seed = seed;
    Make(o);
    std::vector<bool> answered;
    // With 2000 pings and a 0.49 chance, the answered share has a standard deviation of about
    // 0.011, so the tolerance of 0.05 below is more than four times that.
    for (int i = 0; i < 2000; ++i) answered.push_back(!Send(kPing).empty());
    return answered;
  };
  auto count = [](const std::vector<bool>& v) { return std::count(v.begin(), v.end(), true); };
  std::vector<bool> a = run(0.3, 7);
  EXPECT_EQ(run(0.3, 7), a) << "the same seed loses the same packets";
  EXPECT_NE(run(0.3, 8), a);
  // Lost on the way in or on the way out: 0.7 * 0.7 get through.
  EXPECT_NEAR(count(a) / 2000.0, 0.49, 0.05);
  EXPECT_EQ(count(run(0.0, 7)), 2000);
  EXPECT_EQ(count(run(1.0, 7)), 0);
}

TEST_F(Core, MalformedPacketsAreIgnoredWithinTheirBounds) {
  EXPECT_TRUE(Send({}).empty());
  EXPECT_TRUE(Send({0x80}).empty());
  EXPECT_TRUE(Send({0x81, 0xC7}).empty());
  EXPECT_TRUE(Send({0x80, 0x44}).empty());
  EXPECT_TRUE(Send({0x80, 0x44, 0x01, 1, 2}).empty());
  EXPECT_TRUE(Send({0x80, 0xC6}).empty());
  EXPECT_TRUE(Send({0x80, 0xC4, 0, 0, 0, 0}).empty());
  // Every code with every short length and random contents: nothing read past
  // the packet (the sanitizers watch), nothing sent beyond the datagram size.
  std::mt19937 random(3);
  // Gives the chunk, erase and boot requests a list to refer to; without one they would be turned
  // away before their record number matters.
  Send(kListRequest);
  for (int code = 0; code < 256; ++code) {
    for (size_t length = 2; length < 40; ++length) {
      Packet p(length);
      for (uint8_t& b : p) b = uint8_t(random());
      // Any other first byte would have the packet ignored at once, as 0x81 is above, and its code
      // would go untested.
      p[0] = 0x80;
      p[1] = uint8_t(code);
      for (const Packet& answer : Send(p)) EXPECT_LE(answer.size(), BootloaderCore::kMaxDatagram);
    }
  }
}

}  // namespace
