// bootkiv-sim: a recorder for the boot engine to talk to, on loopback UDP (the
// bootloader and, from other ports, the network file receiver) and, with
// --serial-pty, on a pseudo-terminal. One thread, one event loop.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "tools/sim/bootloader_core.h"
#include "tools/sim/pty_link.h"
#include "tools/sim/sim_log.h"
#include "tools/sim/sim_options.h"
#include "tools/sim/udp_link.h"
#include "tools/sim/upload_link.h"
#include "tools/sim/upload_receiver.h"

int main(int argc, char** argv) {
  sim::SimOptions options;
  std::string error;
  if (!sim::LoadOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "bootkiv-sim: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(sim::kSimHelp, stdout);
    return 0;
  }

  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address_v4(options.listen, ec);
  if (ec) {
    std::fprintf(stderr, "bootkiv-sim: --listen needs an IPv4 address, not '%s'\n", options.listen.c_str());
    return 2;
  }
  if (!options.seedGiven) {
    std::random_device device;
    options.core.seed = uint64_t(device()) << 32 | device();
  }

  boost::asio::io_context io;
  sim::SimLog log(options.verbose);
  // The seed is printed so that a run with losses can be repeated.
  log("seed " + std::to_string(options.core.seed) + (options.core.modules ? ", modules in slots 1-4" : ""));
  sim::BootloaderCore core(options.core, [&log](const std::string& line) { log(line); });
  if (!options.storeDir.empty() && !core.Store().Attach(options.storeDir, &error)) {
    std::fprintf(stderr, "bootkiv-sim: --store %s: %s\n", options.storeDir.c_str(), error.c_str());
    return 1;
  }
  sim::UploadReceiver upload(options.upload, options.core.seed, core, [&log](const std::string& line) { log(line); });
  std::unique_ptr<sim::UdpLink> udp;
  try {
    udp = std::make_unique<sim::UdpLink>(io, address, options.port, core, log);
  } catch (const boost::system::system_error& e) {
    std::fprintf(stderr, "bootkiv-sim: cannot listen on %s:%u: %s\n", options.listen.c_str(), options.port, e.what());
    return 1;
  }
  sim::UploadLink uploadLink(io, *udp, upload);
  std::printf("udp %s:%u\n", options.listen.c_str(), udp->LocalPort());

  std::unique_ptr<sim::PtyLink> pty;
  if (options.serialPty) {
    pty = sim::PtyLink::Open(io, core, log, &error);
    if (!pty) {
      std::fprintf(stderr, "bootkiv-sim: cannot open a pseudo-terminal: %s\n", error.c_str());
      return 1;
    }
    std::printf("pty %s\n", pty->DevicePath().c_str());
  }
  std::fflush(stdout);

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
  io.run();
  return 0;
}
