#include "ferro/udp_thread.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ferro/le_bytes.h"
#include "ferro/zero_pages.h"

namespace ferro {
namespace {

using boost::asio::ip::udp;

constexpr std::chrono::milliseconds kSendPeriod{TUDPThread::kSendPeriodMs};

// The ring header is 16 bytes; a queue needs room for at least one byte beyond
// its one always-free byte, and its block size must fit in 32 bits.
constexpr uint32_t kRingHeader = sizeof(TByteRing32);
constexpr uint32_t kMinQueueSize = 2;
constexpr uint32_t kMaxQueueSize = UINT32_MAX - kRingHeader;

struct RecordHeader {
  uint32_t length;  // L, header included
  uint32_t address;
  uint16_t port;
};

void EncodeHeader(const RecordHeader& h, uint8_t (&out)[TUDPThread::kRecordHeaderSize]) {
  PutLe32(out + TUDPThread::kRecordLengthOffset, h.length);
  PutLe32(out + TUDPThread::kRecordAddressOffset, h.address);
  PutLe16(out + TUDPThread::kRecordPortOffset, h.port);
}

RecordHeader DecodeHeader(const uint8_t (&in)[TUDPThread::kRecordHeaderSize]) {
  return {GetLe32(in + TUDPThread::kRecordLengthOffset), GetLe32(in + TUDPThread::kRecordAddressOffset),
          GetLe16(in + TUDPThread::kRecordPortOffset)};
}

// Puts one record with the producer's WriteAt calls and publishes it with one
// Commit, so the consumer sees all of it or none. Returns L, or 0 when it does
// not fit (nothing published).
uint32_t PutRecord(TByteRing32* ring, uint32_t address, uint16_t port, const void* payload, uint32_t length) {
  if (length > UINT32_MAX - TUDPThread::kRecordHeaderSize) return 0;
  const uint32_t total = length + TUDPThread::kRecordHeaderSize;
  if (FreeSpace(ring) < total) return 0;
  uint8_t header[TUDPThread::kRecordHeaderSize];
  EncodeHeader({total, address, port}, header);
  if (WriteAt(ring, header, sizeof header, 0) != sizeof header) return 0;
  if (length > 0 && WriteAt(ring, payload, length, TUDPThread::kRecordHeaderSize) != length) return 0;
  return Commit(ring, total);
}

// The front record's length when a whole, well-formed record is queued.
// Otherwise returns 0 after discarding what cannot be a record: fewer than 5
// bytes (all of them), L of 10 or less (that record, and *more tells that the
// next one may follow), L beyond what is queued (all).
uint32_t FrontRecord(TByteRing32* ring, bool* more) {
  *more = false;
  const uint32_t n = Count(ring);
  if (n == 0) return 0;
  if (n < 5) {
    Skip(ring, n);
    return 0;
  }
  uint8_t lengthBytes[4];
  PeekBlock(ring, lengthBytes, sizeof lengthBytes, TUDPThread::kRecordLengthOffset);
  const uint32_t length = GetLe32(lengthBytes);
  // A length that does not even cover its own field would never move the read
  // index forward; nothing after it can be trusted either.
  if (length < sizeof lengthBytes || length > n) {
    Skip(ring, n);
    return 0;
  }
  if (length <= TUDPThread::kRecordHeaderSize) {
    Skip(ring, length);
    *more = true;
    return 0;
  }
  return length;
}

TUDPThread::QueueMemory QueueBlock(uint32_t queueSize) {
  queueSize = std::clamp(queueSize, kMinQueueSize, kMaxQueueSize);
  const uint64_t bytes = uint64_t(queueSize) + kRingHeader;
  const std::size_t size = std::size_t((bytes + 3) / 4 * 4);
  TUDPThread::QueueMemory block = MakeZeroPages<uint32_t>(size);
  Init(reinterpret_cast<TByteRing32*>(block.get()), uint32_t(bytes));
  return block;
}

uint16_t PickLocalPort(uint16_t requested) {
  if (requested != 0) return requested;
  uint16_t port = uint16_t(std::rand());
  if (port <= 1023) port += 1024;
  return port;
}

}  // namespace

TUDPThread::TUDPThread(uint16_t localPort, uint32_t bufferSize, uint32_t sendQueueSize, uint32_t receiveQueueSize,
                       TIoPool* pool)
    : TIoWorker(pool),
      localPort_(PickLocalPort(localPort)),
      receiveBlock_(QueueBlock(receiveQueueSize)),
      sendBlock_(QueueBlock(sendQueueSize)),
      receiveQueue_(reinterpret_cast<TByteRing32*>(receiveBlock_.get())),
      sendQueue_(reinterpret_cast<TByteRing32*>(sendBlock_.get())),
      sendBuffer_(bufferSize),
      socket_(executor()),
      sendTimer_(executor()),
      receiveBuffer_(bufferSize) {
  boost::system::error_code ignored;
  socket_.open(udp::v4(), ignored);  // a failure here is retried by the first direct send
}

TUDPThread::~TUDPThread() {
  RequestStop();
  Join();
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void TUDPThread::RequestStop() {
  TIoWorker::RequestStop();
  Kick();
}

void TUDPThread::TakeArrivals() { arrival_.Clear(); }

void TUDPThread::SetActive(bool on) {
  if (on == IsActive()) return;
  if (!on) {
    RequestStop();
    active_.store(false, std::memory_order_release);
    return;
  }
  // A worker still stopping (or one that failed to bind) is waited for; it
  // ends at its next tick at the latest.
  RequestStop();
  Join();
  ClearStopRequest();
  // Active goes up before the worker exists, so that a worker failing to bind
  // clears it for good instead of being overwritten by this call.
  active_.store(true, std::memory_order_release);
  try {
    Start();
  } catch (...) {
    active_.store(false, std::memory_order_release);
    throw;
  }
}

int32_t TUDPThread::SendTo(uint32_t address, uint16_t port, const void* data, uint32_t length) {
  if (length > 0 && data == nullptr) return 0;
  if (length > uint32_t(INT32_MAX) - kRecordHeaderSize) return 0;
  if (IsActive()) {
    const uint32_t queued = PutRecord(sendQueue_, address, port, data, length);
    if (queued != 0) Kick();
    return int32_t(queued);
  }
  return SendDirect(address, port, data, length);
}

int32_t TUDPThread::SendDirect(uint32_t address, uint16_t port, const void* data, uint32_t length) {
  // A worker that is stopping still sends the queue and closes the socket; the
  // socket is ours only once it has ended.
  Join();
  boost::system::error_code error;
  if (!socket_.is_open()) {
    socket_.open(udp::v4(), error);
    if (error) return 0;
  }
  const udp::endpoint to(boost::asio::ip::address_v4(address), port);
  const std::size_t sent = socket_.send_to(boost::asio::buffer(data, length), to, 0, error);
  return error ? 0 : int32_t(sent);
}

int32_t TUDPThread::Receive(uint32_t* address, uint16_t* port, void* destination, uint32_t maxLength) {
  bool more;  // a discarded record still makes this call's result 0
  const uint32_t length = FrontRecord(receiveQueue_, &more);
  if (length == 0) return 0;
  const uint32_t payload = length - kRecordHeaderSize;
  if (payload > maxLength || destination == nullptr || payload > uint32_t(INT32_MAX)) return -1;
  uint8_t header[kRecordHeaderSize];
  Read(receiveQueue_, header, sizeof header);
  Read(receiveQueue_, destination, payload);
  const RecordHeader h = DecodeHeader(header);
  if (address) *address = h.address;
  if (port) *port = h.port;
  return int32_t(payload);
}

void TUDPThread::DropReceived() {
  bool more;
  if (const uint32_t length = FrontRecord(receiveQueue_, &more)) Skip(receiveQueue_, length);
}

void TUDPThread::ClearReceive() {
  while (uint32_t n = Count(receiveQueue_)) Skip(receiveQueue_, n);
}

void TUDPThread::BeforeRun() {
  boost::system::error_code error;
  if (socket_.is_open()) socket_.close(error);
  socket_.open(udp::v4(), error);
  if (!error) socket_.bind(udp::endpoint(udp::v4(), LocalPort()), error);
  if (error) {
    RequestStop();
    active_.store(false, std::memory_order_release);
    return;
  }
  resting_.store(false);
  sendTimer_.expires_after(kSendPeriod);
  sendTimer_.async_wait(Tracked([this](const boost::system::error_code& e) { OnSendTimer(e); }));
  PostReceive();
}

void TUDPThread::RanDry() {
  // The loop only runs dry on its own after a stop. Anything else (a timer that
  // failed) leaves nothing to drive this worker, so end it rather than spin.
  if (!StopRequested()) {
    RequestStop();
    active_.store(false, std::memory_order_release);
  }
}

void TUDPThread::AfterRun() {}

void TUDPThread::PostReceive() {
  receiving_ = true;
  socket_.async_receive_from(boost::asio::buffer(receiveBuffer_), sender_,
                             Tracked([this](const boost::system::error_code& e, std::size_t n) { OnReceive(e, n); }));
}

void TUDPThread::OnReceive(const boost::system::error_code& error, std::size_t bytes) {
  // A datagram larger than the buffer arrives cut to the buffer; any other error
  // ends reception for this activation while sending goes on.
  if (error && error != boost::asio::error::message_size) {
    receiving_ = false;
    // Sending goes on: a resting timer must tick again, or the loop would run dry.
    if (resting_.exchange(false)) ArmOnGrid();
    return;
  }
  const uint32_t address = sender_.address().is_v4() ? sender_.address().to_v4().to_uint() : 0;
  QueueReceived(address, sender_.port(), receiveBuffer_.data(), bytes);
  PostReceive();
}

bool TUDPThread::QueueReceived(uint32_t address, uint16_t port, const uint8_t* data, std::size_t bytes) {
  bytes = std::min(bytes, receiveBuffer_.size());
  // A full queue drops the datagram whole; PutRecord publishes nothing then.
  if (PutRecord(receiveQueue_, address, port, data, uint32_t(bytes)) == 0) return false;
  arrival_.Raise();
  return true;
}

void TUDPThread::OnSendTimer(const boost::system::error_code& error) {
  if (error) return;  // cancelled: the socket is closing
  if (StopRequested()) {
    DrainSendQueue();
    boost::system::error_code ignored;
    socket_.shutdown(udp::socket::shutdown_both, ignored);
    socket_.close(ignored);  // ends the pending receive
    sendTimer_.cancel();
    return;
  }
  DrainSendQueue();
  if (Rest()) return;
  // Spaced from the previous expiry, not from now, so the period does not drift
  // by the time the handlers take.
  sendTimer_.expires_at(sendTimer_.expiry() + kSendPeriod);
  sendTimer_.async_wait(Tracked([this](const boost::system::error_code& e) { OnSendTimer(e); }));
}

bool TUDPThread::Rest() {
  if (!receiving_) return false;
  resting_.store(true);
  // Pairs with the fence in Kick: either the owner sees the timer resting, or
  // this sees its datagram or its stop request.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (Count(sendQueue_) == 0 && !StopRequested()) return true;
  // Whoever takes the flag back arms the timer: this tick, or the wake-up the
  // owner has posted.
  return !resting_.exchange(false);
}

void TUDPThread::Kick() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!resting_.exchange(false)) return;
  // A resting timer means a receive is pending: the run is still under way.
  PostWhileRunning([this] { ArmOnGrid(); });
}

