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
//   answered); firmware writes (below). Anything else, or too short, is ignored.
//
// Firmware writes. One write at a time, over the COM link (start request 0xC4,
// blocks 0xC5) or as a network upload (the file receiver's transport calls
// BeginUpload and FinishUpload). A write is given the lowest free slot when it
// begins and reports 0xCB "started" for it; once the whole file is in, the
// header's HCRC is checked and the file stored in that slot ("finished"), or
// the write fails ("failed"). From then on the list shows the new image, with
// the received tag block, the start's version word and the file's size.
//   A start is refused when the file is shorter than a header or larger than
//   the store's free space, when no slot is free, or always (refuseWrite, over
//   either link; an upload gets the reason as its receiver error code).
//   A new start over the link of an unfinished write replaces it (which fails);
//   over the other link it is refused as busy. An unfinished write without
//   traffic for kWriteIdleNs fails.
//   COM acknowledgements (0xC4 0x01, offset, bitmap): the offset is the first
//   block not held, times 256; bit i of the bitmap (sent only when not 0) says
//   block offset / 256 + i is held. Options::ackEvery and dropBlocks shape
//   them, so a test can produce out-of-order bitmaps. A block held already is
//   always acknowledged (the engine probes with one); the last one is
//   acknowledged with the final offset, the block count times 256, and only
//   once the image is stored. Options::writeLoss loses blocks and their
//   acknowledgements alone, so the block sender meets loss on a link whose
//   other packets all pass.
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
  static constexpr int64_t kWriteIdleNs = 10'000'000'000;
  static constexpr uint32_t kBlockSize = 256;
  // Why a write cannot begin: the COM start's refusal reason and the upload's
  // receiver error code. Over COM, kBusy is a status of its own (0xC5 0x01).
  enum Refusal : uint8_t { kAccepted = 0, kBusy = 1, kNoSpace = 2, kBadSize = 3, kBadHeader = 4, kTooManyFiles = 6 };

  struct Options {
    Options();
    std::string password = "123456";
    uint32_t loginSeed;                      // the engine's default
    std::array<uint8_t, 16> restartPattern;  // the engine's default
    bool modules = false;                    // recorder state 6, modules of types 1-4 in slots 1-4
    bool refuseBoot = false;
    uint8_t refuseBootCode = 0;
    bool ignoreErase = false;  // answer no erase request
    double loss = 0.0;         // probability of losing each packet in and out
    // Probability of losing each COM write block on its way in and each block
    // acknowledgement on its way out; nothing else (a drawn stream of its own).
    double writeLoss = 0.0;
    uint64_t seed = 1;
    uint64_t silentAfter = kNeverSilent;  // packets answered before the recorder falls silent
    bool dropChunk = false;               // drop chunk dropChunkIndex of record dropRecord once
    uint8_t dropRecord = 0;
    uint8_t dropChunkIndex = 0;
    // Answer codes (a challenge 0x44, a token's echo 0x8A, a list header
    // 0xC0, ...) whose first answer is dropped, once each: a lost answer at a
    // chosen place, for the engine to ask again.
    std::vector<uint8_t> dropFirstAnswer;
    bool refuseWrite = false;  // refuse every write start with refuseWriteReason
    uint8_t refuseWriteReason = 0;
    uint32_t ackEvery = 1;             // COM: acknowledge after every ackEvery-th new block
    std::vector<uint32_t> dropBlocks;  // COM: blocks dropped the first time they arrive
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

  // The network upload's side of a write. BeginUpload: true with *write set
  // and the started report in out, or false with the receiver error code for
  // the refusal in *refusal (a Refusal, or refuseWriteReason). UploadActivity: the
  // upload's traffic keeps its write alive; false when that write is over.
  // FinishUpload: the whole file; true when stored (finished report), false
  // when refused or no longer the current write (failed report, if any).
  bool BeginUpload(uint32_t version, uint32_t size, int64_t now, uint32_t* write, uint32_t* refusal,
                   std::vector<Packet>* out);
  bool UploadActivity(uint32_t write, int64_t now);
  bool FinishUpload(uint32_t write, const std::vector<uint8_t>& file, std::vector<Packet>* out);

  FirmwareStore& Store() { return store_; }
  const FirmwareStore& Store() const { return store_; }

  // What has happened, for tests and the verbose log.
  bool LoggedIn() const { return loggedIn_; }
  unsigned RestartsAccepted() const { return restartsAccepted_; }
  unsigned RestartsRefused() const { return restartsRefused_; }
  int BootedSlot() const { return bootedSlot_; }
  uint64_t PacketsHandled() const { return handled_; }
  unsigned WritesStored() const { return writesStored_; }
  unsigned WritesFailed() const { return writesFailed_; }
  bool Writing() const { return write_.state == WriteState::kReceiving; }

  uint8_t RecorderState() const { return options_.modules ? 6 : 0; }

 private:
  struct ListedRecord {
    unsigned slot;
    FirmwareStore::Image image;
  };

  enum class WriteState { kNone, kReceiving, kStored, kFailed };
  struct Write {
    WriteState state = WriteState::kNone;
    LinkId link = LinkId::kNone;
    uint32_t id = 0;
    uint32_t version = 0;
    uint32_t size = 0;
    unsigned slot = 0;
    int64_t lastNs = 0;
    // COM only.
    uint8_t token = 0;
    uint32_t blocks = 0;  // in the file
    uint32_t next = 0;    // first block not held
    uint32_t held = 0;
    uint32_t unacked = 0;  // new blocks since the last acknowledgement
    std::vector<uint8_t> data;
    std::vector<bool> have;
    std::vector<bool> dropped;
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
  std::string OnWriteStart(const uint8_t* p, size_t length, int64_t now, std::vector<Packet>* out);
  std::string OnWriteBlock(const uint8_t* p, size_t length, int64_t now, std::vector<Packet>* out);

  // Why a write of size bytes cannot begin now over link; a write of the same
  // link still unfinished is not in the way (it is replaced).
  Refusal CanBeginWrite(LinkId link, uint32_t size) const;
  // Ends an unfinished write as failed, then begins a new one; the reports go into out.
  void BeginWrite(LinkId link, uint32_t version, uint32_t size, int64_t now, std::vector<Packet>* out);
  // Checks the whole file's header and stores it; the finished or failed report
  // goes into out and *what tells the log what happened.
  bool EndWrite(FirmwareStore::File file, std::vector<Packet>* out, std::string* what);
  void FailWrite(std::vector<Packet>* out);
  Packet WriteReport(uint8_t state) const;
  Packet BlockAck() const;

  // The chunks of the list last sent from record r, chunk c on; returns how
  // many were put into out and notes a chunk dropped on purpose in *dropped.
  unsigned AppendChunks(unsigned record, unsigned chunk, std::vector<Packet>* out, std::string* dropped);
  static unsigned ChunkCount(size_t listedLength);
  Packet StatusRecord(uint8_t index) const;
  Packet StatusReport() const;
  bool Lose();
  bool LoseWrite();
  // Drops block acknowledgements among packets by the write loss; returns how many.
  unsigned LoseAcks(std::vector<Packet>* packets);
  // Moves packets into out, each surviving the loss draw; returns how many were lost.
  unsigned Deliver(std::vector<Packet>* packets, std::vector<Packet>* out);
  void Log(const std::string& line) const;
  static const char* LinkName(LinkId link);

  Options options_;
  LogSink log_;
  FirmwareStore store_;
  std::mt19937_64 lossRandom_;
  std::mt19937_64 writeLossRandom_;
  std::mt19937_64 challengeRandom_;

  LinkId session_ = LinkId::kNone;
  int64_t lastPacketNs_ = 0;
  int64_t nextReportNs_ = 0;
  std::vector<uint8_t> challenge_;  // the outstanding challenge's bytes after the code; empty when none
  bool responseRight_ = false;      // the last login response matched
  bool loggedIn_ = false;           // the session token was echoed

  std::vector<ListedRecord> listed_;  // the list last sent
  bool chunkDropped_ = false;
  std::vector<uint8_t> answersDropped_;  // the codes of dropFirstAnswer dropped so far
  bool rerequestAnswered_ = false;
  uint8_t lastRerequest_[2] = {};
  int64_t lastRerequestNs_ = 0;

  uint64_t handled_ = 0;
  unsigned restartsAccepted_ = 0;
  unsigned restartsRefused_ = 0;
  int bootedSlot_ = -1;

  Write write_;
  uint32_t writeCounter_ = 0;
  unsigned writesStored_ = 0;
  unsigned writesFailed_ = 0;
};

// Whether a received tag block is a header as the engine writes it: parsable,
// HCRC its last entry, and HCRC's value the header checksum over the entries
// before it, less a BLDVRS right before HCRC (the engine appends that one after
// computing the checksum). *why tells what is wrong.
bool ReceivedHeaderAccepted(const uint8_t* block, std::string* why);

}  // namespace sim
