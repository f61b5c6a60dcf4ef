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
#include "engine/firmware_file.h"
#include "engine/tag_table.h"
#include "ferro/byte_ring.h"
#include "ferro/frame.h"

namespace ferro {
class TComPort;
class TUDPThread;
class TSlWndStreamProtocolSender;
}  // namespace ferro
namespace UdpSend {
class UdpSender;
}  // namespace UdpSend

class BootEngine {
 public:
  static constexpr uint16_t kOutputBlock = 8204;
  static constexpr uint16_t kCommandBlock = 2060;
  static constexpr unsigned kMaxRecords = 16;
  static constexpr unsigned kModuleSlots = 4;
  static constexpr size_t kDatagramBuffer = 512;
  // Datagrams one step takes from the UDP thread's queue at the most (the
  // queue holds about 6500 of the smallest).
  static constexpr int kMaxDatagramsPerStep = 2048;
  // The login's shared secrets with the recorder; the front ends may override
  // them from their settings (SetLoginSecrets). Never logged.
  static constexpr uint32_t kDefaultLoginSeed = 0x3A5C96E1;
  static const uint8_t kDefaultRestartPattern[16];

  BootEngine();
  // With links of the caller's making (a serial port over a fake device, a UDP
  // thread stand-in): for tests and fuzzing. The engine owns them.
  BootEngine(std::unique_ptr<ferro::TComPort> comPort, std::unique_ptr<ferro::TUDPThread> udp);
  ~BootEngine();
  BootEngine(const BootEngine&) = delete;
  BootEngine& operator=(const BootEngine&) = delete;

  // One step: commands, deadlines, receiving, timed work. Called every 10 ms,
  // or by a front end that skips the steps with nothing to do (NextDueNs,
  // InputDescriptor): an extra or a skipped empty step changes nothing.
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

  void SetLoginSecrets(uint32_t seed, const uint8_t (&restartPattern)[16]);

  // The network file sender's window, in bytes, for the uploads started after
  // the call: it sends window / 256 / 2 packets per burst (4 by default). The
  // receiver's missing-packet mask spans 32 packets, hence at most 8192; below
  // 512 a burst would hold no packet. A value outside the range is refused
  // (false) and the window stays as it was; the front ends say why.
  static constexpr uint32_t kDefaultNetWindow = 2048;
  static constexpr uint32_t kMinNetWindow = 512;
  static constexpr uint32_t kMaxNetWindow = 8192;
  bool SetNetWindow(uint32_t bytes);
  uint32_t netWindow() const { return netWindow_; }

  bool IsConnected() const { return connected_ != 0; }
  bool IsNetwork() const { return network_ != 0; }

  // The version word and file size of the last "FWWRITE" whose file passed its
  // checks, as the write announces them to the recorder.
  uint32_t writeVersion() const { return firmware_.version; }
  uint32_t writeFileSize() const { return firmware_.fileSize; }
  // Why the last network upload failed, read when it ended: the receiver's
  // error code (0 when it reported none) and the file sender's own error number
  // and text (0 and empty when none). All cleared when a write starts.
  struct UploadFailure {
    uint32_t remoteError = 0;
    uint32_t ownError = 0;
    std::string ownErrorText;
  };
  const UploadFailure& uploadFailure() const { return uploadFailure_; }

  // For a front end that steps only when there is work (see Proceed): the
  // engine-clock instant (engine_clock::NowNs) from which the earliest pending
  // deadline that a step acts on has expired, INT64_MAX when none is pending.
  // Before it, a step has work only when a command or link input has come.
  int64_t NextDueNs() const;
  // While a session is open, a descriptor that turns readable when the link
  // has input for the next step: the serial device's (COM), the UDP thread's
  // arrival notice (network). -1 while disconnected or where there is none.
  int InputDescriptor() const;

  // The settings that "NETSPEED X" and "NETPORT X" store; nothing else reads them.
  uint8_t netSpeed() const { return netSpeed_; }
  uint8_t netPort() const { return netPort_; }

 private:
  // Time-outs, in milliseconds.
  static constexpr int64_t kLoginMs = 500;
  static constexpr int64_t kPingMs = 500;
  static constexpr int64_t kGreetingMs = 300;
  static constexpr int64_t kListMs = 3000;
  static constexpr int64_t kEraseAnswerMs = 500;
  static constexpr int64_t kBootAnswerMs = 500;
  static constexpr int64_t kStatusPollMs = 5000;
  static constexpr int64_t kWriteStartMs = 500;
  static constexpr int64_t kWriteBlockMs = 50;
  static constexpr int64_t kWriteProgressMs = 500;
  static constexpr uint16_t kPingLimit = 6;

