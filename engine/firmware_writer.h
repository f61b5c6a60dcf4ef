// Firmware writing: "FWWRITE" checks the file and rewrites its header
// (firmware_file.h), then sends the image over the COM port in paced blocks
// (the block sender plans them) or over the network through the upload's
// sender (upload_sender.h: the UDP file sender, unless a test gave another), from a ".temp" copy made of the checked
// file under a name of its own (upload_copy.h). Owns the checked file, the senders, the copy and the write deadline;
// the window's progress field belongs to the engine and is written through the reference given.
//
// Outcomes (kWrite): kFileRejected for a file that fails its checks or cannot
// be copied or read, code holding its FileFault (firmware_file.h); kRefused for the recorder's refusals, code holding
// the answer's status byte times 256 plus its reason byte; kNoAnswer when the start goes unanswered; kTimeout and
// kProtocolError from the block sender; kReceiverError (code: the receiver's error) and kSenderError (code: our
// sender's error number) for the network upload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/deadline.h"
#include "engine/engine_outcome.h"
#include "engine/firmware_file.h"
#include "engine/upload_copy.h"
#include "engine/upload_sender.h"

namespace ferro {
class TSlWndStreamProtocolSender;
}  // namespace ferro
class EngineServices;

enum class WritePhase : uint8_t {
  kStarting,  // the start request went out, its answer is awaited
  kSending,   // the recorder took the start; blocks go out
};

class FirmwareWriter {
 public:
  static constexpr int64_t kWriteStartMs = 500;
  static constexpr int64_t kWriteBlockMs = 50;
  static constexpr int64_t kWriteProgressMs = 500;
  static constexpr uint32_t kDefaultNetWindow = 2048;
  static constexpr uint32_t kMinNetWindow = 512;
  static constexpr uint32_t kMaxNetWindow = 8192;
  // The window found while sending: from the default up to the largest, as
  // long as every packet passes (the file sender's auto window).
  static constexpr uint32_t kAutoNetWindow = UINT32_MAX;

  struct UploadFailure {
    uint32_t remoteError = 0;
    uint32_t ownError = 0;
    std::string ownErrorText;
  };

  // makeSender makes the network upload's sender (MakeUdpUploadSender in the
  // product).
  FirmwareWriter(EngineServices& services, uint32_t& progress, UploadSenderFactory makeSender);
  ~FirmwareWriter();

  // "FWWRITE path": over the network to address:port when network, else over
  // the COM port.
  void Start(const std::string& path, bool network, uint32_t address, uint16_t port);
  // The same write of a file its front end checked already: the same lines,
  // the header stamped with this moment (OpenCheckedFirmware), no second check.
  void Start(const CheckedFirmware& checked, bool network, uint32_t address, uint16_t port);
  // A write start or block answer (code 0xC4 or 0xC5). True when the write
  // ended well and a fresh list is wanted.
  bool OnAnswer(const uint8_t* p, size_t length, bool network);
  // The write's step. True when the write ended and a fresh list is wanted.
  bool Step(bool network);
  // The senders and the copy go, the file closes (the engine's destruction).
  void Release();

  bool SetNetWindow(uint32_t bytes);
  uint32_t netWindow() const { return netWindow_; }
  bool writing() const { return writing_; }
  uint32_t version() const { return firmware_.version; }
  uint32_t fileSize() const { return firmware_.fileSize; }
  const UploadFailure& uploadFailure() const { return uploadFailure_; }
  const Deadline& deadline() const { return deadline_; }
  // The copy the network upload under way sends; empty when there is none.
  const std::string& uploadCopy() const { return tempCopy_; }

 private:
  // The write's beginning up to its file: false when a write runs already.
  bool Admit(const std::string& path);
  // The write's file ready (fault kNone) or refused.
  void Launch(FileFault fault, const std::string& path, bool network, uint32_t address, uint16_t port);
  void StartCom();
  void StartNetwork(uint32_t address, uint16_t port);
  void OnAcknowledged(const uint8_t* p, size_t length);
  void StepCom();
  bool StepNetwork();
  bool SendNextBlock();
  // Ends the write as failed: line and outcome, then "@ENDFWWRITE".
  void Fail(OutcomeReason reason, const std::string& line, uint32_t code = 0);
  void EndWrite();
  void ReleaseNetworkWrite();

  EngineServices& services_;
  uint32_t& progress_;
  // The file of the last "FWWRITE", checked and with its header rewritten.
  FirmwareHeader firmware_;
  std::string path_;
  bool writing_ = false;
  bool overNetwork_ = false;
  WritePhase phase_ = WritePhase::kStarting;
  uint8_t token_ = 0;
  std::shared_ptr<ferro::TSlWndStreamProtocolSender> blockSender_;
  UploadSenderFactory makeSender_;
  std::unique_ptr<UploadSender> fileSender_;
  UploadFailure uploadFailure_;
  // The ".temp" copy this engine made; empty when there is none to delete.
  std::string tempCopy_;
  uint32_t netWindow_ = kDefaultNetWindow;
  Deadline deadline_;
};
