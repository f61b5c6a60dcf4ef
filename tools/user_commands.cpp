// bootkiv-cli list, erase, boot, reset and write: one job each over one session
// with the recorder, driven through the engine's text commands exactly as the
// window drives them, and judged from the engine's log and event lines.
//
// The recorder password is taken from a file, the environment or the terminal,
// never from the argument list, and is only ever written into the engine's
// command channel (the engine logs "NETCONNECT" without it).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QSettings>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/login_secrets.h"
#include "app/net_window.h"
#include "engine/boot_engine.h"
#include "engine/firmware_file.h"
#include "engine/strutil.h"
#include "engine/text_channel.h"
#include "engine/wipe.h"
#include "tools/cli_commands.h"
#include "tools/engine_loop.h"
#include "tools/firmware_table.h"
#include "tools/write_report.h"
#include "tools/write_snapshot.h"

namespace {

using cli::Clock;
using std::chrono::milliseconds;

constexpr uint32_t kDefaultRemoteIp = 2130706433;  // 127.0.0.1
constexpr uint16_t kDefaultRemotePort = 3000;
constexpr size_t kPasswordLength = 6;
// Nothing a command does takes longer: the list is published 3 s after the
// open, and an erase waits for a second list.
constexpr auto kOverallBound = milliseconds(10000);
// The engine never times out a boot over the network; this bound does.
constexpr auto kAnswerBound = milliseconds(2000);
// The restart has no answer: a failure would show within this time.
constexpr auto kResetSettle = milliseconds(1000);

enum ExitCode { kDone = 0, kFailed = 1, kUsage = 2 };

const char kHelp[] =
    "Usage: bootkiv-cli list [LINK] [--json] [--verbose]\n"
    "       bootkiv-cli erase SLOT [LINK] [--json] [--verbose]\n"
    "       bootkiv-cli boot SLOT [LINK] [--json] [--verbose]\n"
    "       bootkiv-cli reset [LINK] [--json] [--verbose]\n"
    "       bootkiv-cli write FILE.tfw [LINK] [--window BYTES] [--json] [--verbose]\n"
    "\n"
    "Each command opens a session with the recorder, waits for its firmware list\n"
    "(about 3 s), does its job, prints the outcome and closes the session:\n"
    "  list        print the firmware table\n"
    "  erase SLOT  erase slot SLOT (0-7), then print the list that the recorder\n"
    "              publishes afterwards (3 s later)\n"
    "  boot SLOT   boot the firmware in slot SLOT (0-7)\n"
    "  reset       restart the recorder's DSP1. The engine sends the restart when\n"
    "              the recorder answers its login; the restart itself has no\n"
    "              answer, so success only means that the restart was started and\n"
    "              that no failure followed within 1 s.\n"
    "  write FILE.tfw\n"
    "              check FILE.tfw as the engine does, before any connection (a\n"
    "              file that fails is refused with the engine's line); write it,\n"
    "              showing the progress on standard error (a bar on a terminal,\n"
    "              a line per 10 % otherwise); then wait for the new list and\n"
    "              check that it holds a record, new since the list before the\n"
    "              write, of the version and size the engine announced. What is\n"
    "              sent is what was checked: a private copy of FILE.tfw taken at\n"
    "              the check, in a folder of its own under $TMPDIR (else /tmp)\n"
    "              that is removed afterwards, so a change to FILE.tfw during the\n"
    "              write does not reach the recorder. Over the network the engine\n"
    "              sends a further copy, made beside that one and deleted\n"
    "              afterwards, so FILE.tfw's folder need not be writable; the\n"
    "              private folder needs room for two copies of the file. A write\n"
    "              may take 30 s + 1 s per 2000 bytes over COM, 60 s + 1 s per\n"
    "              1000 bytes over the network; then it is given up.\n"
    "  --window BYTES\n"
    "              (write over the network) the file sender's window: one burst\n"
    "              holds BYTES / 512 data packets of 256 bytes. From 512 to 8192;\n"
    "              default: the setting NetWindow, else 2048 (4 packets). A\n"
    "              recorder that accepts longer bursts is written faster with a\n"
    "              wider window.\n"
    "SLOT is a row of the list (its \"Слот\" column).\n"
    "\n"
    "LINK, one of:\n"
    "  --ip A.B.C.D   the recorder over UDP (default: the address stored by the\n"
    "                 window, else 127.0.0.1)\n"
    "  --port N       the bootloader's UDP port (default 3000)\n"
    "  --com N        COM port N (0-9999) instead of the network\n"
    "  --serial PATH  the serial device PATH instead of the network\n"
    "\n"
    "Over the network the recorder's password (exactly 6 characters) is read from\n"
    "--password-file FILE (one trailing newline dropped), else from the\n"
    "environment variable BOOTKIV_PASSWORD, else asked for on the terminal without\n"
    "echo. It is never taken from the command line. A COM session has no login.\n"
    "\n"
    "  --json         print the outcome as JSON on standard output: {\"ok\":true,\n"
    "                 \"command\", \"message\" (the engine's line), \"firmwares\": [{\"slot\",\n"
    "                 \"version\", \"system\", \"date\", \"wdate\", \"size\", \"program\",\n"
    "                 \"tags\": {NAME: VALUE}}]} or {\"ok\":false, \"command\", \"error\"};\n"
    "                 write adds \"version\", \"size\" and \"slot\" (the new record's row)\n"
    "  --verbose      print the engine's log and event lines on standard error\n"
    "\n"
    "Exit status: 0 done; 1 the recorder refused, the link failed or a time-out\n"
    "ended the job (the engine's line is printed); 2 a usage error. A run ends\n"
    "within about 10 s (a write: its own time on top).\n";

volatile std::sig_atomic_t interrupted = 0;
void OnSignal(int) { interrupted = 1; }

struct Options {
  const char* name = "";
  bool takesSlot = false;
  unsigned slot = 0;
  bool takesFile = false;
  std::string file;
  std::optional<uint32_t> ip;
  std::optional<uint16_t> port;
  std::optional<unsigned> com;
  std::optional<std::string> serialPath;
  std::optional<std::string> passwordFile;
  bool takesWindow = false;
  std::optional<uint32_t> window;  // bytes, within the engine's range
  bool json = false;
  bool verbose = false;
  bool network() const { return !com && !serialPath; }
};

bool ParseNumber(const char* text, unsigned long max, unsigned long* value) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 10);
  if (errno || *end || v > max) return false;
  *value = v;
  return true;
}

