#include "tools/text/job_output.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "tools/cli/exit_code.h"
#include "tools/os/interrupt.h"
#include "tools/os/process.h"
#include "tools/text/engine_text.h"

namespace cli {

using json = nlohmann::ordered_json;

namespace {

// Now as ISO 8601 UTC with milliseconds, the time of a log or event record.
std::string NowUtc() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::tm utc = os::UtcTime(now.tv_sec);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03ldZ", now.tv_nsec / 1000000);
  return text;
}

}  // namespace

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void EmitJson(const json& record) { Print(JsonLine(record)); }

json ResultRecord(const JobOptions& o, const Outcome& outcome) {
  json record = {{"type", "result"},
                 {"ok", outcome.ok},
                 {"command", o.name},
                 {"error", outcome.ok ? json(nullptr) : json(outcome.error)},
                 {"message", outcome.message}};
  for (const auto& member : outcome.extra.items()) record[member.key()] = member.value();
  return record;
}

int Fail(const JobOptions& o, const Outcome& failure) {
  std::fprintf(stderr, "bootkiv-cli %s: %s\n", o.name, failure.message.c_str());
  if (o.json) EmitJson(ResultRecord(o, failure));
  if (failure.error == error_code::kInterrupted) return ExitAfterSignal(InterruptSignal());
  return failure.error == error_code::kUsage ? kExitUsage : kExitFailed;
}

int PrepareFailed(const JobOptions& o, int code) {
  if (o.json)
    EmitJson(ResultRecord(o, code == kExitUsage
                                 ? Failed(error_code::kUsage, "no session was opened; standard error says why")
                                 : Failed(error_code::kInterrupted, "interrupted")));
  return code;
}

void EmitEngineLine(const JobOptions& o, const char* text, size_t length, const std::string& target) {
  if (!o.json || o.quiet) return;
  const std::string line = Utf8FromCp1251(text, length);
  json record = {{"type", "log"}, {"command", o.name}, {"time", NowUtc()}};
  if (!line.empty() && line[0] == '@') {
    if (line == "@PROGRESS") return;
    // "@NAME", "@NAME:payload" or "@NAME: payload".
    const size_t colon = line.find(':');
    record["type"] = "event";
    record["event"] = line.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
    std::string payload = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    if (!payload.empty() && payload[0] == ' ') payload.erase(0, 1);
    record["text"] = payload;
  } else {
    record["text"] = line;
  }
  if (!target.empty()) record["target"] = target;
  EmitJson(record);
}

void PrintDone(const JobOptions& o, const JobDone& done) {
  if (o.json) {
    Outcome ok = Succeeded(done.resultMessage);
    if (done.restartStarted) ok.extra["restartStarted"] = true;
    if (done.slot >= 0) {
      ok.extra["slot"] = done.slot;
      ok.extra["program"] = done.record && done.record->program ? json(*done.record->program) : json(nullptr);
      ok.extra["version"] = done.record ? json(done.record->version) : json(nullptr);
    }
    if (done.firmwares) ok.extra["firmwares"] = FirmwareRowsJson(*done.firmwares);
    EmitJson(ResultRecord(o, ok));
    return;
  }
  if (done.message && !done.message->empty()) Print(*done.message + "\n");
  // With --quiet the job's line is all, but for list, whose result is the table.
  if (o.quiet && done.message && !done.message->empty()) return;
  if (done.restartStarted) Print("Restart started; the recorder does not answer a restart.\n");
  if (done.firmwares) Print(FirmwareTableText(*done.firmwares));
}

std::string WhereWritten(unsigned slot, const std::string& version, uint32_t size) {
  return "The new list holds it in slot " + std::to_string(slot) + ": version " + version + ", " +
         std::to_string(size) + " bytes.";
}

void PrintWritten(const JobOptions& o, const WriteDone& done) {
  const std::vector<FirmwareRow>& rows = *done.firmwares;
  if (o.json) {
    Outcome ok = Succeeded(done.message);
    ok.extra["version"] = done.version;
    ok.extra["size"] = done.size;
    ok.extra["slot"] = done.slot;
    ok.extra["firmwares"] = FirmwareRowsJson(rows);
    EmitJson(ResultRecord(o, ok));
    return;
  }
  const std::string where = WhereWritten(done.slot, done.version, done.size);
  if (o.quiet)
    Print(done.message + " " + where + "\n");
  else
    Print(done.message + "\n" + where + "\n" + FirmwareTableText(rows));
}

}  // namespace cli
