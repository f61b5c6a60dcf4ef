// The thread base's skeleton, stop handling and joins, on real threads.
#include "ferro/thread_class.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/test_support.h"

namespace {

using namespace std::chrono_literals;

// Records the order of the worker's calls; the trace is read only after a join.
class Probe : public ferro::TThreadClass {
 public:
  // The stop and join belong in this destructor, while the hooks, trace and overrides the worker
  // uses still exist. Tests declare promises before the probe, so the probe is destroyed, and its
  // worker joined, before what the hooks capture goes away.
  ~Probe() override {
    RequestStop();
    Join();
  }

  std::function<void(Probe&)> onBefore;
  std::function<void(Probe&, int run)> onRun;
  std::string trace;
  bool startedSeenInBefore = false;
  // Starts true so that the false expected later can only come from AfterRun having run.
  bool finishedSeenInAfter = true;

 protected:
  void BeforeRun() override {
    trace += 'B';
    startedSeenInBefore = Started();
    if (onBefore) onBefore(*this);
  }
  void RunOnce() override {
    trace += 'R';
    // Counted before the hook is called, so the first run is 1; a restart carries the count on.
    ++runs_;
    if (onRun) onRun(*this, runs_);
  }
  void AfterRun() override {
    trace += 'A';
    finishedSeenInAfter = Finished();
  }

 private:
  int runs_ = 0;
};

using testsupport::WaitFor;

TEST(ThreadClassTest, RunsBeforeLoopAfterInOrderAndSetsFlags) {
  Probe probe;
  probe.onRun = [](Probe& p, int run) {
    std::this_thread::sleep_for(1ms);
    if (run == 3) p.RequestStop();
  };
  EXPECT_FALSE(probe.Started());
  EXPECT_FALSE(probe.Finished());
  probe.Start();
  probe.Join();
  EXPECT_EQ(probe.trace, "BRRRA");
  EXPECT_TRUE(probe.startedSeenInBefore);
  EXPECT_FALSE(probe.finishedSeenInAfter) << "finished must be the worker's very last act";
  EXPECT_TRUE(probe.Started());
  EXPECT_TRUE(probe.Finished());
}

TEST(ThreadClassTest, StopRequestedDuringRunOnceEndsLoopAfterThatCall) {
  std::promise<void> inside;
  std::promise<void> gate;
  auto gateOpen = gate.get_future().share();
  Probe probe;
  probe.onRun = [&](Probe&, int run) {
    if (run == 2) {
      inside.set_value();
      gateOpen.wait();
    }
  };
  probe.Start();
  // Once this returns, the worker is inside its second RunOnce and held by the gate, so the stop
  // request lands in the middle of a call and Finished cannot be true yet.
  inside.get_future().wait();
  probe.RequestStop();
  EXPECT_FALSE(probe.Finished()) << "RequestStop must not wait for the worker";
  gate.set_value();
  probe.Join();
  EXPECT_EQ(probe.trace, "BRRA");
}

TEST(ThreadClassTest, StopRequestedInBeforeRunSkipsLoopButRunsAfterRun) {
  Probe probe;
  probe.onBefore = [](Probe& p) { p.RequestStop(); };
  probe.Start();
  probe.Join();
  EXPECT_EQ(probe.trace, "BA");
  EXPECT_TRUE(probe.Finished());
}

TEST(ThreadClassTest, JoinFromTheWorkerRaises) {
  // A plain bool is enough: the worker writes it and the test reads it only after Join.
  bool raised = false;
  Probe probe;
  probe.onRun = [&](Probe& p, int) {
    // Caught inside the hook so that the worker still reaches its own stop request, without which
    // the outer Join would wait forever.
    try {
      p.Join();
    } catch (const std::logic_error&) {
      raised = true;
    }
    p.RequestStop();
  };
  probe.Start();
  probe.Join();
  EXPECT_TRUE(raised);
  EXPECT_EQ(probe.trace, "BRA");
}

TEST(ThreadClassTest, JoinReturnsAtOnceWhenNotStartedOrFinished) {
  Probe idle;
  idle.Join();  // never started: nothing to wait for
  EXPECT_EQ(idle.trace, "");

  Probe probe;
  probe.onBefore = [](Probe& p) { p.RequestStop(); };
  probe.Start();
  // Waiting for the end first means the time measured below is that of the joins alone.
  ASSERT_TRUE(WaitFor([&] { return probe.Finished(); }));
  const auto before = std::chrono::steady_clock::now();
  probe.Join();
  probe.Join();  // already joined
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(probe.trace, "BA");
}

TEST(ThreadClassTest, JoinRightAfterStartWaitsForTheWorker) {
  // The worker may not have set started yet when Join runs; Join must still wait.
  Probe probe;
  // The sleep keeps the worker busy after Join is called, so a Join that returned early would find
  // Finished false.
  probe.onRun = [](Probe& p, int) {
    std::this_thread::sleep_for(20ms);
    p.RequestStop();
  };
  probe.Start();
  probe.Join();
  EXPECT_TRUE(probe.Finished());
  EXPECT_EQ(probe.trace, "BRA");
}

TEST(ThreadClassTest, StartWhileAThreadIsHeldDoesNothingAndAfterJoinStartsAFreshOne) {
  std::promise<void> gate;
  auto gateOpen = gate.get_future().share();
  Probe probe;
  // The gate keeps the first worker in BeforeRun during the second Start; another worker would add
  // letters to the trace.
  probe.onBefore = [&](Probe& p) {
    gateOpen.wait();
    p.RequestStop();
  };
  probe.Start();
  probe.Start();  // the first worker is still held
  gate.set_value();
  probe.Join();
  EXPECT_EQ(probe.trace, "BA");

  // The hook is replaced only after Join, when no worker can be reading it. The trace is not
  // cleared, so the second run appends its BA to the first.
  probe.onBefore = [](Probe& p) { p.RequestStop(); };
  probe.Start();
  probe.Join();
  EXPECT_EQ(probe.trace, "BABA");
  EXPECT_TRUE(probe.Finished());
}

}  // namespace
