#include "ferro/io_worker.h"

#include <boost/asio/strand.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/lock_types.hpp>
#include <stdexcept>

#include "ferro/io_pool.h"

namespace ferro {
namespace {

// The worker whose handler or thread runs on this thread now. Join checks it
// rather than a thread handle, which the owner may be changing meanwhile.
thread_local const TIoWorker* currentWorker = nullptr;

TIoWorker::Executor MakeExecutor(TIoPool* pool, boost::asio::io_context* own) {
  if (pool) return boost::asio::make_strand(pool->context());
  return own->get_executor();
}

}  // namespace

// The own-thread form: the thread skeleton, with the service run as its loop.
class TIoWorker::OwnThread : public TThreadClass {
 public:
  OwnThread(TIoWorker& w, boost::asio::io_context& io) : w_(w), io_(io) {}
  ~OwnThread() override {
    RequestStop();
    Join();
  }
  using TThreadClass::ClearStopRequest;

 protected:
  void BeforeRun() override {
    currentWorker = &w_;
    w_.BeforeRun();
  }
  void RunOnce() override {
    io_.restart();  // the previous run ran the service out of work
    io_.run();
    w_.RanDry();
  }
  void AfterRun() override {
    w_.AfterRun();
    currentWorker = nullptr;
  }

 private:
  TIoWorker& w_;
  boost::asio::io_context& io_;
};

TIoWorker::Running::Running(const TIoWorker* w) : previous(currentWorker) { currentWorker = w; }
TIoWorker::Running::~Running() { currentWorker = previous; }

TIoWorker::TIoWorker(TIoPool* pool)
    : pool_(pool),
      own_(pool ? nullptr : new boost::asio::io_context),
      executor_(MakeExecutor(pool, own_.get())),
      thread_(pool ? nullptr : new OwnThread(*this, *own_)) {}

// The derived class has joined already (an OwnThread's own join then returns at once).
TIoWorker::~TIoWorker() = default;

bool TIoWorker::StopRequested() const {
  return thread_ ? thread_->StopRequested() : stopRequested_.load(std::memory_order_acquire);
}
bool TIoWorker::Finished() const { return thread_ ? thread_->Finished() : finished_.load(std::memory_order_acquire); }
bool TIoWorker::Started() const { return thread_ ? thread_->Started() : started_.load(std::memory_order_acquire); }

void TIoWorker::ClearStopRequest() {
  if (thread_)
    thread_->ClearStopRequest();
  else
    stopRequested_.store(false, std::memory_order_release);
}

void TIoWorker::RequestStop() {
  if (thread_)
    thread_->RequestStop();
  else
    stopRequested_.store(true, std::memory_order_release);
}

void TIoWorker::Start() {
  if (thread_) {
    thread_->Start();
    return;
  }
  if (held_) return;
  held_ = true;
  started_.store(false, std::memory_order_release);
  finished_.store(false, std::memory_order_release);
  {
    boost::lock_guard<boost::mutex> lock(doneMutex_);
    done_ = false;
  }
  // BeforeRun is the run's first pending handler.
  pending_.store(1, std::memory_order_relaxed);
  boost::asio::post(executor_, [this] { BeginPooled(); });
}

void TIoWorker::Join() {
  if (currentWorker == this) throw std::logic_error("TIoWorker::Join called from its own worker");
  if (thread_) {
    thread_->Join();
    return;
  }
  if (!held_) return;
  boost::unique_lock<boost::mutex> lock(doneMutex_);
  doneSignal_.wait(lock, [this] { return done_; });
  held_ = false;
}

void TIoWorker::BeginPooled() {
  Running running(this);
  started_.store(true, std::memory_order_release);
  BeforeRun();
  Settle();
}

bool TIoWorker::EnterWhilePending() {
  long n = pending_.load(std::memory_order_relaxed);
  do {
    if (n == 0) return false;
  } while (!pending_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
  return true;
}

void TIoWorker::Settle() {
  // Own thread: its service tells when the work ran out.
  if (pending_.fetch_sub(1, std::memory_order_acq_rel) != 1 || !pool_) return;
  RanDry();
  // RanDry may have begun more work; the run ends with its last handler then.
  if (pending_.load(std::memory_order_acquire) == 0) EndPooled();
}

void TIoWorker::EndPooled() {
  AfterRun();
  finished_.store(true, std::memory_order_release);
  // Signalled under the lock: once Join has seen it the object may go, and
  // nothing of it is touched after the unlock.
  boost::lock_guard<boost::mutex> lock(doneMutex_);
  done_ = true;
  doneSignal_.notify_all();
}

}  // namespace ferro
