#include "ferro/com_port.h"

#include <algorithm>

namespace ferro {
namespace {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

// A read returns after 1 ms without further bytes and after 1 ms in all; writes
// have no time-out, so a write the driver accepts completes in full.
constexpr TSerialTimeouts kPortTimeouts{1, 0, 1, 0, 0};

// The pause between two looks at a full output queue.
constexpr uint32_t kStallPollMs = 1;

// The nominal size is always exceeded a little: 8192 makes a block of 8204, capacity 8196, 8195
// bytes storable. ringSize must not exceed kMaxReceiveRingSize, or the 16-bit cast below would cut
// the block size.
std::unique_ptr<uint8_t[]> NewRingBlock(uint16_t ringSize) {
  uint32_t blockSize = uint32_t(ringSize) + TComPort::kRingBlockExtra;
  std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize]());
  Init(RingOf(block.get()), uint16_t(blockSize));
  return block;
}

}  // namespace

TComPort::TComPort() : TComPort(SystemSerialDevice()) {}

// The initialisers read receiveRingSize_ and inputQueueSize_, so those members must stay declared
// before ringBlock_ and readBuffer_.
TComPort::TComPort(TSerialDevice& device)
    : device_(device), ringBlock_(NewRingBlock(receiveRingSize_)), readBuffer_(new uint8_t[inputQueueSize_]) {}

TComPort::~TComPort() { Close(); }

void TComPort::SetPortNumber(uint32_t n) {
  if (!IsOpen()) portNumber_ = n;
}

bool TComPort::Open() {
  if (IsOpen()) return true;
  TSerialHandle handle = device_.Open(portNumber_);
  if (handle <= 0) {
    handle_ = 0;
    openError_ = device_.LastOpenError();
    return false;
  }
  handle_ = handle;
  Configure();
  device_.SetTimeouts(handle_, kPortTimeouts);
  return true;
}

// Bytes already in the receive ring survive and can still be read after closing.
void TComPort::Close() {
  if (!IsOpen()) return;
  device_.Close(handle_);
  handle_ = 0;
}

// With the default fields this gives 57600 baud, 8 data bits (code 3 + 5), no parity, one stop
// bit, and an xonLimit of 2048 / 4 = 512.
TSerialLineState TComPort::LineState() const {
  TSerialLineState s;
  s.binary = true;
  s.baudRate = kBaudRates[baudIndex_];
  s.dataBits = uint8_t(dataBitsCode_ + 5);
  s.parity = uint8_t(parityCode_);
  s.stopBits = uint8_t(stopBitsCode_);
  s.parityCheck = false;
  s.dsrOutFlow = false;
  s.dsrSensitivity = false;
  s.dtrEnabled = dtrOn_ != 0;
  s.ctsOutFlow = hardwareFlow_ == 1;
  s.rts = hardwareFlow_ == 1 ? TRtsControl::Handshake : TRtsControl::Disabled;
  s.xonXoffOut = softwareFlow_ == 1;
  s.xonXoffIn = softwareFlow_ == 1;
  s.xonChar = kXon;
  s.xoffChar = kXoff;
  s.xonLimit = uint16_t(inputQueueSize_ / 4);
  s.xoffLimit = 1;
  s.abortOnError = false;
  return s;
}

void TComPort::Configure() {
  if (!IsOpen()) return;
  device_.SetLineState(handle_, LineState());
  // Both driver queues are purged on each call, so changing a line setting on an open port can
  // cost bytes waiting there; the receive ring is not touched.
  Purge(true, true);
  device_.SetQueueSizes(handle_, inputQueueSize_, outputQueueSize_);
}

void TComPort::Purge(bool input, bool output) {
  if (IsOpen()) device_.Purge(handle_, input, output);
}

uint16_t TComPort::Poll() {
  if (!IsOpen()) return 0;
  uint32_t queued = 0;
  device_.ClearErrors(handle_, &queued);
  // Read no more than the ring can take: what is not read waits in the driver
  // instead of being lost here.
  uint16_t want = std::min(inputQueueSize_, FreeSpace(ReceiveRing()));
  if (want == 0) return 0;
  uint32_t got = 0;
  if (!device_.Read(handle_, readBuffer_.get(), want, &got)) return 0;
  // Holds the count to what was asked for, so the all-or-nothing Write below always fits: want was
  // within the ring's free space, and nothing else fills the ring in between.
  got = std::min<uint32_t>(got, want);
  if (got == 0) return 0;
  Write(ReceiveRing(), readBuffer_.get(), uint16_t(got));
  return uint16_t(got);
}

