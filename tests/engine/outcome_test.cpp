// Each job's typed outcome, read where the front ends read it (outcome()),
// against the same real links as the line tests: a pty for COM sessions,
// loopback UDP for network ones, deadlines on a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "engine/engine_lines.h"
#include "engine_fixture.h"
#include "link_peers.h"
#include "pty_peer.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/net_recorder_fixture.h"
#include "tests/kit/packets.h"

namespace {

using Lines = std::vector<std::string>;
using Packets = std::vector<Bytes>;

// What a test expects of one job's outcome. A case that leaves code out expects 0, so a stray code
// from the recorder fails it too. The run's serial is not part of it, since it depends on how
// often the job ran before; tests that care compare it themselves.
struct Expected {
  OutcomeState state;
  OutcomeReason reason;
  std::string line;
  uint32_t code = 0;
};

// Uses expectations that do not stop the test, so one call shows each field that differs.
void ExpectOutcome(const BootEngine& engine, EngineJob job, const Expected& e) {
  const EngineOutcome& o = engine.outcome(job);
  EXPECT_EQ(o.state, e.state);
  EXPECT_EQ(o.reason, e.reason);
  EXPECT_EQ(o.line, e.line);
  EXPECT_EQ(o.code, e.code);
}

// Writes a header with the tags a write needs, then imageBytes of filler. The name is fixed: a
// second call in the same folder replaces the file, and the test with the old copy's name relies
// on "fw.tfw".
std::string GoodFile(fixtures::TempFolder& folder, size_t imageBytes) {
  return folder.Write(
      "fw.tfw", fixtures::Concat(
                    fixtures::HeaderOf({{"SYSTEM", "DSP"}, {"PROGRAM", "Main"}, {"CRC", "1234"}, {"VRS", "02010005"}}),
                    std::vector<uint8_t>(imageBytes, 0x5A)));
}

using Outcomes = ClockedEngineFixture;

TEST_F(Outcomes, NoJobHasRunInAFreshEngine) {
  // Walks the jobs by number, which needs their values to run from 0 to kEngineJobCount - 1
  // without gaps. Serial 0 means the job has not run; its first run gets 1.
  for (unsigned i = 0; i < kEngineJobCount; ++i) {
    const EngineOutcome& o = engine.outcome(static_cast<EngineJob>(i));
    EXPECT_EQ(o.state, OutcomeState::kNone);
    EXPECT_EQ(o.serial, 0u);
    EXPECT_TRUE(o.line.empty());
  }
}

TEST_F(Outcomes, CommandsThatFailAtOnceEndTheirRunWithTheirLine) {
  struct Case {
    std::string command;
    EngineJob job;
    Expected expected;
  } cases[] = {
      {"ERASE 1",
       EngineJob::kErase,
       {OutcomeState::kFailed, OutcomeReason::kNotAllowed, engine_lines::kEraseDisconnected}},
      {"BOOT 1",
       EngineJob::kBoot,
       {OutcomeState::kFailed, OutcomeReason::kNotAllowed, engine_lines::kBootDisconnected}},
      {"RESETDSP1",
       EngineJob::kRestart,
       {OutcomeState::kFailed, OutcomeReason::kNotAllowed, engine_lines::kResetDisconnected}},
      {"CONNECT0150", EngineJob::kSession, {OutcomeState::kFailed, OutcomeReason::kOpenFailed, "Error open COM150"}},
      {"FWWRITE /nonexistent/fw.tfw",
       EngineJob::kWrite,
       {OutcomeState::kFailed, OutcomeReason::kFileRejected, "Error open file: /nonexistent/fw.tfw!",
        static_cast<uint32_t>(FileFault::kCannotOpen)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    for (uint32_t run = 1; run <= 2; ++run) {
      Send(c.command);
      const Lines lines = Step();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), c.expected.line);
      ExpectOutcome(engine, c.job, c.expected);
      EXPECT_EQ(engine.outcome(c.job).serial, run);
    }
  }
}

TEST_F(Outcomes, WriteRunsUntilItsLineAndASecondWriteIsRefusedAsItsOwnRun) {
  fixtures::TempFolder folder;
  const std::string path = GoodFile(folder, 10);
  Send("FWWRITE " + path);
  Step();
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).state, OutcomeState::kRunning);
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).serial, 1u);
  Send("FWWRITE " + path);
  Step();
  // An outcome describes the latest run. The refused command became run 2, so its refusal is what
  // shows here, although the first write had not ended.
  ExpectOutcome(engine, EngineJob::kWrite,
                {OutcomeState::kFailed, OutcomeReason::kNotAllowed, engine_lines::kWriteAlreadyStarted});
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).serial, 2u);
  // Disconnected, nothing answers the start.
  AdvanceAndStep(501);
  // The first write's start deadline has passed by now, so this command is accepted as run 3
  // instead of being refused as the second was.
  Send("FWWRITE " + path);
  Step();
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).serial, 3u);
  AdvanceAndStep(501);
  ExpectOutcome(engine, EngineJob::kWrite,
                {OutcomeState::kFailed, OutcomeReason::kNoAnswer, engine_lines::kWriteStartTimeout});
}

