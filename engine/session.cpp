// Sessions with the bootloader: a COM port with framed packets, or UDP with one
// packet per datagram.
#include <cstring>
#include <stdexcept>

#include "engine/boot_engine.h"
#include "engine/bootloader_packets.h"
#include "engine/strutil.h"
#include "ferro/com_port.h"
#include "ferro/udp_thread.h"

using namespace bootloader;

namespace {
constexpr int kGreetingRepeats = 3;
// The engine's own packets are at most 261 bytes of payload.
constexpr size_t kMaxPacket = 1 + 261;
}  // namespace

void BootEngine::SessionOpened() {
  pingMisses_ = 0;
  ResetListRead();
  pingDeadline_.ArmMs(kPingMs);
}

void BootEngine::OpenComSession(unsigned port) {
  if (connected_) return;
  comPort_->SetPortNumber(port);
  comPort_->Open();
  if (!comPort_->IsOpen()) {
    Log("Error open COM" + uintToString(port));
    return;
  }
  ferro::ResetDecoder(&decoder_);
  connected_ = 1;
  SessionOpened();
  const uint8_t ping[] = {kPing};
  SendPacket(ping, sizeof ping);
  const uint8_t list[] = {kListHeader};
  SendPacket(list, sizeof list);
  Log("Open session at COM" + uintToString(port) + ".");
  listDeadline_.ArmMs(kListMs);
  listReadActive_ = true;
  for (ModuleData& m : modules_) m.type = 0;
  Event("@CONNECTED");
}

void BootEngine::OpenNetworkSession(uint32_t address, uint16_t remotePort, uint16_t localPort) {
  if (connected_) return;
  udp_->SetLocalPort(localPort);
  try {
    udp_->SetActive(true);
  } catch (const std::exception&) {
    Log("Unable to bind socket!");
    return;
  }
  // Datagrams of an earlier session are not this one's.
  udp_->ClearReceive();
  connected_ = 1;
  network_ = 1;
  SessionOpened();
  remotePort_ = remotePort;
  localPort_ = localPort;
  remoteAddress_ = address;
  greetingDeadline_.ArmMs(kGreetingMs);
  SendGreeting(kOpenGreeting);
  Log("Open network session from ip " + ipToString(address) + ", local port " + uintToString(localPort) +
      ", remote port " + uintToString(remotePort));
  listDeadline_.ArmMs(kListMs);
  listReadActive_ = true;
  for (ModuleData& m : modules_) m.type = 0;
  Event("@CONNECTED");
}

void BootEngine::CloseSession() {
  if (!connected_) return;
  connected_ = 0;
  if (network_) {
    SendGreeting(kCloseGreeting);
    udp_->SetActive(false);
    Log("Close network session from ip " + ipToString(remoteAddress_) + ", local port " + uintToString(localPort_) +
        ", remote port " + uintToString(remotePort_));
    network_ = 0;
  } else {
    unsigned port = comPort_->PortNumber();
    comPort_->Close();
    Log("Close session at COM" + uintToString(port) + ".");
  }
  // A list being read belongs to this session: one that ended (a failed login,
  // say) must not publish the recorder's table afterwards.
  listReadActive_ = false;
  listDeadline_.Disarm();
  Event("@STATUS: ");
  Event("@DISCONNECTED");
  ClearStatusValues();
  deviceId_ = 0;
  WriteSlotReport();
}

void BootEngine::SendGreeting(uint8_t kind) {
  const uint8_t greeting[] = {kind, uint8_t(localPort_), uint8_t(localPort_ >> 8)};
  for (int i = 0; i < kGreetingRepeats; ++i) SendRaw(greeting, sizeof greeting);
}

void BootEngine::SendPacket(const uint8_t* payload, size_t length) {
  if (length + 1 > kMaxPacket) return;
  uint8_t packet[kMaxPacket];
  packet[0] = kPacketStart;
  std::memcpy(packet + 1, payload, length);
  if (network_) {
    SendRaw(packet, length + 1);
    return;
  }
  if (!comPort_->IsOpen()) return;
  uint8_t frame[ferro::FrameCapacity(kMaxPacket)];
  uint32_t frameLength = 0;
  ferro::EncodeFrame(frame, packet, static_cast<uint32_t>(length + 1), &frameLength);
  int status = 0;
  comPort_->SendBlock(frame, static_cast<uint16_t>(frameLength), status);
}

void BootEngine::SendRaw(const uint8_t* bytes, size_t length) {
  udp_->SendTo(remoteAddress_, remotePort_, bytes, static_cast<uint32_t>(length));
}

void BootEngine::StepReceive() {
  if (!network_) {
    comPort_->Poll();
    ferro::TByteRing* ring = comPort_->ReceiveRing();
    while (connected_ && ferro::NotEmpty(ring)) {
      uint16_t length = ferro::FeedByte(&decoder_, ferro::GetByte(ring));
      if (decoder_.errorLength) {
        uint8_t crc[2] = {uint8_t(decoder_.errorCrc), uint8_t(decoder_.errorCrc >> 8)};
        Log("Error packet: +\"" + bytesToHex(decoder_.buffer, decoder_.errorLength) +
            "\"! ErrorKind = " + uintToString(decoder_.errorKind) + ", ErrorCRC = " + bytesToHex(crc, 2) + "!");
      }
      if (length >= 2 && decoder_.buffer[0] == kPacketStart) HandlePacket(decoder_.buffer + 1, length - 1u);
    }
    return;
  }
  // Taken before the queue is read: a datagram that comes after the last look
  // at the queue raises the notice again.
  udp_->TakeArrivals();
  uint8_t datagram[kDatagramBuffer];
  // Bounded, so that a flood refilling the queue cannot hold the step; what is
  // left waits for the next one.
  for (int taken = 0; connected_ && taken < kMaxDatagramsPerStep; ++taken) {
    uint32_t address = 0;
    uint16_t port = 0;
    int32_t length = udp_->Receive(&address, &port, datagram, sizeof datagram);
    // An empty datagram, from anyone, is dropped; only an empty queue ends the step.
    if (length == 0 && udp_->ReceivePending()) continue;
    if (length == 0) return;
    if (length < 0) {
      udp_->ClearReceive();
      return;
    }
    if (address != remoteAddress_) continue;
    if (length >= 2 && datagram[0] == kPacketStart) HandlePacket(datagram + 1, static_cast<size_t>(length) - 1);
  }
}

void BootEngine::StepGreeting() {
  if (!greetingDeadline_.Expired()) return;
  greetingDeadline_.Disarm();
  SendGreeting(kOpenGreeting);
  const uint8_t ping[] = {kPing};
  SendPacket(ping, sizeof ping);
  const uint8_t list[] = {kListHeader};
  SendPacket(list, sizeof list);
}

void BootEngine::StepPing() {
  if (!pingDeadline_.Expired()) return;
  pingDeadline_.ArmMs(kPingMs);
  if (++pingMisses_ > kPingLimit) {
    Log("Error ping to bootloader!");
    CloseSession();
    return;
  }
  const uint8_t ping[] = {kPing};
  SendPacket(ping, sizeof ping);
}
