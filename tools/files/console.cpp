// bootkiv-cli console: standard input to the engine's command channel, the
// engine's lines to standard output, the engine stepped on the window's 10 ms
// rhythm but only when a step has work (cli::StepScheduler). One thread: one
// wait for input, the link or the next due step, so an idle console costs
// almost nothing and input never delays a step.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/command.h"
#include "engine/text_channel.h"
#include "engine/wipe.h"
#include "front/recorder_lock.h"
#include "tools/args/arg_checks.h"
#include "tools/cli/cli_commands.h"
#include "tools/cli/targets.h"
#include "tools/jobs/step_scheduler.h"
#include "tools/os/interrupt.h"
#include "tools/os/wait.h"
#include "tools/text/engine_text.h"

namespace {

using cli::Clock;

// The longest linger: a day and then some, far from the clock's limits.
constexpr uint64_t kMaxLingerMs = 100'000'000;

void Describe(CLI::App& app, std::string* linger) {
  app.name("bootkiv-cli console");
  args::SetUsage(app, "bootkiv-cli console [--linger-ms N]", 20);
  app.description(
      "Reads boot engine commands from standard input, one per line, and hands each\n"
      "to the engine as soon as it is read. The engine steps within 10 ms of a command\n"
      "or of input from the recorder, and when one of its time-outs is due. Every line\n"
      "the engine writes goes to standard output in UTF-8, flushed at once:\n"
      "  a log line as \"HH:mm:ss : text\",\n"
      "  an event line (beginning with '@') as it stands, CR and LF inside it as \\r and \\n.\n"
      "At the end of input the engine keeps stepping for --linger-ms milliseconds\n"
      "(default 0), then closes an open session as DISCONNECT does; exit status 0.\n");
  app.add_option("--linger-ms", *linger, "keep stepping N ms after the end of input (default 0)")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(args::DecimalCheck(0, kMaxLingerMs, "a whole number of milliseconds"));
  app.footer(
      "The engine's commands (case-sensitive, exact in length; anything else is\n"
      "answered with \"Error: unknown command: ...\" or \"Wrong command ...\"):\n"
      "  NETCONNECT aaaaaaaa rrrr llll pppppp\n"
      "                  connect over UDP and log in: the address, the bootloader's\n"
      "                  port and the local port as little-endian hex (127.0.0.1 is\n"
      "                  0100007f, port 3000 is b80b), then the six-character\n"
      "                  password; logged without the password\n"
      "  CONNECT         open a serial session on the last port number (first 1)\n"
      "  CONNECTXXXX     open a serial session on COM port XXXX (four digits)\n"
      "  DISCONNECT      close the session\n"
      "  ERASE X         erase slot X (0-7)\n"
      "  BOOT X          boot slot X (0-7)\n"
      "  RESETDSP1       restart the recorder's DSP1\n"
      "  NETSPEED X      the recorder's network speed setting X (1-4)\n"
      "  NETPORT X       the recorder's network port setting X (1-6)\n"
      "  FWWRITE PATH    check and write the firmware file PATH\n"
      "\n"
      "Examples:\n"
      "  printf 'CONNECT0003\\nERASE 3\\n' | BOOTKIV_COM3=/dev/pts/4 bootkiv-cli console --linger-ms 4000\n"
      "  bootkiv-cli console < commands.txt\n"
      "\n"
      "Exit status: 0 at the end of input (or on SIGINT/SIGTERM), 2 a usage error.\n");
}

void PrintLine(const char* text, size_t length) {
  std::string out = cli::FormatEngineLine(text, length);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// One session at a time on a recorder among this user's BootKiv processes,
// as the jobs and the window keep it: a connect line takes the recorder's
// lock before it reaches the engine, a disconnect or the next connect lets
// go. CONNECT without a number names no recorder and takes none.
class ConsoleLock {
 public:
  // False when another process holds the recorder the command connects to;
  // the line is then not sent, and the reason is on standard error.
  bool Admit(const Command& command) {
    cli::Target target;
    switch (command.kind) {
      case CommandKind::Disconnect:
        held_.reset();
        return true;
      case CommandKind::ConnectNumbered:
        target.com = command.number;
        break;
      case CommandKind::NetConnect:
        if (!command.errorLine.empty()) return true;
        target.ip = command.address;
        target.port = command.remotePort;
        break;
      default:
        return true;
    }
    held_.reset();
    auto lock = std::make_unique<front::RecorderLock>(cli::TargetName(target, command.remotePort));
    if (!lock->taken()) {
      std::fprintf(stderr, "bootkiv-cli console: %s; the line was not sent\n", lock->BusyText().c_str());
      return false;
    }
    held_ = std::move(lock);
    return true;
  }

 private:
  std::unique_ptr<front::RecorderLock> held_;
};

// Splits standard input into command lines; keeps a partial line until its end.
class InputLines {
 public:
  // Reads what is available; false once the input has ended.
  bool ReadAvailable() {
    char buf[4096];
    const long n = cli::os::ReadInput(buf, sizeof buf);
    if (n < 0) return n == cli::os::kInputAgain;
    if (n == 0) {
      if (!partial_.empty()) Complete();
      return false;
    }
    for (long i = 0; i < n; ++i) {
      if (buf[i] == '\n')
        Complete();
      else
        partial_ += buf[i];
    }
    return true;
  }

  // Hands waiting lines to the engine while they fit; a line waits for room
  // rather than being lost, unless it could never fit the channel.
  void Deliver(ferro::TByteRing* channel) {
    while (!lines_.empty()) {
      const std::string& line = lines_.front();
      if (!PostText(channel, line)) {
        if (line.size() + 1 < BootEngine::kCommandBlock - sizeof(ferro::TByteRing)) return;
      }
      lines_.pop_front();
    }
  }

  bool Waiting() const { return !lines_.empty(); }

 private:
  void Complete() {
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    // A zero byte would end the message early; the command is what precedes it.
    size_t zero = partial_.find('\0');
    if (zero != std::string::npos) partial_.resize(zero);
    Command command = DecodeCommand(partial_.data(), partial_.size());
    WarnOfLocalPortZero(command);
    if (lock_.Admit(command))
      lines_.push_back(std::move(partial_));
    else
      WipeString(partial_);
    WipeString(command.password);
    partial_.clear();
  }

  // The engine takes local port 0000 and binds a random port, but the greeting
  // tells the recorder port 0, so no answer ever comes and the session ends
  // without a reason of its own: say it here, before it is sent as typed.
  static void WarnOfLocalPortZero(const Command& command) {
    if (command.kind == CommandKind::NetConnect && command.errorLine.empty() && command.localPort == 0)
      std::fputs(
          "bootkiv-cli console: NETCONNECT with local port 0000: the recorder is told port 0 and cannot answer; "
          "give a local port from 1024 to 65535\n",
          stderr);
  }

  ConsoleLock lock_;
  std::string partial_;
  std::deque<std::string> lines_;
};

}  // namespace

int ConsoleMain(int argc, char** argv) {
  std::string linger = "0";
  CLI::App app;
  Describe(app, &linger);
  std::string help;
  const std::string error = args::ParseCommand(app, argc, argv, &help);
  if (!help.empty()) {
    std::fputs(help.c_str(), stdout);
    return 0;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "bootkiv-cli console: %s (try --help)\n", error.c_str());
    return 2;
  }
  uint64_t lingerValue = 0;
  args::ReadDecimal(linger, 0, kMaxLingerMs, &lingerValue);
  const long lingerMs = static_cast<long>(lingerValue);

