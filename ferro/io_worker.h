// The worker of an object whose work is asynchronous I/O (a socket and a
// timer): in one of two forms, chosen at construction, with one contract.
//
//   own thread (no pool): a TThreadClass with an I/O service of its own:
//     BeforeRun, then the service runs until this object has nothing
//     pending, RanDry, again while no stop is asked, AfterRun.
//   pooled (a TIoPool): the handlers run on the pool's threads, on a strand of
//     this object's, so they never run two at once and each sees what the one
//     before it wrote. Start posts BeforeRun; once no handler of this object is
//     pending, RanDry, and AfterRun when still none is. The run knows its
//     work only as it is handed over: every completion handler goes through
//     Tracked, every owner's post through PostWhileRunning.
//
// Threads: the owner's thread calls Start, RequestStop, Join and
// PostWhileRunning, and reads the flags at any time (atomic; finished is
// published with release order, so whatever the worker wrote before it is
// visible to an owner that has seen it true). BeforeRun, RanDry, AfterRun and
// every handler run on the worker, one at a time, and take no lock. Join
// waits on the worker's end (the thread, or the pooled run's completion
// signal) and raises std::logic_error when called from the worker itself.
//
// Ownership: the object owns its thread or strand. The base destructor never
// waits: a derived class requests a stop and joins in its own destructor,
// before the fields its handlers use go away; a pooled object is joined
// before its pool goes.
//
// Contract for derived classes: the work must run out by itself once a stop
// has been asked (a closed socket, a timer not armed again); none of the
// hooks may raise. BeforeRun may call RequestStop to skip the run: the own
// thread then leaves its service unrun, while pooled handlers already pending
// still run (and see the stop) before AfterRun.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <memory>
#include <utility>

#include "ferro/thread_class.h"

namespace ferro {

class TIoPool;

class TIoWorker {
 public:
  using Executor = boost::asio::any_io_executor;

  // pool null: a thread of its own; else the pool's threads.
  explicit TIoWorker(TIoPool* pool);
  virtual ~TIoWorker();

  TIoWorker(const TIoWorker&) = delete;
  TIoWorker& operator=(const TIoWorker&) = delete;

  // Starts a run when none is held (never started, or joined since); does
  // nothing while one is. Clears started and finished; leaves a stop request
  // as it is. Own thread: raises boost::thread_resource_error when the system
  // cannot create one.
  void Start();
  // Asks the run to end; returns at once. The derived class's work notices it.
  void RequestStop();
  // Waits for the held run to end and releases it; returns at once when none.
  void Join();

  bool StopRequested() const;
  bool Finished() const;
  bool Started() const;
  bool Pooled() const { return pool_ != nullptr; }

 protected:
  // All three run on the worker.
  virtual void BeforeRun() = 0;
  // Nothing of this object is pending any more (the own thread's service ran
  // out): a derived class that did not ask for it ends its run here.
  virtual void RanDry() = 0;
  virtual void AfterRun() = 0;

  // What the derived class builds its socket and timer on, so that their
  // handlers run on the worker.
  const Executor& executor() const { return executor_; }

  // A completion handler, counted as pending until it has run.
  template <class Handler>
  auto Tracked(Handler handler) {
    Enter();
    return [this, handler = std::move(handler)](auto&&... args) mutable {
      Running running(this);
      handler(std::forward<decltype(args)>(args)...);
      Settle();
    };
  }

  // From the owner: runs f on the worker while a run is under way. Own
  // thread: always posted (a service that no longer runs never calls it);
  // pooled: posted only while something of this run is pending, since a run
  // that has ended no longer holds the object. Returns whether it was posted.
  template <class F>
  bool PostWhileRunning(F f) {
    if (pool_ && !EnterWhilePending()) return false;
    if (!pool_) Enter();
    boost::asio::post(executor_, [this, f = std::move(f)]() mutable {
      Running running(this);
      f();
      Settle();
    });
    return true;
  }

  // For derived owners that restart a run (see TUDPThread::SetActive).
  void ClearStopRequest();

 private:
  // Marks the calling thread as this worker's while a handler runs, for Join's check.
  struct Running {
    explicit Running(const TIoWorker* w);
    ~Running();
    const TIoWorker* previous;
  };

  class OwnThread;
  void BeginPooled();
  void Enter() { pending_.fetch_add(1, std::memory_order_relaxed); }
  bool EnterWhilePending();
  // After every handler: the last one pending ends a pooled run.
  void Settle();
  void EndPooled();

  TIoPool* const pool_;
  std::unique_ptr<boost::asio::io_context> own_;  // own thread only
  const Executor executor_;
  std::unique_ptr<OwnThread> thread_;  // own thread only: the flags are its
  // Pooled: the flags, as TThreadClass keeps them.
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> started_{false};
  // Handlers posted or waiting and not yet run (pooled: ends the run at 0).
  std::atomic<long> pending_{0};
  // Pooled: whether a run is held, and its completion signal.
  bool held_ = false;       // owner only
  boost::mutex doneMutex_;  // Boost's: every thread model of the Windows build has it
  boost::condition_variable doneSignal_;
  bool done_ = true;
};

}  // namespace ferro