// 0 parsed; otherwise an exit code (help printed, or a usage error reported).
int ParseOptions(int argc, char** argv, Options* o) {
  auto usage = [o](const std::string& what) {
    std::fprintf(stderr, "bootkiv-cli %s: %s (try --help)\n", o->name, what.c_str());
    return kUsage;
  };
  bool haveSlot = false;
  bool haveFile = false;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    auto value = [&](const char* option) -> const char* {
      if (std::strcmp(a, option) || i + 1 >= argc) return nullptr;
      return argv[++i];
    };
    unsigned long n = 0;
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      std::fputs(kHelp, stdout);
      return -1;
    } else if (!std::strcmp(a, "--json")) {
      o->json = true;
    } else if (!std::strcmp(a, "--verbose")) {
      o->verbose = true;
    } else if (const char* ip = value("--ip")) {
      in_addr address{};
      if (inet_pton(AF_INET, ip, &address) != 1)
        return usage(std::string("--ip needs an address A.B.C.D, not '") + ip + "'");
      o->ip = ntohl(address.s_addr);
    } else if (const char* port = value("--port")) {
      if (!ParseNumber(port, 65535, &n) || n == 0)
        return usage(std::string("--port needs a number from 1 to 65535, not '") + port + "'");
      o->port = static_cast<uint16_t>(n);
    } else if (const char* com = value("--com")) {
      if (!ParseNumber(com, 9999, &n))
        return usage(std::string("--com needs a number from 0 to 9999, not '") + com + "'");
      o->com = static_cast<unsigned>(n);
    } else if (const char* path = value("--serial")) {
      if (!*path) return usage("--serial needs a device path");
      o->serialPath = path;
    } else if (const char* file = value("--password-file")) {
      o->passwordFile = file;
    } else if (const char* window = o->takesWindow ? value("--window") : nullptr) {
      if (!ParseNumber(window, BootEngine::kMaxNetWindow, &n) || n < BootEngine::kMinNetWindow)
        return usage(std::string("--window needs a number of bytes from ") + std::to_string(BootEngine::kMinNetWindow) +
                     " to " + std::to_string(BootEngine::kMaxNetWindow) + ", not '" + window + "'");
      o->window = static_cast<uint32_t>(n);
    } else if (a[0] == '-' && a[1] != '\0') {
      return usage(std::string("unknown option or missing value: '") + a + "'");
    } else if (o->takesSlot && !haveSlot) {
      if (!ParseNumber(a, 7, &n)) return usage(std::string("SLOT must be a number from 0 to 7, not '") + a + "'");
      o->slot = static_cast<unsigned>(n);
      haveSlot = true;
    } else if (o->takesFile && !haveFile) {
      o->file = a;
      haveFile = true;
    } else {
      return usage(std::string("unexpected argument '") + a + "'");
    }
  }
  if (o->takesSlot && !haveSlot) return usage("SLOT is missing");
  if (o->takesFile && !haveFile) return usage("FILE.tfw is missing");
  if (o->com && o->serialPath) return usage("--com and --serial exclude each other");
  if (!o->network() && (o->ip || o->port))
    return usage("--ip and --port are for the network, not with --com or --serial");
  if (!o->network() && o->window) return usage("--window is for the network, not with --com or --serial");
  return 0;
}

