// The boot engine: the recorder's bootloader link, its protocol, the firmware
// list and firmware writing, driven by text commands.
//
// Threads: everything here runs on one thread (the window's, or the command
// line's loop): construction, Proceed, the accessors and destruction. Front ends
// write commands into commandChannel() and read log and event lines from
// outputChannel() after every Proceed (see text_channel.h). The engine never
// raises to its front end; every failure becomes a log line or an "@" event.
// Each job's result is also kept as a value (outcome, engine_outcome.h).
//
// Inside, the engine is a facade over its parts, each owning its own state:
// the links (ComLink, NetworkLink), the login, the list reader, the recorder's
// status, the erase and boot requests and the firmware writer. The engine
// itself holds the session (open, greeting, ping, close), the commands and the
// step; the parts reach it only through EngineServices.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/bootloader_packets.h"
#include "engine/com_link.h"
#include "engine/deadline.h"
#include "engine/engine_outcome.h"
#include "engine/engine_services.h"
#include "engine/firmware_file.h"
#include "engine/firmware_writer.h"
#include "engine/link.h"
#include "engine/list_reader.h"
#include "engine/login.h"
#include "engine/login_secrets_default.h"
#include "engine/network_link.h"
#include "engine/outcome_board.h"
#include "engine/recorder_status.h"
#include "engine/slot_request.h"
#include "engine/tag_table.h"
#include "ferro/byte_ring.h"
#include "ferro/frame.h"

namespace ferro {
class TComPort;
class TIoPool;
class TUDPThread;
}  // namespace ferro

class BootEngine : private EngineServices, private PacketReceiver {
 public:
  static constexpr uint16_t kOutputBlock = 8204;
  static constexpr uint16_t kCommandBlock = 2060;
  static constexpr unsigned kMaxRecords = bootloader::kMaxRecords;
  static constexpr unsigned kModuleSlots = bootloader::kModuleSlots;
  static constexpr size_t kDatagramBuffer = NetworkLink::kDatagramBuffer;
  // Datagrams one step takes from the UDP thread's queue at the most (the
  // queue holds about 6500 of the smallest).
  static constexpr int kMaxDatagramsPerStep = NetworkLink::kMaxDatagramsPerStep;
  // The login's shared secrets with the recorder; the front ends may override
  // them from their settings (SetLoginSecrets). Never logged.
  static constexpr uint32_t kDefaultLoginSeed = bootloader::kDefaultLoginSeed;
  static constexpr const uint8_t (&kDefaultRestartPattern)[16] = bootloader::kDefaultRestartPattern;

  // pool, when given, runs the UDP link's worker and the upload's sender on
  // its threads instead of threads of their own (a run over many recorders);
  // it outlives the engine.
  explicit BootEngine(ferro::TIoPool* pool = nullptr);
  // With links of the caller's making (a serial port over a fake device, a UDP
  // thread stand-in) and, if given, the network upload's sender: for tests and
  // fuzzing. The engine owns them.
  BootEngine(std::unique_ptr<ferro::TComPort> comPort, std::unique_ptr<ferro::TUDPThread> udp,
             UploadSenderFactory makeUploadSender = MakeUdpUploadSender);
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

  // "FWWRITE " + checked.path for a file its front end checked already
  // (CheckFirmwareFile): taken by the next step in its place among the
  // commands posted, with the lines and events of "FWWRITE", and the file
  // opened and its header stamped for this write without a second check.
  void PostWrite(CheckedFirmware checked);

  // Read by the window between steps.
  uint32_t firmwareCount = 0;
  uint8_t listReadFailed = 0;
  uint32_t progress = 0;
  uint32_t firmwareSize[kMaxRecords] = {};

  // Record i of the last published list, or nullptr / "" when there is none.
  const TTagTable* GetFirmwareTags(unsigned i) const;
  std::string GetFirmwareVersion(unsigned i) const;

  // The firmware list being read, as soon as every record it announced has
  // arrived: a front end that needs only the list takes it here instead of
  // waiting for the read's deadline. The read itself goes on unchanged (its
  // run in outcome(EngineJob::kList) still running) and publishes at its
  // deadline as ever. False before the list is complete, once the read ended
  // and after a new request; record i < receivedCount() as publication would
  // make it (its tags, version word and size).
  bool ListReceived() const { return list_.ReceivedComplete(); }
  unsigned receivedCount() const { return list_.receivedCount(); }
  bool ReceivedRecord(unsigned i, TTagTable* tags, uint32_t* version, uint32_t* size) const {
    return list_.ReceivedRecord(i, tags, version, size);
  }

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
  // kAutoNetWindow: start at the default and grow while every packet passes,
  // up to the largest, falling back when packets are lost.
  static constexpr uint32_t kDefaultNetWindow = FirmwareWriter::kDefaultNetWindow;
  static constexpr uint32_t kMinNetWindow = FirmwareWriter::kMinNetWindow;
  static constexpr uint32_t kMaxNetWindow = FirmwareWriter::kMaxNetWindow;
  static constexpr uint32_t kAutoNetWindow = FirmwareWriter::kAutoNetWindow;
  bool SetNetWindow(uint32_t bytes) { return writer_.SetNetWindow(bytes); }
  uint32_t netWindow() const { return writer_.netWindow(); }

