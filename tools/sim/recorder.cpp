/*
 * Builds one simulated recorder from its plan and ties its parts together. Start logs the seed,
 * attaches the store, binds the UDP port and then adds the upload link on that same socket; a
 * failure at any step destroys what was built so far. OpenPty may add a serial link to the same
 * core afterwards.
 */
#include "tools/sim/recorder.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace sim {

// The callbacks capture this, so the object must stay at one address; log_ is built before the
// parts that log through it.
Recorder::Recorder(const RecorderPlan& plan, bool verbose)
    : plan_(plan),
      log_(verbose, plan.logPrefix),
      core_(plan.core, [this](const std::string& line) { log_(line); }),
      upload_(plan.upload, plan.core.seed, core_, [this](const std::string& line) { log_(line); }) {}

std::unique_ptr<Recorder> Recorder::Start(boost::asio::io_context& io, const RecorderPlan& plan, bool verbose,
                                          std::string* error) {
  {
    // The seed is printed so that a run with losses can be repeated.
    const SimLog log(verbose, plan.logPrefix);
    log("seed " + std::to_string(plan.core.seed) + (plan.core.modules ? ", modules in slots 1-4" : ""));
  }
  std::unique_ptr<Recorder> r(new Recorder(plan, verbose));
  std::string why;
  if (!plan.storeDir.empty() && !r->core_.Store().Attach(plan.storeDir, &why)) {
    *error = "--store " + plan.storeDir + ": " + why;
    return nullptr;
  }
  try {
    r->udp_ = std::make_unique<UdpLink>(io, plan.address, plan.port, r->core_, r->log_);
  } catch (const boost::system::system_error& e) {
    // Our own words for a port in use: Windows' system text for it is not
    // always there (Wine says "Unknown error (10048)").
    const std::string why =
        e.code() == boost::asio::error::address_in_use ? std::string("bind: Address already in use") : e.what();
    *error = "cannot listen on " + plan.addressText + ":" + std::to_string(plan.port) + ": " + why;
    return nullptr;
  }
  // Takes references to the UDP link and the receiver, so it comes after both.
  r->uploadLink_ = std::make_unique<UploadLink>(io, *r->udp_, r->upload_);
  return r;
}

bool Recorder::OpenPty(boost::asio::io_context& io, std::string* error) {
  std::string why;
  pty_ = PtyLink::Open(io, core_, log_, &why);
  if (!pty_) *error = "cannot open a pseudo-terminal: " + why;
  return pty_ != nullptr;
}

// Asks the socket for its port, because the plan's may be 0.
std::string Recorder::UdpLine() const { return "udp " + plan_.addressText + ":" + std::to_string(udp_->LocalPort()); }

// Valid only after OpenPty has returned true; pty_ is null before.
std::string Recorder::PtyLine() const { return "pty " + pty_->DevicePath(); }

}  // namespace sim
