// Tells the window when the engine's link has input, so that the step runs
// then and not on a polling rhythm: an idle window sleeps in the event loop.
//
// The handle is a ferro::WaitHandle (a file descriptor on POSIX systems, a
// waitable event on Windows); each system's watcher is in a file of its own
// (input_watch_posix.cpp: QSocketNotifier; input_watch_win32.cpp:
// QWinEventNotifier), chosen by the build.
//
// One notice per arming: the input stays until the step takes it, so after a
// notice the watch rests until Arm is called again (after the step).
//
// Threads and lifetime: GUI thread only; onInput runs from the event loop and
// does not call Arm (the notifier that calls it is still delivering). A handle
// that its owner closes is let go by the next Arm, which the window makes right
// after each step, where the engine closes a session's handle (the watch rests
// through the step); the watch is destroyed before the engine.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "ferro/wait_handle.h"

class InputWatch {
 public:
  explicit InputWatch(std::function<void()> onInput);
  ~InputWatch();
  InputWatch(const InputWatch&) = delete;
  InputWatch& operator=(const InputWatch&) = delete;

  // Watches handle: the same one as before is watched again, another replaces
  // it, and a negative one (ferro::kNoWaitHandle) ends the watch.
  void Arm(ferro::WaitHandle handle);
  // Stops watching until the next Arm, without letting the handle go: called
  // before each step, since the step may close it (a COM session's), and no
  // wait may stand on a handle while it is closed.
  void Rest();

 private:
  std::function<void()> onInput_;
  ferro::WaitHandle handle_ = ferro::kNoWaitHandle;
  // This system's notifier on handle_, or null while nothing is watched.
  std::unique_ptr<QObject> notifier_;
};