// A COM session on a pty whose recorder the test plays.
class ComOutcomes : public ClockedEngineFixture {
 protected:
  void Open(unsigned n) {
    recorder.reset(new PtyPeer(n));
    Send("CONNECT00" + std::to_string(n));
    Step();
    ASSERT_TRUE(engine.IsConnected());
    recorder->Receive(50);
  }
  Lines Inject(const Bytes& packet) {
    EXPECT_TRUE(recorder->SendPacketsTo(engine.InputDescriptor(), {packet}));
    return Step();
  }
  // The list read of the open, completed with an empty list.
  void ListEmpty() {
    Inject(kit::ListHeader(1, 0));
    AdvanceAndStep(3001);
  }
  // The token of the write start request the engine just sent.
  uint8_t WriteToken() {
    for (const Bytes& p : recorder->Receive(50))
      if (p.size() == 11 && p[1] == 0xC4) return p[10];
    ADD_FAILURE() << "no write start request";
    return 0;
  }

  // Null until Open has run, so Inject and WriteToken may be used only after it.
  std::unique_ptr<PtyPeer> recorder;
};

TEST_F(ComOutcomes, ListReadSucceedsOrTimesOutAndTheSessionEndsClosed) {
  Open(61);
  EXPECT_EQ(engine.outcome(EngineJob::kSession).state, OutcomeState::kRunning);
  EXPECT_EQ(engine.outcome(EngineJob::kList).state, OutcomeState::kRunning);
  ListEmpty();
  ExpectOutcome(engine, EngineJob::kList, {OutcomeState::kSucceeded, OutcomeReason::kNone, engine_lines::kListRead});

  // The erase's answer asks for a fresh list, which this time never completes.
  Send("ERASE 2");
  Step();
  Inject({0x80, 0xC8, 2});
  EXPECT_EQ(engine.outcome(EngineJob::kList).serial, 2u);
  Inject(kit::ListHeader(1, 1));
  AdvanceAndStep(3001);
  ExpectOutcome(engine, EngineJob::kList, {OutcomeState::kFailed, OutcomeReason::kTimeout, engine_lines::kListFailed});
  ExpectOutcome(engine, EngineJob::kSession,
                {OutcomeState::kFailed, OutcomeReason::kSessionClosed, "Close session at COM61."});
}

