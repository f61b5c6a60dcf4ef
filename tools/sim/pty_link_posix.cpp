/*
 * Runs the framed serial link on the master side of a pseudo-terminal. Bytes read are fed to the
 * frame decoder, each complete packet goes to the core, and the answers are framed and written
 * back before the next byte is decoded. The read and the tick each start themselves again from
 * their own handler, so after construction the object needs no further calls. A read error ends
 * the session and turns reading into a retry every 50 ms until someone opens the terminal.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ferro/frame.h"
#include "tools/sim/pty_link.h"
#include "tools/sim/sim_clock.h"

namespace sim {

namespace asio = boost::asio;

namespace {

// The master side of the pair, read and written through asio.
class PosixPtyLink : public PtyLink {
 public:
  PosixPtyLink(boost::asio::io_context& io, int master, std::string path, BootloaderCore& core, const SimLog& log);

 private:
  void Read();
  void OnBytes(size_t n);
  void Send(const Packet& packet);
  void ArmTick();

  boost::asio::posix::stream_descriptor master_;
  boost::asio::steady_timer retry_;
  boost::asio::steady_timer tick_;
  bool peerOpen_ = false;  // bytes have come since the terminal last hung up
  // Held by reference, as is the log: both must outlive the link.
  BootloaderCore& core_;
  const SimLog& log_;
  uint8_t input_[1024];
  uint8_t frameBuffer_[ferro::kFrameBufferSize];
  ferro::TFrameDecoder decoder_;
};

}  // namespace

std::unique_ptr<PtyLink> PtyLink::Open(asio::io_context& io, BootloaderCore& core, const SimLog& log,
                                       std::string* error) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    *error = std::strerror(errno);
    // The descriptor still belongs to this function, so each failure path closes it; on success
    // the stream_descriptor takes it over.
    if (master >= 0) close(master);
    return nullptr;
  }
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) {
    *error = std::strerror(errno);
    close(master);
    return nullptr;
  }
  // Raw from the start, so nothing the engine writes is changed before it sets the line up.
  termios t{};
  if (tcgetattr(master, &t) == 0) {
    // Raw mode also turns echo off, which would otherwise send the recorder's own answers back to
    // it as input.
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
  }
  return std::make_unique<PosixPtyLink>(io, master, name, core, log);
}

PosixPtyLink::PosixPtyLink(asio::io_context& io, int master, std::string path, BootloaderCore& core, const SimLog& log)
    : PtyLink(std::move(path)), master_(io, master), retry_(io), tick_(io), core_(core), log_(log) {
  // The decoder needs its buffer before the first read can deliver bytes.
  ferro::InitDecoder(&decoder_, frameBuffer_);
  Read();
  ArmTick();
}

void PosixPtyLink::ArmTick() {
  tick_.expires_after(kTickPeriod);
  tick_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    std::vector<Packet> out;
    core_.Tick(LinkId::kSerial, SteadyNowNs(), &out);
    for (const Packet& p : out) Send(p);
    ArmTick();
  });
}

void PosixPtyLink::Read() {
  master_.async_read_some(asio::buffer(input_), [this](const boost::system::error_code& ec, size_t n) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // With no one on the terminal's side the master reports an error at once;
      // look again shortly rather than spin.
      ferro::ResetDecoder(&decoder_);
      // peerOpen_ makes the log line and the closing happen once per hang-up, not at every retry.
      if (peerOpen_) {
        peerOpen_ = false;
        log_("terminal " + DevicePath() + " hung up");
        core_.CloseSession(LinkId::kSerial);
      }
      retry_.expires_after(std::chrono::milliseconds(50));
      retry_.async_wait([this](const boost::system::error_code& e) {
        if (!e) Read();
      });
      return;
    }
    peerOpen_ = true;
    OnBytes(n);
    Read();
  });
}

void PosixPtyLink::OnBytes(size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // The result is 0 until a frame is complete. A read may end in mid-frame or hold several, so
    // decoder state carries over between calls.
    uint16_t length = ferro::FeedByte(&decoder_, input_[i]);
    if (decoder_.errorLength) log_("damaged frame, kind " + std::to_string(decoder_.errorKind));
    if (length == 0) continue;
    std::vector<Packet> answers;
    core_.HandlePacket(LinkId::kSerial, decoder_.buffer, length, SteadyNowNs(), &answers);
    for (const Packet& p : answers) Send(p);
  }
}

void PosixPtyLink::Send(const Packet& packet) {
  std::vector<uint8_t> frame(ferro::FrameCapacity(static_cast<uint32_t>(packet.size())));
  uint32_t frameLength = 0;
  ferro::EncodeFrame(frame.data(), packet.data(), static_cast<uint32_t>(packet.size()), &frameLength);
  boost::system::error_code ec;
  // Blocks until the whole frame is written, so frames cannot interleave. A failure is only
  // logged; the read side deals with a hang-up.
  asio::write(master_, asio::buffer(frame.data(), frameLength), ec);
  if (ec) log_("write to " + DevicePath() + " failed: " + ec.message());
}

}  // namespace sim
