// One bootkiv-sim process, run as the user runs it; its UDP ports are read
// from what it prints once ready.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace simwrite {

class SimProcess {
 public:
  // Waits for the first `recorders` "udp ADDRESS:PORT" lines (one per recorder
  // of a --count fleet); standard error goes to stderrPath when one is named.
  explicit SimProcess(std::vector<std::string> args, size_t recorders = 1, const std::string& stderrPath = {}) {
    args.insert(args.begin(), BOOTKIV_SIM_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (!stderrPath.empty())
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // "udp 127.0.0.1:PORT" lines; the program flushes them once it listens.
    std::string line;
    char c;
    while (endpoints_.size() < recorders && read(out[0], &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      const size_t colon = line.rfind(':');
      if (line.compare(0, 4, "udp ") != 0 || colon == std::string::npos) break;
      endpoints_.push_back(line.substr(4));
      ports_.push_back(static_cast<uint16_t>(std::stoi(line.substr(colon + 1))));
      line.clear();
    }
    close(out[0]);
  }
  ~SimProcess() { Stop(SIGTERM); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  uint16_t Port() const { return ports_.empty() ? 0 : ports_[0]; }
  // Every recorder's port and "ADDRESS:PORT", in the order printed.
  const std::vector<uint16_t>& Ports() const { return ports_; }
  const std::vector<std::string>& Endpoints() const { return endpoints_; }
  // Ends it with signal and returns its wait status.
  int Stop(int signal) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  std::vector<uint16_t> ports_;
  std::vector<std::string> endpoints_;
};

}  // namespace simwrite
