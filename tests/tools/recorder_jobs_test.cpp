// bootkiv-cli list, erase, boot and reset, run as programs against the
// simulated recorder over loopback UDP and over a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegExp>
#include <QSettings>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/cli_harness.h"

namespace {

using namespace clitest;

// Empty on purpose: the members the tests share come from the harness fixture, and the derived
// class only gives these tests a suite name of their own.
class RecorderJobsTest : public CliTest {};

// The text table holds the JSON list, row by row: each value under its heading,
// left-aligned with it, or for the slot and the size right-aligned with it.
// Positions count characters, not UTF-8 bytes.
void ExpectTableMatches(const std::string& table, const QJsonArray& firmwares) {
  // The first line is the heading and each later one a record, so a list of three firmwares must
  // give four lines. An ASSERT that fails here returns from this helper alone; the test that
  // called it runs on.
  std::vector<std::string> lines = Lines(table);
  ASSERT_EQ(lines.size(), static_cast<size_t>(firmwares.size()) + 1) << table;
  const QString header = QString::fromStdString(lines[0]);
  // The value getter is a plain function pointer, so the lambdas in the table below can capture
  // nothing; all they need must come from the record.
  struct Column {
    const char* heading;
    bool right;
    QString (*value)(const QJsonObject&);
  };
  // Keep the columns in the order they are printed: each heading is looked for after the end of
  // the one before. That is also what tells "Дата" from "Дата записи", which begins with the same
  // word.
  const Column columns[] = {
      {"Слот", true, [](const QJsonObject& r) { return QString::number(r["slot"].toInt()); }},
      {"Версия", false, [](const QJsonObject& r) { return Str(r["version"]); }},
      {"Процессор", false, [](const QJsonObject& r) { return Str(r["system"]); }},
      {"Дата", false, [](const QJsonObject& r) { return Str(r["date"]); }},
      {"Дата записи", false, [](const QJsonObject& r) { return Str(r["wdate"]); }},
      {"Размер", true, [](const QJsonObject& r) { return QString::number(r["size"].toVariant().toULongLong()); }},
      {"Программа", false, [](const QJsonObject& r) { return Str(r["program"]); }},
  };
  // End of the last heading found, where the next search starts. In "Слот  Версия  Процессор" it
  // goes from 0 to 4, then 12, then 23.
  int from = 0;
  for (const Column& c : columns) {
    const QString heading = QString::fromUtf8(c.heading);
    const int at = header.indexOf(heading, from);
    ASSERT_GE(at, 0) << c.heading << " in " << lines[0];
    // From here to the end of the loop this is the right edge of the current column, which the
    // right-aligned values are measured from.
    from = at + heading.size();
    for (int i = 0; i < firmwares.size(); ++i) {
      SCOPED_TRACE(std::string(c.heading) + ", row " + std::to_string(i));
      const QString row = QString::fromStdString(lines[static_cast<size_t>(i) + 1]);
      const QString value = c.value(firmwares[i].toObject());
      // A right-aligned value ends where its heading ends: slot 0 under "Слот", which ends at 4,
      // starts at 4 - 1 = 3. A value longer than its heading starts to the left of it.
      const int start = c.right ? from - value.size() : at;
      EXPECT_EQ(row.mid(start, value.size()), value) << table;
      // A value at the very left edge has nothing before it. Elsewhere two blanks must stand in
      // front, which also catches a long value of the column before running into this one.
      if (start > 0) {
        EXPECT_EQ(row.mid(start - 2, 2), QStringLiteral("  ")) << table;
      }
    }
  }
}

TEST_F(RecorderJobsTest, ListOverUdpAsTextAndJson) {
  // The JSON list is read first because it serves as the reference that the text table is held
  // against.
  ProgramRun json = Cli(Udp({"list", "--json"}));
  ASSERT_EQ(json.code, 0) << json.err;
  QJsonObject o = ParseJson(json.out);
  EXPECT_TRUE(o["ok"].toBool());
  QJsonArray firmwares = o["firmwares"].toArray();
  ASSERT_GE(firmwares.size(), 2) << json.out;
  for (const QJsonValue& v : firmwares) {
    QJsonObject r = v.toObject();
    // Each record's named columns come from its tags.
    QJsonObject tags = r["tags"].toObject();
    EXPECT_EQ(Str(r["system"]), Str(tags["SYSTEM"]));
    EXPECT_EQ(Str(r["program"]), Str(tags["PROGRAM"]));
    // exactMatch takes the whole string, so the version must be three decimal numbers joined by
    // points, such as 1.2.3, with nothing before or after them.
    EXPECT_TRUE(QRegExp("\\d+\\.\\d+\\.\\d+").exactMatch(r["version"].toString())) << json.out;
  }

  ProgramRun text = Cli(Udp({"list"}));
  ASSERT_EQ(text.code, 0) << text.err;
  // Standard error must stay empty on success, so that a script can treat output there as a sign
  // of trouble.
  EXPECT_EQ(text.err, "");
  ExpectTableMatches(text.out, firmwares);
}

TEST_F(RecorderJobsTest, ListOverSerialMatchesTheNetworkList) {
  ProgramRun serial = Cli(Serial({"list", "--json"}));
  ASSERT_EQ(serial.code, 0) << serial.err;
  ProgramRun network = Cli(Udp({"list", "--json"}));
  ASSERT_EQ(network.code, 0) << network.err;
  // The arrays compare equal only with the same records in the same order and the same keys and
  // values in each, so neither link may drop or reorder anything.
  EXPECT_EQ(ParseJson(serial.out)["firmwares"], ParseJson(network.out)["firmwares"]);

  ProgramRun text = Cli(Serial({"list"}));
  ASSERT_EQ(text.code, 0) << text.err;
  // The text is held against the JSON that came over the same link, not against the network's.
  ExpectTableMatches(text.out, ParseJson(serial.out)["firmwares"].toArray());
}

TEST_F(RecorderJobsTest, EraseRemovesTheSlotFromTheNextList) {
  ProgramRun before = Cli(Udp({"list", "--json"}));
  ASSERT_EQ(before.code, 0) << before.err;
  QJsonArray old = ParseJson(before.out)["firmwares"].toArray();
  // Two records at least: this test erases twice, and each erase must have something to remove.
  ASSERT_GE(old.size(), 2);

  ProgramRun erase = Cli(Udp({"erase", "0", "--json"}));
  ASSERT_EQ(erase.code, 0) << erase.err;
  QJsonObject o = ParseJson(erase.out);
  EXPECT_TRUE(o["ok"].toBool());
  EXPECT_EQ(o["message"].toString(), "Firmware succesfully erased!");
  QJsonArray now = o["firmwares"].toArray();
  ASSERT_EQ(now.size(), old.size() - 1) << erase.out;
  // The tags are compared rather than the slot numbers, because after an erase another record may
  // go by the number 0. The check relies on the erased record's tags differing from those of the
  // others.
  for (const QJsonValue& v : now) EXPECT_NE(v.toObject()["tags"], old[0].toObject()["tags"]) << erase.out;

  // The recorder keeps it so: a new session over the serial link sees the same list.
  ProgramRun after = Cli(Serial({"list", "--json"}));
  ASSERT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(ParseJson(after.out)["firmwares"].toArray(), now);

  // Slot 0 is erased a second time and must take away one more record, so the number has to name a
  // record that is still there.
  ProgramRun text = Cli(Serial({"erase", "0"}));
  ASSERT_EQ(text.code, 0) << text.err;
  std::vector<std::string> lines = Lines(text.out);
  ASSERT_GE(lines.size(), 2u) << text.out;
  EXPECT_EQ(lines[0], "Firmware succesfully erased!");
  // From three records, the first erase leaves two (the size of now) and the second leaves one:
  // message, heading and one row make three lines, which is now.size() + 1.
  EXPECT_EQ(lines.size(), static_cast<size_t>(now.size()) + 1) << text.out;  // the message, the heading, the rest
}

TEST_F(RecorderJobsTest, BootOverBothLinks) {
  ProgramRun boot = Cli(Udp({"boot", "1"}));
  EXPECT_EQ(boot.code, 0) << boot.err;
  EXPECT_EQ(boot.out, "Firmware succesfully booted!\n");
  ProgramRun serial = Cli(Serial({"boot", "0", "--json"}));
  EXPECT_EQ(serial.code, 0) << serial.err;
  QJsonObject o = ParseJson(serial.out);
  EXPECT_TRUE(o["ok"].toBool());
  EXPECT_EQ(o["message"].toString(), "Firmware succesfully booted!");
  // Unlike an erase, a boot answers without a firmware list, so the key must be absent rather than
  // hold an empty array.
  EXPECT_FALSE(o.contains("firmwares"));
  // One simulator serves both links, and the prefix of each log line tells which link brought the
  // request. This shows that the recorder really got the right slot, not only that the program
  // reported success.
  const std::string log = sim_.Log();
  EXPECT_TRUE(Contains(log, "udp: boot record 1 (slot 1), booted")) << log;
  EXPECT_TRUE(Contains(log, "serial: boot record 0 (slot 0), booted")) << log;
}

TEST_F(RecorderJobsTest, RecorderRefusalsEndWithTheEnginesLine) {
  // A simulator of its own, since these switches change how it answers every boot and erase. The
  // cases must therefore pass its port or pty to Udp and Serial; without that argument they would
  // not reach it.
  Simulator refusing({"--refuse-boot", "42", "--ignore-erase"});
  ASSERT_TRUE(refusing.ready());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"erase not answered", Serial({"erase", "1"}, refusing.pty()), "Error erasing firmware!"},
      {"boot refused", Udp({"boot", "0"}, refusing.port()), "Error firmware boot: error 42!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = Cli(c.args);
    EXPECT_EQ(run.code, 1);
    // The whole error output is compared, so one extra line fails the test. The job's name is
    // taken from args[0], which relies on Serial and Udp leaving it in first place.
    EXPECT_EQ(run.err, std::string("bootkiv-cli ") + c.args[0] + ": " + c.line + "\n");
    EXPECT_EQ(run.out, "");
  }
  // The same refusal as JSON: "error" holds a fixed word for scripts, "message" the engine's text,
  // and "recorderCode" the recorder's number 42, so that nobody has to cut it out of the text.
  ProgramRun json = Cli(Udp({"boot", "0", "--json"}, refusing.port()));
  EXPECT_EQ(json.code, 1);
  QJsonObject o = ParseJson(json.out);
  EXPECT_FALSE(o["ok"].toBool());
  EXPECT_EQ(o["command"].toString(), "boot");
  EXPECT_EQ(o["error"].toString(), "refused");
  EXPECT_EQ(o["message"].toString(), "Error firmware boot: error 42!");
  EXPECT_EQ(o["recorderCode"].toInt(), 42);
}

