// "FWWRITE" through the real engine: the file checks and their exact lines;
// and the write of a file its front end checked already (PostWrite), which has
// the same lines and opens the file without checking it again.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "engine/firmware_file.h"
#include "engine_fixture.h"
#include "tests/engine/fixtures.h"

namespace {

using Lines = std::vector<std::string>;

// Files are written into a folder private to the test, FWWRITE is sent with their paths, and the
// full list of lines from one step is compared, so an extra line fails as well as a wrong one.
class FirmwareWriteCommand : public EngineFixture {
 protected:
  fixtures::TempFolder folder;
};

TEST_F(FirmwareWriteCommand, ReportsEachFailureAfterTheTryLine) {
  const std::string missing = folder.Path("missing.tfw");
  const std::string shortFile = folder.Write("short.tfw", std::vector<uint8_t>(100, 'A'));
  const std::string noProgram = folder.Write("noprog.tfw", fixtures::HeaderOf({{"SYSTEM", "DSP"}, {"CRC", "1234"}}));
  struct Case {
    std::string path;
    std::string error;
  };
  std::vector<Case> cases = {
      {missing, "Error open file: " + missing + "!"},
      {shortFile, "Error read firmware file: " + shortFile + "!"},
      {noProgram, "Error firmware tags: no tag \"PROGRAM\" in file: " + noProgram + "!"},
  };
  // Refused at once: waiting for a writer to a FIFO would stop the window's step.
  for (const std::string& device : fixtures::NotRegularFiles(folder))
    cases.push_back({device, "Error firmware file: " + device + " is not a regular file!"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Send("FWWRITE " + c.path);
    EXPECT_EQ(Step(), (Lines{"Try loading firmware file: " + c.path + "...", c.error}));
  }
}

TEST_F(FirmwareWriteCommand, GoodFileEndsAfterTheCheckWithoutAnEvent) {
  const std::string good = folder.Write(
      "good.tfw", fixtures::Concat(fixtures::HeaderOf({{"SYSTEM", "DSP"}, {"PROGRAM", "Main"}, {"CRC", "1234"}}),
                                   std::vector<uint8_t>(300, 0x5A)));
  Send("FWWRITE " + good);
  EXPECT_EQ(Step(), (Lines{"Try loading firmware file: " + good + "..."}));
  // The second step shows that nothing trails the check: a good file adds no line of its own after
  // the try line.
  EXPECT_EQ(Step(), Lines{});
}

// A file that passed its checks, as a front end hands it on.
CheckedFirmware Checked(const std::string& path) {
  FirmwareHeader passed;
  EXPECT_EQ(CheckFirmwareFile(path, std::time(nullptr), &passed), FileFault::kNone);
  return CheckedOf(passed, path);
}

TEST_F(FirmwareWriteCommand, CheckedFileThatIsGoneOrReplacedIsRefusedWithTheLineOfItsCheck) {
  const auto good = fixtures::Concat(fixtures::HeaderOf({{"SYSTEM", "DSP"}, {"PROGRAM", "Main"}, {"CRC", "1234"}}),
                                     std::vector<uint8_t>(300, 0x5A));
  struct Case {
    std::string path;
    std::string error;
    FileFault fault;
  };
  const std::string gone = folder.Write("gone.tfw", good);
  const std::string folderNow = folder.Write("folder.tfw", good);
  std::vector<Case> cases = {
      {gone, "Error open file: " + gone + "!", FileFault::kCannotOpen},
      {folderNow, "Error read firmware file: " + folderNow + "!", FileFault::kFolder},
  };
  for (const std::string& device : fixtures::NotRegularFiles(folder))
    cases.push_back({device, "Error firmware file: " + device + " is not a regular file!", FileFault::kNotRegular});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Checked as a good file; by the write something else stands at its path.
    CheckedFirmware checked = Checked(folder.Write("good.tfw", good));
    checked.path = c.path;
    std::filesystem::remove(gone);
    std::filesystem::remove(folderNow);
    std::filesystem::create_directory(folderNow);
    engine.PostWrite(checked);
    EXPECT_EQ(Step(), (Lines{"Try loading firmware file: " + c.path + "...", c.error}));
    const EngineOutcome& write = engine.outcome(EngineJob::kWrite);
    EXPECT_EQ(write.state, OutcomeState::kFailed);
    EXPECT_EQ(write.reason, OutcomeReason::kFileRejected);
    EXPECT_EQ(write.code, static_cast<uint32_t>(c.fault));
    std::filesystem::remove(folderNow);
  }
  // A write that runs refuses one more, checked or not.
  const CheckedFirmware checked = Checked(folder.Write("good.tfw", good));
  engine.PostWrite(checked);
  EXPECT_EQ(Step(), (Lines{"Try loading firmware file: " + checked.path + "..."}));
  engine.PostWrite(checked);
  EXPECT_EQ(Step(),
            (Lines{"Try loading firmware file: " + checked.path + "...", "Error: Firmware writing already started!"}));
}

TEST_F(FirmwareWriteCommand, CheckedFileTakesItsPlaceAmongTheCommandsPosted) {
  const CheckedFirmware checked = Checked(folder.Write(
      "good.tfw", fixtures::Concat(fixtures::HeaderOf({{"SYSTEM", "DSP"}, {"PROGRAM", "Main"}, {"CRC", "1234"}}),
                                   std::vector<uint8_t>(300, 0x5A))));
  const std::string tried = "Try loading firmware file: " + checked.path + "...";
  // Alone, before the commands, between them, after them.
  engine.PostWrite(checked);
  EXPECT_EQ(Step(), Lines{tried});
  EXPECT_EQ(Step(), Lines{}) << "taken once";
  Send("NETSPEED 9");
  engine.PostWrite(checked);
  Send("NETPORT 9");
  engine.PostWrite(checked);
  EXPECT_EQ(Step(), (Lines{"Wrong command 'NETSPEED X': NETSPEED 9", tried, "Error: Firmware writing already started!",
                           "Wrong command 'NETPORT X': NETPORT 9", tried, "Error: Firmware writing already started!"}));
}

}  // namespace
