// The recorder's compact transfer codec.
//
// Compact: data and confirmation datagrams carry no session identifier, the
// start datagram carries only the low 8 bits of the sender's one, and the
// packet size is fixed at 256 bytes. The sender relaxes its session checks when
// it sees this codec. Stateless; see protocol.h for the contract.
//
// Every datagram begins with 0x80 and a kind byte, numbers are little-endian.
// The kind byte means different things in the two directions:
//   sender to receiver:  0xC4 start, 0xC5 data
//   receiver to sender:  0xC4 both confirmations (told apart by length),
//                        0xC5 the receiver's error report
// The byte layouts are in kiv_protocol.cpp, beside their constants.
#pragma once

#include "udpsend/protocol.h"

namespace UdpSend {
namespace Protocol {
namespace kiv {

// Texts raised by this codec.
extern const char kBadLength[];     // "Bad length!"
extern const char kWrongMsgType[];  // "Wrong msg type!"
extern const char kWrongMessage[];  // "Wrong message!"
extern const char kEmptyMessage[];  // "Empty message!"

// The packet size that every start confirmation of this codec gives.
constexpr uint32_t kPacketSize = 256;

class KivParseException : public ParseException {
 public:
  explicit KivParseException(const char* text) : text_(text) {}
  const char* what() const noexcept override { return text_; }

 private:
  const char* text_;  // a constant text, never freed
};

class KivPrintException : public PrintException {
 public:
  explicit KivPrintException(const char* text) : text_(text) {}
  const char* what() const noexcept override { return text_; }

 private:
  const char* text_;
};

class Protocol : public TUdpSendProtocol {
 public:
  // Layouts for StartSendMsg, ConfirmStartSendMsg, DataMsg, ConfirmDataMsg and
  // ReceiverErrorMsg. A SenderErrorMsg has none here ("Wrong msg type!"). An id
  // longer than four bytes is cut to its first four.
  std::vector<uint8_t> Print(const MsgPtr& msg) const override;
  // Decodes the receiver's datagrams (confirmations and its error report).
  MsgPtr Parse(const uint8_t* data, size_t length) const override;
  bool IsCompact() const override { return true; }
};

}  // namespace kiv
}  // namespace Protocol
}  // namespace UdpSend
