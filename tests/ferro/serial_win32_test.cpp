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

using ferro::TComPort;

namespace {

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 13 + i / 256);
  return bytes;
}

// Wine marks itself with an export of its ntdll that Windows does not have.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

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

TEST(SerialWin32, PortsWithoutADeviceDoNotOpen) {
  // 100 has no name at all; no machine here has a COM99.
  for (uint32_t n : {100u, 99u}) {
    SCOPED_TRACE(n);
    EXPECT_LE(ferro::SystemSerialDevice().Open(n), 0);
    TComPort port;
    port.SetPortNumber(n);
    EXPECT_FALSE(port.Open());
    EXPECT_FALSE(port.IsOpen());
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

TEST_F(SerialWin32Echo, APortOpenHereOpensNowhereElseUntilClosed) {
  if (UnderWine()) GTEST_SKIP() << "wine does not refuse a second opener of a serial device";
  TComPort second;
  second.SetPortNumber(number_);
  EXPECT_FALSE(second.Open()) << "opened without sharing";
  port_.Close();
  EXPECT_TRUE(second.Open());
}

}  // namespace
