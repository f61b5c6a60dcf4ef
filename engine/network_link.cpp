#include "engine/network_link.h"

#include <cstring>
#include <stdexcept>

#include "engine/bootloader_packets.h"
#include "ferro/le_bytes.h"
#include "ferro/udp_thread.h"

namespace {
constexpr int kGreetingRepeats = 3;
}  // namespace

NetworkLink::NetworkLink(std::unique_ptr<ferro::TUDPThread> udp) : udp_(std::move(udp)) {}

NetworkLink::~NetworkLink() = default;

bool NetworkLink::Open(uint32_t address, uint16_t remotePort, uint16_t localPort) {
  udp_->SetLocalPort(localPort);
  try {
    udp_->SetActive(true);
  } catch (const std::exception&) {
    return false;
  }
  // Datagrams of an earlier session are not this one's.
  udp_->ClearReceive();
  remotePort_ = remotePort;
  localPort_ = localPort;
  remoteAddress_ = address;
  return true;
}

void NetworkLink::Release() { udp_.reset(); }

void NetworkLink::Close() {
  SendGreeting(bootloader::kCloseGreeting);
  udp_->SetActive(false);
}

void NetworkLink::SendGreeting(uint8_t kind) {
  uint8_t greeting[3] = {kind};
  ferro::PutLe16(greeting + 1, localPort_);
  for (int i = 0; i < kGreetingRepeats; ++i) SendRaw(greeting, sizeof greeting);
}

void NetworkLink::SendPacket(const uint8_t* payload, size_t length) {
  uint8_t packet[kMaxPacket];
  const size_t packetLength = StartPacket(packet, payload, length);
  if (packetLength != 0) SendRaw(packet, packetLength);
}

void NetworkLink::SendRaw(const uint8_t* bytes, size_t length) {
  udp_->SendTo(remoteAddress_, remotePort_, bytes, static_cast<uint32_t>(length));
}

void NetworkLink::ReceiveStep(PacketReceiver& to) {
  // Taken before the queue is read: a datagram that comes after the last look
  // at the queue raises the notice again.
  udp_->TakeArrivals();
  uint8_t datagram[kDatagramBuffer];
  // Bounded, so that a flood refilling the queue cannot hold the step; what is
  // left waits for the next one.
  for (int taken = 0; to.Listening() && taken < kMaxDatagramsPerStep; ++taken) {
    uint32_t address = 0;
    uint16_t port = 0;
    const int32_t length = udp_->Receive(&address, &port, datagram, sizeof datagram);
    // An empty datagram, from anyone, is dropped; only an empty queue ends the step.
    if (length == 0 && udp_->ReceivePending()) continue;
    if (length == 0) return;
    // Too long for a bootloader packet, from whoever sent it: dropped alone, so
    // that no host can empty the queue of the recorder's answers.
    if (length < 0) {
      udp_->DropReceived();
      continue;
    }
    if (address != remoteAddress_) continue;
    if (length >= 2 && datagram[0] == bootloader::kPacketStart)
      to.OnPacket(datagram + 1, static_cast<size_t>(length) - 1);
  }
}

ferro::WaitHandle NetworkLink::InputDescriptor() const { return udp_->ArrivalDescriptor(); }
