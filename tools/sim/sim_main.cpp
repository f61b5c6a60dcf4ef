// bootkiv-sim: a recorder (or, with --count, a fleet of them) for the boot
// engine to talk to, on loopback UDP (the bootloader and, from other ports, the
// network file receiver) and, with --serial-pty, on a pseudo-terminal. One
// thread, one event loop for every recorder: an idle fleet only wakes for the
// links' ticks.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "bootkiv_version.h"
#include "tools/os/utf8_args.h"
#include "tools/sim/fleet_plan.h"
#include "tools/sim/recorder.h"
#include "tools/sim/sim_options.h"

int main(int argc, char** argv) {
  const cli::os::Utf8Args utf8(&argc, &argv);
  sim::SimOptions options;
  std::string error;
  if (!sim::LoadOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "bootkiv-sim: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(sim::SimHelp().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("bootkiv-sim %s\n", kBootKivVersion);
    return 0;
  }
  if (!options.seedGiven) {
    std::random_device device;
    options.core.seed = uint64_t(device()) << 32 | device();
  }
  std::vector<sim::RecorderPlan> plans;
  if (!sim::PlanFleet(options, &plans, &error)) {
    std::fprintf(stderr, "bootkiv-sim: %s\n", error.c_str());
    return 2;
  }
  if (plans.size() > 1 && !options.storeDir.empty()) {
    // The recorders' stores are folders in it; a failure shows at the first one.
    std::error_code ignored;
    std::filesystem::create_directory(options.storeDir, ignored);
  }

  boost::asio::io_context io;
  // Caught before the addresses say that the simulator is ready: a SIGTERM
  // that follows them at once stops it as any later one does.
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
  std::vector<std::unique_ptr<sim::Recorder>> recorders;
  for (const sim::RecorderPlan& plan : plans) {
    recorders.push_back(sim::Recorder::Start(io, plan, options.verbose, &error));
    if (!recorders.back()) {
      std::fprintf(stderr, "bootkiv-sim: %s\n", error.c_str());
      return 1;
    }
  }
  for (const auto& r : recorders) std::printf("%s\n", r->UdpLine().c_str());
  if (options.serialPty) {
    for (const auto& r : recorders) {
      if (!r->OpenPty(io, &error)) {
        std::fprintf(stderr, "bootkiv-sim: %s\n", error.c_str());
        return 1;
      }
      std::printf("%s\n", r->PtyLine().c_str());
    }
  }
  std::fflush(stdout);
  io.run();
  return 0;
}