TEST_F(RecorderJobsTest, ResetSendsTheRestartOverBothLinks) {
  ProgramRun reset = Cli(Udp({"reset", "--json"}));
  EXPECT_EQ(reset.code, 0) << reset.err;
  QJsonObject o = ParseJson(reset.out);
  EXPECT_TRUE(o["ok"].toBool());
  EXPECT_TRUE(o["restartStarted"].toBool());
  EXPECT_EQ(o["message"].toString(), "Resetting DSP1...");
  // The recorder does not answer a restart, so the program can only say that it was started. The
  // simulator's log is what proves that the request arrived and was accepted.
  EXPECT_TRUE(Contains(sim_.Log(), "udp: DSP1 restart, accepted")) << sim_.Log();

  ProgramRun serial = Cli(Serial({"reset"}));
  EXPECT_EQ(serial.code, 0) << serial.err;
  // The text form adds a second line with the limits of what is known; in JSON the restartStarted
  // key carries this.
  EXPECT_EQ(serial.out, "Resetting DSP1...\nRestart started; the recorder does not answer a restart.\n");
  EXPECT_TRUE(Contains(sim_.Log(), "serial: DSP1 restart, accepted")) << sim_.Log();
}

TEST_F(RecorderJobsTest, LoginSecretsFromTheWindowSettings) {
  const std::string seed = "12345";  // 0x00003039
  const std::string pattern = "00112233445566778899aabbccddeeff";
  // The same seed is written in two notations: eight hexadecimal digits in the simulator's file, a
  // decimal number in the settings. The pattern is the same text in both.
  const std::string secrets = folder_.Write("secrets", "00003039\n" + pattern + "\n");
  Simulator site({"--secrets-file", secrets});
  ASSERT_TRUE(site.ready());
  {
    // The inner block matters: QSettings writes its file at the latest when it is destroyed, so it
    // has to go out of scope before the program starts and reads that file.
    QSettings settings(QString::fromStdString(folder_.path() + "/xdg/Kvarelo/BootKiv.conf"), QSettings::IniFormat);
    settings.setValue("LoginSeed", QString::fromStdString(seed));
    settings.setValue("RestartPattern", QString::fromStdString(pattern));
  }
  // The site's recorder logs in and takes the restart; one with the built-in secrets refuses the login.
  ProgramRun reset = Cli(Udp({"reset"}, site.port()));
  EXPECT_EQ(reset.code, 0) << reset.err;
  EXPECT_TRUE(Contains(site.Log(), "udp: DSP1 restart, accepted")) << site.Log();
  // The counterpart: under the same settings the fixture's simulator must refuse. If the program
  // ignored the stored seed, this login would succeed.
  ProgramRun other = Cli(Udp({"list"}));
  EXPECT_EQ(other.code, 1) << other.out;
  // No token looks the same to the program whether the password was refused or a packet was lost,
  // so the message has to name both causes.
  EXPECT_EQ(other.err, "bootkiv-cli list: no token came from the recorder at 127.0.0.1:" + sim_.port() +
                           " (the password was refused, or the answer was lost)\n");
}

