// The simulated recorder's bootloader: packets in, packets out, no sockets.
//
// Each transport (UDP, pseudo-terminal) hands it every packet it receives from
// the engine (the 0x80 byte, the code, the data) with the current time and
// sends back whatever packets it returns, so the same recorder answers on every
// link. Time comes from the caller (nanoseconds of a monotonic clock) and
// randomness from Options::seed, so a test drives it deterministically.
//
// Session: the recorder talks to one engine at a time, over the link that
// opened the session last (OpenSession, or the first packet that arrives over
// another link). Tick sends the spontaneous status report to that link every
// kReportPeriodNs; a session without packets for kIdleNs is forgotten.
//
// What it answers (codes as in engine/bootloader_packets.h):
//   ping; login request (a challenge of kChallengeLength bytes), login response
//   (checked against the password and login seed, nothing sent back), session
//   token (echoed only after a right response, then one status report); list
//   request (the header, then every record's tag block in chunks of at most
//   kMaxDatagram bytes with the 0x80), chunk re-request (everything again from
//   that chunk); status request (the main unit's record, or module k's); erase
//   and boot of a record of the list last sent; DSP1 restart (checked, never
//   answered). Anything else, or too short, is ignored.
//
// Every handled packet and every spontaneous report writes one line to the log
// sink. The password, the seed and the pattern never appear in it.
// Not thread-safe: one thread (the links' event loop) drives it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tools/sim/firmware_store.h"

namespace sim {

using Packet = std::vector<uint8_t>;

// The link a packet came over.
enum class LinkId { kNone, kUdp, kSerial };

class BootloaderCore {
 public:
  using LogSink = std::function<void(const std::string&)>;

  static constexpr size_t kMaxDatagram = 512;    // the engine's receive buffer, 0x80 included
  static constexpr size_t kChallengeLength = 8;  // the challenge word and four more random bytes
  static constexpr int64_t kReportPeriodNs = 2'000'000'000;
  static constexpr int64_t kIdleNs = 10'000'000'000;
  // The engine asks again for a chunk once for every wrong chunk that follows a
  // lost one; one resend answers them all.
  static constexpr int64_t kRerequestHoldoffNs = 250'000'000;
  static constexpr uint16_t kDeviceId = 0x4B31;
  static constexpr uint8_t kNoSuchRecordCode = 1;  // boot refusal for a record not in the list
  static constexpr uint64_t kNeverSilent = UINT64_MAX;

  struct Options {
    Options();
    std::string password = "123456";
    uint32_t loginSeed;                      // the engine's default
    std::array<uint8_t, 16> restartPattern;  // the engine's default
    bool modules = false;                    // recorder state 6, modules of types 1-4 in slots 1-4
    bool refuseBoot = false;
    uint8_t refuseBootCode = 0;
    double loss = 0.0;  // probability of losing each packet in and out
    uint64_t seed = 1;
    uint64_t silentAfter = kNeverSilent;  // packets answered before the recorder falls silent
    bool dropChunk = false;               // drop chunk dropChunkIndex of record dropRecord once
    uint8_t dropRecord = 0;
    uint8_t dropChunkIndex = 0;
  };

  explicit BootloaderCore(const Options& options, LogSink log = nullptr);

  // A session opened or closed by the link itself (the network greetings).
  void OpenSession(LinkId link, int64_t now);
  void CloseSession(LinkId link);
  LinkId SessionLink() const { return session_; }

  // One packet as it came over link (0x80 first); appends the answers to out.
  void HandlePacket(LinkId link, const uint8_t* data, size_t length, int64_t now, std::vector<Packet>* out);
  // Due timed work for link: the spontaneous status report, forgetting an idle session.
  void Tick(LinkId link, int64_t now, std::vector<Packet>* out);

  FirmwareStore& Store() { return store_; }
  const FirmwareStore& Store() const { return store_; }

  // What has happened, for tests and the verbose log.
  bool LoggedIn() const { return loggedIn_; }
  unsigned RestartsAccepted() const { return restartsAccepted_; }
  unsigned RestartsRefused() const { return restartsRefused_; }
  int BootedSlot() const { return bootedSlot_; }
  uint64_t PacketsHandled() const { return handled_; }

  uint8_t RecorderState() const { return options_.modules ? 6 : 0; }

 private:
  struct ListedRecord {
    unsigned slot;
    FirmwareStore::Image image;
  };

  // Each handler returns the text of its log line.
  std::string OnLogin(const uint8_t* p, size_t length, std::vector<Packet>* out);
  std::string OnToken(const uint8_t* p, size_t length, std::vector<Packet>* out);
  std::string OnListRequest(std::vector<Packet>* out);
  std::string OnChunkRequest(const uint8_t* p, size_t length, int64_t now, std::vector<Packet>* out);
  std::string OnStatusRequest(const uint8_t* p, size_t length, std::vector<Packet>* out);
  std::string OnErase(const uint8_t* p, size_t length, std::vector<Packet>* out);
  std::string OnBoot(const uint8_t* p, size_t length, std::vector<Packet>* out);
  std::string OnRestart(const uint8_t* p, size_t length);

  // The chunks of the list last sent from record r, chunk c on; returns how
  // many were put into out and notes a chunk dropped on purpose in *dropped.
  unsigned AppendChunks(unsigned record, unsigned chunk, std::vector<Packet>* out, std::string* dropped);
  static unsigned ChunkCount(size_t listedLength);
  Packet StatusRecord(uint8_t index) const;
  Packet StatusReport() const;
  bool Lose();
  // Moves packets into out, each surviving the loss draw; returns how many were lost.
  unsigned Deliver(std::vector<Packet>* packets, std::vector<Packet>* out);
  void Log(const std::string& line) const;
  static const char* LinkName(LinkId link);

  Options options_;
  LogSink log_;
  FirmwareStore store_;
  std::mt19937_64 lossRandom_;
  std::mt19937_64 challengeRandom_;

  LinkId session_ = LinkId::kNone;
  int64_t lastPacketNs_ = 0;
  int64_t nextReportNs_ = 0;
  std::vector<uint8_t> challenge_;  // the outstanding challenge's bytes after the code; empty when none
  bool responseRight_ = false;      // the last login response matched
  bool loggedIn_ = false;           // the session token was echoed

  std::vector<ListedRecord> listed_;  // the list last sent
  bool chunkDropped_ = false;
  bool rerequestAnswered_ = false;
  uint8_t lastRerequest_[2] = {};
  int64_t lastRerequestNs_ = 0;

  uint64_t handled_ = 0;
  unsigned restartsAccepted_ = 0;
  unsigned restartsRefused_ = 0;
  int bootedSlot_ = -1;
};

}  // namespace sim
