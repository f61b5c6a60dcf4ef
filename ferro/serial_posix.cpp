// The serial device layer on Linux: termios over a tty file descriptor.
//
// What maps how:
// - Open: open(2) with O_NOCTTY (never our controlling terminal) and O_NONBLOCK
//   (no wait for carrier, and reads and writes that never wait). Exclusive use
//   takes two locks, because either alone leaves a hole: flock(LOCK_EX) refuses
//   every other opener that also locks, root included; TIOCEXCL makes the kernel
//   refuse further open(2) calls of other users, who may not lock at all.
//   Only a tty opens.
// - Line settings: a raw 8-bit channel through tcsetattr; rates without a B*
//   constant (14400, 56000) through the kernel's arbitrary-rate call
//   (TCSETS2 with BOTHER). XON and XOFF limits are fixed by the kernel and not
//   settable; DSR has no meaning to the Linux tty layer. A pseudo-terminal
//   always runs 8 data bits without parity and keeps the rest as set.
// - Queue sizes: the kernel's tty buffers have a fixed size; nothing to set.
// - Time-outs: the descriptor is non-blocking, so a read returns at once with
//   what has arrived (the nearest to "1 ms in total") and a write takes what
//   fits, which the caller loops over.
// - Errors: Linux keeps no sticky line-error state that blocks reception, so
//   clearing it is only the output queue query (TIOCOUTQ).
// - Modem lines: TIOCMBIS and TIOCMBIC. A pseudo-terminal has no modem lines and
//   refuses them; the port still opens and moves bytes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "ferro/serial_device.h"

