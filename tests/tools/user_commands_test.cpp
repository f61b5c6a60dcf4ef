// bootkiv-cli list, erase, boot and reset, run as programs against the
// simulated recorder over loopback UDP and over a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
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

namespace {

using Clock = std::chrono::steady_clock;

// Every run of the command ends within about 10 s; the slack is for loaded machines.
constexpr int kRunLimitMs = 30000;
constexpr const char* kSimPassword = "123456";  // the simulator's default

struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
  double seconds = 0;
};

bool Contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// A private folder, removed with its contents.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/bootkiv-tools-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "";
  }
  ~TempFolder() {
    std::string command = "rm -rf '" + path_ + "'";
    int ignored = std::system(command.c_str());
    (void)ignored;
  }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& content) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::string path_;
};

// Runs a program in a session of its own (so it has no terminal to prompt on),
// with env entries "NAME=VALUE" set and "-NAME" removed, killing it after limitMs.
ProgramRun Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int limitMs = kRunLimitMs) {
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) return {};
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    for (const std::string& e : env) {
      if (e[0] == '-') {
        unsetenv(e.c_str() + 1);
      } else {
        size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  ProgramRun run;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (elapsed >= limitMs && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (poll(fds, 2, 100) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The simulated recorder, started on a free UDP port and a new pseudo-terminal,
// its --verbose log kept in a file.
class Simulator {
 public:
  explicit Simulator(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {BOOTKIV_SIM, "--port", "0", "--serial-pty", "--verbose"};
    args.insert(args.end(), extra.begin(), extra.end());
    logPath_ = folder_.path() + "/sim.log";
    int outPipe[2];
    if (pipe2(outPipe, O_CLOEXEC)) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(outPipe[1], STDOUT_FILENO);
      int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, STDERR_FILENO);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(outPipe[1]);
    out_ = fdopen(outPipe[0], "r");
    char line[512];
    // It prints its addresses once it is ready.
    while ((port_.empty() || pty_.empty()) && std::fgets(line, sizeof line, out_)) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (text.rfind("udp ", 0) == 0) port_ = text.substr(text.rfind(':') + 1);
      if (text.rfind("pty ", 0) == 0) pty_ = text.substr(4);
    }
  }
  ~Simulator() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  bool ready() const { return !port_.empty() && !pty_.empty(); }
  const std::string& port() const { return port_; }
  const std::string& pty() const { return pty_; }
  std::string Log() const {
    std::ifstream in(logPath_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  TempFolder folder_;
  std::string logPath_;
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string port_;
  std::string pty_;
};

class UserCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ready()) << "the simulator did not start";
    passwordFile_ = folder_.Write("password", std::string(kSimPassword) + "\n");
  }

  // bootkiv-cli with the given arguments, its settings in this test's folder
  // and no password in its environment unless env sets one.
  ProgramRun Cli(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), BOOTKIV_CLI);
    env.insert(env.begin(),
               {"XDG_CONFIG_HOME=" + folder_.path() + "/xdg", "HOME=" + folder_.path(), "-BOOTKIV_PASSWORD"});
    // A sanitizer's report must never pass for exit status 1.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* old = std::getenv(name);
      env.push_back(std::string(name) + "=" + (old ? std::string(old) + ":" : "") + "exitcode=86");
    }
    return Spawn(args, env);
  }
  std::vector<std::string> Udp(std::vector<std::string> args, std::string port = "") {
    for (const char* a : {"--ip", "127.0.0.1", "--port"}) args.push_back(a);
    args.push_back(port.empty() ? sim_.port() : port);
    args.push_back("--password-file");
    args.push_back(passwordFile_);
    return args;
  }
  std::vector<std::string> Serial(std::vector<std::string> args) {
    args.push_back("--serial");
    args.push_back(sim_.pty());
    return args;
  }

  TempFolder folder_;
  Simulator sim_;
  std::string passwordFile_;
};

