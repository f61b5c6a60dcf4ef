// The private copy of a firmware file that `bootkiv-cli write` checks and has
// the engine send. The command checks the file, then logs in and waits for the
// list before "FWWRITE"; were the engine given the user's path, a file changed
// or replaced in those seconds would be sent in place of the one checked. The
// copy lives in a folder of its own (mode 0700, the copy 0600) under $TMPDIR,
// else /tmp; the engine's ".temp" copy for a network upload is made beside it.
// Both and the folder are removed when the snapshot is destroyed; a folder of
// this user's left by a process that was killed is removed at the next Take.
#pragma once

#include <string>

#include "tools/os/files.h"

namespace cli {

class WriteSnapshot {
 public:
  WriteSnapshot() = default;
  ~WriteSnapshot();
  WriteSnapshot(const WriteSnapshot&) = delete;
  WriteSnapshot& operator=(const WriteSnapshot&) = delete;

  // Copies source into a new private folder. Only a regular file whose size
  // fits 32 bits is copied; it is opened without blocking, so a FIFO put in
  // its place cannot hang the copy. False with *error set (the folder, if
  // made, removed again).
  bool Take(const std::string& source, std::string* error);

  // The copy's path; empty before a successful Take.
  const std::string& path() const { return path_; }

 private:
  void Remove();

  std::string folder_;
  std::string path_;
  os::File owner_;  // the folder's lock, held while it lives
};

}  // namespace cli
