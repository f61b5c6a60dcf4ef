// The file sender against the simulator's receiver core over real loopback UDP,
// with seeded loss and reordering in both directions.
#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/filesystem.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "tools/sim/file_receiver_core.h"
#include "udpsend/kiv_protocol.h"
#include "udpsend/udp_sender.h"

namespace {

namespace asio = boost::asio;
namespace fs = boost::filesystem;
using asio::ip::udp;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using sim::FileReceiverCore;
using namespace std::chrono_literals;

// Runs the real file sender against a receiver core behind a loopback UDP socket that misbehaves
// on purpose. An incoming datagram passes the loss and delay draws and then reaches the core; the
// core's replies pass the same kind of draws on their way back. One timer serves both the held
// datagrams and the core's own wake-ups. All of this runs on the receiver's thread, so a test must
// call Stop() before it reads the core's state or image.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Faults {
  double loss = 0;     // chance that a datagram is dropped, each direction
  double reorder = 0;  // chance that it is held back 1-4 ms, each direction
  uint32_t seed = 1;
  // Drops an incoming datagram when it returns true (after loss and reordering).
  std::function<bool(const Bytes&)> dropIncoming;
  // Drops an answer when it returns true (before loss and reordering).
  std::function<bool(const Bytes&)> dropOutgoing;
};

// The receiver core on a loopback socket, in a thread of its own: the thin
// transport that the simulator puts around it, plus a faulty network.
class LoopbackReceiver {
 public:
  // Port 0 lets the system pick a free port. The generator is seeded from the member, as the
  // parameter has been moved from by then, so faults_ must stay declared before random_.
  LoopbackReceiver(const FileReceiverCore::Options& options, Faults faults)
      : socket_(io_, udp::endpoint(asio::ip::address_v4::loopback(), 0)),
        timer_(io_),
        core_(options),
        faults_(std::move(faults)),
        random_(faults_.seed) {
    // Queued before the thread starts, because run() returns at once when it has no work.
    Receive();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackReceiver() { Stop(); }

  uint16_t Port() const { return port_; }

  // Ends the thread; after it the core may be read.
  void Stop() {
    // Makes a second call harmless, such as the destructor's after a test's own Stop().
    if (!thread_.joinable()) return;
    // Posted because the socket and timer belong to the receiver's thread. Closing and cancelling
    // end the pending waits with an error, and stopping_ catches handlers already queued as
    // successful, so run() runs out of work and the join returns.
    asio::post(io_, [this] {
      stopping_ = true;
      boost::system::error_code ec;
      socket_.close(ec);
      timer_.cancel();
    });
    thread_.join();
  }
  const FileReceiverCore& Core() const { return core_; }

 private:
  struct Held {
    int64_t due;
    bool incoming;
    Bytes bytes;
  };

  // Keeps one receive outstanding. buffer_ and from_ are reused by the next one, so the handler
  // copies both before it calls Receive() again.
  void Receive() {
    socket_.async_receive_from(asio::buffer(buffer_), from_, [this](const boost::system::error_code& ec, size_t n) {
      if (ec || stopping_) return;
      sender_ = from_;
      Bytes d(buffer_, buffer_ + n);
      // The sender sends its start datagram once and has no way to recover it,
      // so the faulty network spares it; a lost start confirmation is repeated.
      const bool start = n == 11 && d[1] == 0xC4;
      // A start datagram skips the loss draw but can still be delayed.
      if (start || !Lost()) {
        if (Delayed())
          held_.push_back({NowNs() + Delay(), true, std::move(d)});
        else
          Deliver(d);
      }
      // The datagram may have added held entries or moved the core's next wake-up, so the timer is
      // set anew.
      Arm();
      Receive();
    });
  }

  bool Lost() { return std::bernoulli_distribution(faults_.loss)(random_); }
  bool Delayed() { return std::bernoulli_distribution(faults_.reorder)(random_); }
  int64_t Delay() { return std::uniform_int_distribution<int64_t>(1000000, 4000000)(random_); }

  // The test's own filter runs here, after any delay, so it sees datagrams in the order the core
  // would.
  void Deliver(const Bytes& d) {
    if (faults_.dropIncoming && faults_.dropIncoming(d)) return;
    Emit(core_.OnDatagram(d.data(), d.size(), NowNs()));
  }

  void Emit(const std::vector<Bytes>& out) {
    for (const Bytes& d : out) {
      if (faults_.dropOutgoing && faults_.dropOutgoing(d)) continue;
      if (Lost()) continue;
      if (Delayed())
        held_.push_back({NowNs() + Delay(), false, d});
      else
        Send(d);
    }
  }

  void Send(const Bytes& d) {
    boost::system::error_code ec;
    socket_.send_to(asio::buffer(d), sender_, 0, ec);
  }

  // Sets the timer to the earliest need: with the core due at 10 ms and a held datagram at 7 ms,
  // it fires at 7 ms. Setting a new expiry cancels a pending wait, whose handler then returns on
  // its error.
  void Arm() {
    int64_t due = core_.NextWakeUp();
    for (const Held& h : held_) due = std::min(due, h.due);
    if (due == FileReceiverCore::kNever) return;
    timer_.expires_at(Clock::time_point(std::chrono::nanoseconds(due)));
    timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec || stopping_) return;
      const int64_t now = NowNs();
      // Due entries are moved out first, because Deliver() can append replies to held_ and would
      // invalidate an iterator over it.
      std::vector<Held> due;
      for (auto it = held_.begin(); it != held_.end();) {
        if (it->due <= now) {
          due.push_back(std::move(*it));
          it = held_.erase(it);
        } else {
          ++it;
        }
      }
      // Held datagrams have had their draws already, so a held reply goes straight to Send() and
      // not through Emit() again.
      for (const Held& h : due) {
        if (h.incoming)
          Deliver(h.bytes);
        else
          Send(h.bytes);
      }
      Emit(core_.OnTimer(now));
      Arm();
    });
  }

  asio::io_context io_;
  udp::socket socket_;
  // Read once from the bound socket, so that Port() never touches the socket from the test's
  // thread. It must stay declared after socket_.
  const uint16_t port_ = socket_.local_endpoint().port();
  asio::steady_timer timer_;
  FileReceiverCore core_;
  Faults faults_;
  std::mt19937 random_;
  uint8_t buffer_[2048];
  udp::endpoint from_, sender_;
  std::vector<Held> held_;
  // Needs no lock: it is set and read on the receiver's thread alone.
  bool stopping_ = false;
  std::thread thread_;
};

