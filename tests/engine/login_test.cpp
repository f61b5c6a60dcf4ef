// The login on its own, on a clock the test moves: its phases, what each
// packet sends, and what the deadline does in each phase.
#include "engine/login.h"

#include <gtest/gtest.h>

#include "recording_services.h"

namespace {

const Bytes kChallenge = {0x44, 0x11, 0x22, 0x33, 0x44};

class LoginTest : public ::testing::Test {
 protected:
  // "NETCONNECT": the login begins and its request goes out.
  void BeginSession() {
    std::string password = "123456";
    login.BeginSessionLogin(password);
    EXPECT_EQ(password, "");
    login.Start();
    EXPECT_EQ(services.TakePackets(), (std::vector<Bytes>{{0x44, 0x00}}));
  }
  // The token the engine wrote, from its parameter write.
  Bytes TokenEcho(const Bytes& write) { return {0x8A, 0x56, 0x00, write[3], write[4], write[5]}; }

  ScopedTestClock clock;
  RecordingServices services;
  Login login{services};
};

TEST_F(LoginTest, ChallengeThenTokenEchoCompletesTheSessionLogin) {
  BeginSession();
  EXPECT_EQ(login.phase(), LoginPhase::kChallenge);
  EXPECT_FALSE(login.OnChallenge(kChallenge.data(), kChallenge.size()));
  const std::vector<Bytes> sent = services.TakePackets();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{0x44, 0x01, 0x07, 0x2E, 0xFE, 0xD7}));  // the default seed, "123456", 11 22 33 44
  EXPECT_EQ(login.phase(), LoginPhase::kToken);
  // A second challenge in the token phase is not answered.
  EXPECT_FALSE(login.OnChallenge(kChallenge.data(), kChallenge.size()));
  EXPECT_TRUE(services.TakePackets().empty());
  // A wrong value is no echo.
  Bytes wrong = TokenEcho(sent[1]);
  wrong[3] ^= 1;
  login.OnParameterAnswer(wrong.data());
  EXPECT_EQ(login.phase(), LoginPhase::kToken);
  login.OnParameterAnswer(TokenEcho(sent[1]).data());
  EXPECT_EQ(login.phase(), LoginPhase::kIdle);
  EXPECT_EQ(services.board.Get(EngineJob::kLogin).state, OutcomeState::kSucceeded);
  clock.AdvanceMs(Login::kLoginMs + 1);
  EXPECT_FALSE(login.StepDeadline());
}

TEST_F(LoginTest, DeadlineInEachPhaseEndsTheLoginAndClosesItsSession) {
  struct Case {
    const char* name;
    bool challenge;
    OutcomeReason reason;
  } cases[] = {
      {"challenge phase", false, OutcomeReason::kNoAnswer},
      {"token phase", true, OutcomeReason::kNoToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BeginSession();
    if (c.challenge) login.OnChallenge(kChallenge.data(), kChallenge.size());
    // The token phase has its own 500 ms from the challenge on.
    clock.AdvanceMs(Login::kLoginMs);
    EXPECT_FALSE(login.StepDeadline());
    clock.AdvanceMs(1);
    EXPECT_TRUE(login.StepDeadline());
    EXPECT_EQ(login.phase(), LoginPhase::kIdle);
    EXPECT_EQ(services.board.Get(EngineJob::kLogin).reason, c.reason);
    EXPECT_TRUE(services.TakeLines().empty());  // the session's close says it
    services.TakePackets();
  }
}

// A lost datagram of the session's login is made up for by asking again for a
// challenge, every 100 ms of silence, within the login's own deadline: each
// challenge is answered with the response and the token drawn first.
TEST_F(LoginTest, ALostDatagramIsAskedForAgainWithinTheSameDeadline) {
  const Bytes kSecond = {0x44, 0x55, 0x66, 0x77, 0x88};
  const Bytes kRequest = {0x44, 0x00};
  struct Case {
    const char* name;
    bool firstChallengeCame;  // false: the request or its challenge was lost
  } cases[] = {
      {"the challenge lost", false},
      {"the response, the token or its echo lost", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BeginSession();
    Bytes token;
    if (c.firstChallengeCame) {
      login.OnChallenge(kChallenge.data(), kChallenge.size());
      token = services.TakePackets().at(1);
    }
    clock.AdvanceMs(Login::kAskAgainMs);
    EXPECT_FALSE(login.StepDeadline());
    EXPECT_TRUE(services.TakePackets().empty()) << "not before 100 ms of silence";
    clock.AdvanceMs(1);
    EXPECT_FALSE(login.StepDeadline());
    EXPECT_EQ(services.TakePackets(), std::vector<Bytes>{kRequest});
    // The new request's challenge: answered, with the token of the first one.
    login.OnChallenge(kSecond.data(), kSecond.size());
    const std::vector<Bytes> sent = services.TakePackets();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][0], 0x44);
    EXPECT_EQ(sent[0][1], 0x01);
    if (c.firstChallengeCame) {
      EXPECT_EQ(sent[1], token);
    }
    login.OnParameterAnswer(TokenEcho(sent[1]).data());
    EXPECT_EQ(login.phase(), LoginPhase::kIdle);
    EXPECT_EQ(services.board.Get(EngineJob::kLogin).state, OutcomeState::kSucceeded);
    clock.AdvanceMs(Login::kLoginMs * 2);
    EXPECT_FALSE(login.StepDeadline());
    EXPECT_TRUE(services.TakePackets().empty()) << "a completed login asks nothing more";
  }
}

