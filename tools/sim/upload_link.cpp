/*
 * Connects the upload receiver to the UDP link: foreign datagrams go in through OnDatagram, and
 * Emit sends the results to the uploader and the engine. Arm keeps one timer at the receiver's
 * next due time, so delayed output leaves without new input.
 */
#include "tools/sim/upload_link.h"

#include <chrono>

#include "tools/sim/sim_clock.h"

namespace sim {

namespace asio = boost::asio;

UploadLink::UploadLink(asio::io_context& io, UdpLink& udp, UploadReceiver& receiver)
    : udp_(udp), receiver_(receiver), timer_(io) {
  udp_.SetForeignHandler([this](const uint8_t* data, size_t length, const asio::ip::udp::endpoint& from) {
    OnDatagram(data, length, from);
  });
}

// The handler captures this, so it must be removed before the object goes; udp_ has to outlive it.
UploadLink::~UploadLink() { udp_.SetForeignHandler(nullptr); }

void UploadLink::OnDatagram(const uint8_t* data, size_t length, const asio::ip::udp::endpoint& from) {
  // Kept for the timer, whose output has no datagram to answer.
  sender_ = from;
  UploadReceiver::Output out;
  receiver_.OnDatagram(data, length, SteadyNowNs(), &out);
  Emit(out);
  Arm();
}

void UploadLink::Emit(const UploadReceiver::Output& out) {
  for (const UploadReceiver::Datagram& d : out.toSender) udp_.SendTo(d.data(), d.size(), sender_);
  udp_.SendToEngine(out.toEngine);
}

void UploadLink::Arm() {
  const int64_t due = receiver_.NextWakeUp();
  if (due == LinkImpairment::kNever) {
    timer_.cancel();
    return;
  }
  // Re-armed after every event; a superseded wait ends as aborted.
  timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    UploadReceiver::Output out;
    receiver_.OnTimer(SteadyNowNs(), &out);
    Emit(out);
    Arm();
  });
}

}  // namespace sim
