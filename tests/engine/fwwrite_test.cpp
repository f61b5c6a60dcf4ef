// "FWWRITE" through the real engine: the file checks and their exact lines.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "tests/engine/fixtures.h"

namespace {

using Lines = std::vector<std::string>;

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
  EXPECT_EQ(Step(), Lines{});
}

}  // namespace
