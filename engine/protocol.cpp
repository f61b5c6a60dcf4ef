// The bootloader's answers and reports, the login and the status poll.
#include <cstdlib>

#include "engine/boot_engine.h"
#include "engine/bootloader_packets.h"
#include "engine/cp1251_texts.h"
#include "engine/strutil.h"
#include "ferro/crc.h"

using namespace bootloader;

namespace {
const char* ModuleTypeName(uint32_t type) {
  switch (type) {
    case 1:
      return cp1251::kTypeDl52;
    case 2:
      return cp1251::kTypeDl7;
    case 3:
      return cp1251::kTypeDlp;
    case 4:
      return cp1251::kTypeDls;
    default:
      return "";
  }
}
}  // namespace

// The length checks here stand in for checks in the handlers: OnChallenge, for one, reads four
// bytes from p + 1 and so needs a length of at least 5. The caller must pass at least the code
// byte.
void BootEngine::HandlePacket(const uint8_t* p, size_t length) {
  // p[0] is the code; length counts from the code to the end.
  switch (p[0]) {
    case kLogin:
      if (length >= 5) OnChallenge(p, length);
      break;
    case kParamAnswer:
      if (length >= 6) OnParameterAnswer(p);
      break;
    case kPing:
      pingMisses_ = 0;
      break;
    case kListHeader:
      if (length >= 9 && listReadActive_) OnListHeader(p);
      break;
    case kListChunk:
      if (length >= 4) OnListChunk(p, length);
      break;
    case kErase:
      if (length >= 2) OnEraseAnswer(p[1]);
      break;
    case kBoot:
      if (length >= 2) OnBootAnswer(p[1], false, 0);
      break;
    case kBootRefused:
      if (length >= 3) OnBootAnswer(p[1], true, p[2]);
      break;
    case kWriteStart:
    case kWriteBlock:
      OnWriteAnswer(p, length);
      break;
    case kWriteReport:
      // Ten bytes report on the main unit; the eleventh, when present, is the module type that
      // OnWriteReport reads at p[10].
      if (length == 10 || length == 11) OnWriteReport(p, length);
      break;
    case kStatus:
      if (length == kStatusLength) OnStatusRecord(p);
      break;
    case kStatusReport:
      if (length >= 3) OnStatusReport(p[2]);
      break;
    default:
      break;
  }
}

// loginPhase_ 1 waits for the challenge, 2 for the token to come back, and 0 means no login is
// under way.
void BootEngine::StartLogin() {
  loginPhase_ = 1;
  const uint8_t request[] = {kLogin, 0x00};
  SendPacket(request, sizeof request);
  loginDeadline_.ArmMs(kLoginMs);
}

void BootEngine::OnChallenge(const uint8_t* p, size_t length) {
  // A challenge that nothing here waits for, or a second one after the phase moved on, gets no
  // answer.
  if (loginPhase_ != 1 || !(connectLoginPending_ || restartPending_)) return;
  uint32_t challenge = Le32(p + 1);
  // The password's checksum, begun from loginSeed_, becomes the start value for the checksum over
  // the whole challenge; the result is then XORed with the challenge's first four bytes.
  uint32_t r = ferro::Crc32(loginSeed_, reinterpret_cast<const uint8_t*>(password_.data()), password_.size());
  r = ferro::Crc32(r, p + 1, length - 1);
  uint8_t response[6] = {kLogin, 0x01};
  PutLe32(response + 2, r ^ challenge);
  SendPacket(response, sizeof response);

  // Sending the response does not finish the connect login: connectLoginPending_ stays set until
  // OnParameterAnswer sees the token.
  if (connectLoginPending_) {
    // The token is echoed back to prove the login; 0 would prove nothing.
    uint32_t token = 0;
    while (token == 0) token = static_cast<uint32_t>(std::rand()) & 0x7FFF;
    sessionToken_ = token;
    const uint8_t write[] = {kParamWrite,    uint8_t(kTokenParameter), uint8_t(kTokenParameter >> 8),
                             uint8_t(token), uint8_t(token >> 8),      uint8_t(token >> 16)};
    SendPacket(write, sizeof write);
    loginPhase_ = 2;
    loginDeadline_.ArmMs(kLoginMs);
  }
  // A restart has no token step: its request follows the response at once.
  if (restartPending_) {
    restartPending_ = 0;
    loginPhase_ = 0;
    loginDeadline_.Disarm();
    SendRestartRequest();
  }
}

