// The maintenance record of --report FILE: one JSON line per target and job,
// appended to a file that an engineer keeps to show what was put on which
// recorder. ReportRecord builds the line from what the job saw (pure);
// ReportFile appends the lines; FileSha256 names the image written. The keys
// are described in docs/cli-json.md, "Maintenance record (--report)".
//
// The entry holds no password and the record has no place for one.
//
// Threads: a ReportFile is used by one thread at a time. Several ReportFile
// objects, in one process or in several, may append to one file at once: each
// record is one write() to a file opened for appending, so whole lines never
// interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/recorder_status.h"
#include "tools/os/files.h"

namespace cli {

// The image a write sent.
struct ReportImage {
  std::string path;
  std::string sha256;   // 64 lowercase hex digits (FileSha256)
  std::string version;  // M.m.b
  uint32_t size = 0;
  std::string program;
};

// What one job on one target saw and how it ended.
struct ReportEntry {
  std::chrono::system_clock::time_point time;
  std::string target;                                   // "127.0.0.1:3001", "COM3"
  std::string command;                                  // "list", "erase", "boot", "reset", "write"
  std::optional<uint16_t> deviceId;                     // from the list header; none when no list was read
  std::optional<RecorderFacts> recorder;                // none when the recorder never answered a status poll
  std::optional<ReportImage> image;                     // write
  std::optional<unsigned> slot;                         // erase, boot, write: the slot acted on / written
  std::optional<std::string> slotProgram, slotVersion;  // erase, boot: what the slot held
  bool ok = false;
  std::string error;     // an error code (tools/job_failure.h), "" when ok
  std::string message;   // UTF-8
  bool skipped = false;  // write --only-if-older found the version already there
  // The tries lost before the last (--retries): each {"error", "message"}.
  nlohmann::ordered_json lostTries = nlohmann::ordered_json::array();
  // An interrupt's: the stage it found, and how far a write had come.
  std::optional<std::string> stage;
  std::optional<uint32_t> percent;
};

// The record, keys in this order: time (ISO 8601 UTC to the second), target,
// command, deviceId, recorder, image, slot, slotProgram, slotVersion, ok,
// error, message, skipped, then stage (and percent while writing) after an
// interrupt and lostTries when a try was lost; what the entry does not hold is
// null. A recorder whose facts say it never reported is null too.
nlohmann::ordered_json ReportRecord(const ReportEntry& entry);

// The file one run appends its records to.
class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile();

  // Opens path for appending, creating it (mode 0644 before the umask). Only a
  // regular file is taken: a FIFO, a device or a folder in its place is
  // refused, and the open never waits for a FIFO's reader. false with *error
  // a short reason ("cannot be opened: Permission denied", "is not a regular
  // file").
  bool Open(const std::string& path, std::string* error);

  // The record as one line (JsonLine) in one write(). false with *error when
  // the file is not open or the write failed or was short ("only 10 of 300
  // bytes were written"); a short line is not completed, as the rest could
  // land inside another run's line.
  bool Append(const nlohmann::ordered_json& record, std::string* error);

 private:
  os::File file_;
};

// The SHA-256 of a regular file's bytes as 64 lowercase hex digits, read in
// chunks. false with *error a short reason ("cannot be opened: No such file or
// directory", "is not a regular file", "cannot be read: ...").
bool FileSha256(const std::string& path, std::string* hex, std::string* error);

}  // namespace cli
