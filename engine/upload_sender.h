// The network upload as the firmware writer drives it: a file sender on a
// worker of its own, asked for its progress between the engine's steps and
// for its result once it has finished. The product's is the UDP file sender
// (udpsend/udp_sender.h); a test gives the writer another through the factory
// (one that refuses to start, stalls or fails), as it gives the engine its
// links.
//
// Threads: the engine's thread alone calls every member. Start may throw
// std::exception when the sender cannot begin; the results are read after
// Join. The destructor stops a transfer still running and joins its thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class UploadSender {
 public:
  virtual ~UploadSender() = default;

  virtual void Start() = 0;
  // Percent of the file the receiver confirmed; may pass 100 (the writer caps it).
  virtual uint32_t GetProgress() const = 0;
  virtual bool Finished() const = 0;
  virtual void Join() = 0;

  // After Join.
  virtual bool IsSuccess() const = 0;
  virtual uint32_t GetRemoteError() const = 0;  // the receiver's error report; 0 for none
  virtual uint32_t GetOwnError() const = 0;     // our sender's error number; 0 for none
  virtual std::string GetOwnErrorText() const = 0;
};

// What one upload is given: the recorder's address (host order) and port, the
// start datagram's four-byte id, the file to send, and the sender's pace.
struct UploadRequest {
  uint32_t address = 0;
  uint16_t port = 0;
  std::string id;
  std::string file;
  uint32_t speed = 0;           // bytes per second
  uint32_t proceedTimeout = 0;  // milliseconds
  uint32_t window = 0;          // bytes per burst (the first, when it grows)
  uint32_t windowMax = 0;       // grows up to this while the recorder keeps up; 0: fixed
};

// Makes the sender of one upload; opens nothing until Start.
using UploadSenderFactory = std::function<std::unique_ptr<UploadSender>(const UploadRequest&)>;

// The product's: the UDP file sender with the recorder's protocol, its log off.
std::unique_ptr<UploadSender> MakeUdpUploadSender(const UploadRequest& request);

namespace ferro {
class TIoPool;
}
// The same senders, each run on the pool's threads rather than one of its own
// (a run over many recorders); the pool outlives every sender made.
UploadSenderFactory PooledUdpUploadSenders(ferro::TIoPool* pool);
