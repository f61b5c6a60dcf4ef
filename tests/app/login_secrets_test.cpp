// The login's secrets from the settings store: the reading rules on their own,
// then the window's engine logging in and restarting a loopback "recorder" with
// the keys that the store named.
#include "front/login_secrets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QtTest>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/deadline.h"
#include "ferro/crc.h"
#include "tests/app/window_fixture.h"
#include "tests/engine/link_peers.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kOtherPattern[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
const char kOtherPatternText[] = "00112233445566778899aabbccddeeff";
constexpr uint32_t kOtherSeed = 305419896;  // 0x12345678

bool SamePattern(const uint8_t (&a)[16], const uint8_t* b) { return std::memcmp(a, b, 16) == 0; }

// Steps the window's engine every 10 ms until a datagram beginning with prefix
// reaches the recorder (returned), or 3 s pass (empty).
Bytes StepUntil(UdpPeer& recorder, BootKIVWindow& window, const Bytes& prefix) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    window.Proceed();
    for (const Bytes& d : recorder.Receive(10))
      if (d.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), d.begin())) return d;
  }
  return Bytes();
}

// The engine's clock stands still, so no login or ping deadline runs out
// however slowly the machine answers; the sockets still run in real time.
int64_t frozenNow = 0;
int64_t FrozenNow() { return frozenNow; }

}  // namespace

class LoginSecretsTest : public QObject {
  Q_OBJECT

 private slots:
  void defaultsAreTheEngines() {
    PrivateSettings store;
    QVERIFY(store.valid());
    QSettings settings;
    const front::LoginSecrets s = front::ReadLoginSecrets(settings);
    QCOMPARE(s.seed, BootEngine::kDefaultLoginSeed);
    QCOMPARE(s.seed, 0x3A5C96E1u);
    QVERIFY(SamePattern(s.restartPattern, BootEngine::kDefaultRestartPattern));
  }

  // The store's file as a user or an earlier run left it; each key stands alone.
  void valuesFromTheStoreFile() {
    const uint32_t kSeed = BootEngine::kDefaultLoginSeed;
    const uint8_t* kPattern = BootEngine::kDefaultRestartPattern;
    struct Case {
      const char* name;
      const char* file;
      uint32_t seed;
      const uint8_t* pattern;
    };
    const Case cases[] = {
        {"both set", "[General]\nLoginSeed=305419896\nRestartPattern=00112233445566778899aabbccddeeff\n", kOtherSeed,
         kOtherPattern},
        {"upper-case digits", "[General]\nRestartPattern=00112233445566778899AABBCCDDEEFF\n", kSeed, kOtherPattern},
        {"seed 0", "[General]\nLoginSeed=0\n", 0, kPattern},
        {"largest seed", "[General]\nLoginSeed=4294967295\n", 0xFFFFFFFFu, kPattern},
        {"seed alone", "[General]\nLoginSeed=305419896\n", kOtherSeed, kPattern},
        // Bad values fall back, and leave the other key's value standing.
        {"seed too large", "[General]\nLoginSeed=4294967296\nRestartPattern=00112233445566778899aabbccddeeff\n", kSeed,
         kOtherPattern},
        {"seed far too large", "[General]\nLoginSeed=18446744073709551617\n", kSeed, kPattern},
        {"negative seed", "[General]\nLoginSeed=-1\n", kSeed, kPattern},
        {"seed with a prefix", "[General]\nLoginSeed=0x12345678\n", kSeed, kPattern},
        {"seed with a sign", "[General]\nLoginSeed=+5\n", kSeed, kPattern},
        {"seed with a fraction", "[General]\nLoginSeed=1.5\n", kSeed, kPattern},
        {"seed in quoted blanks", "[General]\nLoginSeed=\" 5\"\n", kSeed, kPattern},
        {"empty seed", "[General]\nLoginSeed=\n", kSeed, kPattern},
        {"seed as a list", "[General]\nLoginSeed=1, 2\n", kSeed, kPattern},
        {"pattern too short", "[General]\nLoginSeed=305419896\nRestartPattern=00112233445566778899aabbccddeef\n",
         kOtherSeed, kPattern},
        {"pattern too long", "[General]\nRestartPattern=00112233445566778899aabbccddeeff0\n", kSeed, kPattern},
        {"pattern not hex", "[General]\nRestartPattern=0011223344556677889gaabbccddeeff\n", kSeed, kPattern},
        {"pattern with blanks", "[General]\nRestartPattern=\"00 11 22 33 44 55 66 77 88 99 aa bb cc dd\"\n", kSeed,
         kPattern},
        {"pattern with a prefix", "[General]\nRestartPattern=0x112233445566778899aabbccddeeff\n", kSeed, kPattern},
        {"pattern as a list", "[General]\nRestartPattern=0011223344556677,8899aabbccddeeff\n", kSeed, kPattern},
        {"empty pattern", "[General]\nRestartPattern=\n", kSeed, kPattern},
        {"keys in another group", "[Login]\nLoginSeed=305419896\n", kSeed, kPattern},
    };
    for (const Case& c : cases) {
      PrivateSettings store;
      QVERIFY(store.writeFile(c.file));
      QSettings settings;
      const front::LoginSecrets s = front::ReadLoginSecrets(settings);
      QVERIFY2(s.seed == c.seed, c.name);
      QVERIFY2(std::memcmp(s.restartPattern, c.pattern, 16) == 0, c.name);
    }
  }

