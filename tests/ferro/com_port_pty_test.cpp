// TComPort over the real Linux device layer and a pseudo-terminal pair: the
// slave is the port (named through BOOTKIV_COM<n>), the test plays the far end
// on the master. The kernel keeps one set of line settings for the pair, so
// what the port applied to the slave can be read back through the master.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ferro/com_port.h"
#include "tests/kit/bytes.h"

using ferro::TComPort;
using Clock = std::chrono::steady_clock;

namespace {

// The kernel's termios2 (generic layout), to read the rate a port really runs at.
struct KernelTermios2 {
  tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
  cc_t c_line;
  cc_t c_cc[19];
  speed_t c_ispeed, c_ospeed;
};

class PtyPair {
 public:
  PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name) slave_ = name;
  }
  ~PtyPair() {
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  int master() const { return master_; }
  const std::string& slave() const { return slave_; }

  void Send(const std::vector<uint8_t>& bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Everything the port sent that has arrived within the wait.
  std::vector<uint8_t> Receive(size_t expected, std::chrono::milliseconds wait = std::chrono::seconds(3)) const {
    std::vector<uint8_t> got;
    uint8_t buf[4096];
    Clock::time_point end = Clock::now() + wait;
    while (got.size() < expected && Clock::now() < end) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0)
        got.insert(got.end(), buf, buf + n);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return got;
  }
  termios Settings() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  // Output and input rate.
  std::pair<speed_t, speed_t> Rates() const {
    KernelTermios2 t{};
    ioctl(master_, _IOR('T', 0x2A, KernelTermios2), &t);
    return {t.c_ospeed, t.c_ispeed};
  }

 private:
  int master_ = -1;
  std::string slave_;
};

using kit::Pattern;

// Polls until the ring holds n bytes or the wait is over; returns them.
std::vector<uint8_t> PollFor(TComPort& port, size_t n) {
  Clock::time_point end = Clock::now() + std::chrono::seconds(3);
  while (ferro::Count(port.ReceiveRing()) < n && Clock::now() < end) {
    if (port.Poll() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<uint8_t> out;
  while (ferro::NotEmpty(port.ReceiveRing())) out.push_back(ferro::GetByte(port.ReceiveRing()));
  return out;
}

class ComPortPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    Name(7, pty.slave());
  }
  void TearDown() override {
    for (const std::string& v : set_) unsetenv(v.c_str());
  }
  void Name(uint32_t port, const std::string& device) {
    std::string variable = "BOOTKIV_COM" + std::to_string(port);
    setenv(variable.c_str(), device.c_str(), 1);
    set_.push_back(variable);
  }

  PtyPair pty;

 private:
  std::vector<std::string> set_;
};

TEST_F(ComPortPty, OpenConfigureReceiveSendClose) {
  TComPort port;
  port.SetPortNumber(7);
  ASSERT_TRUE(port.Open()) << "a pty opens although it has no modem lines";
  EXPECT_TRUE(port.IsOpen());

  termios t = pty.Settings();
  EXPECT_EQ(cfgetospeed(&t), speed_t(B57600));
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | INPCK), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  // Bytes a cooked tty would change or swallow: CR, LF, ^C, ^S, ^Q, DEL, 0x00, 0xFF.
  std::vector<uint8_t> raw = {0x0D, 0x0A, 0x03, 0x13, 0x11, 0x7F, 0x00, 0xFF, 0x7E, 0x7D};
  std::vector<uint8_t> in = Pattern(3000);
  in.insert(in.begin(), raw.begin(), raw.end());
  pty.Send(in);
  EXPECT_EQ(PollFor(port, in.size()), in);

  std::vector<uint8_t> out = Pattern(1500);
  out.insert(out.end(), raw.begin(), raw.end());
  int status = -1;
  EXPECT_EQ(port.SendBlock(out.data(), uint16_t(out.size()), status), out.size());
  EXPECT_EQ(status, TComPort::kSendDone);
  EXPECT_EQ(pty.Receive(out.size()), out);

  port.Close();
  EXPECT_FALSE(port.IsOpen());
  pty.Send({1, 2, 3});
  EXPECT_EQ(port.Poll(), 0u);
  EXPECT_EQ(port.SendBlock(out.data(), 1, status), 0u);
  EXPECT_EQ(status, TComPort::kSendClosed);
  EXPECT_TRUE(port.Open()) << "a closed port opens again";
}

