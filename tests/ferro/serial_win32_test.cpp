// TComPort over the real Windows device layer (built only for Windows). The
// device names and the refusals need no hardware. With BOOTKIV_WIN32_ECHO_PORT
// set to a port number whose far end sends back every byte it gets (under wine:
// a pty whose master echoes, see scripts/wine_pty_echo.py), the port also moves
// bytes both ways through the real calls; without it those cases are skipped.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ferro/com_port.h"
#include "tests/kit/bytes.h"

using ferro::TComPort;

namespace {

using kit::Pattern;

// Wine marks itself with an export of its ntdll that Windows does not have.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine waits for serial input only on a device whose modem status it can read;
// scripts/cross_check_windows.sh lends the echo pty one and says so.
bool WaitsForInput() { return !UnderWine() || std::getenv("BOOTKIV_WIN32_INPUT_WAIT"); }

TEST(SerialWin32, DeviceNamesUseOneDigitUpToNineAndTwoUpToNinetyNine) {
  struct Case {
    uint32_t port;
    const char* name;
  };
  const Case cases[] = {
      {1, "\\\\.\\COM1"},   {3, "\\\\.\\COM3"},   {9, "\\\\.\\COM9"}, {10, "\\\\.\\COM10"},
      {12, "\\\\.\\COM12"}, {99, "\\\\.\\COM99"}, {100, ""},          {4000000000u, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(ferro::SerialDeviceName(c.port), c.name);
  }
}

// A device named by path through the environment: bare names get the device
// folder, names that have a folder or drive part stay as they are.
TEST(SerialWin32, NamedDevicesTakeTheFirstFreePortAndTheDeviceFolder) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"COM5", "\\\\.\\COM5"},
      {"\\\\.\\COM12", "\\\\.\\COM12"},
      {"CNCA0", "\\\\.\\CNCA0"},
      {"\\\\?\\GLOBALROOT\\Device\\Serial0", "\\\\?\\GLOBALROOT\\Device\\Serial0"},
      // UTF-8 in, UTF-8 out, through the wide environment.
      {"\xd0\x9f\xd0\xbe\xd1\x80\xd1\x82", "\\\\.\\\xd0\x9f\xd0\xbe\xd1\x80\xd1\x82"},
  };
  // Port 1 is taken already, so naming starts at 2.
  ASSERT_NE(SetEnvironmentVariableW(L"BOOTKIV_COM1", L"COM77"), 0);
  uint32_t expected = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const uint32_t n = ferro::NameSerialDevice(c.path);
    EXPECT_EQ(n, expected++);
    EXPECT_EQ(ferro::SerialDeviceName(n), c.name);
  }
  EXPECT_EQ(ferro::SerialDeviceName(1), "\\\\.\\COM77");
  for (uint32_t n = 1; n < expected; ++n)
    SetEnvironmentVariableW((L"BOOTKIV_COM" + std::to_wstring(n)).c_str(), nullptr);
  EXPECT_EQ(ferro::SerialDeviceName(1), "\\\\.\\COM1");
  EXPECT_EQ(ferro::NameSerialDevice(""), 0u);
}

TEST(SerialWin32, PortsWithoutADeviceDoNotOpen) {
  // 100 has no name at all; no machine here has a COM99.
  for (uint32_t n : {100u, 99u}) {
    SCOPED_TRACE(n);
    EXPECT_LE(ferro::SystemSerialDevice().Open(n), 0);
    TComPort port;
    port.SetPortNumber(n);
    EXPECT_FALSE(port.Open());
    EXPECT_FALSE(port.IsOpen());
    // 100 has no device; COM99 is one the system refuses, in its own words.
    if (n == 100) {
      EXPECT_EQ(port.OpenError().fault, ferro::TSerialOpenFault::kNoDevice);
    } else {
      EXPECT_NE(port.OpenError().fault, ferro::TSerialOpenFault::kNone);
      EXPECT_EQ(port.OpenError().device, "\\\\.\\COM99");
      EXPECT_FALSE(port.OpenError().reason.empty());
    }
    EXPECT_EQ(port.OutQueueFree(), 65535u);
    uint8_t byte = 0;
    int status = -1;
    EXPECT_EQ(port.SendBlock(&byte, 1, status), 0u);
    EXPECT_EQ(status, TComPort::kSendClosed);
  }
}

