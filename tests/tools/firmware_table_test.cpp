// The firmware table as text and JSON, from lists published into a real engine:
// recorder text that the simulator never sends (Windows-1251 letters, control
// characters, missing and repeated tags).
#include "tools/text/firmware_table.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <string>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/tag_table.h"
#include "tools/text/json_lines.h"

namespace {

// Both pointers are borrowed, and the tests here pass string literals. Bytes above 7F are written
// as \x escapes because the source file itself is UTF-8.
struct Tag {
  const char* name;
  const char* value;  // Windows-1251 bytes
};

// AddTag returns 0 on success, also for a name already present, which the test of repeated tags
// relies on. EXPECT is used because googletest's ASSERT macros cannot stand in a function that
// returns a value.
TTagTable TableOf(const std::vector<Tag>& tags) {
  TTagTable table;
  for (const Tag& t : tags) EXPECT_EQ(table.AddTag(t.name, t.value), 0) << t.name;
  return table;
}

class FirmwareTableTest : public ::testing::Test {
 protected:
  // Hands the engine parallel arrays: entry i of tables, versions and sizes describes slot i. Only
  // the number of records is passed, so sizes must have at least as many elements. The arrays end
  // with this call, and the tests read the rows afterwards.
  void Publish(const std::vector<std::vector<Tag>>& records, const std::vector<uint32_t>& sizes) {
    std::vector<TTagTable> tables;
    for (const auto& r : records) tables.push_back(TableOf(r));
    std::vector<uint32_t> versions;
    // Versions count up from 2.1.15: 0x0201000F is 2, 1 and 15, and the next record's 0x02010010
    // shows as 2.1.16.
    for (size_t i = 0; i < records.size(); ++i) versions.push_back(0x0201000Fu + static_cast<uint32_t>(i));
    engine_.PublishFirmwareList(static_cast<unsigned>(records.size()), tables.data(), versions.data(), sizes.data());
  }
  BootEngine engine_;
};

// A column is as wide as its widest cell or heading, with two spaces between columns. The written
// date takes 24 characters, so its 11-character heading is padded by 13. Missing tags leave
// blanks, but the last column adds none at the line's end. The size 4294967295 is the largest 32
// bits hold and must not turn negative.
TEST_F(FirmwareTableTest, TextColumnsAlignByCharacters) {
  Publish({{{"SYSTEM", "SAM3S4"}, {"PROGRAM", "\xcf\xf0\xee\xe3\xf0\xe0\xec\xec\xe0"}, {"DATE", "Mon"}},  // "Программа"
           {{"SYSTEM", "DSP1"}, {"WDATE", "Tue Mar  3 08:30:55 2026"}}},
          {4294967295u, 7});
  const std::string text = FirmwareTableText(PublishedFirmwareRows(engine_), TableLanguage::kRussian);
  // Cyrillic takes two UTF-8 bytes a letter but one column; sizes and slots are right-aligned.
  EXPECT_EQ(text,
            "Слот  Версия  Процессор  Дата  Дата записи                   Размер  Программа\n"
            "   0  2.1.15  SAM3S4     Mon                             4294967295  Программа\n"
            "   1  2.1.16  DSP1             Tue Mar  3 08:30:55 2026           7\n");
}

TEST_F(FirmwareTableTest, ControlCharactersNeverReachTheTerminal) {
  Publish({{{"SYSTEM", "a\x1b[2Jb"}, {"PROGRAM", "line\r\nnext\x7f"}}}, {1});
  const std::vector<FirmwareRow> rows = PublishedFirmwareRows(engine_);
  const std::string text = FirmwareTableText(rows, TableLanguage::kRussian);
  EXPECT_NE(text.find("a?[2Jb"), std::string::npos) << text;
  // Each control character becomes one question mark, so \r\n gives two and the text keeps its
  // length.
  EXPECT_NE(text.find("line??next?"), std::string::npos) << text;
  // The cast matters where char is signed: the bytes of the Cyrillic headings would be negative
  // and fail the comparison. The 7F character passes this test, so the exact match above covers
  // it.
  for (char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << text;

  // JSON keeps the exact text, escaped.
  const std::string json = cli::JsonLine(cli::FirmwareRowsJson(rows));
  EXPECT_NE(json.find(R"("system":"a\u001b[2Jb")"), std::string::npos) << json;
  QJsonParseError error{};
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << json;
  EXPECT_EQ(doc.array()[0].toObject()["program"].toString(), QString("line\r\nnext\x7f"));
}

// The first record repeats SYSTEM and has text that needs escaping; the second has no tags at all.
TEST_F(FirmwareTableTest, JsonShowsMissingTagsAsNullAndEachTagOnce) {
  Publish({{{"SYSTEM", "SAM3S4"}, {"NOTE", "\"quoted\" \\ \xc4\xe0"}, {"SYSTEM", "shadowed"}}, {}}, {10, 20});
  const std::string json = cli::JsonLine(cli::FirmwareRowsJson(PublishedFirmwareRows(engine_)));
  QJsonParseError error{};
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << json;
  const QJsonArray rows = doc.array();
  ASSERT_EQ(rows.size(), 2);
  const QJsonObject first = rows[0].toObject();
  EXPECT_EQ(first["slot"].toInt(), 0);
  EXPECT_EQ(first["version"].toString(), "2.1.15");
  EXPECT_EQ(first["system"].toString(), "SAM3S4");
  // Qt returns an undefined value for an absent key, and isNull is false for that. The key must
  // therefore be present and hold null.
  EXPECT_TRUE(first["date"].isNull());
  EXPECT_TRUE(first["program"].isNull());
  EXPECT_EQ(first["size"].toInt(), 10);
  const QJsonObject tags = first["tags"].toObject();
  // Qt lists the keys in sorted order, so NOTE comes first although SYSTEM was added before it.
  EXPECT_EQ(tags.keys(), (QStringList{"NOTE", "SYSTEM"}));
  EXPECT_EQ(tags["SYSTEM"].toString(), "SAM3S4");  // the first entry, as every lookup finds it
  EXPECT_EQ(tags["NOTE"].toString(), QString::fromUtf8("\"quoted\" \\ Да"));
  // Searched in the raw text, because a parsed object keeps one value per key and would hide a
  // repeated one.
  EXPECT_EQ(json.find("shadowed"), std::string::npos) << json;
  const QJsonObject second = rows[1].toObject();
  EXPECT_TRUE(second["system"].isNull());
  EXPECT_TRUE(second["tags"].toObject().isEmpty());
}

// With no rows the headings alone set the column widths, and the JSON is an empty array rather
// than null or an empty line.
TEST_F(FirmwareTableTest, EmptyListIsTheHeadingAlone) {
  Publish({}, {});
  const std::vector<FirmwareRow> rows = PublishedFirmwareRows(engine_);
  EXPECT_EQ(FirmwareTableText(rows, TableLanguage::kRussian),
            "Слот  Версия  Процессор  Дата  Дата записи  Размер  Программа\n");
  EXPECT_EQ(FirmwareTableText(rows, TableLanguage::kEnglish),
            "Slot  Version  Processor  Date  Written  Size  Program\n");
  EXPECT_EQ(cli::JsonLine(cli::FirmwareRowsJson(rows)), "[]\n");
}

}  // namespace
