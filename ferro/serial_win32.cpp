// The serial device layer on Windows: the Win32 communications calls over a
// file handle opened for overlapped input and output.
//
// What maps how:
// - Open: CreateFileW on the device name (UTF-8, widened with
//   MultiByteToWideChar) for reading and writing, no sharing (the system
//   refuses every other opener while we hold it), an existing device only,
//   normal attributes, overlapped mode, so that a WaitCommEvent can stay
//   pending while the port's thread reads and writes. Reads and writes still
//   behave as synchronous calls: each waits for its own completion
//   (GetOverlappedResult), bounded by the time-outs below. The handle the
//   caller gets names a small record of ours: the file handle and the events
//   and OVERLAPPED records of the input wait, the read and the write.
// - Input wait: SetCommMask(EV_RXCHAR) and an overlapped WaitCommEvent whose
//   event (manual-reset) is the wait handle; Read clears it and arms the next
//   wait, and sets it itself when ClearCommError still counts queued input.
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
// - Names: GetEnvironmentVariableW and SetEnvironmentVariableW for
//   BOOTKIV_COM<n>, so that wide names survive and both this layer and the C
//   runtime's _putenv see one environment.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <iterator>
#include <string>

#include "ferro/serial_device.h"
#include "ferro/wide_win32.h"

namespace ferro {

namespace {

std::wstring VariableOf(uint32_t portNumber) { return L"BOOTKIV_COM" + std::to_wstring(portNumber); }

// True with *value when the variable is set (an empty value included).
bool ReadVariable(const std::wstring& name, std::wstring* value) {
  // The size asked for counts the terminating zero, so 0 means "not set".
  DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) return false;
  for (;;) {
    std::wstring buffer(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(name.c_str(), buffer.data(), size);
    if (got < size) {
      buffer.resize(got);
      *value = std::move(buffer);
      return true;
    }
    size = got;  // it grew meanwhile
  }
}

// A bare device name lives in the system's device folder.
std::string DevicePath(const std::string& name) {
  if (name.empty() || name.find_first_of("\\/:") != std::string::npos) return name;
  return "\\\\.\\" + name;
}

}  // namespace

std::string SerialDeviceName(uint32_t portNumber) {
  if (portNumber > 99) return std::string();
  std::wstring named;
  if (ReadVariable(VariableOf(portNumber), &named)) return DevicePath(Utf8(named));
  return "\\\\.\\COM" + std::to_string(portNumber);
}

uint32_t NameSerialDevice(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return 0;
  for (uint32_t n = 1; n <= 99; ++n) {
    std::wstring ignored;
    if (!ReadVariable(VariableOf(n), &ignored) && SetEnvironmentVariableW(VariableOf(n).c_str(), wide.c_str()) != 0)
      return n;
  }
  return 0;
}

namespace {

// What one open port holds beyond its file handle: the input wait and the
// records of the read and the write, each with its own manual-reset event.
struct Port {
  HANDLE file = INVALID_HANDLE_VALUE;
  OVERLAPPED waitRecord{};
  DWORD waitMask = 0;
  bool waitPending = false;
  // The driver cannot wait for input (under wine, a pty: no modem status);
  // the port then offers no wait handle and its owner steps on its timers.
  bool waitBroken = false;
  OVERLAPPED readRecord{};
  OVERLAPPED writeRecord{};
};

Port* PortOf(TSerialHandle handle) { return reinterpret_cast<Port*>(handle); }
HANDLE HandleOf(TSerialHandle handle) { return PortOf(handle)->file; }

// An overlapped call that went pending is waited for here, which makes it the
// synchronous call the interface describes; *moved gets what it moved.
bool Complete(Port* port, OVERLAPPED* record, BOOL started, DWORD* moved) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  return GetOverlappedResult(port->file, record, moved, TRUE) != 0;
}

// Takes the result of a wait that has finished; one still pending stays so.
void SettleWait(Port* port) {
  if (!port->waitPending) return;
  DWORD ignored = 0;
  if (GetOverlappedResult(port->file, &port->waitRecord, &ignored, FALSE) != 0) {
    port->waitPending = false;
  } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
    port->waitPending = false;
    port->waitBroken = true;
  }
}

