/*
 * Turns the parsed options into one plan per recorder. PlanFleet first settles whether the
 * address, and the range it may start, can be used, then fills the plans in a local vector. That
 * vector is moved to the caller only at the end, so a failure leaves *plans as it was.
 */
#include "tools/sim/fleet_plan.h"

namespace sim {

namespace {

// The options of a recorder that no fault targets: the defaults, with what
// describes the recorder rather than a fault.
BootloaderCore::Options WithoutFaults(const BootloaderCore::Options& given) {
  // Starting from the defaults makes each field not copied below count as a fault, so a new option
  // that describes the recorder itself must be added here.
  BootloaderCore::Options o;
  o.password = given.password;
  o.loginSeed = given.loginSeed;
  o.restartPattern = given.restartPattern;
  o.modules = given.modules;
  o.seed = given.seed;
  return o;
}

}  // namespace

bool PlanFleet(const SimOptions& options, std::vector<RecorderPlan>* plans, std::string* error) {
  boost::system::error_code ec;
  const boost::asio::ip::address_v4 first = boost::asio::ip::make_address_v4(options.listen, ec);
  if (ec) {
    *error = "--listen needs an IPv4 address, not '" + options.listen + "'";
    return false;
  }
  if (options.listenRange && options.count > 1) {
    if (first.is_unspecified()) {
      *error = "--listen-range needs a first address, not " + options.listen;
      return false;
    }
    if (uint64_t(first.to_uint()) + options.count - 1 > UINT32_MAX) {
      *error = "--listen-range: " + std::to_string(options.count) + " addresses from " + options.listen +
               " go past 255.255.255.255";
      return false;
    }
  }
  const bool fleet = options.count > 1;
  std::vector<RecorderPlan> out(options.count);
  for (unsigned k = 0; k < options.count; ++k) {
    RecorderPlan& p = out[k];
    const bool faulty = options.faultTarget < 0 || unsigned(options.faultTarget) == k;
    p.core = faulty ? options.core : WithoutFaults(options.core);
    p.upload = faulty ? options.upload : UploadReceiver::Options();
    // Seed and password are set after p.core is assigned, which would overwrite them.
    p.core.seed = options.core.seed + k;
    const auto own = options.passwords.find(k);
    if (own != options.passwords.end()) p.core.password = own->second;
    if (options.listenRange) {
      p.address = boost::asio::ip::address_v4(first.to_uint() + k);
      p.port = options.port;
    } else {
      p.address = first;
      // Port 0 has to stay 0: adding k would make recorder 1 ask for port 1.
      p.port = options.port == 0 ? 0 : static_cast<uint16_t>(options.port + k);
    }
    p.addressText = p.address == first ? options.listen : p.address.to_string();
    if (!options.storeDir.empty()) p.storeDir = fleet ? options.storeDir + "/" + std::to_string(k) : options.storeDir;
    if (fleet) p.logPrefix = "[" + std::to_string(k) + "] ";
  }
  *plans = std::move(out);
  return true;
}

}  // namespace sim
