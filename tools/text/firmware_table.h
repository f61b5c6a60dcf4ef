// The recorder's firmware list as the command line prints it: an aligned text
// table with the window's columns, or JSON. Values are the engine's
// Windows-1251 bytes decoded to UTF-8; nothing here talks to the recorder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class BootEngine;

struct FirmwareRow {
  unsigned slot;  // the row of the list, what "ERASE X" and "BOOT X" take
  std::string version;
  std::optional<std::string> system, date, wdate, program;  // nothing when the tag is absent
  uint32_t size;
  std::vector<std::pair<std::string, std::string>> tags;  // in order, each name once
};

// The engine's last published list.
std::vector<FirmwareRow> PublishedFirmwareRows(const BootEngine& engine);
// The list the engine is reading, once every record has arrived (before it is
// published); empty before that (BootEngine::ListReceived).
std::vector<FirmwareRow> ReceivedFirmwareRows(const BootEngine& engine);

enum class TableLanguage { kRussian, kEnglish };

// The user's language (front/ui_language.h), as the window's, chosen once a
// run: the table's headings and the command line's other texts that come in
// both languages.
TableLanguage UserTableLanguage();

// One line per row under a heading line, columns two blanks apart and aligned
// by characters (not UTF-8 bytes); control characters shown as '?', so that no
// recorder text reaches the terminal as a control sequence. The headings are
// Russian ("Слот", "Версия", ...) or English ("Slot", "Version", ...); without
// a language, the user's (front/ui_language.h), as the window's.
std::string FirmwareTableText(const std::vector<FirmwareRow>& rows);
std::string FirmwareTableText(const std::vector<FirmwareRow>& rows, TableLanguage language);

// The list as JSON: FirmwareRowsJson (json_lines.h).
