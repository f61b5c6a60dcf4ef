// Sessions over a real pseudo-terminal and real loopback UDP.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "engine_fixture.h"
#include "ferro/crc.h"
#include "link_peers.h"
#include "pty_peer.h"

namespace {

using Lines = std::vector<std::string>;

const Bytes kPing = {0x80, 0xC7};
const Bytes kListRequest = {0x80, 0xC0};
const Bytes kLoginRequest = {0x80, 0x44, 0x00};

// The slot report of a closed session.
const std::string kEmptySlots =
    "@ADVRS:\xd1\xeb\xee\xf2 1: ---\r\n\xd1\xeb\xee\xf2 2: ---\r\n\xd1\xeb\xee\xf2 3: ---\r\n\xd1\xeb\xee\xf2 4: "
    "---\r\n";

// The links run in real time; deadlines wait for the test's clock.
class Sessions : public ClockedEngineFixture {
 protected:
  using ClockedEngineFixture::ClockedEngineFixture;
};

// The cases that move the clock.
class SessionsOnFakeClock : public Sessions {
 protected:
  using Sessions::Sessions;
  // Opens a network session with recorder and takes its greetings, so the
  // engine's socket is bound. Returns the engine's local port.
  uint16_t OpenNetworkSession(UdpPeer& recorder) {
    const uint16_t local = FreeUdpPort();
    Send(NetConnectCommand(recorder.port(), local, "123456"));
    Step();
    recorder.Receive(150);
    return local;
  }
};

TEST_F(Sessions, ComOpenSendsPingThenListRequest) {
  PtyPeer recorder(3);
  Send("CONNECT0003");
  EXPECT_EQ(Step(), (Lines{"Open session at COM3.", "@CONNECTED"}));
  EXPECT_TRUE(engine.IsConnected());
  EXPECT_FALSE(engine.IsNetwork());
  EXPECT_EQ(recorder.Receive(200), (std::vector<Bytes>{kPing, kListRequest}));

  Send("DISCONNECT");
  EXPECT_EQ(Step(), (Lines{"Close session at COM3.", "@STATUS: ", "@DISCONNECTED", kEmptySlots}));
  Send("DISCONNECT");
  EXPECT_TRUE(Step().empty());
}

TEST_F(Sessions, NewConnectClosesTheOpenSessionFirst) {
  PtyPeer com3(3), com5(5);
  Send("CONNECT0003");
  Step();
  Send("CONNECT0005");
  EXPECT_EQ(Step(), (Lines{"Close session at COM3.", "@STATUS: ", "@DISCONNECTED", kEmptySlots, "Open session at COM5.",
                           "@CONNECTED"}));
  // The bare form reopens the last numbered port.
  Send("DISCONNECT");
  Send("CONNECT");
  Lines lines = Step();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.end()[-2], "Open session at COM5.");
}

TEST_F(Sessions, PortThatDoesNotOpenStaysDisconnected) {
  Send("CONNECT0150");
  EXPECT_EQ(Step(), Lines{"Error open COM150"});
  EXPECT_FALSE(engine.IsConnected());
}

TEST_F(Sessions, DamagedFrameIsLoggedWithItsBytesKindAndCrc) {
  PtyPeer recorder(4);
  Send("CONNECT0004");
  Step();
  Bytes frame = PtyPeer::Frame({0x80, 0xC7});  // 80 c7, CRC, flag
  frame[1] ^= 0x01;                            // 80 c6 now
  ASSERT_TRUE(recorder.SendBytesTo(engine.InputDescriptor(), frame));
  const Lines lines = Step();
  ASSERT_EQ(lines.size(), 1u);
  // The CRC the engine computed over 80 c6, low byte first.
  uint16_t crc = ferro::Crc16(std::vector<uint8_t>{0x80, 0xC6}.data(), 2, 0);
  char expected[128];
  std::snprintf(expected, sizeof expected, "Error packet: +\"80 c6 %02x %02x \"! ErrorKind = 2, ErrorCRC = %02x %02x !",
                frame[2], frame[3], crc & 0xFF, crc >> 8);
  EXPECT_EQ(lines[0], expected);
  EXPECT_TRUE(engine.IsConnected());
}

