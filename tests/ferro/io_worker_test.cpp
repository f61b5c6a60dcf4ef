// The I/O worker's run, joins and restarts in both forms, and many workers
// sharing a pool of two threads, on real timers.
#include "ferro/io_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ferro/io_pool.h"
#include "tests/kit/io_forms.h"
#include "tests/test_support.h"

namespace {

using namespace std::chrono_literals;

// Ticks a timer `ticks` times, 1 ms apart, then lets the work run out. The
// trace is read only after a join; overlaps counts handlers of this object
// that ran while another of its own was still running.
class Ticker : public ferro::TIoWorker {
 public:
  Ticker(ferro::TIoPool* pool, int ticks) : TIoWorker(pool), ticks_(ticks), timer_(executor()) {}
  ~Ticker() override {
    RequestStop();
    Join();
  }

  using TIoWorker::ClearStopRequest;
  using TIoWorker::PostWhileRunning;
  std::string trace;
  std::atomic<int> overlaps{0};
  bool joinFromHandlerRaised = false;
  bool tryJoinFromHandler = false;

 protected:
  void BeforeRun() override {
    trace += 'B';
    left_ = ticks_;
    Arm();
  }
  void RanDry() override {
    trace += 'D';
    RequestStop();
  }
  void AfterRun() override { trace += 'A'; }

 private:
  void Arm() {
    timer_.expires_after(1ms);
    timer_.async_wait(Tracked([this](const boost::system::error_code& e) { OnTick(e); }));
  }
  void OnTick(const boost::system::error_code& e) {
    if (inside_.exchange(true)) ++overlaps;
    if (!e) trace += 'T';
    if (tryJoinFromHandler) {
      try {
        Join();
      } catch (const std::logic_error&) {
        joinFromHandlerRaised = true;
      }
      tryJoinFromHandler = false;
    }
    if (!e && --left_ > 0) Arm();
    inside_ = false;
  }

  const int ticks_;
  int left_ = 0;
  std::atomic<bool> inside_{false};
  boost::asio::steady_timer timer_;
};

class IoWorkerTest : public kit::IoFormTest {};

TEST_P(IoWorkerTest, RunsBeforeHandlersDryAfterInOrderAndRestartsAfterJoin) {
  Ticker t(Pool(), 3);
  EXPECT_EQ(t.Pooled(), GetParam() == kit::IoForm::kPooled);
  EXPECT_FALSE(t.Started());
  t.Start();
  t.Start();  // held: does nothing
  t.Join();
  EXPECT_TRUE(t.Started());
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(t.trace, "BTTTDA");
  // A second run once joined, as a link that is activated again.
  // The first run's stop is the derived class's to clear, as the link's is.
  t.trace.clear();
  t.ClearStopRequest();
  t.Start();
  t.Join();
  EXPECT_EQ(t.trace, "BTTTDA");
}

TEST_P(IoWorkerTest, JoinFromItsOwnHandlerRaisesAndTheRunGoesOn) {
  Ticker t(Pool(), 2);
  t.tryJoinFromHandler = true;
  t.Start();
  t.Join();
  EXPECT_TRUE(t.joinFromHandlerRaised);
  EXPECT_EQ(t.trace, "BTTDA");
}

TEST_P(IoWorkerTest, OwnersPostRunsOnTheWorkerWhileTheRunGoesOn) {
  Ticker t(Pool(), 200);
  t.Start();
  std::atomic<bool> ran{false};
  ASSERT_TRUE(testsupport::WaitFor([&] { return t.Started(); }));
  EXPECT_TRUE(t.PostWhileRunning([&] { ran = true; }));
  ASSERT_TRUE(testsupport::WaitFor([&] { return ran.load(); }));
  t.Join();
  // Pooled, a run that has ended holds nothing to post to; its own thread's
  // service would simply never run it.
  if (t.Pooled()) {
    EXPECT_FALSE(t.PostWhileRunning([] { ADD_FAILURE() << "posted after the run"; }));
  }
}

BOOTKIV_IO_FORMS(IoWorkerTest);

// Many workers on two threads: each ends by itself, and no two handlers of
// one worker ever run at once although the threads take them in turn.
TEST(IoPoolTest, ManyWorkersShareTwoThreadsAndEachKeepsItsHandlersInOrder) {
  ferro::TIoPool pool(2);
  EXPECT_EQ(pool.threads(), 2u);
  std::vector<std::unique_ptr<Ticker>> workers;
  for (int i = 0; i < 64; ++i) workers.push_back(std::make_unique<Ticker>(&pool, 20));
  for (auto& w : workers) w->Start();
  for (auto& w : workers) {
    w->Join();
    EXPECT_EQ(w->trace, "B" + std::string(20, 'T') + "DA");
    EXPECT_EQ(w->overlaps, 0);
  }
}

TEST(IoPoolTest, DefaultIsTheHardwaresThreadsUpToEight) {
  EXPECT_GE(ferro::TIoPool::DefaultThreads(), 1u);
  EXPECT_LE(ferro::TIoPool::DefaultThreads(), ferro::TIoPool::kMaxDefaultThreads);
}

}  // namespace
