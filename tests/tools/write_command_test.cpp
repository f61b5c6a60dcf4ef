// bootkiv-cli write, run as a program against the simulated recorder over
// loopback UDP (the network file sender) and over a pseudo-terminal (paced
// blocks): the write, its progress, the check of the new list, the window
// that sizes the upload's bursts, and the files and recorders that refuse it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/cli_harness.h"
#include "tests/tools/upload_relay.h"

namespace {

using namespace clitest;

// A write of the files here takes a few seconds; the list before and after it 3 s each.
constexpr int kWriteRunLimitMs = 60000;

class WriteCommandTest : public CliTest {
 protected:
  std::string Pack(const std::string& name, size_t imageSize, std::vector<std::string> tags = {}) {
    return PackFirmware(folder_, name, imageSize, std::move(tags));
  }

  ProgramRun Write(std::vector<std::string> args) { return Cli(std::move(args), {TmpDir()}, kWriteRunLimitMs); }

  // The command's private copies go under this test's own TMPDIR.
  std::string TmpDir() {
    const std::string tmp = folder_.path() + "/tmp";
    ::mkdir(tmp.c_str(), 0700);
    return "TMPDIR=" + tmp;
  }
  // What is left in that TMPDIR: nothing once a write has ended.
  std::vector<std::string> LeftInTmp() {
    std::vector<std::string> found;
    ProgramRun ls = Spawn({"/usr/bin/find", folder_.path() + "/tmp", "-mindepth", "1"}, {});
    for (const std::string& name : Lines(ls.out)) found.push_back(name);
    return found;
  }

  // The files of this test's folder whose names end in ".temp".
  std::vector<std::string> TempCopies() {
    std::vector<std::string> found;
    ProgramRun ls = Spawn({"/bin/ls", "-a", folder_.path()}, {});
    for (const std::string& name : Lines(ls.out))
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".temp") == 0) found.push_back(name);
    return found;
  }
};

// The percentages of the progress lines, in order.
std::vector<int> ProgressLines(const std::string& err) {
  std::vector<int> percents;
  for (const std::string& line : Lines(err)) {
    int percent = -1;
    unsigned long long done = 0, total = 0;
    if (std::sscanf(line.c_str(), "%d %% written (%llu of %llu bytes)", &percent, &done, &total) == 3)
      percents.push_back(percent);
  }
  return percents;
}

// Each line shows a new multiple of 10 (so at most one per ten percent), the last 100 %;
// a line with a rate below 100 % gives the time left at it.
void ExpectProgressByTens(const std::string& err) {
  for (const std::string& line : Lines(err))
    if (Contains(line, "% written") && Contains(line, "B/s") && line.compare(0, 3, "100") != 0) {
      EXPECT_TRUE(Contains(line, " left")) << line;
    }
  std::vector<int> percents = ProgressLines(err);
  ASSERT_FALSE(percents.empty()) << err;
  EXPECT_EQ(percents.back(), 100) << err;
  for (size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i] / 10, percents[i - 1] / 10) << err;
  EXPECT_EQ(err.find('\r'), std::string::npos) << "no bar without a terminal";
}

