// The few file services the engine takes from the system, one form per
// system (file_os_posix.cpp, file_os_win32.cpp). Paths are UTF-8 on both.
//
// Threads: no state; any thread may call these on its own files.
// Ownership: a TNewFile handle belongs to the caller from a kCreated
// CreateExclusive until its CloseFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>

namespace file_os {

enum class OpenResult {
  kOpened,      // *stream is open on the file, at its start
  kCannotOpen,  // no such file, no permission, ...
  kNotRegular,  // a FIFO, a device, a socket: refused without waiting on it
  kFolder,      // a folder, which has no bytes to read
};

// Opens the regular file at path for binary reading without blocking on it
// (a FIFO or a device is refused at once), and reads, from the very file
// opened, its size (64 bits, so a file of 4 GiB or more is seen as such) and
// its permission bits (0 where the system has none). The stream reads that
// same file: one put in place of the path meanwhile is not the one read.
// Linux: open(2) with O_NONBLOCK, fstat, the stream over /proc/self/fd.
// Windows: CreateFileW (no write or delete shared while the stream opens),
// GetFileType, GetFileInformationByHandle, GetFileSizeEx.
OpenResult OpenRegularFile(const std::string& path, std::ifstream* stream, uint64_t* size, uint32_t* mode);

using TNewFile = std::intptr_t;

enum class CreateResult { kCreated, kExists, kRefused };

// Creates path as a new file for writing, never opening one that is there
// (nor following a link in its place); mode gives its permission bits where
// the system has them. Linux: O_CREAT | O_EXCL | O_NOFOLLOW. Windows:
// CreateFileW with CREATE_NEW.
CreateResult CreateExclusive(const std::string& path, uint32_t mode, TNewFile* file);
// Writes all length bytes; false when the system took fewer.
bool WriteAll(TNewFile file, const uint8_t* data, size_t length);
// False when what was written may not have reached the file.
bool CloseFile(TNewFile file);

// Deletes the file at path; false when it was not deleted.
bool RemoveFile(const std::string& path);

// The system's folder for temporary files, without a trailing separator.
// Linux: $TMPDIR when set and not empty, else /tmp. Windows: GetTempPathW.
std::string TemporaryFolder();

// Where the last name of path begins: after its last separator ('/' on
// Linux; '/', '\' or a drive's ':' on Windows), 0 when it has none.
size_t NameStart(const std::string& path);

// The local time of when; false when the C library cannot convert it.
bool LocalTime(std::time_t when, std::tm* local);

}  // namespace file_os
