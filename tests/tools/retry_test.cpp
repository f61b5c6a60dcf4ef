// --retries: a job whose session was lost tries again on a new session, and
// says so; a refusal of the recorder is never tried again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <fstream>

#include "tests/tools/fleet_harness.h"

namespace {

using namespace clitest;

// A UDP port of loopback that nothing listens on now.
std::string FreePort() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  close(s);
  return std::to_string(ntohs(a.sin_port));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The recorder comes up only after the first try found nobody: a later try
// reads its list; the lost tries are in the text, the result and the record.
TEST_F(FleetTest, ARecorderThatDidNotAnswerIsTriedAgainOnANewSession) {
  const std::string port = FreePort();
  const std::string target = "127.0.0.1:" + port;
  const std::string report = folder_.path() + "/report.jsonl";
  std::unique_ptr<Simulator> late;
  // Nobody there at all: every try lost.
  const ProgramRun run = Cli(Udp({"list", "--json", "--retries", "6", "--report", report}, port));
  EXPECT_EQ(run.code, 1) << run.err;
  std::vector<QJsonObject> records = JsonRecords(run.out);
  ASSERT_FALSE(records.empty());
  const QJsonObject dead = records.back();
  EXPECT_EQ(Str(dead["error"]), "no-recorder");
  EXPECT_EQ(dead["lostTries"].toArray().size(), 6);
  EXPECT_EQ(SchemaErrors(run.out), "");

  const ProgramRun text = CliActing(Udp({"list", "--retries", "6", "--report", report}, port), {}, kRunLimitMs,
                                    ": try 1 lost (", [&late, &port](pid_t) {
                                      late = std::make_unique<Simulator>(std::vector<std::string>{"--port", port});
                                    });
  ASSERT_TRUE(late && late->ready());
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_TRUE(Contains(text.err, "bootkiv-cli list: " + target + ": try 1 lost (no-recorder: no recorder answered at " +
                                     target + "); trying again on a new session\n"))
      << text.err;
  EXPECT_EQ(SummaryRow(text.out, target), "ok -") << text.out;

  const std::vector<std::string> lines = Lines(ReadFile(report));
  ASSERT_EQ(lines.size(), 2u);
  const QJsonObject failed = QJsonDocument::fromJson(QByteArray::fromStdString(lines[0])).object();
  const QJsonObject ok = QJsonDocument::fromJson(QByteArray::fromStdString(lines[1])).object();
  EXPECT_EQ(failed["lostTries"].toArray().size(), 6);
  EXPECT_TRUE(ok["ok"].toBool());
  const QJsonArray lost = ok["lostTries"].toArray();
  ASSERT_GE(lost.size(), 1);
  for (const QJsonValue& t : lost) EXPECT_EQ(Str(t.toObject()["error"]), "no-recorder");
}

// --retries 0 ends at the first loss, as before; a refused boot is never tried
// again; a job that succeeds at once has no lostTries.
TEST_F(FleetTest, NoRetryForARefusalOrWithRetriesZero) {
  const std::string port = FreePort();
  const ProgramRun none =
      Cli(Udp({"list", "--json", "--retries", "0", "--report", folder_.path() + "/report.jsonl"}, port));
  std::vector<QJsonObject> records = JsonRecords(none.out);
  ASSERT_FALSE(records.empty()) << none.err;
  EXPECT_EQ(Str(records.back()["error"]), "no-recorder");
  EXPECT_FALSE(records.back().contains("lostTries"));

  Fleet fleet(2, {"--fault-target", "1", "--refuse-boot", "5"});
  ASSERT_EQ(fleet.targets().size(), 2u);
  std::vector<std::string> args = {"boot", "1", "--json", "--retries", "3", "--password-file", passwordFile_};
  for (const std::string& t : fleet.targets()) args.insert(args.end(), {"--ip", t});
  const ProgramRun run = Cli(args);
  EXPECT_EQ(run.code, 1) << run.err;
  std::map<std::string, QJsonObject> results;
  for (const QJsonObject& r : JsonRecords(run.out))
    if (r["type"] == "result") results[Str(r["target"]).toStdString()] = r;
  ASSERT_EQ(results.size(), 2u);
  size_t refused = 0;
  for (const auto& [target, r] : results) {
    EXPECT_FALSE(r.contains("lostTries")) << target;
    refused += Str(r["error"]) == "refused";
  }
  EXPECT_EQ(refused, 1u);
}

}  // namespace
