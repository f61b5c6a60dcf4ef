// JSON text as --json prints it: one record a line, and the firmware list as
// every record that carries one holds it (docs/cli-json.md).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/text/firmware_table.h"

namespace cli {

// One record as one line of text with its "\n": compact, and text that is not
// UTF-8 replaced, never refused.
std::string JsonLine(const nlohmann::ordered_json& record);

// The firmware list as --json gives it: each row's columns, its tags, and its
// date texts as ISO 8601 in UTC beside them.
nlohmann::ordered_json FirmwareRowsJson(const std::vector<FirmwareRow>& rows);

}  // namespace cli