QJsonObject ParseJson(const std::string& text) {
  QJsonParseError error{};
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
  EXPECT_TRUE(doc.isObject()) << text;
  return doc.object();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

QString Str(const QJsonValue& v) { return v.isNull() ? QString() : v.toString(); }

// The text table holds the JSON list, row by row: each value under its heading,
// left-aligned with it, or for the slot and the size right-aligned with it.
// Positions count characters, not UTF-8 bytes.
void ExpectTableMatches(const std::string& table, const QJsonArray& firmwares) {
  std::vector<std::string> lines = Lines(table);
  // One heading line plus one line per record, so three records make four lines. The loops below
  // index lines by record number and rely on this. A failed ASSERT leaves only this function, and
  // the calling test goes on.
  ASSERT_EQ(lines.size(), static_cast<size_t>(firmwares.size()) + 1) << table;
  const QString header = QString::fromStdString(lines[0]);
  // The value functions are lambdas without captures, which is what lets them convert to plain
  // function pointers.
  struct Column {
    const char* heading;
    bool right;
    QString (*value)(const QJsonObject&);
  };
  // The order must be that of the printed headings, since each search starts where the last
  // heading ended. That is also what tells "Дата" from "Дата записи": the first search stops at
  // the earlier heading, the next begins past it. The size goes through a 64-bit variant because
  // toInt falls back to 0 for a number beyond the range of int.
  const Column columns[] = {
      {"Слот", true, [](const QJsonObject& r) { return QString::number(r["slot"].toInt()); }},
      {"Версия", false, [](const QJsonObject& r) { return Str(r["version"]); }},
      {"Процессор", false, [](const QJsonObject& r) { return Str(r["system"]); }},
      {"Дата", false, [](const QJsonObject& r) { return Str(r["date"]); }},
      {"Дата записи", false, [](const QJsonObject& r) { return Str(r["wdate"]); }},
      {"Размер", true, [](const QJsonObject& r) { return QString::number(r["size"].toVariant().toULongLong()); }},
      {"Программа", false, [](const QJsonObject& r) { return Str(r["program"]); }},
  };
  int from = 0;
  for (const Column& c : columns) {
    const QString heading = QString::fromUtf8(c.heading);
    const int at = header.indexOf(heading, from);
    ASSERT_GE(at, 0) << c.heading << " in " << lines[0];
    // The end of this heading serves twice: as the start of the next search and as the right edge
    // for right-aligned values.
    from = at + heading.size();
    for (int i = 0; i < firmwares.size(); ++i) {
      SCOPED_TRACE(std::string(c.heading) + ", row " + std::to_string(i));
      const QString row = QString::fromStdString(lines[static_cast<size_t>(i) + 1]);
      const QString value = c.value(firmwares[i].toObject());
      // With "Слот" at position 0, from is 4, so the one-digit slot "0" must stand at 4 - 1 = 3. A
      // left-aligned value starts where its heading does.
      const int start = c.right ? from - value.size() : at;
      EXPECT_EQ(row.mid(start, value.size()), value) << table;
      // Two blanks must separate a value from whatever stands before it. The comparison above
      // covers only the value's own length, so this is also what catches a cell that runs on into
      // the next column. A value at position 0 has nothing before it.
      if (start > 0) {
        EXPECT_EQ(row.mid(start - 2, 2), QStringLiteral("  ")) << table;
      }
    }
  }
}

TEST_F(UserCommandsTest, ListOverUdpAsTextAndJson) {
  ProgramRun json = Cli(Udp({"list", "--json"}));
  ASSERT_EQ(json.code, 0) << json.err;
  QJsonObject o = ParseJson(json.out);
  EXPECT_TRUE(o["ok"].toBool());
  QJsonArray firmwares = o["firmwares"].toArray();
  // At least two records, so that the row order and the alignment are tried on more than a single
  // line.
  ASSERT_GE(firmwares.size(), 2) << json.out;
  for (const QJsonValue& v : firmwares) {
    QJsonObject r = v.toObject();
    // Each record's named columns come from its tags.
    QJsonObject tags = r["tags"].toObject();
    EXPECT_EQ(Str(r["system"]), Str(tags["SYSTEM"]));
    EXPECT_EQ(Str(r["program"]), Str(tags["PROGRAM"]));
    // exactMatch takes the whole string: "2.1.5" passes, while "2.1" or a version with text after
    // it does not.
    EXPECT_TRUE(QRegExp("\\d+\\.\\d+\\.\\d+").exactMatch(r["version"].toString())) << json.out;
  }

  ProgramRun text = Cli(Udp({"list"}));
  ASSERT_EQ(text.code, 0) << text.err;
  // Without --verbose a successful list leaves the error output empty.
  EXPECT_EQ(text.err, "");
  ExpectTableMatches(text.out, firmwares);
}

TEST_F(UserCommandsTest, ListOverSerialMatchesTheNetworkList) {
  ProgramRun serial = Cli(Serial({"list", "--json"}));
  ASSERT_EQ(serial.code, 0) << serial.err;
  ProgramRun network = Cli(Udp({"list", "--json"}));
  ASSERT_EQ(network.code, 0) << network.err;
  EXPECT_EQ(serial.out, network.out);

  ProgramRun text = Cli(Serial({"list"}));
  ASSERT_EQ(text.code, 0) << text.err;
  ExpectTableMatches(text.out, ParseJson(serial.out)["firmwares"].toArray());
}

TEST_F(UserCommandsTest, EraseRemovesTheSlotFromTheNextList) {
  ProgramRun before = Cli(Udp({"list", "--json"}));
  ASSERT_EQ(before.code, 0) << before.err;
  QJsonArray old = ParseJson(before.out)["firmwares"].toArray();
  // One record is erased here and a second one at the end, both as slot 0, so two are the least
  // that this test can work with.
  ASSERT_GE(old.size(), 2);

  ProgramRun erase = Cli(Udp({"erase", "0", "--json"}));
  ASSERT_EQ(erase.code, 0) << erase.err;
  QJsonObject o = ParseJson(erase.out);
  EXPECT_TRUE(o["ok"].toBool());
  EXPECT_EQ(o["message"].toString(), "Firmware succesfully erased!");
  QJsonArray now = o["firmwares"].toArray();
  ASSERT_EQ(now.size(), old.size() - 1) << erase.out;
  // The erased record is recognised by its tags, not by its slot: the second erase below expects
  // slot 0 to name a record again.
  for (const QJsonValue& v : now) EXPECT_NE(v.toObject()["tags"], old[0].toObject()["tags"]) << erase.out;

  // The recorder keeps it so: a new session over the serial link sees the same list.
  ProgramRun after = Cli(Serial({"list", "--json"}));
  ASSERT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(ParseJson(after.out)["firmwares"].toArray(), now);

  ProgramRun text = Cli(Serial({"erase", "0"}));
  ASSERT_EQ(text.code, 0) << text.err;
  std::vector<std::string> lines = Lines(text.out);
  ASSERT_GE(lines.size(), 2u) << text.out;
  EXPECT_EQ(lines[0], "Firmware succesfully erased!");
  // This erase takes one more record away. If the list in now had 2, one row is left, and with the
  // message and the heading that makes 3 lines, which is 2 + 1.
  EXPECT_EQ(lines.size(), static_cast<size_t>(now.size()) + 1) << text.out;  // the message, the heading, the rest
}

TEST_F(UserCommandsTest, BootOverBothLinks) {
  ProgramRun boot = Cli(Udp({"boot", "1"}));
  EXPECT_EQ(boot.code, 0) << boot.err;
  EXPECT_EQ(boot.out, "Firmware succesfully booted!\n");
  ProgramRun serial = Cli(Serial({"boot", "0", "--json"}));
  EXPECT_EQ(serial.code, 0) << serial.err;
  QJsonObject o = ParseJson(serial.out);
  EXPECT_TRUE(o["ok"].toBool());
  EXPECT_EQ(o["message"].toString(), "Firmware succesfully booted!");
  // An erase answers with the new list; a boot answers with the message alone.
  EXPECT_FALSE(o.contains("firmwares"));
  // The success message is the same for every slot, so only the log shows that the right slot
  // number arrived, and over which link.
  const std::string log = sim_.Log();
  EXPECT_TRUE(Contains(log, "udp: boot record 1 (slot 1), booted")) << log;
  EXPECT_TRUE(Contains(log, "serial: boot record 0 (slot 0), booted")) << log;
}

TEST_F(UserCommandsTest, RecorderRefusalsEndWithTheEnginesLine) {
  Simulator refusing({"--refuse-boot", "42"});
  ASSERT_TRUE(refusing.ready());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"boot of a record not in the list", Udp({"boot", "7"}), "Error firmware boot: error 1!"},
      {"erase of a record not in the list (no answer)", Serial({"erase", "7"}), "Error erasing firmware!"},
      {"boot refused", Udp({"boot", "0"}, refusing.port()), "Error firmware boot: error 42!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = Cli(c.args);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, std::string("bootkiv-cli ") + c.args[0] + ": " + c.line + "\n");
    EXPECT_EQ(run.out, "");
  }
  ProgramRun json = Cli(Udp({"boot", "0", "--json"}, refusing.port()));
  EXPECT_EQ(json.code, 1);
  QJsonObject o = ParseJson(json.out);
  EXPECT_FALSE(o["ok"].toBool());
  EXPECT_EQ(o["command"].toString(), "boot");
  EXPECT_EQ(o["error"].toString(), "Error firmware boot: error 42!");
}