// --- The password ------------------------------------------------------------

// Six characters that fit the command's last field: no control characters.
bool ValidPassword(const std::string& p) {
  if (p.size() != kPasswordLength) return false;
  for (unsigned char c : p)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// *warning: set when others than its owner may read or change the file.
bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error, std::string* warning) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read the password file '" + path + "': " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (fstat(fd, &status) == 0 && (status.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    *warning = "the password file '" + path + "' may be read or changed by others (mode " + mode +
               "); make it yours alone with chmod 600";
  }
  // A password is 6 characters; anything much longer is not a password file.
  char buf[64];
  size_t got = 0;
  for (;;) {
    ssize_t n = read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read the password file '" + path + "': " + std::strerror(errno);
      WipeBytes(buf, got);
      close(fd);
      return false;
    }
    if (n == 0 || (got += static_cast<size_t>(n)) == sizeof buf) break;
  }
  close(fd);
  password->assign(buf, got);
  WipeBytes(buf, sizeof buf);  // a plain memset of a dying buffer may be left out
  if (!password->empty() && password->back() == '\n') {
    password->pop_back();
    if (!password->empty() && password->back() == '\r') password->pop_back();
  }
  return true;
}

// Asks on the controlling terminal with echo off; the terminal is restored
// whatever happens, an interrupt included.
bool PromptPassword(std::string* password, std::string* error) {
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    *error = "no password: give --password-file FILE or set BOOTKIV_PASSWORD (there is no terminal to ask on)";
    return false;
  }
  termios saved{};
  bool haveTermios = tcgetattr(tty, &saved) == 0;
  if (haveTermios) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  // Without SA_RESTART an interrupt ends the read, so the echo comes back.
  struct sigaction onInterrupt {};
  onInterrupt.sa_handler = OnSignal;
  sigemptyset(&onInterrupt.sa_mask);
  struct sigaction oldInt {
  }, oldTerm{};
  sigaction(SIGINT, &onInterrupt, &oldInt);
  sigaction(SIGTERM, &onInterrupt, &oldTerm);

  static const char kPrompt[] = "Recorder password: ";
  ssize_t ignored = write(tty, kPrompt, sizeof kPrompt - 1);
  (void)ignored;
  password->clear();
  password->reserve(256);  // never grows, so no copy is left behind in freed memory
  bool ended = false;
  while (!interrupted) {
    char c = 0;
    ssize_t n = read(tty, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') {
      ended = n > 0 || !password->empty();
      break;
    }
    if (password->size() < 256) *password += c;
  }
  if (haveTermios) tcsetattr(tty, TCSAFLUSH, &saved);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  close(tty);
  if (interrupted || !ended) {
    WipeString(*password);
    *error = interrupted ? "interrupted" : "no password was entered";
    return false;
  }
  if (!password->empty() && password->back() == '\r') password->pop_back();
  return true;
}

