// The bootloader protocol and the firmware list, against real links: a pty for
// COM sessions, loopback UDP for network sessions. Deadlines run on a clock the
// test moves. Golden bytes were computed with an independent CRC implementation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "engine_fixture.h"
#include "link_peers.h"
#include "pty_peer.h"
#include "tests/engine/net_recorder_fixture.h"
#include "tests/kit/packets.h"

namespace {

using Lines = std::vector<std::string>;
using Packets = std::vector<Bytes>;

// Expected lines are Windows-1251 bytes, one per Cyrillic letter. A hex escape runs on through any
// hex digits after it, so the blank here also ends the last one.
const std::string kSlot = "\xd1\xeb\xee\xf2 ";  // "Слот "

using Clocked = ClockedEngineFixture;

// A COM session on a pty; every test uses its own port number.
class ComSession : public Clocked {
 protected:
  void Open(unsigned n) {
    recorder_.reset(new PtyPeer(n));
    Send("CONNECT" + std::string(n < 10 ? "000" : "00") + std::to_string(n));
    Step();
    ASSERT_TRUE(engine.IsConnected());
    recorder_->Receive(50);  // the ping and the list request of the open
  }
  // Sends packets to the engine and steps once they have arrived.
  Lines Inject(const Packets& packets) {
    EXPECT_TRUE(recorder_->SendPacketsTo(engine.InputDescriptor(), packets));
    return Step();
  }
  Packets Sent() { return recorder_->Receive(50); }