TEST_F(UserCommandsTest, ResetSendsTheRestartOverBothLinks) {
  ProgramRun reset = Cli(Udp({"reset", "--json"}));
  EXPECT_EQ(reset.code, 0) << reset.err;
  QJsonObject o = ParseJson(reset.out);
  EXPECT_TRUE(o["ok"].toBool());
  EXPECT_TRUE(o["restartStarted"].toBool());
  EXPECT_EQ(o["message"].toString(), "Resetting DSP1...");
  // A restart gets no answer, so the command's own output cannot prove that it arrived. The
  // simulator's log does.
  EXPECT_TRUE(Contains(sim_.Log(), "udp: DSP1 restart, accepted")) << sim_.Log();

  ProgramRun serial = Cli(Serial({"reset"}));
  EXPECT_EQ(serial.code, 0) << serial.err;
  EXPECT_EQ(serial.out, "Resetting DSP1...\nRestart started; the recorder does not answer a restart.\n");
  EXPECT_TRUE(Contains(sim_.Log(), "serial: DSP1 restart, accepted")) << sim_.Log();
}

TEST_F(UserCommandsTest, LoginSecretsFromTheWindowSettings) {
  const std::string seed = "12345";  // 0x00003039
  const std::string pattern = "00112233445566778899aabbccddeeff";
  const std::string secrets = folder_.Write("secrets", "00003039\n" + pattern + "\n");
  Simulator site({"--secrets-file", secrets});
  ASSERT_TRUE(site.ready());
  {
    QSettings settings(QString::fromStdString(folder_.path() + "/xdg/Kvarelo/BootKiv.conf"), QSettings::IniFormat);
    settings.setValue("LoginSeed", QString::fromStdString(seed));
    settings.setValue("RestartPattern", QString::fromStdString(pattern));
  }
  // The site's recorder logs in and takes the restart; one with the built-in secrets refuses the login.
  ProgramRun reset = Cli(Udp({"reset"}, site.port()));
  EXPECT_EQ(reset.code, 0) << reset.err;
  EXPECT_TRUE(Contains(site.Log(), "udp: DSP1 restart, accepted")) << site.Log();
  ProgramRun other = Cli(Udp({"list"}));
  EXPECT_EQ(other.code, 1) << other.out;
  EXPECT_TRUE(Contains(other.err, "the login did not complete")) << other.err;
}

