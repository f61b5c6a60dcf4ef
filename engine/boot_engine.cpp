// The engine's life, its step and its commands.
#include "engine/boot_engine.h"

#include <cstring>

#include "engine/command.h"
#include "engine/engine_lines.h"
#include "engine/strutil.h"
#include "engine/text_channel.h"
#include "engine/wipe.h"
#include "ferro/com_port.h"
#include "ferro/udp_thread.h"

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

BootEngine::BootEngine(ferro::TIoPool* pool)
    : BootEngine(std::make_unique<ferro::TComPort>(),
                 std::make_unique<ferro::TUDPThread>(0, kUdpBuffer, kUdpQueue, kUdpQueue, pool),
                 pool ? PooledUdpUploadSenders(pool) : UploadSenderFactory(MakeUdpUploadSender)) {}

BootEngine::BootEngine(std::unique_ptr<ferro::TComPort> comPort, std::unique_ptr<ferro::TUDPThread> udp,
                       UploadSenderFactory makeUploadSender)
    : outputBlock_(new uint8_t[kOutputBlock]),
      commandBlock_(new uint8_t[kCommandBlock]),
      comLink_(*this, std::move(comPort)),
      netLink_(std::move(udp)),
      login_(*this),
      list_(*this, {firmwareCount, listReadFailed, firmwareSize}),
      status_(*this),
      erase_(*this, EngineJob::kErase, bootloader::kErase, kEraseAnswerMs),
      boot_(*this, EngineJob::kBoot, bootloader::kBoot, kBootAnswerMs),
      writer_(*this, progress, std::move(makeUploadSender)) {
  ferro::Init(outputChannel(), kOutputBlock);
  ferro::Init(commandChannel(), kCommandBlock);
}

BootEngine::~BootEngine() {
  CloseSession();
  writer_.Release();
  // The socket thread stops and joins its worker, the port closes, as they go.
  netLink_.Release();
  comLink_.Release();
}

void BootEngine::SetLoginSecrets(uint32_t seed, const uint8_t (&restartPattern)[16]) {
  login_.SetSecrets(seed, restartPattern);
}

const TTagTable* BootEngine::GetFirmwareTags(unsigned i) const { return list_.Tags(i); }

std::string BootEngine::GetFirmwareVersion(unsigned i) const { return list_.Version(i); }

void BootEngine::PublishFirmwareList(unsigned count, const TTagTable* tables, const uint32_t* versions,
                                     const uint32_t* sizes) {
  list_.Publish(count, tables, versions, sizes);
}

void BootEngine::Post(const std::string& line) { PostText(outputChannel(), line); }

void BootEngine::Send(const uint8_t* payload, size_t length) { link().SendPacket(payload, length); }

void BootEngine::StartJob(EngineJob job) { outcomes_.Start(job); }

void BootEngine::EndJob(EngineJob job, OutcomeState state, OutcomeReason reason, const std::string& line,
                        uint32_t code) {
  if (!line.empty()) Post(line);
  outcomes_.End(job, state, reason, line, code);
}

void BootEngine::RefuseJob(EngineJob job, const std::string& line) {
  Post(line);
  outcomes_.Refuse(job, line);
}

void BootEngine::Proceed() {
  ReadCommands();
  StepLoginDeadline();
  if (connected_) link().ReceiveStep(*this);
  StepGreeting();
  if (list_.StepDeadline()) CloseSession();
  if (connected_) StepPing();
  StepWrite();
  status_.StepPoll(connected_);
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
  consider(login_.deadline(), true);
  consider(login_.askAgainDeadline(), true);
  consider(greetingDeadline_, true);
  consider(list_.deadline(), list_.active());
  consider(list_.askAgainDeadline(), list_.active());
  consider(pingDeadline_, connected_);
  consider(writer_.deadline(), writer_.writing());
  consider(status_.deadline(), true);
  consider(erase_.deadline(), erase_.pending());
  consider(boot_.deadline(), boot_.pending() && !(connected_ && network_));
  return due;
}

ferro::WaitHandle BootEngine::InputDescriptor() const {
  if (!connected_) return -1;
  if (network_) return netLink_.InputDescriptor();
  return comLink_.InputDescriptor();
}

void BootEngine::PostWrite(CheckedFirmware checked) {
  postedWrites_.push_back({ferro::Count(commandChannel()), std::move(checked)});
}