  std::unique_ptr<PtyPeer> recorder_;
};

using kit::ListHeader;

Bytes Chunk(uint8_t record, uint8_t chunk, uint8_t count, const std::string& data, uint32_t version = 0,
            uint32_t size = 0) {
  return kit::ListChunk(record, chunk, count, data, version, size);
}

// Each entry ends with a zero byte and one more zero, an empty entry, ends the list. A record
// without that last zero has no end mark for the parser.
std::string Tags(const std::vector<std::string>& entries) {
  std::string out;
  for (auto& e : entries) out += e + '\0';
  return out + '\0';
}

TEST_F(ComSession, ListOfThreeRecordsInSeveralChunksIsPublishedAtTheDeadline) {
  Open(11);
  // The cuts below fall inside entries on purpose: r0 is split just before the zero of its first
  // entry, and r2 into "SYST", "EM=" and the rest. The tags read correctly only if chunks are
  // joined before parsing.
  const std::string r0 = Tags({"SYSTEM=DSP", "PROGRAM=Main", "DATE=2026"});
  const std::string r1 = Tags({"SYSTEM=ARM", "PROGRAM=Boot"});
  const std::string r2 = Tags({"SYSTEM=FPGA"});
  EXPECT_TRUE(
      Inject({ListHeader(0x1234, 3), Chunk(0, 0, 2, r0.substr(0, 10), 0x02010005, 4096), Chunk(0, 1, 2, r0.substr(10)),
              Chunk(1, 0, 1, r1, 0x01000002, 100), Chunk(2, 0, 3, r2.substr(0, 4), 0x03000000, 7),
              Chunk(2, 1, 3, r2.substr(4, 3)), Chunk(2, 2, 3, r2.substr(7))})
          .empty());
  EXPECT_EQ(engine.firmwareCount, 0u);  // published only when the 3 s are over
  EXPECT_EQ(AdvanceAndStep(3001), (Lines{"Firmwares list successfully readed!", "@RENEW_LIST"}));
  ASSERT_EQ(engine.firmwareCount, 3u);
  EXPECT_STREQ(engine.GetFirmwareTags(0)->Value("PROGRAM"), "Main");
  EXPECT_STREQ(engine.GetFirmwareTags(2)->Value("SYSTEM"), "FPGA");
  // The top byte, the next byte and the low 16 bits make the three numbers: 0x02010005 reads as
  // 2.1.5.
  EXPECT_EQ(engine.GetFirmwareVersion(0), "2.1.5");
  EXPECT_EQ(engine.firmwareSize[0], 4096u);
  EXPECT_EQ(engine.firmwareSize[1], 100u);
  EXPECT_EQ(engine.GetFirmwareTags(3), nullptr);
  EXPECT_EQ(engine.listReadFailed, 0);
  EXPECT_TRUE(engine.IsConnected());
}

TEST_F(ComSession, EmptyListIsPublishedToo) {
  Open(12);
  // A count of 0 leaves no chunk to wait for, yet the list still comes out at the deadline, with
  // the same two lines as a filled one.
  Inject({ListHeader(1, 0)});
  EXPECT_EQ(AdvanceAndStep(3001), (Lines{"Firmwares list successfully readed!", "@RENEW_LIST"}));
  EXPECT_EQ(engine.firmwareCount, 0u);
}

TEST_F(ComSession, WrongChunkIsAnsweredByOneRequestForTheExpectedOne) {
  Open(13);
  Inject({ListHeader(1, 2), Chunk(0, 0, 2, "SYSTEM=A", 0, 0)});
  // Drops whatever has gone out so far, so that the next Sent() holds only the answer to the wrong
  // chunk.
  Sent();
  Inject({Chunk(0, 0, 2, "SYSTEM=A")});  // chunk 0 again where chunk 1 is expected
  EXPECT_EQ(Sent(), (Packets{{0x80, 0xC1, 0, 1}}));
  // The packet is valid in itself but out of turn. The request still names record 0, chunk 1, so a
  // wrong chunk does not move the expected position.
  Inject({Chunk(1, 0, 1, "SYSTEM=B")});  // record 1 before record 0 is complete
  EXPECT_EQ(Sent(), (Packets{{0x80, 0xC1, 0, 1}}));
}

TEST_F(ComSession, LastChunkAfterTheDeadlineFailsTheListAndTheSession) {
  Open(14);
  // The record announces two chunks and only chunk 0 is ever sent, so the list is still incomplete
  // when its 3 s run out at 3100 ms.
  Inject({ListHeader(1, 1), Chunk(0, 0, 2, "SYSTEM=A")});
  Lines lines = AdvanceAndStep(3100);
  // Guards the two index reads below. Closing a session posts further lines, which this test
  // leaves unchecked.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Error reading firmwares list!");
  EXPECT_EQ(lines[1], "Close session at COM14.");
  EXPECT_EQ(engine.listReadFailed, 1);
  EXPECT_FALSE(engine.IsConnected());
}

TEST_F(ComSession, OversizedListInputIsCutNeverWrittenPastTheStores) {
  Open(15);
  // 20 records announced: 16 are kept. Record 0 sends 10 chunks of 300 bytes of
  // one long value (more than a 2048-byte block); a chunk 0 of 11 bytes is ignored.
  std::string big = "SYSTEM=" + std::string(3000, 'x');
  Packets packets = {ListHeader(1, 20)};
  packets.push_back({0x80, 0xC1, 0, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8});  // 11 bytes after 0x80: too short
  for (int c = 0; c < 10; ++c) packets.push_back(Chunk(0, uint8_t(c), 10, big.substr(c * 300, 300), 0x01000000, 3000));
  for (int r = 1; r < 16; ++r) packets.push_back(Chunk(uint8_t(r), 0, 1, Tags({"SYSTEM=S" + std::to_string(r)})));
  packets.push_back(Chunk(16, 0, 1, Tags({"SYSTEM=beyond"})));
  packets.push_back(Chunk(200, 0, 1, Tags({"SYSTEM=far"})));
  // One at a time, each in the device before the next goes.
  for (const Bytes& p : packets) ASSERT_TRUE(recorder_->SendPacketsTo(engine.InputDescriptor(), {p}));
  Step();
  EXPECT_EQ(AdvanceAndStep(3001), (Lines{"Firmwares list successfully readed!", "@RENEW_LIST"}));
  ASSERT_EQ(engine.firmwareCount, 16u);
  EXPECT_STREQ(engine.GetFirmwareTags(15)->Value("SYSTEM"), "S15");
  // The over-long record parses as far as its block goes: no terminator in it.
  EXPECT_EQ(engine.GetFirmwareTags(0)->Count(), 0u);
}

TEST_F(ComSession, EraseAnswerForAnotherSlotIsIgnoredAndTheRightOneAsksForANewList) {
  Open(16);
  Send("ERASE 2");
  EXPECT_TRUE(Step().empty());
  EXPECT_EQ(Sent(), (Packets{{0x80, 0xC8, 2}}));
  Send("ERASE 4");
  EXPECT_EQ(Step(), Lines{"Error: 2 'ERASE X' command simultaneously!"});
  // Slot 3 was never asked for. The erase of slot 2 stays pending and fails on its own deadline in
  // the next line, which also frees the engine for ERASE 5.
  EXPECT_TRUE(Inject({{0x80, 0xC8, 3}}).empty());
  EXPECT_EQ(AdvanceAndStep(501), Lines{"Error erasing firmware!"});

  Send("ERASE 5");
  Step();
  // Takes the erase request away, so the check below sees only the list request that a successful
  // erase triggers.
  Sent();
  EXPECT_EQ(Inject({{0x80, 0xC8, 5}}), Lines{"Firmware succesfully erased!"});
  EXPECT_EQ(Sent(), (Packets{{0x80, 0xC0}}));
}

TEST_F(ComSession, BootAnswersAndRefusals) {
  Open(17);
  Send("BOOT 1");
  Step();
  EXPECT_EQ(Sent(), (Packets{{0x80, 0xC6, 1}}));
  Send("BOOT 2");  // refused while one is pending: nothing at all
  EXPECT_TRUE(Step().empty());
  EXPECT_TRUE(Sent().empty());
  // An error answer names the slot and then the code, here 7, and ends the pending boot, so BOOT 3
  // is accepted next. Success is the request's own bytes sent back.
  EXPECT_EQ(Inject({{0x80, 0xC9, 1, 7}}), Lines{"Error firmware boot: error 7!"});
  Send("BOOT 3");
  Step();
  EXPECT_EQ(Inject({{0x80, 0xC6, 3}}), Lines{"Firmware succesfully booted!"});
  Send("BOOT 4");
  Step();
  // The clock moves only 501 ms in this test, well short of the 3 s list deadline, so no list
  // failure mixes with the boot line.
  EXPECT_EQ(AdvanceAndStep(501), Lines{"Error booting firmware!"});
}

// Identifier 0 leaves the pattern as it is, which makes the first row the reference for the
// second. With 0x1234 some bytes are XORed with 0x34 and others with 0x12: 0x53 becomes 0x67 and
// 0x54 becomes 0x46.
TEST_F(ComSession, RestartRequestMasksThePatternWithTheDeviceIdentifier) {
  struct Case {
    uint16_t deviceId;
    Bytes request;
  } cases[] = {
      {0x0000, {0x80, 0xCA, 0x00, 0x00, 0x52, 0x53, 0x54, 0x44, 0x53, 0x50, 0x31,
                0x00, 0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0x0F, 0xF0, 0x88, 0x4A}},
      {0x1234, {0x80, 0xCA, 0x34, 0x12, 0x52, 0x67, 0x46, 0x44, 0x67, 0x42, 0x31,
                0x00, 0x91, 0x48, 0xC3, 0x3C, 0xA2, 0x7B, 0x0F, 0xF0, 0x09, 0x46}},
  };
  Open(18);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deviceId);
    // The engine learns the identifier from the list header, so a new header in the same session
    // changes the mask of the next restart request.
    Inject({ListHeader(c.deviceId, 0)});
    Send("RESETDSP1");
    EXPECT_EQ(Step(), Lines{"Resetting DSP1..."});
    EXPECT_EQ(Sent(), (Packets{{0x80, 0x44, 0x00}}));
    // The restart needs a login first: until this challenge comes only the login request has gone
    // out. The answer to it and the restart request then leave in one step, in that order.
    Inject({{0x80, 0x44, 0x11, 0x22, 0x33, 0x44}});
    Packets sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].size(), 7u);  // the login response
    EXPECT_EQ(sent[1], c.request);
  }
}