TEST_F(ComPortPty, EveryBaudTableEntryIsTheRealLineRate) {
  TComPort port;
  port.SetPortNumber(7);
  ASSERT_TRUE(port.Open());
  // Up the table and down again, so every arbitrary rate is followed by a standard one.
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < TComPort::kBaudCount; ++i) order.push_back(i);
  for (uint32_t i = TComPort::kBaudCount; i-- > 0;) order.push_back(i);
  for (uint32_t i : order) {
    SCOPED_TRACE(TComPort::kBaudRates[i]);
    ASSERT_TRUE(port.SetBaudIndex(i));
    EXPECT_EQ(pty.Rates(), std::make_pair(speed_t(TComPort::kBaudRates[i]), speed_t(TComPort::kBaudRates[i])));
  }
}

TEST_F(ComPortPty, FrameAndFlowSettingsReachTheLine) {
  struct Case {
    const char* name;
    uint32_t dataBitsCode, stopBitsCode, parityCode, hardwareFlow, softwareFlow;
    tcflag_t cflags;  // within CSTOPB | PARODD | CMSPAR | CRTSCTS
    tcflag_t iflags;  // within IXON | IXOFF
  };
  const Case cases[] = {
      {"defaults", 3, 0, 0, 0, 0, 0, 0},
      {"5 bits, 1.5 stop, odd", 0, 1, 1, 0, 0, CSTOPB | PARODD, 0},
      {"6 bits, two stop, even", 1, 2, 2, 0, 0, CSTOPB, 0},
      {"7 bits, mark", 2, 0, 3, 0, 0, PARODD | CMSPAR, 0},
      {"space", 3, 0, 4, 0, 0, CMSPAR, 0},
      {"hardware flow", 3, 0, 0, 1, 0, CRTSCTS, 0},
      {"software flow", 3, 0, 0, 0, 1, 0, IXON | IXOFF},
  };
  // A pty always runs 8 bits without parity and rewrites CSIZE and PARENB, so
  // those two are left out; the rest of the frame is kept as set.
  const tcflag_t cmask = CSTOPB | PARODD | CMSPAR | CRTSCTS;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TComPort port;
    port.SetPortNumber(7);
    ASSERT_TRUE(port.SetDataBitsCode(c.dataBitsCode));
    ASSERT_TRUE(port.SetStopBitsCode(c.stopBitsCode));
    ASSERT_TRUE(port.SetParityCode(c.parityCode));
    ASSERT_TRUE(port.SetHardwareFlowControl(c.hardwareFlow));
    ASSERT_TRUE(port.SetSoftwareFlowControl(c.softwareFlow));
    ASSERT_TRUE(port.Open());
    termios t = pty.Settings();
    EXPECT_EQ(t.c_cflag & cmask, c.cflags);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.iflags);
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
  }
}

TEST_F(ComPortPty, SecondOpenOfAnOpenPortIsRefused) {
  TComPort first;
  TComPort second;
  first.SetPortNumber(7);
  second.SetPortNumber(7);
  ASSERT_TRUE(first.Open());
  EXPECT_FALSE(second.Open());
  EXPECT_FALSE(second.IsOpen());
  first.Close();
  EXPECT_TRUE(second.Open()) << "free again once the first has closed";
  EXPECT_FALSE(first.Open());
}

