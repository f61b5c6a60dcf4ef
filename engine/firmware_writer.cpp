#include "engine/firmware_writer.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "engine/block_sender.h"
#include "engine/bootloader_packets.h"
#include "engine/engine_lines.h"
#include "engine/engine_services.h"
#include "engine/file_os.h"
#include "engine/strutil.h"
#include "engine/upload_copy.h"
#include "ferro/le_bytes.h"

using namespace bootloader;
using BlockSender = ferro::TSlWndStreamProtocolSender;

namespace {
// The network sender's tuning, fixed for the recorder's receiver.
constexpr uint32_t kSenderSpeed = 12000;
constexpr uint32_t kSenderProceedMs = 3000;
}  // namespace

FirmwareWriter::FirmwareWriter(EngineServices& services, uint32_t& progress, UploadSenderFactory makeSender)
    : services_(services), progress_(progress), makeSender_(std::move(makeSender)) {}

FirmwareWriter::~FirmwareWriter() { Release(); }

// Lets go of the file, the sender and the copy without a word to services_: no outcome, no event,
// and writing_ stays as it was.
void FirmwareWriter::Release() {
  if (firmware_.file.is_open()) firmware_.file.close();
  blockSender_.reset();
  ReleaseNetworkWrite();
}

bool FirmwareWriter::SetNetWindow(uint32_t bytes) {
  if (bytes != kAutoNetWindow && (bytes < kMinNetWindow || bytes > kMaxNetWindow)) return false;
  netWindow_ = bytes;
  return true;
}

void FirmwareWriter::Start(const std::string& path, bool network, uint32_t address, uint16_t port) {
  if (!Admit(path)) return;
  Launch(CheckFirmwareFile(path, std::time(nullptr), &firmware_), path, network, address, port);
}

void FirmwareWriter::Start(const CheckedFirmware& checked, bool network, uint32_t address, uint16_t port) {
  if (!Admit(checked.path)) return;
  Launch(OpenCheckedFirmware(checked, std::time(nullptr), &firmware_), checked.path, network, address, port);
}

bool FirmwareWriter::Admit(const std::string& path) {
  services_.Post(engine_lines::kTryLoadingPrefix + path + engine_lines::kTryLoadingEnd);
  if (writing_) {
    services_.RefuseJob(EngineJob::kWrite, engine_lines::kWriteAlreadyStarted);
    return false;
  }
  services_.StartJob(EngineJob::kWrite);
  uploadFailure_ = UploadFailure();
  return true;
}

void FirmwareWriter::Launch(FileFault fault, const std::string& path, bool network, uint32_t address, uint16_t port) {
  if (fault != FileFault::kNone) {
    services_.EndJob(EngineJob::kWrite, OutcomeState::kFailed, OutcomeReason::kFileRejected, FileFaultLine(fault, path),
                     static_cast<uint32_t>(fault));
    return;
  }
  path_ = path;
  writing_ = true;
  overNetwork_ = network;
  if (overNetwork_)
    StartNetwork(address, port);
  else
    StartCom();
}

void FirmwareWriter::StartCom() {
  phase_ = WritePhase::kStarting;
  // The recorder echoes this byte in its start answer, which lets OnAnswer pass over an answer
  // carrying another attempt's token.
  token_ = static_cast<uint8_t>(std::rand());
  uint8_t request[10] = {kWriteStart};
  ferro::PutLe32(request + 1, firmware_.version);
  ferro::PutLe32(request + 5, firmware_.fileSize);
  request[9] = token_;
  services_.Send(request, sizeof request);
  blockSender_ = std::make_shared<BlockSender>(BlockSender::BlocksOf(firmware_.fileSize));
  // An accepting answer changes only the phase, so the first block leaves when this wait runs out,
  // not when the answer comes.
  deadline_.ArmMs(kWriteStartMs);
}

