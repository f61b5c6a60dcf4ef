// bootkiv-cli inspect and pack, run in-process through their entry points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/firmware_file.h"
#include "tests/engine/fixtures.h"
#include "tools/cli/cli_commands.h"

using fixtures::Concat;
using fixtures::HeaderOf;
using fixtures::Joined;
using fixtures::RawBlock;
using fixtures::ReadAll;
using fixtures::TempFolder;

namespace {

// What one in-process call left behind. The streams are kept apart because the tests pin where a
// message goes: help text on stdout, a usage error on stderr.
struct CommandRun {
  int code;
  std::string out;
  std::string err;
};

// Runs an entry point inside the test process with both streams redirected. The first string
// becomes argv[0], with no program or command name before it: Call(InspectMain, {out}) passes argc
// 1 and argv[0] equal to out. Taking args by value gives the entry point its own writable
// characters.
CommandRun Call(int (*command)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  // The list ends in a null pointer, as main's does, and argc does not count it. The pointers lead
  // into the strings of args, so args must not change from here on.
  argv.push_back(nullptr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  CommandRun run;
  run.code = command(static_cast<int>(args.size()), argv.data());
  // Fetching the text also ends the redirection. googletest allows one capturer per stream at a
  // time, so both must be fetched before the next Call.
  run.out = ::testing::internal::GetCapturedStdout();
  run.err = ::testing::internal::GetCapturedStderr();
  return run;
}

bool Contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Members are initialised in declaration order, so imagePath_ must stay last: its initialiser
// writes image_ into folder_. Each test gets a fixture of its own, which is why a refused pack can
// be checked by listing the folder and finding image.bin alone.
class CliTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> image_ = std::vector<uint8_t>{0x00, 0xFF, 0x10, 0x7E, 0x65, 0x00};
  TempFolder folder_;
  std::string imagePath_ = folder_.Write("image.bin", image_);
};

TEST_F(CliTest, PackThenInspect) {
  const std::string out = folder_.Path("fw.tfw");
  const CommandRun pack = Call(PackMain, {"--image", imagePath_, "-o", out, "SYSTEM=SAM3S4", "PROGRAM=main", "CRC=1234",
                                          "VRS=02010005", "DATE=Пн 21", "FLAG="});
  ASSERT_EQ(pack.code, 0) << pack.err;
  EXPECT_EQ(pack.err, "");
  // The command line's UTF-8 is stored as Windows-1251, as the window reads it.
  const std::vector<std::string> texts = {"SYSTEM=SAM3S4", "PROGRAM=main",     "CRC=1234",
                                          "VRS=02010005",  "DATE=\xcf\xed 21", "FLAG="};
  // The expected header is built apart from pack, with DATE already in Windows-1251: the two
  // letters are the bytes CF ED. HeaderOf adds the HCRC entry itself, as pack does.
  const std::vector<uint8_t> header = HeaderOf({{"SYSTEM", "SAM3S4"},
                                                {"PROGRAM", "main"},
                                                {"CRC", "1234"},
                                                {"VRS", "02010005"},
                                                {"DATE", "\xcf\xed 21"},
                                                {"FLAG", ""}});
  EXPECT_EQ(ReadAll(out), Concat(header, image_));
  // The exact listing also proves that no temporary file stayed behind.
  EXPECT_EQ(folder_.List(), (std::vector<std::string>{"fw.tfw", "image.bin"}));

  const CommandRun inspect = Call(InspectMain, {out});
  ASSERT_EQ(inspect.code, 0) << inspect.err;
  EXPECT_EQ(inspect.err, "");
  TTagTable tags;
  // The checksum is read from the expected header rather than written out here, so the test
  // follows when the tags above change.
  ASSERT_EQ(tags.ParseTags(header.data()), 0);
  const std::string hcrc = tags.Value("HCRC");
  // The numbers follow from the input: 6 entries and HCRC make 7 tags, a 2048-byte header and 6
  // image bytes make 2054, and VRS 02010005 reads as 2, 1 and 5. The header as sent has 10 entries
  // because four replace HCRC. Its new HCRC value is left open.
  for (const std::string& piece :
       {std::string("Tags in the file (7):\n  SYSTEM=SAM3S4\n"), std::string("  DATE=Пн 21\n  FLAG=\n  HCRC=") + hcrc,
        "Header checksum: found " + hcrc + ", computed " + hcrc + "\n", std::string("Version: 2.1.5\n"),
        std::string("Size: 2054 bytes (image 6 bytes)\n"), std::string("Header as sent (10):\n"),
        std::string("  WINBLDVRS=1.1\n  BLDVRS=\n  HCRC=")}) {
    EXPECT_TRUE(Contains(inspect.out, piece)) << piece << "\nin:\n" << inspect.out;
  }
}

// Status 1 means the file was read and found bad, status 2 that the command line itself was wrong.
TEST_F(CliTest, InspectFailureAndUsage) {
  const std::string noProgram = folder_.Write("bad.tfw", HeaderOf({{"SYSTEM", "s"}, {"CRC", "c"}}));
  CommandRun run = Call(InspectMain, {noProgram});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Error firmware tags: no tag \"PROGRAM\" in file: " + noProgram + "!\n");