TEST_F(RecorderJobsTest, PasswordFromTheEnvironmentAndNeverPrinted) {
  // Written out without --password-file, so that the environment variable is the one source of a
  // password these arguments leave.
  std::vector<std::string> args = {"list", "--verbose", "--ip", "127.0.0.1", "--port", sim_.port()};
  ProgramRun good = Cli(args, {std::string("BOOTKIV_PASSWORD=") + kSimPassword});
  ASSERT_EQ(good.code, 0) << good.err;
  // --verbose shows the engine's lines (the session ends once the list is
  // complete, before the engine publishes it).
  EXPECT_TRUE(Contains(good.err, "@CONNECTED")) << good.err;
  EXPECT_TRUE(Contains(good.err, "Open network session from ip 127.0.0.1")) << good.err;
  // Both outputs are searched, under --verbose, where the engine's own lines are shown as well and
  // a password among them would appear.
  EXPECT_FALSE(Contains(good.out + good.err, kSimPassword));

  // A wrong password: the recorder does not complete the login and the engine closes the session.
  ProgramRun wrong = Cli(args, {"BOOTKIV_PASSWORD=654321"});
  EXPECT_EQ(wrong.code, 1) << wrong.err;
  EXPECT_TRUE(Contains(wrong.err, "bootkiv-cli list: ")) << wrong.err;
  EXPECT_TRUE(Contains(wrong.err, "@DISCONNECTED")) << wrong.err;
  // A refused password must not be printed either: it may be the right one for another recorder,
  // or a near miss of this one.
  EXPECT_FALSE(Contains(wrong.out + wrong.err, "654321"));
  EXPECT_EQ(wrong.out, "");

  ProgramRun wrongJson =
      Cli({"list", "--json", "--ip", "127.0.0.1", "--port", sim_.port()}, {"BOOTKIV_PASSWORD=654321"});
  EXPECT_EQ(wrongJson.code, 1);
  QJsonObject o = ParseJson(wrongJson.out);
  EXPECT_FALSE(o["ok"].toBool());
  EXPECT_EQ(o["error"].toString(), "login-refused");
}