TEST_F(UserCommandsTest, PasswordFromTheEnvironmentAndNeverPrinted) {
  std::vector<std::string> args = {"list", "--verbose", "--ip", "127.0.0.1", "--port", sim_.port()};
  ProgramRun good = Cli(args, {std::string("BOOTKIV_PASSWORD=") + kSimPassword});
  ASSERT_EQ(good.code, 0) << good.err;
  EXPECT_TRUE(Contains(good.err, "@RENEW_LIST")) << good.err;  // --verbose shows the engine's lines
  EXPECT_TRUE(Contains(good.err, "Firmwares list successfully readed!")) << good.err;
  EXPECT_FALSE(Contains(good.out + good.err, kSimPassword));

  // A wrong password: the recorder does not complete the login and the engine closes the session.
  ProgramRun wrong = Cli(args, {"BOOTKIV_PASSWORD=654321"});
  EXPECT_EQ(wrong.code, 1) << wrong.err;
  EXPECT_TRUE(Contains(wrong.err, "bootkiv-cli list: ")) << wrong.err;
  EXPECT_TRUE(Contains(wrong.err, "@DISCONNECTED")) << wrong.err;
  EXPECT_FALSE(Contains(wrong.out + wrong.err, "654321"));
  EXPECT_EQ(wrong.out, "");

  ProgramRun wrongJson =
      Cli({"list", "--json", "--ip", "127.0.0.1", "--port", sim_.port()}, {"BOOTKIV_PASSWORD=654321"});
  EXPECT_EQ(wrongJson.code, 1);
  QJsonObject o = ParseJson(wrongJson.out);
  EXPECT_FALSE(o["ok"].toBool());
  EXPECT_FALSE(o["error"].toString().isEmpty());
}

TEST_F(UserCommandsTest, PromptsOnTheTerminalWithoutEcho) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("XDG_CONFIG_HOME", (folder_.path() + "/xdg").c_str(), 1);
    unsetenv("BOOTKIV_PASSWORD");
    execl(BOOTKIV_CLI, BOOTKIV_CLI, "list", "--ip", "127.0.0.1", "--port", sim_.port().c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Everything the terminal shows: the prompt, then (echo off) only the line end and the table.
  std::string shown;
  bool answered = false;
  auto start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(kRunLimitMs)) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buf[1024];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has ended
    shown.append(buf, static_cast<size_t>(n));
    if (!answered && Contains(shown, "Recorder password: ")) {
      const std::string typed = std::string(kSimPassword) + "\n";
      ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
      answered = true;
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_TRUE(answered) << shown;
  EXPECT_FALSE(Contains(shown, kSimPassword)) << shown;
  EXPECT_TRUE(Contains(shown, "Слот")) << shown;
}