namespace ferro {

std::string SerialDeviceName(uint32_t portNumber) {
  if (portNumber > 99) return std::string();
  std::string variable = "BOOTKIV_COM" + std::to_string(portNumber);
  if (const char* named = std::getenv(variable.c_str())) return named;
  if (portNumber == 0) return std::string();
  return "/dev/ttyS" + std::to_string(portNumber - 1);
}

uint32_t NameSerialDevice(const std::string& path) {
  for (uint32_t n = 1; n <= 99; ++n) {
    std::string variable = "BOOTKIV_COM" + std::to_string(n);
    if (!std::getenv(variable.c_str()) && setenv(variable.c_str(), path.c_str(), 1) == 0) return n;
  }
  return 0;
}

namespace {

// The kernel's struct termios2, written out here because <asm/termbits.h>
// cannot share a translation unit with glibc's <termios.h>: both define
// struct termios (with different NCCS) and the same flag macros, and we need
// glibc's tcsetattr for everything but the arbitrary rate. The layout is the
// generic one; architectures that lay it out differently get no arbitrary
// rates.
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || defined(__riscv) || \
    defined(__loongarch__) || defined(__s390x__)
constexpr bool kHaveTermios2 = true;
#else
constexpr bool kHaveTermios2 = false;
#endif

struct KernelTermios2 {
  tcflag_t c_iflag;
  tcflag_t c_oflag;
  tcflag_t c_cflag;
  tcflag_t c_lflag;
  cc_t c_line;
  cc_t c_cc[19];
  speed_t c_ispeed;
  speed_t c_ospeed;
};
static_assert(sizeof(KernelTermios2) == 44, "generic kernel termios2 is 44 bytes");

constexpr unsigned long kGetTermios2 = _IOR('T', 0x2A, KernelTermios2);
constexpr unsigned long kSetTermios2 = _IOW('T', 0x2B, KernelTermios2);
constexpr tcflag_t kBaudOther = 0010000;  // BOTHER: the rate is in c_ispeed/c_ospeed
constexpr unsigned kInputBaudShift = 16;  // IBSHIFT: CBAUD to CIBAUD

struct RateCode {
  uint32_t rate;
  speed_t code;
};
constexpr RateCode kRateCodes[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool StandardRate(uint32_t rate, speed_t* code) {
  for (const RateCode& entry : kRateCodes) {
    if (entry.rate == rate) {
      *code = entry.code;
      return true;
    }
  }
  return false;
}

bool SetArbitraryRate(int fd, uint32_t rate) {
  if (!kHaveTermios2 || rate == 0) return false;
  KernelTermios2 t;
  if (ioctl(fd, kGetTermios2, &t) != 0) return false;
  t.c_cflag &= ~tcflag_t(CBAUD | CIBAUD);
  t.c_cflag |= kBaudOther | (kBaudOther << kInputBaudShift);
  t.c_ispeed = rate;
  t.c_ospeed = rate;
  return ioctl(fd, kSetTermios2, &t) == 0;
}

// Indexed by data bits - 5, and by the parity code (none, odd, even, mark, space).
constexpr tcflag_t kDataBitsFlags[] = {CS5, CS6, CS7, CS8};
constexpr tcflag_t kParityFlags[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD, PARENB | CMSPAR};

bool SetLine(int fd, int bit, bool raised) { return ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &bit) == 0; }

// Interrupted or would-block calls moved nothing and are no failure.
bool Transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// The last failed Open of this thread (engines on other threads keep theirs).
thread_local TSerialOpenError tLastOpenError;

TSerialOpenFault FaultOfOpen(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return TSerialOpenFault::kMissing;
    case EACCES:
    case EPERM:
    case EROFS:
      return TSerialOpenFault::kPermission;
    case EBUSY:  // another's TIOCEXCL
      return TSerialOpenFault::kInUse;
    case EISDIR:
      return TSerialOpenFault::kNotSerial;
    default:
      return TSerialOpenFault::kOther;
  }
}

// Records why Open failed (error: errno, 0 for none) and returns its result.
TSerialHandle Refuse(TSerialOpenFault fault, int error) {
  tLastOpenError.fault = fault;
  // Not a tty: the system's word for it, whatever the last call left in errno.
  if (fault == TSerialOpenFault::kNotSerial && error != EISDIR) error = ENOTTY;
  tLastOpenError.reason = error ? std::strerror(error) : std::string();
  return -1;
}

class PosixSerialDevice final : public TSerialDevice {
 public:
  TSerialHandle Open(uint32_t portNumber) override {
    std::string name = SerialDeviceName(portNumber);
    tLastOpenError = TSerialOpenError();
    tLastOpenError.device = name;
    if (name.empty()) return Refuse(TSerialOpenFault::kNoDevice, 0);
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Refuse(FaultOfOpen(errno), errno);
    // Descriptor 0 would read as "closed"; move it up.
    if (fd == 0) {
      int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
      const int error = errno;
      ::close(fd);
      if (moved < 0) return Refuse(TSerialOpenFault::kOther, error);
      fd = moved;
    }
    // Lock before TIOCEXCL, so a refused open leaves the owner's tty as it was.
    TSerialOpenFault fault = TSerialOpenFault::kNone;
    if (!isatty(fd))
      fault = TSerialOpenFault::kNotSerial;
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
      fault = errno == EWOULDBLOCK ? TSerialOpenFault::kInUse : TSerialOpenFault::kOther;
    else if (ioctl(fd, TIOCEXCL) != 0)
      fault = TSerialOpenFault::kOther;
    if (fault != TSerialOpenFault::kNone) {
      const int error = errno;
      ::close(fd);
      return Refuse(fault, error);
    }
    return fd;
  }

  TSerialOpenError LastOpenError() const override { return tLastOpenError; }

  void Close(TSerialHandle handle) override {
    int fd = int(handle);
    ioctl(fd, TIOCNXCL);
    ::close(fd);
  }

  bool SetLineState(TSerialHandle handle, const TSerialLineState& s) override {
    int fd = int(handle);
    termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    bool ok = true;

    // Turn off every line-discipline service: a raw 8-bit channel.
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK |
                           IGNPAR | IMAXBEL);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    if (s.parityCheck) t.c_iflag |= INPCK;
    if (s.xonXoffOut) t.c_iflag |= IXON;
    if (s.xonXoffIn) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = s.xonChar;
    t.c_cc[VSTOP] = s.xoffChar;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;