TEST_F(WriteCommandTest, OverUdpTheNewListHoldsTheFile) {
  const std::string file = Pack("net.tfw", 60000);
  const size_t size = 60000 + 2048;
  ProgramRun before = Cli(Udp({"list", "--json"}));
  ASSERT_EQ(before.code, 0) << before.err;
  const QJsonArray old = ParseJson(before.out)["firmwares"].toArray();

  ProgramRun run = Write(Udp({"write", file, "--json"}));
  ASSERT_EQ(run.code, 0) << run.err;
  QJsonObject o = ParseJson(run.out);
  EXPECT_TRUE(o["ok"].toBool());
  EXPECT_EQ(o["command"].toString(), "write");
  EXPECT_EQ(o["message"].toString(), "New firmware file succesfully writed!");
  EXPECT_EQ(o["version"].toString(), "2.1.5");
  EXPECT_EQ(o["size"].toInt(), static_cast<int>(size));
  const QJsonArray now = o["firmwares"].toArray();
  ASSERT_EQ(now.size(), old.size() + 1) << run.out;
  const int slot = o["slot"].toInt();
  ASSERT_LT(slot, now.size());
  const QJsonObject record = now[slot].toObject();
  EXPECT_EQ(record["version"].toString(), "2.1.5");
  EXPECT_EQ(record["size"].toInt(), static_cast<int>(size));
  EXPECT_EQ(record["program"].toString(), "Test image");
  // The engine's rewritten header reached the recorder.
  EXPECT_EQ(record["tags"].toObject()["WINBLDVRS"].toString(), "1.1");
  EXPECT_FALSE(record["wdate"].toString().isEmpty());

  EXPECT_TRUE(Contains(run.err, "Writing " + file + ": version 2.1.5, " + std::to_string(size) + " bytes\n"))
      << run.err;
  // With --json the progress comes as records on standard output, each a new
  // percentage, the last 100; none as text.
  std::vector<int> percents;
  for (const QJsonObject& r : JsonRecords(run.out)) {
    if (r["type"].toString() != "progress") continue;
    percents.push_back(r["percent"].toInt());
    EXPECT_EQ(r["totalBytes"].toInt(), static_cast<int>(size));
    EXPECT_EQ(r["bytes"].toVariant().toLongLong(), int64_t{r["percent"].toInt()} * static_cast<int64_t>(size) / 100);
  }
  ASSERT_FALSE(percents.empty()) << run.out;
  EXPECT_EQ(percents.back(), 100);
  for (size_t i = 1; i < percents.size(); ++i) EXPECT_NE(percents[i], percents[i - 1]);
  EXPECT_TRUE(ProgressLines(run.err).empty()) << run.err;
  EXPECT_TRUE(TempCopies().empty()) << "the copy the engine sent is deleted";
  EXPECT_TRUE(LeftInTmp().empty()) << "the private copy and its folder are removed";

  // The recorder keeps it: a session over the other link lists the same table.
  ProgramRun after = Cli(Serial({"list", "--json"}));
  ASSERT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(ParseJson(after.out)["firmwares"].toArray(), now);
}

TEST_F(WriteCommandTest, APathLongerThanAnEngineCommandIsWritten) {
  // The engine is handed the checked copy as a value, never the path as
  // command text, so the path's length is the system's limit only.
  std::filesystem::path deep = folder_.path();
  for (int i = 0; i < 6; ++i) deep /= std::string(200, char('a' + i));
  std::filesystem::create_directories(deep);
  const std::string file = (deep / "long.tfw").string();
  ASSERT_GT(file.size(), 1200u);
  std::filesystem::rename(Pack("long.tfw", 3000), file);
  ProgramRun run = Write(Udp({"write", file}));
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "Writing " + file + ": version 2.1.5, 5048 bytes\n")) << run.err;
  EXPECT_TRUE(LeftInTmp().empty());
}

TEST_F(WriteCommandTest, OverThePtyInBlocksTheNewListHoldsTheFile) {
  // 2049 + 4000 bytes: 24 blocks, the last one short.
  const std::string file = Pack("com.tfw", 4001, {"SYSTEM=DSP1", "PROGRAM=P", "CRC=1"});
  ProgramRun run = Write(Serial({"write", file}));
  ASSERT_EQ(run.code, 0) << run.err;
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], "New firmware file succesfully writed!");
  // No VRS: the version word 0x10000000.
  const std::string prefix = "The new list holds it in slot ";
  ASSERT_EQ(lines[1].compare(0, prefix.size(), prefix), 0) << lines[1];
  EXPECT_TRUE(Contains(lines[1], ": version 16.0.0, 6049 bytes.")) << lines[1];
  const std::string slot = lines[1].substr(prefix.size(), lines[1].find(':') - prefix.size());
  // That row of the table shows the version and the size.
  bool shown = false;
  for (size_t i = 3; i < lines.size(); ++i) {
    const std::string& row = lines[i];
    if (row.find_first_not_of(' ') == row.find(slot + "  16.0.0")) shown = Contains(row, " 6049  P");
  }
  EXPECT_TRUE(shown) << run.out;
  ExpectProgressByTens(run.err);
  const std::string log = sim_.Log();
  EXPECT_TRUE(Contains(log, "serial: write block 23 (offset 5888, 161 bytes), the last")) << log;
}