TEST_F(UserCommandsTest, AddressFromTheWindowSettings) {
  Simulator other({"--listen", "127.0.0.2"});
  ASSERT_TRUE(other.ready());
  const std::vector<std::string> args = {"list", "--json", "--port", other.port(), "--password-file", passwordFile_};
  // No stored address: 127.0.0.1, where nothing answers on that port.
  ProgramRun unset = Cli(args);
  EXPECT_EQ(unset.code, 1) << unset.out;

  {
    QSettings settings(QString::fromStdString(folder_.path() + "/xdg/Kvarelo/BootKiv.conf"), QSettings::IniFormat);
    // The address is stored as one number, first part in the highest byte: 0x7F is 127, then 0, 0
    // and 2.
    settings.setValue("RemoteIp", QVariant(uint{0x7F000002}));  // 127.0.0.2
  }
  ProgramRun stored = Cli(args);
  ASSERT_EQ(stored.code, 0) << stored.err;
  EXPECT_GE(ParseJson(stored.out)["firmwares"].toArray().size(), 1);
}

TEST_F(UserCommandsTest, NoRecorderEndsWithinTheBound) {
  // A port that nobody serves: bound here and never read.
  int quiet = socket(AF_INET, SOCK_DGRAM, 0);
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
    const char* expected;  // in the error output
  };
  const std::vector<Case> cases = {
      {"silent UDP port", {"list", "--ip", "127.0.0.1", "--port", port, "--password-file", passwordFile_}, {}, "login"},
      {"COM port that does not open",
       {"erase", "1", "--com", "7"},
       {"BOOTKIV_COM7=/nonexistent/tty"},
       "Error open COM7"},
      {"serial path that is not a tty", {"list", "--serial", passwordFile_}, {}, "Error open COM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = Cli(c.args, c.env);
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, c.expected)) << run.err;
    EXPECT_LT(run.seconds, 15.0);
    EXPECT_EQ(run.out, "");
  }
  close(quiet);
}

TEST_F(UserCommandsTest, UsageErrors) {
  const std::string udpPort = sim_.port();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* expected;  // in the error output
  };
  const std::string shortPassword = folder_.Write("short", "12345\n");
  const std::string longPassword = folder_.Write("long", "1234567");
  const std::string twoNewlines = folder_.Write("two", "123456\n\n");
  const std::vector<Case> cases = {
      {"erase without a slot", {"erase", "--com", "1"}, {}, "SLOT is missing"},
      {"slot out of range", {"boot", "8", "--com", "1"}, {}, "SLOT must be a number from 0 to 7"},
      {"slot not a number", {"erase", "x", "--com", "1"}, {}, "SLOT must be a number"},
      {"two slots", {"erase", "1", "2", "--com", "1"}, {}, "unexpected argument '2'"},
      {"list with a slot", {"list", "1", "--com", "1"}, {}, "unexpected argument '1'"},
      {"unknown option", {"list", "--password", "123456"}, {}, "unknown option"},
      {"option without its value", {"list", "--ip"}, {}, "unknown option or missing value: '--ip'"},
      {"bad address", {"list", "--ip", "127.0.0", "--password-file", passwordFile_}, {}, "--ip needs an address"},
      {"port zero", {"list", "--port", "0", "--password-file", passwordFile_}, {}, "--port needs a number"},
      {"port too large", {"list", "--port", "65536", "--password-file", passwordFile_}, {}, "--port needs a number"},
      {"com and serial", {"list", "--com", "1", "--serial", "/dev/null"}, {}, "exclude each other"},
      {"ip with com", {"list", "--com", "1", "--ip", "127.0.0.1"}, {}, "not with --com or --serial"},
      {"com out of range", {"list", "--com", "10000"}, {}, "--com needs a number"},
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
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_TRUE(Contains(run.err, c.expected)) << run.err;
    EXPECT_EQ(run.out, "");
    // Refused before any session: no engine line, no wait.
    EXPECT_LT(run.seconds, 2.0);
  }

  ProgramRun top = Cli({"frobnicate"});
  EXPECT_EQ(top.code, 2);
  ProgramRun help = Cli({"reset", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(Contains(help.out, "no failure followed within 1 s")) << help.out;
  EXPECT_TRUE(Contains(help.out, "BOOTKIV_PASSWORD")) << help.out;
}

}  // namespace
