// The maintenance record of --report: the line a job leaves, the file it is
// appended to (whole lines from several writers, nothing but a regular file,
// never a wait), and the image's SHA-256.
#include "tools/jobs/maintenance_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/kit/files.h"
#include "tools/text/job_output.h"

namespace {

using json = nlohmann::ordered_json;

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the caller goes on.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives each test a temporary folder of its own, removed with its contents when the fixture is
// destroyed. PathOf only forms a name in it and creates nothing.
class MaintenanceReportFileTest : public ::testing::Test {
 protected:
  std::string PathOf(const char* name) const { return dir_.filePath(name).toStdString(); }
  QTemporaryDir dir_;
};

// 2026-12-24T21:30:05.999Z: the record keeps the second, never rounds it up.
const std::chrono::system_clock::time_point kTime =
    std::chrono::system_clock::time_point(std::chrono::seconds(1798147805)) + std::chrono::milliseconds(999);

// A recorder with a gap between its modules: the first and third places are filled, the second is
// left as it was. The record numbers them from 1 and leaves the empty one out, hence slots 1 and
// 3.
RecorderFacts ModuleRecorder() {
  RecorderFacts facts;
  facts.reported = true;
  facts.state = 6;
  // The order is type, version, versionB, build. A version packs its parts as one byte, one byte
  // and 16 bits: 0x01020003 is 1.2.3 and 0x01010007 is 1.1.7.
  facts.main = {0, 0x01020003, 0x01010007, 42};
  facts.modules[0] = {2, 0x02000001, 0x00030000, 5};
  facts.modules[2] = {9, 0x0A0B000C, 0, 300};  // a type the slot report has no name for
  return facts;
}

// The records are compared as text, so the order of the keys is checked along with the values, and
// a field that does not apply must appear as null rather than be left out.
TEST(MaintenanceReportRecordTest, KeysAndValuesOfEachJob) {
  struct Case {
    const char* name;
    cli::ReportEntry entry;
    std::string line;
  };
  std::vector<Case> cases;
  {
    cli::ReportEntry e;
    e.time = kTime;
    e.target = "127.0.0.1:3001";
    e.command = "write";
    e.deviceId = 0x1234;
    e.recorder = ModuleRecorder();
    // The order is path, SHA-256, version, size, program; the record writes size before program as
    // well.
    e.image = cli::ReportImage{"/srv/fw/main.tfw", std::string(64, 'a'), "1.2.4", 62048, "KIV main unit"};
    e.slot = 2;
    e.ok = true;
    e.message = "New firmware file succesfully writed!";
    cases.push_back({"write", e,
                     R"({"time":"2026-12-24T21:30:05Z","target":"127.0.0.1:3001","command":"write","deviceId":4660,)"
                     R"("recorder":{"state":6,"main":{"version":"1.2.3","versionB":"1.1.7","build":42},"modules":[)"
                     R"({"slot":1,"type":"ДЛ7","version":"2.0.1","versionB":"0.3.0","build":5},)"
                     R"({"slot":3,"type":9,"version":"10.11.12","versionB":"0.0.0","build":300}]},)"
                     R"("image":{"path":"/srv/fw/main.tfw","sha256":")" +
                         std::string(64, 'a') +
                         R"(","version":"1.2.4","size":62048,"program":"KIV main unit"},)"
                         R"("slot":2,"slotProgram":null,"slotVersion":null,"ok":true,"error":null,)"
                         R"("message":"New firmware file succesfully writed!","skipped":false})"});
  }
  {
    cli::ReportEntry e;
    e.time = kTime;
    e.target = "COM3";
    e.command = "erase";
    e.deviceId = 7;
    // Neither recorder nor image is set here, and both keys come out as null.
    e.slot = 5;
    e.slotProgram = "Signal processing";
    e.slotVersion = "3.0.1";
    e.ok = true;
    e.message = "Firmware succesfully erased!";
    cases.push_back({"erase without a status answer", e,
                     R"({"time":"2026-12-24T21:30:05Z","target":"COM3","command":"erase","deviceId":7,)"
                     R"("recorder":null,"image":null,"slot":5,"slotProgram":"Signal processing","slotVersion":"3.0.1",)"
                     R"("ok":true,"error":null,"message":"Firmware succesfully erased!","skipped":false})"});
  }
  {
    cli::ReportEntry e;
    e.time = kTime;
    e.target = "192.168.1.10:3000";
    e.command = "list";
    // Being set is not enough: with reported still false the whole recorder is null, and state 3
    // does not show.
    RecorderFacts silent;  // facts kept, but no status record came
    silent.state = 3;
    e.recorder = silent;
    e.error = "login-refused";
    // A line end and a byte that is not UTF-8 must not break the line.
    e.message = "the recorder at 192.168.1.10:3000 refused\nthe password \xff";
    // Inside the raw string \n is a backslash and a letter, which is how the line end is escaped;
    // the byte \xff comes out as the replacement character.
    cases.push_back({"failed list", e,
                     R"({"time":"2026-12-24T21:30:05Z","target":"192.168.1.10:3000","command":"list","deviceId":null,)"
                     R"("recorder":null,"image":null,"slot":null,"slotProgram":null,"slotVersion":null,)"
                     R"("ok":false,"error":"login-refused",)"
                     R"("message":"the recorder at 192.168.1.10:3000 refused\nthe password �","skipped":false})"});
  }
  {
    cli::ReportEntry e;
    e.time = kTime;
    e.target = "127.0.0.1:3002";
    e.command = "write";
    e.deviceId = 0xFFFF;
    // The opposite of the silent recorder: a report of zeros is still a report, so it gives
    // versions 0.0.0 and an empty module list instead of null.
    e.recorder = RecorderFacts{};
    e.recorder->reported = true;
    e.recorder->state = 1;
    e.image = cli::ReportImage{"a.tfw", std::string(64, 'b'), "2.0.0", 1, "P"};
    // Slot 0 must come out as 0 and not be taken for an unset slot.
    e.slot = 0;
    e.ok = true;
    e.message = "slot 0 already holds P 2.0.0";
    e.skipped = true;
    cases.push_back({"write skipped, no modules", e,
                     R"({"time":"2026-12-24T21:30:05Z","target":"127.0.0.1:3002","command":"write","deviceId":65535,)"
                     R"("recorder":{"state":1,"main":{"version":"0.0.0","versionB":"0.0.0","build":0},"modules":[]},)"
                     R"("image":{"path":"a.tfw","sha256":")" +
                         std::string(64, 'b') +
                         R"(","version":"2.0.0","size":1,"program":"P"},)"
                         R"("slot":0,"slotProgram":null,"slotVersion":null,"ok":true,"error":null,)"
                         R"("message":"slot 0 already holds P 2.0.0","skipped":true})"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cli::JsonLine(cli::ReportRecord(c.entry)), c.line + "\n");
  }
}

