#include "tools/jobs/connect_command.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdio>
#include <cstdlib>

#include "engine/command_encoder.h"
#include "engine/strutil.h"
#include "ferro/serial_device.h"
#include "front/remote_address.h"
#include "front/settings_identity.h"
#include "tools/text/engine_text.h"

namespace cli {

namespace {

bool UdpPortFree(uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::udp::socket s(io);
  boost::system::error_code ec;
  s.open(boost::asio::ip::udp::v4(), ec);
  if (ec) return true;  // cannot tell; let the engine try
  s.bind(boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::any(), port), ec);
  return !ec;
}

uint32_t RemoteIp(const JobOptions& o) { return o.ip ? *o.ip : front::ReadRemoteIp(front::UserSettings()); }
uint16_t RemotePort(const JobOptions& o) { return o.port ? *o.port : kDefaultRemotePort; }

// The connect command, or "" after reporting why there is none.
std::string LinkCommand(const JobOptions& o, const std::string& password, std::set<uint16_t>* ports = nullptr) {
  if (o.network()) {
    return NetConnectCommand(RemoteIp(o), RemotePort(o), PickLocalPort(ports), password);
  }
  unsigned number = 0;
  if (o.com) {
    number = *o.com;
  } else {
    // The serial port object finds the device of port n in BOOTKIV_COM<n>
    // (on Windows "COM5" and "\\.\COM12" name those ports).
    number = ferro::NameSerialDevice(*o.serialPath);
    if (!number) {
      std::fprintf(stderr, "bootkiv-cli %s: no free BOOTKIV_COM1..99 variable to name '%s' with\n", o.name,
                   o.serialPath->c_str());
      return std::string();
    }
  }
  return ConnectCommand(number);
}

}  // namespace

uint16_t PickLocalPort(std::set<uint16_t>* taken) {
  uint16_t port = 0;
  for (int attempt = 0; attempt < 32; ++attempt) {
    port = static_cast<uint16_t>(1024 + std::rand() % 32768);
    if ((!taken || !taken->count(port)) && UdpPortFree(port)) break;
  }
  if (taken) taken->insert(port);
  return port;
}

std::string LinkName(const JobOptions& o) {
  if (o.network()) return addressToString(RemoteIp(o), RemotePort(o));
  if (o.com) return "COM" + std::to_string(*o.com);
  return PrintableText(*o.serialPath);
}

std::string TargetConnectCommand(const JobOptions& o, const Target& t, const std::string& password,
                                 std::set<uint16_t>* ports) {
  JobOptions own = o;
  own.ip = t.ip;
  if (t.port) own.port = t.port;
  own.com = t.com;
  own.serialPath = t.serialPath;
  return LinkCommand(own, password, ports);
}

}  // namespace cli