TEST_F(ComSession, StatusRecordsGoToTheMainUnitOrToModulesByState) {
  Open(19);
  // Builds a 27-byte record with two versions at 2 and 10 and the build number at 18, all low byte
  // first, then the index at 22 and the type at 26.
  auto record = [](uint8_t index, uint32_t a, uint32_t b, uint32_t build, uint8_t type) {
    Bytes p(27, 0);
    p[0] = 0x80;
    p[1] = 0xCC;
    for (int i = 0; i < 4; ++i) {
      p[2 + i] = uint8_t(a >> (8 * i));
      p[10 + i] = uint8_t(b >> (8 * i));
      p[18 + i] = uint8_t(build >> (8 * i));
    }
    p[22] = index;
    p[26] = type;
    return p;
  };
  const std::string versionText = "@STATUS: \xc2\xe5\xf0\xf1\xe8\xff \xcf\xce:  SAM3S4 ";
  // State 0: index 2 is the main unit's.
  EXPECT_TRUE(Inject({record(2, 0x0201000F, 0x02010004, 9, 1)}).empty());
  // The last byte of this report is the new state. The same packet prints the main unit's two
  // versions and switches the engine to state 6 for the records that follow.
  EXPECT_EQ(Inject({{0x80, 0xB0, 0x00, 0x06}}), Lines{versionText + "2.1.15., SAM3S4(2) 2.1.4."});
  // State 6: index 2 fills slot 2 and reports all four; index 5 changes nothing.
  Lines lines = Inject({record(2, 0x01020003, 0x00000001, 0x1234, 2), record(5, 0xFFFFFFFF, 0, 0, 1)});
  ASSERT_EQ(lines.size(), 1u);
  // Build 0x1234 prints as 52 because only its low byte, 0x34, is shown. Type 2 selects the module
  // name, and slots without a record show dashes.
  EXPECT_EQ(lines[0], "@ADVRS:" + kSlot + "1: ---\r\n" + kSlot +
                          "2: \xc4\xcb\x37 \x20\xe2. 1.2.3, \xe2.\xe4\xee\xef. 0.0.1, \xe1\xeb\xe4. 52.\r\n" + kSlot +
                          "3: ---\r\n" + kSlot + "4: ---\r\n");
  EXPECT_EQ(Inject({{0x80, 0xB0, 0x00, 0x06}}), Lines{versionText + "2.1.15., SAM3S4(2) 2.1.4."});
  // The status poll, 5 s after the engine started, now asks for the main unit
  // and the four slots (after the ping of the same step).
  Inject({ListHeader(1, 0)});
  // The empty list just injected completes in this step; without it the session would close here.
  // The next advance brings the total to 5002 ms, past the 5 s of the status poll.
  AdvanceAndStep(3001);
  Sent();
  AdvanceAndStep(2001);
  EXPECT_EQ(Sent(),
            (Packets{{0x80, 0xC7}, {0x80, 0xCC}, {0x80, 0xCC, 1}, {0x80, 0xCC, 2}, {0x80, 0xCC, 3}, {0x80, 0xCC, 4}}));
}