// What work returns, given 10 s: a FIFO at path that holds an open is then
// opened at both ends, so that a fault fails the test rather than hangs it.
template <typename Work>
std::string Within10s(const std::string& path, Work work) {
  // The work gets a thread of its own. A future from std::async waits for its thread when
  // destroyed, so simply returning after the 10 s would hang as well.
  auto running = std::async(std::launch::async, work);
  if (running.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return running.get();
  // On Linux, opening a FIFO for both reading and writing does not wait, and it supplies the other
  // end to an open that does.
  const int release = open(path.c_str(), O_RDWR | O_NONBLOCK);
  const std::string got = running.get();
  if (release >= 0) close(release);
  // The prefix makes the result differ from the expected text even if the work ended with the
  // right answer.
  return "waited, then " + got;
}

// Gives the reason for a refusal, or "opened" if there was none, so that a wrongly accepted path
// shows up in the comparison.
std::string RefusalOf(const std::string& path) {
  return Within10s(path, [&path] {
    cli::ReportFile file;
    std::string error;
    return file.Open(path, &error) ? std::string("opened") : error;
  });
}

TEST_F(MaintenanceReportFileTest, Sha256OfKnownContents) {
  std::string big;
  // The pattern repeats every 251 bytes, a prime, so it does not line up with blocks of a power of
  // two, and a block lost or read twice changes the bytes hashed. The digest below belongs to
  // exactly this length and pattern.
  for (int i = 0; i < 200003; ++i) big.push_back(static_cast<char>(i % 251));  // three chunks and a bit
  const struct {
    const char* name;
    std::string bytes;
    const char* sha256;  // sha256sum's
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"big", big, "49cbf04ab31e40bccff20650404805fc4a1f508e56d891f406ec592a2176d2e4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(PathOf(c.name), c.bytes);
    std::string hex, error;
    ASSERT_TRUE(cli::FileSha256(PathOf(c.name), &hex, &error)) << error;
    EXPECT_EQ(hex, c.sha256);
  }

  // A FIFO with no writer is refused at once rather than read forever.
  ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* error;
  } refused[] = {
      {PathOf("missing"), "cannot be opened: No such file or directory"},
      {dir_.path().toStdString(), "is not a regular file"},
      {PathOf("fifo"), "is not a regular file"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path);
    const std::string got = Within10s(r.path, [&r] {
      // The preset text shows that a refusal leaves the caller's digest as it was.
      std::string hex = "untouched", error;
      return cli::FileSha256(r.path, &hex, &error) ? "hashed " + hex : hex + ": " + error;
    });
    EXPECT_EQ(got, std::string("untouched: ") + r.error);
  }
}

