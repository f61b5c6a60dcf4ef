#include "tools/jobs/write_snapshot.h"

#include <cstdint>
#include <vector>

#include "engine/file_os.h"
#include "engine/firmware_file.h"
#include "engine/upload_copy.h"
#include "tools/os/files.h"
#include "tools/os/process.h"

namespace cli {

namespace {

// The name inside the private folder; short, so that "FWWRITE " + path always
// fits the engine's command length.
const char kCopyName[] = "firmware.tfw";
const char kFolderPrefix[] = "bootkiv-write-";
// Locked by the process the folder is for, as long as it lives, its process
// number in it; a lock taken by another shows the folder abandoned (its
// process killed before it could remove it).
const char kOwnerName[] = "owner.lock";

// The copy, the engine's upload copy of it, the owner's file, the folder.
void RemoveSnapshotFolder(const std::string& folder, os::File* owner) {
  os::RemoveFile(folder + "/" + kCopyName);
  // The engine's upload copy, normally gone already: the engine deletes it
  // when the write ends. The folder is ours alone, so a name of that form in
  // it is the engine's.
  for (const std::string& name : os::FolderEntries(folder)) {
    const size_t stem = sizeof kCopyName - 1;
    if (name.compare(0, stem, kCopyName) == 0 && IsUploadCopySuffix(name, stem) &&
        name.size() == stem + std::string(".XXXXXX.temp").size())
      os::RemoveFile(folder + "/" + name);
  }
  // Closed first: Windows removes no file held open.
  owner->Close();
  os::RemoveFile(folder + "/" + kOwnerName);
  os::RemoveFolder(folder);
}

// This user's snapshot folders whose process is gone, removed. One without
// its owner's number yet may be just being made, and is left.
void RemoveAbandonedSnapshots() {
  const std::string temp = file_os::TemporaryFolder();
  for (const std::string& name : os::FolderEntries(temp)) {
    if (name.size() != sizeof kFolderPrefix - 1 + 6 || name.compare(0, sizeof kFolderPrefix - 1, kFolderPrefix) != 0)
      continue;
    const std::string folder = temp + "/" + name;
    if (os::KindOf(folder, nullptr, true) != os::PathKind::kFolder || !os::OwnedByMe(folder)) continue;
    os::File owner;
    uint64_t size = 0;
    if (!owner.Open(folder + "/" + kOwnerName, os::OpenMode::kRead) || !owner.IsRegular(&size) || size == 0 ||
        !owner.TryLock())
      continue;
    RemoveSnapshotFolder(folder, &owner);
  }
}

}  // namespace

WriteSnapshot::~WriteSnapshot() { Remove(); }

void WriteSnapshot::Remove() {
  if (folder_.empty()) return;
  RemoveSnapshotFolder(folder_, &owner_);
  folder_.clear();
  path_.clear();
}

bool WriteSnapshot::Take(const std::string& source, std::string* error) {
  Remove();
  RemoveAbandonedSnapshots();
  std::string pattern;
  if (!os::MakePrivateTempFolder(kFolderPrefix, &folder_, &pattern)) {
    *error = "cannot make a private folder for the copy to send (" + pattern + "): " + os::ErrorText();
    return false;
  }
  // Locked before its number is in it: a folder whose owner's file has a
  // number and no lock is abandoned.
  const std::string pid = std::to_string(os::ProcessId()) + "\n";
  if (owner_.Open(folder_ + "/" + kOwnerName, os::OpenMode::kCreatePrivate) && owner_.TryLock())
    owner_.WriteAll(pid.data(), pid.size());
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