TEST_F(RecorderJobsTest, PasswordFileThatOthersMayReadIsWarnedOf) {
  const std::vector<std::string> args = {"list",       "--ip", "127.0.0.1", "--port", sim_.port(), "--password-file",
                                         passwordFile_};
  // The run before the mode is changed must give no warning; only then does the warning below
  // prove to come from the new mode.
  ProgramRun quiet = Cli(args);
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_FALSE(Contains(quiet.err, "warning")) << quiet.err;

  // 0644 lets the group and all others read the file, while the content stays the same, so the
  // login still works and the job must end with 0.
  ASSERT_EQ(::chmod(passwordFile_.c_str(), 0644), 0);
  ProgramRun warned = Cli(args);
  EXPECT_EQ(warned.code, 0) << warned.err;  // a warning, the job goes on
  EXPECT_TRUE(Contains(warned.err, "bootkiv-cli list: warning: the password file '" + passwordFile_ +
                                       "' may be read or changed by others (mode 0644); make it yours alone with "
                                       "chmod 600"))
      << warned.err;
  EXPECT_FALSE(Contains(warned.out + warned.err, kSimPassword));
}

TEST_F(RecorderJobsTest, PromptsOnTheTerminalWithoutEcho) {
  // Everything the terminal shows: the prompt, then (echo off) only the line end and the table.
  std::string shown;
  // Tells whether the prompt came and was answered. Without this check, a run that never asked
  // would pass the test for an unseen password just as well.
  bool answered = false;
  EXPECT_EQ(RunOnTerminal(folder_, {"list", "--ip", "127.0.0.1", "--port", sim_.port()}, {},
                          "Recorder password: ", kSimPassword, &shown, &answered),
            0)
      << shown;
  EXPECT_TRUE(answered) << shown;
  EXPECT_FALSE(Contains(shown, kSimPassword)) << shown;
  EXPECT_TRUE(Contains(shown, "Слот")) << shown;
}