void BootEngine::ReadCommands() {
  ferro::TByteRing* channel = commandChannel();
  // Nothing is posted while the commands are read: the front end posts on this thread.
  const uint16_t waiting = ferro::Count(channel);
  size_t written = 0;
  // The posted writes whose commands ahead of them are all taken, in order;
  // all that are left once the channel is empty.
  auto takeWrites = [&] {
    const size_t taken = waiting - ferro::Count(channel);
    for (; written < postedWrites_.size() && (postedWrites_[written].after <= taken || !ferro::NotEmpty(channel));
         ++written)
      writer_.Start(postedWrites_[written].checked, network_, netLink_.remoteAddress(), netLink_.remotePort());
  };
  char buffer[kMaxCommandLength + 1];
  takeWrites();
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
    } else {
      HandleCommand(buffer, taken);
      WipeBytes(buffer, taken);
    }
    takeWrites();
  }
  postedWrites_.clear();
}

void BootEngine::HandleCommand(const char* text, size_t length) {
  Command cmd = DecodeCommand(text, length);
  switch (cmd.kind) {
    case CommandKind::Disconnect:
      CloseSession();
      return;
    case CommandKind::ResetDsp1:
      if (!connected_) {
        RefuseJob(EngineJob::kRestart, engine_lines::kResetDisconnected);
        return;
      }
      login_.BeginRestart();
      login_.Start();
      Post(engine_lines::kResetting);
      return;
    case CommandKind::ConnectBare:
    case CommandKind::ConnectNumbered:
      if (!cmd.errorLine.empty()) break;
      CloseSession();
      OpenComSession(cmd.kind == CommandKind::ConnectNumbered ? cmd.number : comLink_.PortNumber());
      return;
    case CommandKind::NetConnect:
      if (!cmd.errorLine.empty()) break;
      CloseSession();
      OpenNetworkSession(cmd.address, cmd.remotePort, cmd.localPort);
      // The login starts even when the open failed; it then simply expires.
      // The password is kept for the session: a later RESETDSP1 logs in with it again.
      login_.BeginSessionLogin(cmd.password);
      login_.Start();
      return;
    case CommandKind::Erase:
      if (!cmd.errorLine.empty()) break;
      if (!connected_) {
        RefuseJob(EngineJob::kErase, engine_lines::kEraseDisconnected);
      } else if (erase_.pending()) {
        RefuseJob(EngineJob::kErase, engine_lines::kEraseTwice);
      } else {
        erase_.Start(cmd.number);
      }
      return;
    case CommandKind::Boot:
      if (!cmd.errorLine.empty()) break;
      if (!connected_) {
        RefuseJob(EngineJob::kBoot, engine_lines::kBootDisconnected);
      } else if (!boot_.pending()) {
        boot_.Start(cmd.number);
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
      writer_.Start(cmd.path, network_, netLink_.remoteAddress(), netLink_.remotePort());
      return;
    case CommandKind::Unknown:
      break;
  }
  Post(cmd.errorLine);
}

void BootEngine::StepLoginDeadline() {
  if (login_.StepDeadline()) CloseSession();
}

void BootEngine::StepWrite() {
  if (writer_.Step(network_)) list_.Request();
}

void BootEngine::StepEraseAnswer() {
  if (erase_.TakeExpiry())
    EndJob(EngineJob::kErase, OutcomeState::kFailed, OutcomeReason::kTimeout, engine_lines::kEraseFailed);
}

void BootEngine::StepBootAnswer() {
  if (boot_.TakeExpiry())
    EndJob(EngineJob::kBoot, OutcomeState::kFailed, OutcomeReason::kTimeout, engine_lines::kBootFailed);
}

void BootEngine::OnEraseAnswer(uint8_t slot) {
  if (!erase_.TakeAnswer(slot)) return;
  EndJob(EngineJob::kErase, OutcomeState::kSucceeded, OutcomeReason::kNone, engine_lines::kErased);
  list_.Request();
}

void BootEngine::OnBootAnswer(uint8_t slot, bool refused, uint8_t code) {
  if (!boot_.TakeAnswer(slot)) return;
  if (refused)
    EndJob(EngineJob::kBoot, OutcomeState::kFailed, OutcomeReason::kRefused,
           engine_lines::kBootRefusedPrefix + uintToString(code) + engine_lines::kBootRefusedEnd, code);
  else
    EndJob(EngineJob::kBoot, OutcomeState::kSucceeded, OutcomeReason::kNone, engine_lines::kBooted);
}
