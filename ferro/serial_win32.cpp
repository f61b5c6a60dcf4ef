// The serial device layer on Windows: the Win32 communications calls over a
// file handle.
//
// What maps how:
// - Open: CreateFileW on "\\.\COMn" for reading and writing, no sharing (the
//   system refuses every other opener while we hold it), an existing device
//   only, normal attributes, no overlapped mode: reads and writes are
//   synchronous and their waits are bounded by the time-outs below.
// - Line settings: one DCB built from zero and applied with SetCommState; a
//   setting with a field out of range is refused before it reaches the driver.
// - Queue sizes: SetupComm; drivers treat them as a recommendation.
// - Time-outs: SetCommTimeouts with the COMMTIMEOUTS fields one for one. With
//   the ones TComPort sets (interval 1 ms, total 1 ms) ReadFile returns within
//   about a millisecond with what has arrived, which is this layer's "never
//   waits"; with no write time-out a WriteFile the driver accepts completes in
//   full, and TComPort hands it no more than the room in the output queue.
// - Errors: ClearCommError; a line error stops reception until it is cleared.
//   Its COMSTAT gives the bytes waiting in the output queue.
// - Modem lines: EscapeCommFunction.
// - Time: GetTickCount, which wraps every 49.7 days as the interface allows;
//   Sleep between looks at a full output queue.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <iterator>

#include "ferro/serial_device.h"

namespace ferro {

std::string SerialDeviceName(uint32_t portNumber) {
  if (portNumber > 99) return std::string();
  return "\\\\.\\COM" + std::to_string(portNumber);
}

namespace {

HANDLE HandleOf(TSerialHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// DCB codes by TSerialLineState's numbering, spelt out rather than assumed.
constexpr BYTE kParities[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
constexpr BYTE kStopBits[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};

DWORD RtsControlOf(TRtsControl rts) {
  switch (rts) {
    case TRtsControl::Enabled:
      return RTS_CONTROL_ENABLE;
    case TRtsControl::Handshake:
      return RTS_CONTROL_HANDSHAKE;
    case TRtsControl::Disabled:
      break;
  }
  return RTS_CONTROL_DISABLE;
}

class Win32SerialDevice final : public TSerialDevice {
 public:
  TSerialHandle Open(uint32_t portNumber) override {
    std::string name = SerialDeviceName(portNumber);
    if (name.empty()) return -1;
    // The name is ASCII, so widening each byte is the whole conversion.
    std::wstring wide(name.begin(), name.end());
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    TSerialHandle handle = reinterpret_cast<TSerialHandle>(h);
    // Kernel handles are small positive numbers; anything else would read as
    // "closed" to the caller and leak.
    if (handle <= 0) {
      CloseHandle(h);
      return -1;
    }
    return handle;
  }

  void Close(TSerialHandle handle) override { CloseHandle(HandleOf(handle)); }

  bool SetLineState(TSerialHandle handle, const TSerialLineState& s) override {
    if (s.dataBits < 5 || s.dataBits > 8 || s.parity >= std::size(kParities) || s.stopBits >= std::size(kStopBits))
      return false;
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    dcb.BaudRate = s.baudRate;
    dcb.fBinary = s.binary ? 1 : 0;
    dcb.fParity = s.parityCheck ? 1 : 0;
    dcb.fOutxCtsFlow = s.ctsOutFlow ? 1 : 0;
    dcb.fOutxDsrFlow = s.dsrOutFlow ? 1 : 0;
    dcb.fDtrControl = s.dtrEnabled ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = s.dsrSensitivity ? 1 : 0;
    dcb.fOutX = s.xonXoffOut ? 1 : 0;
    dcb.fInX = s.xonXoffIn ? 1 : 0;
    dcb.fRtsControl = RtsControlOf(s.rts);
    dcb.fAbortOnError = s.abortOnError ? 1 : 0;
    dcb.XonLim = s.xonLimit;
    dcb.XoffLim = s.xoffLimit;
    dcb.ByteSize = s.dataBits;
    dcb.Parity = kParities[s.parity];
    dcb.StopBits = kStopBits[s.stopBits];
    dcb.XonChar = char(s.xonChar);
    dcb.XoffChar = char(s.xoffChar);
    // No error, end-of-file or event character: they stay 0, as does every
    // field not named here.
    return SetCommState(HandleOf(handle), &dcb) != 0;
  }

  bool SetQueueSizes(TSerialHandle handle, uint32_t inputBytes, uint32_t outputBytes) override {
    return SetupComm(HandleOf(handle), inputBytes, outputBytes) != 0;
  }

  bool SetTimeouts(TSerialHandle handle, const TSerialTimeouts& t) override {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = t.readInterval;
    timeouts.ReadTotalTimeoutMultiplier = t.readTotalMultiplier;
    timeouts.ReadTotalTimeoutConstant = t.readTotalConstant;
    timeouts.WriteTotalTimeoutMultiplier = t.writeTotalMultiplier;
    timeouts.WriteTotalTimeoutConstant = t.writeTotalConstant;
    return SetCommTimeouts(HandleOf(handle), &timeouts) != 0;
  }

  bool Purge(TSerialHandle handle, bool input, bool output) override {
    DWORD flags = 0;
    if (input) flags |= PURGE_RXABORT | PURGE_RXCLEAR;
    if (output) flags |= PURGE_TXABORT | PURGE_TXCLEAR;
    if (flags == 0) return true;
    return PurgeComm(HandleOf(handle), flags) != 0;
  }

  bool ClearErrors(TSerialHandle handle, uint32_t* outQueueBytes) override {
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(HandleOf(handle), &errors, &status) == 0) {
      *outQueueBytes = 0;
      return false;
    }
    *outQueueBytes = status.cbOutQue;
    return true;
  }

  bool Read(TSerialHandle handle, void* dst, uint32_t n, uint32_t* got) override {
    *got = 0;
    if (n == 0) return true;
    DWORD read = 0;
    if (ReadFile(HandleOf(handle), dst, n, &read, nullptr) == 0) return false;
    *got = read < n ? read : n;
    return true;
  }

  bool Write(TSerialHandle handle, const void* src, uint32_t n, uint32_t* accepted) override {
    *accepted = 0;
    if (n == 0) return true;
    DWORD written = 0;
    bool ok = WriteFile(HandleOf(handle), src, n, &written, nullptr) != 0;
    // A failed write may still have handed some bytes to the driver.
    *accepted = written < n ? written : n;
    return ok;
  }

  bool SetModemLine(TSerialHandle handle, TSerialLine line, bool raised) override {
    DWORD function = line == TSerialLine::Dtr ? (raised ? SETDTR : CLRDTR) : (raised ? SETRTS : CLRRTS);
    return EscapeCommFunction(HandleOf(handle), function) != 0;
  }

  uint32_t TickCount() override { return uint32_t(GetTickCount()); }

  void Pause(uint32_t ms) override { Sleep(ms); }
};

}  // namespace

TSerialDevice& SystemSerialDevice() {
  static Win32SerialDevice device;
  return device;
}

}  // namespace ferro