void FirmwareWriter::StartNetwork(uint32_t address, uint16_t port) {
  const UploadCopy made = MakeUploadCopy(firmware_, path_);
  firmware_.file.close();
  const std::string& copy = made.path;
  if (made.status == UploadCopy::Status::kNotMade) {
    Fail(OutcomeReason::kFileRejected, engine_lines::kCopyFailedPrefix + copy + engine_lines::kCopyFailedEnd,
         static_cast<uint32_t>(FileFault::kCopyNotMade));
    return;
  }
  if (made.status == UploadCopy::Status::kHeaderNotWritten) {
    Fail(OutcomeReason::kFileRejected,
         engine_lines::kHeaderWriteFailedPrefix + copy + engine_lines::kHeaderWriteFailedEnd,
         static_cast<uint32_t>(FileFault::kCopyHeaderNotWritten));
    return;
  }
  tempCopy_ = copy;
  std::string id(4, '\0');
  for (int i = 0; i < 4; ++i) id[i] = static_cast<char>(firmware_.version >> (8 * i));
  const bool grows = netWindow_ == kAutoNetWindow;
  fileSender_ = makeSender_({address, port, id, copy, kSenderSpeed, kSenderProceedMs,
                             grows ? kDefaultNetWindow : netWindow_, grows ? kMaxNetWindow : 0});
  try {
    fileSender_->Start();
  } catch (const std::exception&) {
    ReleaseNetworkWrite();
    Fail(OutcomeReason::kSenderError, engine_lines::kSenderStartFailed);
    return;
  }
  deadline_.ArmMs(kWriteProgressMs);
}

// True only for the acknowledgement that completes the write. p must hold at least one byte, and a
// code other than kWriteStart is read as an error answer.
bool FirmwareWriter::OnAnswer(const uint8_t* p, size_t length, bool network) {
  // Only a COM write in progress listens; the bootloader's other answers pass.
  if (!writing_ || overNetwork_ || network) return false;
  const bool start = p[0] == kWriteStart;
  if (phase_ == WritePhase::kStarting) {
    // The start answer carries the token at byte 6, so it needs 7 bytes.
    if (start && length >= 7 && p[1] == 0 && p[6] == token_) {
      phase_ = WritePhase::kSending;
    } else if (!start && length >= 4 && p[3] == token_ && (p[1] == 0 || p[1] == 1)) {
      // The answer's kind is the high byte: 1 with detail 5 gives 0x0105, or 261, and 0 with
      // detail 2 gives 2.
      const uint32_t code = uint32_t(p[1]) << 8 | p[2];
      if (p[1] == 1)
        Fail(OutcomeReason::kRefused, engine_lines::kAlreadyWritingOnDisk, code);
      else if (p[2] == 2)
        Fail(OutcomeReason::kRefused, engine_lines::kNoFreeSpace, code);
      else if (p[2] == 6)
        Fail(OutcomeReason::kRefused, engine_lines::kTooManyFiles, code);
      else
        Fail(OutcomeReason::kRefused,
             engine_lines::kWriteStartUnknownPrefix + uintToString(p[2]) + engine_lines::kWriteStartUnknownEnd, code);
    }
    return false;
  }
  if (start && length >= 6 && p[1] == 1) {
    const bool done = ferro::GetLe32(p + 2) >= firmware_.fileSize;
    OnAcknowledged(p, length);
    return done;
  }
  if (!start && length >= 4 && p[1] == 2)
    Fail(OutcomeReason::kRefused, engine_lines::kBootloaderTimerError, uint32_t(p[1]) << 8 | p[2]);
  return false;
}

// The offset in bytes 2-5 is both position and end mark: at or past the file size the write is
// done, below it the offset divided by kBlockSize is the block number.
void FirmwareWriter::OnAcknowledged(const uint8_t* p, size_t length) {
  const uint32_t offset = ferro::GetLe32(p + 2);
  if (offset >= firmware_.fileSize) {
    services_.EndJob(EngineJob::kWrite, OutcomeState::kSucceeded, OutcomeReason::kNone, engine_lines::kWritten);
    writing_ = false;
    firmware_.file.close();
    blockSender_.reset();
    progress_ = 100;
    services_.Post(engine_lines::kProgress);
    services_.Post(engine_lines::kEndFwWrite);
    return;
  }
  if (length == 6)
    blockSender_->Ack(offset / BlockSender::kBlockSize, 0);
  else if (length == 10)
    blockSender_->Ack(offset / BlockSender::kBlockSize, ferro::GetLe32(p + 6));
  progress_ = blockSender_->ProgressPercent();
  services_.Post(engine_lines::kProgress);
}

// True when the network sender has finished, well or badly; a completed COM write is reported by
// OnAnswer instead.
bool FirmwareWriter::Step(bool network) {
  if (!writing_) {
    deadline_.Disarm();
    return false;
  }
  // A write belongs to the link it started on; a change of link ends it.
  if (network != overNetwork_) {
    ReleaseNetworkWrite();
    Fail(OutcomeReason::kSessionClosed, engine_lines::kWriteFailed);
    return false;
  }
  if (overNetwork_) return StepNetwork();
  StepCom();
  return false;
}

