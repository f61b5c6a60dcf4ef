// Firmware writing: "FWWRITE" checks the file and rewrites its header, then
// sends the image over the COM port in paced blocks or over the network
// through the UDP file sender.
#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "engine/block_sender.h"
#include "engine/boot_engine.h"
#include "engine/bootloader_packets.h"
#include "engine/strutil.h"
#include "udpsend/kiv_protocol.h"
#include "udpsend/udp_sender.h"

using namespace bootloader;
using BlockSender = ferro::TSlWndStreamProtocolSender;

namespace {
// The network sender's tuning, fixed for the recorder's receiver.
constexpr uint32_t kSenderSpeed = 12000;
constexpr uint32_t kSenderProceedMs = 3000;
const char kSenderLogsDir[] = "d:\\";  // unused: the sender's log stays off
}  // namespace

void BootEngine::StartFirmwareWrite(const std::string& path) {
  Log("Try loading firmware file: " + path + "...");
  if (writing_) {
    Log("Error: Firmware writing already started!");
    return;
  }
  uploadFailure_ = UploadFailure();
  std::string error;
  if (!LoadFirmwareFile(path, std::time(nullptr), &firmware_, &error)) {
    Log(error);
    return;
  }
  firmwarePath_ = path;
  writing_ = true;
  writeOverNetwork_ = network_ != 0;
  if (writeOverNetwork_)
    StartNetworkWrite();
  else
    StartComWrite();
}

void BootEngine::StartComWrite() {
  writePhase_ = 0;
  writeToken_ = static_cast<uint8_t>(std::rand());
  uint8_t request[10] = {kWriteStart};
  PutLe32(request + 1, firmware_.version);
  PutLe32(request + 5, firmware_.fileSize);
  request[9] = writeToken_;
  SendPacket(request, sizeof request);
  blockSender_ = std::make_shared<BlockSender>(BlockSender::BlocksOf(firmware_.fileSize));
  writeDeadline_.ArmMs(kWriteStartMs);
}

bool BootEngine::SetNetWindow(uint32_t bytes) {
  if (bytes < kMinNetWindow || bytes > kMaxNetWindow) return false;
  netWindow_ = bytes;
  return true;
}

void BootEngine::StartNetworkWrite() {
  firmware_.file.close();
  const std::string copy = firmwarePath_ + ".temp";
  boost::system::error_code ec;
  // Never over a file that is already there: it is not ours to replace or delete.
  boost::filesystem::copy_file(firmwarePath_, copy, boost::filesystem::copy_options::none, ec);
  if (ec) {
    Log("Error: cannot make the copy " + copy + " to send!");
    EndWrite();
    return;
  }
  tempCopy_ = copy;
  {
    std::fstream out(copy, std::ios::in | std::ios::out | std::ios::binary);
    out.write(reinterpret_cast<const char*>(firmware_.header), sizeof firmware_.header);
    out.flush();
    if (!out) {
      Log("Error: cannot write the header into " + copy + "!");
      ReleaseNetworkWrite();
      EndWrite();
      return;
    }
  }
  std::string id(4, '\0');
  for (int i = 0; i < 4; ++i) id[i] = static_cast<char>(firmware_.version >> (8 * i));
  fileSender_ = std::make_shared<UdpSend::UdpSender>(std::make_shared<UdpSend::Protocol::kiv::Protocol>(),
                                                     remoteAddress_, remotePort_, id, copy, kSenderLogsDir,
                                                     kSenderSpeed, kSenderProceedMs, netWindow_, false);
  try {
    fileSender_->Start();
  } catch (const std::exception&) {
    Log("Error: cannot start the network sender!");
    ReleaseNetworkWrite();
    EndWrite();
    return;
  }
  writeDeadline_.ArmMs(kWriteProgressMs);
}

void BootEngine::OnWriteAnswer(const uint8_t* p, size_t length) {
  // Only a COM write in progress listens; the bootloader's other answers pass.
  if (!writing_ || writeOverNetwork_ || network_) return;
  const bool start = p[0] == kWriteStart;
  if (writePhase_ == 0) {
    // The start answer carries the token at byte 6, so it needs 7 bytes.
    if (start && length >= 7 && p[1] == 0 && p[6] == writeToken_) {
      writePhase_ = 1;
    } else if (!start && length >= 4 && p[3] == writeToken_ && (p[1] == 0 || p[1] == 1)) {
      if (p[1] == 1)
        Log("Error: Already writing on disk!");
      else if (p[2] == 2)
        Log("Error: No enougth free space on disk!");
      else if (p[2] == 6)
        Log("Error: Too many files on disk!");
      else
        Log("Error start writing firmware on disk: unknown error " + uintToString(p[2]) + "!");
      EndWrite();
    }
    return;
  }
  if (start && length >= 6 && p[1] == 1) {
    OnWriteAcknowledged(p, length);
  } else if (!start && length >= 4 && p[1] == 2) {
    Log("Bootloader timer error!");
    EndWrite();
  }
}