TEST_F(MaintenanceReportFileTest, CreatesWithMode0644AndAppendsAfterWhatIsThere) {
  const std::string path = PathOf("report.jsonl");
  std::string error;
  cli::ReportFile notOpen;
  EXPECT_FALSE(notOpen.Append(json{{"a", 1}}, &error));
  EXPECT_EQ(error, "is not open");

  {
    const mode_t old = umask(0);
    cli::ReportFile file;
    const bool opened = file.Open(path, &error);
    umask(old);
    ASSERT_TRUE(opened) << error;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_TRUE(file.Append(json{{"run", 1}}, &error)) << error;
  }
  cli::ReportFile again;
  ASSERT_TRUE(again.Open(path, &error)) << error;
  ASSERT_TRUE(again.Append(json{{"run", 2}}, &error)) << error;
  EXPECT_EQ(kit::ReadText(path), "{\"run\":1}\n{\"run\":2}\n");
}

// A full disk (here a file size limit, which makes write() short as a full
// tmpfs does): the torn record is cut back to what was there before, the
// reason says so, and the next record starts on a whole line.
TEST_F(MaintenanceReportFileTest, AShortWriteLeavesNoTornRecord) {
  const std::string path = PathOf("report.jsonl");
  const std::string before = "{\"run\":0}\n";
  WriteAll(path, before);
  const json record = {{"message", std::string(400, 'x')}};
  const size_t length = cli::JsonLine(record).size();
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Past the limit the kernel sends SIGXFSZ; ignored, the write is short or fails with EFBIG.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  std::string error;
  cli::ReportFile file;
  ASSERT_TRUE(file.Open(path, &error)) << error;
  struct rlimit tight = old;
  tight.rlim_cur = before.size() + 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  const bool torn = file.Append(record, &error);
  const std::string tornError = error;
  tight.rlim_cur = before.size();  // the limit reached at once: nothing written
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  const bool none = file.Append(record, &error);
  const std::string noneError = error;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(torn);
  EXPECT_EQ(tornError, "only 100 of " + std::to_string(length) + " bytes were written: the record was removed");
  EXPECT_EQ(kit::ReadText(path), before);
  EXPECT_FALSE(none);
  EXPECT_EQ(noneError.rfind("cannot be written: ", 0), 0u) << noneError;
  ASSERT_TRUE(file.Append(json{{"run", 2}}, &error)) << error;
  EXPECT_EQ(kit::ReadText(path), before + "{\"run\":2}\n");
}

