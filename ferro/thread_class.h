// Thread base: an object that owns one worker thread running a fixed skeleton.
//
// Threads: the owner's thread calls Start, RequestStop, Join and reads the flags;
// the worker runs ThreadMain, which calls BeforeRun once, RunOnce again and again
// while no stop is requested, and AfterRun once. The three flags are atomic, so
// either side may read them at any time; finished is published with release
// order, so whatever the worker wrote before it is visible to an owner that has
// seen it true.
//
// Ownership: the object owns its thread handle. The base destructor never waits
// for the worker: a derived class requests a stop and joins in its own
// destructor, before the fields its worker uses go away.
//
// Contract for derived classes: RunOnce must return by itself once a stop has
// been requested (a bounded wait, never an endless block), and none of the three
// operations may raise. BeforeRun may call RequestStop to skip the loop.
//
// Errors: Start raises boost::thread_resource_error (a std::runtime_error) when
// the system cannot create a thread; Join raises std::logic_error when the worker
// calls it on its own object.
#pragma once

#include <atomic>
#include <boost/thread/thread.hpp>

namespace ferro {

class TThreadClass {
 public:
  TThreadClass() = default;
  virtual ~TThreadClass();

  TThreadClass(const TThreadClass&) = delete;
  TThreadClass& operator=(const TThreadClass&) = delete;

  // Starts a worker running ThreadMain when the object holds no thread (never
  // started, or joined since). While a thread is held it does nothing. Clears
  // started and finished for the new worker; leaves stop requested as it is.
  void Start();

  // Asks the loop to end after the current RunOnce; returns at once.
  void RequestStop();

  // Waits for the held worker to end and releases it; returns at once when there
  // is none or it has already finished. Owner only: the worker itself raises.
  void Join();

  bool StopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  bool Started() const { return started_.load(std::memory_order_acquire); }

 protected:
  // All three run on the worker thread.
  virtual void BeforeRun() = 0;
  virtual void RunOnce() = 0;
  virtual void AfterRun() = 0;

  // For derived owners that restart a worker (see TUDPThread::SetActive).
  void ClearStopRequest() { stopRequested_.store(false, std::memory_order_release); }

 private:
  void ThreadMain();

  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> finished_{false};  // the worker's last act
  std::atomic<bool> started_{false};   // the worker's first act
  boost::thread thread_;               // empty until started, and again after Join
};

}  // namespace ferro