// The table's headings are in the user's language, as the window's: the stored
// "Language", else English where the system's first language is English.
TEST_F(RecorderJobsTest, TheTableSpeaksTheUsersLanguage) {
  // Only the beginning of the heading line; the columns after the date are not checked here.
  const std::string russian = "Слот  Версия  Процессор  Дата";
  const std::string english = "Slot  Version  Processor  Date";
  struct Case {
    const char* name;
    const char* locale;
    const char* setting;  // "Language", nullptr for none
    std::string heading;
  };
  // The German case shows that the fallback is Russian, not English. The last two show that the
  // stored setting wins over the locale.
  const Case cases[] = {
      {"an English locale", "en_US.UTF-8", nullptr, english},
      {"a Russian locale", "ru_RU.UTF-8", nullptr, russian},
      {"another locale", "de_DE.UTF-8", nullptr, russian},
      {"Russian asked for under an English locale", "en_US.UTF-8", "ru", russian},
      {"English asked for", "C.UTF-8", "en", english},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The key is removed where a case names none, so that no case depends on what an earlier one
      // stored. The block ends before the run so that the file is written by then.
      QSettings settings(QString::fromStdString(folder_.path() + "/xdg/Kvarelo/BootKiv.conf"), QSettings::IniFormat);
      if (c.setting)
        settings.setValue("Language", c.setting);
      else
        settings.remove("Language");
    }
    ProgramRun run = Cli(Serial({"list"}), {std::string("LANG=") + c.locale});
    ASSERT_EQ(run.code, 0) << run.err;
    // rfind with position 0 can match only at the start, so this means "begins with". at(0) throws
    // on empty output, which fails the test instead of reading past the end.
    EXPECT_EQ(Lines(run.out).at(0).rfind(c.heading, 0), 0u) << run.out;
  }
}

// What a terminal shows once every carriage return and line end is carried
// out: its lines, without trailing blanks.
std::vector<std::string> Rendered(const std::string& shown) {
  // Example: "Wait\r    \rOk\n" gives "Ok", because the blanks overwrite the word first. Without
  // them, "Wait\rOk\n" would give "Okit", which is how a badly cleared line shows. Only carriage
  // return and line feed are carried out; any other control character counts as a printed one.
  std::vector<std::string> lines;
  std::vector<std::string> line;  // UTF-8 characters
  // Never greater than line.size(): it moves on by one per character and otherwise returns to 0.
  // So a character either replaces one that is there or is appended right at the end.
  size_t column = 0;
  auto end = [&] {
    std::string text;
    for (const std::string& c : line) text += c;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    lines.push_back(text);
    line.clear();
    column = 0;
  };
  for (size_t i = 0; i < shown.size();) {
    const char c = shown[i];
    if (c == '\r') {
      // Only the position goes back; the characters stay until others are written over them, as on
      // a terminal.
      column = 0;
      ++i;
      continue;
    }
    if (c == '\n') {
      end();
      ++i;
      continue;
    }
    // Takes the continuation bytes (0x80 to 0xBF) along with the first byte, so that a character
    // fills one column: "Ч" is the bytes D0 A7, so n becomes 2.
    size_t n = 1;
    while (i + n < shown.size() && (static_cast<unsigned char>(shown[i + n]) & 0xC0) == 0x80) ++n;
    if (column < line.size())
      line[column] = shown.substr(i, n);
    else
      line.push_back(shown.substr(i, n));
    ++column;
    i += n;
  }
  // Text after the last line end still stands on the terminal, so it counts as a line. Words that
  // were left there unblanked would be found this way.
  if (!line.empty()) end();
  return lines;
}