// 0 with the password; otherwise the exit code, the reason reported.
int GetPassword(const Options& o, std::string* password) {
  // No core dump and no other process's debugger may see the password from here on.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  std::string error, warning;
  bool ok = true;
  if (o.passwordFile) {
    ok = ReadPasswordFile(*o.passwordFile, password, &error, &warning);
    if (!warning.empty()) std::fprintf(stderr, "bootkiv-cli %s: warning: %s\n", o.name, warning.c_str());
  } else if (const char* fromEnvironment = std::getenv("BOOTKIV_PASSWORD")) {
    *password = fromEnvironment;
  } else {
    ok = PromptPassword(password, &error);
  }
  if (!ok) {
    std::fprintf(stderr, "bootkiv-cli %s: %s\n", o.name, error.c_str());
    return error == "interrupted" ? kFailed : kUsage;
  }
  if (!ValidPassword(*password)) {
    password->assign(password->size(), '\0');
    password->clear();
    std::fprintf(stderr,
                 "bootkiv-cli %s: the recorder password must be exactly %zu characters (no control characters)\n",
                 o.name, kPasswordLength);
    return kUsage;
  }
  return 0;
}

// --- The connect command -------------------------------------------------------

// A number's bytes, least significant first, two lowercase hex digits each.
std::string LittleEndianHex(uint32_t value, unsigned bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < bytes; ++i, value >>= 8) {
    out += kDigits[(value >> 4) & 0xF];
    out += kDigits[value & 0xF];
  }
  return out;
}

uint32_t StoredRemoteIp() {
  QSettings settings(QStringLiteral("Kvarelo"), QStringLiteral("BootKiv"));
  bool ok = false;
  qulonglong stored =
      settings.value(QStringLiteral("RemoteIp"), QVariant(qulonglong{kDefaultRemoteIp})).toULongLong(&ok);
  return ok && stored <= 0xFFFFFFFFu ? static_cast<uint32_t>(stored) : kDefaultRemoteIp;
}

bool UdpPortFree(uint16_t port) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return true;  // cannot tell; let the engine try
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return free;
}

// As the window picks it: 1024 + rand() in 0-32767. The engine's socket thread
// does not report a failed bind, so a port that is taken now is passed over.
uint16_t PickLocalPort() {
  uint16_t port = 0;
  for (int attempt = 0; attempt < 32; ++attempt) {
    port = static_cast<uint16_t>(1024 + std::rand() % 32768);
    if (UdpPortFree(port)) break;
  }
  return port;
}

// The connect command, or "" after reporting why there is none.
std::string ConnectCommand(const Options& o, const std::string& password) {
  if (o.network()) {
    uint32_t ip = o.ip ? *o.ip : StoredRemoteIp();
    uint16_t port = o.port ? *o.port : kDefaultRemotePort;
    return "NETCONNECT " + LittleEndianHex(ip, 4) + " " + LittleEndianHex(port, 2) + " " +
           LittleEndianHex(PickLocalPort(), 2) + " " + password;
  }
  unsigned number = 0;
  if (o.com) {
    number = *o.com;
  } else {
    // The serial port object finds the device of port n in BOOTKIV_COM<n>.
    for (unsigned n = 1; n <= 99 && !number; ++n) {
      std::string variable = "BOOTKIV_COM" + std::to_string(n);
      if (!std::getenv(variable.c_str()) && setenv(variable.c_str(), o.serialPath->c_str(), 1) == 0) number = n;
    }
    if (!number) {
      std::fprintf(stderr, "bootkiv-cli %s: no free BOOTKIV_COM1..99 variable to name '%s' with\n", o.name,
                   o.serialPath->c_str());
      return std::string();
    }
  }
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04u", number);
  return std::string("CONNECT") + digits;
}

// --- One session ---------------------------------------------------------------

bool StartsWith(const std::string& line, const char* prefix) {
  return line.compare(0, std::strlen(prefix), prefix) == 0;
}

// The engine, stepped every 10 ms, with its lines queued for the job to read.
class Session {
 public:
  explicit Session(bool verbose) : verbose_(verbose) {
    // The same secrets as the window: a site may keep other ones in the settings.
    QSettings settings(QStringLiteral("Kvarelo"), QStringLiteral("BootKiv"));
    LoginSecrets secrets = ReadLoginSecrets(settings);
    engine_.SetLoginSecrets(secrets.seed, secrets.restartPattern);
  }

  void Post(const std::string& command) { PostMessage(engine_.commandChannel(), command); }