void BootEngine::OnWriteAcknowledged(const uint8_t* p, size_t length) {
  const uint32_t offset = Le32(p + 2);
  if (offset >= firmware_.fileSize) {
    Log("New firmware file succesfully writed!");
    writing_ = false;
    firmware_.file.close();
    blockSender_.reset();
    RequestList();
    progress = 100;
    Event("@PROGRESS");
    Event("@ENDFWWRITE");
    return;
  }
  if (length == 6)
    blockSender_->Ack(offset / BlockSender::kBlockSize, 0);
  else if (length == 10)
    blockSender_->Ack(offset / BlockSender::kBlockSize, Le32(p + 6));
  progress = blockSender_->ProgressPercent();
  Event("@PROGRESS");
}

void BootEngine::StepWrite() {
  if (!writing_) {
    writeDeadline_.Disarm();
    return;
  }
  // A write belongs to the link it started on; a change of link ends it.
  if ((network_ != 0) != writeOverNetwork_) {
    Log("Error writing firmware!");
    ReleaseNetworkWrite();
    EndWrite();
    return;
  }
  if (writeOverNetwork_)
    StepNetworkWrite();
  else
    StepComWrite();
}

void BootEngine::StepComWrite() {
  if (!writeDeadline_.Expired()) return;
  if (writePhase_ == 0) {
    Log("Error start writing firmware on disk: timeout for response from bootloader.");
    EndWrite();
    return;
  }
  const bool sent = SendNextBlock();
  // Armed once the block has been handed over: the next one leaves at least
  // 50 ms after it, however long reading and handing it over took.
  writeDeadline_.ArmMs(kWriteBlockMs);
  if (!sent) {
    Log("Error writing firmware!");
    EndWrite();
    return;
  }
  uint32_t state = blockSender_->state();
  if (state == BlockSender::kRunning) state = blockSender_->CheckWatchdog();
  if (state == BlockSender::kTimedOut || state == BlockSender::kProtocolError) {
    Log("Error writing firmware!");
    EndWrite();
  }
}

bool BootEngine::SendNextBlock() {
  std::optional<uint32_t> block = blockSender_->NextBlock();
  if (!block) return true;
  const BlockSender::TBlockSpan span = BlockSender::Span(*block, firmware_.fileSize);
  if (span.length == 0) return true;
  uint8_t request[5 + BlockSender::kBlockSize] = {kWriteBlock};
  PutLe32(request + 1, span.offset);
  if (span.fromHeader) {
    // Blocks of the header come from the rewritten header, never the file's own.
    std::copy_n(firmware_.header + span.offset, span.length, request + 5);
  } else {
    std::ifstream& file = firmware_.file;
    file.clear();
    file.seekg(span.offset);
    file.read(reinterpret_cast<char*>(request + 5), span.length);
    // A file that shrank or went away since its checks cannot be sent whole.
    if (!file || static_cast<uint32_t>(file.gcount()) != span.length) return false;
  }
  SendPacket(request, 5 + span.length);
  return true;
}

void BootEngine::StepNetworkWrite() {
  if (!writeDeadline_.Expired()) return;
  writeDeadline_.ArmMs(kWriteProgressMs);
  progress = std::min<uint32_t>(fileSender_->GetProgress(), 100);
  Event("@PROGRESS");
  if (!fileSender_->Finished()) return;
  fileSender_->Join();
  if (fileSender_->IsSuccess()) {
    Log("New firmware file succesfully writed!");
    progress = 100;
    Event("@PROGRESS");
  } else {
    Log("Error writing firmware!");
    uploadFailure_.remoteError = fileSender_->GetRemoteError();
    uploadFailure_.ownError = fileSender_->GetOwnError();
    uploadFailure_.ownErrorText = fileSender_->GetOwnErrorText();
  }
  ReleaseNetworkWrite();
  Event("@ENDFWWRITE");
  RequestList();
  writing_ = false;
}

void BootEngine::ReleaseNetworkWrite() {
  // The sender's destructor stops and joins its thread before the copy goes.
  fileSender_.reset();
  if (!tempCopy_.empty()) {
    boost::system::error_code ignored;
    boost::filesystem::remove(tempCopy_, ignored);
    tempCopy_.clear();
  }
}

void BootEngine::EndWrite() {
  writing_ = false;
  firmware_.file.close();
  blockSender_.reset();
  Event("@ENDFWWRITE");
}
