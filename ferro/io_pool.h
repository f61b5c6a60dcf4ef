// A fixed number of threads running one I/O service that many link workers
// share (TIoWorker built with this pool): a run over many recorders holds a
// few threads in all instead of one or two per recorder.
//
// Threads: the owner constructs and destroys the pool; its threads do nothing
// but run the service, and sleep in the system's wait while it has nothing
// to do. Each worker keeps its own handlers in order on a strand of its own,
// so no two of them ever run at once.
//
// Ownership: the pool outlives every worker built with it; every such worker
// has been joined before the pool goes. The destructor lets the service run
// out and joins its threads.
//
// Errors: the constructor raises boost::thread_resource_error when the system
// cannot create a thread (none of the pool's threads are left running then).
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/thread/thread.hpp>
#include <vector>

namespace ferro {

class TIoPool {
 public:
  // At most this many threads by default: a few hundred sessions of small
  // datagrams keep no more than a handful of cores busy.
  static constexpr unsigned kMaxDefaultThreads = 8;
  // The hardware's threads, at least 1 and at most kMaxDefaultThreads.
  static unsigned DefaultThreads();

  explicit TIoPool(unsigned threads = DefaultThreads());
  ~TIoPool();

  TIoPool(const TIoPool&) = delete;
  TIoPool& operator=(const TIoPool&) = delete;

  boost::asio::io_context& context() { return io_; }
  unsigned threads() const { return unsigned(threads_.size()); }

 private:
  void Stop();

  boost::asio::io_context io_;
  // Keeps the threads in the service while no worker has anything pending.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<boost::thread> threads_;
};

}  // namespace ferro
