// A serial device layer in memory, with failure controls for what a real driver
// will not do on demand: an open that fails, an output queue that stays full, a
// device that takes bytes only now and then, one that reports more than it was
// given, and a clock that only moves when the port pauses.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ferro/serial_device.h"

class FakeSerialDevice : public ferro::TSerialDevice {
 public:
  // Controls.
  bool openFails = false;
  bool readFails = false;
  uint32_t readOverReport = 0;        // Read claims this many bytes more than it was asked for
  uint32_t outQueued = 0;             // bytes the driver says are waiting to go out
  bool queueWrites = false;           // accepted bytes stay in outQueued
  uint32_t drainPerPause = 0;         // outQueued bytes that leave during each Pause
  uint32_t acceptLimit = UINT32_MAX;  // most bytes one Write takes
  uint32_t acceptGapMs = 0;           // a Write takes nothing until this long after the last one that took bytes
  bool virtualClock = true;           // false: the system's ticks and real sleeps
  uint32_t ticks = 0;                 // the virtual clock
  std::deque<uint8_t> incoming;       // bytes that have arrived at the device

  // What the port did.
  std::vector<std::string> calls;
  std::vector<uint32_t> openedPorts;
  std::vector<uint8_t> written;
  std::vector<uint32_t> writeRequests;
  std::vector<uint32_t> readRequests;
  ferro::TSerialLineState lastState;
  ferro::TSerialTimeouts lastTimeouts;
  uint32_t pauses = 0;

  static constexpr ferro::TSerialHandle kHandle = 42;

  void Feed(const std::vector<uint8_t>& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }

  ferro::TSerialHandle Open(uint32_t portNumber) override {
    calls.push_back("Open");
    openedPorts.push_back(portNumber);
    return openFails ? -1 : kHandle;
  }
  void Close(ferro::TSerialHandle) override { calls.push_back("Close"); }
  bool SetLineState(ferro::TSerialHandle, const ferro::TSerialLineState& state) override {
    calls.push_back("SetLineState");
    lastState = state;
    return true;
  }
  bool SetQueueSizes(ferro::TSerialHandle, uint32_t in, uint32_t out) override {
    calls.push_back("SetQueueSizes " + std::to_string(in) + " " + std::to_string(out));
    return true;
  }
  bool SetTimeouts(ferro::TSerialHandle, const ferro::TSerialTimeouts& t) override {
    calls.push_back("SetTimeouts");
    lastTimeouts = t;
    return true;
  }
  bool Purge(ferro::TSerialHandle, bool input, bool output) override {
    calls.push_back(std::string("Purge") + (input ? " in" : "") + (output ? " out" : ""));
    return true;
  }
  bool ClearErrors(ferro::TSerialHandle, uint32_t* outQueueBytes) override {
    *outQueueBytes = outQueued;
    return true;
  }
  bool Read(ferro::TSerialHandle, void* dst, uint32_t n, uint32_t* got) override {
    readRequests.push_back(n);
    *got = 0;
    if (readFails) return false;
    uint8_t* out = static_cast<uint8_t*>(dst);
    while (*got < n && !incoming.empty()) {
      out[(*got)++] = incoming.front();
      incoming.pop_front();
    }
    if (*got > 0) *got += readOverReport;
    return true;
  }
  bool Write(ferro::TSerialHandle, const void* src, uint32_t n, uint32_t* accepted) override {
    writeRequests.push_back(n);
    *accepted = 0;
    uint32_t now = TickCount();
    if (tookAny_ && now - lastTake_ < acceptGapMs) return true;
    uint32_t take = n < acceptLimit ? n : acceptLimit;
    const uint8_t* in = static_cast<const uint8_t*>(src);
    written.insert(written.end(), in, in + take);
    if (queueWrites) outQueued += take;
    if (take > 0) {
      tookAny_ = true;
      lastTake_ = now;
    }
    *accepted = take;
    return true;
  }
  bool SetModemLine(ferro::TSerialHandle, ferro::TSerialLine line, bool raised) override {
    calls.push_back(std::string(line == ferro::TSerialLine::Dtr ? "DTR " : "RTS ") + (raised ? "up" : "down"));
    return true;
  }
  uint32_t TickCount() override { return virtualClock ? ticks : ferro::SystemSerialDevice().TickCount(); }
  void Pause(uint32_t ms) override {
    ++pauses;
    outQueued -= outQueued < drainPerPause ? outQueued : drainPerPause;
    if (virtualClock)
      ticks += ms;
    else
      ferro::SystemSerialDevice().Pause(ms);
  }

 private:
  bool tookAny_ = false;
  uint32_t lastTake_ = 0;
};