// One recorder on a terminal: standard error names each wait that has nothing
// else to show, in the user's language, on a line redrawn in place and blanked
// before anything else is printed, so that the terminal is left as without the
// words. --json shows none, nor does a pipe.
TEST_F(RecorderJobsTest, TheTerminalNamesEachWait) {
  const std::string file = PackFirmware(folder_, "new.tfw", 4000);
  struct Case {
    const char* name;
    const char* language;
    std::vector<std::string> args;
    std::vector<std::string> words;  // in the order shown
    std::string result;              // a line of what is left on the terminal
  };
  // The cases share one simulator and run in this order, so the erase and the write change the
  // list that later cases find. The erase carries --yes because nothing is typed in these runs.
  // Under "ru" the words for the waits are Russian, while "Writing " and the engine's result lines
  // stay English.
  const Case cases[] = {
      {"list in English",
       "en",
       Udp({"list"}),
       {"Connecting to 127.0.0.1:" + sim_.port() + "...", "Reading the firmware list..."},
       "Slot  Version  Processor"},
      {"list in Russian over a serial line",
       "ru",
       Serial({"list"}),
       {"Подключение к " + sim_.pty() + "...", "Чтение списка прошивок..."},
       "Слот  Версия  Процессор"},
      {"erase",
       "en",
       Udp({"erase", "3", "--yes"}),
       {"Reading the firmware list...", "Erasing slot 3...", "Verifying: reading the new list..."},
       "Firmware succesfully erased!"},
      {"write",
       "ru",
       Udp({"write", file}),
       {"Чтение списка прошивок...", "Writing ", "100 %", "Проверка: чтение нового списка..."},
       "New firmware file succesfully writed!"},
      {"boot",
       "ru",
       Serial({"boot", "1"}),
       {"Чтение списка прошивок...", "Запуск прошивки в слоте 1..."},
       "Firmware succesfully booted!"},
      {"reset", "en", Udp({"reset"}), {"Reading the firmware list...", "Restarting DSP1..."}, "Restart started"},
      {"--json", "en", Udp({"list", "--json"}), {}, "\"ok\":true"},
  };
  // Beginnings of the wait lines in both languages, none of which may be left at the end.
  // "Writing" is not among them, so a progress line that stays does not fail the test.
  const std::vector<std::string> anyWords = {"Connecting", "Reading the", "Подключение", "Чтение",
                                             "Verifying",  "Проверка",    "Erasing"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      QSettings settings(QString::fromStdString(folder_.path() + "/xdg/Kvarelo/BootKiv.conf"), QSettings::IniFormat);
      settings.setValue("Language", c.language);
    }
    std::string shown;
    // A prompt that never comes: nothing is typed.
    ASSERT_EQ(RunOnTerminal(folder_, c.args, {}, "\x01", "", &shown), 0) << shown;
    size_t at = 0;
    for (const std::string& words : c.words) {
      // The search goes on from the last hit, so the words must appear in the order listed. It
      // runs on the raw output, where text that was blanked later is still present.
      at = shown.find(words, at);
      ASSERT_NE(at, std::string::npos) << words << " in\n" << shown;
    }
    // The second view of the same output: here the blanking has been carried out, so the waits
    // must be gone and the result must be left.
    const std::vector<std::string> left = Rendered(shown);
    bool result = false;
    for (const std::string& line : left) {
      result = result || Contains(line, c.result);
      for (const std::string& words : anyWords) EXPECT_FALSE(Contains(line, words)) << line;
    }
    EXPECT_TRUE(result) << c.result << " in\n" << shown;
    // With --json the words may not appear even for a moment. The rendered lines would hide words
    // that were shown and then blanked, so the raw output is searched.
    if (c.words.empty()) {
      for (const std::string& words : anyWords) EXPECT_FALSE(Contains(shown, words)) << shown;
    }
  }
  // Through a pipe: not a word.
  const ProgramRun piped = Cli(Udp({"list"}));
  EXPECT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
}

TEST_F(RecorderJobsTest, AddressFromTheWindowSettings) {
  // Another loopback address, so that the stored address alone decides whether this simulator is
  // reached. The arguments below therefore name its port but give no --ip.
  Simulator other({"--listen", "127.0.0.2"});
  ASSERT_TRUE(other.ready());
  const std::vector<std::string> args = {"list", "--json", "--port", other.port(), "--password-file", passwordFile_};
  // No stored address: 127.0.0.1, where nothing answers on that port.
  ProgramRun unset = Cli(args);
  EXPECT_EQ(unset.code, 1) << unset.out;

  {
    // In a block of its own, so that the settings are on disk before the next run reads them.
    QSettings settings(QString::fromStdString(folder_.path() + "/xdg/Kvarelo/BootKiv.conf"), QSettings::IniFormat);
    settings.setValue("RemoteIp", QVariant(uint{0x7F000002}));  // 127.0.0.2
  }
  ProgramRun stored = Cli(args);
  ASSERT_EQ(stored.code, 0) << stored.err;
  EXPECT_GE(ParseJson(stored.out)["firmwares"].toArray().size(), 1);
}

