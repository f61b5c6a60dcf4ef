// The network upload's copy: made under a name of its own beside the file or,
// where that folder takes no file, in the temporary folder; never over, in
// place of or instead of a file that was there; gone when the write ends. First
// the copy alone, then the real engine writing to the simulated recorder over
// loopback UDP.
#include "engine/upload_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <regex>

#include "tests/tools/sim/sim_write_rig.h"

namespace {

using simwrite::Bytes;
using simwrite::CountOf;
using simwrite::Lines;

// TMPDIR as a test sets it, put back as it was afterwards.
class TemporaryFolderVariable {
 public:
  TemporaryFolderVariable() {
    if (const char* was = std::getenv("TMPDIR")) was_ = was;
  }
  ~TemporaryFolderVariable() {
    if (was_)
      setenv("TMPDIR", was_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  void Set(const std::string& value) { setenv("TMPDIR", value.c_str(), 1); }
  void Unset() { unsetenv("TMPDIR"); }

 private:
  std::optional<std::string> was_;
};

// A test folder's own path, as TMPDIR would name it.
std::string FolderOf(const fixtures::TempFolder& folder) {
  std::string path = folder.Path("");
  path.pop_back();
  return path;
}

bool IsCopyName(const std::string& name, const std::string& of) {
  return name.size() == of.size() + 12 && name.compare(0, of.size(), of) == 0 &&
         std::regex_match(name.substr(of.size()), std::regex("\\.[A-Za-z0-9]{6}\\.temp"));
}

// A firmware file reached through /proc/self/fd: a folder in which no one, not
// even root, can create a file, as on a read-only medium.
class UnwritableFolderPath {
 public:
  explicit UnwritableFolderPath(const std::string& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~UnwritableFolderPath() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  std::string name() const { return std::to_string(fd_); }

 private:
  int fd_;
};

struct Leftover {
  std::string name;
  Bytes bytes;
};
// What a killed write leaves, in the old name and the new, and a file of the user's.
const Leftover kLeftovers[] = {
    {"fw.tfw.temp", {1, 2, 3}},
    {"fw.tfw.AAAAAA.temp", {4, 5}},
    {"fw.tfw.notes", {6}},
};

bool IsLeftover(const std::string& name) {
  for (const Leftover& l : kLeftovers)
    if (name == l.name) return true;
  return false;
}

class UploadCopyAlone : public ::testing::Test {
 protected:
  void SetUp() override { temporary.Set(FolderOf(tmp)); }
  bool Load(const std::string& path) {
    std::string error;
    const bool loaded = LoadFirmwareFile(path, 1700000000, &firmware, &error);
    EXPECT_TRUE(loaded) << error;
    return loaded;
  }
  Bytes Expected() const {
    Bytes bytes(firmware.header, firmware.header + kFirmwareHeaderSize);
    const Bytes file = fixtures::ReadAll(path);
    bytes.insert(bytes.end(), file.begin() + kFirmwareHeaderSize, file.end());
    return bytes;
  }

  TemporaryFolderVariable temporary;
  fixtures::TempFolder folder;
  fixtures::TempFolder tmp;
  const std::string path = simwrite::MakeFirmware(folder, 5000);
  FirmwareHeader firmware;
};

TEST_F(UploadCopyAlone, IsMadeBesideUnderANewNameWhateverIsThere) {
  for (const Leftover& l : kLeftovers) folder.Write(l.name, l.bytes);
  ASSERT_TRUE(Load(path));
  const UploadCopy copy = MakeUploadCopy(firmware, path);
  ASSERT_EQ(copy.status, UploadCopy::Status::kMade);
  EXPECT_TRUE(IsCopyName(copy.path, path)) << copy.path;
  EXPECT_EQ(fixtures::ReadAll(copy.path), Expected());
  for (const Leftover& l : kLeftovers) EXPECT_EQ(fixtures::ReadAll(folder.Path(l.name)), l.bytes) << l.name;
  EXPECT_EQ(folder.List().size(), 5u);
  EXPECT_TRUE(tmp.List().empty());
  // A second copy of the same file does not collide with the first.
  const UploadCopy second = MakeUploadCopy(firmware, path);
  ASSERT_EQ(second.status, UploadCopy::Status::kMade);
  EXPECT_NE(second.path, copy.path);
  EXPECT_EQ(fixtures::ReadAll(second.path), Expected());
}

TEST_F(UploadCopyAlone, GoesToTheTemporaryFolderWhenItsOwnTakesNoFile) {
  const UnwritableFolderPath unwritable(path);
  ASSERT_TRUE(Load(unwritable.path()));
  const UploadCopy copy = MakeUploadCopy(firmware, unwritable.path());
  ASSERT_EQ(copy.status, UploadCopy::Status::kMade);
  EXPECT_TRUE(IsCopyName(copy.path, tmp.Path(unwritable.name()))) << copy.path;
  EXPECT_EQ(fixtures::ReadAll(copy.path), Expected());
  struct stat status {};
  ASSERT_EQ(::stat(copy.path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u) << "others can read it in the shared folder";
}

TEST_F(UploadCopyAlone, FailsLeavingNothingAndNamesThePatternTried) {
  struct Case {
    const char* name;
    bool shrink;       // the file loses its end after its checks
    bool noTemporary;  // TMPDIR names a folder that is not there
  } cases[] = {
      {"no folder takes the copy", false, true},
      // The file fails the same way anywhere: the temporary folder is not tried.
      {"the file shrank", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UnwritableFolderPath unwritable(path);
    const std::string loaded = c.shrink ? path : unwritable.path();
    ASSERT_TRUE(Load(loaded));
    if (c.shrink) {
      ASSERT_EQ(::truncate(path.c_str(), kFirmwareHeaderSize + 100), 0);
    }
    temporary.Set(c.noTemporary ? tmp.Path("missing") : FolderOf(tmp));
    const UploadCopy copy = MakeUploadCopy(firmware, loaded);
    EXPECT_EQ(copy.status, UploadCopy::Status::kNotMade);
    if (c.noTemporary) {
      EXPECT_EQ(copy.path, tmp.Path("missing/" + unwritable.name() + ".XXXXXX.temp"));
    } else {
      EXPECT_TRUE(IsCopyName(copy.path, path)) << copy.path;
    }
    EXPECT_EQ(folder.List(), std::vector<std::string>{"fw.tfw"});
    EXPECT_TRUE(tmp.List().empty());
    firmware.file.close();
  }
}

TEST(UploadCopyNames, SuffixAndTemporaryFolder) {
  struct Case {
    const char* text;
    size_t at;
    bool suffix;
  } cases[] = {
      {"/d/fw.tfw.k3Q9xZ.temp", 9, true},
      {"Error: cannot make the copy /d/fw.tfw.XXXXXX.temp to send!", 37, true},
      {"/d/fw.tfw.temp", 9, false},        // the old name
      {"/d/fw.tfw...", 9, false},          // "Try loading firmware file: PATH..."
      {"/d/fw.tfw.k3Q9x.temp", 9, false},  // five letters
      {"/d/fw.tfw.k3-9xZ.temp", 9, false},
      {"/d/fw.tfw.k3Q9xZ.tem", 9, false},
      {"/d/fw.tfw", 9, false},
      {"/d/fw.tfw", 10, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUploadCopySuffix(c.text, c.at), c.suffix) << c.text << " at " << c.at;

  TemporaryFolderVariable temporary;
  temporary.Unset();
  EXPECT_EQ(TemporaryFolder(), "/tmp");
  temporary.Set("");
  EXPECT_EQ(TemporaryFolder(), "/tmp");
  temporary.Set("/var/tmp/mine");
  EXPECT_EQ(TemporaryFolder(), "/var/tmp/mine");
}

// The engine's network write with the copy, against the simulated recorder.
class UploadCopyWrite : public simwrite::SimWriteRig {
 protected:
  void SetUp() override { temporary.Set(FolderOf(tmp)); }
  // Starts a write of path, then waits for the copy to show in `in`: the
  // upload is under way. The copy's name.
  std::string StartWrite(const std::string& path, const fixtures::TempFolder& in, const std::string& of) {
    const size_t from = lines.size();
    Send("FWWRITE " + path);
    std::string copy;
    RunWhile(
        [&] {
          for (const std::string& name : in.List())
            if (IsCopyName(name, of) && !IsLeftover(name)) copy = name;
          return copy.empty() && std::find(lines.begin() + from, lines.end(), "@ENDFWWRITE") == lines.end();
        },
        3000);
    return copy;
  }

  TemporaryFolderVariable temporary;
  fixtures::TempFolder tmp;
};

TEST_F(UploadCopyWrite, LeftoversNeitherBlockNorAreTouchedAndTheCopyGoesAtTheEnd) {
  struct Case {
    const char* name;
    uint32_t refuseCode;
    const char* ending;
  } cases[] = {
      {"stored", 0, "New firmware file succesfully writed!"},
      {"refused by the receiver", 0x000102, "Error writing firmware!"},
  };
  const std::string path = simwrite::MakeFirmware(folder, 20000);
  for (const Leftover& l : kLeftovers) folder.Write(l.name, l.bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::UploadReceiver::Options upload;
    upload.refuseCode = c.refuseCode;
    engine.CloseSession();
    StartSim(sim::BootloaderCore::Options(), upload);
    ConnectNetwork();
    const size_t from = lines.size();
    EXPECT_FALSE(StartWrite(path, folder, "fw.tfw").empty()) << "no copy beside the file";
    ASSERT_TRUE(RunUntil("@ENDFWWRITE", 10000));
    const Lines written(lines.begin() + from, lines.end());
    EXPECT_EQ(CountOf(written, c.ending), 1u) << ::testing::PrintToString(written);
    std::vector<std::string> expected = {"fw.tfw"};
    for (const Leftover& l : kLeftovers) {
      EXPECT_EQ(fixtures::ReadAll(folder.Path(l.name)), l.bytes) << l.name;
      expected.push_back(l.name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.List(), expected);
    EXPECT_TRUE(tmp.List().empty());
  }
}

TEST_F(UploadCopyWrite, FileInAFolderThatTakesNoFileIsSentFromTheTemporaryFolder) {
  const std::string path = simwrite::MakeFirmware(folder, 20000);
  StartSim(sim::BootloaderCore::Options());
  ConnectNetwork();
  const UnwritableFolderPath unwritable(path);
  const size_t from = lines.size();
  EXPECT_FALSE(StartWrite(unwritable.path(), tmp, unwritable.name()).empty()) << "no copy in the temporary folder";
  ASSERT_TRUE(RunUntil("@ENDFWWRITE", 10000));
  const Lines written(lines.begin() + from, lines.end());
  EXPECT_EQ(CountOf(written, "New firmware file succesfully writed!"), 1u) << ::testing::PrintToString(written);
  EXPECT_TRUE(tmp.List().empty());
  EXPECT_EQ(folder.List(), std::vector<std::string>{"fw.tfw"});
}

TEST_F(UploadCopyWrite, NoFolderForTheCopyEndsTheWriteWithItsLine) {
  const std::string path = simwrite::MakeFirmware(folder, 100);
  StartSim(sim::BootloaderCore::Options());
  ConnectNetwork();
  const UnwritableFolderPath unwritable(path);
  temporary.Set(tmp.Path("missing"));
  const size_t from = lines.size();
  Send("FWWRITE " + unwritable.path());
  ASSERT_TRUE(RunUntil("@ENDFWWRITE", 1000));
  const std::string line =
      "Error: cannot make the copy " + tmp.Path("missing/" + unwritable.name()) + ".XXXXXX.temp to send!";
  EXPECT_EQ(CountOf(Lines(lines.begin() + from, lines.end()), line), 1u)
      << ::testing::PrintToString(Lines(lines.begin() + from, lines.end()));
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).reason, OutcomeReason::kFileRejected);
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).line, line);
}

}  // namespace