// Runs a command line under `unshare` when the system lets this user make
// namespaces there; false when it does not.
bool CanUnshare(const std::string& options) {
  return std::system(("/usr/bin/unshare " + options + " true >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(WriteCommandTest, AFileThatFailsItsChecksIsRefusedBeforeAnyConnection) {
  const std::string good = Pack("good.tfw", 100);
  std::string badChecksum;
  {
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes[bytes.find("PROGRAM=") + 8] ^= 0x20;  // one changed character of a tag
    badChecksum = folder_.Write("bad-checksum.tfw", bytes);
  }
  const std::string noProgram = Pack("no-program.tfw", 100, {"SYSTEM=SAM3S4", "CRC=1"});
  const std::string missing = folder_.path() + "/missing.tfw";
  const std::string tooShort = folder_.Write("short.tfw", std::string(1000, 'x'));
  const std::string random = folder_.Write("random.bin", std::string(3000, 'x'));
  const std::string folder = folder_.path() + "/a-folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string locked = Pack("locked.tfw", 100);
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // 70000 bytes of image: room for one copy in 64 KiB and more, not for two.
  const std::string large = Pack("large.tfw", 70000);
  // Neither may hang the command in open or read.
  const std::string fifo = folder_.path() + "/fifo.tfw";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // 4 GiB + 100 bytes (sparse): its size modulo 2^32 would be announced as 100.
  const std::string huge = folder_.path() + "/huge.tfw";
  std::filesystem::copy_file(good, huge);
  ASSERT_EQ(::truncate(huge.c_str(), (off_t{1} << 32) + 100), 0);
  const std::string tmp = TmpDir().substr(std::string("TMPDIR=").size());
  const std::string inspect = " (bootkiv-cli inspect shows what a file holds).";
  // root reads every file: the permission case runs in a user namespace, where it is nobody.
  const std::vector<std::string> asNobody =
      ::geteuid() == 0 ? std::vector<std::string>{"/usr/bin/unshare", "-U"} : std::vector<std::string>{};
  // A temporary folder of 64 KiB: a tmpfs mounted on it in a mount namespace of its own.
  const std::vector<std::string> smallTmp = {
      "/usr/bin/unshare", "-rm", "/bin/sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$TMPDIR\" && exec \"$@\"", "sh"};
  struct Case {
    const char* name;
    std::string file;
    std::string line;     // over the serial line
    std::string network;  // over the network, when it differs
    const char* code;
    std::vector<std::string> wrapper;
    bool runs = true;  // false where the system cannot make the case
  };
  const std::vector<Case> cases = {
      {"missing",
       missing,
       "Error open file: " + missing + "! It does not exist (No such file or directory).",
       "",
       "file-missing",
       {},
       true},
      {"not readable", locked, "Error open file: " + locked + "! This user may not read it (Permission denied).", "",
       "file-permission", asNobody, asNobody.empty() || CanUnshare("-U")},
      {"a folder",
       folder,
       "Error firmware file: " + folder + " is a folder, not a regular file!",
       "",
       "file-is-folder",
       {},
       true},
      {"a FIFO", fifo, "Error firmware file: " + fifo + " is not a regular file!", "", "file-not-regular", {}, true},
      {"a device",
       "/dev/zero",
       "Error firmware file: /dev/zero is not a regular file!",
       "",
       "file-not-regular",
       {},
       true},
      {"shorter than its header",
       tooShort,
       "Error read firmware file: " + tooShort +
           "! It is not a firmware file: it is shorter than the 2048-byte header of a *.tfw file" + inspect,
       "",
       "file-not-firmware",
       {},
       true},
      {"not a firmware file",
       random,
       "Error firmware file: " + random +
           "! It is not a firmware file: its first 2048 bytes are not a *.tfw file's tag header" + inspect,
       "",
       "file-not-firmware",
       {},
       true},
      // What is free there is the system's to say (a sanitizer's runtime takes some): N.
      {"no room for the copies", large, "no room for the copy (needs 72048 bytes in " + tmp + "): N bytes free",
       "no room for the copy (needs 144096 bytes in " + tmp + "): N bytes free", "file-no-room", smallTmp,
       CanUnshare("-rm")},
      {"no PROGRAM",
       noProgram,
       "Error firmware tags: no tag \"PROGRAM\" in file: " + noProgram + "!",
       "",
       "file-rejected",
       {},
       true},
      {"wrong header checksum", badChecksum, "Error firmware tags: wrong header CRC!", "", "file-rejected", {}, true},
      {"over 4 GiB",
       huge,
       "Error firmware file: " + huge + " is larger than 4294967295 bytes!",
       "",
       "file-rejected",
       {},
       true},
  };
  // The free bytes a text names, as N.
  auto free = [](const std::string& text) {
    const size_t end = text.find(" bytes free");
    if (end == std::string::npos) return text;
    const size_t start = text.find_last_not_of("0123456789", end - 1) + 1;
    return text.substr(0, start) + "N" + text.substr(end);
  };
  const std::string logBefore = sim_.Log();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.runs) {
      std::printf("skipped \"%s\": this system makes no namespace for it\n", c.name);
      continue;
    }
    wrapper_ = c.wrapper;
    const std::string network = c.network.empty() ? c.line : c.network;
    for (const auto& [args, line] : {std::pair{Udp({"write", c.file}), network}, {Serial({"write", c.file}), c.line}}) {
      ProgramRun run = Write(args);
      EXPECT_EQ(run.code, 1);
      EXPECT_EQ(free(run.err), "bootkiv-cli write: " + line + "\n");
      EXPECT_EQ(run.out, "");
      EXPECT_LT(run.seconds, 2.0);
    }
    // Without a password to hand: the file is judged before one is asked for.
    ProgramRun json = Write({"write", c.file, "--json", "--port", sim_.port()});
    EXPECT_EQ(json.code, 1);
    QJsonObject o = ParseJson(json.out);
    EXPECT_FALSE(o["ok"].toBool());
    EXPECT_EQ(o["error"].toString().toStdString(), c.code);
    EXPECT_EQ(free(o["message"].toString().toStdString()), network);
    EXPECT_TRUE(LeftInTmp().empty());
  }
  wrapper_.clear();
  EXPECT_EQ(sim_.Log(), logBefore) << "nothing reached the recorder";
}