TEST(SerialWin32, TickCountMovesWithPause) {
  ferro::TSerialDevice& dev = ferro::SystemSerialDevice();
  uint32_t before = dev.TickCount();
  dev.Pause(100);
  uint32_t waited = dev.TickCount() - before;
  // The tick count moves in steps of up to about 16 ms.
  EXPECT_GE(waited, 80u);
  EXPECT_LT(waited, 5000u);
}

class SerialWin32Echo : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* port = std::getenv("BOOTKIV_WIN32_ECHO_PORT");
    if (!port || !*port) GTEST_SKIP() << "BOOTKIV_WIN32_ECHO_PORT is not set";
    number_ = uint32_t(std::strtoul(port, nullptr, 10));
    port_.SetPortNumber(number_);
    ASSERT_TRUE(port_.Open()) << "COM" << number_;
  }

  // Polls until n bytes are in the ring or about 5 s have passed.
  std::vector<uint8_t> Receive(size_t n) {
    std::vector<uint8_t> got;
    ferro::TSerialDevice& dev = ferro::SystemSerialDevice();
    uint32_t start = dev.TickCount();
    while (got.size() < n && dev.TickCount() - start < 5000) {
      port_.Poll();
      while (ferro::NotEmpty(port_.ReceiveRing())) got.push_back(ferro::GetByte(port_.ReceiveRing()));
    }
    return got;
  }

  uint32_t number_ = 0;
  TComPort port_;
};

TEST_F(SerialWin32Echo, BytesSentComeBackInOrder) {
  std::vector<uint8_t> data = Pattern(5000);
  int status = -1;
  EXPECT_EQ(port_.SendBlock(data.data(), uint16_t(data.size()), status), data.size());
  EXPECT_EQ(status, TComPort::kSendDone);
  EXPECT_EQ(Receive(data.size()), data);
  EXPECT_LE(port_.OutQueueFree(), port_.OutputQueueSize());
}

TEST_F(SerialWin32Echo, PollOnAQuietLineReturnsAtOnceWithNothing) {
  ferro::TSerialDevice& dev = ferro::SystemSerialDevice();
  uint32_t start = dev.TickCount();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(port_.Poll(), 0u);
  // About 1 ms each; a read that waited for bytes would hang here instead.
  EXPECT_LT(dev.TickCount() - start, 3000u);
  EXPECT_FALSE(ferro::NotEmpty(port_.ReceiveRing()));
}

TEST_F(SerialWin32Echo, LineSettingsChangeWhileOpenAndBytesStillFlow) {
  ASSERT_TRUE(port_.SetBaudIndex(12));
  ASSERT_TRUE(port_.SetParityCode(2));
  ASSERT_TRUE(port_.SetDataBitsCode(3));
  ASSERT_TRUE(port_.SetStopBitsCode(2));
  ASSERT_TRUE(port_.SetSoftwareFlowControl(0));
  std::vector<uint8_t> data = Pattern(300);
  int status = -1;
  EXPECT_EQ(port_.SendBlock(data.data(), uint16_t(data.size()), status), data.size());
  EXPECT_EQ(status, TComPort::kSendDone);
  EXPECT_EQ(Receive(data.size()), data);
}

