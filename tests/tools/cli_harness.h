// Running bootkiv-cli and bootkiv-sim as programs: a private folder, a child
// process with its output captured and a time limit, the simulated recorder on
// a free UDP port and a new pseudo-terminal, and a fixture that points the
// command line at it. Shared by the suites of tests/tools.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace clitest {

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

inline bool Contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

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
// with env entries "NAME=VALUE" set and "-NAME" removed, killing it after
// limitMs. With when set, act is called with the child's process id once the
// standard error output holds that text.
inline ProgramRun SpawnActing(const std::vector<std::string>& args, const std::vector<std::string>& env, int limitMs,
                              const std::string& when, const std::function<void(pid_t)>& act) {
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
  bool acted = false;
  while (open > 0) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (elapsed >= limitMs && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (!when.empty() && !acted && Contains(run.err, when)) {
      act(pid);
      acted = true;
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

// As SpawnActing; with interrupt set, SIGINT is sent once the standard error
// output holds that text.
inline ProgramRun Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        int limitMs = kRunLimitMs, const std::string& interrupt = "") {
  return SpawnActing(args, env, limitMs, interrupt, [](pid_t pid) { kill(pid, SIGINT); });
}

// A program started with args, its standard output read line by line (the
// simulator prints its addresses there once it is ready), its standard error
// to errPath unless that is empty; stopped with SIGTERM when destroyed.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& args, const std::string& errPath) {
    int outPipe[2];
    if (pipe2(outPipe, O_CLOEXEC)) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(outPipe[1], STDOUT_FILENO);
      if (!errPath.empty()) {
        int log = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, STDERR_FILENO);
      }
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(outPipe[1]);
    out_ = fdopen(outPipe[0], "r");
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of its standard output without its end; nothing at the end.
  std::optional<std::string> NextLine() {
    char line[512];
    if (!out_ || !std::fgets(line, sizeof line, out_)) return std::nullopt;
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// The simulated recorder, started on a free UDP port and a new pseudo-terminal,
// its --verbose log kept in a file.
class Simulator {
 public:
  explicit Simulator(std::vector<std::string> extra = {}) : logPath_(folder_.path() + "/sim.log") {
    std::vector<std::string> args = {BOOTKIV_SIM, "--port", "0", "--serial-pty", "--verbose"};
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = std::make_unique<ChildProcess>(args, logPath_);
    // It prints its addresses once it is ready.
    while (port_.empty() || pty_.empty()) {
      const std::optional<std::string> text = process_->NextLine();
      if (!text) break;
      if (text->rfind("udp ", 0) == 0) port_ = text->substr(text->rfind(':') + 1);
      if (text->rfind("pty ", 0) == 0) pty_ = text->substr(4);
    }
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
  std::unique_ptr<ChildProcess> process_;  // stopped before the folder goes
  std::string port_;
  std::string pty_;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ready()) << "the simulator did not start";
    passwordFile_ = folder_.Write("password", std::string(kSimPassword) + "\n");
    ::chmod(passwordFile_.c_str(), 0600);  // as a password file should be: no warning
  }

  // bootkiv-cli with the given arguments, its settings in this test's folder
  // and no password in its environment unless env sets one.
  ProgramRun Cli(std::vector<std::string> args, std::vector<std::string> env = {}, int limitMs = kRunLimitMs,
                 const std::string& interrupt = "") {
    return CliActing(std::move(args), std::move(env), limitMs, interrupt, [](pid_t pid) { kill(pid, SIGINT); });
  }
  // As Cli, with act called once the standard error output holds when.
  ProgramRun CliActing(std::vector<std::string> args, std::vector<std::string> env, int limitMs,
                       const std::string& when, const std::function<void(pid_t)>& act) {
    args.insert(args.begin(), BOOTKIV_CLI);
    args.insert(args.begin(), wrapper_.begin(), wrapper_.end());
    // The recorders' locks of this test's runs alone.
    ::mkdir(RuntimeDir().c_str(), 0700);
    // A locale that is not English: the table's headings are the Russian ones,
    // whatever the locale the tests run in.
    env.insert(env.begin(), {"XDG_CONFIG_HOME=" + folder_.path() + "/xdg", "HOME=" + folder_.path(),
                             "XDG_RUNTIME_DIR=" + RuntimeDir(), "-BOOTKIV_PASSWORD", "-LANGUAGE", "-LC_ALL",
                             "-LC_MESSAGES", "LANG=C.UTF-8"});
    // A sanitizer's report must never pass for exit status 1.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* old = std::getenv(name);
      env.push_back(std::string(name) + "=" + (old ? std::string(old) + ":" : "") + "exitcode=86");
    }
    return SpawnActing(args, env, limitMs, when, act);
  }
  std::string RuntimeDir() const { return folder_.path() + "/run"; }
  // A program that bootkiv-cli runs under, with its arguments ("prlimit ...").
  std::vector<std::string> wrapper_;

  std::vector<std::string> Udp(std::vector<std::string> args, std::string port = "") {
    for (const char* a : {"--ip", "127.0.0.1", "--port"}) args.push_back(a);
    args.push_back(port.empty() ? sim_.port() : port);
    args.push_back("--password-file");
    args.push_back(passwordFile_);
    return args;
  }
  std::vector<std::string> Serial(std::vector<std::string> args, std::string pty = "") {
    args.push_back("--serial");
    args.push_back(pty.empty() ? sim_.pty() : pty);
    return args;
  }

  TempFolder folder_;
  Simulator sim_;
  std::string passwordFile_;
};

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every line of --json's output, each one JSON object.
inline std::vector<QJsonObject> JsonRecords(const std::string& text) {
  std::vector<QJsonObject> records;
  for (const std::string& line : Lines(text)) {
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    EXPECT_TRUE(doc.isObject()) << line;
    records.push_back(doc.object());
  }
  return records;
}