void BootEngine::OnParameterAnswer(const uint8_t* p) {
  if (!connectLoginPending_ || loginPhase_ != 2) return;
  // The value is 24 bits, low byte first, like the token written: bytes 34 12 00 give 0x1234.
  uint32_t value = uint32_t(p[3]) | uint32_t(p[4]) << 8 | uint32_t(p[5]) << 16;
  if (Le16(p + 1) != kTokenParameter || value != sessionToken_) return;
  connectLoginPending_ = 0;
  loginPhase_ = 0;
  loginDeadline_.Disarm();
}

void BootEngine::StepStatusPoll() {
  if (!statusPollDeadline_.Expired()) return;
  // Armed again before the connection check, so the poll keeps its period while there is no
  // session.
  statusPollDeadline_.ArmMs(kStatusPollMs);
  if (!connected_) return;
  const uint8_t main[] = {kStatus};
  SendPacket(main, sizeof main);
  if (recorderState_ != kModuleState) return;
  // One byte alone asks for the main unit; a second byte names a module slot, counted from 1.
  for (uint8_t k = 1; k <= kModuleSlots; ++k) {
    const uint8_t module[] = {kStatus, k};
    SendPacket(module, sizeof module);
  }
}

void BootEngine::OnStatusRecord(const uint8_t* p) {
  uint8_t index = p[kStatusIndex];
  // Outside the module state a record is taken as the main unit's, whatever its index.
  if (recorderState_ != kModuleState || index == 0) {
    mainUnit_.versionA = Le32(p + kStatusVersionA);
    mainUnit_.versionB = Le32(p + kStatusVersionB);
    mainUnit_.build = Le32(p + kStatusBuild);
    return;
  }
  if (index > kModuleSlots) return;
  ModuleData& m = modules_[index - 1];
  m.type = p[kStatusModuleType];
  m.versionA = Le32(p + kStatusVersionA);
  m.valueA = Le32(p + kStatusValueA);
  m.versionB = Le32(p + kStatusVersionB);
  m.valueB = Le32(p + kStatusValueB);
  m.build = Le32(p + kStatusBuild);
  // The report lists every slot again after each module record, so one poll can post it several
  // times.
  WriteSlotReport();
}

void BootEngine::WriteSlotReport() {
  std::string report = "@ADVRS:";
  for (unsigned k = 1; k <= kModuleSlots; ++k) {
    const ModuleData& m = modules_[k - 1];
    report += cp1251::kSlotText + uintToString(k) + ": ";
    if (m.type == 0) {
      report += "---\r\n";
      continue;
    }
    std::string name = ModuleTypeName(m.type);
    if (!name.empty()) name += ' ';
    // Only the low byte of build is shown: 0x0105 prints as 5.
    report += name + cp1251::kModuleVersionText + versionToString(m.versionA) + cp1251::kModuleExtraText +
              versionToString(m.versionB) + cp1251::kModuleBuildText + uintToString(m.build & 0xFF) + ".\r\n";
  }
  Event(report);
}

// The versions printed come from the stored main unit values, not from this report.
void BootEngine::OnStatusReport(uint8_t state) {
  recorderState_ = state;
  Event(std::string("@STATUS: ") + cp1251::kVersionText + " SAM3S4 " + versionToString(mainUnit_.versionA) + "." +
        ", SAM3S4(2) " + versionToString(mainUnit_.versionB) + ".");
}

void BootEngine::OnWriteReport(const uint8_t* p, size_t length) {
  static const char* const kPrefixes[] = {"Start writing firmware to ", "Successfully writed firmware to ",
                                          "Error writing firmware to "};
  // The low four bits are the state and the high four the slot: 0x21 is state 1, slot 2. A state
  // above 2 gets no prefix.
  unsigned state = p[1] & 0x0F;
  std::string line = state < 3 ? kPrefixes[state] : "";
  if (length == 10)
    line += "SAM3S4";
  else
    line += std::string(ModuleTypeName(p[10])) + ", slot " + uintToString(p[1] >> 4);
  line += ": version: " + versionToString(Le32(p + 2)) + ", length: " + uintToString(Le32(p + 6)) + ".";
  Log(line);
}

void BootEngine::ClearStatusValues() {
  mainUnit_ = ModuleData{};
  for (ModuleData& m : modules_) m = ModuleData{};
}
