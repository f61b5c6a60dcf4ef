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
