// The recorder's list as bootkiv-cli prints it: records of any tag bytes
// (Windows-1251 text, control bytes, repeated and bare names) published to an
// engine, read back by PublishedFirmwareRows and rendered by
// FirmwareRowsJson (as --json prints it, through JsonLine) and FirmwareTableText.
//
// Beyond memory safety: every decoded text is valid UTF-8 with one character
// per byte up to the first zero, ASCII kept as it is; the JSON is valid JSON
// (checked by the small reader below, which refuses what RFC 8259 refuses) and
// reads back to exactly the rows' values; the table is valid UTF-8, one line per
// row under its heading, with no control character but the line ends.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/tag_table.h"
#include "fuzz/fuzz_input.h"
#include "tools/text/engine_text.h"
#include "tools/text/firmware_table.h"
#include "tools/text/json_lines.h"

namespace {

using cli::Utf8FromCp1251;
using fuzz::Bytes;

// Code points of valid UTF-8 (no overlong forms, no surrogates, at most
// U+10FFFF); false for anything else.
bool DecodeUtf8(const std::string& s, std::vector<uint32_t>* out) {
  for (size_t i = 0; i < s.size();) {
    const uint8_t b = uint8_t(s[i]);
    const int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (n < 0) return false;
    uint32_t cp = n == 0 ? b : b & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      if (i + size_t(k) >= s.size()) return false;
      const uint8_t c = uint8_t(s[i + size_t(k)]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (out) out->push_back(cp);
    i += size_t(n) + 1;
  }
  return true;
}

// A JSON value as read: only what the list's JSON is made of is kept apart.
struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  std::string text;  // a string's value (UTF-8), a number's digits
  std::vector<Json> items;
  std::vector<std::string> keys;  // of an object, in order, beside items
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& s) : s_(s) {}

  bool Document(Json* out) {
    Blank();
    if (!Value(out, 0)) return false;
    Blank();
    return at_ == s_.size();
  }

 private:
  void Blank() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }
  bool Eat(char c) {
    Blank();
    if (at_ < s_.size() && s_[at_] == c) return ++at_, true;
    return false;
  }
  bool Word(const char* w) {
    const size_t n = std::strlen(w);
    if (s_.compare(at_, n, w) != 0) return false;
    at_ += n;
    return true;
  }
  bool Value(Json* out, int depth) {
    if (depth > 8) return false;
    Blank();
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '"') return out->kind = Json::kString, String(&out->text);
    if (c == 'n') return out->kind = Json::kNull, Word("null");
    if (c == 't') return out->kind = Json::kBool, Word("true");
    if (c == 'f') return out->kind = Json::kBool, Word("false");
    if (c == '[') {
      out->kind = Json::kArray;
      ++at_;
      if (Eat(']')) return true;
      do {
        out->items.emplace_back();
        if (!Value(&out->items.back(), depth + 1)) return false;
      } while (Eat(','));
      return Eat(']');
    }
    if (c == '{') {
      out->kind = Json::kObject;
      ++at_;
      if (Eat('}')) return true;
      do {
        Blank();
        out->keys.emplace_back();
        if (at_ >= s_.size() || s_[at_] != '"' || !String(&out->keys.back()) || !Eat(':')) return false;
        out->items.emplace_back();
        if (!Value(&out->items.back(), depth + 1)) return false;
      } while (Eat(','));
      return Eat('}');
    }
    out->kind = Json::kNumber;
    return Number(&out->text);
  }
  bool Number(std::string* out) {
    const size_t begin = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    auto digits = [&] {
      const size_t from = at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
      return at_ - from;
    };
    const size_t first = at_;
    const size_t n = digits();
    if (n == 0 || (n > 1 && s_[first] == '0')) return false;
    if (at_ < s_.size() && s_[at_] == '.') {
      ++at_;
      if (digits() == 0) return false;
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (digits() == 0) return false;
    }
    *out = s_.substr(begin, at_ - begin);
    return true;
  }
  static void PutUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
      *out += char(cp);
    } else if (cp < 0x800) {
      *out += char(0xC0 | cp >> 6);
      *out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += char(0xE0 | cp >> 12);
      *out += char(0x80 | (cp >> 6 & 0x3F));
      *out += char(0x80 | (cp & 0x3F));
    } else {
      *out += char(0xF0 | cp >> 18);
      *out += char(0x80 | (cp >> 12 & 0x3F));
      *out += char(0x80 | (cp >> 6 & 0x3F));
      *out += char(0x80 | (cp & 0x3F));
    }
  }
  bool Hex4(uint32_t* v) {
    if (at_ + 4 > s_.size()) return false;
    *v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[at_++];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return false;
      *v = *v << 4 | uint32_t(d);
    }
    return true;
  }
  bool String(std::string* out) {
    ++at_;  // the opening quote
    std::string raw;
    for (;;) {
      if (at_ >= s_.size()) return false;
      const uint8_t c = uint8_t(s_[at_++]);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c != '\\') {
        raw += char(c);
        continue;
      }
      if (at_ >= s_.size()) return false;
      const char e = s_[at_++];
      const char* simple = std::strchr("\"\\/bfnrt", e);
      if (e != 0 && simple) {
        static const char kMeaning[] = "\"\\/\b\f\n\r\t";
        raw += kMeaning[simple - "\"\\/bfnrt"];
        continue;
      }
      if (e != 'u') return false;
      uint32_t cp = 0;
      if (!Hex4(&cp)) return false;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        uint32_t low = 0;
        if (!Word("\\u") || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return false;
      }
      PutUtf8(cp, &raw);
    }
    if (!DecodeUtf8(raw, nullptr)) return false;
    *out = raw;
    return true;
  }

  const std::string& s_;
  size_t at_ = 0;
};

