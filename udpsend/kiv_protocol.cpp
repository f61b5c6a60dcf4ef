#include "udpsend/kiv_protocol.h"

#include <algorithm>

#include "ferro/le_bytes.h"

namespace UdpSend {
namespace Protocol {
namespace kiv {

const char kBadLength[] = "Bad length!";
const char kWrongMsgType[] = "Wrong msg type!";
const char kWrongMessage[] = "Wrong message!";
const char kEmptyMessage[] = "Empty message!";

namespace {

// Byte layouts, offsets from the start of the datagram.
constexpr uint8_t kMarker = 0x80;  // byte 0 of every datagram
constexpr uint8_t kKindC4 = 0xC4;  // byte 1: start (out), confirmations (in)
constexpr uint8_t kKindC5 = 0xC5;  // byte 1: data (out), receiver error (in)
constexpr size_t kMarkerAt = 0, kKindAt = 1;

// Start: 80 C4 | id[4] | size[4] | sessid low byte
constexpr size_t kStartIdAt = 2, kStartIdSize = 4, kStartSizeAt = 6, kStartSessAt = 10, kStartLength = 11;
// Start confirmation: 80 C4 | 5 zero bytes (ignored when read) | sessid low byte
constexpr size_t kConfStartSessAt = 7, kConfStartLength = 8;
// Data: 80 C5 | offset[4] | data[n]
constexpr size_t kDataOffsetAt = 2, kDataHeader = 6;
// Data confirmation: 80 C4 | 01 (ignored when read) | offset[4] | mmask[4], only when not 0
constexpr size_t kConfDataFlagAt = 2, kConfDataOffsetAt = 3, kConfDataMaskAt = 7;
constexpr size_t kConfDataShort = 7, kConfDataLong = 11;
constexpr uint8_t kConfDataFlag = 0x01;
// Receiver error: 80 C5 | code, 3 bytes when written, all remaining bytes when read
constexpr size_t kErrorCodeAt = 2, kErrorCodeWritten = 3, kErrorMinLength = 3;

std::vector<uint8_t> Frame(size_t length, uint8_t kind) {
  std::vector<uint8_t> out(length, 0);
  out[kMarkerAt] = kMarker;
  out[kKindAt] = kind;
  return out;
}

// The class test that stands behind each type code.
template <class T>
const T& As(const MsgBase& msg) {
  const T* typed = dynamic_cast<const T*>(&msg);
  if (!typed) throw KivPrintException(kWrongMessage);
  return *typed;
}

}  // namespace

std::vector<uint8_t> Protocol::Print(const MsgPtr& msg) const {
  if (!msg) throw KivPrintException(kEmptyMessage);
  switch (msg->GetType()) {
    case kStartSend: {
      const auto& m = As<StartSendMsg>(*msg);
      auto out = Frame(kStartLength, kKindC4);
      ferro::PutLe32(out.data() + kStartSizeAt, m.size);
      out[kStartSessAt] = uint8_t(m.sessid);
      for (size_t i = 0; i < kStartIdSize && i < m.id.size(); ++i) out[kStartIdAt + i] = uint8_t(m.id[i]);
      return out;
    }
    case kConfirmStartSend: {
      const auto& m = As<ConfirmStartSendMsg>(*msg);
      auto out = Frame(kConfStartLength, kKindC4);
      out[kConfStartSessAt] = uint8_t(m.sessid);
      return out;
    }
    case kData: {
      const auto& m = As<DataMsg>(*msg);
      auto out = Frame(kDataHeader + m.data.size(), kKindC5);
      ferro::PutLe32(out.data() + kDataOffsetAt, m.offset);
      std::copy(m.data.begin(), m.data.end(), out.begin() + kDataHeader);
      return out;
    }
    case kConfirmData: {
      const auto& m = As<ConfirmDataMsg>(*msg);
      auto out = Frame(m.mmask ? kConfDataLong : kConfDataShort, kKindC4);
      out[kConfDataFlagAt] = kConfDataFlag;
      ferro::PutLe32(out.data() + kConfDataOffsetAt, m.offset);
      if (m.mmask) ferro::PutLe32(out.data() + kConfDataMaskAt, m.mmask);
      return out;
    }
    case kReceiverError: {
      const auto& m = As<ReceiverErrorMsg>(*msg);
      auto out = Frame(kErrorCodeAt + kErrorCodeWritten, kKindC5);
      ferro::PutLe24(out.data() + kErrorCodeAt, m.code);
      return out;
    }
    default:  // kSenderError included: the recorder has no layout for it
      throw KivPrintException(kWrongMsgType);
  }
}

MsgPtr Protocol::Parse(const uint8_t* data, size_t length) const {
  if (length < 2 || !data) throw KivParseException(kBadLength);
  if (data[kMarkerAt] != kMarker) return nullptr;
  if (data[kKindAt] == kKindC4) {
    if (length == kConfStartLength) {
      const uint32_t sessid = data[kConfStartSessAt];
      return std::make_shared<ConfirmStartSendMsg>(std::string(), 0, sessid, sessid, kPacketSize);
    }
    if (length == kConfDataShort || length == kConfDataLong) {
      const uint32_t mask = length == kConfDataLong ? ferro::GetLe32(data + kConfDataMaskAt) : 0;
      return std::make_shared<ConfirmDataMsg>(0, ferro::GetLe32(data + kConfDataOffsetAt), mask);
    }
    throw KivParseException(kBadLength);
  }
  if (data[kKindAt] == kKindC5) {
    if (length < kErrorMinLength) throw KivParseException(kBadLength);
    // The code field is 32 bits wide: bytes past the fourth code byte are ignored.
    uint32_t code = 0;
    for (size_t i = 0; i < 4 && kErrorCodeAt + i < length; ++i) code |= uint32_t(data[kErrorCodeAt + i]) << (8 * i);
    return std::make_shared<ReceiverErrorMsg>(0, code, std::string());
  }
  return nullptr;
}

}  // namespace kiv
}  // namespace Protocol
}  // namespace UdpSend
