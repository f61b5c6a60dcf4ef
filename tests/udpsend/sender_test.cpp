// The file sender's shell against a scripted receiver on real loopback UDP:
// the file, the socket and its filtering, the thread, the log file. What the
// transfer does with each datagram is tested on a virtual clock (core_test).
#include <boost/date_time/posix_time/posix_time.hpp>
#include <filesystem>
#include <regex>

#include "sender_fixture.h"
#include "tests/kit/io_forms.h"
#include "udpsend/send_log.h"

namespace {

using namespace sendertest;
using UdpSend::UdpSender;

// Every case on the sender's own thread and on a shared pool.
class SenderTest : public kit::IoFormTest {
 protected:
  SenderOptions Options() {
    SenderOptions o;
    o.pool = Pool();
    return o;
  }

  // Accepts the start and takes the first burst of four packets.
  std::vector<Data> StartAndTakeBurst(uint8_t session, size_t packets = 4) {
    rx.ConfirmStart(session);
    std::vector<Data> burst;
    for (size_t i = 0; i < packets; ++i) {
      Data d;
      // A timeout ends the loop but not the test, so the burst can come back short with only a
      // non-fatal failure recorded below. A caller that indexes into it must assert its size
      // first.
      if (!rx.ReceiveData(&d, 1000ms)) break;
      burst.push_back(d);
    }
    EXPECT_EQ(burst.size(), packets);
    return burst;
  }

