// The private copy of a firmware file that `bootkiv-cli write` checks and has
// the engine send. The command checks the file, then logs in and waits for the
// list before the write; were the engine given the user's path, a file changed
// or replaced in those seconds would be sent in place of the one checked. The
// copy lives in a folder of its own (mode 0700, the copy 0600) under $TMPDIR,
// else /tmp; the engine's ".temp" copy for a network upload is made beside it.
// Both and the folder are removed when the snapshot is destroyed; a folder of
// this user's left by a process that was killed is removed at the next Take.
#pragma once

#include <cstdint>
#include <string>

#include "engine/firmware_file.h"
#include "tools/os/files.h"

namespace cli {

// Why the file the user chose is not written, as a value; write_steps.h words
// it with the user's path and gives it its code.
struct FileRefusal {
  enum class Kind {
    kNone,
    kMissing,     // no such file (or a folder on its way is none)
    kPermission,  // this user may not read it
    kUnreadable,  // it could not be opened or read for another reason
    kFolder,      // a folder
    kNotRegular,  // a FIFO, a device, a socket
    kNoRoom,      // the temporary folder has no room for the copies
    kChecks,      // it failed the engine's checks: fault says which
    kCopyFailed,  // the private copy could not be made for another reason: text says why
  };
  Kind kind = Kind::kNone;
  FileFault fault = FileFault::kNone;
  std::string reason;   // the system's reason, where it gave one
  uint64_t needed = 0;  // kNoRoom: the bytes the copies need
  std::string folder;   // kNoRoom: where they go
  std::string text;     // kCopyFailed
};

// What the checks found in the file.
struct CheckedFile {
  uint32_t version = 0;
  uint32_t size = 0;
  std::string program;  // its PROGRAM tag (UTF-8), empty when it has none
  std::string system;   // its SYSTEM tag (UTF-8): the processor it is for
  // The copy as it passed, for the engine's write (BootEngine::PostWrite).
  CheckedFirmware firmware;
};

class WriteSnapshot {
 public:
  WriteSnapshot() = default;
  ~WriteSnapshot();
  WriteSnapshot(const WriteSnapshot&) = delete;
  WriteSnapshot& operator=(const WriteSnapshot&) = delete;

  // Opens source once and copies what it reads there into a new private
  // folder, when the temporary folder has room for copies times its size (the
  // engine's upload copy goes beside this one), and puts the copy through the
  // engine's checks: the engine is given what they found (*checked) and
  // checks it no more. Only a regular file whose size fits 32 bits is copied;
  // it is opened without blocking, so a FIFO put in its place cannot hang the
  // copy. False with *refusal set (the folder, if made, removed again).
  bool Take(const std::string& source, unsigned copies, CheckedFile* checked, FileRefusal* refusal);

  // The copy's path; empty before a successful Take.
  const std::string& path() const { return path_; }

 private:
  void Remove();

  std::string folder_;
  std::string path_;
  os::File owner_;  // the folder's lock, held while it lives
};

}  // namespace cli
