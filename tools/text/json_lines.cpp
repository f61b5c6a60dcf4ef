#include "tools/text/json_lines.h"

#include <cstdio>
#include <optional>

#include "tools/text/recorder_date.h"

namespace cli {

using json = nlohmann::ordered_json;

namespace {

json OptionalText(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json OptionalDate(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  std::optional<std::string> iso = IsoDateUtc(*text);
  return iso ? json(*iso) : json(nullptr);
}

}  // namespace

std::string JsonLine(const json& record) {
  const std::string dumped = record.dump(-1, ' ', false, json::error_handler_t::replace);
  // The C1 controls (U+0080-U+009F) escaped as the C0 ones are: a terminal
  // acts on them raw. In UTF-8 they are C2 80-C2 9F, and after the dump every
  // byte outside ASCII is part of a string's valid UTF-8.
  std::string line;
  line.reserve(dumped.size() + 1);
  for (size_t k = 0; k < dumped.size(); ++k) {
    const auto byte = static_cast<unsigned char>(dumped[k]);
    const auto next = k + 1 < dumped.size() ? static_cast<unsigned char>(dumped[k + 1]) : 0;
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(next));
      line += escape;
      ++k;
    } else {
      line += dumped[k];
    }
  }
  return line + "\n";
}

json FirmwareRowsJson(const std::vector<FirmwareRow>& rows) {
  json list = json::array();
  for (const FirmwareRow& r : rows) {
    json tags = json::object();
    for (const auto& tag : r.tags) tags[tag.first] = tag.second;
    list.push_back({{"slot", r.slot},
                    {"version", r.version},
                    {"system", OptionalText(r.system)},
                    {"date", OptionalText(r.date)},
                    {"dateUtc", OptionalDate(r.date)},
                    {"wdate", OptionalText(r.wdate)},
                    {"wdateUtc", OptionalDate(r.wdate)},
                    {"size", r.size},
                    {"program", OptionalText(r.program)},
                    {"tags", tags}});
  }
  return list;
}

}  // namespace cli
