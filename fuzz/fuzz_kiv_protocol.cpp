// kiv::Protocol::Parse on any datagram the receiver's side may send.
//
// Beyond memory safety: Parse raises nothing but ParseException; what it decodes
// prints back (Print) to a datagram that decodes to the same fields; and Print
// of a message made from the same input bytes either gives a datagram of its
// layout's length or raises PrintException.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "udpsend/kiv_protocol.h"

namespace {

using namespace UdpSend::Protocol;

MsgPtr ParseOrNull(const uint8_t* data, size_t size) {
  try {
    return kiv::Protocol().Parse(data, size);
  } catch (const ParseException&) {
    return nullptr;
  }
}

void CheckRoundTrip(const MsgPtr& msg) {
  const kiv::Protocol codec;
  const std::vector<uint8_t> datagram = codec.Print(msg);
  FUZZ_CHECK(datagram.size() >= 2 && datagram[0] == 0x80);
  const MsgPtr back = codec.Parse(datagram.data(), datagram.size());
  FUZZ_CHECK(back && back->GetType() == msg->GetType());
  switch (msg->GetType()) {
    case kConfirmStartSend: {
      const auto& a = dynamic_cast<const ConfirmStartSendMsg&>(*msg);
      const auto& b = dynamic_cast<const ConfirmStartSendMsg&>(*back);
      FUZZ_CHECK(a.sessid == b.sessid && a.dataSessid == b.dataSessid && a.pcktSize == b.pcktSize);
      FUZZ_CHECK(a.pcktSize == kiv::kPacketSize);
      break;
    }
    case kConfirmData: {
      const auto& a = dynamic_cast<const ConfirmDataMsg&>(*msg);
      const auto& b = dynamic_cast<const ConfirmDataMsg&>(*back);
      FUZZ_CHECK(a.offset == b.offset && a.mmask == b.mmask);
      break;
    }
    case kReceiverError: {
      // Written with three code bytes, read with up to four.
      const auto& a = dynamic_cast<const ReceiverErrorMsg&>(*msg);
      const auto& b = dynamic_cast<const ReceiverErrorMsg&>(*back);
      FUZZ_CHECK((a.code & 0xFFFFFF) == b.code);
      break;
    }
    default:
      FUZZ_CHECK(false);  // Parse makes nothing else
  }
}

void CheckPrint(fuzz::Reader& in) {
  const uint8_t kind = in.U8();
  const uint32_t a = in.U32(), b = in.U32(), c = in.U32();
  const fuzz::Bytes bytes = in.Block();
  const std::string text(bytes.begin(), bytes.end());
  MsgPtr msg;
  size_t expected = 0;
  switch (kind % 7) {
    case 0:
      msg = std::make_shared<StartSendMsg>(text, a, b);
      expected = 11;
      break;
    case 1:
      msg = std::make_shared<ConfirmStartSendMsg>(text, a, b, c, a);
      expected = 8;
      break;
    case 2:
      msg = std::make_shared<DataMsg>(a, b, bytes);
      expected = 6 + bytes.size();
      break;
    case 3:
      msg = std::make_shared<ConfirmDataMsg>(a, b, c);
      expected = c ? 11 : 7;
      break;
    case 4:
      msg = std::make_shared<ReceiverErrorMsg>(a, b, text);
      expected = 5;
      break;
    case 5:
      msg = std::make_shared<SenderErrorMsg>(a, b, text);
      break;
    default:
      break;  // the empty pointer
  }
  try {
    const std::vector<uint8_t> datagram = kiv::Protocol().Print(msg);
    FUZZ_CHECK(expected != 0 && datagram.size() == expected);
  } catch (const PrintException&) {
    FUZZ_CHECK(expected == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (MsgPtr msg = ParseOrNull(data, size)) CheckRoundTrip(msg);
  fuzz::Reader in(data, size);
  CheckPrint(in);
  return 0;
}
