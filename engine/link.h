// The session's link to the bootloader, as the engine's protocol code sees it:
// packets out, this step's packets in, a descriptor to wait on, and closing.
// ComLink frames packets over the serial port; NetworkLink sends one packet
// per datagram. Session code sends and receives without asking which it has.
//
// Threads: the engine's step only. Buffers passed in stay the caller's; a
// packet handed to a PacketReceiver is valid only during the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/bootloader_packets.h"
#include "ferro/wait_handle.h"

class PacketReceiver {
 public:
  // A bootloader packet from its code on: p[0] is the code, length >= 1.
  virtual void OnPacket(const uint8_t* p, size_t length) = 0;
  // False once the session closed: the link stops handing packets over.
  virtual bool Listening() const = 0;

 protected:
  ~PacketReceiver() = default;
};

class BootLink {
 public:
  // The engine's own packets carry at most 261 bytes after the start byte.
  static constexpr size_t kMaxPacket = 1 + 261;

  virtual ~BootLink() = default;
  // payload is the packet from its code on; a longer one than kMaxPacket
  // allows is not sent.
  virtual void SendPacket(const uint8_t* payload, size_t length) = 0;
  // Bytes as they are, without the start byte or framing.
  virtual void SendRaw(const uint8_t* bytes, size_t length) = 0;
  // Takes what arrived since the last step, bounded per step, and hands each
  // bootloader packet to `to` while it is listening.
  virtual void ReceiveStep(PacketReceiver& to) = 0;
  // Signalled when the next step has input; ferro::kNoWaitHandle when there is
  // none to wait on.
  virtual ferro::WaitHandle InputDescriptor() const = 0;
  virtual void Close() = 0;

 protected:
  // packet = the start byte, then payload; the packet's length, 0 when the
  // payload does not fit.
  static size_t StartPacket(uint8_t (&packet)[kMaxPacket], const uint8_t* payload, size_t length);
};

inline size_t BootLink::StartPacket(uint8_t (&packet)[kMaxPacket], const uint8_t* payload, size_t length) {
  if (length + 1 > kMaxPacket) return 0;
  packet[0] = bootloader::kPacketStart;
  std::memcpy(packet + 1, payload, length);
  return length + 1;
}
