#include "tools/job_output.h"

#include <cstdio>

#include "tools/exit_code.h"

namespace cli {

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int Fail(const JobOptions& o, const std::string& message, const std::string& extraJson) {
  std::fprintf(stderr, "bootkiv-cli %s: %s\n", o.name, message.c_str());
  if (o.json)
    Print("{\"ok\":false,\"command\":" + JsonString(o.name) + ",\"error\":" + JsonString(message) + extraJson + "}\n");
  return kExitFailed;
}

void PrintDone(const JobOptions& o, const JobDone& done) {
  if (o.json) {
    std::string out = "{\"ok\":true,\"command\":" + JsonString(o.name);
    if (done.message) out += ",\"message\":" + JsonString(*done.message);
    if (done.restartStarted) out += ",\"restartStarted\":true";
    if (done.firmwares) out += ",\"firmwares\":" + FirmwareTableJson(*done.firmwares);
    Print(out + "}\n");
  } else {
    if (done.message) Print(*done.message + "\n");
    if (done.restartStarted) Print("Restart started; the recorder does not answer a restart.\n");
    if (done.firmwares) Print(FirmwareTableText(*done.firmwares));
  }
}

void PrintWritten(const JobOptions& o, const WriteDone& done) {
  const std::vector<FirmwareRow>& rows = *done.firmwares;
  if (o.json) {
    Print("{\"ok\":true,\"command\":\"write\",\"message\":" + JsonString(done.message) +
          ",\"version\":" + JsonString(done.version) + ",\"size\":" + std::to_string(done.size) +
          ",\"slot\":" + std::to_string(done.slot) + ",\"firmwares\":" + FirmwareTableJson(rows) + "}\n");
  } else {
    Print(done.message + "\n" + "The new list holds it in slot " + std::to_string(done.slot) + ": version " +
          done.version + ", " + std::to_string(done.size) + " bytes.\n" + FirmwareTableText(rows));
  }
}

}  // namespace cli