  cli::os::IgnoreBrokenPipe();
  cli::CatchInterrupts();

  BootEngine engine;
  LineReader reader;
  InputLines input;
  bool inputOpen = true;
  cli::StepScheduler steps;
  Clock::time_point lingerEnd{};
  bool lingering = false;

  auto step = [&] {
    engine.Proceed();
    reader.Drain(engine.outputChannel(), PrintLine);
  };

  while (!cli::Interrupted()) {
    input.Deliver(engine.commandChannel());
    if (ferro::NotEmpty(engine.commandChannel())) steps.Wake();
    if (lingering && Clock::now() >= lingerEnd) break;

    cli::os::InputState in = cli::os::InputState::kQuiet;
    // Input waits while the channel is full, so that nothing read is lost.
    bool listen = inputOpen && !input.Waiting();
    bool due = steps.Wait(engine, lingering ? lingerEnd : Clock::time_point::max(), listen ? &in : nullptr);
    if (in == cli::os::InputState::kReady) {
      if (!input.ReadAvailable()) inputOpen = false;
      input.Deliver(engine.commandChannel());
    } else if (in == cli::os::InputState::kInvalid) {
      inputOpen = false;
    }
    // The end of input starts the linger at the next step.
    if (!inputOpen && !lingering) steps.Wake();
    if (!due) continue;

    auto now = Clock::now();
    steps.Stepped();
    step();
    // The linger counts from the first step that saw every command.
    if (!inputOpen && !input.Waiting() && !lingering) {
      lingering = true;
      lingerEnd = now + std::chrono::milliseconds(lingerMs);
    }
  }

  engine.CloseSession();
  reader.Drain(engine.outputChannel(), PrintLine);
  return 0;
}