  // The next engine line, stepping as needed; nothing once until has passed or
  // on an interrupt.
  std::optional<std::string> NextLine(Clock::time_point until) {
    while (lines_.empty()) {
      if (interrupted || Clock::now() >= until) return std::nullopt;
      Step(until);
    }
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    if (line == "@DISCONNECTED") disconnected_ = true;
    if ((StartsWith(line, "Error") && !StartsWith(line, "Error packet")) || StartsWith(line, "Unable"))
      lastError_ = line;
    return line;
  }

  // The next step that has work (a command posted is work), waiting for it at
  // most until until; no step when that passes first or on a signal.
  void Step(Clock::time_point until = Clock::time_point::max()) {
    if (ferro::NotEmpty(engine_.commandChannel())) steps_.Wake();
    if (!steps_.Wait(engine_, until)) return;
    steps_.Stepped();
    engine_.Proceed();
    reader_.Drain(engine_.outputChannel(), [this](const char* text, size_t length) {
      if (verbose_) {
        std::string out = cli::FormatEngineLine(text, length) + "\n";
        std::fwrite(out.data(), 1, out.size(), stderr);
      }
      lines_.emplace_back(text, length);
    });
  }

  // Closes the session as "DISCONNECT" does; its lines only go to --verbose.
  void Close() {
    Post("DISCONNECT");
    Step();
    lines_.clear();
  }

  BootEngine& engine() { return engine_; }
  bool disconnected() const { return disconnected_; }
  const std::string& lastError() const { return lastError_; }

 private:
  bool verbose_;
  BootEngine engine_;
  LineReader reader_;
  cli::StepScheduler steps_;
  std::deque<std::string> lines_;
  bool disconnected_ = false;
  std::string lastError_;
};

struct Outcome {
  bool ok = false;
  std::string message;  // the engine's line (UTF-8), or what ended the wait
};

// Reads lines until one begins with a prefix of done or failed. A close of the
// session, the bound and an interrupt end it as failures too.
Outcome WaitFor(Session& s, const std::vector<const char*>& done, const std::vector<const char*>& failed,
                Clock::time_point until, const char* timeoutText) {
  while (auto line = s.NextLine(until)) {
    for (const char* p : done)
      if (StartsWith(*line, p)) return {true, cli::Utf8FromCp1251(line->data(), line->size())};
    for (const char* p : failed)
      if (StartsWith(*line, p)) return {false, cli::Utf8FromCp1251(line->data(), line->size())};
    if (s.disconnected()) {
      const std::string& e = s.lastError();
      return {false, e.empty() ? "the session was closed" : cli::Utf8FromCp1251(e.data(), e.size())};
    }
  }
  return {false, interrupted ? "interrupted" : timeoutText};
}

// --- Output ------------------------------------------------------------------

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// extraJson: further members for the JSON object, each with its leading comma.
int Fail(const Options& o, const std::string& message, const std::string& extraJson = std::string()) {
  std::fprintf(stderr, "bootkiv-cli %s: %s\n", o.name, message.c_str());
  if (o.json)
    Print("{\"ok\":false,\"command\":" + JsonString(o.name) + ",\"error\":" + JsonString(message) + extraJson + "}\n");
  return kFailed;
}

// --- The jobs ----------------------------------------------------------------

enum class Job { kList, kErase, kBoot, kReset };

// Up to the published list: true with the session open and the list read.
bool ConnectAndList(Session& s, const Options& o, const std::string& command, Clock::time_point until,
                    std::string* failure) {
  s.Post(command);
  s.Step();
  if (!s.engine().IsConnected()) {
    // The open failed ("Error open COM" + n, "Unable to bind socket!").
    Outcome opened =
        WaitFor(s, {}, {"Error open COM", "Unable to bind socket!"}, Clock::now(), "the session did not open");
    *failure = opened.message;
    return false;
  }
  Outcome listed =
      WaitFor(s, {"@RENEW_LIST"}, {"Error reading firmwares list!"}, until, "no firmware list within the time allowed");
  if (listed.ok && s.engine().listReadFailed) listed = {false, "Error reading firmwares list!"};
  if (!listed.ok && listed.message == "the session was closed" && o.network())
    listed.message =
        "the session was closed before the firmware list arrived: the login did not complete (wrong password, or no "
        "recorder at that address)";
  *failure = listed.message;
  return listed.ok;
}

