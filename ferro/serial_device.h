// The narrow serial device layer under TComPort: the few services it needs from
// the operating system's serial driver, one call each, so that the port's own
// decisions (settings, time-outs, ring handling) can be built and tested against
// a fake.
//
// Handles: Open returns a handle greater than 0 for an open device and 0 or less
// on failure. Every other call takes that handle; the caller never passes one
// that Open did not return or that Close has already closed.
//
// Results: the bool calls return true when the driver did what was asked and
// false otherwise; the caller decides what a failure means (TComPort ignores
// most of them). Read and Write report at most the count they were asked for and
// never touch memory past it.
//
// Threads: calls on one handle come from one thread at a time. The Linux layer
// holds no per-port state beyond what the system holds for the descriptor; the
// Windows layer keeps, per handle, the events and overlapped records of its
// input wait and its reads and writes, made by Open and freed by Close.
//
// Input wait (InputWaitHandle): a system object the port's thread may sleep on
// until bytes arrive, so that it need not read on a timer. Linux: the tty
// descriptor, readable while input waits. Windows: an event that a re-armed
// WaitCommEvent(EV_RXCHAR) signals when a byte arrives; each Read clears it
// and arms it again, and sets it at once when bytes are still queued in the
// driver, so bytes left unread by a short read are never slept over. A wake
// with nothing to read may happen; the next Read then finds nothing. Where the
// driver cannot wait (wine over a pty, whose modem status it cannot read), the
// first failed wait turns the handle into kNoWaitHandle and the owner steps on
// its timers as it would without one.
//
// Lifetime: SystemSerialDevice() lives for the whole program. A TComPort keeps a
// reference to its layer, so a layer injected by a test must outlive the port.
//
// Device names (SerialDeviceName, used by Open):
// - Everywhere: when the environment variable BOOTKIV_COM<n> is set (for
//   example BOOTKIV_COM7=/dev/pts/4 or BOOTKIV_COM7=COM12), port n is the
//   device it names; NameSerialDevice sets such a variable for a device given
//   by path. A port number of 100 or more has no name and never opens, whatever
//   the environment says.
// - Windows: a named device without a folder or drive part ("COM12", "CNCA0")
//   is one of the system's devices and gets the "\\.\" prefix; a name that
//   has one ("\\.\COM12") is taken as it is. Without a variable, "\\.\COM"
//   followed by the port number in decimal, one digit for ports 1 to 9 and two
//   for 10 to 99 (port 3: "\\.\COM3", port 12: "\\.\COM12"). Names are
//   UTF-8.
// - Linux: without a variable, port n is /dev/ttyS<n-1>, and port 0 has no
//   device.
#pragma once

#include <cstdint>
#include <string>

#include "ferro/wait_handle.h"