class TransferLoop : public ::testing::Test {
 protected:
  TransferLoop() : dir_(fs::temp_directory_path() / fs::unique_path("loop-%%%%%%%%")) { fs::create_directories(dir_); }
  ~TransferLoop() override {
    boost::system::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A file of n seeded pseudo-random bytes.
  std::string MakeFile(size_t n, Bytes* content) {
    std::mt19937 gen(42);
    content->resize(n);
    for (auto& b : *content) b = uint8_t(gen());
    const std::string path = (dir_ / "image.bin").string();
    // The temporary stream closes at the end of the statement, so the file is written out before a
    // sender opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content->data()), n);
    return path;
  }

  std::shared_ptr<UdpSend::UdpSender> Send(uint16_t port, const std::string& path, uint32_t proceedMs = 3000) {
    auto s = std::make_shared<UdpSend::UdpSender>(std::make_shared<UdpSend::Protocol::kiv::Protocol>(), 0x7F000001,
                                                  port, std::string("\x01\x00\x02\x00", 4), path, "d:\\", 12000,
                                                  proceedMs, 2048, false);
    s->Start();
    return s;
  }

  // Joins only once the sender reports its end, so a hanging sender yields false after the limit
  // instead of blocking here.
  static bool FinishWithin(UdpSend::UdpSender& s, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!s.Finished()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    s.Join();
    return true;
  }

  fs::path dir_;
};

TEST_F(TransferLoop, OneMebibyteArrivesWholeDespiteLossAndReordering) {
  Bytes content;
  const std::string path = MakeFile(1 << 20, &content);
  LoopbackReceiver rx(FileReceiverCore::Options(), Faults{0.05, 0.05, 20240601, nullptr, nullptr});
  // Wholeness is the point here, not pace. Under a sanitizer on a busy
  // machine the confirmations come late, one late timing can lift the fitted
  // delay b by hundreds of milliseconds, and the bursts and resends then wait
  // on it: a run of losses can hold the transfer still for seconds, and the
  // usual 3 s proceed time-out would end a transfer that was going to finish.
  auto s = Send(rx.Port(), path, 60000);
  ASSERT_TRUE(FinishWithin(*s, 180000ms)) << "progress " << s->GetProgress();
  rx.Stop();
  EXPECT_TRUE(s->IsSuccess()) << "own error " << s->GetOwnError() << " " << s->GetOwnErrorText();
  EXPECT_EQ(rx.Core().GetState(), FileReceiverCore::State::Complete);
  ASSERT_EQ(rx.Core().Image().size(), content.size());
  EXPECT_TRUE(rx.Core().Image() == content) << "image differs";
  EXPECT_EQ(rx.Core().Id()[0], 0x01);
}

TEST_F(TransferLoop, LostLastPacketIsRecoveredWithoutTheSendersRewind) {
  Bytes content;
  const std::string path = MakeFile(1000, &content);
  FileReceiverCore::Options fast;
  fast.startDelayNs = 0;  // a loopback handshake: the sender's rewind stays off
  bool dropped = false;
  auto dropFirstLast = [&dropped](const Bytes& d) {
    const bool last = d.size() > 6 && d[1] == 0xC5 && d[2] == 0x00 && d[3] == 0x03;  // offset 768
    if (last && !dropped) return dropped = true;
    return false;
  };
  LoopbackReceiver rx(fast, Faults{0, 0, 1, dropFirstLast, nullptr});
  const auto t0 = Clock::now();
  auto s = Send(rx.Port(), path);
  ASSERT_TRUE(FinishWithin(*s, 5000ms));
  rx.Stop();
  EXPECT_TRUE(s->IsSuccess()) << s->GetOwnErrorText();
  EXPECT_LT(Clock::now() - t0, 2000ms) << "recovered by the proceed time-out's margin only";
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(rx.Core().Image() == content);
}

TEST_F(TransferLoop, MinimalReceiverLosingTheTailOnceIsRecoveredByTheSendersRewind) {
  // A loopback handshake takes well under a millisecond, and this receiver
  // never speaks on its own: only the sender's rewind can send the tail again.
  struct Case {
    const char* name;
    bool answer;  // else the data datagram
  };
  for (const Case& c : {Case{"the last data datagram", false}, Case{"the final confirmation", true}}) {
    SCOPED_TRACE(c.name);
    Bytes content;
    const std::string path = MakeFile(1000, &content);
    FileReceiverCore::Options minimal;
    minimal.minimal = true;
    bool dropped = false;
    Faults faults;
    auto once = [&dropped](bool match) {
      if (match && !dropped) return dropped = true;
      return false;
    };
    if (c.answer) {
      faults.dropOutgoing = [&](const Bytes& d) { return once(d.size() == 7 && d[2] == 0x01 && d[4] == 0x04); };
    } else {
      faults.dropIncoming = [&](const Bytes& d) { return once(d.size() > 6 && d[1] == 0xC5 && d[3] == 0x03); };
    }
    LoopbackReceiver rx(minimal, faults);
    const auto t0 = Clock::now();
    auto s = Send(rx.Port(), path);
    ASSERT_TRUE(FinishWithin(*s, 5000ms));
    const auto took = Clock::now() - t0;
    rx.Stop();
    EXPECT_TRUE(s->IsSuccess()) << "own error " << s->GetOwnError() << " " << s->GetOwnErrorText();
    EXPECT_LT(took, 2000ms) << "recovered by the proceed time-out's margin only";
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(rx.Core().Image() == content);
    EXPECT_GE(rx.Core().DuplicatesReceived(), c.answer ? 1u : 0u);
  }
}

TEST_F(TransferLoop, RefusingReceiverEndsTheSenderWithItsCode) {
  Bytes content;
  const std::string path = MakeFile(5000, &content);
  FileReceiverCore::Options refusing;
  refusing.refuseCode = 6;
  LoopbackReceiver rx(refusing, Faults{});
  auto s = Send(rx.Port(), path);
  ASSERT_TRUE(FinishWithin(*s, 2000ms));
  // The refusal must show as the remote side's error, with the sender's own error left at zero.
  EXPECT_EQ(s->GetState(), UdpSend::UdpSender::RemoteError);
  EXPECT_EQ(s->GetRemoteError(), 6u);
  EXPECT_EQ(s->GetOwnError(), 0u);
}

}  // namespace
