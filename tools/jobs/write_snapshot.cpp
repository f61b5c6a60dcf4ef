#include "tools/jobs/write_snapshot.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "engine/file_os.h"
#include "engine/firmware_file.h"
#include "engine/upload_copy.h"
#include "tools/os/files.h"
#include "tools/os/process.h"
#include "tools/text/engine_text.h"

namespace cli {

namespace {

// The name inside the private folder; short, as the engine's lines name it.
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

namespace {

// The refusal of a call that failed, by the reason it left.
FileRefusal SystemRefusal(FileRefusal::Kind otherwise) {
  FileRefusal refusal;
  switch (os::LastErrorKind()) {
    case os::ErrorKind::kMissing:
      refusal.kind = FileRefusal::Kind::kMissing;
      break;
    case os::ErrorKind::kPermission:
      refusal.kind = FileRefusal::Kind::kPermission;
      break;
    case os::ErrorKind::kNoRoom:
      refusal.kind = FileRefusal::Kind::kNoRoom;
      break;
    case os::ErrorKind::kOther:
      refusal.kind = otherwise;
      break;
  }
  refusal.reason = os::ErrorText();
  return refusal;
}

}  // namespace

bool WriteSnapshot::Take(const std::string& source, unsigned copies, CheckedFile* checked, FileRefusal* refusal) {
  Remove();
  auto fail = [&](FileRefusal why) {
    *refusal = std::move(why);
    Remove();
    return false;
  };
  auto failText = [&](const std::string& text) {
    FileRefusal why;
    why.kind = FileRefusal::Kind::kCopyFailed;
    why.text = text;
    return fail(why);
  };
  os::File in;
  if (!in.Open(source, os::OpenMode::kRead)) {
    FileRefusal why = SystemRefusal(FileRefusal::Kind::kUnreadable);
    // Windows opens no folder as a file, and says access is denied.
    if (why.kind == FileRefusal::Kind::kPermission && os::KindOf(source) == os::PathKind::kFolder)
      why.kind = FileRefusal::Kind::kFolder;
    return fail(why);
  }
  uint64_t size = 0;
  if (!in.IsRegular(&size)) {
    FileRefusal why;
    why.kind =
        os::KindOf(source) == os::PathKind::kFolder ? FileRefusal::Kind::kFolder : FileRefusal::Kind::kNotRegular;
    return fail(why);
  }
  if (size > kMaxFirmwareFileSize) {
    FileRefusal why;
    why.kind = FileRefusal::Kind::kChecks;
    why.fault = FileFault::kTooLarge;
    return fail(why);
  }
  const std::string temp = file_os::TemporaryFolder();
  auto noRoom = [&](const std::string& reason) {
    FileRefusal why;
    why.kind = FileRefusal::Kind::kNoRoom;
    why.needed = size * copies;
    why.folder = temp;
    why.reason = reason;
    return fail(why);
  };
  // Before the room is measured: what a killed run left takes room too.
  RemoveAbandonedSnapshots();
  uint64_t free = 0;
  if (os::FreeBytes(temp, &free) && free < size * copies) return noRoom(std::to_string(free) + " bytes free");

  std::string pattern;
  if (!os::MakePrivateTempFolder(kFolderPrefix, &folder_, &pattern)) {
    if (os::LastErrorKind() == os::ErrorKind::kNoRoom) return noRoom(os::ErrorText());
    return failText("cannot make a private folder for the copy to send (" + pattern + "): " + os::ErrorText());
  }
  // Locked before its number is in it: a folder whose owner's file has a
  // number and no lock is abandoned.
  const std::string pid = std::to_string(os::ProcessId()) + "\n";
  if (owner_.Open(folder_ + "/" + kOwnerName, os::OpenMode::kCreatePrivate) && owner_.TryLock())
    owner_.WriteAll(pid.data(), pid.size());
  const std::string copy = folder_ + "/" + kCopyName;

  os::File out;
  if (!out.Open(copy, os::OpenMode::kCreatePrivate)) {
    if (os::LastErrorKind() == os::ErrorKind::kNoRoom) return noRoom(os::ErrorText());
    return failText("cannot create the copy to send " + copy + ": " + os::ErrorText());
  }
  uint64_t total = 0;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    const long got = in.Read(chunk.data(), chunk.size());
    if (got < 0) return fail(SystemRefusal(FileRefusal::Kind::kUnreadable));
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    // The file grew past what a write can announce since it was opened.
    if (total > kMaxFirmwareFileSize)
      return failText("cannot copy '" + source + "': larger than " + std::to_string(kMaxFirmwareFileSize) + " bytes");
    if (!out.WriteAll(chunk.data(), static_cast<size_t>(got))) {
      if (os::LastErrorKind() == os::ErrorKind::kNoRoom) return noRoom(os::ErrorText());
      return failText("cannot write the copy to send " + copy + ": " + os::ErrorText());
    }
  }
  in.Close();
  if (!out.Close()) {
    if (os::LastErrorKind() == os::ErrorKind::kNoRoom) return noRoom(os::ErrorText());
    return failText("cannot write the copy to send " + copy + ": " + os::ErrorText());
  }
  auto passed = std::make_unique<FirmwareHeader>();
  const FileFault fault = CheckFirmwareFile(copy, std::time(nullptr), passed.get());
  if (fault != FileFault::kNone) {
    FileRefusal why;
    why.kind = FileRefusal::Kind::kChecks;
    why.fault = fault;
    return fail(why);
  }
  passed->file.close();
  checked->version = passed->version;
  checked->size = passed->fileSize;
  const char* program = passed->sentTags.Value("PROGRAM");
  if (!program) program = passed->fileTags.Value("PROGRAM");
  checked->program = program ? Utf8FromCp1251(program, std::strlen(program)) : std::string();
  const char* system = passed->fileTags.Value("SYSTEM");
  checked->system = system ? Utf8FromCp1251(system, std::strlen(system)) : std::string();
  checked->firmware = CheckedOf(*passed, copy);
  path_ = copy;
  return true;
}

}  // namespace cli
