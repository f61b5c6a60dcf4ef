/*
 * Builds the maintenance report's records and appends them to a file, and computes the SHA-256 of
 * a file. ReportRecord turns a ReportEntry into JSON with the help of the small converters above
 * it, and ReportFile::Append writes such a record as one line. ReportFile owns one descriptor,
 * with -1 for none, so Open must succeed before Append can. Failures come back as false with a
 * phrase that lacks its subject, such as "is not open", for the caller to put the file's name
 * before.
 */
#include "tools/maintenance_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "engine/recorder_status.h"
#include "engine/strutil.h"
#include "tools/engine_text.h"
#include "tools/job_output.h"

namespace cli {

using json = nlohmann::ordered_json;

namespace {

// Neither the FIFO's reader nor a terminal may hold up or take over the run.
constexpr int kOpenFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr size_t kShaChunk = 64 * 1024;

std::string UtcSeconds(std::chrono::system_clock::time_point time) {
  // floor rounds down even before 1970, where a plain cast would round towards zero: half a second
  // before the epoch gives -1, not 0.
  const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc));
}

// A module's type by the name the slot report gives it, its number when it has none.
json ModuleType(uint32_t type) {
  const char* name = ModuleTypeName(type);
  // The member is therefore a number for a type without a name and a string otherwise; readers
  // must accept both.
  if (!*name) return type;
  return Utf8FromCp1251(name, std::strlen(name));
}

// A unit's versions and build, after what names the unit.
void AddUnit(const RecorderUnitFacts& unit, json* into) {
  (*into)["version"] = versionToString(unit.versionA);
  (*into)["versionB"] = versionToString(unit.versionB);
  (*into)["build"] = unit.build;
}

json RecorderJson(const RecorderFacts& facts) {
  json main = json::object();
  AddUnit(facts.main, &main);
  json modules = json::array();
  for (unsigned k = 0; k < bootloader::kModuleSlots; ++k) {
    const RecorderUnitFacts& m = facts.modules[k];
    // Type 0 is left out, but the others keep their position: with only k = 0 and k = 2 filled,
    // the slots written are 1 and 3.
    if (m.type == 0) continue;
    json module = {{"slot", k + 1}, {"type", ModuleType(m.type)}};
    AddUnit(m, &module);
    modules.push_back(std::move(module));
  }
  return {{"state", facts.state}, {"main", std::move(main)}, {"modules", std::move(modules)}};
}

json ImageJson(const ReportImage& image) {
  return {{"path", image.path},
          {"sha256", image.sha256},
          {"version", image.version},
          {"size", image.size},
          {"program", image.program}};
}

template <typename T>
json OrNull(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// The result is false in every case, so a caller can set the reason and return in one statement; a
// null error is allowed and drops the text.
bool SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

}  // namespace

// Every member is present in every record, null where there is nothing to say. A recorder whose
// facts were not reported counts as none, and a failure without an error code also gets a null
// error.
json ReportRecord(const ReportEntry& entry) {
  return {{"time", UtcSeconds(entry.time)},
          {"target", entry.target},
          {"command", entry.command},
          {"deviceId", OrNull(entry.deviceId)},
          {"recorder", entry.recorder && entry.recorder->reported ? RecorderJson(*entry.recorder) : json(nullptr)},
          {"image", entry.image ? ImageJson(*entry.image) : json(nullptr)},
          {"slot", OrNull(entry.slot)},
          {"slotProgram", OrNull(entry.slotProgram)},
          {"slotVersion", OrNull(entry.slotVersion)},
          {"ok", entry.ok},
          {"error", entry.ok || entry.error.empty() ? json(nullptr) : json(entry.error)},
          {"message", entry.message},
          {"skipped", entry.skipped}};
}

ReportFile::~ReportFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ReportFile::Open(const std::string& path, std::string* error) {
  // The old file is closed first, so a failed Open leaves the object closed and not on its former
  // file.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // O_APPEND puts each write at the file's current end, after what other writers added. A FIFO
  // without a reader fails here at once because of O_NONBLOCK; one with a reader opens and is
  // refused by the check below.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | kOpenFlags, 0644);
  if (fd < 0) return SetError(error, std::string("cannot be opened: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return SetError(error, "is not a regular file");
  }
  fd_ = fd;
  return true;
}

bool ReportFile::Append(const json& record, std::string* error) {
  if (fd_ < 0) return SetError(error, "is not open");
  const std::string line = JsonLine(record);
  ssize_t n;
  // The line goes out in a single write, so that with O_APPEND it is not pieced together from
  // several. Only a call interrupted before writing anything is repeated; a short write, say 100
  // of 250 bytes, is reported as an error and its part stays in the file.
  do {
    n = ::write(fd_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return SetError(error, std::string("cannot be written: ") + std::strerror(errno));
  if (static_cast<size_t>(n) != line.size())
    return SetError(error, "only " + std::to_string(n) + " of " + std::to_string(line.size()) + " bytes were written");
  return true;
}

// *hex is set only on success, to 64 lowercase hex digits; the file is read in chunks, so its size
// does not matter for memory.
bool FileSha256(const std::string& path, std::string* hex, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | kOpenFlags);
  if (fd < 0) return SetError(error, std::string("cannot be opened: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return SetError(error, "is not a regular file");
  }
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::vector<char> chunk(kShaChunk);
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before the close, which may change errno.
      const std::string reason = std::strerror(errno);
      ::close(fd);
      return SetError(error, "cannot be read: " + reason);
    }
    // n is at most kShaChunk, 65536, so it fits an int.
    hash.addData(chunk.data(), static_cast<int>(n));
  }
  ::close(fd);
  *hex = hash.result().toHex().toStdString();
  return true;
}

}  // namespace cli