void FirmwareWriter::StepCom() {
  if (!deadline_.Expired()) return;
  if (phase_ == WritePhase::kStarting) {
    Fail(OutcomeReason::kNoAnswer, engine_lines::kWriteStartTimeout);
    return;
  }
  const bool sent = SendNextBlock();
  // Armed once the block has been handed over: the next one leaves at least
  // 50 ms after it, however long reading and handing it over took.
  deadline_.ArmMs(kWriteBlockMs);
  if (!sent) {
    Fail(OutcomeReason::kFileRejected, engine_lines::kWriteFailed, static_cast<uint32_t>(FileFault::kImageLost));
    return;
  }
  uint32_t state = blockSender_->state();
  if (state == BlockSender::kRunning) state = blockSender_->CheckWatchdog();
  if (state == BlockSender::kTimedOut)
    Fail(OutcomeReason::kTimeout, engine_lines::kWriteFailed);
  else if (state == BlockSender::kProtocolError)
    Fail(OutcomeReason::kProtocolError, engine_lines::kWriteFailed);
}

// False means the file could not be read; no block due, or an empty one, is no failure and returns
// true.
bool FirmwareWriter::SendNextBlock() {
  std::optional<uint32_t> block = blockSender_->NextBlock();
  if (!block) return true;
  const BlockSender::TBlockSpan span = BlockSender::Span(*block, firmware_.fileSize);
  if (span.length == 0) return true;
  uint8_t request[5 + BlockSender::kBlockSize] = {kWriteBlock};
  ferro::PutLe32(request + 1, span.offset);
  if (span.fromHeader) {
    // Blocks of the header come from the rewritten header, never the file's own.
    std::copy_n(firmware_.header + span.offset, span.length, request + 5);
  } else {
    std::ifstream& file = firmware_.file;
    // clear() comes first because seekg does nothing on a stream whose last read failed.
    file.clear();
    file.seekg(span.offset);
    file.read(reinterpret_cast<char*>(request + 5), span.length);
    // A file that shrank or went away since its checks cannot be sent whole.
    if (!file || static_cast<uint32_t>(file.gcount()) != span.length) return false;
  }
  services_.Send(request, 5 + span.length);
  return true;
}

bool FirmwareWriter::StepNetwork() {
  if (!deadline_.Expired()) return false;
  deadline_.ArmMs(kWriteProgressMs);
  progress_ = std::min<uint32_t>(fileSender_->GetProgress(), 100);
  services_.Post(engine_lines::kProgress);
  if (!fileSender_->Finished()) return false;
  fileSender_->Join();
  if (fileSender_->IsSuccess()) {
    services_.EndJob(EngineJob::kWrite, OutcomeState::kSucceeded, OutcomeReason::kNone, engine_lines::kWritten);
    progress_ = 100;
    services_.Post(engine_lines::kProgress);
  } else {
    uploadFailure_.remoteError = fileSender_->GetRemoteError();
    uploadFailure_.ownError = fileSender_->GetOwnError();
    uploadFailure_.ownErrorText = fileSender_->GetOwnErrorText();
    // The receiver's error wins when both are set. The values were copied first because the sender
    // is destroyed below.
    if (uploadFailure_.remoteError != 0)
      services_.EndJob(EngineJob::kWrite, OutcomeState::kFailed, OutcomeReason::kReceiverError,
                       engine_lines::kWriteFailed, uploadFailure_.remoteError);
    else
      services_.EndJob(EngineJob::kWrite, OutcomeState::kFailed, OutcomeReason::kSenderError,
                       engine_lines::kWriteFailed, uploadFailure_.ownError);
  }
  ReleaseNetworkWrite();
  services_.Post(engine_lines::kEndFwWrite);
  writing_ = false;
  return true;
}

void FirmwareWriter::ReleaseNetworkWrite() {
  // The sender's destructor stops and joins its thread before the copy goes.
  fileSender_.reset();
  if (!tempCopy_.empty()) {
    file_os::RemoveFile(tempCopy_);
    tempCopy_.clear();
  }
}

// Does not stop the network sender: once one exists, callers run ReleaseNetworkWrite first, so
// that the sender and its copy are gone before the end is announced.
void FirmwareWriter::Fail(OutcomeReason reason, const std::string& line, uint32_t code) {
  services_.EndJob(EngineJob::kWrite, OutcomeState::kFailed, reason, line, code);
  EndWrite();
}

void FirmwareWriter::EndWrite() {
  writing_ = false;
  firmware_.file.close();
  blockSender_.reset();
  services_.Post(engine_lines::kEndFwWrite);
}