  ScriptedReceiver rx;
  TempFolder dir;
};

long Ms(Clock::duration d) { return long(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

TEST_P(SenderTest, FileThatCannotBeOpenedEndsWithCode1AndSendsNothing) {
  for (const std::string& path : {(dir.Path() / "missing.tfw").string(), dir.Path().string()}) {
    SCOPED_TRACE(path);
    auto s = StartSender(rx.Port(), path, Options());
    s->Join();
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

TEST_P(SenderTest, WholeTransferOverLoopback) {
  auto s = StartSender(rx.Port(), dir.File("fw", 1000), Options());
  Bytes start;
  const uint8_t session = rx.AwaitStart(&start);
  // 80 C4, id 11 22 33 44, size 1000 LE, the session byte
  EXPECT_EQ(start, (Bytes{0x80, 0xC4, 0x11, 0x22, 0x33, 0x44, 0xE8, 0x03, 0x00, 0x00, session}));
  const auto burst = StartAndTakeBurst(session);
  ASSERT_EQ(burst.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(burst[i].offset, i * 256);
    EXPECT_EQ(burst[i].payload, kit::PatternAt(i * 256, i < 3 ? 256 : 232));
  }
  rx.ConfirmData(1024, 0);
  s->Join();
  EXPECT_TRUE(s->IsSuccess());
  EXPECT_EQ(s->GetOwnErrorText(), "");
}

TEST_P(SenderTest, DatagramFromAnotherPortIsIgnored) {
  auto s = StartSender(rx.Port(), dir.File("fw", 1000), Options());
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

TEST_P(SenderTest, ReceiverErrorLongerThanTheReceiveBufferIsReadAsItsFirstBytes) {
  Bytes report = {0x80, 0xC5, 0x04, 0x03, 0x02, 0x01};
  report.resize(9000, 0xEE);
  auto s = StartSender(rx.Port(), dir.File("fw", 5000), Options());
  StartAndTakeBurst(rx.AwaitStart(), 1);
  rx.Send(report);
  s->Join();
  EXPECT_EQ(s->GetState(), UdpSender::RemoteError);
  EXPECT_EQ(s->GetRemoteError(), 0x01020304u);
  EXPECT_EQ(s->GetOwnError(), 0u);
}

TEST_P(SenderTest, RequestStopAbortsARunningTransfer) {
  auto s = StartSender(rx.Port(), dir.File("fw", 100000), Options());
  ASSERT_EQ(StartAndTakeBurst(rx.AwaitStart()).size(), 4u);
  s->RequestStop();
  s->Join();
  EXPECT_EQ(s->GetOwnError(), 7u);
  EXPECT_EQ(s->GetOwnErrorText(), "Aborted!");
  EXPECT_EQ(s->GetState(), UdpSender::Failed);
}

TEST_P(SenderTest, ReleasingAWaitingSenderDoesNotWaitForItsTimer) {
  SenderOptions o = Options();
  o.proceedTimeout = 10000;
  auto s = StartSender(rx.Port(), dir.File("fw", 1000), o);
  rx.AwaitStart();
  const auto t0 = Clock::now();
  s.reset();
  EXPECT_LT(Ms(Clock::now() - t0), 1000);
}

// The order of a directory listing is unspecified, so the callers rely only on the number of
// names, or on the single one.
std::vector<std::string> LogFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

TEST_P(SenderTest, LogFileRecordsTheTransfer) {
  TempFolder logs;
  SenderOptions o = Options();
  o.logEnabled = true;
  o.logsDir = logs.Path().string();
  auto s = StartSender(rx.Port(), dir.File("fw", 1000), o);
  ASSERT_EQ(StartAndTakeBurst(rx.AwaitStart()).size(), 4u);
  rx.ConfirmData(1024, 0);
  s->Join();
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

// Paths are UTF-8 on every system: a file and a logs folder with Cyrillic
// names are sent from and written into.
TEST_P(SenderTest, FileAndLogsFolderWithCyrillicNames) {
  const std::string folder = dir.Path().string() + "/\xd0\xbb\xd0\xbe\xd0\xb3";  // лог
  ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(folder)));
  // прошивка.tfw
  const std::string file =
      dir.Path().string() + "/\xd0\xbf\xd1\x80\xd0\xbe\xd1\x88\xd0\xb8\xd0\xb2\xd0\xba\xd0\xb0.tfw";
  {
    std::ofstream out(std::filesystem::u8path(file), std::ios::binary);
    for (size_t i = 0; i < 1000; ++i) out.put(char(kit::PatternByte(i)));
  }
  SenderOptions o = Options();
  o.logEnabled = true;
  o.logsDir = folder;
  auto s = StartSender(rx.Port(), file, o);
  Bytes start;
  const uint8_t session = rx.AwaitStart(&start);
  EXPECT_EQ(start, (Bytes{0x80, 0xC4, 0x11, 0x22, 0x33, 0x44, 0xE8, 0x03, 0x00, 0x00, session})) << "its size read";
  const auto burst = StartAndTakeBurst(session);
  ASSERT_EQ(burst.size(), 4u);
  EXPECT_EQ(burst[3].payload, kit::PatternAt(768, 232));
  rx.ConfirmData(1024, 0);
  s->Join();
  EXPECT_TRUE(s->IsSuccess()) << s->GetOwnErrorText();
  s.reset();
  size_t logs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder)))
    logs += entry.path().filename().u8string().rfind("log_", 0) == 0 ? 1 : 0;
  EXPECT_EQ(logs, 1u);
}

TEST_P(SenderTest, LogsFolderIsCheckedOnlyWhenLogging) {
  const std::string missing = (dir.Path() / "no-such-folder").string();
  SenderOptions on = Options();
  on.logEnabled = true;
  on.logsDir = missing;
  auto s = StartSender(rx.Port(), dir.File("fw", 1000), on);
  s->Join();
  EXPECT_EQ(s->GetOwnError(), 2u);
  EXPECT_EQ(s->GetOwnErrorText(), "Wrong logs directory: " + missing + "!");
  Bytes d;
  EXPECT_FALSE(rx.Receive(&d, 100ms));

  TempFolder logs;
  for (const std::string& folder : {missing, logs.Path().string()}) {
    SCOPED_TRACE(folder);
    SenderOptions off = Options();
    off.logsDir = folder;
    off.proceedTimeout = 300;  // the stop is noticed at the next timer expiry
    auto quiet = StartSender(rx.Port(), dir.File("fw", 1000), off);
    rx.AwaitStart();
    quiet->RequestStop();
    quiet->Join();
    EXPECT_EQ(quiet->GetOwnError(), 7u);
  }
  EXPECT_TRUE(LogFiles(logs.Path()).empty());
}

BOOTKIV_IO_FORMS(SenderTest);

TEST(SendLog, NamesAndLineStamps) {
  namespace pt = boost::posix_time;
  const pt::ptime at(boost::gregorian::date(2016, 9, 20), pt::time_duration(14, 3, 7));
  EXPECT_EQ(UdpSend::TSendLog::FileName(at), "log_2016-Sep-20_14-03-07.log");
  // The file name drops the fraction without rounding: 0.999999 s past 14:03:07 still gives 07.
  EXPECT_EQ(UdpSend::TSendLog::FileName(at + pt::microseconds(999999)), "log_2016-Sep-20_14-03-07.log");
  EXPECT_EQ(UdpSend::TSendLog::LineStamp(at), "2016-Sep-20 14:03:07");
  EXPECT_EQ(UdpSend::TSendLog::LineStamp(at + pt::microseconds(123)), "2016-Sep-20 14:03:07.000123");
}

}  // namespace
