// The settings store that the window and bootkiv-cli share: one identity for
// both, and the stored recorder address read and written by its rules.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include "front/remote_address.h"
#include "front/settings_identity.h"

namespace {

// The toolkit's native per-user store: the registry key on Windows (a private
// prefix's registry under wine), a file under XDG_CONFIG_HOME elsewhere.
#ifdef _WIN32
const QString kStoreEnd = QStringLiteral("\\HKEY_CURRENT_USER\\Software\\Kvarelo\\BootKiv");
#else
const QString kStoreEnd = QStringLiteral("/Kvarelo/BootKiv.conf");
#endif

TEST(SettingsIdentity, TheCommandLinesStoreIsTheWindowsStore) {
  const QString file = front::UserSettings().fileName();
  EXPECT_TRUE(file.endsWith(kStoreEnd)) << file.toStdString();
  front::SetApplicationIdentity();
  EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Kvarelo"));
  EXPECT_EQ(QCoreApplication::organizationDomain(), QStringLiteral("kvarelo.example"));
  EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("BootKiv"));
  EXPECT_EQ(QSettings().fileName(), file);
}

TEST(RemoteAddress, StoredValues) {
  struct Case {
    const char* name;
    QVariant value;
    // nullopt means no usable address, kept apart from a stored 0, which is a valid value.
    std::optional<uint32_t> expected;
  };
  // Text must be read as unsigned: 2147483648 is the first value too large for a signed 32-bit
  // integer. -1062731510 has the same 32 bits as 3232235786, yet is refused.
  const Case cases[] = {
      {"nothing stored", QVariant(), std::nullopt},
      {"zero", QVariant(uint{0}), 0u},
      {"all ones", QVariant(uint{0xFFFFFFFF}), 0xFFFFFFFFu},
      {"text from the file", QVariant(QStringLiteral("3232235786")), 3232235786u},
      {"from 128.0.0.0 up", QVariant(QStringLiteral("2147483648")), 2147483648u},
      {"beyond 32 bits", QVariant(qulonglong{0x100000000}), std::nullopt},
      {"text beyond 32 bits", QVariant(QStringLiteral("4294967296")), std::nullopt},
      {"negative text", QVariant(QStringLiteral("-1062731510")), std::nullopt},
      {"negative number", QVariant(int{-1}), std::nullopt},
      {"no number", QVariant(QStringLiteral("abc")), std::nullopt},
      {"empty text", QVariant(QString()), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(front::ParseRemoteIp(c.value), c.expected);
  }
}

// Through the per-user store itself, as the window and bootkiv-cli use it.
TEST(RemoteAddress, WrittenAddressReadsBackFromTheUsersStore) {
  {
    front::UserSettings store;
    front::WriteRemoteIp(store, 0xC0A8010Au);  // 192.168.1.10
  }
  EXPECT_EQ(front::ReadRemoteIp(front::UserSettings()), 0xC0A8010Au);
  front::UserSettings store;
  store.remove(QStringLiteral("RemoteIp"));
  store.sync();
  EXPECT_EQ(front::ReadRemoteIp(front::UserSettings()), front::kDefaultRemoteIp);
}

TEST(RemoteAddress, WrittenAddressReadsBackFromTheFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.path() + QStringLiteral("/BootKiv.conf");
  {
    QSettings empty(path, QSettings::IniFormat);
    EXPECT_EQ(front::ReadRemoteIp(empty), front::kDefaultRemoteIp);
    EXPECT_EQ(front::kDefaultRemoteIp, 0x7F000001u);
    QSettings store(path, QSettings::IniFormat);
    // The top bit is set, so a signed write would store -939524095 instead of 3355443201.
    front::WriteRemoteIp(store, 0xC8000001);  // 200.0.0.1
  }
  // Written out at once, as one unsigned number.
  QFile file(path);
  // Reading the raw file shows what reached the disk; another QSettings in this process could
  // answer from memory shared for the same path.
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("RemoteIp=3355443201"));
  EXPECT_EQ(front::ReadRemoteIp(QSettings(path, QSettings::IniFormat)), 0xC8000001u);
}

}  // namespace