// The password (over the network) and the connect command; 0 with *command
// set, otherwise the exit code. The signals that end a job are caught from here on.
int PrepareConnect(const Options& o, std::string* command) {
  std::string password;
  if (o.network())
    if (int code = GetPassword(o, &password)) return code;

  std::srand(static_cast<unsigned>(Clock::now().time_since_epoch().count() ^ (static_cast<long long>(getpid()) << 16)));
  *command = ConnectCommand(o, password);
  password.assign(password.size(), '\0');
  if (command->empty()) return kUsage;

  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  return 0;
}

int RunJob(Job job, const char* name, int argc, char** argv) {
  Options o;
  o.name = name;
  o.takesSlot = job == Job::kErase || job == Job::kBoot;
  if (int code = ParseOptions(argc, argv, &o)) return code < 0 ? kDone : code;

  std::string command;
  if (int code = PrepareConnect(o, &command)) return code;

  const auto until = Clock::now() + kOverallBound;
  Session s(o.verbose);
  std::string failure;
  bool listed = ConnectAndList(s, o, command, until, &failure);
  command.assign(command.size(), '\0');
  if (!listed) {
    s.Close();
    return Fail(o, failure);
  }

  Outcome outcome{true, ""};
  const std::string slot = std::to_string(o.slot);
  switch (job) {
    case Job::kList:
      break;
    case Job::kErase:
      s.Post("ERASE " + slot);
      outcome = WaitFor(s, {"Firmware succesfully erased!"}, {"Error erasing firmware!", "Error: "}, until,
                        "no answer to the erase request within the time allowed");
      if (outcome.ok) {
        Outcome relisted = WaitFor(s, {"@RENEW_LIST"}, {"Error reading firmwares list!"}, until,
                                   "no new firmware list within the time allowed");
        if (relisted.ok && s.engine().listReadFailed) relisted = {false, "Error reading firmwares list!"};
        if (!relisted.ok) outcome = {false, outcome.message + " But the new list was not read: " + relisted.message};
      }
      break;
    case Job::kBoot: {
      s.Post("BOOT " + slot);
      auto answerBy = std::min(until, Clock::now() + kAnswerBound);
      outcome = WaitFor(s, {"Firmware succesfully booted!"},
                        {"Error firmware boot: error ", "Error booting firmware!", "Error: "}, answerBy,
                        "no answer to the boot request within 2 s");
      break;
    }
    case Job::kReset: {
      s.Post("RESETDSP1");
      outcome = WaitFor(s, {"Resetting DSP1..."}, {"Error: "}, until, "the restart was not started");
      if (outcome.ok) {
        // No answer comes; a close of the session within the settling time is the only failure to see.
        Outcome after = WaitFor(s, {}, {}, Clock::now() + kResetSettle, "");
        if (s.disconnected()) outcome = {false, after.message};
        if (interrupted) outcome = {false, "interrupted"};
      }
      break;
    }
  }

  std::vector<FirmwareRow> records = PublishedFirmwareRows(s.engine());
  s.Close();
  if (!outcome.ok) return Fail(o, outcome.message);

  if (o.json) {
    std::string out = "{\"ok\":true,\"command\":" + JsonString(o.name);
    if (job != Job::kList) out += ",\"message\":" + JsonString(outcome.message);
    if (job == Job::kReset) out += ",\"restartStarted\":true";
    if (job == Job::kList || job == Job::kErase) out += ",\"firmwares\":" + FirmwareTableJson(records);
    Print(out + "}\n");
  } else {
    if (job != Job::kList) Print(outcome.message + "\n");
    if (job == Job::kReset) Print("Restart started; the recorder does not answer a restart.\n");
    if (job == Job::kList || job == Job::kErase) Print(FirmwareTableText(records));
  }
  return kDone;
}

// --- The write -----------------------------------------------------------------

// A command is at most 1024 characters; "FWWRITE " takes 8 of them.
constexpr size_t kMaxCommandLength = 1024;
// After a write the engine asks for the list at once; its read ends 3 s later
// at the latest.
constexpr auto kRelistBound = milliseconds(8000);

// The engine's lines for a file that fails its checks at "FWWRITE": no write
// starts, so no "@ENDFWWRITE" follows them.
const char* const kLoadFailures[] = {
    "Error open file: ",     "Error read firmware file: ",       "Error firmware file: ",
    "Error firmware tags: ", "Error: result tags size too big!", "Error: Firmware writing already started!",
};