TEST_F(RecorderJobsTest, NoRecorderEndsWithinTheBound) {
  // A port that nobody serves: bound here and never read.
  int quiet = socket(AF_INET, SOCK_DGRAM, 0);
  // The port stays zero, which makes the kernel choose a free one at bind; getsockname then tells
  // which. The socket must stay open during the runs: with nobody bound there, the system could
  // report the port as unreachable at once, and the wait for a silent recorder would not be
  // tested.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(quiet, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  getsockname(quiet, reinterpret_cast<sockaddr*>(&a), &length);
  const std::string port = std::to_string(ntohs(a.sin_port));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string expected;  // in the error output
  };
  const std::vector<Case> cases = {
      {"silent UDP port",
       {"list", "--ip", "127.0.0.1", "--port", port, "--password-file", passwordFile_},
       {},
       "no recorder answered at 127.0.0.1:" + port},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = Cli(c.args, c.env);
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, c.expected)) << run.err;
    // An upper bound on the whole run: the program has to give up by itself when no answer comes.
    EXPECT_LT(run.seconds, 15.0);
    EXPECT_EQ(run.out, "");
  }
  close(quiet);
}

// A serial port that does not open says which device was tried and why, in
// words, with the system's reason and a code of its own, before anything is sent.
TEST_F(RecorderJobsTest, SerialPortsThatDoNotOpenSayWhy) {
  // Held as another program holds it: open and locked.
  const int holder = ::open(sim_.pty().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  // The lock lasts as long as this descriptor is open, so it is closed only after the loop. The
  // program can still open the device, but its own attempt to lock fails with "Resource
  // temporarily unavailable".
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  // root opens every device: the permission case runs in a user namespace, where it is nobody.
  const bool root = ::geteuid() == 0;
  // Tries once whether this system lets a user namespace be made at all. A user other than root
  // needs none, and the command is then not run.
  const bool canBeNobody = !root || std::system("/usr/bin/unshare -U true >/dev/null 2>&1") == 0;
  // A terminal with every permission taken away.
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  // The path of the slave side, which the program will be told to open.
  const std::string other = name;
  const std::string folder = folder_.path();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string text;
    const char* code;
    std::vector<std::string> wrapper;
  };
  // No case gives a password, so the port must be refused before one is needed. /dev/null opens
  // but fails the terminal calls, while a folder already fails to open; both end in the same code,
  // with different system reasons. For --com the message names both the port and the device it
  // stands for.
  std::vector<Case> cases = {
      {"a missing device",
       {"list", "--serial", "/nonexistent/tty"},
       {},
       "cannot open /nonexistent/tty: it does not exist (No such file or directory)",
       "serial-missing",
       {}},
      {"a port whose device is missing",
       {"erase", "1", "--com", "7"},
       {"BOOTKIV_COM7=/nonexistent/tty"},
       "cannot open COM7 (/nonexistent/tty): it does not exist (No such file or directory)",
       "serial-missing",
       {}},
      {"a port held by another program",
       {"list", "--serial", sim_.pty()},
       {},
       "cannot open " + sim_.pty() + ": it is in use by another program (Resource temporarily unavailable)",
       "serial-in-use",
       {}},
      {"/dev/null",
       {"list", "--serial", "/dev/null"},
       {},
       "cannot open /dev/null: it is not a serial device (Inappropriate ioctl for device)",
       "serial-not-serial",
       {}},
      {"a regular file",
       {"boot", "1", "--serial", passwordFile_},
       {},
       "cannot open " + passwordFile_ + ": it is not a serial device (Inappropriate ioctl for device)",
       "serial-not-serial",
       {}},
      {"a folder",
       {"list", "--serial", folder},
       {},
       "cannot open " + folder + ": it is not a serial device (Is a directory)",
       "serial-not-serial",
       {}},
  };
  // Added last and only where it can be made to fail: root would open the device in spite of its
  // mode.
  if (canBeNobody) {
    cases.push_back(
        {"a device this user may not open",
         {"list", "--serial", other},
         {},
         "cannot open " + other + ": permission denied (is this user in the dialout group?) (Permission denied)",
         "serial-permission",
         root ? std::vector<std::string>{"/usr/bin/unshare", "-U"} : std::vector<std::string>{}});
  } else {
    std::printf("skipped the permission case: this system makes no user namespace\n");
  }
  // Takes the rights from the owner too, as the owner may be the very user running the test. The
  // descriptors from openpty keep working, because permissions are checked only on opening.
  ASSERT_EQ(::chmod(other.c_str(), 0), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in every round, also to an empty list, so that the wrapper of one case does not carry
    // over to the next.
    wrapper_ = c.wrapper;
    ProgramRun run = Cli(c.args, c.env);
    EXPECT_EQ(run.code, 1) << run.err;
    // Only the last line is compared; others may come before it.
    EXPECT_EQ(Lines(run.err).back(), "bootkiv-cli " + c.args[0] + ": " + c.text) << run.err;
    EXPECT_EQ(run.out, "");
    // The same failure once more with --json: the message must be the same text without the
    // program's prefix, and the code tells scripts the cause.
    std::vector<std::string> json = c.args;
    json.push_back("--json");
    run = Cli(json, c.env);
    EXPECT_EQ(run.code, 1) << run.err;
    const QJsonObject result = ParseJson(run.out);
    EXPECT_EQ(result["error"].toString().toStdString(), c.code);
    EXPECT_EQ(result["message"].toString().toStdString(), c.text);
    EXPECT_LT(run.seconds, 5.0);
  }
  wrapper_.clear();
  ::close(holder);
  ::close(slave);
  ::close(master);
}

