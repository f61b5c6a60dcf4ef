#include "engine/login.h"

#include <cstdlib>
#include <cstring>

#include "engine/bootloader_packets.h"
#include "engine/engine_services.h"
#include "engine/wipe.h"
#include "ferro/crc.h"
#include "ferro/le_bytes.h"

using namespace bootloader;

Login::Login(EngineServices& services) : services_(services) {
  std::memcpy(restartPattern_, kDefaultRestartPattern, sizeof restartPattern_);
}

void Login::SetSecrets(uint32_t seed, const uint8_t (&restartPattern)[16]) {
  seed_ = seed;
  std::memcpy(restartPattern_, restartPattern, sizeof restartPattern_);
}

void Login::BeginSessionLogin(std::string& password) {
  sessionLoginPending_ = true;
  password_ = password;
  WipeString(password);
  services_.StartJob(EngineJob::kLogin);
}

void Login::BeginRestart() {
  restartPending_ = true;
  services_.StartJob(EngineJob::kRestart);
}

void Login::Start() {
  phase_ = LoginPhase::kChallenge;
  const uint8_t request[] = {kLogin, 0x00};
  services_.Send(request, sizeof request);
  deadline_.ArmMs(kLoginMs);
  askedAgain_ = false;
  if (sessionLoginPending_ && !restartPending_)
    askAgain_.ArmMs(kAskAgainMs);
  else
    askAgain_.Disarm();
}

void Login::SendResponse(const uint8_t* p, size_t length) {
  const uint32_t challenge = ferro::GetLe32(p + 1);
  uint32_t r = ferro::Crc32(seed_, reinterpret_cast<const uint8_t*>(password_.data()), password_.size());
  r = ferro::Crc32(r, p + 1, length - 1);
  uint8_t response[6] = {kLogin, 0x01};
  ferro::PutLe32(response + 2, r ^ challenge);
  services_.Send(response, sizeof response);
}

void Login::SendToken() {
  uint8_t write[6] = {kParamWrite};
  ferro::PutLe16(write + 1, kTokenParameter);
  ferro::PutLe24(write + 3, token_);
  services_.Send(write, sizeof write);
}

bool Login::OnChallenge(const uint8_t* p, size_t length) {
  if (phase_ == LoginPhase::kToken && askedAgain_ && sessionLoginPending_ && !restartPending_) {
    // The answer to a request sent again: the recorder now holds this
    // challenge, so it is answered too, with the token already drawn. The
    // deadline stays where the first challenge set it.
    SendResponse(p, length);
    SendToken();
    askAgain_.ArmMs(kAskAgainMs);
    return false;
  }
  if (phase_ != LoginPhase::kChallenge || !(sessionLoginPending_ || restartPending_)) return false;
  SendResponse(p, length);

  if (sessionLoginPending_) {
    // The token is echoed back to prove the login; 0 would prove nothing.
    uint32_t token = 0;
    while (token == 0) token = static_cast<uint32_t>(std::rand()) & 0x7FFF;
    token_ = token;
    SendToken();
    phase_ = LoginPhase::kToken;
    deadline_.ArmMs(kLoginMs);
    if (askAgain_.Armed()) askAgain_.ArmMs(kAskAgainMs);
  }
  if (!restartPending_) return false;
  restartPending_ = false;
  phase_ = LoginPhase::kIdle;
  deadline_.Disarm();
  askAgain_.Disarm();
  return true;
}

void Login::SendRestart(uint16_t deviceId) {
  uint8_t request[21] = {kRestartDsp1};
  ferro::PutLe16(request + 1, deviceId);
  uint8_t* masked = request + 3;
  std::memcpy(masked, restartPattern_, sizeof restartPattern_);
  // Ties the pattern to one device: for id 0x1234, 0x34 goes into bytes 1, 4, 8 and 12, and 0x12
  // into bytes 2, 5, 9 and 13. The checksum is taken after this, over the masked bytes.
  for (int i : {1, 4, 8, 12}) masked[i] ^= uint8_t(deviceId);
  for (int i : {2, 5, 9, 13}) masked[i] ^= uint8_t(deviceId >> 8);
  ferro::PutLe16(request + 19, ferro::Crc16(masked, 16, 0xFFFF));
  services_.Send(request, sizeof request);
  services_.EndJob(EngineJob::kRestart, OutcomeState::kSucceeded, OutcomeReason::kNone, std::string());
}

void Login::OnParameterAnswer(const uint8_t* p) {
  if (!sessionLoginPending_ || phase_ != LoginPhase::kToken) return;
  if (ferro::GetLe16(p + 1) != kTokenParameter || ferro::GetLe24(p + 3) != token_) return;
  sessionLoginPending_ = false;
  phase_ = LoginPhase::kIdle;
  deadline_.Disarm();
  askAgain_.Disarm();
  services_.EndJob(EngineJob::kLogin, OutcomeState::kSucceeded, OutcomeReason::kNone, std::string());
}

bool Login::StepDeadline() {
  if (askAgain_.Expired() && !deadline_.Expired()) {
    const uint8_t request[] = {kLogin, 0x00};
    services_.Send(request, sizeof request);
    askedAgain_ = true;
    askAgain_.ArmMs(kAskAgainMs);
  }
  if (!deadline_.Expired()) return false;
  deadline_.Disarm();
  askAgain_.Disarm();
  const LoginPhase expiredIn = phase_;
  phase_ = LoginPhase::kIdle;
  if (restartPending_) {
    restartPending_ = false;
    services_.EndJob(EngineJob::kRestart, OutcomeState::kFailed, OutcomeReason::kNoAnswer, std::string());
  }
  if (!sessionLoginPending_) return false;
  sessionLoginPending_ = false;
  services_.EndJob(EngineJob::kLogin, OutcomeState::kFailed,
                   expiredIn == LoginPhase::kToken ? OutcomeReason::kNoToken : OutcomeReason::kNoAnswer, std::string());
  return true;
}
