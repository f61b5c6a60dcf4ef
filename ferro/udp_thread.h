// UDP socket over IPv4 with a worker and two datagram queues.
//
// Threads: the owner's thread (the boot engine's step) calls every public
// operation: SetLocalPort, SetActive, SendTo, Receive, ClearReceive and the
// destructor. The worker (a thread of its own, or a strand of a shared
// TIoPool's threads when one is given: see io_worker.h) runs the event loop:
// it receives datagrams into the receive queue and sends the send queue every
// 50 ms. Each queue is a TByteRing32 with one producer and one consumer and no
// lock: the worker writes the receive queue and reads the send queue, the
// owner the other way round.
// While active only the worker touches the socket; the owner uses it only for
// direct sends while inactive, and then only after any stopping worker has ended.
//
// Ownership: the object owns its queues, buffers, socket, timer and worker.
// SendTo copies the caller's bytes before it returns; Receive copies into the
// caller's buffer. Queued records survive from one activation to the next.
//
// The arrival notice (ArrivalDescriptor) lets the owner wait for datagrams
// instead of looking at the queue on a timer; it carries no data. The send
// timer keeps its 50 ms grid but rests while the send queue is empty: the
// owner's next SendTo, or a stop, sets it again for the next point of the grid,
// so a datagram still leaves at the next tick and a stop still ends the worker
// at the next tick, and an idle session does not wake the worker every 50 ms.
//
// This is transport only: bytes in, bytes out, with the peer's address and port.
// It makes no protocol decision and reports nothing beyond its results:
//   SetActive(true)  raises boost::thread_resource_error when no thread can be
//                    created; a socket that cannot be opened or bound ends the
//                    worker quietly and clears active (IsActive turns false).
//   SendTo           active: the record length L (payload + 10), or 0 when the
//                    send queue lacks room and the datagram is dropped;
//                    inactive: the bytes sent at once, 0 when nothing was sent.
//   Receive          payload length of the datagram taken; 0 when none is
//                    queued (malformed or empty records are discarded and also
//                    give 0); -1 when the payload is larger than the caller's
//                    buffer, and the record then stays until ClearReceive.
//
// IPv4 addresses are 32-bit numbers with the first octet in the most significant
// byte (127.0.0.1 is 0x7F000001); ports are host numbers.
#pragma once

#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ferro/byte_ring.h"
#include "ferro/io_worker.h"
#include "ferro/wait_handle.h"
#include "ferro/wake_notice.h"
#include "ferro/zero_pages.h"

namespace ferro {

class TIoPool;

class TUDPThread : public TIoWorker {
 public:
  // Datagram record, the layout of every entry of both queues, little-endian:
  //   offset 0, 4 bytes   record length L = payload length + 10
  //   offset 4, 4 bytes   IPv4 address (receive queue: sender; send queue: destination)
  //   offset 8, 2 bytes   UDP port
  //   offset 10, L - 10   payload
  static constexpr uint32_t kRecordLengthOffset = 0;
  static constexpr uint32_t kRecordAddressOffset = 4;
  static constexpr uint32_t kRecordPortOffset = 8;
  static constexpr uint32_t kRecordHeaderSize = 10;

  static constexpr int kSendPeriodMs = 50;

  // A queue's block: 32-bit words keep the ring header aligned.
  using QueueMemory = ZeroPagesBlock<uint32_t>;

  // localPort 0 picks a random port of at least 1024 (from rand()). bufferSize is
  // the largest datagram received whole (longer ones are cut to it) and the
  // starting size of the send buffer. Each queue holds at most its size - 1
  // bytes. pool, when given, runs the worker and outlives the object. Opens an
  // unbound socket; the object starts inactive.
  TUDPThread(uint16_t localPort, uint32_t bufferSize, uint32_t sendQueueSize, uint32_t receiveQueueSize,
             TIoPool* pool = nullptr);
  // Requests a stop and joins the worker (at most one send period).
  ~TUDPThread() override;

  // The base's stop request, and a resting send timer set again, so that the
  // worker sees the request at its next tick. Derived classes' destructors
  // call this one (by its name here) before they join.
  void RequestStop();

