#include "tools/jobs/maintenance_report.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <ctime>
#include <vector>

#include "engine/recorder_status.h"
#include "engine/strutil.h"
#include "tools/os/process.h"
#include "tools/text/engine_text.h"
#include "tools/text/job_output.h"

namespace cli {

using json = nlohmann::ordered_json;

namespace {

constexpr size_t kShaChunk = 64 * 1024;

std::string UtcSeconds(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  const std::tm utc = os::UtcTime(seconds);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc));
}

// A module's type by the name the slot report gives it, its number when it has none.
json ModuleType(uint32_t type) {
  const char* name = ModuleTypeName(type);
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

bool SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

}  // namespace

json ReportRecord(const ReportEntry& entry) {
  json record = {
      {"time", UtcSeconds(entry.time)},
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
  if (entry.stage) record["stage"] = *entry.stage;
  if (entry.percent) record["percent"] = *entry.percent;
  if (!entry.lostTries.empty()) record["lostTries"] = entry.lostTries;
  return record;
}

ReportFile::~ReportFile() = default;

bool ReportFile::Open(const std::string& path, std::string* error) {
  file_.Close();
  // Neither the FIFO's reader nor a terminal may hold up or take over the run.
  os::File file;
  // Nor may a link (a planted one in a shared folder) turn the record into
  // lines appended to another file of the user's.
  if (!file.Open(path, os::OpenMode::kAppend)) {
    if (os::ErrorWasLink()) return SetError(error, "is a symbolic link: name the file itself");
    return SetError(error, "cannot be opened: " + os::ErrorText());
  }
  if (!file.IsRegular()) return SetError(error, "is not a regular file");
  file_ = std::move(file);
  return true;
}

bool ReportFile::Append(const json& record, std::string* error) {
  if (!file_.is_open()) return SetError(error, "is not open");
  const std::string line = JsonLine(record);
  // A record is written whole or not at all: a short write (a full disk) is
  // cut back, so the next record does not glue onto a torn one.
  uint64_t before = 0;
  if (!file_.IsRegular(&before)) return SetError(error, "cannot be written: " + os::ErrorText());
  const long n = file_.WriteOnce(line.data(), line.size());
  if (n >= 0 && static_cast<size_t>(n) == line.size()) return true;
  const std::string why =
      n < 0 ? "cannot be written: " + os::ErrorText()
            : "only " + std::to_string(n) + " of " + std::to_string(line.size()) + " bytes were written";
  if (n > 0 && !file_.Truncate(before)) return SetError(error, why + ", and cannot be cut back: " + os::ErrorText());
  return SetError(error, why + (n > 0 ? ": the record was removed" : ""));
}

bool FileSha256(const std::string& path, std::string* hex, std::string* error) {
  os::File file;
  if (!file.Open(path, os::OpenMode::kRead)) return SetError(error, "cannot be opened: " + os::ErrorText());
  if (!file.IsRegular()) return SetError(error, "is not a regular file");
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::vector<char> chunk(kShaChunk);
  for (;;) {
    const long n = file.Read(chunk.data(), chunk.size());
    if (n == 0) break;
    if (n < 0) return SetError(error, "cannot be read: " + os::ErrorText());
    hash.addData(chunk.data(), static_cast<int>(n));
  }
  *hex = hash.result().toHex().toStdString();
  return true;
}

}  // namespace cli
