// The front ends' settings values: ParseLoginSeed ("LoginSeed"),
// ParseRestartPattern ("RestartPattern"), ParseNetWindow ("NetWindow") and
// ParseRemoteIp ("RemoteIp") on
// values of every type a settings store may give back: integers of each width
// and sign, texts (UTF-8 or UTF-16, digits of other scripts, blanks, signs,
// prefixes), and other types.
//
// Beyond memory safety, against an independent reading of the documented
// forms: a value is taken exactly when it is an integer in range or a text of
// ASCII digits only (the seed: 1-10 of them, at most 4294967295; the window:
// 1-5 of them, 512 to 8192, or the text "auto") or, for the pattern, a text of exactly 32 ASCII
// hexadecimal digits; a taken value is the number or bytes it spells; a value
// not taken leaves the output as it was. The address: an integer from 0 to
// 4294967295 or a text of ASCII digits of one is taken as that number, a
// negative integer never; whatever is taken (other texts and types included)
// reads back the same from the forms a store gives it back in: the number
// WriteRemoteIp stores, and its text, as an INI file holds it.
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <cstring>
#include <optional>
#include <string>

#include "engine/boot_engine.h"
#include "front/login_secrets.h"
#include "front/net_window.h"
#include "front/remote_address.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace fuzz::settings_script;

std::optional<uint64_t> AsciiDigits(const QString& text, int longest) {
  if (text.isEmpty() || text.size() > longest) return std::nullopt;
  uint64_t v = 0;
  for (QChar c : text) {
    if (c.unicode() < '0' || c.unicode() > '9') return std::nullopt;
    v = v * 10 + (c.unicode() - '0');
  }
  return v;
}

struct Value {
  QVariant variant;
  // What the documented forms make of it, as an unsigned number where it is one.
  bool integer = false;
  bool negative = false;
  uint64_t number = 0;
  bool text = false;
};

Value MakeValue(fuzz::Reader& in) {
  Value v;
  const uint8_t kind = in.U8();
  const uint64_t raw = uint64_t(in.U32()) | uint64_t(in.U32()) << 32;
  switch (kind % kKindCount) {
    case kInt:
      v.variant = QVariant(int(int32_t(raw)));
      v.integer = true;
      v.negative = int32_t(raw) < 0;
      v.number = v.negative ? 0 : uint64_t(int32_t(raw));
      break;
    case kLongLong:
      v.variant = QVariant(qlonglong(raw));
      v.integer = true;
      v.negative = qlonglong(raw) < 0;
      v.number = v.negative ? 0 : raw;
      break;
    case kUInt:
      v.variant = QVariant(uint(uint32_t(raw)));
      v.integer = true;
      v.number = uint32_t(raw);
      break;
    case kULongLong:
      v.variant = QVariant(qulonglong(raw));
      v.integer = true;
      v.number = raw;
      break;
    case kNearRange: {
      // Around the ends: 0, 511/512, 8192/8193, 2^32 - 1 and 2^32, as text or number.
      static constexpr uint64_t kEnds[] = {0, 511, 512, 8192, 8193, 0xFFFFFFFFull, 0x100000000ull, 99999, 100000};
      const uint64_t n = kEnds[raw % std::size(kEnds)];
      if (raw & 0x100) {
        v.variant = QVariant(QString::number(n));
        v.text = true;
      } else {
        v.variant = QVariant(qulonglong(n));
        v.integer = true;
        v.number = n;
      }
      break;
    }
    case kUtf8Text: {
      const fuzz::Bytes b = in.Block();
      v.variant = QVariant(QString::fromUtf8(reinterpret_cast<const char*>(b.data()), int(b.size())));
      v.text = true;
      break;
    }
    case kUtf16Text: {
      const fuzz::Bytes b = in.Block();
      QString s;
      for (size_t i = 0; i + 1 < b.size(); i += 2) s += QChar(ushort(b[i] | b[i + 1] << 8));
      v.variant = QVariant(s);
      v.text = true;
      break;
    }
    case kHexText: {
      // 32 hexadecimal digits of the U64 twice, one of them changed by the next byte.
      char t[40];
      std::snprintf(t, sizeof t, "%016llx%016llX", static_cast<unsigned long long>(raw),
                    static_cast<unsigned long long>(~raw));
      std::string s = t;
      const uint8_t change = in.U8();
      if (change & 0x80) s[change % 32] = "g 0x+-\xd9\x00"[change % 8];
      if (change & 0x40) s.pop_back();
      v.variant = QVariant(QString::fromLatin1(s.data(), int(s.size())));
      v.text = true;
      break;
    }
    case kDouble:
      v.variant = QVariant(double(raw % 10000));
      break;
    case kBool:
      v.variant = QVariant(bool(raw & 1));
      break;
    case kByteArray:
      v.variant = QVariant(QByteArray::number(qulonglong(raw % 10000)));
      break;
    default:
      break;  // an invalid value: the key is not there
  }
  return v;
}