TEST_F(ComSession, WriteReportsBecomeLogLines) {
  Open(20);
  // The high half of byte 2 is the slot, with 0 for the main unit, and the low half the kind of
  // report: 0x31 is slot 3, success. Kind 5 is unknown and gets no opening words; module type 9 is
  // unknown and leaves the name empty.
  struct Case {
    Bytes packet;
    std::string line;
  } cases[] = {
      {{0x80, 0xCB, 0x00, 0x05, 0x00, 0x01, 0x02, 0x00, 0x10, 0x00, 0x00},
       "Start writing firmware to SAM3S4: version: 2.1.5, length: 4096."},
      {{0x80, 0xCB, 0x31, 0x03, 0x00, 0x02, 0x01, 100, 0, 0, 0, 2},
       "Successfully writed firmware to \xc4\xcb\x37, slot 3: version: 1.2.3, length: 100."},
      {{0x80, 0xCB, 0x22, 0, 0, 0, 0, 1, 0, 0, 0, 9}, "Error writing firmware to , slot 2: version: 0.0.0, length: 1."},
      {{0x80, 0xCB, 0x05, 0, 0, 0, 0, 1, 0, 0, 0}, "SAM3S4: version: 0.0.0, length: 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Inject({c.packet}), Lines{c.line});
  }
  // Ten bytes, one fewer than the shortest reports accepted above.
  EXPECT_TRUE(Inject({{0x80, 0xCB, 0, 0, 0, 0, 0, 0, 0, 0}}).empty());  // L = 9: ignored
}

// Network sessions with a scripted recorder on loopback.
using NetSession = NetRecorderFixture;

TEST_F(NetSession, LoginResponseCoversPasswordAndChallenge) {
  struct Case {
    std::string password;
    Bytes challenge;
    Bytes response;
  } cases[] = {
      {"123456", {0x80, 0x44, 0x11, 0x22, 0x33, 0x44}, {0x80, 0x44, 0x01, 0x07, 0x2E, 0xFE, 0xD7}},
      {"abcdef", {0x80, 0x44, 0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB}, {0x80, 0x44, 0x01, 0xCE, 0x54, 0xA0, 0xA2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    uint16_t local = Connect(c.password);
    Packets sent = Exchange(local, c.challenge);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], c.response);
    // The session token: parameter 0x0056, a value from 1 to 32767.
    ASSERT_EQ(sent[1].size(), 7u);
    EXPECT_EQ(Bytes(sent[1].begin(), sent[1].begin() + 4), (Bytes{0x80, 0x8B, 0x56, 0x00}));
    // Three bytes, low byte first. The value is not fixed in advance, so only its range can be
    // checked.
    uint32_t token = sent[1][4] | sent[1][5] << 8 | sent[1][6] << 16;
    EXPECT_GE(token, 1u);
    EXPECT_LE(token, 32767u);
    Send("DISCONNECT");
    Step();
  }
}

TEST_F(NetSession, TokenEchoCompletesTheLoginAndAWrongParameterDoesNot) {
  // Both rounds send back the right token and differ only in the parameter number, so the number
  // alone decides whether the login completes.
  for (uint8_t parameter : {0x56, 0x57}) {
    SCOPED_TRACE(parameter);
    uint16_t local = Connect("123456");
    Packets sent = Exchange(local, {0x80, 0x44, 1, 2, 3, 4});
    ASSERT_EQ(sent.size(), 2u);
    Bytes echo = {0x80, 0x8A, parameter, 0x00, sent[1][4], sent[1][5], sent[1][6]};
    Exchange(local, echo);
    // Just past the 500 ms login deadline. A completed login has nothing left to expire and the
    // step stays silent.
    Lines lines = AdvanceAndStep(501);
    if (parameter == 0x56) {
      EXPECT_TRUE(lines.empty());
      EXPECT_TRUE(engine.IsConnected());
      Send("DISCONNECT");
      Step();
    } else {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0].rfind("Close network session from ip 127.0.0.1", 0), 0u);
      EXPECT_FALSE(engine.IsConnected());
    }
  }
}