  // Takes effect at the next SetActive(true); meant to be called while inactive.
  void SetLocalPort(uint16_t port) { localPort_.store(port, std::memory_order_relaxed); }
  uint16_t LocalPort() const { return localPort_.load(std::memory_order_relaxed); }
  bool IsActive() const { return active_.load(std::memory_order_acquire); }

  // true: (re)starts the worker, which binds the socket to all local addresses
  // at the local port; waits first for a worker that is still stopping.
  // false: returns at once; the worker sends what is queued at its next tick,
  // closes the socket and ends. Setting the state it already has does nothing.
  // The owner-side operations are virtual so that a test build can put a link
  // of its own in the engine; the real object is the only production one.
  virtual void SetActive(bool on);

  virtual int32_t SendTo(uint32_t address, uint16_t port, const void* data, uint32_t length);
  // address and port may be null when the caller does not need them.
  virtual int32_t Receive(uint32_t* address, uint16_t* port, void* destination, uint32_t maxLength);
  virtual void ClearReceive();
  // Discards the front datagram alone: the one Receive refused as longer than
  // its buffer, which would otherwise stay at the head of the queue.
  virtual void DropReceived();
  // Whether a record is still queued, a snapshot: Receive returns 0 both for an
  // empty queue and for an empty datagram it discarded, and only this tells
  // the two apart.
  virtual bool ReceivePending() const { return Count(receiveQueue_) != 0; }

  // Bytes in the receive queue, a snapshot (records included headers).
  uint32_t ReceiveQueued() const { return Count(receiveQueue_); }

  // Arrival notice, for an owner that sleeps between its looks at the receive
  // queue, that the worker raises whenever it queues a datagram (see
  // wake_notice.h; kNoWaitHandle where the system has none). TakeArrivals clears it; an owner
  // calls it before it reads the queue, so that nothing queued after its last
  // look goes unnoticed.
  WaitHandle ArrivalDescriptor() const { return arrival_.Handle(); }
  void TakeArrivals();

 protected:
  // The worker's way into the receive queue, for each datagram it receives:
  // cuts it to the buffer size, queues its record (or drops it whole when the
  // queue lacks room: false) and raises the arrival notice. It is the queue's
  // producer side: a test build without a worker may feed the queue through it
  // from the owner's thread, never while a worker runs.
  bool QueueReceived(uint32_t address, uint16_t port, const uint8_t* data, std::size_t bytes);

  void BeforeRun() override;
  void RanDry() override;
  void AfterRun() override;

 private:
  void PostReceive();
  void OnReceive(const boost::system::error_code& error, std::size_t bytes);
  void OnSendTimer(const boost::system::error_code& error);
  // Worker: true when the timer may rest (nothing queued, no stop asked, a
  // receive pending); false when it must tick on.
  bool Rest();
  // Owner: after queueing a datagram or asking for a stop, sets a resting
  // timer again; the worker arms it for the next point of its grid.
  void Kick();
  void ArmOnGrid();
  void DrainSendQueue();
  int32_t SendDirect(uint32_t address, uint16_t port, const void* data, uint32_t length);

  std::atomic<bool> active_{false};
  TWakeNotice arrival_;
  std::atomic<bool> resting_{false};  // the send timer is not armed; whoever clears this arms it
  bool receiving_ = false;            // worker only: a receive is pending
  std::atomic<uint16_t> localPort_;
  // 32-bit words keep the ring header aligned; zeroed when made, and taking
  // pages only as datagrams fill them (zero_pages.h).
  QueueMemory receiveBlock_;
  QueueMemory sendBlock_;
  TByteRing32* receiveQueue_;
  TByteRing32* sendQueue_;
  std::vector<uint8_t> sendBuffer_;
  boost::asio::ip::udp::socket socket_;
  boost::asio::steady_timer sendTimer_;
  std::vector<uint8_t> receiveBuffer_;
  boost::asio::ip::udp::endpoint sender_;
};

}  // namespace ferro
