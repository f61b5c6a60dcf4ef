// The recorder's date texts (the DATE and WDATE tags: the classic 24-character
// local time text, "Mon Mar  9 10:00:00 2026") as ISO 8601 in UTC, for --json.
#pragma once

#include <optional>
#include <string>

namespace cli {

// The text read as this machine's local time, the zone the engine writes
// WDATE in; nothing when it is not such a text (a recorder may store anything).
std::optional<std::string> IsoDateUtc(const std::string& ctimeText);

}  // namespace cli