  // Values that this process put into the store keep their own types until
  // written; they follow the same rules.
  void valuesSetInThisProcess() {
    struct Case {
      const char* name;
      QVariant seed;
      QVariant pattern;
      bool seedTaken;
      bool patternTaken;
    };
    const Case cases[] = {
        {"unsigned number", QVariant(uint{kOtherSeed}), QVariant(QString::fromLatin1(kOtherPatternText)), true, true},
        {"64-bit number in range", QVariant(qulonglong{kOtherSeed}), QVariant(), true, false},
        {"number beyond 32 bits", QVariant(qulonglong{1} << 32), QVariant(), false, false},
        {"negative number", QVariant(-1), QVariant(), false, false},
        {"boolean", QVariant(true), QVariant(), false, false},
        {"pattern as raw bytes", QVariant(), QVariant(QByteArray(kOtherPatternText)), false, false},
        {"pattern as a number", QVariant(), QVariant(12345), false, false},
    };
    for (const Case& c : cases) {
      PrivateSettings store;
      QSettings settings;
      if (c.seed.isValid()) settings.setValue(QStringLiteral("LoginSeed"), c.seed);
      if (c.pattern.isValid()) settings.setValue(QStringLiteral("RestartPattern"), c.pattern);
      const front::LoginSecrets s = front::ReadLoginSecrets(settings);
      QVERIFY2(s.seed == (c.seedTaken ? kOtherSeed : BootEngine::kDefaultLoginSeed), c.name);
      QVERIFY2(SamePattern(s.restartPattern, c.patternTaken ? kOtherPattern : BootEngine::kDefaultRestartPattern),
               c.name);
    }
  }

  // End to end: the login response and the restart request that the window's
  // engine sends carry the keys the store named, or the built-in ones.
  void windowsEngineUsesTheStoredKeys() {
    struct Case {
      const char* name;
      const char* file;  // nullptr: an empty store
      uint32_t seed;
      const uint8_t* pattern;
    };
    const Case cases[] = {
        {"built-in keys", nullptr, BootEngine::kDefaultLoginSeed, BootEngine::kDefaultRestartPattern},
        {"stored keys", "[General]\nLoginSeed=305419896\nRestartPattern=00112233445566778899aabbccddeeff\n", kOtherSeed,
         kOtherPattern},
        {"bad stored seed", "[General]\nLoginSeed=junk\nRestartPattern=00112233445566778899aabbccddeeff\n",
         BootEngine::kDefaultLoginSeed, kOtherPattern},
    };
    for (const Case& c : cases) {
      PrivateSettings store;
      if (c.file) QVERIFY(store.writeFile(c.file));
      frozenNow = engine_clock::NowNs();
      engine_clock::SetClockForTesting(&FrozenNow);
      {
        BootKIVWindow window;  // never shown: no event loop runs its timer
        window.Proceed();
        TakeCommands(window);

        UdpPeer recorder;
        const uint16_t local = FreeUdpPort();
        const std::string password = "135246";
        QVERIFY(PostText(window.engine().commandChannel(), NetConnectCommand(recorder.port(), local, password)));
        QVERIFY2(!StepUntil(recorder, window, {0x80, 0x44, 0x00}).empty(), c.name);

        const Bytes challenge = {0x80, 0x44, 0x11, 0x22, 0x33, 0x44};
        recorder.SendTo(local, challenge);
        const Bytes response = StepUntil(recorder, window, {0x80, 0x44, 0x01});
        uint32_t r = ferro::Crc32(c.seed, reinterpret_cast<const uint8_t*>(password.data()), password.size());
        r = ferro::Crc32(r, challenge.data() + 2, 4);
        r ^= 0x44332211u;
        QVERIFY2(response == (Bytes{0x80, 0x44, 0x01, uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16), uint8_t(r >> 24)}),
                 c.name);

        // The restart logs in again, then sends the pattern (unmasked: no list
        // header came, so the device identifier is 0).
        QVERIFY(PostText(window.engine().commandChannel(), "RESETDSP1"));
        QVERIFY2(!StepUntil(recorder, window, {0x80, 0x44, 0x00}).empty(), c.name);
        recorder.SendTo(local, challenge);
        const Bytes restart = StepUntil(recorder, window, {0x80, 0xCA});
        QVERIFY2(restart.size() == 22, c.name);  // 0x80, the code, device id (2), pattern (16), Crc16 (2)
        QVERIFY2(restart[2] == 0 && restart[3] == 0, c.name);
        QVERIFY2(std::memcmp(restart.data() + 4, c.pattern, 16) == 0, c.name);

        // Neither key reaches the log.
        const QString log = Child<QPlainTextEdit>(window, "logPlainTextEdit")->toPlainText();
        QVERIFY2(!log.contains(QStringLiteral("305419896")) &&
                     !log.contains(QStringLiteral("12345678"), Qt::CaseInsensitive),
                 qPrintable(log));
      }
      engine_clock::SetClockForTesting(nullptr);
    }
  }

  void cleanup() { engine_clock::SetClockForTesting(nullptr); }
};

QTEST_MAIN(LoginSecretsTest)
#include "login_secrets_test.moc"