TEST_F(WriteCommandTest, RefusedWritesEndWithTheEnginesLineAndChangeNothing) {
  Simulator noSpace({"--refuse-write", "2"});
  Simulator odd({"--refuse-write", "9"});
  Simulator refusingUpload({"--refuse-upload", "5"});
  ASSERT_TRUE(noSpace.ready() && odd.ready() && refusingUpload.ready());
  const std::string file = Pack("refused.tfw", 3000);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"no free space", Serial({"write", file}, noSpace.pty()), "Error: No enougth free space on disk!"},
      {"an unknown reason", Serial({"write", file}, odd.pty()),
       "Error start writing firmware on disk: unknown error 9!"},
      // The receiver's code and its meaning, which the engine's line leaves out.
      {"upload refused by the receiver", Udp({"write", file}, refusingUpload.port()),
       "Error writing firmware! The recorder refused the upload with error 5: a code unknown to this program."},
      {"write refused, over the network", Udp({"write", file}, noSpace.port()),
       "Error writing firmware! The recorder refused the upload with error 2: not enough free space on the "
       "recorder's disk."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = Write(c.args);
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(Contains(run.err, std::string("bootkiv-cli write: ") + c.line + "\n")) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(TempCopies().empty());
  }
  // --verbose shows the engine's lines besides, and JSON carries the code.
  std::vector<std::string> args = Udp({"write", file, "--json", "--verbose"}, noSpace.port());
  ProgramRun json = Write(args);
  EXPECT_EQ(json.code, 1);
  EXPECT_TRUE(Contains(json.err, "The recorder refused the upload with error 2: not enough free space")) << json.err;
  QJsonObject o = ParseJson(json.out);
  EXPECT_FALSE(o["ok"].toBool());
  EXPECT_EQ(o["receiverError"].toObject()["code"].toInt(), 2) << json.out;
  EXPECT_EQ(o["receiverError"].toObject()["meaning"].toString(), "not enough free space on the recorder's disk");
  // The recorder's list is as it was: the demo images only.
  ProgramRun list = Cli(Udp({"list", "--json"}, refusingUpload.port()));
  ASSERT_EQ(list.code, 0) << list.err;
  for (const QJsonValue& v : ParseJson(list.out)["firmwares"].toArray())
    EXPECT_NE(v.toObject()["program"].toString(), "Test image");
}

