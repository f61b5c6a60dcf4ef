// The bootloader over a serial port: each packet framed (ferro/frame.h), the
// bytes received fed through one frame decoder, a broken frame reported as an
// "Error packet" line. Owns the port and the decoder.
#pragma once

#include <memory>

#include "engine/link.h"
#include "ferro/frame.h"
#include "ferro/serial_device.h"

namespace ferro {
class TComPort;
}  // namespace ferro
class EngineServices;

class ComLink : public BootLink {
 public:
  ComLink(EngineServices& services, std::unique_ptr<ferro::TComPort> port);
  ~ComLink() override;

  // Opens port n; false when it cannot be opened. A fresh decoder either way.
  bool Open(unsigned port);
  // The port number last set (the one a bare "CONNECT" opens).
  unsigned PortNumber() const;
  // Why the last Open that failed failed.
  const ferro::TSerialOpenError& OpenError() const;
  // The port goes before the engine's other parts are gone (see ~BootEngine).
  void Release();

  void SendPacket(const uint8_t* payload, size_t length) override;
  void SendRaw(const uint8_t* bytes, size_t length) override;
  void ReceiveStep(PacketReceiver& to) override;
  ferro::WaitHandle InputDescriptor() const override;
  void Close() override;

 private:
  EngineServices& services_;
  std::unique_ptr<ferro::TComPort> port_;
  ferro::TFrameDecoder decoder_{};
  uint8_t frameBuffer_[ferro::kFrameBufferSize] = {};
};
