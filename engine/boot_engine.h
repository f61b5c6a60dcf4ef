// The boot engine: the recorder's bootloader link, its protocol, the firmware
// list and firmware writing, driven by text commands.
//
// Threads: everything here runs on one thread (the window's, or the command
// line's loop): construction, Proceed, the accessors and destruction. Front ends
// write commands into commandChannel() and read log and event lines from
// outputChannel() after every Proceed (see text_channel.h). The engine never
// raises to its front end; every failure becomes a log line or an "@" event.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/deadline.h"
#include "engine/tag_table.h"
#include "ferro/byte_ring.h"

class BootEngine {
 public:
  static constexpr uint16_t kOutputBlock = 8204;
  static constexpr uint16_t kCommandBlock = 2060;
  static constexpr unsigned kMaxRecords = 16;

  BootEngine();
  ~BootEngine();
  BootEngine(const BootEngine&) = delete;
  BootEngine& operator=(const BootEngine&) = delete;

  // One step: commands, deadlines, receiving, timed work. Called every 10 ms.
  void Proceed();

  // Ends an open session as "DISCONNECT" does; nothing when disconnected.
  void CloseSession();

  ferro::TByteRing* outputChannel() { return ferro::RingOf(outputBlock_.get()); }
  ferro::TByteRing* commandChannel() { return ferro::RingOf(commandBlock_.get()); }

  // Read by the window between steps.
  uint32_t firmwareCount = 0;
  uint8_t listReadFailed = 0;
  uint32_t progress = 0;
  uint32_t firmwareSize[kMaxRecords] = {};

  // Record i of the last published list, or nullptr / "" when there is none.
  const TTagTable* GetFirmwareTags(unsigned i) const;
  std::string GetFirmwareVersion(unsigned i) const;

  // Makes the first count records (at most 16) the published list, as a
  // completed list read does; count 0 publishes an empty list. Tests use it to
  // give the window records.
  void PublishFirmwareList(unsigned count, const TTagTable* tables, const uint32_t* versions, const uint32_t* sizes);

  bool IsConnected() const { return connected_ != 0; }
  bool IsNetwork() const { return network_ != 0; }

  // The settings that "NETSPEED X" and "NETPORT X" store; nothing else reads them.
  uint8_t netSpeed() const { return netSpeed_; }
  uint8_t netPort() const { return netPort_; }

 private:
  void ReadCommands();
  void HandleCommand(const char* text, size_t length);
  void StepLoginDeadline();
  void StepReceive();
  void StepGreeting();
  void StepListRead();
  void StepPing();
  void StepWrite();
  void StepStatusPoll();
  void StepEraseAnswer();
  void StepBootAnswer();

  void OpenComSession(unsigned port);
  void OpenNetworkSession(uint32_t address, uint16_t remotePort, uint16_t localPort);
  void StartLogin();
  void StartErase(unsigned slot);
  void StartBoot(unsigned slot);
  void StartFirmwareWrite(const std::string& path);

  void Log(const std::string& text);
  void Event(const std::string& text);

  // The output channel comes first, the command channel second.
  std::unique_ptr<uint8_t[]> outputBlock_;
  std::unique_ptr<uint8_t[]> commandBlock_;

  uint16_t connected_ = 0;
  uint8_t network_ = 0;

  bool erasePending_ = false;
  unsigned eraseSlot_ = 0;
  bool bootPending_ = false;
  unsigned bootSlot_ = 0;
  uint8_t loginPhase_ = 0;
  uint8_t connectLoginPending_ = 0;
  uint8_t restartPending_ = 0;
  bool writing_ = false;
  bool listReadActive_ = false;

  unsigned comPort_ = 1;
  uint32_t remoteAddress_ = 0;
  uint16_t remotePort_ = 0;
  uint16_t localPort_ = 0;
  uint16_t pingMisses_ = 0;
  // Held only for the login; never logged or written anywhere.
  std::string password_;

  // The published firmware list; valid once a list header arrived since the
  // last session open.
  TTagTable publishedTables_[kMaxRecords];
  std::string publishedVersions_[kMaxRecords];
  bool listHeaderReceived_ = false;

  uint8_t netSpeed_ = 4;
  uint8_t netPort_ = 0;

  Deadline loginDeadline_;
  Deadline pingDeadline_;
  Deadline greetingDeadline_;
  Deadline listDeadline_;
  Deadline eraseDeadline_;
  Deadline bootDeadline_;
  Deadline statusPollDeadline_;
  Deadline writeDeadline_;
};
