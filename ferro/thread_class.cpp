#include "ferro/thread_class.h"

#include <stdexcept>

namespace ferro {
namespace {

// The object whose ThreadMain runs on this thread. Join checks it instead of the
// thread handle, which the owner may be changing at the same moment.
thread_local const TThreadClass* currentWorker = nullptr;

}  // namespace

TThreadClass::~TThreadClass() {
  // Never wait here. A derived class has joined already; detaching keeps a
  // forgotten join from ending the process in the handle's destructor.
  if (thread_.joinable()) thread_.detach();
}

void TThreadClass::Start() {
  if (thread_.joinable()) return;
  started_.store(false, std::memory_order_release);
  finished_.store(false, std::memory_order_release);
  thread_ = boost::thread([this] { ThreadMain(); });
}

void TThreadClass::RequestStop() { stopRequested_.store(true, std::memory_order_release); }

void TThreadClass::Join() {
  if (currentWorker == this) throw std::logic_error("TThreadClass::Join called from its own worker thread");
  // The handle, not the started flag, decides: right after Start the worker may
  // not have set started yet, and the join must still wait for it.
  if (thread_.joinable()) thread_.join();
}

void TThreadClass::ThreadMain() {
  currentWorker = this;
  started_.store(true, std::memory_order_release);
  BeforeRun();
  while (!StopRequested()) RunOnce();
  AfterRun();
  currentWorker = nullptr;
  finished_.store(true, std::memory_order_release);
}

}  // namespace ferro