// The result record of --json's output: its last line, and its only one of
// type "result".
inline QJsonObject ParseJson(const std::string& text) {
  std::vector<QJsonObject> records = JsonRecords(text);
  EXPECT_FALSE(records.empty()) << "no JSON output";
  if (records.empty()) return QJsonObject();
  int results = 0;
  for (const QJsonObject& r : records) results += r["type"].toString() == "result";
  EXPECT_EQ(results, 1) << text;
  EXPECT_EQ(records.back()["type"].toString(), "result") << text;
  return records.back();
}

inline QString Str(const QJsonValue& v) { return v.isNull() ? QString() : v.toString(); }

// A *.tfw file made by `bootkiv-cli pack` from an image of imageSize bytes;
// tags as given, or the usual ones with VRS.
inline std::string PackFirmware(const TempFolder& folder, const std::string& name, size_t imageSize,
                                std::vector<std::string> tags = {}) {
  std::string image(imageSize, '\0');
  for (size_t i = 0; i < imageSize; ++i) image[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
  const std::string imagePath = folder.Write(name + ".bin", image);
  const std::string out = folder.path() + "/" + name;
  if (tags.empty()) tags = {"SYSTEM=SAM3S4", "PROGRAM=Test image", "CRC=0badc0de", "VRS=02010005"};
  std::vector<std::string> args = {BOOTKIV_CLI, "pack", "--image", imagePath, "-o", out};
  args.insert(args.end(), tags.begin(), tags.end());
  ProgramRun packed = Spawn(args, {});
  EXPECT_EQ(packed.code, 0) << packed.err;
  return out;
}

#ifdef BOOTKIV_JSON_SCHEMA
// Every line of output checked against the published schema by a JSON Schema
// validator; the failures, one per line, or "" when all are valid.
inline std::string SchemaErrors(const TempFolder& folder, const std::string& lines) {
  const std::string file = folder.Write("lines.jsonl", lines);
  const char* script =
      "import json, sys, jsonschema\n"
      "schema = json.load(open(sys.argv[1]))\n"
      "cls = jsonschema.validators.validator_for(schema)\n"
      "cls.check_schema(schema)\n"
      "validator = cls(schema)\n"
      "for n, line in enumerate(open(sys.argv[2], encoding='utf-8'), 1):\n"
      "    for e in validator.iter_errors(json.loads(line)):\n"
      "        print(n, list(e.absolute_path), e.message[:300], line[:200].strip())\n";
  ProgramRun run = Spawn({"/usr/bin/python3", "-c", script, BOOTKIV_JSON_SCHEMA, file}, {});
  if (run.code != 0) return "validator failed (" + std::to_string(run.code) + "): " + run.err + run.out;
  return run.out;
}
#endif

#ifdef BOOTKIV_CLI
// bootkiv-cli with args on a new pseudo-terminal (its standard input, output
// and error), its settings under folder and env entries "NAME=VALUE" set; once
// the terminal shows prompt, answer and a line end are typed (*answered says
// whether they were). *shown gets everything the terminal showed; returns the
// exit status, -1 when the program did not exit.
inline int RunOnTerminal(const TempFolder& folder, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const std::string& prompt, const std::string& answer,
                         std::string* shown, bool* answered = nullptr, int limitMs = kRunLimitMs) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv("XDG_CONFIG_HOME", (folder.path() + "/xdg").c_str(), 1);
    unsetenv("BOOTKIV_PASSWORD");
    for (const std::string& e : env) {
      const size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> argv = {const_cast<char*>(BOOTKIV_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  bool typed = false;
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(limitMs)) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buf[1024];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has ended
    shown->append(buf, static_cast<size_t>(n));
    if (!typed && Contains(*shown, prompt)) {
      const std::string line = answer + "\n";
      if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
      typed = true;
    }
  }
  close(master);
  if (answered) *answered = typed;
  // The terminal closes as the program exits; a program still there after the limit is ended.
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == 500 || Clock::now() - start >= std::chrono::milliseconds(limitMs)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(10000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace clitest
