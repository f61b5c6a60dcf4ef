// The bootloader over UDP: one packet per datagram to the recorder's address
// and port, the open and close greetings, and this step's datagrams from the
// UDP thread's queue. Empty datagrams, datagrams too long for the buffer and
// any from another address are dropped, each alone. Owns the UDP thread.
#pragma once

#include <memory>

#include "engine/link.h"

namespace ferro {
class TUDPThread;
}  // namespace ferro

class NetworkLink : public BootLink {
 public:
  static constexpr size_t kDatagramBuffer = 512;
  // Datagrams one step takes from the UDP thread's queue at the most (the
  // queue holds about 6500 of the smallest).
  static constexpr int kMaxDatagramsPerStep = 2048;

  explicit NetworkLink(std::unique_ptr<ferro::TUDPThread> udp);
  ~NetworkLink() override;

  // Binds localPort (0: any) and starts the socket thread; false when the
  // socket cannot be bound. On success the recorder is address:remotePort and
  // the datagrams of an earlier session are gone.
  bool Open(uint32_t address, uint16_t remotePort, uint16_t localPort);
  // kOpenGreeting or kCloseGreeting, three times, naming our local port.
  void SendGreeting(uint8_t kind);
  // Joins the socket thread before the engine's other parts are gone.
  void Release();

  uint32_t remoteAddress() const { return remoteAddress_; }
  uint16_t remotePort() const { return remotePort_; }
  uint16_t localPort() const { return localPort_; }

  void SendPacket(const uint8_t* payload, size_t length) override;
  void SendRaw(const uint8_t* bytes, size_t length) override;
  void ReceiveStep(PacketReceiver& to) override;
  ferro::WaitHandle InputDescriptor() const override;
  // Says goodbye and stops the socket thread.
  void Close() override;

 private:
  std::unique_ptr<ferro::TUDPThread> udp_;
  uint32_t remoteAddress_ = 0;
  uint16_t remotePort_ = 0;
  uint16_t localPort_ = 0;
};