namespace ferro {

// Greater than 0 while open (a file descriptor on Linux, a handle on Windows).
using TSerialHandle = intptr_t;

enum class TRtsControl : uint8_t {
  Disabled,   // RTS held low
  Enabled,    // RTS held high
  Handshake,  // RTS raised and lowered by the driver as receive flow control
};

enum class TSerialLine : uint8_t { Dtr, Rts };

// A complete device control setting; every field is always given, none is kept
// from what the device had before.
struct TSerialLineState {
  uint32_t baudRate = 0;        // bit/s
  uint8_t dataBits = 8;         // 5 to 8
  uint8_t stopBits = 0;         // 0 one, 1 one and a half, 2 two
  uint8_t parity = 0;           // 0 none, 1 odd, 2 even, 3 mark, 4 space
  bool binary = true;           // no end-of-file processing of received bytes
  bool parityCheck = false;     // check the parity of received bytes
  bool dsrOutFlow = false;      // transmit waits for DSR
  bool dsrSensitivity = false;  // drop received bytes while DSR is low
  bool dtrEnabled = false;      // DTR raised while open
  bool ctsOutFlow = false;      // transmit waits for CTS
  TRtsControl rts = TRtsControl::Disabled;
  bool xonXoffOut = false;  // transmit stops on XOFF, resumes on XON
  bool xonXoffIn = false;   // the driver sends XOFF and XON as its input queue fills and drains
  uint8_t xonChar = 0;
  uint8_t xoffChar = 0;
  uint16_t xonLimit = 0;   // input queue bytes below which XON is sent
  uint16_t xoffLimit = 0;  // free input queue bytes below which XOFF is sent
  bool abortOnError = false;
};

// Milliseconds; 0 means "not used" as in the Windows time-out record.
struct TSerialTimeouts {
  uint32_t readInterval = 0;
  uint32_t readTotalMultiplier = 0;
  uint32_t readTotalConstant = 0;
  uint32_t writeTotalMultiplier = 0;
  uint32_t writeTotalConstant = 0;
};

// Why an Open failed, as a value, with the device tried and the system's own
// words for it: for a front end to tell the user, never for the port to act on.
enum class TSerialOpenFault : uint8_t {
  kNone,        // no failure recorded (a layer that keeps none)
  kNoDevice,    // the port number names no device
  kMissing,     // no such device
  kInUse,       // another program holds the port
  kPermission,  // this user may not open it
  kNotSerial,   // it opened, but is no serial device (a regular file, /dev/null, a folder)
  kOther,       // anything else the system said
};

struct TSerialOpenError {
  TSerialOpenFault fault = TSerialOpenFault::kNone;
  std::string device;  // the name opened (UTF-8); empty when the port has none
  std::string reason;  // the system's text for the failure (strerror, FormatMessage)
};

class TSerialDevice {
 public:
  virtual ~TSerialDevice() = default;

  // Opens the device of the port for reading and writing, for this caller alone,
  // as an existing device that is never created; not a controlling terminal.
  virtual TSerialHandle Open(uint32_t portNumber) = 0;
  virtual void Close(TSerialHandle handle) = 0;
  // Why this thread's last failed Open failed; the system layers keep it per
  // thread, so engines on other threads do not overwrite it.
  virtual TSerialOpenError LastOpenError() const { return TSerialOpenError(); }

  virtual bool SetLineState(TSerialHandle handle, const TSerialLineState& state) = 0;
  virtual bool SetQueueSizes(TSerialHandle handle, uint32_t inputBytes, uint32_t outputBytes) = 0;
  virtual bool SetTimeouts(TSerialHandle handle, const TSerialTimeouts& timeouts) = 0;
  // Drops pending input and/or output; both false does nothing.
  virtual bool Purge(TSerialHandle handle, bool input, bool output) = 0;
  // Clears the device's error state so reception goes on after a line error;
  // *outQueueBytes gets the bytes still waiting in the driver's output queue.
  virtual bool ClearErrors(TSerialHandle handle, uint32_t* outQueueBytes) = 0;

  // Never waits for bytes that have not arrived: *got is 0 when none have.
  virtual bool Read(TSerialHandle handle, void* dst, uint32_t n, uint32_t* got) = 0;
  // Hands the driver up to n bytes; *accepted says how many it took.
  virtual bool Write(TSerialHandle handle, const void* src, uint32_t n, uint32_t* accepted) = 0;

  virtual bool SetModemLine(TSerialHandle handle, TSerialLine line, bool raised) = 0;

  // What the port's thread may sleep on until input arrives (see above); valid
  // while the handle is open. The default is the handle itself, which a
  // system that waits on descriptors can sleep on.
  virtual WaitHandle InputWaitHandle(TSerialHandle handle) { return static_cast<WaitHandle>(handle); }

  // A millisecond count that wraps modulo 2^32; only differences mean anything.
  virtual uint32_t TickCount() = 0;
  // Sleeps about ms milliseconds between two looks at the output queue.
  virtual void Pause(uint32_t ms) = 0;
};

// The platform's layer.
TSerialDevice& SystemSerialDevice();

// The platform's device name of a port; empty when the port has none.
std::string SerialDeviceName(uint32_t portNumber);

// Names a device by path for this process: sets BOOTKIV_COM<n> to path for the
// lowest n from 1 to 99 whose variable is not set yet and returns n, the port
// number that then opens it; 0 when every variable is taken or none can be set.
// Not for use while another thread reads or writes the environment.
uint32_t NameSerialDevice(const std::string& path);

}  // namespace ferro
