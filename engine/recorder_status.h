// The recorder's status: the poll every 5 s (the main unit, then the module
// slots while the recorder is in its module state), the status records and
// reports it answers with, the "@STATUS: " and "@ADVRS:" events made of them,
// and the recorder's own write reports as log lines. Owns the status values
// and the poll's deadline.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/bootloader_packets.h"
#include "engine/deadline.h"

class EngineServices;

class RecorderStatus {
 public:
  static constexpr int64_t kStatusPollMs = 5000;

  // The poll's first deadline runs from here.
  explicit RecorderStatus(EngineServices& services);

  // The poll's step: asks for the status while connected.
  void StepPoll(bool connected);
  // A status record (code 0xCC, length kStatusLength).
  void OnRecord(const uint8_t* p);
  // A status report (code 0xB0): the recorder's state.
  void OnReport(uint8_t state);
  // A write report (code 0xCB, length 10 or 11).
  void OnWriteReport(const uint8_t* p, size_t length);

  // A new session: no module known yet.
  void ForgetModules();
  // The session closed: every value cleared.
  void Clear();
  // "@ADVRS:" with one line per module slot.
  void WriteSlotReport();

  const Deadline& deadline() const { return deadline_; }

 private:
  struct ModuleData {
    uint32_t type = 0;
    uint32_t versionA = 0;
    uint32_t valueA = 0;
    uint32_t versionB = 0;
    uint32_t valueB = 0;
    uint32_t build = 0;
  };

  EngineServices& services_;
  uint32_t recorderState_ = 0;
  ModuleData mainUnit_;
  ModuleData modules_[bootloader::kModuleSlots];
  Deadline deadline_;
};