TEST_F(ComPortPty, PortNumbersMapToDevices) {
  unsetenv("BOOTKIV_COM9");
  unsetenv("BOOTKIV_COM10");
  unsetenv("BOOTKIV_COM100");
  EXPECT_EQ(ferro::SerialDeviceName(1), "/dev/ttyS0");
  EXPECT_EQ(ferro::SerialDeviceName(9), "/dev/ttyS8");
  EXPECT_EQ(ferro::SerialDeviceName(10), "/dev/ttyS9");
  EXPECT_EQ(ferro::SerialDeviceName(99), "/dev/ttyS98");
  EXPECT_EQ(ferro::SerialDeviceName(0), "");
  EXPECT_EQ(ferro::SerialDeviceName(100), "");

  PtyPair other;
  ASSERT_TRUE(other.ok());
  Name(9, pty.slave());
  Name(10, other.slave());
  Name(100, pty.slave());
  EXPECT_EQ(ferro::SerialDeviceName(9), pty.slave());
  EXPECT_EQ(ferro::SerialDeviceName(10), other.slave());
  EXPECT_EQ(ferro::SerialDeviceName(100), "") << "no name above 99, whatever the environment says";

  TComPort nine, ten, hundred;
  nine.SetPortNumber(9);
  ten.SetPortNumber(10);
  hundred.SetPortNumber(100);
  ASSERT_TRUE(nine.Open());
  ASSERT_TRUE(ten.Open());
  EXPECT_FALSE(hundred.Open());
  EXPECT_FALSE(hundred.IsOpen());

  // Each number reached its own device.
  pty.Send({0x09});
  other.Send({0x10});
  EXPECT_EQ(PollFor(nine, 1), std::vector<uint8_t>{0x09});
  EXPECT_EQ(PollFor(ten, 1), std::vector<uint8_t>{0x10});
}

TEST_F(ComPortPty, DevicesThatAreNoPortNeverOpen) {
  std::string file = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/not-a-tty";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  struct Case {
    const char* name;
    uint32_t port;
    std::string device;  // empty: no variable
    ferro::TSerialOpenFault fault;
    const char* reason;
  };
  const Case cases[] = {
      {"missing device", 5, "/dev/bootkiv-no-such-port", ferro::TSerialOpenFault::kMissing,
       "No such file or directory"},
      {"regular file", 5, file, ferro::TSerialOpenFault::kNotSerial, "Inappropriate ioctl for device"},
      {"/dev/null", 5, "/dev/null", ferro::TSerialOpenFault::kNotSerial, "Inappropriate ioctl for device"},
      {"a folder", 5, "/", ferro::TSerialOpenFault::kNotSerial, "Is a directory"},
      {"port 0 without a variable", 0, "", ferro::TSerialOpenFault::kNoDevice, ""},
      {"port 100 named at a working pty", 100, pty.slave(), ferro::TSerialOpenFault::kNoDevice, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string variable = "BOOTKIV_COM" + std::to_string(c.port);
    if (c.device.empty())
      unsetenv(variable.c_str());
    else
      Name(c.port, c.device);
    TComPort port;
    port.SetPortNumber(c.port);
    EXPECT_FALSE(port.Open());
    EXPECT_FALSE(port.IsOpen());
    // The port's account of it: which device and why, in the system's words.
    EXPECT_EQ(port.OpenError().fault, c.fault);
    EXPECT_EQ(port.OpenError().device, c.port == 100 ? "" : c.device);
    EXPECT_EQ(port.OpenError().reason, c.reason);
  }
  // A port another opener holds.
  TComPort first, second;
  Name(5, pty.slave());
  first.SetPortNumber(5);
  second.SetPortNumber(5);
  ASSERT_TRUE(first.Open());
  EXPECT_FALSE(second.Open());
  EXPECT_EQ(second.OpenError().fault, ferro::TSerialOpenFault::kInUse);
  EXPECT_EQ(second.OpenError().device, pty.slave());
  unlink(file.c_str());
}

TEST_F(ComPortPty, SendBlockGivesUpAfterTheWriteTimeoutWhenNobodyReads) {
  TComPort port;
  port.SetPortNumber(7);
  ASSERT_TRUE(port.Open());
  std::vector<uint8_t> data = Pattern(65535);
  int status = -1;
  Clock::time_point start = Clock::now();
  uint16_t written = port.SendBlock(data.data(), uint16_t(data.size()), status);
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_EQ(status, TComPort::kSendStalled);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, data.size());
  EXPECT_GE(waited.count(), 4000);
  EXPECT_LT(waited.count(), 8000);
  // What was counted as written is what the far end gets, in order.
  EXPECT_EQ(pty.Receive(written), std::vector<uint8_t>(data.begin(), data.begin() + written));
}

}  // namespace