    // CLOCAL: carrier detect neither gates the port nor hangs it up.
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CREAD | CLOCAL | HUPCL;
    bool dataBitsValid = s.dataBits >= 5 && s.dataBits <= 8;
    t.c_cflag |= dataBitsValid ? kDataBitsFlags[s.dataBits - 5] : CS8;
    // UARTs send one and a half stop bits for 5-bit characters when asked for two.
    if (s.stopBits == 1 || s.stopBits == 2) t.c_cflag |= CSTOPB;
    bool parityValid = s.parity < std::size(kParityFlags);
    if (parityValid) t.c_cflag |= kParityFlags[s.parity];
    // Linux couples CTS output flow and RTS handshake in one flag.
    bool hardwareFlow = s.ctsOutFlow || s.rts == TRtsControl::Handshake;
    if (hardwareFlow) t.c_cflag |= CRTSCTS;
    // What Linux cannot do is left undone and said so.
    bool supported = dataBitsValid && s.stopBits <= 2 && parityValid &&
                     s.ctsOutFlow == (s.rts == TRtsControl::Handshake) && !s.dsrOutFlow && !s.dsrSensitivity &&
                     s.binary && !s.abortOnError;
    if (!supported) ok = false;

    speed_t code;
    bool standard = StandardRate(s.baudRate, &code);
    if (standard) {
      // An input rate left from an arbitrary one would outlive this setting;
      // no input rate means "the output rate".
      t.c_cflag &= ~tcflag_t(CIBAUD);
      cfsetispeed(&t, code);
      cfsetospeed(&t, code);
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0) ok = false;
    if (!standard && !SetArbitraryRate(fd, s.baudRate)) ok = false;

    if (!SetLine(fd, TIOCM_DTR, s.dtrEnabled)) ok = false;
    if (!hardwareFlow && !SetLine(fd, TIOCM_RTS, s.rts == TRtsControl::Enabled)) ok = false;
    return ok;
  }

  bool SetQueueSizes(TSerialHandle, uint32_t, uint32_t) override { return true; }

  bool SetTimeouts(TSerialHandle, const TSerialTimeouts&) override { return true; }

  bool Purge(TSerialHandle handle, bool input, bool output) override {
    if (!input && !output) return true;
    return tcflush(int(handle), input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH) == 0;
  }

  bool ClearErrors(TSerialHandle handle, uint32_t* outQueueBytes) override {
    int queued = 0;
    if (ioctl(int(handle), TIOCOUTQ, &queued) != 0 || queued < 0) {
      *outQueueBytes = 0;
      return false;
    }
    *outQueueBytes = uint32_t(queued);
    return true;
  }

  bool Read(TSerialHandle handle, void* dst, uint32_t n, uint32_t* got) override {
    *got = 0;
    if (n == 0) return true;
    ssize_t r = ::read(int(handle), dst, n);
    if (r < 0) return Transient(errno);
    *got = uint32_t(r);
    return true;
  }

  bool Write(TSerialHandle handle, const void* src, uint32_t n, uint32_t* accepted) override {
    *accepted = 0;
    if (n == 0) return true;
    ssize_t r = ::write(int(handle), src, n);
    if (r < 0) return Transient(errno);
    *accepted = uint32_t(r);
    return true;
  }

  bool SetModemLine(TSerialHandle handle, TSerialLine line, bool raised) override {
    return SetLine(int(handle), line == TSerialLine::Dtr ? TIOCM_DTR : TIOCM_RTS, raised);
  }

  uint32_t TickCount() override {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
    return uint32_t(ms);
  }

  void Pause(uint32_t ms) override {
    timespec wait{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
  }
};

}  // namespace

TSerialDevice& SystemSerialDevice() {
  static PosixSerialDevice device;
  return device;
}

}  // namespace ferro