TEST_F(Sessions, ShortAndForeignPacketsAreIgnoredAndTwoPacketsOfOneStepBothHandled) {
  PtyPeer recorder(6);
  Send("CONNECT0006");
  Step();
  const Bytes statusReport = {0x80, 0xB0, 0x00, 0x00};
  Bytes stream;
  for (const Bytes& p : {Bytes{0x80}, Bytes{0x81, 0xB0, 0x00, 0x00}, statusReport, statusReport}) {
    Bytes f = PtyPeer::Frame(p);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  ASSERT_TRUE(recorder.SendBytesTo(engine.InputDescriptor(), stream));
  const std::string status = "@STATUS: \xc2\xe5\xf0\xf1\xe8\xff \xcf\xce:  SAM3S4 0.0.0., SAM3S4(2) 0.0.0.";
  EXPECT_EQ(Step(), (Lines{status, status}));
}

TEST_F(SessionsOnFakeClock, SilentComBootloaderLosesTheListAndTheSession) {
  PtyPeer recorder(7);
  Send("CONNECT0007");
  Step();
  Lines lines;
  for (int t = 0; t < 3000; t += 500) {
    Advance(500);
    for (auto& l : Step()) lines.push_back(l);
  }
  EXPECT_TRUE(lines.empty());  // the list deadline runs out only after 3 s
  Advance(10);
  EXPECT_EQ(Step(), (Lines{"Error reading firmwares list!", "Close session at COM7.", "@STATUS: ", "@DISCONNECTED",
                           kEmptySlots}));
  EXPECT_EQ(engine.listReadFailed, 1);
}

TEST_F(SessionsOnFakeClock, NetworkOpenGreetsLogsInThenGreetsAgainAfter300Ms) {
  UdpPeer recorder;
  const uint16_t local = FreeUdpPort();
  Send(NetConnectCommand(recorder.port(), local, "123456"));
  EXPECT_EQ(Step(), (Lines{"Open network session from ip 127.0.0.1, local port " + std::to_string(local) +
                               ", remote port " + std::to_string(recorder.port()),
                           "@CONNECTED"}));
  const Bytes greeting = {0x81, uint8_t(local), uint8_t(local >> 8)};
  EXPECT_EQ(recorder.Receive(300), (std::vector<Bytes>{greeting, greeting, greeting, kLoginRequest}));
  EXPECT_EQ(recorder.lastSenderPort(), local);

  Advance(301);
  EXPECT_TRUE(Step().empty());
  // The silent recorder is asked again for a challenge before the greeting.
  EXPECT_EQ(recorder.Receive(300),
            (std::vector<Bytes>{kLoginRequest, greeting, greeting, greeting, kPing, kListRequest}));

  // No login answer: the session ends 500 ms after the login request.
  Advance(200);
  const Bytes close = {0x82, uint8_t(local), uint8_t(local >> 8)};
  EXPECT_EQ(Step(), (Lines{"Close network session from ip 127.0.0.1, local port " + std::to_string(local) +
                               ", remote port " + std::to_string(recorder.port()),
                           "@STATUS: ", "@DISCONNECTED", kEmptySlots}));
  EXPECT_EQ(recorder.Receive(300), (std::vector<Bytes>{close, close, close}));
}

// A session without loss, stepped every 10 ms of the test clock as a front
// end steps it, against a recorder that answers at once: every request goes
// out once, and the datagrams and lines are those of the timeline (greeting
// and login at once, greeting, ping and list at 300 ms, a ping every 500 ms,
// the list published at 3 s). Nothing is asked again without a loss.
TEST_F(SessionsOnFakeClock, LosslessSessionSendsEachRequestOnce) {
  UdpPeer recorder;
  const uint16_t local = FreeUdpPort();
  Lines lines;
  std::vector<Bytes> sent;
  int now = 0;
  auto step = [&] {
    for (auto& l : Step()) lines.push_back(l);
    for (auto& d : recorder.Receive(3)) sent.push_back(d);
  };
  auto stepUntil = [&](int ms) {
    while (now < ms) {
      Advance(10);
      now += 10;
      step();
    }
  };
  // Steps without moving the clock until the engine took the answers.
  auto answer = [&](const std::vector<Bytes>& datagrams, const std::function<bool()>& taken) {
    for (const Bytes& d : datagrams) recorder.SendTo(local, d);
    for (int i = 0; i < 400 && !taken(); ++i) {
      testsupport::Signalled(engine.InputDescriptor(), std::chrono::milliseconds(5));
      step();
    }
    ASSERT_TRUE(taken());
  };

  Send(NetConnectCommand(recorder.port(), local, "123456"));
  step();
  answer({}, [&] { return sent.size() >= 4; });  // the greetings came: the engine's socket is bound
  answer({{0x80, 0x44, 1, 2, 3, 4, 5, 6, 7, 8}}, [&] { return sent.size() >= 6; });
  ASSERT_EQ(sent[5].size(), 7u);
  answer({{0x80, 0x8A, 0x56, 0x00, sent[5][4], sent[5][5], sent[5][6]}},
         [&] { return engine.outcome(EngineJob::kLogin).state == OutcomeState::kSucceeded; });
  stepUntil(310);
  const std::string tags = std::string("SYSTEM=A") + '\0' + '\0';
  Bytes chunk = {0x80, 0xC1, 0, 0, 1, 3, 0, 0, 1, 0x40, 0, 0, 0};
  chunk.insert(chunk.end(), tags.begin(), tags.end());
  answer({{0x80, 0xC0, 0x12, 0x34, 0, 0, 0, 0, 1, 4}, chunk}, [&] { return engine.ListReceived(); });
  stepUntil(3010);
  for (auto& d : recorder.Receive(200)) sent.push_back(d);

  const Bytes greeting = {0x81, uint8_t(local), uint8_t(local >> 8)};
  std::vector<Bytes> expected = {greeting, greeting, greeting, kLoginRequest, sent[4],     sent[5],
                                 greeting, greeting, greeting, kPing,         kListRequest};
  for (int i = 0; i < 5; ++i) expected.push_back(kPing);  // at 510, 1020, 1530, 2040 and 2550 ms
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(Bytes(sent[4].begin(), sent[4].begin() + 3), (Bytes{0x80, 0x44, 0x01}));
  EXPECT_EQ(Bytes(sent[5].begin(), sent[5].begin() + 4), (Bytes{0x80, 0x8B, 0x56, 0x00}));
  EXPECT_EQ(lines, (Lines{"Open network session from ip 127.0.0.1, local port " + std::to_string(local) +
                              ", remote port " + std::to_string(recorder.port()),
                          "@CONNECTED", "Firmwares list successfully readed!", "@RENEW_LIST"}));
  EXPECT_EQ(engine.firmwareCount, 1u);
  EXPECT_EQ(engine.GetFirmwareVersion(0), "1.0.3");
}

// With the UDP thread in the test's hands, to see how much it has queued.
class SessionsOnWatchedQueue : public SessionsOnFakeClock {
 protected:
  // The engine's own link, of its own sizes.
  SessionsOnWatchedQueue() : SessionsOnWatchedQueue(new ferro::TUDPThread(0, 8192, 65536, 65536)) {}
  // Waits (generously: slow under the sanitizers) until the UDP thread's
  // queue holds that many datagrams of that many bytes in all.
  bool AwaitQueued(size_t datagrams, size_t bytes) {
    const uint32_t want = uint32_t(datagrams * ferro::TUDPThread::kRecordHeaderSize + bytes);
    return testsupport::WaitFor([&] { return queue_->ReceiveQueued() >= want; }, std::chrono::seconds(10));
  }

 private:
  explicit SessionsOnWatchedQueue(ferro::TUDPThread* udp)
      : SessionsOnFakeClock(std::make_unique<ferro::TComPort>(), std::unique_ptr<ferro::TUDPThread>(udp)),
        queue_(udp) {}
  const ferro::TUDPThread* queue_;
};

TEST_F(SessionsOnWatchedQueue, DatagramsFromAnotherAddressAreDropped) {
  UdpPeer recorder("127.0.0.1"), stranger("127.0.0.2");
  const uint16_t local = OpenNetworkSession(recorder);
  const Bytes statusReport = {0x80, 0xB0, 0x00, 0x00};
  stranger.SendTo(local, statusReport);
  recorder.SendTo(local, statusReport);
  ASSERT_TRUE(AwaitQueued(2, 8)) << "both came in";
  const Lines lines = Step();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("@STATUS", 0) == 0; }),
            1);
}

