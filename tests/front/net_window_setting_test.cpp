// The "NetWindow" setting as both front ends read it: what a stored value must
// look like to be used, and that a bad one leaves the engine's window and says
// so. Each case has a settings file of its own, so no cached store carries
// over; bootkiv-cli reading the user's store is in write_command_test.cpp.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <limits>

#include "engine/boot_engine.h"
#include "front/net_window.h"

namespace {

class NetWindowSetting : public ::testing::Test {
 protected:
  // A new, empty settings file; with text, a file holding it.
  QString NewFile(const QByteArray& text = QByteArray()) {
    const QString path = dir_.path() + QStringLiteral("/%1.conf").arg(++files_);
    if (!text.isEmpty()) {
      QFile file(path);
      EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    }
    return path;
  }

 private:
  QTemporaryDir dir_;
  int files_ = 0;
};

TEST_F(NetWindowSetting, NothingStoredIsTheEnginesDefaultWithoutAWord) {
  const front::NetWindowSetting s = front::ReadNetWindow(QSettings(NewFile(), QSettings::IniFormat));
  EXPECT_EQ(s.bytes, BootEngine::kDefaultNetWindow);
  EXPECT_EQ(s.bytes, 2048u);
  EXPECT_FALSE(s.ignored);
}

// As a settings file holds them, so as text.
TEST_F(NetWindowSetting, StoredTextIsUsedOnlyAsAWholeNumberInRange) {
  struct Case {
    const char* name;
    const char* line;  // after "NetWindow="
    uint32_t bytes;    // 0: ignored
  };
  const Case cases[] = {
      {"smallest", "512", 512},
      {"widest", "8192", 8192},
      {"in between, not a multiple of 512", "3000", 3000},
      {"leading zero", "04096", 4096},
      {"one below", "511", 0},
      {"one above", "8193", 0},
      {"zero", "0", 0},
      {"far too large", "4294967808", 0},
      {"negative", "-4096", 0},
      {"with a sign", "+4096", 0},
      {"with a fraction", "4096.0", 0},
      {"hexadecimal", "0x1000", 0},
      {"with a unit", "4k", 0},
      {"in quoted blanks", "\" 4096\"", 0},
      {"empty", "", 0},
      {"a list", "4096, 8192", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QSettings settings(NewFile(QByteArray("[General]\nNetWindow=") + c.line + "\n"), QSettings::IniFormat);
    const front::NetWindowSetting s = front::ReadNetWindow(settings);
    EXPECT_EQ(s.bytes, c.bytes ? c.bytes : BootEngine::kDefaultNetWindow);
    EXPECT_EQ(s.ignored, c.bytes == 0);
  }
}

// Values that this process put into the store keep their own types until
// written; they follow the same rules.
TEST_F(NetWindowSetting, ValuesSetInThisProcessFollowTheSameRules) {
  struct Case {
    const char* name;
    QVariant value;
    uint32_t bytes;  // 0: ignored
  };
  const Case cases[] = {
      {"int", QVariant(4096), 4096},
      {"unsigned", QVariant(uint{8192}), 8192},
      {"64-bit", QVariant(qulonglong{512}), 512},
      {"negative int", QVariant(-2048), 0},
      {"beyond 32 bits", QVariant(qulonglong{1} << 32 | 2048), 0},
      {"largest 64-bit", QVariant(std::numeric_limits<qulonglong>::max()), 0},
      {"floating point", QVariant(4096.0), 0},
      {"boolean", QVariant(true), 0},
      {"raw bytes", QVariant(QByteArray("4096")), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QSettings settings(NewFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("NetWindow"), c.value);
    const front::NetWindowSetting s = front::ReadNetWindow(settings);
    EXPECT_EQ(s.bytes, c.bytes ? c.bytes : BootEngine::kDefaultNetWindow);
    EXPECT_EQ(s.ignored, c.bytes == 0);
  }
}

// Every value the setting may hold, the engine takes; one past either end both
// refuse, and the engine keeps the window it had.
TEST_F(NetWindowSetting, TheRangeIsTheEngines) {
  BootEngine engine;
  EXPECT_EQ(engine.netWindow(), BootEngine::kDefaultNetWindow);
  for (uint32_t bytes : {512u, 8192u}) {
    uint32_t parsed = 0;
    EXPECT_TRUE(front::ParseNetWindow(QVariant(bytes), &parsed)) << bytes;
    EXPECT_TRUE(engine.SetNetWindow(parsed)) << bytes;
    EXPECT_EQ(engine.netWindow(), bytes);
  }
  for (uint32_t bytes : {0u, 511u, 8193u}) {
    uint32_t parsed = 0;
    EXPECT_FALSE(front::ParseNetWindow(QVariant(bytes), &parsed)) << bytes;
    EXPECT_FALSE(engine.SetNetWindow(bytes)) << bytes;
    EXPECT_EQ(engine.netWindow(), 8192u);
  }
  // "auto", and only so spelt, is the window found while sending.
  uint32_t parsed = 0;
  EXPECT_TRUE(front::ParseNetWindow(QVariant(QStringLiteral("auto")), &parsed));
  EXPECT_EQ(parsed, BootEngine::kAutoNetWindow);
  EXPECT_TRUE(engine.SetNetWindow(parsed));
  EXPECT_EQ(engine.netWindow(), BootEngine::kAutoNetWindow);
  for (const char* text : {"Auto", "auto ", "AUTO", "automatic"}) {
    parsed = 7;
    EXPECT_FALSE(front::ParseNetWindow(QVariant(QString::fromLatin1(text)), &parsed)) << text;
    EXPECT_EQ(parsed, 7u);
  }
}

}  // namespace