// With the default size of 2048 and 500 bytes queued this gives 1548. A failed query counts as an
// empty queue.
uint16_t TComPort::OutQueueFree() {
  if (!IsOpen()) return 65535;
  uint32_t queued = 0;
  if (!device_.ClearErrors(handle_, &queued)) queued = 0;
  // The kernel's queue may hold more than our nominal size; that is no room.
  return queued >= outputQueueSize_ ? 0 : uint16_t(outputQueueSize_ - queued);
}

uint16_t TComPort::SendBlock(const void* data, uint16_t n, int& status) {
  status = kSendDone;
  if (!IsOpen()) {
    status = kSendClosed;
    return 0;
  }
  // The clock for the stall test. Elapsed time is an unsigned difference, so a start of 0xFFFFFFF0
  // and a present tick of 0x10 give 32 ms.
  uint32_t stallStart = device_.TickCount();
  if (n == 0) return 0;
  const uint8_t* next = static_cast<const uint8_t*>(data);
  uint16_t written = 0;
  while (written < n) {
    uint16_t room = OutQueueFree();
    if (room > 0) {
      // Offers no more than the queue has room for, so the driver has no cause to hold the call,
      // and the stall test keeps its turn.
      uint32_t chunk = std::min<uint32_t>(room, uint32_t(n - written));
      uint32_t accepted = 0;
      if (!device_.Write(handle_, next, chunk, &accepted)) accepted = 0;
      accepted = std::min(accepted, chunk);
      if (accepted > 0) {
        next += accepted;
        written = uint16_t(written + accepted);
        // Any progress restarts the clock: the time-out limits each silent stretch, not the whole
        // send, which may take far longer.
        stallStart = device_.TickCount();
        continue;
      }
    }
    // Unsigned difference: a wrap of the tick counter does not end the wait early.
    if (uint32_t(device_.TickCount() - stallStart) > writeTimeoutMs_) {
      status = kSendStalled;
      return written;
    }
    device_.Pause(kStallPollMs);
  }
  return written;
}

bool TComPort::SetDtr(bool raised) { return IsOpen() && device_.SetModemLine(handle_, TSerialLine::Dtr, raised); }

bool TComPort::SetRts(bool raised) { return IsOpen() && device_.SetModemLine(handle_, TSerialLine::Rts, raised); }

// The range check matters because LineState indexes kBaudRates with this value unchecked.
bool TComPort::SetBaudIndex(uint32_t index) {
  if (index >= kBaudCount) return false;
  baudIndex_ = index;
  Configure();
  return true;
}

bool TComPort::SetDataBitsCode(uint32_t code) {
  if (code > 3) return false;
  dataBitsCode_ = code;
  Configure();
  return true;
}

bool TComPort::SetStopBitsCode(uint32_t code) {
  if (code > 2) return false;
  stopBitsCode_ = code;
  Configure();
  return true;
}

bool TComPort::SetParityCode(uint32_t code) {
  if (code > 4) return false;
  parityCode_ = code;
  Configure();
  return true;
}

bool TComPort::SetHardwareFlowControl(uint32_t on) {
  if (on > 1) return false;
  hardwareFlow_ = on;
  Configure();
  return true;
}

bool TComPort::SetSoftwareFlowControl(uint32_t on) {
  if (on > 1) return false;
  softwareFlow_ = on;
  Configure();
  return true;
}

bool TComPort::SetInputQueueSize(uint16_t bytes) {
  if (IsOpen()) return false;
  // Poll reads up to inputQueueSize_ bytes into this buffer, so both must change together.
  // Allocating first leaves the old pair intact if it throws.
  readBuffer_.reset(new uint8_t[bytes]);
  inputQueueSize_ = bytes;
  return true;
}

bool TComPort::SetOutputQueueSize(uint16_t bytes) {
  if (IsOpen()) return false;
  outputQueueSize_ = bytes;
  return true;
}

// Allowed while open. Going down to 50 with 100 bytes stored gives a new ring with room for 53:
// the oldest 53 move over and the newest 47 are lost.
bool TComPort::SetReceiveRingSize(uint16_t bytes) {
  if (bytes > kMaxReceiveRingSize) return false;
  std::unique_ptr<uint8_t[]> block = NewRingBlock(bytes);
  TByteRing* from = ReceiveRing();
  TByteRing* to = RingOf(block.get());
  uint16_t carried = std::min(Count(from), FreeSpace(to));
  for (uint16_t i = 0; i < carried; ++i) PutByte(to, GetByte(from));
  // Frees the old block, so a pointer obtained earlier from ReceiveRing is no longer valid.
  ringBlock_ = std::move(block);
  receiveRingSize_ = bytes;
  return true;
}

}  // namespace ferro