TEST_F(ComSession, ChallengeWithoutAPendingLoginIsIgnored) {
  Open(21);
  // The same packet is answered in the restart test, where RESETDSP1 has started a login. Here
  // none was started.
  EXPECT_TRUE(Inject({{0x80, 0x44, 1, 2, 3, 4}}).empty());
  EXPECT_TRUE(Sent().empty());
}

TEST_F(NetSession, SecondChallengeAfterTheTokenIsIgnored) {
  uint16_t local = Connect("123456");
  Packets sent = Exchange(local, {0x80, 0x44, 1, 2, 3, 4});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(Exchange(local, {0x80, 0x44, 1, 2, 3, 4}).empty());  // phase 2 now: no second response
}

TEST_F(NetSession, SilentBootloaderIsDroppedAtTheSeventhPingExpiry) {
  uint16_t local = Connect("123456");
  Packets sent = Exchange(local, {0x80, 0x44, 1, 2, 3, 4});
  ASSERT_EQ(sent.size(), 2u);
  // Login and list must both be finished first, or their own deadlines would close the session
  // before the pings do.
  Exchange(local, {0x80, 0x8A, 0x56, 0x00, sent[1][4], sent[1][5], sent[1][6]});
  Exchange(local, ListHeader(7, 0));
  Lines lines;
  // Six steps of 501 ms make 3006 ms, enough to publish the list but one expiry short of the
  // limit. The seventh, at 3507 ms, closes the session.
  for (int expiry = 1; expiry <= 6; ++expiry) {
    for (auto& l : AdvanceAndStep(501)) lines.push_back(l);
  }
  // The list was published at 3 s; no ping answer has come.
  EXPECT_EQ(lines, (Lines{"Firmwares list successfully readed!", "@RENEW_LIST"}));
  EXPECT_TRUE(engine.IsConnected());
  lines = AdvanceAndStep(501);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Error ping to bootloader!");
  EXPECT_EQ(lines[1].rfind("Close network session", 0), 0u);
}

TEST_F(NetSession, ListOfASessionThatFailedItsLoginIsNeverPublished) {
  uint16_t local = Connect("123456");
  Exchange(local, ListHeader(7, 0));  // complete before the login expires
  Lines lines = AdvanceAndStep(501);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("Close network session", 0), 0u);
  // Brings the clock to 3501 ms, past the list's 3 s. The header had made the list complete, so
  // only the closed session keeps it from being published.
  EXPECT_TRUE(AdvanceAndStep(3000).empty());
  EXPECT_EQ(engine.firmwareCount, 0u);
}

TEST_F(NetSession, BootOverTheNetworkTimesOutOnlyAfterTheSessionCloses) {
  uint16_t local = Connect("123456");
  Packets sent = Exchange(local, {0x80, 0x44, 1, 2, 3, 4});
  ASSERT_EQ(sent.size(), 2u);
  Exchange(local, {0x80, 0x8A, 0x56, 0x00, sent[1][4], sent[1][5], sent[1][6]});
  Send("BOOT 2");
  Step();
  // On a COM session 501 ms are enough for the boot error. Here 600 ms bring nothing, and the
  // pending boot is reported only when the session ends.
  EXPECT_TRUE(AdvanceAndStep(600).empty());
  Send("DISCONNECT");
  Lines lines = Step();
  EXPECT_EQ(lines.back(), "Error booting firmware!");
}

}  // namespace
