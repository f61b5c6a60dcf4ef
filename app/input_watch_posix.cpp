#include <QSocketNotifier>

#include "app/input_watch.h"

InputWatch::InputWatch(std::function<void()> onInput) : onInput_(std::move(onInput)) {}

InputWatch::~InputWatch() = default;

void InputWatch::Arm(ferro::WaitHandle handle) {
  if (notifier_ && handle == handle_) {
    static_cast<QSocketNotifier*>(notifier_.get())->setEnabled(true);
    return;
  }
  notifier_.reset();
  handle_ = handle;
  if (handle < 0) return;
  auto* notifier = new QSocketNotifier(static_cast<qintptr>(handle), QSocketNotifier::Read);
  notifier_.reset(notifier);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, notifier] {
    notifier->setEnabled(false);
    onInput_();
  });
}

void InputWatch::Rest() {
  if (notifier_) static_cast<QSocketNotifier*>(notifier_.get())->setEnabled(false);
}