  struct ModuleData {
    uint32_t type = 0;
    uint32_t versionA = 0;
    uint32_t valueA = 0;
    uint32_t versionB = 0;
    uint32_t valueB = 0;
    uint32_t build = 0;
  };

  // Commands (boot_engine.cpp).
  void ReadCommands();
  void HandleCommand(const char* text, size_t length);
  void StepLoginDeadline();
  void StepWrite();
  void StepEraseAnswer();
  void StepBootAnswer();
  void Log(const std::string& text);
  void Event(const std::string& text);

  // Sessions (session.cpp).
  void OpenComSession(unsigned port);
  void OpenNetworkSession(uint32_t address, uint16_t remotePort, uint16_t localPort);
  void SendPacket(const uint8_t* payload, size_t length);
  void SendRaw(const uint8_t* bytes, size_t length);
  void SendGreeting(uint8_t kind);
  void StepReceive();
  void StepGreeting();
  void StepPing();
  void SessionOpened();

  // Bootloader protocol (protocol.cpp).
  void HandlePacket(const uint8_t* packet, size_t length);
  void StartLogin();
  void OnChallenge(const uint8_t* p, size_t length);
  void OnParameterAnswer(const uint8_t* p);
  void StepStatusPoll();
  void OnStatusRecord(const uint8_t* p);
  void OnStatusReport(uint8_t state);
  void OnWriteReport(const uint8_t* p, size_t length);
  void WriteSlotReport();
  void ClearStatusValues();

  // Firmware list, erase, boot, restart (firmware_list.cpp).
  void RequestList();
  void ResetListRead();
  void OnListHeader(const uint8_t* p);
  void OnListChunk(const uint8_t* p, size_t length);
  void StepListRead();
  void PublishReceivedList();
  void StartErase(unsigned slot);
  void OnEraseAnswer(uint8_t slot);
  void StartBoot(unsigned slot);
  void OnBootAnswer(uint8_t slot, bool refused, uint8_t code);
  void SendRestartRequest();

  // Firmware writing (firmware_write.cpp).
  void StartFirmwareWrite(const std::string& path);
  void StartComWrite();
  void StartNetworkWrite();
  void OnWriteAnswer(const uint8_t* p, size_t length);
  void OnWriteAcknowledged(const uint8_t* p, size_t length);
  void StepComWrite();
  void StepNetworkWrite();
  bool SendNextBlock();
  void EndWrite();
  void ReleaseNetworkWrite();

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

  // Links.
  std::unique_ptr<ferro::TComPort> comPort_;
  std::unique_ptr<ferro::TUDPThread> udp_;
  ferro::TFrameDecoder decoder_{};
  uint8_t frameBuffer_[ferro::kFrameBufferSize] = {};
  uint32_t remoteAddress_ = 0;
  uint16_t remotePort_ = 0;
  uint16_t localPort_ = 0;
  uint16_t pingMisses_ = 0;

  // Protocol state. The password is held only for the login; never logged or
  // written anywhere.
  std::string password_;
  uint32_t loginSeed_ = kDefaultLoginSeed;
  uint8_t restartPattern_[16];
  uint32_t sessionToken_ = 0;
  uint32_t recorderState_ = 0;
  ModuleData mainUnit_;
  ModuleData modules_[kModuleSlots];

  // The list being received.
  uint16_t deviceId_ = 0;
  bool listHeaderReceived_ = false;
  bool listComplete_ = false;
  unsigned recordCount_ = 0;
  unsigned currentRecord_ = 0;
  unsigned nextChunk_ = 0;
  unsigned chunkCount_ = 0;
  uint8_t assembly_[TTagTable::kBlockSize] = {};
  size_t assembled_ = 0;
  TTagTable receivedTables_[kMaxRecords];
  uint32_t receivedVersions_[kMaxRecords] = {};
  uint32_t receivedSizes_[kMaxRecords] = {};

  // The published list; readable once a list header arrived since the last session open.
  TTagTable publishedTables_[kMaxRecords];
  std::string publishedVersions_[kMaxRecords];

  // The file of the last "FWWRITE", checked and with its header rewritten.
  FirmwareHeader firmware_;
  std::string firmwarePath_;
  // The write in progress.
  bool writeOverNetwork_ = false;
  uint8_t writePhase_ = 0;
  uint8_t writeToken_ = 0;
  std::shared_ptr<ferro::TSlWndStreamProtocolSender> blockSender_;
  std::shared_ptr<UdpSend::UdpSender> fileSender_;
  UploadFailure uploadFailure_;
  // The ".temp" copy this engine made; empty when there is none to delete.
  std::string tempCopy_;
  uint32_t netWindow_ = kDefaultNetWindow;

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
