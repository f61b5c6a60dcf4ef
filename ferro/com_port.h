// TComPort: a numbered serial port opened for exclusive use, moving bytes
// between the device and its receive ring. Transport only: it makes no protocol
// decision.
//
// Ownership: the port owns its receive ring block and its read buffer, both
// allocated by the constructor (and by the size setters) and freed by the
// destructor, which also closes an open port. It keeps a reference to its
// serial device layer, which must outlive it.
//
// Threads: none of its own and no lock. Every call, and both sides of the
// receive ring, belong to the one thread that drives the port.
//
// Results: Open is true when the port is open afterwards; a failed open leaves
// it closed and says no more. Configuration failures are not reported. Poll
// returns the bytes moved into the ring, 0 when closed, on a read failure or
// when nothing arrived; it reads no more than the ring has room for, so bytes
// not yet taken out of the ring leave the next ones waiting in the driver
// instead of losing them. SendBlock returns the bytes written and sets its status
// to kSendDone, kSendClosed (nothing written) or kSendStalled (the driver took
// nothing for longer than the write time-out). OutQueueFree is 65535 while
// closed. The setters return false when they change nothing (a value out of
// range, or a size that may change only while the port is closed).
//
// Lifecycle: closed after construction, Close and a failed Open; open after a
// successful Open. The port number and the two queue sizes change only while
// closed; line settings set while open apply at once.
#pragma once

#include <cstdint>
#include <memory>

#include "ferro/byte_ring.h"
#include "ferro/serial_device.h"

namespace ferro {

class TComPort {
 public:
  enum SendStatus : int { kSendDone = 0, kSendClosed = 1, kSendStalled = 2 };

  static constexpr uint32_t kBaudCount = 13;
  static constexpr uint32_t kBaudRates[kBaudCount] = {110,   300,   600,   1200,  2400,  4800,  9600,
                                                      14400, 19200, 38400, 56000, 57600, 115200};
  // The ring block is the nominal ring size plus this many bytes: the 8-byte
  // ring header and 4 bytes of slack.
  static constexpr uint32_t kRingBlockExtra = 12;
  static constexpr uint16_t kMaxReceiveRingSize = 65535 - kRingBlockExtra;

  // Over the platform's serial device layer.
  TComPort();
  explicit TComPort(TSerialDevice& device);
  ~TComPort();
  TComPort(const TComPort&) = delete;
  TComPort& operator=(const TComPort&) = delete;

  // Ignored while open.
  void SetPortNumber(uint32_t n);
  uint32_t PortNumber() const { return portNumber_; }

  bool Open();
  // Why the last Open that failed failed (the device layer's account of it).
  const TSerialOpenError& OpenError() const { return openError_; }
  bool IsOpen() const { return handle_ > 0; }
  // The open device's handle (on Linux its file descriptor, on Windows the
  // device layer's record of the port); 0 or less while closed.
  TSerialHandle Handle() const { return handle_; }
  // What the port's thread may sleep on until input arrives (see
  // serial_device.h); kNoWaitHandle while closed.
  WaitHandle InputWaitHandle() const { return IsOpen() ? device_.InputWaitHandle(handle_) : kNoWaitHandle; }
  void Close();
  void Configure();
  void Purge(bool input, bool output);

  uint16_t Poll();
  uint16_t OutQueueFree();
  uint16_t SendBlock(const void* data, uint16_t n, int& status);

  // Direct control of the modem lines of an open port; false when closed or
  // refused by the device.
  bool SetDtr(bool raised);
  bool SetRts(bool raised);

  // Applied at once while open.
  bool SetBaudIndex(uint32_t index);         // 0 to 12, see kBaudRates
  bool SetDataBitsCode(uint32_t code);       // data bits - 5: 0 to 3
  bool SetStopBitsCode(uint32_t code);       // 0 one, 1 one and a half, 2 two
  bool SetParityCode(uint32_t code);         // 0 none, 1 odd, 2 even, 3 mark, 4 space
  bool SetHardwareFlowControl(uint32_t on);  // 0 or 1
  bool SetSoftwareFlowControl(uint32_t on);  // 0 or 1
  // Take effect at the next Configure and the next SendBlock.
  void SetDtrOn(bool on) { dtrOn_ = on ? 1 : 0; }
  void SetWriteTimeout(uint32_t ms) { writeTimeoutMs_ = ms; }
  // Only while closed; the input size also replaces the read buffer.
  bool SetInputQueueSize(uint16_t bytes);
  bool SetOutputQueueSize(uint16_t bytes);
  // Replaces the ring, carrying over the oldest stored bytes that fit.
  bool SetReceiveRingSize(uint16_t bytes);

  uint32_t BaudIndex() const { return baudIndex_; }
  uint32_t DataBitsCode() const { return dataBitsCode_; }
  uint32_t StopBitsCode() const { return stopBitsCode_; }
  uint32_t ParityCode() const { return parityCode_; }
  uint32_t HardwareFlowControl() const { return hardwareFlow_; }
  uint32_t SoftwareFlowControl() const { return softwareFlow_; }
  uint16_t InputQueueSize() const { return inputQueueSize_; }
  uint16_t OutputQueueSize() const { return outputQueueSize_; }
  uint16_t ReceiveRingSize() const { return receiveRingSize_; }
  uint32_t WriteTimeout() const { return writeTimeoutMs_; }
  bool DtrOn() const { return dtrOn_ != 0; }

  // The serial receive ring: filled by Poll, emptied by the port's user.
  TByteRing* ReceiveRing() { return RingOf(ringBlock_.get()); }
  const TByteRing* ReceiveRing() const { return reinterpret_cast<const TByteRing*>(ringBlock_.get()); }

 private:
  // The line settings the fields describe, built from zero.
  TSerialLineState LineState() const;

  TSerialDevice& device_;
  TSerialOpenError openError_;
  TSerialHandle handle_ = 0;
  uint32_t portNumber_ = 1;
  uint32_t baudIndex_ = 11;
  uint32_t dataBitsCode_ = 3;
  uint32_t stopBitsCode_ = 0;
  uint32_t parityCode_ = 0;
  uint32_t hardwareFlow_ = 0;
  uint32_t softwareFlow_ = 0;
  uint16_t inputQueueSize_ = 2048;
  uint16_t outputQueueSize_ = 2048;
  uint16_t receiveRingSize_ = 8192;
  std::unique_ptr<uint8_t[]> ringBlock_;
  uint32_t writeTimeoutMs_ = 4000;
  std::unique_ptr<uint8_t[]> readBuffer_;
  uint8_t dtrOn_ = 1;
};

}  // namespace ferro
