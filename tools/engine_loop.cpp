/*
 * Prepares the engine's Windows-1251 lines for a UTF-8 terminal and works out how long a caller
 * may sleep before the engine has work. StepScheduler::Wait asks the schedule for the next due
 * instant, sleeps in ppoll and answers whether a step is due; Stepped then restarts the schedule
 * from the current time. Wake, called by the caller for a posted command or by Wait for link
 * input, tells the schedule that work is waiting.
 */
#include "tools/engine_loop.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "app/cp1251.h"
#include "engine/boot_engine.h"
#include "engine/deadline.h"

namespace cli {

namespace {

std::string TimeOfDay() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return buf;
}

}  // namespace

std::string Utf8FromCp1251(const char* text, size_t length) {
  if (const void* zero = std::memchr(text, 0, length))
    length = static_cast<size_t>(static_cast<const char*>(zero) - text);
  // fromCp1251 takes at most 1024 bytes at a time; one byte is one character,
  // so the pieces join without splitting anything.
  constexpr size_t kPiece = 1024;
  std::string utf8;
  for (size_t done = 0; done < length; done += kPiece) {
    size_t piece = length - done < kPiece ? length - done : kPiece;
    utf8 += fromCp1251(text + done, piece).toUtf8().toStdString();
  }
  return utf8;
}

std::string FormatEngineLine(const char* text, size_t length) {
  std::string utf8 = fromCp1251(text, length).toUtf8().toStdString();
  // The length is tested first, so an empty line never has its first byte read; it still gets the
  // time prefix.
  if (length == 0 || text[0] != '@') return TimeOfDay() + " : " + utf8;
  std::string out;
  for (char c : utf8) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

StepScheduler::StepScheduler() : schedule_(engine_clock::NowNs()) {}

void StepScheduler::Stepped() { schedule_.Stepped(engine_clock::NowNs()); }

bool StepScheduler::Wait(const BootEngine& engine, Clock::time_point until, pollfd* fds, nfds_t n) {
  for (nfds_t i = 0; i < n; ++i) fds[i].revents = 0;
  const int64_t next = schedule_.NextNs(engine);
  const int64_t now = engine_clock::NowNs();
  // A due step wins over an expired bound and returns without polling, so the caller sees revents
  // of zero.
  if (now >= next) return true;
  // Nanoseconds to wait, -1 for no limit; the bound is on another clock, so
  // only its distance from now is taken.
  int64_t left = next == StepSchedule::kNever ? -1 : next - now;
  if (until != Clock::time_point::max()) {
    const int64_t bound = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now()).count();
    if (bound <= 0) return false;
    // The nearer limit wins: with a step due in 7 ms and the bound 3 ms away, the wait is 3 ms.
    if (left < 0 || bound < left) left = bound;
  }

  std::vector<pollfd> all(fds, fds + n);
  // While work waits the link is left out, since its unread input would end ppoll at once on each
  // call until a step takes it.
  const int link = schedule_.WorkWaiting() ? -1 : engine.InputDescriptor();
  if (link >= 0) all.push_back({link, POLLIN, 0});
  const timespec wait{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
  // Nothing due and no bound: only a descriptor or a signal ends the wait.
  if (ppoll(all.data(), all.size(), left < 0 ? nullptr : &wait, nullptr) > 0) {
    // ppoll filled the copy, so the results go back by index; the link's entry, last in the copy,
    // stays here.
    for (nfds_t i = 0; i < n; ++i) fds[i].revents = all[i].revents;
    if (link >= 0 && (all.back().revents & (POLLIN | POLLHUP | POLLERR))) Wake();
  }
  // The schedule is asked again because Wake may have brought the step forward; a signal or the
  // caller's own input can end the sleep with nothing due.
  return engine_clock::NowNs() >= schedule_.NextNs(engine);
}

std::string PrintableText(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(byte));
      shown += escape;
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace cli
