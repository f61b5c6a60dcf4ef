#include "tools/write_snapshot.h"

#include <cstdint>
#include <vector>

#include "engine/firmware_file.h"
#include "engine/upload_copy.h"
#include "tools/os/files.h"

namespace cli {

namespace {

// The name inside the private folder; short, so that "FWWRITE " + path always
// fits the engine's command length.
const char kCopyName[] = "firmware.tfw";

}  // namespace

WriteSnapshot::~WriteSnapshot() { Remove(); }

void WriteSnapshot::Remove() {
  if (folder_.empty()) return;
  const std::string copy = folder_ + "/" + kCopyName;
  os::RemoveFile(copy);
  // The engine's upload copy of it, normally gone already: the engine deletes
  // it when the write ends. The folder is ours alone, so a name of that form
  // in it is the engine's.
  for (const std::string& name : os::FolderEntries(folder_)) {
    const size_t stem = sizeof kCopyName - 1;
    if (name.compare(0, stem, kCopyName) == 0 && IsUploadCopySuffix(name, stem) &&
        name.size() == stem + std::string(".XXXXXX.temp").size())
      os::RemoveFile(folder_ + "/" + name);
  }
  os::RemoveFolder(folder_);
  folder_.clear();
  path_.clear();
}

bool WriteSnapshot::Take(const std::string& source, std::string* error) {
  Remove();
  std::string pattern;
  if (!os::MakePrivateTempFolder("bootkiv-write-", &folder_, &pattern)) {
    *error = "cannot make a private folder for the copy to send (" + pattern + "): " + os::ErrorText();
    return false;
  }
  const std::string copy = folder_ + "/" + kCopyName;

  auto fail = [&](const std::string& what) {
    *error = what;
    Remove();
    return false;
  };
  os::File in;
  if (!in.Open(source, os::OpenMode::kRead)) return fail("cannot read '" + source + "': " + os::ErrorText());
  if (!in.IsRegular()) return fail("cannot copy '" + source + "': not a regular file");
  os::File out;
  if (!out.Open(copy, os::OpenMode::kCreatePrivate))
    return fail("cannot create the copy to send " + copy + ": " + os::ErrorText());
  std::string problem;
  uint64_t total = 0;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    const long got = in.Read(chunk.data(), chunk.size());
    if (got < 0) {
      problem = "cannot read '" + source + "': " + os::ErrorText();
      break;
    }
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    // The file grew past what a write can announce since it was checked.
    if (total > kMaxFirmwareFileSize) {
      problem = "cannot copy '" + source + "': larger than " + std::to_string(kMaxFirmwareFileSize) + " bytes";
      break;
    }
    if (!out.WriteAll(chunk.data(), static_cast<size_t>(got))) {
      problem = "cannot write the copy to send " + copy + ": " + os::ErrorText();
      break;
    }
  }
  in.Close();
  if (!out.Close() && problem.empty()) problem = "cannot write the copy to send " + copy + ": " + os::ErrorText();
  if (!problem.empty()) return fail(problem);
  path_ = copy;
  return true;
}

}  // namespace cli
