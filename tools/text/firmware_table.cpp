#include "tools/text/firmware_table.h"

#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/boot_engine.h"
#include "engine/strutil.h"
#include "engine/tag_table.h"
#include "front/ui_language.h"
#include "tools/text/engine_text.h"

namespace {

FirmwareRow RowOf(unsigned i, const std::string& version, uint32_t size, const TTagTable* tags) {
  FirmwareRow r{i, cli::Utf8FromCp1251(version.data(), version.size()), {}, {}, {}, {}, size, {}};
  if (tags) {
    auto value = [tags](const char* name) -> std::optional<std::string> {
      const char* v = tags->Value(name);
      if (!v) return std::nullopt;
      return cli::Utf8FromCp1251(v, std::strlen(v));
    };
    r.system = value("SYSTEM");
    r.date = value("DATE");
    r.wdate = value("WDATE");
    r.program = value("PROGRAM");
    for (unsigned e = 0; e < tags->Count(); ++e) {
      std::string text = cli::Utf8FromCp1251(tags->EntryText(e), std::strlen(tags->EntryText(e)));
      std::string name = text.substr(0, text.find('='));
      const char* v = tags->EntryValue(e);
      // A repeated name is shadowed by its first entry, as every lookup finds it.
      bool repeated = false;
      for (const auto& tag : r.tags) repeated = repeated || tag.first == name;
      if (!repeated) r.tags.emplace_back(name, cli::Utf8FromCp1251(v, std::strlen(v)));
    }
  }
  return r;
}

}  // namespace

std::vector<FirmwareRow> PublishedFirmwareRows(const BootEngine& engine) {
  std::vector<FirmwareRow> records;
  unsigned count = engine.firmwareCount < BootEngine::kMaxRecords ? engine.firmwareCount : BootEngine::kMaxRecords;
  for (unsigned i = 0; i < count; ++i)
    records.push_back(RowOf(i, engine.GetFirmwareVersion(i), engine.firmwareSize[i], engine.GetFirmwareTags(i)));
  return records;
}

std::vector<FirmwareRow> ReceivedFirmwareRows(const BootEngine& engine) {
  std::vector<FirmwareRow> records;
  for (unsigned i = 0; i < engine.receivedCount(); ++i) {
    TTagTable tags;
    uint32_t version = 0, size = 0;
    if (!engine.ReceivedRecord(i, &tags, &version, &size)) break;
    records.push_back(RowOf(i, versionToString(version), size, &tags));
  }
  return records;
}

// Columns as the window shows them, with the slot number first; widths count
// characters, not UTF-8 bytes.
TableLanguage UserTableLanguage() {
  // Once a run: a fleet prints a table per recorder.
  static const TableLanguage language = front::UserPrefersEnglish() ? TableLanguage::kEnglish : TableLanguage::kRussian;
  return language;
}

std::string FirmwareTableText(const std::vector<FirmwareRow>& records) {
  return FirmwareTableText(records, UserTableLanguage());
}

std::string FirmwareTableText(const std::vector<FirmwareRow>& records, TableLanguage language) {
  constexpr int kColumns = 7;
  // The English ones are the window's English headings.
  static const char* const kRussian[kColumns] = {"Слот",        "Версия", "Процессор", "Дата",
                                                 "Дата записи", "Размер", "Программа"};
  static const char* const kEnglish[kColumns] = {"Slot", "Version", "Processor", "Date", "Written", "Size", "Program"};
  const char* const* headers = language == TableLanguage::kEnglish ? kEnglish : kRussian;
  const bool rightAligned[kColumns] = {true, false, false, false, false, true, false};
  std::vector<std::vector<QString>> rows;
  rows.emplace_back();
  for (int c = 0; c < kColumns; ++c) rows.back().push_back(QString::fromUtf8(headers[c]));
  for (const FirmwareRow& r : records) {
    // The recorder's text must not move the cursor or send escape sequences to the terminal.
    auto cell = [](const std::optional<std::string>& v) {
      QString text = QString::fromStdString(v.value_or(""));
      for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0))
          c = QLatin1Char('?');
      return text;
    };
    rows.push_back({QString::number(r.slot), cell(r.version), cell(r.system), cell(r.date), cell(r.wdate),
                    QString::number(r.size), cell(r.program)});
  }
  int widths[kColumns] = {};
  for (const auto& row : rows)
    for (int c = 0; c < kColumns; ++c) widths[c] = std::max(widths[c], static_cast<int>(row[c].size()));
  std::string out;
  for (const auto& row : rows) {
    QString line;
    for (int c = 0; c < kColumns; ++c) {
      if (c) line += QStringLiteral("  ");
      line += rightAligned[c] ? row[c].rightJustified(widths[c]) : row[c].leftJustified(widths[c]);
    }
    while (line.endsWith(QLatin1Char(' '))) line.chop(1);
    out += line.toUtf8().toStdString() + "\n";
  }
  return out;
}
