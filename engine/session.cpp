// Sessions with the bootloader: opening either link, the greeting, the ping,
// closing, and each packet to the part it is for.
#include "engine/boot_engine.h"
#include "engine/bootloader_packets.h"
#include "engine/engine_lines.h"
#include "engine/strutil.h"

using namespace bootloader;

// network_ is true only between a successful network open and the close, so without a session this
// is the COM link.
BootLink& BootEngine::link() {
  if (network_) return netLink_;
  return comLink_;
}

void BootEngine::SessionOpened() {
  // Misses left from an earlier session would shorten the new one's allowance.
  pingMisses_ = 0;
  list_.Reset();
  pingDeadline_.ArmMs(kPingMs);
}

void BootEngine::OpenComSession(unsigned port) {
  if (connected_) return;
  StartJob(EngineJob::kSession);
  if (!comLink_.Open(port)) {
    EndJob(EngineJob::kSession, OutcomeState::kFailed, OutcomeReason::kOpenFailed,
           engine_lines::kOpenComFailedPrefix + uintToString(port));
    return;
  }
  connected_ = true;
  SessionOpened();
  const uint8_t ping[] = {kPing};
  Send(ping, sizeof ping);
  const uint8_t list[] = {kListHeader};
  Send(list, sizeof list);
  Post(engine_lines::kOpenComPrefix + uintToString(port) + engine_lines::kSessionEnd);
  list_.Expect();
  list_.Asked();
  status_.ForgetModules();
  Post(engine_lines::kConnected);
}

void BootEngine::OpenNetworkSession(uint32_t address, uint16_t remotePort, uint16_t localPort) {
  if (connected_) return;
  StartJob(EngineJob::kSession);
  if (!netLink_.Open(address, remotePort, localPort)) {
    EndJob(EngineJob::kSession, OutcomeState::kFailed, OutcomeReason::kOpenFailed, engine_lines::kBindFailed);
    return;
  }
  connected_ = true;
  network_ = true;
  SessionOpened();
  // Only the greeting goes out now; StepGreeting repeats it after kGreetingMs and then sends the
  // ping and the list request that a COM session sends at once.
  greetingDeadline_.ArmMs(kGreetingMs);
  netLink_.SendGreeting(kOpenGreeting);
  Post(engine_lines::kOpenNetworkPrefix + ipToString(address) + engine_lines::kLocalPortMiddle +
       uintToString(localPort) + engine_lines::kRemotePortMiddle + uintToString(remotePort));
  list_.Expect();
  status_.ForgetModules();
  Post(engine_lines::kConnected);
}

void BootEngine::CloseSession() {
  if (!connected_) return;
  connected_ = false;
  std::string line;
  if (network_) {
    netLink_.Close();
    line = engine_lines::kCloseNetworkPrefix + ipToString(netLink_.remoteAddress()) + engine_lines::kLocalPortMiddle +
           uintToString(netLink_.localPort()) + engine_lines::kRemotePortMiddle + uintToString(netLink_.remotePort());
    network_ = false;
  } else {
    // The COM port number is read before its link closes, while the network address and ports are
    // read after, so netLink_ must keep them past Close.
    const unsigned port = comLink_.PortNumber();
    comLink_.Close();
    line = engine_lines::kCloseComPrefix + uintToString(port) + engine_lines::kSessionEnd;
  }
  Post(line);
  // Every job still running belonged to this session.
  outcomes_.EndAllRunning(OutcomeReason::kSessionClosed, line);
  // A list being read belongs to this session: one that ended (a failed login,
  // say) must not publish the recorder's table afterwards.
  list_.EndWithSession();
  Post(engine_lines::kStatusPrefix);
  Post(engine_lines::kDisconnected);
  // The values are cleared before the report is written, so it shows every slot as empty.
  status_.Clear();
  status_.WriteSlotReport();
}

void BootEngine::StepGreeting() {
  if (!greetingDeadline_.Expired()) return;
  greetingDeadline_.Disarm();
  netLink_.SendGreeting(kOpenGreeting);
  const uint8_t ping[] = {kPing};
  Send(ping, sizeof ping);
  const uint8_t list[] = {kListHeader};
  Send(list, sizeof list);
  list_.Asked();
}

void BootEngine::StepPing() {
  if (!pingDeadline_.Expired()) return;
  pingDeadline_.ArmMs(kPingMs);
  // A ping answer sets the count back to 0 in OnPacket; other packets do not. If kPingLimit were
  // 3, the fourth expiry in a row without an answer would close the session.
  if (++pingMisses_ > kPingLimit) {
    // The session's job is ended here first, with kNoAnswer, because CloseSession ends whatever
    // still runs with kSessionClosed.
    EndJob(EngineJob::kSession, OutcomeState::kFailed, OutcomeReason::kNoAnswer, engine_lines::kPingLost);
    CloseSession();
    return;
  }
  const uint8_t ping[] = {kPing};
  Send(ping, sizeof ping);
}

// The length checks let handlers that get only p read fixed offsets: a status record passes only
// at exactly kStatusLength.
void BootEngine::OnPacket(const uint8_t* p, size_t length) {
  // p[0] is the code; length counts from the code to the end.
  switch (p[0]) {
    case kLogin:
      // The restart request needs the device id, which the list holds, so it is sent from here
      // when OnChallenge returns true.
      if (length >= 5 && login_.OnChallenge(p, length)) login_.SendRestart(list_.deviceId());
      break;
    case kParamAnswer:
      if (length >= 6) login_.OnParameterAnswer(p);
      break;
    case kPing:
      pingMisses_ = 0;
      break;
    case kListHeader:
      if (length >= 9) list_.OnHeader(p);
      break;
    case kListChunk:
      if (length >= 4) list_.OnChunk(p, length);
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
      if (writer_.OnAnswer(p, length, network_)) list_.Request();
      break;
    case kWriteReport:
      if (length == 10 || length == 11) status_.OnWriteReport(p, length);
      break;
    case kStatus:
      if (length == kStatusLength) status_.OnRecord(p);
      break;
    case kStatusReport:
      if (length >= 3) status_.OnReport(p[2]);
      break;
    default:
      break;
  }
}