  // RawBlock takes the entries as they stand, so a wrong HCRC can be planted. The report still
  // goes to stdout before the failure, with both checksums in hex and without the 0x prefix.
  const std::string wrong =
      folder_.Write("crc.tfw", RawBlock(Joined({"SYSTEM=SAM3S4", "PROGRAM=main", "CRC=1234", "HCRC=0x5b"})));
  run = Call(InspectMain, {wrong});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Error firmware tags: wrong header CRC!\n");
  EXPECT_TRUE(Contains(run.out, "Header checksum: found 5b, computed e1\n")) << run.out;

  // Control bytes of a value reach the terminal escaped.
  const std::string control =
      folder_.Write("esc.tfw", HeaderOf({{"SYSTEM", "a\x1b[2Jb"}, {"PROGRAM", "p"}, {"CRC", "c"}}));
  run = Call(InspectMain, {control});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "  SYSTEM=a\\x1b[2Jb\n")) << run.out;

  // No file, two files, an unknown option and an empty file name are all usage errors, even though
  // the two files given exist.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {noProgram, wrong}, {"--bogus"}, {""}}) {
    SCOPED_TRACE(args.empty() ? std::string("no arguments") : args[0]);
    run = Call(InspectMain, args);
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(Contains(run.err, "Usage: bootkiv-cli inspect")) << run.err;
  }
  run = Call(InspectMain, {"--help"});
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(Contains(run.out, "Usage: bootkiv-cli inspect FILE.tfw")) << run.out;
}