  bool IsConnected() const { return connected_ != 0; }
  bool IsNetwork() const { return network_ != 0; }

  // The version word and file size of the last "FWWRITE" whose file passed its
  // checks, as the write announces them to the recorder.
  uint32_t writeVersion() const { return writer_.version(); }
  uint32_t writeFileSize() const { return writer_.fileSize(); }
  // Why the last network upload failed, read when it ended: the receiver's
  // error code (0 when it reported none) and the file sender's own error number
  // and text (0 and empty when none). All cleared when a write starts.
  using UploadFailure = FirmwareWriter::UploadFailure;
  const UploadFailure& uploadFailure() const { return writer_.uploadFailure(); }
  // Why the last COM port that did not open ("Error open COM" + n) did not.
  const ferro::TSerialOpenError& comOpenError() const { return comLink_.OpenError(); }

  // The recorder's status answers so far and the device identifier of its
  // last list header, for a front end's record of what it serviced.
  RecorderFacts recorderFacts() const { return status_.facts(); }
  uint16_t deviceId() const { return list_.deviceId(); }

  // For a front end that steps only when there is work (see Proceed): the
  // engine-clock instant (engine_clock::NowNs) from which the earliest pending
  // deadline that a step acts on has expired, INT64_MAX when none is pending.
  // Before it, a step has work only when a command or link input has come.
  int64_t NextDueNs() const;
  // While a session is open, what turns readable (Linux: a descriptor) or
  // signalled (Windows: an event) when the link has input for the next step:
  // the serial device's input wait (COM), the UDP thread's arrival notice
  // (network). ferro::kNoWaitHandle while disconnected or where there is none;
  // it may change between steps (a serial driver that cannot wait gives it up).
  ferro::WaitHandle InputDescriptor() const;

  // The typed outcome of the job's last run, set where the engine writes the
  // line that ends it (engine_outcome.h); state kNone before its first run.
  const EngineOutcome& outcome(EngineJob job) const { return outcomes_.Get(job); }

  // The settings that "NETSPEED X" and "NETPORT X" store; nothing else reads them.
  uint8_t netSpeed() const { return netSpeed_; }
  uint8_t netPort() const { return netPort_; }

 private:
  // Time-outs, in milliseconds.
  static constexpr int64_t kPingMs = 500;
  static constexpr int64_t kGreetingMs = 300;
  static constexpr int64_t kEraseAnswerMs = 500;
  static constexpr int64_t kBootAnswerMs = 500;
  static constexpr uint16_t kPingLimit = 6;

  // EngineServices, for the parts.
  void Post(const std::string& line) override;
  void Send(const uint8_t* payload, size_t length) override;
  void StartJob(EngineJob job) override;
  void EndJob(EngineJob job, OutcomeState state, OutcomeReason reason, const std::string& line,
              uint32_t code = 0) override;
  void RefuseJob(EngineJob job, const std::string& line) override;
  // PacketReceiver, for the link: one packet to the part it is for.
  void OnPacket(const uint8_t* p, size_t length) override;
  bool Listening() const override { return connected_; }

  // Commands (boot_engine.cpp).
  void ReadCommands();
  void HandleCommand(const char* text, size_t length);
  void StepLoginDeadline();
  void StepWrite();
  void StepEraseAnswer();
  void StepBootAnswer();
  void OnEraseAnswer(uint8_t slot);
  void OnBootAnswer(uint8_t slot, bool refused, uint8_t code);

  // Sessions (session.cpp).
  BootLink& link();
  void OpenComSession(unsigned port);
  void OpenNetworkSession(uint32_t address, uint16_t remotePort, uint16_t localPort);
  void SessionOpened();
  void StepGreeting();
  void StepPing();

  // The output channel comes first, the command channel second.
  std::unique_ptr<uint8_t[]> outputBlock_;
  std::unique_ptr<uint8_t[]> commandBlock_;
  // PostWrite's requests, each after the bytes that were in the command
  // channel when it came.
  struct PostedWrite {
    size_t after;
    CheckedFirmware checked;
  };
  std::vector<PostedWrite> postedWrites_;

  bool connected_ = false;
  bool network_ = false;
  uint16_t pingMisses_ = 0;
  uint8_t netSpeed_ = 4;
  uint8_t netPort_ = 0;

  // The parts. The writer is declared last so that it goes first: its
  // upload thread stops before the links it sends over.
  OutcomeBoard outcomes_;
  ComLink comLink_;
  NetworkLink netLink_;
  Login login_;
  ListReader list_;
  RecorderStatus status_;
  SlotRequest erase_;
  SlotRequest boot_;
  FirmwareWriter writer_;

  Deadline pingDeadline_;
  Deadline greetingDeadline_;
};