// The demo recorder's list holds images for SAM3S4, SAM3S4(2) and DSP1: a file
// for another processor is refused once the list is read, before anything of
// the write is sent, unless --any-processor.
TEST_F(WriteCommandTest, AFileForAnotherProcessorIsRefusedUnlessAsked) {
  const std::string other = Pack("other.tfw", 500, {"SYSTEM=STM32F4", "PROGRAM=Other", "CRC=1", "VRS=03000001"});
  const std::string refusal =
      "the file is for processor STM32F4, and the recorder's list holds images for SAM3S4, SAM3S4(2), DSP1 only; "
      "nothing was sent to the recorder (--any-processor writes it all the same)";
  for (const auto& args : {Udp({"write", other}), Serial({"write", other})}) {
    SCOPED_TRACE(args.back());
    const std::string logBefore = sim_.Log();
    ProgramRun run = Write(args);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(Lines(run.err).back(), "bootkiv-cli write: " + refusal) << run.err;
    std::vector<std::string> json = args;
    json.push_back("--json");
    ProgramRun record = Write(json);
    EXPECT_EQ(record.code, 1);
    EXPECT_EQ(ParseJson(record.out)["error"].toString().toStdString(), "processor-mismatch");
    EXPECT_EQ(ParseJson(record.out)["message"].toString().toStdString(), refusal);
    const std::string log = sim_.Log().substr(logBefore.size());
    EXPECT_FALSE(Contains(log, "write")) << log;
    EXPECT_TRUE(LeftInTmp().empty());
  }
  // Asked for, it is written like any other.
  ProgramRun forced = Write(Serial({"write", other, "--any-processor", "--json"}));
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_TRUE(ParseJson(forced.out)["ok"].toBool()) << forced.out;
}

TEST_F(WriteCommandTest, InterruptedNetworkWriteLeavesNoCopy) {
  // At 20 kB/s each way the upload takes seconds: time to interrupt it midway.
  Simulator slow({"--upload-rate", "20000"});
  ASSERT_TRUE(slow.ready());
  const std::string file = Pack("slow.tfw", 400000);
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    ProgramRun run = CliActing(Udp({"write", file}, slow.port()), {TmpDir()}, kWriteRunLimitMs, "% written",
                               [signal](pid_t pid) { kill(pid, signal); });
    EXPECT_EQ(run.code, signal == SIGINT ? 130 : 143) << run.err;
    EXPECT_TRUE(Contains(run.err, "bootkiv-cli write: interrupted while writing at ")) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(TempCopies().empty());
    EXPECT_TRUE(LeftInTmp().empty()) << "the private copy and its folder are removed";
  }
}

// The file is replaced while the command waits for the list, after it was
// checked: the recorder gets what was checked, and the command's final check
// does not pass on the record that an earlier write of the same file left.
TEST_F(WriteCommandTest, WhatIsSentIsWhatWasCheckedThoughTheFileIsReplaced) {
  const std::string file = Pack("checked.tfw", 30000);  // version 2.1.5
  const std::string other = Pack("other.tfw", 31000, {"SYSTEM=SAM3S4", "PROGRAM=Other image", "CRC=1", "VRS=03000001"});
  ProgramRun first = Write(Udp({"write", file}));
  ASSERT_EQ(first.code, 0) << first.err;

  // "@CONNECTED": the check is done, "FWWRITE" follows once the list is read.
  ProgramRun run = CliActing(Udp({"write", file, "--json", "--verbose"}), {TmpDir()}, kWriteRunLimitMs, "@CONNECTED",
                             [&](pid_t) { ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0); });
  ASSERT_EQ(run.code, 0) << run.err;
  QJsonObject o = ParseJson(run.out);
  EXPECT_EQ(o["version"].toString(), "2.1.5");
  EXPECT_EQ(o["size"].toInt(), 30000 + 2048);
  int copies = 0;
  for (const QJsonValue& v : o["firmwares"].toArray()) {
    const QJsonObject record = v.toObject();
    EXPECT_NE(record["program"].toString(), "Other image") << "the replacement reached the recorder";
    copies += record["program"].toString() == "Test image" && record["version"].toString() == "2.1.5";
  }
  EXPECT_EQ(copies, 2) << run.out;
  EXPECT_TRUE(LeftInTmp().empty());
}

