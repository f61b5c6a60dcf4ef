// The engine's life, its step and its commands.
#include "engine/boot_engine.h"

#include <cstring>

#include "engine/block_sender.h"
#include "engine/command.h"
#include "engine/strutil.h"
#include "engine/text_channel.h"
#include "engine/wipe.h"
#include "ferro/com_port.h"
#include "ferro/udp_thread.h"
#include "udpsend/udp_sender.h"

namespace {
// The UDP socket thread: a random local port until a session sets one, an
// 8192-byte buffer and 64 KiB in each direction.
constexpr uint32_t kUdpBuffer = 8192;
constexpr uint32_t kUdpQueue = 65536;

// The next byte of a non-empty command channel, its place zeroed before the read
// index moves on, so no command (nor the password in one) stays in the channel's
// memory once read. Safe on the reading side alone: the writer fills a place
// only after it has seen the read index move past it.
uint8_t TakeCommandByte(ferro::TByteRing* channel) {
  uint8_t byte = ferro::Peek(channel, 0);
  uint8_t* data = reinterpret_cast<uint8_t*>(channel) + channel->dataOffset;
  data[channel->readIndex] = 0;
  ferro::Skip(channel, 1);
  return byte;
}
}  // namespace

const uint8_t BootEngine::kDefaultRestartPattern[16] = {0x52, 0x53, 0x54, 0x44, 0x53, 0x50, 0x31, 0x00,
                                                        0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0x0F, 0xF0};

BootEngine::BootEngine()
    : BootEngine(std::make_unique<ferro::TComPort>(),
                 std::make_unique<ferro::TUDPThread>(0, kUdpBuffer, kUdpQueue, kUdpQueue)) {}

BootEngine::BootEngine(std::unique_ptr<ferro::TComPort> comPort, std::unique_ptr<ferro::TUDPThread> udp)
    : outputBlock_(new uint8_t[kOutputBlock]),
      commandBlock_(new uint8_t[kCommandBlock]),
      comPort_(std::move(comPort)),
      udp_(std::move(udp)) {
  ferro::Init(outputChannel(), kOutputBlock);
  ferro::Init(commandChannel(), kCommandBlock);
  ferro::InitDecoder(&decoder_, frameBuffer_);
  std::memcpy(restartPattern_, kDefaultRestartPattern, sizeof restartPattern_);
  statusPollDeadline_.ArmMs(kStatusPollMs);
}

BootEngine::~BootEngine() {
  CloseSession();
  if (firmware_.file.is_open()) firmware_.file.close();
  blockSender_.reset();
  ReleaseNetworkWrite();
  // The socket thread stops and joins its worker, the port closes, as they go.
  udp_.reset();
  comPort_.reset();
}

void BootEngine::SetLoginSecrets(uint32_t seed, const uint8_t (&restartPattern)[16]) {
  loginSeed_ = seed;
  std::memcpy(restartPattern_, restartPattern, sizeof restartPattern_);
}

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

int64_t BootEngine::NextDueNs() const {
  int64_t due = INT64_MAX;
  // Each deadline under the condition its part of the step tests it with; one
  // left expired under a false condition is no work.
  auto consider = [&due](const Deadline& d, bool tested) {
    if (tested && d.Armed() && d.ExpiresAt() < due) due = d.ExpiresAt();
  };
  consider(loginDeadline_, true);
  consider(greetingDeadline_, true);
  consider(listDeadline_, listReadActive_);
  consider(pingDeadline_, connected_ != 0);
  consider(writeDeadline_, writing_);
  consider(statusPollDeadline_, true);
  consider(eraseDeadline_, erasePending_);
  consider(bootDeadline_, bootPending_ && !(connected_ && network_));
  return due;
}

int BootEngine::InputDescriptor() const {
  if (!connected_) return -1;
  if (network_) return udp_->ArrivalDescriptor();
  return comPort_->IsOpen() ? static_cast<int>(comPort_->Handle()) : -1;
}

void BootEngine::ReadCommands() {
  ferro::TByteRing* channel = commandChannel();
  char buffer[kMaxCommandLength + 1];
  while (ferro::NotEmpty(channel)) {
    size_t taken = 0;
    bool terminated = false;
    while (taken < sizeof buffer && ferro::NotEmpty(channel)) {
      char c = static_cast<char>(TakeCommandByte(channel));
      if (c == '\0') {
        terminated = true;
        break;
      }
      buffer[taken++] = c;
    }
    if (!terminated) {
      // Too long or incomplete: drop the rest of this message silently.
      while (ferro::NotEmpty(channel) && TakeCommandByte(channel) != 0) {
      }
      WipeBytes(buffer, taken);
      continue;
    }
    HandleCommand(buffer, taken);
    WipeBytes(buffer, taken);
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
      CloseSession();
      OpenComSession(cmd.kind == CommandKind::ConnectNumbered ? cmd.number : comPort_->PortNumber());
      return;
    case CommandKind::NetConnect:
      if (!cmd.errorLine.empty()) break;
      CloseSession();
      OpenNetworkSession(cmd.address, cmd.remotePort, cmd.localPort);
      // The login starts even when the open failed; it then simply expires.
      connectLoginPending_ = 1;
      // Kept for the session: a later RESETDSP1 logs in with it again.
      password_ = cmd.password;
      WipeString(cmd.password);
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
