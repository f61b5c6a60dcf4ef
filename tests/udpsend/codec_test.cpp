// The compact codec: messages to bytes and bytes to messages, golden vectors.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/kit/bytes.h"
#include "tests/test_support.h"
#include "udpsend/kiv_protocol.h"

namespace {

using namespace UdpSend::Protocol;
using Bytes = std::vector<uint8_t>;

// A message that claims a type code its class does not have.
class Impostor : public MsgBase {
 public:
  explicit Impostor(uint32_t type) : type_(type) {}
  uint32_t GetType() const override { return type_; }

 private:
  uint32_t type_;
};

// A start message that claims to be a start confirmation.
class StartClaimingConfirm : public StartSendMsg {
 public:
  StartClaimingConfirm() : StartSendMsg("abcd", 1, 2) {}
  uint32_t GetType() const override { return kConfirmStartSend; }
};

using kit::Hex;

// Every field of a decoded message, so a table can name the expected result.
std::string Describe(const MsgPtr& m) {
  if (!m) return "none";
  char text[160];
  if (auto* c = dynamic_cast<const ConfirmStartSendMsg*>(m.get())) {
    std::snprintf(text, sizeof text, "confirm-start type=%u id='%s' size=%u sessid=%u dataSessid=%u pcktSize=%u",
                  c->GetType(), c->id.c_str(), c->size, c->sessid, c->dataSessid, c->pcktSize);
  } else if (auto* d = dynamic_cast<const ConfirmDataMsg*>(m.get())) {
    std::snprintf(text, sizeof text, "confirm-data type=%u sessid=%u offset=%u mmask=0x%X", d->GetType(), d->sessid,
                  d->offset, d->mmask);
  } else if (auto* e = dynamic_cast<const ReceiverErrorMsg*>(m.get())) {
    std::snprintf(text, sizeof text, "receiver-error type=%u sessid=%u code=0x%X text='%s'", e->GetType(), e->sessid,
                  e->code, e->text.c_str());
  } else {
    std::snprintf(text, sizeof text, "other type=%u", m->GetType());
  }
  return text;
}

TEST(KivCodec, PrintGivesTheLayoutOrRaises) {
  struct Case {
    const char* name;
    MsgPtr msg;
    Bytes out;          // expected datagram, when no error
    const char* error;  // expected PrintException text, else null
  };
  const Case cases[] = {
      // 80 C4, id bytes, size 0x00010203 LE, low byte of sessid 0x1234
      {"start",
       std::make_shared<StartSendMsg>("\x01\x02\x03\x04", 0x00010203, 0x1234),
       {0x80, 0xC4, 0x01, 0x02, 0x03, 0x04, 0x03, 0x02, 0x01, 0x00, 0x34},
       nullptr},
      // a short id leaves the rest of its four bytes 0
      {"start, short id",
       std::make_shared<StartSendMsg>("ab", 5, 0xFF),
       {0x80, 0xC4, 'a', 'b', 0, 0, 0x05, 0, 0, 0, 0xFF},
       nullptr},
      // a long id is cut to four bytes; the datagram stays 11 bytes
      {"start, long id",
       std::make_shared<StartSendMsg>("abcdefgh", 0, 0),
       {0x80, 0xC4, 'a', 'b', 'c', 'd', 0, 0, 0, 0, 0},
       nullptr},
      // start confirmation: five zero bytes, then the low byte of sessid 0x1A2
      {"confirm start",
       std::make_shared<ConfirmStartSendMsg>("wxyz", 77, 0x1A2, 9, 256),
       {0x80, 0xC4, 0, 0, 0, 0, 0, 0xA2},
       nullptr},
      // data at offset 0x01020304 with two bytes; sessid is not carried
      {"data",
       std::make_shared<DataMsg>(99, 0x01020304, Bytes{0xAA, 0xBB}),
       {0x80, 0xC5, 0x04, 0x03, 0x02, 0x01, 0xAA, 0xBB},
       nullptr},
      {"data, empty", std::make_shared<DataMsg>(0, 256, Bytes{}), {0x80, 0xC5, 0x00, 0x01, 0, 0}, nullptr},
      // confirmation without a mask: 7 bytes, byte 2 is 01
      {"confirm data, mask 0",
       std::make_shared<ConfirmDataMsg>(5, 1024, 0),
       {0x80, 0xC4, 0x01, 0x00, 0x04, 0x00, 0x00},
       nullptr},
      // with a mask: 11 bytes
      {"confirm data, mask",
       std::make_shared<ConfirmDataMsg>(0, 1024, 0x80000001),
       {0x80, 0xC4, 0x01, 0x00, 0x04, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80},
       nullptr},
      // receiver error: the low 24 bits of the code
      {"receiver error",
       std::make_shared<ReceiverErrorMsg>(0, 0x01020304, "ignored"),
       {0x80, 0xC5, 0x04, 0x03, 0x02},
       nullptr},
      {"sender error has no layout", std::make_shared<SenderErrorMsg>(1, 2, "x"), {}, "Wrong msg type!"},
      {"unknown type code", std::make_shared<Impostor>(9), {}, "Wrong msg type!"},
      {"type 2 but not data", std::make_shared<Impostor>(kData), {}, "Wrong message!"},
      {"type 1 but only a start", std::make_shared<StartClaimingConfirm>(), {}, "Wrong message!"},
      {"empty pointer", nullptr, {}, "Empty message!"},
  };
  kiv::Protocol codec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const Bytes out = codec.Print(c.msg);
      EXPECT_EQ(c.error, nullptr) << "no exception";
      EXPECT_EQ(Hex(out), Hex(c.out));
    } catch (const PrintException& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(KivCodec, ParseGivesMessagesNothingOrRaises) {
  struct Case {
    const char* name;
    Bytes in;
    const char* expected;  // Describe() of the result, or "Bad length!"
  };
  Bytes longError = {0x80, 0xC5, 0x04, 0x03, 0x02, 0x01};
  longError.resize(8192, 0xEE);
  const Case cases[] = {
      {"empty", {}, "Bad length!"},
      {"one byte, marker", {0x80}, "Bad length!"},
      {"one byte, not a marker", {0x00}, "Bad length!"},
      // start confirmation: bytes 2-6 are ignored, byte 7 gives both session ids
      {"confirm start",
       {0x80, 0xC4, 0, 0, 0, 0, 0, 0x5A},
       "confirm-start type=1 id='' size=0 sessid=90 dataSessid=90 pcktSize=256"},
      {"confirm start, filler ignored",
       {0x80, 0xC4, 1, 2, 3, 4, 5, 0xFF},
       "confirm-start type=1 id='' size=0 sessid=255 dataSessid=255 pcktSize=256"},
      // 7 bytes: offset 1024, no mask; byte 2 is ignored
      {"confirm data, short",
       {0x80, 0xC4, 0x01, 0x00, 0x04, 0x00, 0x00},
       "confirm-data type=3 sessid=0 offset=1024 mmask=0x0"},
      {"confirm data, flag ignored",
       {0x80, 0xC4, 0x77, 0x10, 0x00, 0x00, 0x00},
       "confirm-data type=3 sessid=0 offset=16 mmask=0x0"},
      {"confirm data, long with zero mask",
       {0x80, 0xC4, 0x01, 0x00, 0x04, 0x00, 0x00, 0, 0, 0, 0},
       "confirm-data type=3 sessid=0 offset=1024 mmask=0x0"},
      {"confirm data, long",
       {0x80, 0xC4, 0x01, 0x04, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00, 0x80},
       "confirm-data type=3 sessid=0 offset=16909060 mmask=0x80000001"},
      {"C4, two bytes", {0x80, 0xC4}, "Bad length!"},
      {"C4, nine bytes", {0x80, 0xC4, 0, 0, 0, 0, 0, 0, 0}, "Bad length!"},
      {"C4, twelve bytes", Bytes{0x80, 0xC4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Bad length!"},
      {"C5, two bytes", {0x80, 0xC5}, "Bad length!"},
      {"receiver error, one code byte", {0x80, 0xC5, 0x07}, "receiver-error type=5 sessid=0 code=0x7 text=''"},
      {"receiver error, four code bytes",
       {0x80, 0xC5, 0x04, 0x03, 0x02, 0x01},
       "receiver-error type=5 sessid=0 code=0x1020304 text=''"},
      // the code is 32 bits wide: bytes past the fourth are ignored
      {"receiver error, longer code part", longError, "receiver-error type=5 sessid=0 code=0x1020304 text=''"},
      {"other kind", {0x80, 0xC6, 1, 2, 3}, "none"},
      {"other kind, two bytes", {0x80, 0xC6}, "none"},
      {"no marker, two bytes", {0x81, 0xC4}, "none"},
      {"no marker, confirmation length", {0x81, 0xC4, 0, 0, 0, 0, 0, 1}, "none"},
      {"no marker, bad C4 length", {0x81, 0xC4, 0, 0, 0, 0, 0, 0, 0}, "none"},
  };
  kiv::Protocol codec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    try {
      got = Describe(codec.Parse(c.in.data(), c.in.size()));
    } catch (const ParseException& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(KivCodec, ConfirmationsSurviveARoundTrip) {
  kiv::Protocol codec;
  const Bytes start = codec.Print(std::make_shared<ConfirmStartSendMsg>("abcd", 1000, 0x1234, 0x5678, 512));
  EXPECT_EQ(Describe(codec.Parse(start.data(), start.size())),
            "confirm-start type=1 id='' size=0 sessid=52 dataSessid=52 pcktSize=256");

  for (uint32_t mask : {0u, 1u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(mask);
    const Bytes b = codec.Print(std::make_shared<ConfirmDataMsg>(7, 0xDEADBEEF, mask));
    EXPECT_EQ(b.size(), mask ? 11u : 7u);
    auto m = std::dynamic_pointer_cast<ConfirmDataMsg>(codec.Parse(b.data(), b.size()));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->offset, 0xDEADBEEFu);
    EXPECT_EQ(m->mmask, mask);
    EXPECT_EQ(m->sessid, 0u);  // not carried
  }
}

TEST(KivCodec, TypeCodesAndExceptionTexts) {
  EXPECT_EQ(StartSendMsg("", 0, 0).GetType(), 0u);
  EXPECT_EQ(ConfirmStartSendMsg("", 0, 0, 0, 0).GetType(), 1u);
  EXPECT_EQ(DataMsg(0, 0, {}).GetType(), 2u);
  EXPECT_EQ(ConfirmDataMsg(0, 0, 0).GetType(), 3u);
  EXPECT_EQ(SenderErrorMsg(0, 0, "").GetType(), 4u);
  EXPECT_EQ(ReceiverErrorMsg(0, 0, "").GetType(), 5u);

  EXPECT_STREQ(ParseException().what(), "UdpSend::Protocol::ParseException");
  EXPECT_STREQ(PrintException().what(), "UdpSend::Protocol::PrintException");
  // The concrete texts are reachable through the middle classes and the base.
  const std::function<void()> throws[] = {[] { throw kiv::KivParseException(kiv::kBadLength); },
                                          [] { throw kiv::KivPrintException(kiv::kWrongMessage); }};
  const char* texts[] = {"Bad length!", "Wrong message!"};
  for (int i = 0; i < 2; ++i) {
    try {
      throws[i]();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), texts[i]);
    }
  }
}

}  // namespace
