// The file sender against a scripted receiver on real loopback UDP.
#include <boost/date_time/posix_time/posix_time.hpp>
#include <regex>
#include <set>

#include "sender_fixture.h"
#include "udpsend/send_log.h"

namespace {

using namespace sendertest;
using UdpSend::UdpSender;

class SenderTest : public ::testing::Test {
 protected:
  // Accepts the start and takes the first burst of four packets.
  std::vector<Data> StartAndTakeBurst(uint8_t session, size_t packets = 4) {
    rx.ConfirmStart(session);
    std::vector<Data> burst;
    for (size_t i = 0; i < packets; ++i) {
      Data d;
      if (!rx.ReceiveData(&d, 1000ms)) break;
      burst.push_back(d);
    }
    EXPECT_EQ(burst.size(), packets);
    return burst;
  }

  ScriptedReceiver rx;
  TempFolder dir;
};

std::vector<Clock::time_point> SendsOf(const std::vector<Data>& all, uint32_t offset) {
  std::vector<Clock::time_point> at;
  for (const Data& d : all)
    if (d.offset == offset) at.push_back(d.at);
  return at;
}

long Ms(Clock::duration d) { return long(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

TEST_F(SenderTest, FileThatCannotBeOpenedEndsWithCode1AndSendsNothing) {
  for (const std::string& path : {(dir.Path() / "missing.tfw").string(), dir.Path().string()}) {
    SCOPED_TRACE(path);
    auto s = StartSender(rx.Port(), path);
    ASSERT_TRUE(FinishWithin(*s, 2000ms));
    EXPECT_EQ(s->GetOwnError(), 1u);
    EXPECT_EQ(s->GetOwnErrorText(), "Can't open sended file: " + path + "!");
    EXPECT_EQ(s->GetState(), UdpSender::Failed);
    EXPECT_FALSE(s->IsSuccess());
    EXPECT_EQ(s->GetRemoteError(), 0u);
    EXPECT_EQ(s->GetProgress(), 0u);
  }
  Bytes d;
  EXPECT_FALSE(rx.Receive(&d, 200ms));
}

TEST_F(SenderTest, SilentReceiverEndsWithProceedTimerAfterOneStartDatagram) {
  const auto t0 = Clock::now();
  auto s = StartSender(rx.Port(), dir.File("fw", 1000));
  Bytes start;
  const uint8_t session = rx.AwaitStart(&start);
  // 80 C4, id 11 22 33 44, size 1000 LE, the session byte
  EXPECT_EQ(start, (Bytes{0x80, 0xC4, 0x11, 0x22, 0x33, 0x44, 0xE8, 0x03, 0x00, 0x00, session}));

  ASSERT_TRUE(FinishWithin(*s, 6000ms));
  const long elapsed = Ms(Clock::now() - t0);
  EXPECT_GE(elapsed, 2950);
  EXPECT_LT(elapsed, 4500);
  EXPECT_EQ(s->GetOwnError(), 8u);
  EXPECT_EQ(s->GetOwnErrorText(), "Proceed timer!");
  EXPECT_EQ(s->GetState(), UdpSender::Failed);
  Bytes more;
  EXPECT_FALSE(rx.Receive(&more, 50ms)) << "the start datagram is sent once, and no error report exists";
}

TEST_F(SenderTest, WrongSessionByteAndSecondConfirmationAreIgnored) {
  SenderOptions o;
  o.speed = 2560;  // 100 ms per packet: sessions 400 ms apart
  auto s = StartSender(rx.Port(), dir.File("fw", 2560), o);
  const uint8_t session = rx.AwaitStart();
  rx.ConfirmStart(uint8_t(session ^ 0x01));
  Data d;
  EXPECT_FALSE(rx.ReceiveData(&d, 300ms));

  rx.ConfirmStart(session);
  rx.ConfirmStart(session);  // a second acceptance would begin another session at once
  const auto burst = rx.Collect(250ms);
  ASSERT_EQ(burst.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(burst[i].offset, i * 256);
}

TEST_F(SenderTest, DatagramFromAnotherPortIsIgnored) {
  auto s = StartSender(rx.Port(), dir.File("fw", 1000));
  const uint8_t session = rx.AwaitStart();
  udp::socket other(rx.Io(), udp::endpoint(asio::ip::address_v4::loopback(), 0));
  const Bytes confirm = {0x80, 0xC4, 0, 0, 0, 0, 0, session};
  other.send_to(asio::buffer(confirm), rx.SenderEndpoint());
  Data d;
  EXPECT_FALSE(rx.ReceiveData(&d, 300ms));
  rx.ConfirmStart(session);  // receiving went on
  ASSERT_TRUE(rx.ReceiveData(&d, 1000ms));
  EXPECT_EQ(d.offset, 0u);
}

TEST_F(SenderTest, ThousandByteFileGoesAsFourPacketsAndEndsOnlyOnAnEmptyMask) {
  auto s = StartSender(rx.Port(), dir.File("fw", 1000));
  const auto burst = StartAndTakeBurst(rx.AwaitStart());
  ASSERT_EQ(burst.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(burst[i].offset, i * 256);
    EXPECT_EQ(burst[i].payload, Pattern(i * 256, i < 3 ? 256 : 232));
  }

  // Past the end, but the packet at 512 is missing: no success, a resend.
  rx.ConfirmData(1024, 0x1);
  Data again;
  ASSERT_TRUE(rx.ReceiveData(&again, 1000ms));
  EXPECT_EQ(again.offset, 512u);
  EXPECT_EQ(again.payload, Pattern(512, 256));
  EXPECT_EQ(s->GetConfirmed(), 1024u);
  EXPECT_EQ(s->GetProgress(), 102u);
  EXPECT_FALSE(s->Finished());

  rx.ConfirmData(1024, 0);
  ASSERT_TRUE(FinishWithin(*s, 1000ms));
  EXPECT_TRUE(s->IsSuccess());
  EXPECT_EQ(s->GetState(), UdpSender::Success);
  EXPECT_EQ(s->GetOwnError(), 0u);
  EXPECT_EQ(s->GetOwnErrorText(), "");
  EXPECT_EQ(s->GetConfirmed(), 1024u);
}

TEST_F(SenderTest, ConfirmationOfTheFileSizeSucceedsAndKeepsTheEarlierConfirmed) {
  auto s = StartSender(rx.Port(), dir.File("fw", 1000));
  StartAndTakeBurst(rx.AwaitStart());
  rx.ConfirmData(1000, 0);
  ASSERT_TRUE(FinishWithin(*s, 1000ms));
  EXPECT_TRUE(s->IsSuccess());
  EXPECT_EQ(s->GetConfirmed(), 0u);
}

TEST_F(SenderTest, ConfirmationBelowOnePacketAcknowledgesNothing) {
  auto s = StartSender(rx.Port(), dir.File("fw", 1000));
  ASSERT_EQ(StartAndTakeBurst(rx.AwaitStart()).size(), 4u);
  // Offset 100: offset - 256 would wrap around and acknowledge every packet.
  rx.ConfirmData(100, 0);
  rx.ConfirmData(1024, 0x1);  // so the packet at 512 must still be held for a resend
  Data again;
  ASSERT_TRUE(rx.ReceiveData(&again, 1000ms));
  EXPECT_EQ(again.offset, 512u);
  EXPECT_EQ(again.payload, Pattern(512, 256));
}

TEST_F(SenderTest, MaskedPacketsAreResentAtOnceAndAgainAfterTheirDeadline) {
  SenderOptions o;
  o.speed = 10240;  // 25 ms per packet: sessions 100 ms apart
  o.proceedTimeout = 10000;
  auto s = StartSender(rx.Port(), dir.File("fw", 2048), o);
  const uint8_t session = rx.AwaitStart();
  // A 100 ms handshake makes the resend wait at least 500 ms, five sessions.
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(StartAndTakeBurst(session).size(), 4u);

  rx.ConfirmData(1024, 0x3);  // 768 acknowledged; 512 (bit 0) and 256 (bit 1) missing
  const auto t1 = Clock::now();
  const auto seen = rx.Collect(1500ms);
  for (uint32_t offset : {256u, 512u}) {
    SCOPED_TRACE(offset);
    const auto at = SendsOf(seen, offset);
    ASSERT_GE(at.size(), 2u);
    EXPECT_LT(Ms(at[0] - t1), 300) << "at the next session";
    EXPECT_GE(Ms(at[1] - at[0]), 450) << "not again before the deadline";
  }
  for (const Data& d : seen) EXPECT_TRUE(d.offset == 256 || d.offset == 512 || d.offset >= 1024) << d.offset;

  rx.ConfirmData(1024, 0);  // both holes filled: the records leave the queue
  const auto t2 = Clock::now();
  for (const Data& d : rx.Collect(800ms)) {
    if (d.at - t2 > 20ms) {
      EXPECT_GE(d.offset, 1024u) << "resent after it was covered";
    }
  }

  rx.ConfirmData(2048, 0);
  ASSERT_TRUE(FinishWithin(*s, 1000ms));
  EXPECT_TRUE(s->IsSuccess());
}

TEST_F(SenderTest, ConfirmationBelowConfirmedOnlyPrunesTheResendQueue) {
  SenderOptions o;
  o.proceedTimeout = 1500;
  auto s = StartSender(rx.Port(), dir.File("fw", 1000), o);
  ASSERT_EQ(StartAndTakeBurst(rx.AwaitStart()).size(), 4u);

  rx.ConfirmData(1024, 0x2);  // 256 missing
  const auto t1 = Clock::now();
  for (const Data& d : rx.Collect(600ms)) EXPECT_EQ(d.offset, 256u);

  rx.ConfirmData(512, 0);  // lower than confirmed; it says 256 arrived
  const auto t2 = Clock::now();
  for (const Data& d : rx.Collect(400ms)) {
    if (d.at - t2 > 20ms) {
      ADD_FAILURE() << "sent " << d.offset << " after the record was pruned";
    }
  }
  EXPECT_EQ(s->GetConfirmed(), 1024u);

  // Progress was last made at t1, not t2.
  ASSERT_TRUE(FinishWithin(*s, 2000ms));
  EXPECT_LT(Ms(Clock::now() - t1), 1950);
  EXPECT_EQ(s->GetOwnError(), 8u);
  EXPECT_EQ(s->GetConfirmed(), 1024u);
}

TEST_F(SenderTest, RepeatedConfirmationDoesNotRefreshProgress) {
  SenderOptions o;
  o.proceedTimeout = 800;
  auto s = StartSender(rx.Port(), dir.File("fw", 1000), o);
  ASSERT_EQ(StartAndTakeBurst(rx.AwaitStart()).size(), 4u);
  rx.ConfirmData(512, 0);
  const auto t1 = Clock::now();
  while (!s->Finished() && Clock::now() - t1 < 2500ms) {
    std::this_thread::sleep_for(100ms);
    rx.ConfirmData(512, 0);
  }
  const long elapsed = Ms(Clock::now() - t1);
  ASSERT_TRUE(FinishWithin(*s, 100ms));
  EXPECT_EQ(s->GetOwnError(), 8u);
  EXPECT_GE(elapsed, 700);
  EXPECT_LT(elapsed, 1400);
  EXPECT_EQ(s->GetConfirmed(), 512u);
}

TEST_F(SenderTest, NoResponseRewindsToTheConfirmedOffset) {
  SenderOptions o;
  o.speed = 2560000;  // 100 us per packet: the whole file leaves at once
  o.proceedTimeout = 10000;
  auto s = StartSender(rx.Port(), dir.File("fw", 2048), o);
  const uint8_t session = rx.AwaitStart();
  std::this_thread::sleep_for(20ms);  // a handshake of 20 ms: rewind after 100 ms
  const auto first = StartAndTakeBurst(session, 8);
  ASSERT_EQ(first.size(), 8u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(first[i].offset, i * 256);

  // Nothing acknowledged: everything again from 0, from the store.
  std::vector<Data> second;
  for (int i = 0; i < 8; ++i) {
    Data d;
    ASSERT_TRUE(rx.ReceiveData(&d, 1000ms));
    second.push_back(d);
  }
  EXPECT_GE(Ms(second[0].at - first.back().at), 80);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(second[i].offset, i * 256);
  EXPECT_EQ(second[5].payload, first[5].payload);

  rx.ConfirmData(1024, 0);
  const auto third = rx.Collect(400ms);
  ASSERT_FALSE(third.empty());
  EXPECT_EQ(third[0].offset, 1024u);
  for (const Data& d : third) EXPECT_GE(d.offset, 1024u);

  rx.ConfirmData(2048, 0);
  ASSERT_TRUE(FinishWithin(*s, 1000ms));
  EXPECT_TRUE(s->IsSuccess());
}

TEST_F(SenderTest, ReceiverErrorEndsTheTransfer) {
  struct Case {
    const char* name;
    bool accepted;  // sent after the start confirmation
    Bytes report;
    uint32_t code;
  };
  Bytes longReport = {0x80, 0xC5, 0x04, 0x03, 0x02, 0x01};
  longReport.resize(9000, 0xEE);  // handled as its first 8192 bytes
  const Case cases[] = {
      {"while the start is awaited", false, {0x80, 0xC5, 0x07}, 7},
      {"while sending", true, {0x80, 0xC5, 0x02, 0x00, 0x00}, 2},
      {"longer than the receive buffer", true, longReport, 0x01020304},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReceiver peer;
    auto s = StartSender(peer.Port(), dir.File("fw", 5000));
    const uint8_t session = peer.AwaitStart();
    if (c.accepted) {
      peer.ConfirmStart(session);
      Data d;
      ASSERT_TRUE(peer.ReceiveData(&d, 1000ms));
    }
    peer.Send(c.report);
    ASSERT_TRUE(FinishWithin(*s, 1000ms));
    EXPECT_EQ(s->GetState(), UdpSender::RemoteError);
    EXPECT_EQ(s->GetRemoteError(), c.code);
    EXPECT_EQ(s->GetRemoteErrorText(), "");
    EXPECT_EQ(s->GetOwnError(), 0u);
    EXPECT_FALSE(s->IsSuccess());
  }
}

TEST_F(SenderTest, RequestStopAbortsARunningTransfer) {
  auto s = StartSender(rx.Port(), dir.File("fw", 100000));
  ASSERT_EQ(StartAndTakeBurst(rx.AwaitStart()).size(), 4u);
  s->RequestStop();
  ASSERT_TRUE(FinishWithin(*s, 1000ms));
  EXPECT_EQ(s->GetOwnError(), 7u);
  EXPECT_EQ(s->GetOwnErrorText(), "Aborted!");
  EXPECT_EQ(s->GetState(), UdpSender::Failed);
}

TEST_F(SenderTest, ReleasingAWaitingSenderDoesNotWaitForItsTimer) {
  SenderOptions o;
  o.proceedTimeout = 10000;
  auto s = StartSender(rx.Port(), dir.File("fw", 1000), o);
  rx.AwaitStart();
  const auto t0 = Clock::now();
  s.reset();
  EXPECT_LT(Ms(Clock::now() - t0), 1000);
}

TEST_F(SenderTest, WindowBelowTwoPacketsSendsNothing) {
  SenderOptions o;
  o.windowSize = 511;  // 511 / 256 / 2 = 0 packets per session
  o.proceedTimeout = 600;
  auto s = StartSender(rx.Port(), dir.File("fw", 1000), o);
  rx.ConfirmStart(rx.AwaitStart());
  Data d;
  EXPECT_FALSE(rx.ReceiveData(&d, 900ms));
  ASSERT_TRUE(FinishWithin(*s, 1000ms));
  EXPECT_EQ(s->GetOwnError(), 8u);
}

TEST_F(SenderTest, EmptyFileSucceedsOnlyOnAnEmptyConfirmation) {
  auto s = StartSender(rx.Port(), dir.File("fw", 0));
  Bytes start;
  rx.ConfirmStart(rx.AwaitStart(&start));
  EXPECT_EQ(start[6] | start[7] | start[8] | start[9], 0);
  Data d;
  EXPECT_FALSE(rx.ReceiveData(&d, 200ms));
  EXPECT_EQ(s->GetProgress(), 0u);
  rx.ConfirmData(0, 0);
  ASSERT_TRUE(FinishWithin(*s, 1000ms));
  EXPECT_TRUE(s->IsSuccess());
}

TEST_F(SenderTest, ProgressOfALargeFileIsFormedIn64Bits) {
  const std::string path = dir.File("big", 0);
  fs::resize_file(path, 100000000);  // sparse
  auto s = StartSender(rx.Port(), path);
  rx.ConfirmStart(rx.AwaitStart());
  rx.ConfirmData(60000000, 0);
  const auto end = Clock::now() + 1000ms;
  while (s->GetConfirmed() != 60000000 && Clock::now() < end) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(s->GetProgress(), 60u);
}

// A codec that decodes start confirmations with a packet size of 0; it is not
// the compact one, so the whole session identifier and the size must match.
class ZeroPacketCodec : public UdpSend::Protocol::TUdpSendProtocol {
 public:
  Bytes Print(const UdpSend::Protocol::MsgPtr& msg) const override {
    if (auto* start = dynamic_cast<const UdpSend::Protocol::StartSendMsg*>(msg.get())) {
      sessid_ = start->sessid;
      size_ = start->size;
    }
    return kiv_.Print(msg);
  }
  UdpSend::Protocol::MsgPtr Parse(const uint8_t* data, size_t length) const override {
    auto msg = kiv_.Parse(data, length);
    if (msg && msg->GetType() == UdpSend::Protocol::kConfirmStartSend)
      return std::make_shared<UdpSend::Protocol::ConfirmStartSendMsg>("", size_, sessid_, 0, 0);
    return msg;
  }

 private:
  UdpSend::Protocol::kiv::Protocol kiv_;
  mutable uint32_t sessid_ = 0, size_ = 0;  // the sender's thread only
};

TEST_F(SenderTest, StartConfirmationWithPacketSizeZeroIsAnOwnError) {
  SenderOptions o;
  o.codec = std::make_shared<ZeroPacketCodec>();
  auto s = StartSender(rx.Port(), dir.File("fw", 1000), o);
  rx.ConfirmStart(rx.AwaitStart());
  ASSERT_TRUE(FinishWithin(*s, 1000ms));
  EXPECT_EQ(s->GetOwnError(), 9u);
  EXPECT_EQ(s->GetOwnErrorText(), "Wrong packet size!");
  EXPECT_EQ(s->GetState(), UdpSender::Failed);
  Data d;
  EXPECT_FALSE(rx.ReceiveData(&d, 100ms));
}

std::vector<std::string> LogFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

TEST_F(SenderTest, LogFileRecordsTheTransfer) {
  TempFolder logs;
  SenderOptions o;
  o.logEnabled = true;
  o.logsDir = logs.Path().string();
  auto s = StartSender(rx.Port(), dir.File("fw", 1000), o);
  ASSERT_EQ(StartAndTakeBurst(rx.AwaitStart()).size(), 4u);
  rx.ConfirmData(1024, 0);
  ASSERT_TRUE(FinishWithin(*s, 1000ms));
  ASSERT_TRUE(s->IsSuccess());

  const auto names = LogFiles(logs.Path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(log_\d{4}-[A-Z][a-z]{2}-\d{2}_\d{2}-\d{2}-\d{2}\.log)")))
      << names[0];
  std::ifstream in((logs.Path() / names[0]).string());
  const std::regex lineForm(R"((\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d{6})?) : (.*))");
  std::vector<std::string> texts;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, lineForm)) << line;
    texts.push_back(m[3]);
  }
  const std::vector<std::string> expected = {
      "ConfirmStartSendMsg pcktSize = 256, tryOutPckts = 4",
      "StartSessionSend id = 1, size = 4",
      "Sending packet: sessid = 1, offset = 0",
      "Sending packet: sessid = 1, offset = 768",
      "ConfirmDataMsg offset = 1024, mmask = 0",
      "Finish: own error 0 success",
  };
  size_t next = 0;
  for (const std::string& t : texts)
    if (next < expected.size() && t == expected[next]) ++next;
  EXPECT_EQ(next, expected.size()) << "missing, in order: " << (next < expected.size() ? expected[next] : "");
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Finish: own error 0 success");
}

TEST_F(SenderTest, LogsFolderIsCheckedOnlyWhenLogging) {
  const std::string missing = (dir.Path() / "no-such-folder").string();
  SenderOptions on;
  on.logEnabled = true;
  on.logsDir = missing;
  auto s = StartSender(rx.Port(), dir.File("fw", 1000), on);
  ASSERT_TRUE(FinishWithin(*s, 1000ms));
  EXPECT_EQ(s->GetOwnError(), 2u);
  EXPECT_EQ(s->GetOwnErrorText(), "Wrong logs directory: " + missing + "!");
  Bytes d;
  EXPECT_FALSE(rx.Receive(&d, 100ms));

  TempFolder logs;
  for (const std::string& folder : {missing, logs.Path().string()}) {
    SCOPED_TRACE(folder);
    SenderOptions off;
    off.logsDir = folder;
    off.proceedTimeout = 300;  // the stop is noticed at the next timer expiry
    auto quiet = StartSender(rx.Port(), dir.File("fw", 1000), off);
    rx.AwaitStart();
    quiet->RequestStop();
    ASSERT_TRUE(FinishWithin(*quiet, 4000ms));
    EXPECT_EQ(quiet->GetOwnError(), 7u);
  }
  EXPECT_TRUE(LogFiles(logs.Path()).empty());
}

TEST(SendLog, NamesAndLineStamps) {
  namespace pt = boost::posix_time;
  const pt::ptime at(boost::gregorian::date(2016, 9, 20), pt::time_duration(14, 3, 7));
  EXPECT_EQ(UdpSend::TSendLog::FileName(at), "log_2016-Sep-20_14-03-07.log");
  EXPECT_EQ(UdpSend::TSendLog::FileName(at + pt::microseconds(999999)), "log_2016-Sep-20_14-03-07.log");
  EXPECT_EQ(UdpSend::TSendLog::LineStamp(at), "2016-Sep-20 14:03:07");
  EXPECT_EQ(UdpSend::TSendLog::LineStamp(at + pt::microseconds(123)), "2016-Sep-20 14:03:07.000123");
}

}  // namespace