void TUDPThread::ArmOnGrid() {
  // The first point of the 50 ms grid after now, counted from the last expiry.
  const auto now = boost::asio::steady_timer::clock_type::now();
  auto next = sendTimer_.expiry() + kSendPeriod;
  if (next <= now) next += ((now - next) / kSendPeriod + 1) * kSendPeriod;
  sendTimer_.expires_at(next);
  sendTimer_.async_wait(Tracked([this](const boost::system::error_code& e) { OnSendTimer(e); }));
}

void TUDPThread::DrainSendQueue() {
  for (;;) {
    bool more;
    const uint32_t length = FrontRecord(sendQueue_, &more);
    if (length == 0) {
      if (more) continue;
      return;
    }
    uint8_t header[kRecordHeaderSize];
    Read(sendQueue_, header, sizeof header);
    const RecordHeader h = DecodeHeader(header);
    const uint32_t payload = length - kRecordHeaderSize;
    if (payload > sendBuffer_.size()) sendBuffer_.resize(payload);
    Read(sendQueue_, sendBuffer_.data(), payload);
    boost::system::error_code ignored;  // send errors are not ours to report
    socket_.send_to(boost::asio::buffer(sendBuffer_.data(), payload),
                    udp::endpoint(boost::asio::ip::address_v4(h.address), h.port), 0, ignored);
  }
}

}  // namespace ferro