TEST_F(SessionsOnWatchedQueue, EmptyDatagramsFromAnyoneDoNotHideTheRecordersPackets) {
  UdpPeer recorder("127.0.0.1"), stranger("127.0.0.2");
  const uint16_t local = OpenNetworkSession(recorder);
  // Each of them used to end the step as if the queue were empty.
  // Few enough for the socket's own buffer, should the UDP thread be slow to read.
  for (int i = 0; i < 100; ++i) {
    stranger.SendTo(local, {});
    recorder.SendTo(local, {});
  }
  recorder.SendTo(local, {0x80, 0xB0, 0x00, 0x00});
  ASSERT_TRUE(AwaitQueued(201, 4)) << "the UDP thread queued every datagram";
  const Lines lines = Step();
  ASSERT_EQ(lines.size(), 1u) << "one step takes the report behind 200 empty datagrams";
  EXPECT_EQ(lines[0].rfind("@STATUS: ", 0), 0u);
  EXPECT_TRUE(engine.IsConnected());
}

TEST_F(SessionsOnWatchedQueue, OversizedDatagramIsDroppedAloneAndTheAnswerBehindItIsTaken) {
  UdpPeer recorder;
  const uint16_t local = OpenNetworkSession(recorder);
  const Bytes statusReport = {0x80, 0xB0, 0x00, 0x00};
  recorder.SendTo(local, Bytes(600, 0x80));
  recorder.SendTo(local, statusReport);
  ASSERT_TRUE(AwaitQueued(2, 604)) << "both came in";
  const Lines lines = Step();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("@STATUS: ", 0), 0u);
  EXPECT_TRUE(engine.IsConnected());
}

}  // namespace