// Two runs appending at once: every line whole, each run's lines in its order.
// The lines are longer than a page so that a write split in pieces would show.
TEST_F(MaintenanceReportFileTest, TwoWritersOnOneFileKeepWholeLines) {
  const std::string path = PathOf("report.jsonl");
  constexpr int kLines = 100;
  auto writer = [&path](int id, std::string* failure) {
    cli::ReportFile file;
    if (!file.Open(path, failure)) return;
    const std::string filler(70000, static_cast<char>('a' + id));
    for (int n = 0; n < kLines; ++n)
      if (!file.Append(json{{"writer", id}, {"n", n}, {"filler", filler}}, failure)) return;
  };
  std::string failure0, failure1;
  std::thread first(writer, 0, &failure0);
  std::thread second(writer, 1, &failure1);
  first.join();
  second.join();
  ASSERT_EQ(failure0, "");
  ASSERT_EQ(failure1, "");

  std::istringstream text(kit::ReadText(path));
  std::string line;
  int next[2] = {0, 0};
  while (std::getline(text, line)) {
    const json record = json::parse(line, nullptr, false);
    ASSERT_FALSE(record.is_discarded()) << "a broken line of " << line.size() << " bytes";
    const int id = record.at("writer").get<int>();
    ASSERT_TRUE(id == 0 || id == 1);
    EXPECT_EQ(record.at("n").get<int>(), next[id]);
    EXPECT_EQ(record.at("filler").get<std::string>(), std::string(70000, static_cast<char>('a' + id)));
    next[id] = record.at("n").get<int>() + 1;
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

TEST_F(MaintenanceReportFileTest, RefusesWhatIsNotARegularFileWithoutWaiting) {
  const std::string fifo = PathOf("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(RefusalOf(fifo), "cannot be opened: No such device or address");  // no reader

  // With a reader the open succeeds, and only the file's kind refuses it.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(RefusalOf(fifo), "is not a regular file");
  char byte;
  // 0 means end of file: no byte is waiting and no writer is left. A byte would give 1, and a
  // write end still open would give -1, so this also shows that the refused file was closed.
  EXPECT_EQ(read(reader, &byte, 1), 0);  // nothing was written into it
  close(reader);

  // A folder already fails to open for writing, so the system's reason is given; FileSha256
  // reports the same folder as not a regular file.
  EXPECT_EQ(RefusalOf(dir_.path().toStdString()), "cannot be opened: Is a directory");
  EXPECT_EQ(RefusalOf("/dev/null"), "is not a regular file");
}

TEST_F(MaintenanceReportFileTest, RefusesASymbolicLinkAndCreatesNothingThroughIt) {
  const std::string target = PathOf("target.jsonl");
  {
    std::ofstream out(target);
    out << "kept\n";
  }
  const std::string link = PathOf("link.jsonl");
  const std::string dangling = PathOf("dangling.jsonl");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink(PathOf("made.jsonl").c_str(), dangling.c_str()), 0);

  EXPECT_EQ(RefusalOf(link), "is a symbolic link: name the file itself");
  EXPECT_EQ(RefusalOf(dangling), "is a symbolic link: name the file itself");
  EXPECT_EQ(kit::ReadText(target), "kept\n");
  struct stat made {};
  EXPECT_NE(lstat(PathOf("made.jsonl").c_str(), &made), 0);
}

TEST_F(MaintenanceReportFileTest, AFolderThatCannotTakeTheFileGivesTheReason) {
  EXPECT_EQ(RefusalOf(PathOf("missing/report.jsonl")), "cannot be opened: No such file or directory");

  const std::string locked = PathOf("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
  // Tests may run as root, whom permissions do not stop: the open runs on a
  // thread of its own that gave up its capabilities (they are per thread).
  std::string got;
  // The system calls are made directly because they act on the calling thread alone; the rest of
  // the test keeps its rights.
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface holds the capabilities in two 32-bit halves, so an array of one
    // would be overrun.
    __user_cap_data_struct data[2]{};
    // Reads the current sets first, so that only the effective one, which permission checks go by,
    // is changed.
    if (syscall(SYS_capget, &header, data) != 0) {
      got = "capget failed";
      return;
    }
    data[0].effective = data[1].effective = 0;
    if (syscall(SYS_capset, &header, data) != 0) {
      got = "capset failed";
      return;
    }
    cli::ReportFile file;
    std::string error;
    got = file.Open(locked + "/report.jsonl", &error) ? "opened" : error;
  }).join();
  EXPECT_EQ(got, "cannot be opened: Permission denied");
  // Gives the owner write access again, so that the folder can be cleared with the rest even if a
  // file was made in it.
  chmod(locked.c_str(), 0755);
}

}  // namespace