TEST_F(CliTest, PackRefusalsLeaveNoFile) {
  std::vector<std::string> sixtyTwo, sixtyThree;
  // The first 62 entries, T0 to T61, go to one list and T62 to the other. The insert below then
  // puts the 62 in front, so sixtyThree holds T0 to T62, one over the limit.
  for (int i = 0; i < 63; ++i) (i < 62 ? sixtyTwo : sixtyThree).push_back("T" + std::to_string(i) + "=v");
  sixtyThree.insert(sixtyThree.begin(), sixtyTwo.begin(), sixtyTwo.end());

  struct Case {
    const char* name;
    std::vector<std::string> entries;
    const char* message;
  };
  // Each case breaks one rule. The long DATE entry is 2045 characters, under 2048 by itself, but
  // the five of "HCRC=" already bring it to 2050. Of the last two values, FF can never occur in
  // UTF-8, while E2 82 BF is valid UTF-8 for a character that Windows-1251 lacks.
  const Case cases[] = {
      {"17-letter name", {"SYSTEM=a", "ABCDEFGHIJKLMNOPQ=v"}, "tag name 'ABCDEFGHIJKLMNOPQ' is not 1-16"},
      {"name with a dash", {"A-B=1"}, "tag name 'A-B' is not 1-16"},
      {"empty name", {"=1"}, "tag name '' is not 1-16"},
      {"no equals sign", {"SYSTEM"}, "'SYSTEM' is not NAME=VALUE"},
      {"63 entries and HCRC", sixtyThree, "63 entries given; at most 62"},
      {"a block that does not fit", {"DATE=" + std::string(2040, 'd')}, "do not fit into the 2048-byte tag block"},
      {"HCRC given", {"SYSTEM=a", "HCRC=12"}, "pack writes the HCRC entry itself"},
      {"value not UTF-8", {"DATE=\xff"}, "not UTF-8 text that Windows-1251 can hold"},
      {"value outside Windows-1251", {"DATE=\xe2\x82\xbf"}, "not UTF-8 text that Windows-1251 can hold"},
  };
  const std::string out = folder_.Path("out.tfw");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--image", imagePath_, "-o", out};
    args.insert(args.end(), c.entries.begin(), c.entries.end());
    const CommandRun run = Call(PackMain, args);
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_EQ(folder_.List(), std::vector<std::string>{"image.bin"});
  }

  // In turn: no image, no output, -o without its value, and an unknown option. These point to the
  // help instead of naming an entry.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-o", out, "SYSTEM=a"},
                                             {"--image", imagePath_, "SYSTEM=a"},
                                             {"--image", imagePath_, "-o"},
                                             {"--image", imagePath_, "-o", out, "--fast"}}) {
    SCOPED_TRACE(args.back());
    const CommandRun run = Call(PackMain, args);
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(Contains(run.err, "bootkiv-cli pack --help")) << run.err;
    EXPECT_EQ(folder_.List(), std::vector<std::string>{"image.bin"});
  }

  // An image that cannot be read is the job failing, not a usage error.
  for (const std::string& image : {folder_.Path("missing.bin"), folder_.Path(".")}) {
    SCOPED_TRACE(image);
    const CommandRun run = Call(PackMain, {"--image", image, "-o", out, "SYSTEM=a"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(folder_.List(), std::vector<std::string>{"image.bin"});
  }

  // The limit itself must pass. The lambda is called on the spot, only to join the options and the
  // 62 entries into one argument.
  const CommandRun sixtyTwoRun = Call(PackMain, [&] {
    std::vector<std::string> args = {"--image", imagePath_, "-o", out};
    args.insert(args.end(), sixtyTwo.begin(), sixtyTwo.end());
    return args;
  }());
  EXPECT_EQ(sixtyTwoRun.code, 0) << sixtyTwoRun.err;
  TTagTable tags;
  // The vector from ReadAll lives until the end of this statement, long enough for the parse. The
  // count is 63: the 62 entries given and HCRC.
  EXPECT_EQ(tags.ParseTags(ReadAll(out).data()), 0);
  EXPECT_EQ(tags.Count(), 63);
}

TEST_F(CliTest, PackOverwritesOnlyWithForce) {
  const std::string out = folder_.Write("fw.tfw", {'o', 'l', 'd'});
  const std::vector<std::string> args = {"--image", imagePath_, "-o", out, "SYSTEM=a", "PROGRAM=b", "CRC=c"};
  CommandRun run = Call(PackMain, args);
  // An existing output is a failed job, status 1, since the command line is well formed. The old
  // bytes must survive it.
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(Contains(run.err, "exists; use --force")) << run.err;
  EXPECT_EQ(ReadAll(out), (std::vector<uint8_t>{'o', 'l', 'd'}));

  std::vector<std::string> forced = args;
  forced.push_back("--force");
  run = Call(PackMain, forced);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadAll(out), Concat(HeaderOf({{"SYSTEM", "a"}, {"PROGRAM", "b"}, {"CRC", "c"}}), image_));
  EXPECT_EQ(folder_.List(), (std::vector<std::string>{"fw.tfw", "image.bin"}));

  // Packing over the image itself reads it whole before the rename replaces it.
  run = Call(PackMain, {"--image", imagePath_, "-o", imagePath_, "--force", "SYSTEM=a"});
  // A missing PROGRAM is only a warning here, although inspect fails on a file without it.
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "warning: no tag PROGRAM")) << run.err;
  // image_ still holds the bytes as first written, so this shows that the old content follows the
  // new header in full.
  EXPECT_EQ(ReadAll(imagePath_), Concat(HeaderOf({{"SYSTEM", "a"}}), image_));
}

}  // namespace
