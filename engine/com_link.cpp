#include "engine/com_link.h"

#include <cstring>

#include "engine/bootloader_packets.h"
#include "engine/engine_lines.h"
#include "engine/engine_services.h"
#include "engine/strutil.h"
#include "ferro/com_port.h"
#include "ferro/le_bytes.h"

ComLink::ComLink(EngineServices& services, std::unique_ptr<ferro::TComPort> port)
    : services_(services), port_(std::move(port)) {
  ferro::InitDecoder(&decoder_, frameBuffer_);
}

ComLink::~ComLink() = default;

bool ComLink::Open(unsigned port) {
  port_->SetPortNumber(port);
  port_->Open();
  if (!port_->IsOpen()) return false;
  ferro::ResetDecoder(&decoder_);
  return true;
}

unsigned ComLink::PortNumber() const { return port_->PortNumber(); }

const ferro::TSerialOpenError& ComLink::OpenError() const { return port_->OpenError(); }

void ComLink::Release() { port_.reset(); }

void ComLink::Close() { port_->Close(); }

void ComLink::SendPacket(const uint8_t* payload, size_t length) {
  uint8_t packet[kMaxPacket];
  const size_t packetLength = StartPacket(packet, payload, length);
  if (packetLength == 0 || !port_->IsOpen()) return;
  uint8_t frame[ferro::FrameCapacity(kMaxPacket)];
  uint32_t frameLength = 0;
  ferro::EncodeFrame(frame, packet, static_cast<uint32_t>(packetLength), &frameLength);
  int status = 0;
  port_->SendBlock(frame, static_cast<uint16_t>(frameLength), status);
}

void ComLink::SendRaw(const uint8_t* bytes, size_t length) {
  // SendBlock takes a 16-bit length, so a longer block is dropped whole instead of being cut by
  // the cast.
  if (!port_->IsOpen() || length > UINT16_MAX) return;
  int status = 0;
  port_->SendBlock(bytes, static_cast<uint16_t>(length), status);
}

void ComLink::ReceiveStep(PacketReceiver& to) {
  port_->Poll();
  ferro::TByteRing* ring = port_->ReceiveRing();
  // Listening is asked again before each byte because OnPacket may change the answer; unread bytes
  // then stay in the ring.
  while (to.Listening() && ferro::NotEmpty(ring)) {
    const uint16_t length = ferro::FeedByte(&decoder_, ferro::GetByte(ring));
    if (decoder_.errorLength) {
      uint8_t crc[2];
      ferro::PutLe16(crc, static_cast<uint16_t>(decoder_.errorCrc));
      services_.Post(engine_lines::kErrorPacketPrefix + bytesToHex(decoder_.buffer, decoder_.errorLength) +
                     engine_lines::kErrorPacketKindMiddle + uintToString(decoder_.errorKind) +
                     engine_lines::kErrorPacketCrcMiddle + bytesToHex(crc, 2) + engine_lines::kErrorPacketEnd);
    }
    // The shortest packet is the start byte and a code: 0x80 0xC7 reaches OnPacket as 0xC7 with
    // length 1.
    if (length >= 2 && decoder_.buffer[0] == bootloader::kPacketStart) to.OnPacket(decoder_.buffer + 1, length - 1u);
  }
}

ferro::WaitHandle ComLink::InputDescriptor() const { return port_->InputWaitHandle(); }
