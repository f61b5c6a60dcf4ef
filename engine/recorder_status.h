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

// What the recorder said of itself in its status answers, for front ends that
// keep a record of it: zero until its first answer, cleared at every close.
struct RecorderUnitFacts {
  uint32_t type = 0;  // a module slot's; 0 empty (and for the main unit)
  uint32_t versionA = 0;
  uint32_t versionB = 0;
  uint32_t build = 0;
};
struct RecorderFacts {
  bool reported = false;  // a status record came since the session opened
  uint32_t state = 0;
  RecorderUnitFacts main;
  RecorderUnitFacts modules[bootloader::kModuleSlots];
};

// A module type's name (Windows-1251) as the slot report gives it; "" for a
// type without one.
const char* ModuleTypeName(uint32_t type);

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
  RecorderFacts facts() const;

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
  bool reported_ = false;
  ModuleData mainUnit_;
  ModuleData modules_[bootloader::kModuleSlots];
  Deadline deadline_;
};
