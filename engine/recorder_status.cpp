/*
 * Polls the recorder for its status and turns the answers into stored values and posted lines.
 * StepPoll sends the requests when the deadline passes, OnRecord stores what comes back, and
 * OnReport sets recorderState_, which decides both whether the module slots are polled and how a
 * record is filed. The slot and status lines are built from the stored values, while a write
 * report carries its own. Other code gets a copy of the values through facts, and ForgetModules
 * and Clear reset them around a session.
 */
#include "engine/recorder_status.h"

#include <string>

#include "engine/cp1251_texts.h"
#include "engine/engine_lines.h"
#include "engine/engine_services.h"
#include "engine/strutil.h"
#include "ferro/le_bytes.h"

using namespace bootloader;

const char* ModuleTypeName(uint32_t type) {
  switch (type) {
    case 1:
      return cp1251::kTypeDl52;
    case 2:
      return cp1251::kTypeDl7;
    case 3:
      return cp1251::kTypeDlp;
    case 4:
      return cp1251::kTypeDls;
    default:
      return "";
  }
}

RecorderStatus::RecorderStatus(EngineServices& services) : services_(services) { deadline_.ArmMs(kStatusPollMs); }

void RecorderStatus::StepPoll(bool connected) {
  if (!deadline_.Expired()) return;
  // Arming again even without a connection keeps an expired deadline from passing the check at
  // every step.
  deadline_.ArmMs(kStatusPollMs);
  if (!connected) return;
  const uint8_t main[] = {kStatus};
  services_.Send(main, sizeof main);
  if (recorderState_ != kModuleState) return;
  for (uint8_t k = 1; k <= kModuleSlots; ++k) {
    const uint8_t module[] = {kStatus, k};
    services_.Send(module, sizeof module);
  }
}

void RecorderStatus::OnRecord(const uint8_t* p) {
  const uint8_t index = p[kStatusIndex];
  // Set for a record with an index out of range too: it tells that some status record came.
  reported_ = true;
  // Until a report has given the module state, even a record with a module index is filed under
  // the main unit.
  if (recorderState_ != kModuleState || index == 0) {
    mainUnit_.versionA = ferro::GetLe32(p + kStatusVersionA);
    mainUnit_.versionB = ferro::GetLe32(p + kStatusVersionB);
    mainUnit_.build = ferro::GetLe32(p + kStatusBuild);
    return;
  }
  if (index > kModuleSlots) return;
  ModuleData& m = modules_[index - 1];
  m.type = p[kStatusModuleType];
  m.versionA = ferro::GetLe32(p + kStatusVersionA);
  m.valueA = ferro::GetLe32(p + kStatusValueA);
  m.versionB = ferro::GetLe32(p + kStatusVersionB);
  m.valueB = ferro::GetLe32(p + kStatusValueB);
  m.build = ferro::GetLe32(p + kStatusBuild);
  WriteSlotReport();
}

void RecorderStatus::WriteSlotReport() {
  std::string report = engine_lines::kSlotReportPrefix;
  for (unsigned k = 1; k <= kModuleSlots; ++k) {
    const ModuleData& m = modules_[k - 1];
    report += cp1251::kSlotText + uintToString(k) + ": ";
    if (m.type == 0) {
      report += "---\r\n";
      continue;
    }
    std::string name = ModuleTypeName(m.type);
    if (!name.empty()) name += ' ';
    report += name + cp1251::kModuleVersionText + versionToString(m.versionA) + cp1251::kModuleExtraText +
              versionToString(m.versionB) + cp1251::kModuleBuildText + uintToString(m.build & 0xFF) + ".\r\n";
  }
  services_.Post(report);
}

void RecorderStatus::OnReport(uint8_t state) {
  recorderState_ = state;
  services_.Post(std::string(engine_lines::kStatusPrefix) + cp1251::kVersionText + " SAM3S4 " +
                 versionToString(mainUnit_.versionA) + "." + ", SAM3S4(2) " + versionToString(mainUnit_.versionB) +
                 ".");
}

void RecorderStatus::OnWriteReport(const uint8_t* p, size_t length) {
  static const char* const kPrefixes[] = {engine_lines::kReportStartPrefix, engine_lines::kReportDonePrefix,
                                          engine_lines::kReportErrorPrefix};
  // For p[1] = 0x32 the state is 2, an error, and the slot is 3; states from 3 up leave the line
  // without a prefix.
  const unsigned state = p[1] & 0x0F;
  std::string line = state < 3 ? kPrefixes[state] : "";
  // The module type is the eleventh byte, so p[10] exists only in the longer form.
  if (length == 10)
    line += engine_lines::kReportMainUnit;
  else
    line += std::string(ModuleTypeName(p[10])) + engine_lines::kReportSlotMiddle + uintToString(p[1] >> 4);
  line += engine_lines::kReportVersionMiddle + versionToString(ferro::GetLe32(p + 2)) +
          engine_lines::kReportLengthMiddle + uintToString(ferro::GetLe32(p + 6)) + engine_lines::kReportEnd;
  services_.Post(line);
}

void RecorderStatus::ForgetModules() {
  // Type 0 is what WriteSlotReport takes for an empty slot, so the other fields can stay as they
  // are.
  for (ModuleData& m : modules_) m.type = 0;
}

RecorderFacts RecorderStatus::facts() const {
  auto unit = [](const ModuleData& m) { return RecorderUnitFacts{m.type, m.versionA, m.versionB, m.build}; };
  RecorderFacts f;
  f.reported = reported_;
  f.state = recorderState_;
  f.main = unit(mainUnit_);
  for (unsigned k = 0; k < kModuleSlots; ++k) f.modules[k] = unit(modules_[k]);
  return f;
}

void RecorderStatus::Clear() {
  reported_ = false;
  mainUnit_ = ModuleData{};
  for (ModuleData& m : modules_) m = ModuleData{};
}
