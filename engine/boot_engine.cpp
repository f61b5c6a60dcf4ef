#include "engine/boot_engine.h"

#include "engine/command.h"
#include "engine/strutil.h"
#include "engine/text_channel.h"

namespace {
constexpr int64_t kLoginMs = 500;
constexpr int64_t kEraseAnswerMs = 500;
constexpr int64_t kBootAnswerMs = 500;
constexpr int64_t kStatusPollMs = 5000;
}  // namespace

BootEngine::BootEngine() : outputBlock_(new uint8_t[kOutputBlock]), commandBlock_(new uint8_t[kCommandBlock]) {
  ferro::Init(outputChannel(), kOutputBlock);
  ferro::Init(commandChannel(), kCommandBlock);
  statusPollDeadline_.ArmMs(kStatusPollMs);
}

BootEngine::~BootEngine() { CloseSession(); }

const TTagTable* BootEngine::GetFirmwareTags(unsigned i) const {
  if (!listHeaderReceived_ || i >= firmwareCount || i >= kMaxRecords) return nullptr;
  return &publishedTables_[i];
}

std::string BootEngine::GetFirmwareVersion(unsigned i) const {
  if (!listHeaderReceived_ || i >= firmwareCount || i >= kMaxRecords) return std::string();
  return publishedVersions_[i];
}

void BootEngine::PublishFirmwareList(unsigned count, const TTagTable* tables, const uint32_t* versions,
                                     const uint32_t* sizes) {
  if (count > kMaxRecords) count = kMaxRecords;
  for (unsigned i = 0; i < count; ++i) {
    publishedTables_[i] = tables[i];
    publishedVersions_[i] = versionToString(versions[i]);
    firmwareSize[i] = sizes[i];
  }
  firmwareCount = count;
  listHeaderReceived_ = true;
  listReadFailed = 0;
}

void BootEngine::Log(const std::string& text) { PostMessage(outputChannel(), text); }

void BootEngine::Event(const std::string& text) { PostMessage(outputChannel(), text); }

void BootEngine::Proceed() {
  ReadCommands();
  StepLoginDeadline();
  if (connected_) StepReceive();
  StepGreeting();
  StepListRead();
  if (connected_) StepPing();
  StepWrite();
  StepStatusPoll();
  StepEraseAnswer();
  if (!(connected_ && network_)) StepBootAnswer();
}

void BootEngine::ReadCommands() {
  ferro::TByteRing* channel = commandChannel();
  char buffer[kMaxCommandLength + 1];
  while (ferro::NotEmpty(channel)) {
    size_t taken = 0;
    bool terminated = false;
    while (taken < sizeof buffer && ferro::NotEmpty(channel)) {
      char c = static_cast<char>(ferro::GetByte(channel));
      if (c == '\0') {
        terminated = true;
        break;
      }
      buffer[taken++] = c;
    }
    if (!terminated) {
      // Too long or incomplete: drop the rest of this message silently.
      while (ferro::NotEmpty(channel) && ferro::GetByte(channel) != 0) {
      }
      continue;
    }
    HandleCommand(buffer, taken);
  }
}