// The rule the pattern's digits keep, written apart from the product's reader.
bool IsHexDigit(QChar c) {
  const ushort u = c.unicode();
  return u != 0 && u < 128 && std::strchr("0123456789abcdefABCDEF", char(u)) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  while (!in.Empty()) {
    const Value v = MakeValue(in);
    const QString text = v.text ? v.variant.toString() : QString();

    // LoginSeed.
    std::optional<uint64_t> seed;
    if (v.integer && !v.negative && v.number <= 0xFFFFFFFFu) seed = v.number;
    if (v.text) {
      seed = AsciiDigits(text, 10);
      if (seed && *seed > 0xFFFFFFFFu) seed.reset();
    }
    uint32_t gotSeed = 0xA5A5A5A5;
    const bool seedTaken = front::ParseLoginSeed(v.variant, &gotSeed);
    FUZZ_CHECK(seedTaken == seed.has_value());
    FUZZ_CHECK(gotSeed == (seedTaken ? uint32_t(*seed) : 0xA5A5A5A5u));

    // RestartPattern.
    bool patternOk = v.text && text.size() == 32;
    uint8_t want[16] = {};
    for (int i = 0; patternOk && i < 16; ++i) {
      patternOk = IsHexDigit(text[2 * i]) && IsHexDigit(text[2 * i + 1]);
      // The digits' values are the product's own reader's: the rule is checked above.
      const int high = front::HexDigit(text[2 * i]), low = front::HexDigit(text[2 * i + 1]);
      FUZZ_CHECK((high >= 0 && low >= 0) == patternOk);
      if (patternOk) want[i] = uint8_t(high << 4 | low);
    }
    uint8_t gotPattern[16];
    std::memset(gotPattern, 0x5A, sizeof gotPattern);
    const bool patternTaken = front::ParseRestartPattern(v.variant, gotPattern);
    FUZZ_CHECK(patternTaken == patternOk);
    for (int i = 0; i < 16; ++i) FUZZ_CHECK(gotPattern[i] == (patternTaken ? want[i] : 0x5A));

    // NetWindow.
    std::optional<uint64_t> window;
    if (v.integer && !v.negative) window = v.number;
    if (v.text) window = AsciiDigits(text, 5);
    if (window && (*window < BootEngine::kMinNetWindow || *window > BootEngine::kMaxNetWindow)) window.reset();
    if (v.text && text == QLatin1String("auto")) window = BootEngine::kAutoNetWindow;
    uint32_t gotWindow = 7;
    const bool windowTaken = front::ParseNetWindow(v.variant, &gotWindow);
    FUZZ_CHECK(windowTaken == window.has_value());
    FUZZ_CHECK(gotWindow == (windowTaken ? uint32_t(*window) : 7u));
    FUZZ_CHECK(BootEngine::kMinNetWindow == 512 && BootEngine::kMaxNetWindow == 8192);

    // RemoteIp.
    const std::optional<uint32_t> address = front::ParseRemoteIp(v.variant);
    if (v.integer)
      FUZZ_CHECK(address ==
                 (!v.negative && v.number <= 0xFFFFFFFFu ? std::optional<uint32_t>(v.number) : std::nullopt));
    if (const std::optional<uint64_t> digits = v.text ? AsciiDigits(text, 10) : std::nullopt)
      FUZZ_CHECK(address == (*digits <= 0xFFFFFFFFu ? std::optional<uint32_t>(*digits) : std::nullopt));
    if (address) {
      FUZZ_CHECK(front::ParseRemoteIp(QVariant(uint{*address})) == address);
      FUZZ_CHECK(front::ParseRemoteIp(QVariant(QString::number(*address))) == address);
    }
  }
  return 0;
}
