// The copy of a checked firmware file that a network upload sends: the
// rewritten header, then the image of the very file that passed the checks.
//
// Its name is the file's name + "." + six random letters or digits + ".temp"
// (fw.tfw.k3Q9xZ.temp), created exclusively, so no file that is already there
// (a copy a killed run left behind, another writer's copy, a file of the
// user's) is ever opened, replaced or deleted, and none of them stands in the
// way of a write. The copy is made beside the file; where that folder takes
// no new file (a read-only medium, no write permission, a full disk), in the
// temporary folder (file_os::TemporaryFolder: on Linux $TMPDIR, else /tmp)
// instead.
//
// A copy left behind by a killed run stays where it is: nothing tells it for
// certain from the copy of another writer that is still sending it.
#pragma once

#include <cstddef>
#include <string>

#include "engine/firmware_file.h"

struct UploadCopy {
  enum class Status {
    kMade,
    kNotMade,           // it could not be created or written, nor read from the file
    kHeaderNotWritten,  // it was created, but the header could not be written into it
  };
  Status status = Status::kNotMade;
  // Made: the copy's path, to send and to delete. Otherwise the name the
  // engine's line gives: the copy last tried, gone again, or its pattern
  // (NAME.XXXXXX.temp) when none could be created.
  std::string path;
};

// Makes the copy of the file at path, reading its image through firmware.file
// up to the size checked, so that a file put in place of the path since, or one
// that changed its length, is not what goes out. Nothing is left on a failure.
UploadCopy MakeUploadCopy(FirmwareHeader& firmware, const std::string& path);

// Whether text holds, from position at, what a copy's name adds to the file's
// path (".k3Q9xZ.temp").
bool IsUploadCopySuffix(const std::string& text, size_t at);

// The system's temporary folder (see file_os.h): on Linux $TMPDIR when set and
// not empty, else /tmp.
std::string TemporaryFolder();