void BootEngine::HandleCommand(const char* text, size_t length) {
  Command cmd = DecodeCommand(text, length);
  switch (cmd.kind) {
    case CommandKind::Disconnect:
      CloseSession();
      return;
    case CommandKind::ResetDsp1:
      if (!connected_) {
        Log("Error: 'RESETDSP1' command in disconnected state!");
        return;
      }
      restartPending_ = 1;
      StartLogin();
      Log("Resetting DSP1...");
      return;
    case CommandKind::ConnectBare:
    case CommandKind::ConnectNumbered:
      if (!cmd.errorLine.empty()) break;
      if (cmd.kind == CommandKind::ConnectNumbered) comPort_ = cmd.number;
      CloseSession();
      OpenComSession(comPort_);
      return;
    case CommandKind::NetConnect:
      if (!cmd.errorLine.empty()) break;
      CloseSession();
      OpenNetworkSession(cmd.address, cmd.remotePort, cmd.localPort);
      // The login starts even when the open failed; it then simply expires.
      connectLoginPending_ = 1;
      password_ = cmd.password;
      StartLogin();
      return;
    case CommandKind::Erase:
      if (!cmd.errorLine.empty()) break;
      if (!connected_) {
        Log("Error: 'ERASE X' command in disconnected state!");
      } else if (erasePending_) {
        Log("Error: 2 'ERASE X' command simultaneously!");
      } else {
        StartErase(cmd.number);
      }
      return;
    case CommandKind::Boot:
      if (!cmd.errorLine.empty()) break;
      if (!connected_) {
        Log("Error: 'BOOT X' command in disconnected state!");
      } else if (!bootPending_) {
        StartBoot(cmd.number);
      }
      return;
    case CommandKind::NetSpeed:
      if (!cmd.errorLine.empty()) break;
      netSpeed_ = static_cast<uint8_t>(cmd.number);
      return;
    case CommandKind::NetPort:
      if (connected_) return;
      if (!cmd.errorLine.empty()) break;
      netPort_ = static_cast<uint8_t>(cmd.number);
      return;
    case CommandKind::FwWrite:
      StartFirmwareWrite(cmd.path);
      return;
    case CommandKind::Unknown:
      break;
  }
  Log(cmd.errorLine);
}

void BootEngine::StepLoginDeadline() {
  if (!loginDeadline_.Expired()) return;
  loginDeadline_.Disarm();
  loginPhase_ = 0;
  restartPending_ = 0;
  if (connectLoginPending_) {
    connectLoginPending_ = 0;
    CloseSession();
  }
}

void BootEngine::StartLogin() {
  loginPhase_ = 1;
  loginDeadline_.ArmMs(kLoginMs);
}

void BootEngine::StartErase(unsigned slot) {
  erasePending_ = true;
  eraseSlot_ = slot;
  eraseDeadline_.ArmMs(kEraseAnswerMs);
}

void BootEngine::StartBoot(unsigned slot) {
  bootPending_ = true;
  bootSlot_ = slot;
  bootDeadline_.ArmMs(kBootAnswerMs);
}

void BootEngine::StartFirmwareWrite(const std::string& path) { Log("Try loading firmware file: " + path + "..."); }

void BootEngine::OpenComSession(unsigned port) {
  if (connected_) return;
  Log("Error open COM" + uintToString(port));
}

void BootEngine::OpenNetworkSession(uint32_t, uint16_t, uint16_t) {
  if (connected_) return;
  Log("Unable to bind socket!");
}

void BootEngine::CloseSession() {
  if (!connected_) return;
  connected_ = 0;
  network_ = 0;
  Event("@STATUS: ");
  Event("@DISCONNECTED");
}

void BootEngine::StepReceive() {}

void BootEngine::StepGreeting() {
  if (!greetingDeadline_.Expired()) return;
  greetingDeadline_.Disarm();
}

void BootEngine::StepListRead() {
  if (!listReadActive_ || !listDeadline_.Expired()) return;
  listReadActive_ = false;
  listDeadline_.Disarm();
}

void BootEngine::StepPing() {}

void BootEngine::StepWrite() {
  if (!writing_) writeDeadline_.Disarm();
}

void BootEngine::StepStatusPoll() {
  if (!statusPollDeadline_.Expired()) return;
  statusPollDeadline_.ArmMs(kStatusPollMs);
}

void BootEngine::StepEraseAnswer() {
  if (!erasePending_ || !eraseDeadline_.Expired()) return;
  erasePending_ = false;
  eraseDeadline_.Disarm();
  Log("Error erasing firmware!");
}

void BootEngine::StepBootAnswer() {
  if (!bootPending_ || !bootDeadline_.Expired()) return;
  bootPending_ = false;
  bootDeadline_.Disarm();
  Log("Error booting firmware!");
}