// Arms the next input wait when none is pending; signals at once when input
// is already queued, which an EV_RXCHAR armed after its arrival would miss.
void ArmWait(Port* port) {
  if (port->waitBroken) return;
  if (!port->waitPending) {
    port->waitMask = 0;
    if (WaitCommEvent(port->file, &port->waitMask, &port->waitRecord) != 0) {
      SetEvent(port->waitRecord.hEvent);
    } else if (GetLastError() == ERROR_IO_PENDING) {
      port->waitPending = true;
    } else {
      port->waitBroken = true;
      return;
    }
  }
  DWORD errors = 0;
  COMSTAT status{};
  if (ClearCommError(port->file, &errors, &status) != 0 && status.cbInQue > 0) SetEvent(port->waitRecord.hEvent);
}

void FreePort(Port* port) {
  if (port->file != INVALID_HANDLE_VALUE) {
    if (port->waitPending) {
      // A mask of none ends the pending wait; the record is ours again after it.
      SetCommMask(port->file, 0);
      CancelIo(port->file);
      DWORD ignored = 0;
      GetOverlappedResult(port->file, &port->waitRecord, &ignored, TRUE);
    }
    CloseHandle(port->file);
  }
  for (OVERLAPPED* record : {&port->waitRecord, &port->readRecord, &port->writeRecord})
    if (record->hEvent) CloseHandle(record->hEvent);
  delete port;
}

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

// The last failed Open of this thread (engines on other threads keep theirs).
thread_local TSerialOpenError tLastOpenError;

TSerialOpenFault FaultOfCreate(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return TSerialOpenFault::kMissing;
    // A port is opened for one program alone: another's open is refused so.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return TSerialOpenFault::kInUse;
    default:
      return TSerialOpenFault::kOther;
  }
}

// Records why Open failed (code: GetLastError, 0 for none) and returns its result.
TSerialHandle Refuse(TSerialOpenFault fault, DWORD code) {
  tLastOpenError.fault = fault;
  tLastOpenError.reason = code ? SystemText(code) : std::string();
  return -1;
}

class Win32SerialDevice final : public TSerialDevice {
 public:
  TSerialHandle Open(uint32_t portNumber) override {
    const std::string name = SerialDeviceName(portNumber);
    tLastOpenError = TSerialOpenError();
    tLastOpenError.device = name;
    const std::wstring wide = Wide(name);
    if (wide.empty()) return Refuse(TSerialOpenFault::kNoDevice, 0);
    Port* port = new Port;
    port->file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (port->file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      FreePort(port);
      return Refuse(FaultOfCreate(code), code);
    }
    bool ok = true;
    for (OVERLAPPED* record : {&port->waitRecord, &port->readRecord, &port->writeRecord}) {
      if (ok) record->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      ok = ok && record->hEvent != nullptr;
    }
    if (!ok) {
      const DWORD code = GetLastError();
      FreePort(port);
      return Refuse(TSerialOpenFault::kOther, code);
    }
    // Only a communications device takes an event mask: a file or NUL does not.
    if (SetCommMask(port->file, EV_RXCHAR) == 0) {
      const DWORD code = GetLastError();
      FreePort(port);
      return Refuse(TSerialOpenFault::kNotSerial, code);
    }
    // A heap address is positive in a user's address space; anything else
    // would read as "closed" to the caller and leak.
    const TSerialHandle handle = reinterpret_cast<TSerialHandle>(port);
    if (handle <= 0) {
      FreePort(port);
      return Refuse(TSerialOpenFault::kOther, 0);
    }
    ArmWait(port);
    return handle;
  }

  void Close(TSerialHandle handle) override { FreePort(PortOf(handle)); }

  TSerialOpenError LastOpenError() const override { return tLastOpenError; }

  WaitHandle InputWaitHandle(TSerialHandle handle) override {
    Port* port = PortOf(handle);
    // A wait that ended in failure is seen here as soon as it ends.
    SettleWait(port);
    return port->waitBroken ? kNoWaitHandle : reinterpret_cast<WaitHandle>(port->waitRecord.hEvent);
  }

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
    Port* port = PortOf(handle);
    // Cleared before the read: a byte that comes after it signals again.
    SettleWait(port);
    ResetEvent(port->waitRecord.hEvent);
    DWORD read = 0;
    const bool ok = Complete(port, &port->readRecord, ReadFile(port->file, dst, n, &read, &port->readRecord), &read);
    ArmWait(port);
    if (!ok) return false;
    *got = read < n ? read : n;
    return true;
  }

  bool Write(TSerialHandle handle, const void* src, uint32_t n, uint32_t* accepted) override {
    *accepted = 0;
    if (n == 0) return true;
    Port* port = PortOf(handle);
    DWORD written = 0;
    const bool ok =
        Complete(port, &port->writeRecord, WriteFile(port->file, src, n, &written, &port->writeRecord), &written);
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