bool IsFailureLine(const std::string& line) {
  return (StartsWith(line, "Error") && !StartsWith(line, "Error packet")) ||
         StartsWith(line, "Bootloader timer error!");
}

void PrintProgress(const std::string& text) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

int RunWrite(int argc, char** argv) {
  Options o;
  o.name = "write";
  o.takesFile = true;
  o.takesWindow = true;
  if (int code = ParseOptions(argc, argv, &o)) return code < 0 ? kDone : code;
  if (8 + o.file.size() > kMaxCommandLength) {
    std::fprintf(stderr, "bootkiv-cli write: the path is too long for the engine (at most %zu bytes)\n",
                 kMaxCommandLength - 8);
    return kUsage;
  }
  // From here on an interrupt ends the job through its normal end, so the
  // private copy below is always removed.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  // The engine's own checks, before a password is asked for or a session opened:
  // first of the file as named, for the engine's lines about it; then of the
  // private copy that the engine is given, which is what it sends.
  cli::WriteSnapshot snapshot;
  // The engine's lines hold the path it was given: the user's, not the copy's.
  auto engineText = [&o, &snapshot](std::string line) {
    const std::string& copy = snapshot.path();
    // The engine's own ".temp" copy lies beside the private one: its path stays as it is.
    for (size_t at = 0; !copy.empty() && (at = line.find(copy, at)) != std::string::npos;) {
      if (line.compare(at + copy.size(), 5, ".temp") == 0) {
        at += copy.size();
        continue;
      }
      line.replace(at, copy.size(), o.file);
      at += o.file.size();
    }
    if (line.find(o.file) != std::string::npos) return cli::PrintableText(line);
    return cli::Utf8FromCp1251(line.data(), line.size());
  };
  uint32_t checkedVersion = 0;
  uint32_t size = 0;
  {
    auto checked = std::make_unique<FirmwareHeader>();
    std::string error;
    if (!LoadFirmwareFile(o.file, std::time(nullptr), checked.get(), &error)) return Fail(o, engineText(error));
    checked->file.close();
    if (!snapshot.Take(o.file, &error)) return Fail(o, cli::PrintableText(error));
    if (!LoadFirmwareFile(snapshot.path(), std::time(nullptr), checked.get(), &error))
      return Fail(o, engineText(error));
    checked->file.close();
    checkedVersion = checked->version;
    size = checked->fileSize;
  }
  std::string version = versionToString(checkedVersion);
  const std::string writeCommand = "FWWRITE " + snapshot.path();

  // The upload's window: the option, else the setting; a COM write has none.
  uint32_t window = BootEngine::kDefaultNetWindow;
  if (o.window) {
    window = *o.window;
  } else if (o.network()) {
    const NetWindowSetting stored = ReadNetWindow(QSettings(QStringLiteral("Kvarelo"), QStringLiteral("BootKiv")));
    if (stored.ignored)
      std::fprintf(stderr,
                   "bootkiv-cli write: the setting NetWindow is not a number of bytes from %u to %u: ignored, the "
                   "window is %u bytes\n",
                   static_cast<unsigned>(BootEngine::kMinNetWindow), static_cast<unsigned>(BootEngine::kMaxNetWindow),
                   static_cast<unsigned>(stored.bytes));
    window = stored.bytes;
  }

  std::string command;
  if (int code = PrepareConnect(o, &command)) return code;
  if (interrupted) return Fail(o, "interrupted");

  Session s(o.verbose);
  s.engine().SetNetWindow(window);
  std::string failure;
  bool listed = ConnectAndList(s, o, command, Clock::now() + kOverallBound, &failure);
  command.assign(command.size(), '\0');
  if (!listed) {
    s.Close();
    return Fail(o, failure);
  }
  const std::vector<FirmwareRow> before = PublishedFirmwareRows(s.engine());

  std::fprintf(stderr, "Writing %s: version %s, %u bytes\n", cli::PrintableText(o.file).c_str(), version.c_str(),
               static_cast<unsigned>(size));
  s.Post(writeCommand);
  const auto started = Clock::now();
  const auto budget = cli::WriteBudget(size, o.network());
  cli::WriteProgress progress(size, !o.verbose && isatty(STDERR_FILENO), started);
  bool succeeded = false;
  bool ended = false;
  bool refused = false;
  std::string why;  // the first line that told of a failure
  while (auto line = s.NextLine(started + budget)) {
    if (*line == "@PROGRESS") {
      PrintProgress(progress.Update(s.engine().progress, Clock::now()));
    } else if (*line == "@ENDFWWRITE") {
      ended = true;
      break;
    } else if (*line == "New firmware file succesfully writed!") {
      succeeded = true;
    } else if (IsFailureLine(*line)) {
      if (why.empty()) why = engineText(*line);
      for (const char* prefix : kLoadFailures) refused = refused || StartsWith(*line, prefix);
      if (refused) break;
    }
  }
  PrintProgress(progress.Finish());
  if (!ended || !succeeded) {
    if (!ended && !refused)
      why = interrupted ? "interrupted"
                        : "the write did not end within " +
                              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(budget).count()) + " s";
    if (why.empty()) why = "Error writing firmware!";
    // The engine's line says no more than that; the file sender's results say why.
    std::string extra;
    const BootEngine::UploadFailure& upload = s.engine().uploadFailure();
    if (ended) {
      const std::string reason = cli::UploadFailureText(upload.remoteError, upload.ownError, upload.ownErrorText);
      if (!reason.empty()) why += " " + reason;
      if (upload.remoteError)
        extra = ",\"receiverError\":{\"code\":" + std::to_string(upload.remoteError) +
                ",\"meaning\":" + JsonString(cli::ReceiverErrorMeaning(upload.remoteError)) + "}";
      else if (upload.ownError)
        extra = ",\"senderError\":{\"code\":" + std::to_string(upload.ownError) +
                ",\"text\":" + JsonString(cli::PrintableText(upload.ownErrorText)) + "}";
    }
    // Closing a network session ends its write at once, the copy deleted with it.
    s.Close();
    return Fail(o, why, extra);
  }

  Outcome relisted = WaitFor(s, {"@RENEW_LIST"}, {"Error reading firmwares list!"}, Clock::now() + kRelistBound,
                             "no new firmware list within the time allowed");
  if (relisted.ok && s.engine().listReadFailed) relisted = {false, "Error reading firmwares list!"};
  const std::vector<FirmwareRow> rows = PublishedFirmwareRows(s.engine());
  s.Close();
  const std::string written = "New firmware file succesfully writed!";
  if (!relisted.ok) return Fail(o, written + " But the new list was not read: " + relisted.message);
  // The record to find is the one of what the engine announced, which must be what was checked.
  if (s.engine().writeVersion() != checkedVersion || s.engine().writeFileSize() != size)
    return Fail(o, written + " But the engine announced version " + versionToString(s.engine().writeVersion()) +
                       " and size " + std::to_string(s.engine().writeFileSize()) + ", not the checked file's " +
                       version + " and " + std::to_string(size) + ".");
  std::optional<size_t> record = cli::FindWrittenRecord(rows, version, size, before);
  if (!record)
    return Fail(o, written + " But the new list holds no new record of version " + version + " and size " +
                       std::to_string(size) + ".");

  if (o.json) {
    Print("{\"ok\":true,\"command\":\"write\",\"message\":" + JsonString(written) +
          ",\"version\":" + JsonString(version) + ",\"size\":" + std::to_string(size) +
          ",\"slot\":" + std::to_string(rows[*record].slot) + ",\"firmwares\":" + FirmwareTableJson(rows) + "}\n");
  } else {
    Print(written + "\n" + "The new list holds it in slot " + std::to_string(rows[*record].slot) + ": version " +
          version + ", " + std::to_string(size) + " bytes.\n" + FirmwareTableText(rows));
  }
  return kDone;
}

}  // namespace

int WriteMain(int argc, char** argv) { return RunWrite(argc, argv); }
int ListMain(int argc, char** argv) { return RunJob(Job::kList, "list", argc, argv); }
int EraseMain(int argc, char** argv) { return RunJob(Job::kErase, "erase", argc, argv); }
int BootMain(int argc, char** argv) { return RunJob(Job::kBoot, "boot", argc, argv); }
int ResetMain(int argc, char** argv) { return RunJob(Job::kReset, "reset", argc, argv); }