TEST_F(RecorderJobsTest, UsageErrors) {
  const std::string udpPort = sim_.port();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* expected;  // in the error output
  };
  // One newline at the end is dropped, then exactly six characters must remain. "12345\n" leaves
  // 5, "1234567" has 7, and "123456\n\n" leaves 7 because the second newline counts as a
  // character.
  const std::string shortPassword = folder_.Write("short", "12345\n");
  const std::string longPassword = folder_.Write("long", "1234567");
  const std::string twoNewlines = folder_.Write("two", "123456\n\n");
  // The password cases name the port of the running simulator, so a password that was wrongly let
  // through would reach a recorder and end in something other than a usage error.
  const std::vector<Case> cases = {
      {"erase without a slot", {"erase", "--com", "1"}, {}, "SLOT is missing"},
      {"slot out of range", {"boot", "8", "--com", "1"}, {}, "SLOT: must be a number from 0 to 7, not '8'"},
      {"slot not a number", {"erase", "x", "--com", "1"}, {}, "SLOT: must be a number"},
      {"two slots", {"erase", "1", "2", "--com", "1"}, {}, "unexpected argument '2'"},
      {"list with a slot", {"list", "1", "--com", "1"}, {}, "unexpected argument '1'"},
      {"password on the command line", {"list", "--password", "123456"}, {}, "the password is not taken"},
      {"unknown option", {"list", "--bogus"}, {}, "unknown option '--bogus'"},
      {"option without its value", {"list", "--ip"}, {}, "--ip: 1 required A.B.C.D missing"},
      {"bad address", {"list", "--ip", "127.0.0", "--password-file", passwordFile_}, {}, "--ip: must be an address"},
      {"port zero", {"list", "--port", "0", "--password-file", passwordFile_}, {}, "--port: must be a number"},
      {"port too large", {"list", "--port", "65536", "--password-file", passwordFile_}, {}, "--port: must be a number"},
      {"com and serial", {"list", "--com", "1", "--serial", "/dev/null"}, {}, "exclude each other"},
      {"ip with com", {"list", "--com", "1", "--ip", "127.0.0.1"}, {}, "not with --com or --serial"},
      {"com out of range", {"list", "--com", "10000"}, {}, "--com: must be a number"},
      {"five-character password file",
       {"list", "--port", udpPort, "--password-file", shortPassword},
       {},
       "exactly 6 characters"},
      {"seven-character password file",
       {"list", "--port", udpPort, "--password-file", longPassword},
       {},
       "exactly 6 characters"},
      {"only one newline is dropped",
       {"list", "--port", udpPort, "--password-file", twoNewlines},
       {},
       "exactly 6 characters"},
      {"missing password file",
       {"list", "--port", udpPort, "--password-file", folder_.path() + "/none"},
       {},
       "cannot read the password file"},
      {"seven-character environment password",
       {"list", "--port", udpPort},
       {"BOOTKIV_PASSWORD=1234567"},
       "exactly 6 characters"},
      {"no password and no terminal", {"list", "--port", udpPort}, {}, "no password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = Cli(c.args, c.env);
    // Exit code 2 means that the command line or the password was unusable; a job that failed at
    // the recorder or the port ends with 1.
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_TRUE(Contains(run.err, c.expected)) << run.err;
    EXPECT_EQ(run.out, "");
    // Refused before any session: no engine line, no wait.
    EXPECT_LT(run.seconds, 2.0);
  }

  ProgramRun top = Cli({"frobnicate"});
  EXPECT_EQ(top.code, 2);
  // Help needs neither an address nor a password, ends with 0 and goes to standard output.
  ProgramRun help = Cli({"reset", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(Contains(help.out, "no failure followed within 1 s")) << help.out;
  EXPECT_TRUE(Contains(help.out, "BOOTKIV_PASSWORD")) << help.out;
}

}  // namespace