TEST_F(ComOutcomes, EraseAndBootEndByAnswerRefusalOrTimeout) {
  Open(62);
  ListEmpty();
  struct Case {
    const char* name;
    std::string command;
    std::optional<Bytes> answer;
    EngineJob job;
    Expected expected;
  } cases[] = {
      {"erased",
       "ERASE 1",
       Bytes{0x80, 0xC8, 1},
       EngineJob::kErase,
       {OutcomeState::kSucceeded, OutcomeReason::kNone, engine_lines::kErased}},
      {"erase unanswered",
       "ERASE 1",
       std::nullopt,
       EngineJob::kErase,
       {OutcomeState::kFailed, OutcomeReason::kTimeout, engine_lines::kEraseFailed}},
      {"booted",
       "BOOT 3",
       Bytes{0x80, 0xC6, 3},
       EngineJob::kBoot,
       {OutcomeState::kSucceeded, OutcomeReason::kNone, engine_lines::kBooted}},
      {"boot refused",
       "BOOT 3",
       Bytes{0x80, 0xC9, 3, 7},
       EngineJob::kBoot,
       {OutcomeState::kFailed, OutcomeReason::kRefused, "Error firmware boot: error 7!", 7}},
      {"boot unanswered",
       "BOOT 3",
       std::nullopt,
       EngineJob::kBoot,
       {OutcomeState::kFailed, OutcomeReason::kTimeout, engine_lines::kBootFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inject({0x80, 0xC7});  // the ping's answer keeps the session open
    const uint32_t serial = engine.outcome(c.job).serial;
    Send(c.command);
    Step();
    EXPECT_EQ(engine.outcome(c.job).state, OutcomeState::kRunning);
    EXPECT_EQ(engine.outcome(c.job).serial, serial + 1);
    if (c.answer) Inject(*c.answer);
    AdvanceAndStep(501);
    ExpectOutcome(engine, c.job, c.expected);
    // The erase's fresh list, so that the session stays open.
    Inject(kit::ListHeader(1, 0));
    AdvanceAndStep(3001);
  }
}

TEST_F(ComOutcomes, SecondEraseIsRefusedAndAClosedSessionEndsTheRunningOnes) {
  Open(63);
  ListEmpty();
  Send("ERASE 1");
  Step();
  // The first erase is still waiting for its answer, so this one is refused. The refusal becomes
  // run 2 and takes the place of run 1 in the outcome.
  Send("ERASE 2");
  Step();
  ExpectOutcome(engine, EngineJob::kErase,
                {OutcomeState::kFailed, OutcomeReason::kNotAllowed, engine_lines::kEraseTwice});
  EXPECT_EQ(engine.outcome(EngineJob::kErase).serial, 2u);

  // Both commands are queued before a single step, so the boot is started and still unanswered
  // when the disconnect closes the session.
  Send("BOOT 1");
  Send("DISCONNECT");
  Step();
  // Erase is left out: its latest run had already ended with the refusal, and closing the session
  // does not end it again.
  for (EngineJob job : {EngineJob::kBoot, EngineJob::kSession})
    ExpectOutcome(engine, job, {OutcomeState::kFailed, OutcomeReason::kSessionClosed, "Close session at COM63."});
  // The boot's own deadline still writes its line later; the first end stands.
  EXPECT_EQ(AdvanceAndStep(501), (Lines{engine_lines::kEraseFailed, engine_lines::kBootFailed}));
  EXPECT_EQ(engine.outcome(EngineJob::kBoot).reason, OutcomeReason::kSessionClosed);
  // The refused erase's run had ended already: the late line changes nothing.
  EXPECT_EQ(engine.outcome(EngineJob::kErase).reason, OutcomeReason::kNotAllowed);
}

TEST_F(ComOutcomes, WriteStartRefusalsCarryStatusAndReason) {
  struct Case {
    uint8_t status, reason;
    std::string line;
  } cases[] = {
      {0, 2, engine_lines::kNoFreeSpace},
      {0, 6, engine_lines::kTooManyFiles},
      {0, 9, "Error start writing firmware on disk: unknown error 9!"},
      {1, 0, engine_lines::kAlreadyWritingOnDisk},
  };
  Open(64);
  ListEmpty();
  fixtures::TempFolder folder;
  const std::string path = GoodFile(folder, 10);
  // A refusal ends the write, which is why the next case can send FWWRITE again on the same
  // session.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Send("FWWRITE " + path);
    Step();
    const uint8_t token = WriteToken();
    // The answer carries status, reason and then the token of the request it belongs to, so the
    // token is read anew for each case.
    Inject({0x80, 0xC5, c.status, c.reason, token});
    // The code packs both bytes, status above reason: status 0 with reason 9 gives 9, and status 1
    // with reason 0 gives 256.
    ExpectOutcome(engine, EngineJob::kWrite,
                  {OutcomeState::kFailed, OutcomeReason::kRefused, c.line, uint32_t(c.status) << 8 | c.reason});
  }
}

TEST_F(ComOutcomes, LostPingsFailTheSessionWithNoAnswer) {
  Open(65);
  ListEmpty();
  // The list's deadline was the first expiry; the seventh drops the session.
  for (int expiry = 2; expiry <= 6; ++expiry) AdvanceAndStep(501);
  EXPECT_EQ(engine.outcome(EngineJob::kSession).state, OutcomeState::kRunning);
  AdvanceAndStep(501);
  ExpectOutcome(engine, EngineJob::kSession,
                {OutcomeState::kFailed, OutcomeReason::kNoAnswer, engine_lines::kPingLost});
}

// The network login against a UDP peer that plays the recorder.
using LoginOutcomes = NetRecorderFixture;

TEST_F(LoginOutcomes, DeadlineTellsAMissingChallengeFromAMissingToken) {
  struct Case {
    const char* name;
    bool challenge;
    bool echo;
    Expected expected;
  } cases[] = {
      {"no challenge", false, false, {OutcomeState::kFailed, OutcomeReason::kNoAnswer, ""}},
      {"no token", true, false, {OutcomeState::kFailed, OutcomeReason::kNoToken, ""}},
      {"token echoed", true, true, {OutcomeState::kSucceeded, OutcomeReason::kNone, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t local = Connect();
    EXPECT_EQ(engine.outcome(EngineJob::kLogin).state, OutcomeState::kRunning);
    if (c.challenge) {
      // The recorder's challenge is answered with two packets: the response to it and the write of
      // a token. The size is asserted because the echo reads from the second.
      const Packets sent = Exchange(local, {0x80, 0x44, 1, 2, 3, 4});
      ASSERT_EQ(sent.size(), 2u);
      // Packets start with 0x80 here, so the token sits in bytes 4 to 6 of the write. Sending
      // those three bytes back completes the login.
      if (c.echo) Exchange(local, {0x80, 0x8A, 0x56, 0x00, sent[1][4], sent[1][5], sent[1][6]});
    }
    // Runs in the echoed case as well, where it shows that a finished login no longer has a
    // deadline that could close the session.
    AdvanceAndStep(501);
    ExpectOutcome(engine, EngineJob::kLogin, c.expected);
    EXPECT_EQ(engine.IsConnected(), c.echo);
    if (!c.echo) {
      EXPECT_EQ(engine.outcome(EngineJob::kSession).reason, OutcomeReason::kSessionClosed);
    }
    // Closes the session that the echoed case leaves open, so that each case connects afresh.
    Send("DISCONNECT");
    Step();
  }
}

TEST_F(LoginOutcomes, RestartSucceedsWhenItsRequestGoesOutOrFindsNoAnswer) {
  const uint16_t local = Connect();
  const Packets sent = Exchange(local, {0x80, 0x44, 1, 2, 3, 4});
  ASSERT_EQ(sent.size(), 2u);
  // Completes the login before the restart, so the later challenge is taken for the restart and
  // not for the session.
  Exchange(local, {0x80, 0x8A, 0x56, 0x00, sent[1][4], sent[1][5], sent[1][6]});

  Send("RESETDSP1");
  Step();
  EXPECT_EQ(engine.outcome(EngineJob::kRestart).state, OutcomeState::kRunning);
  AdvanceAndStep(501);
  ExpectOutcome(engine, EngineJob::kRestart, {OutcomeState::kFailed, OutcomeReason::kNoAnswer, ""});

  // The restart that found no answer left the session open, so a second one can start without a
  // new connect.
  Send("RESETDSP1");
  Step();
  // Drains the request this restart sent, so that the exchange below collects mainly what the
  // challenge brings about.
  recorder.Receive(50);
  Packets restart = Exchange(local, {0x80, 0x44, 5, 6, 7, 8});
  // The UDP thread sends on its own time: pings and login requests of the
  // steps before may come late, in among them. The challenge's answer and the
  // restart request are what count here.
  restart.erase(std::remove_if(restart.begin(), restart.end(),
                               [](const std::vector<uint8_t>& p) {
                                 // The size test comes first, as it guards the two reads after it.
                                 // Kept are 0xCA, the restart request, and 0x44 0x01, the
                                 // challenge's answer; a login request, 0x44 0x00, is dropped.
                                 return p.size() < 3 || !(p[1] == 0xCA || (p[1] == 0x44 && p[2] == 0x01));
                               }),
                restart.end());
  ASSERT_EQ(restart.size(), 2u);
  EXPECT_EQ(restart[1][1], 0xCA);
  ExpectOutcome(engine, EngineJob::kRestart, {OutcomeState::kSucceeded, OutcomeReason::kNone, ""});
  EXPECT_EQ(engine.outcome(EngineJob::kRestart).serial, 2u);
}

TEST_F(LoginOutcomes, NetworkWriteRunsBesideAFileOfTheOldCopysNameAndLeavesItAlone) {
  fixtures::TempFolder folder;
  const std::string path = GoodFile(folder, 10);
  const std::vector<uint8_t> theirs = {1, 2, 3};
  // Stands for someone else's file. The engine's copy has six more characters before ".temp", so
  // the two names cannot meet.
  folder.Write("fw.tfw.temp", theirs);
  Connect();
  Send("FWWRITE " + path);
  const Lines lines = Step();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).state, OutcomeState::kRunning);
  // Three files: the firmware, the foreign file and the engine's copy, which exists while the
  // write runs.
  EXPECT_EQ(folder.List().size(), 3u);
  // The session's end ends the write; the engine's own copy goes with it.
  engine.CloseSession();
  Step();
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).reason, OutcomeReason::kSessionClosed);
  // Comparing the bytes as well as the names shows that the foreign file was neither removed nor
  // overwritten.
  EXPECT_EQ(fixtures::ReadAll(folder.Path("fw.tfw.temp")), theirs);
  EXPECT_EQ(folder.List(), (std::vector<std::string>{"fw.tfw", "fw.tfw.temp"}));
}

}  // namespace
