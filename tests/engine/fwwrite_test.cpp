// "FWWRITE" through the real engine: the file checks and their exact lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
  // This header is complete and carries a checksum, so the missing PROGRAM tag is what gets
  // reported.
  const std::string noProgram = folder.Write("noprog.tfw", fixtures::HeaderOf({{"SYSTEM", "DSP"}, {"CRC", "1234"}}));
  // Refused at once: waiting for a writer to the FIFO would stop the window's step.
  const std::string fifo = folder.Path("fifo.tfw");
  // Asserted, because without the FIFO the last case would test a missing file instead.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {missing, "Error open file: " + missing + "!"},
      {shortFile, "Error read firmware file: " + shortFile + "!"},
      {noProgram, "Error firmware tags: no tag \"PROGRAM\" in file: " + noProgram + "!"},
      {fifo, "Error firmware file: " + fifo + " is not a regular file!"},
  };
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

}  // namespace
