// An engine on the test clock whose network session talks to a UDP peer that
// plays the recorder: the connect, and one datagram in with the answers out.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/engine_fixture.h"
#include "tests/engine/link_peers.h"

class NetRecorderFixture : public ClockedEngineFixture {
 protected:
  using ClockedEngineFixture::ClockedEngineFixture;
  using Packets = std::vector<Bytes>;

  // "NETCONNECT" to the recorder, its greetings and login request taken;
  // the engine's local port.
  uint16_t Connect(const std::string& password = "123456") {
    const uint16_t local = FreeUdpPort();
    Send(NetConnectCommand(recorder.port(), local, password));
    Step();
    recorder.Receive(150);  // greetings and the login request
    return local;
  }
  // A datagram from the recorder, one step, and what the engine sent back.
  Packets Exchange(uint16_t local, const Bytes& datagram) {
    recorder.SendTo(local, datagram);
    EXPECT_TRUE(AwaitInput());
    Step();
    return recorder.Receive(120);
  }
  UdpPeer recorder;
};
