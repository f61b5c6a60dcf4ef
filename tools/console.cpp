// bootkiv-cli console: standard input to the engine's command channel, the
// engine's lines to standard output, the engine stepped on the window's 10 ms
// rhythm but only when a step has work (cli::StepScheduler). One thread: one
// wait for input, the link or the next due step, so an idle console costs
// almost nothing and input never delays a step.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "engine/boot_engine.h"
#include "engine/text_channel.h"
#include "tools/cli_commands.h"
#include "tools/engine_text.h"
#include "tools/step_scheduler.h"

namespace {

using cli::Clock;

const char kHelp[] =
    "Usage: bootkiv-cli console [--linger-ms N]\n"
    "\n"
    "Reads boot engine commands from standard input, one per line, and hands each\n"
    "to the engine as soon as it is read. The engine steps within 10 ms of a command\n"
    "or of input from the recorder, and when one of its time-outs is due. Every line\n"
    "the engine writes goes to standard output in UTF-8, flushed at once:\n"
    "  a log line as \"HH:mm:ss : text\",\n"
    "  an event line (beginning with '@') as it stands, CR and LF inside it as \\r and \\n.\n"
    "At the end of input the engine keeps stepping for --linger-ms milliseconds\n"
    "(default 0); then an open session is closed as DISCONNECT does and the\n"
    "program exits 0.\n";

volatile std::sig_atomic_t interrupted = 0;
void OnSignal(int) { interrupted = 1; }

void PrintLine(const char* text, size_t length) {
  std::string out = cli::FormatEngineLine(text, length);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// Splits standard input into command lines; keeps a partial line until its end.
class InputLines {
 public:
  // Reads what is available; false once the input has ended.
  bool ReadAvailable() {
    char buf[4096];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) {
      if (!partial_.empty()) Complete();
      return false;
    }
    for (ssize_t i = 0; i < n; ++i) {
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
      if (!PostMessage(channel, line)) {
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
    lines_.push_back(std::move(partial_));
    partial_.clear();
  }

  std::string partial_;
  std::deque<std::string> lines_;
};

}  // namespace

int ConsoleMain(int argc, char** argv) {
  long lingerMs = 0;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--linger-ms") && i + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      lingerMs = std::strtol(argv[++i], &end, 10);
      if (errno || end == argv[i] || *end || lingerMs < 0) {
        std::fprintf(stderr, "bootkiv-cli console: --linger-ms needs a whole number of milliseconds, not '%s'\n",
                     argv[i]);
        return 2;
      }
      continue;
    }
    std::fprintf(stderr, "bootkiv-cli console: unknown option '%s' (try --help)\n", argv[i]);
    return 2;
  }

  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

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

  while (!interrupted) {
    input.Deliver(engine.commandChannel());
    if (ferro::NotEmpty(engine.commandChannel())) steps.Wake();
    if (lingering && Clock::now() >= lingerEnd) break;

    pollfd fd{STDIN_FILENO, POLLIN, 0};
    // Input waits while the channel is full, so that nothing read is lost.
    bool listen = inputOpen && !input.Waiting();
    bool due = steps.Wait(engine, lingering ? lingerEnd : Clock::time_point::max(), &fd, listen ? 1 : 0);
    if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!input.ReadAvailable()) inputOpen = false;
      input.Deliver(engine.commandChannel());
    } else if (fd.revents & POLLNVAL) {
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
