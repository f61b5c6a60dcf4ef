#include <windows.h>

#include <QWinEventNotifier>

#include "app/input_watch.h"

InputWatch::InputWatch(std::function<void()> onInput) : onInput_(std::move(onInput)) {}

InputWatch::~InputWatch() = default;

void InputWatch::Arm(ferro::WaitHandle handle) {
  if (notifier_ && handle == handle_) {
    static_cast<QWinEventNotifier*>(notifier_.get())->setEnabled(true);
    return;
  }
  notifier_.reset();
  handle_ = handle;
  if (handle < 0) return;
  // A socket notifier on Windows takes sockets only; the link's arrival notice
  // is an event, which Qt waits on in the system's thread pool, waking the
  // event loop once it is signalled.
  auto* notifier = new QWinEventNotifier(reinterpret_cast<HANDLE>(handle));
  notifier_.reset(notifier);
  QObject::connect(notifier, &QWinEventNotifier::activated, notifier, [this, notifier] {
    notifier->setEnabled(false);
    onInput_();
  });
}

void InputWatch::Rest() {
  if (notifier_) static_cast<QWinEventNotifier*>(notifier_.get())->setEnabled(false);
}