// Asking again never moves the deadline: a recorder that stays silent still
// ends the login 500 ms after its request, and one whose echo never comes
// 500 ms after its first challenge, as without loss.
TEST_F(LoginTest, AskingAgainKeepsTheLoginsDeadline) {
  const Bytes kRequest = {0x44, 0x00};
  // Silent, stepped every 10 ms: the request at 0, then at 110, 220, 330 and 440 ms.
  BeginSession();
  std::vector<Bytes> again;
  for (int ms = 0; ms < Login::kLoginMs; ms += 10) {
    clock.AdvanceMs(10);
    EXPECT_FALSE(login.StepDeadline()) << ms;
    for (Bytes& p : services.TakePackets()) again.push_back(p);
  }
  EXPECT_EQ(again, (std::vector<Bytes>{kRequest, kRequest, kRequest, kRequest}));
  clock.AdvanceMs(1);
  EXPECT_TRUE(login.StepDeadline());
  EXPECT_EQ(services.board.Get(EngineJob::kLogin).reason, OutcomeReason::kNoAnswer);
  clock.AdvanceMs(Login::kLoginMs);
  EXPECT_FALSE(login.StepDeadline());
  EXPECT_TRUE(services.TakePackets().empty());

  // The challenge came, the echo never does; later challenges are answered
  // but the deadline stays 500 ms after the first.
  BeginSession();
  login.OnChallenge(kChallenge.data(), kChallenge.size());
  services.TakePackets();
  clock.AdvanceMs(Login::kAskAgainMs + 1);
  login.StepDeadline();
  EXPECT_EQ(services.TakePackets(), std::vector<Bytes>{kRequest});
  login.OnChallenge(kChallenge.data(), kChallenge.size());
  EXPECT_EQ(services.TakePackets().size(), 2u);
  clock.AdvanceMs(Login::kLoginMs - Login::kAskAgainMs - 1);
  EXPECT_FALSE(login.StepDeadline());
  services.TakePackets();
  clock.AdvanceMs(1);
  EXPECT_TRUE(login.StepDeadline());
  EXPECT_EQ(services.board.Get(EngineJob::kLogin).reason, OutcomeReason::kNoToken);
}

TEST_F(LoginTest, RestartRidesOnTheChallengeAndItsDeadlineClosesNothing) {
  login.BeginRestart();
  login.Start();
  clock.AdvanceMs(Login::kLoginMs + 1);
  EXPECT_FALSE(login.StepDeadline());
  EXPECT_EQ(services.board.Get(EngineJob::kRestart).reason, OutcomeReason::kNoAnswer);
  // No restart pending: a challenge is not answered.
  login.Start();
  services.TakePackets();
  EXPECT_FALSE(login.OnChallenge(kChallenge.data(), kChallenge.size()));
  EXPECT_TRUE(services.TakePackets().empty());

  login.BeginRestart();
  login.Start();
  services.TakePackets();
  EXPECT_TRUE(login.OnChallenge(kChallenge.data(), kChallenge.size()));
  EXPECT_EQ(login.phase(), LoginPhase::kIdle);
  login.SendRestart(0x1234);
  const std::vector<Bytes> sent = services.TakePackets();
  ASSERT_EQ(sent.size(), 2u);  // the response, then the restart request
  ASSERT_EQ(sent[1].size(), 21u);
  EXPECT_EQ(Bytes(sent[1].begin(), sent[1].begin() + 3), (Bytes{0xCA, 0x34, 0x12}));
  EXPECT_EQ(services.board.Get(EngineJob::kRestart).state, OutcomeState::kSucceeded);
}

}  // namespace
