// One session at a time on a recorder among one user's BootKiv processes (the
// window and every bootkiv-cli): a lock per recorder, held while its session
// is open. Two sessions on one recorder take each other's login and answers.
// Plain C++: the window and bootkiv-cli both take it; each system's form is in
// a file of its own.
#pragma once

#include <memory>
#include <string>

namespace front {

class RecorderLock {
 public:
  // Takes the lock of the recorder named name ("127.0.0.1:3000", "COM3", a
  // serial device's path) at once or not at all. Where the system gives no
  // place for the locks, nothing is locked and the lock counts as taken.
  explicit RecorderLock(const std::string& name);
  ~RecorderLock();
  RecorderLock(const RecorderLock&) = delete;
  RecorderLock& operator=(const RecorderLock&) = delete;

  bool taken() const { return taken_; }
  // When not taken: "busy: another BootKiv holds a session with NAME (pid N)".
  std::string BusyText() const;

 private:
  struct Held;
  std::string name_;
  bool taken_ = false;
  long holder_ = 0;  // the holder's process id, 0 when it did not say
  std::unique_ptr<Held> held_;
};

// The lock file's name for a recorder: its name with every character but
// letters, digits, '.' and '-' as '_', after "recorder-" ("recorder-127.0.0.1_3000.lock").
std::string RecorderLockFileName(const std::string& name);

}  // namespace front