// The file sender's bursts on the wire, timed by a relay. At the start the
// sender paces its bursts for 12000 bytes/s, 21 ms per 256-byte packet: a burst
// of n packets is followed by a pause of n x 21 ms, while the datagrams within
// one follow each other at once.
TEST_F(WriteCommandTest, TheWindowSetsTheBurstsOfTheUpload) {
  struct Case {
    const char* name;
    const char* stored;  // NetWindow
    std::vector<std::string> options;
    size_t burst;
    bool warned;
  };
  const std::vector<Case> cases = {
      {"the setting", "8192", {}, 16, false},
      {"the option over the setting", "8192", {"--window", "1024"}, 2, false},
      {"a stored value out of range", "8193", {}, 4, true},
      // auto begins with the default's burst, and is no value to warn of.
      {"auto from the setting", "auto", {}, 4, false},
  };
  const std::string warning =
      "bootkiv-cli write: the setting NetWindow is not a number of bytes from 512 to 8192 nor auto: ignored, the "
      "window is 2048 bytes\n";
  int version = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A version of its own for each write, so that its new record is told from
    // the one before even when both are written within one second.
    const std::string file =
        Pack("wide" + std::to_string(++version) + ".tfw", 20000,  // 87 packets
             {"SYSTEM=SAM3S4", "PROGRAM=Test image", "CRC=0badc0de", "VRS=0201000" + std::to_string(version)});
    {
      QSettings settings(QString::fromStdString(folder_.path() + "/xdg/Kvarelo/BootKiv.conf"), QSettings::IniFormat);
      settings.setValue("NetWindow", QString::fromLatin1(c.stored));
    }
    UploadRelay relay(static_cast<uint16_t>(std::stoi(sim_.port())));
    std::vector<std::string> args = Udp({"write", file}, std::to_string(relay.port()));
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProgramRun run = Write(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(Contains(run.err, warning), c.warned) << run.err;
    // A burst leaves back to back; the next waits at least for the relay's
    // held-back confirmations.
    const UploadRelay::Burst first = relay.FirstBurst(std::chrono::milliseconds(5));
    EXPECT_EQ(first.datagrams, c.burst);
    EXPECT_TRUE(first.ended) << "a second burst followed";
  }
}

TEST_F(WriteCommandTest, UsageErrors) {
  const std::string file = Pack("usage.tfw", 10);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"no file", {"write", "--com", "1"}, "FILE.tfw is missing"},
      {"two files", {"write", file, file, "--com", "1"}, "unexpected argument"},
      {"unknown option", {"write", file, "--slot", "1"}, "unknown option"},
      {"window too narrow",
       {"write", file, "--window", "511"},
       "--window: must be a number of bytes from 512 to 8192 or auto, not '511'"},
      {"window too wide", {"write", file, "--window", "8193"}, "--window: must be a number of bytes"},
      {"window not a number", {"write", file, "--window", "4k"}, "--window: must be a number of bytes"},
      {"window auto misspelt", {"write", file, "--window", "Auto"}, "--window: must be a number of bytes"},
      {"negative window", {"write", file, "--window", "-2048"}, "--window: must be a number of bytes"},
      {"window without a value", {"write", file, "--window"}, "--window: 1 required BYTES"},
      {"window over COM", {"write", file, "--window", "4096", "--com", "1"}, "--window is for the network"},
      {"window for another command", {"list", "--window", "4096"}, "unknown option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = Cli(c.args);
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_TRUE(Contains(run.err, c.expected)) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // A path longer than an engine command is refused for not existing, not for its length.
  ProgramRun longest = Cli({"write", "/" + std::string(1016, 'a'), "--com", "1"});
  EXPECT_EQ(longest.code, 1);
  EXPECT_TRUE(Contains(longest.err, "Error open file: /aaa")) << longest.err;
  ProgramRun help = Cli({"write", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(Contains(help.out, "write FILE.tfw")) << help.out;
  EXPECT_TRUE(Contains(help.out, "--window BYTES")) << help.out;
}

}  // namespace