// The input wait sleeps until the far end writes, and a read then takes what came.
TEST_F(SerialWin32Echo, InputWaitIsSignalledWhenBytesArriveAndClearedByTheReadThatTakesThem) {
  if (!WaitsForInput()) GTEST_SKIP() << "wine cannot wait for input on this pty (no modem status)";
  const HANDLE wait = reinterpret_cast<HANDLE>(port_.InputWaitHandle());
  ASSERT_NE(port_.InputWaitHandle(), ferro::kNoWaitHandle);
  EXPECT_EQ(port_.Poll(), 0u);
  EXPECT_EQ(WaitForSingleObject(wait, 300), WAIT_TIMEOUT) << "a quiet line";

  for (size_t size : {1u, 700u}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> data = Pattern(size);
    int status = -1;
    ASSERT_EQ(port_.SendBlock(data.data(), uint16_t(data.size()), status), data.size());
    std::vector<uint8_t> got;
    while (got.size() < data.size()) {
      ASSERT_EQ(WaitForSingleObject(wait, 10000), WAIT_OBJECT_0) << "after " << got.size() << " bytes";
      port_.Poll();
      while (ferro::NotEmpty(port_.ReceiveRing())) got.push_back(ferro::GetByte(port_.ReceiveRing()));
    }
    EXPECT_EQ(got, data);
    // At most one wake with nothing to read, then quiet again.
    if (WaitForSingleObject(wait, 0) == WAIT_OBJECT_0) {
      EXPECT_EQ(port_.Poll(), 0u);
    }
    EXPECT_EQ(WaitForSingleObject(wait, 300), WAIT_TIMEOUT);
  }
}

// A short read (a ring with little room) leaves the rest queued in the driver,
// and the wait says so instead of sleeping over it.
TEST_F(SerialWin32Echo, InputLeftInTheDriverKeepsTheWaitSignalled) {
  if (!WaitsForInput()) GTEST_SKIP() << "wine cannot wait for input on this pty (no modem status)";
  port_.Close();
  ASSERT_TRUE(port_.SetReceiveRingSize(16));
  ASSERT_TRUE(port_.Open());
  const HANDLE wait = reinterpret_cast<HANDLE>(port_.InputWaitHandle());
  const std::vector<uint8_t> data = Pattern(200);
  int status = -1;
  ASSERT_EQ(port_.SendBlock(data.data(), uint16_t(data.size()), status), data.size());
  std::vector<uint8_t> got;
  while (got.size() < data.size()) {
    ASSERT_EQ(WaitForSingleObject(wait, 10000), WAIT_OBJECT_0) << "after " << got.size() << " bytes";
    port_.Poll();
    while (ferro::NotEmpty(port_.ReceiveRing())) got.push_back(ferro::GetByte(port_.ReceiveRing()));
  }
  EXPECT_EQ(got, data);
}

// --serial PATH: the device named by path opens as its own port number.
TEST_F(SerialWin32Echo, ADeviceNamedByPathOpensAndMovesBytes) {
  port_.Close();
  for (const std::string& path : {"COM" + std::to_string(number_), "\\\\.\\COM" + std::to_string(number_)}) {
    SCOPED_TRACE(path);
    const uint32_t n = ferro::NameSerialDevice(path);
    ASSERT_NE(n, 0u);
    TComPort named;
    named.SetPortNumber(n);
    ASSERT_TRUE(named.Open());
    const std::vector<uint8_t> data = Pattern(64);
    int status = -1;
    EXPECT_EQ(named.SendBlock(data.data(), uint16_t(data.size()), status), data.size());
    std::vector<uint8_t> got;
    ferro::TSerialDevice& dev = ferro::SystemSerialDevice();
    const uint32_t start = dev.TickCount();
    while (got.size() < data.size() && dev.TickCount() - start < 5000) {
      named.Poll();
      while (ferro::NotEmpty(named.ReceiveRing())) got.push_back(ferro::GetByte(named.ReceiveRing()));
    }
    EXPECT_EQ(got, data);
    SetEnvironmentVariableW((L"BOOTKIV_COM" + std::to_wstring(n)).c_str(), nullptr);
  }
}

TEST_F(SerialWin32Echo, APortOpenHereOpensNowhereElseUntilClosed) {
  if (UnderWine()) GTEST_SKIP() << "wine does not refuse a second opener of a serial device";
  TComPort second;
  second.SetPortNumber(number_);
  EXPECT_FALSE(second.Open()) << "opened without sharing";
  port_.Close();
  EXPECT_TRUE(second.Open());
}

}  // namespace