bool IsString(const Json& j, const std::string& want) { return j.kind == Json::kString && j.text == want; }
bool IsOptional(const Json& j, const std::optional<std::string>& want) {
  return want ? IsString(j, *want) : j.kind == Json::kNull;
}

// Decoded text: valid UTF-8, a character per byte up to the first zero, ASCII as it was.
void CheckDecoded(const char* bytes, size_t length, const std::string& utf8) {
  const size_t n = std::find(bytes, bytes + length, '\0') - bytes;
  std::vector<uint32_t> cps;
  FUZZ_CHECK(DecodeUtf8(utf8, &cps));
  FUZZ_CHECK(cps.size() == n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = uint8_t(bytes[i]);
    if (b < 0x80)
      FUZZ_CHECK(cps[i] == b);
    else
      FUZZ_CHECK(cps[i] >= 0x80);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static BootEngine* engine = new BootEngine();
  fuzz::Reader in(data, size);

  // U8 record count (at most kMaxRecords), then each record: U32 version, U32
  // size, LongBlock of its tag block (cut to 2048 bytes, zero-filled).
  const unsigned count = in.U8() % (BootEngine::kMaxRecords + 1);
  std::vector<TTagTable> tables(count);
  std::vector<uint32_t> versions(count), sizes(count);
  for (unsigned i = 0; i < count; ++i) {
    versions[i] = in.U32();
    sizes[i] = in.U32();
    Bytes block = in.LongBlock();
    block.resize(TTagTable::kBlockSize, 0);
    tables[i].ParseTags(block.data());  // what parsed stands, as in the engine's list
  }
  engine->PublishFirmwareList(count, tables.data(), versions.data(), sizes.data());
  const std::vector<FirmwareRow> rows = PublishedFirmwareRows(*engine);
  FUZZ_CHECK(rows.size() == count);

  for (unsigned i = 0; i < count; ++i) {
    const FirmwareRow& r = rows[i];
    const TTagTable& t = tables[i];
    FUZZ_CHECK(r.slot == i && r.size == sizes[i]);
    const std::string version = engine->GetFirmwareVersion(i);
    CheckDecoded(version.data(), version.size(), r.version);
    for (const auto& [name, value] : r.tags) {
      FUZZ_CHECK(DecodeUtf8(name, nullptr) && DecodeUtf8(value, nullptr));
      FUZZ_CHECK(name.find('=') == std::string::npos);
    }
    // Each name once, with the value of its first entry, as every lookup finds it.
    FUZZ_CHECK(r.tags.size() <= t.Count());
    std::vector<std::string> seen;
    for (unsigned e = 0; e < t.Count(); ++e) {
      const std::string text = t.EntryText(e);
      const std::string name = text.substr(0, text.find('='));
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      const char* v = t.EntryValue(e);
      FUZZ_CHECK(seen.size() <= r.tags.size());
      FUZZ_CHECK(r.tags[seen.size() - 1].first == Utf8FromCp1251(name.data(), name.size()));
      FUZZ_CHECK(r.tags[seen.size() - 1].second == Utf8FromCp1251(v, std::strlen(v)));
    }
    FUZZ_CHECK(seen.size() == r.tags.size());
    if (const char* s = t.Value("SYSTEM"))
      FUZZ_CHECK(r.system && *r.system == Utf8FromCp1251(s, std::strlen(s)));
    else
      FUZZ_CHECK(!r.system);
  }

  // A text of any bytes, decoded alone.
  const Bytes rest = in.Rest();
  const std::string raw(rest.begin(), rest.end());  // never a null pointer, as the engine's texts
  CheckDecoded(raw.data(), raw.size(), Utf8FromCp1251(raw.data(), raw.size()));

  std::string json = cli::JsonLine(cli::FirmwareRowsJson(rows));
  FUZZ_CHECK(!json.empty() && json.back() == '\n');
  json.pop_back();
  Json doc;
  FUZZ_CHECK(JsonReader(json).Document(&doc));
  FUZZ_CHECK(doc.kind == Json::kArray && doc.items.size() == rows.size());
  static const char* const kKeys[] = {"slot",  "version",  "system", "date",    "dateUtc",
                                      "wdate", "wdateUtc", "size",   "program", "tags"};
  for (size_t i = 0; i < rows.size(); ++i) {
    const Json& o = doc.items[i];
    const FirmwareRow& r = rows[i];
    FUZZ_CHECK(o.kind == Json::kObject && o.keys.size() == std::size(kKeys));
    for (size_t k = 0; k < std::size(kKeys); ++k) FUZZ_CHECK(o.keys[k] == kKeys[k]);
    FUZZ_CHECK(o.items[0].kind == Json::kNumber && o.items[0].text == std::to_string(r.slot));
    FUZZ_CHECK(IsString(o.items[1], r.version));
    FUZZ_CHECK(IsOptional(o.items[2], r.system) && IsOptional(o.items[3], r.date));
    FUZZ_CHECK(IsOptional(o.items[5], r.wdate) && IsOptional(o.items[8], r.program));
    // A date in UTC where its text is one, else null; never without its text.
    FUZZ_CHECK(o.items[4].kind == Json::kNull || (r.date && o.items[4].kind == Json::kString));
    FUZZ_CHECK(o.items[6].kind == Json::kNull || (r.wdate && o.items[6].kind == Json::kString));
    FUZZ_CHECK(o.items[7].kind == Json::kNumber && o.items[7].text == std::to_string(r.size));
    const Json& tags = o.items[9];
    FUZZ_CHECK(tags.kind == Json::kObject && tags.keys.size() == r.tags.size());
    for (size_t t = 0; t < r.tags.size(); ++t)
      FUZZ_CHECK(tags.keys[t] == r.tags[t].first && IsString(tags.items[t], r.tags[t].second));
  }

  const std::string table = FirmwareTableText(rows);
  std::vector<uint32_t> cps;
  FUZZ_CHECK(DecodeUtf8(table, &cps));
  size_t lines = 0;
  for (uint32_t cp : cps) {
    if (cp == '\n') {
      ++lines;
      continue;
    }
    FUZZ_CHECK(cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0));
  }
  FUZZ_CHECK(lines == rows.size() + 1 && !table.empty() && table.back() == '\n');
  return 0;
}
