#include "tools/sim/bootloader_core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/bootloader_packets.h"
#include "engine/firmware_file.h"
#include "engine/login_secrets_default.h"
#include "ferro/crc.h"
#include "ferro/le_bytes.h"

namespace sim {

using namespace bootloader;

namespace {

// The list header's two values that the engine does not read: the store's
// capacity in bytes (FirmwareStore::kCapacity) and its number of slots.

// The main unit's versions and those of the modules in slots 1-4 (type k in slot k).
struct UnitStatus {
  uint32_t versionA, valueA, versionB, valueB, build;
};
// Split as Version does it, 0x01020003 reads 1.2.3 and 0x01010007 reads 1.1.7.
constexpr UnitStatus kMainUnit = {0x01020003, 0x00000001, 0x01010007, 0x00000002, 0x0000002A};
// The array starts at slot 1, so StatusRecord reads slot k from entry k - 1.
constexpr UnitStatus kModules[bootloader::kModuleSlots] = {
    {0x01000005, 0x11, 0x01000002, 0x12, 0x00000017},
    {0x02010000, 0x21, 0x02000004, 0x22, 0x00000009},
    {0x01030001, 0x31, 0x01000000, 0x32, 0x00000033},
    {0x03000002, 0x41, 0x03000001, 0x42, 0x00000005},
};

std::string Num(uint64_t v) { return std::to_string(v); }

std::string Hex2(uint8_t v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02x", v);
  return b;
}

std::string Hex8(uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "0x%08x", static_cast<unsigned>(v));
  return b;
}

// A version word as M.m.b.
std::string Version(uint32_t v) { return Num(v >> 24) + "." + Num((v >> 16) & 0xFF) + "." + Num(v & 0xFFFF); }

// The enumerators' values also go out as the reason byte of a refused serial write and as the code
// of a refused upload; this text is for the log only.
const char* RefusalText(BootloaderCore::Refusal r) {
  switch (r) {
    case BootloaderCore::kBusy:
      return "busy with another write";
    case BootloaderCore::kNoSpace:
      return "not enough free space";
    case BootloaderCore::kBadSize:
      return "shorter than a header";
    case BootloaderCore::kBadHeader:
      return "header refused";
    case BootloaderCore::kTooManyFiles:
      return "no free slot";
    default:
      return "accepted";
  }
}

// Report states (low four bits of byte 1 of 0xCB).
constexpr uint8_t kReportStarted = 0, kReportFinished = 1, kReportFailed = 2;

}  // namespace

// restartPattern must have room for the whole default pattern, and OnRestart copies it into 16
// bytes, so the two lengths have to stay in step.
BootloaderCore::Options::Options() : loginSeed(bootloader::kDefaultLoginSeed) {
  std::copy(std::begin(bootloader::kDefaultRestartPattern), std::end(bootloader::kDefaultRestartPattern),
            restartPattern.begin());
}

// One seed feeds three random streams, so a run with the same seed and the same packets repeats
// exactly. Write losses have their own stream too: turning them on does not shift which other
// packets are lost.
BootloaderCore::BootloaderCore(const Options& options, LogSink log)
    : options_(options),
      log_(std::move(log)),
      store_(FirmwareStore::WithDemoImages()),
      lossRandom_(options.seed),
      writeLossRandom_(options.seed ^ 0xC2B2AE3D27D4EB4Full),
      // Its own stream, so that the losses do not depend on how many challenges were drawn.
      challengeRandom_(options.seed ^ 0x9E3779B97F4A7C15ull) {}

const char* BootloaderCore::LinkName(LinkId link) {
  switch (link) {
    case LinkId::kUdp:
      return "udp";
    case LinkId::kSerial:
      return "serial";
    default:
      return "none";
  }
}

void BootloaderCore::Log(const std::string& line) const {
  if (log_) log_(line);
}

// Also the way one link takes the session from the other: HandlePacket calls it for the first
// packet from a link that does not hold the session. The login state starts afresh, while the list
// last sent and a running write are left as they are. The first periodic report is due one full
// period later.
void BootloaderCore::OpenSession(LinkId link, int64_t now) {
  session_ = link;
  lastPacketNs_ = now;
  nextReportNs_ = now + kReportPeriodNs;
  challenge_.clear();
  responseRight_ = false;
  loggedIn_ = false;
  Log(std::string(LinkName(link)) + ": session opened");
}

// A close from a link that does not hold the session changes nothing, so a late close cannot end
// the session the other link has since opened. A running write goes on and is ended by Tick if
// nothing more comes.
void BootloaderCore::CloseSession(LinkId link) {
  if (session_ != link || link == LinkId::kNone) return;
  session_ = LinkId::kNone;
  challenge_.clear();
  responseRight_ = false;
  loggedIn_ = false;
  Log(std::string(LinkName(link)) + ": session closed");
}

// With no loss set, no number is drawn. Otherwise each call uses up one draw, so adding or moving
// a call changes which later packets are lost for a given seed.
bool BootloaderCore::Lose() {
  if (options_.loss <= 0.0) return false;
  // 53 random bits as a fraction in [0, 1): the same on every standard library.
  double draw = static_cast<double>(lossRandom_() >> 11) * (1.0 / 9007199254740992.0);
  // The draw is below 1, so a loss of 1.0 loses everything; 0.25 loses about one packet in four.
  return draw < options_.loss;
}

bool BootloaderCore::LoseWrite() {
  if (options_.writeLoss <= 0.0) return false;
  double draw = static_cast<double>(writeLossRandom_() >> 11) * (1.0 / 9007199254740992.0);
  return draw < options_.writeLoss;
}

// Removes block acknowledgements at the writeLoss rate and returns how many went. Byte 2 tells
// them from a write start's acceptance, which has the same code but 0x00 there. Reports and other
// answers pass without a draw.
unsigned BootloaderCore::LoseAcks(std::vector<Packet>* packets) {
  const size_t before = packets->size();
  packets->erase(std::remove_if(packets->begin(), packets->end(),
                                [this](const Packet& p) {
                                  return p.size() >= 3 && p[1] == kWriteStart && p[2] == 0x01 && LoseWrite();
                                }),
                 packets->end());
  return static_cast<unsigned>(before - packets->size());
}

// Moves the packets that survive into out, in order, and empties the source; returns the number
// lost. Each packet gets its own draw.
unsigned BootloaderCore::Deliver(std::vector<Packet>* packets, std::vector<Packet>* out) {
  unsigned lost = 0;
  for (Packet& p : *packets) {
    if (Lose())
      ++lost;
    else
      out->push_back(std::move(p));
  }
  packets->clear();
  return lost;
}

void BootloaderCore::HandlePacket(LinkId link, const uint8_t* data, size_t length, int64_t now,
                                  std::vector<Packet>* out) {
  const std::string from = LinkName(link);
  if (length < 2 || data[0] != kPacketStart) {
    Log(from + ": " + Num(length) + " bytes that are not a packet, ignored");
    return;
  }
  if (Lose()) {
    Log(from + ": packet 0x" + Hex2(data[1]) + " lost on the way in");
    return;
  }
  if (data[1] == kWriteBlock && LoseWrite()) {
    Log(from + ": write block lost on the way in");
    return;
  }
  if (session_ != link) OpenSession(link, now);
  lastPacketNs_ = now;
  // From the code on, as the engine counts: p[0] is the code, L bytes in all.
  const uint8_t* p = data + 1;
  const size_t L = length - 1;
  if (++handled_ > options_.silentAfter) {
    Log(from + ": packet " + Num(handled_) + " not answered (silent after " + Num(options_.silentAfter) + ")");
    return;
  }

  std::vector<Packet> answers;
  std::string line;
  switch (p[0]) {
    case kPing:
      answers.push_back(Packet{kPacketStart, kPing});
      line = "ping, answered";
      break;
    case kLogin:
      line = OnLogin(p, L, &answers);
      break;
    case kParamWrite:
      line = OnToken(p, L, &answers);
      break;
    case kListHeader:
      line = OnListRequest(&answers);
      break;
    case kListChunk:
      line = OnChunkRequest(p, L, now, &answers);
      break;
    case kStatus:
      line = OnStatusRequest(p, L, &answers);
      break;
    case kErase:
      line = OnErase(p, L, &answers);
      break;
    case kBoot:
      line = OnBoot(p, L, &answers);
      break;
    case kRestartDsp1:
      line = OnRestart(p, L);
      break;
    case kWriteStart:
      line = OnWriteStart(p, L, now, &answers);
      break;
    case kWriteBlock:
      line = OnWriteBlock(p, L, now, &answers);
      break;
    default:
      line = "packet 0x" + Hex2(p[0]) + " (" + Num(length) + " bytes), not handled";
      break;
  }
  for (auto a = answers.begin(); a != answers.end();) {
    const uint8_t code = a->size() >= 2 ? (*a)[1] : 0;
    const auto& drop = options_.dropFirstAnswer;
    if (std::find(drop.begin(), drop.end(), code) == drop.end() ||
        std::find(answersDropped_.begin(), answersDropped_.end(), code) != answersDropped_.end()) {
      ++a;
      continue;
    }
    answersDropped_.push_back(code);
    line += ", its answer 0x" + Hex2(code) + " dropped on purpose";
    a = answers.erase(a);
  }
  size_t sent = answers.size();
  unsigned lost = p[0] == kWriteBlock ? LoseAcks(&answers) : 0;
  lost += Deliver(&answers, out);
  if (lost) line += " (" + Num(lost) + " of " + Num(sent) + " answers lost)";
  Log(from + ": " + line);
}

// The first half of the login; OnToken is the second. A two-byte request draws a new challenge,
// which replaces an unanswered one and voids an earlier right response. A response is the code,
// 0x01 and four bytes, low byte first.
std::string BootloaderCore::OnLogin(const uint8_t* p, size_t length, std::vector<Packet>* out) {
  if (length == 2 && p[1] == 0x00) {
    challenge_.resize(kChallengeLength);
    for (uint8_t& b : challenge_) b = static_cast<uint8_t>(challengeRandom_());
    responseRight_ = false;
    Packet answer{kPacketStart, kLogin};
    answer.insert(answer.end(), challenge_.begin(), challenge_.end());
    out->push_back(std::move(answer));
    return "login request, challenge sent";
  }
  if (length >= 6 && p[1] == 0x01) {
    if (challenge_.empty()) return "login response without a challenge, ignored";
    // The checksum runs over the password and then the challenge, the first result being the seed
    // of the second run. The challenge's first four bytes are then XORed in, so kChallengeLength
    // must be at least 4.
    uint32_t r = ferro::Crc32(options_.loginSeed, reinterpret_cast<const uint8_t*>(options_.password.data()),
                              options_.password.size());
    r = ferro::Crc32(r, challenge_.data(), challenge_.size());
    uint32_t expected = r ^ ferro::GetLe32(challenge_.data());
    // A challenge answers one response only.
    challenge_.clear();
    responseRight_ = ferro::GetLe32(p + 2) == expected;
    // A wrong response also ends a login that already stood.
    if (!responseRight_) loggedIn_ = false;
    return responseRight_ ? "login response, right" : "login response, wrong: no token will be echoed";
  }
  return "login packet of " + Num(length + 1) + " bytes, ignored";
}

// Completes the login by echoing the token, but only after a right response. That response stays
// valid for later tokens, until a new challenge is sent, another response is judged or the session
// ends.
std::string BootloaderCore::OnToken(const uint8_t* p, size_t length, std::vector<Packet>* out) {
  if (length < 6) return "parameter write too short, ignored";
  if (ferro::GetLe16(p + 1) != kTokenParameter) {
    char b[64];
    std::snprintf(b, sizeof b, "parameter write 0x%04x, not known, ignored", ferro::GetLe16(p + 1));
    return b;
  }
  if (!responseRight_) return "session token without a right login response, not echoed";
  out->push_back(Packet{kPacketStart, kParamAnswer, p[1], p[2], p[3], p[4], p[5]});
  loggedIn_ = true;
  out->push_back(StatusReport());
  return "session token, echoed; logged in, status report sent (state " + Num(RecorderState()) + ")";
}

// The chunks a listed image takes. Chunk 0 also carries version and size, so it holds less or more
// than the others; the 1 taken off is the start byte. With room for 100 bytes in the first and 110
// in the next, say, 211 bytes give 1 + (111 + 109) / 110 = 3 chunks.
unsigned BootloaderCore::ChunkCount(size_t listedLength) {
  constexpr size_t first = kMaxDatagram - 1 - kChunkZeroData;
  constexpr size_t next = kMaxDatagram - 1 - kChunkData;
  // Needed before the subtraction below, which is unsigned and would wrap for a short image.
  if (listedLength <= first) return 1;
  return 1 + static_cast<unsigned>((listedLength - first + next - 1) / next);
}

// Appends everything from the given chunk to the end of the list, not just that chunk: the rest of
// this record, then each later record from its chunk 0. Returns the number appended; dropped is
// written only when a chunk was left out on purpose.
unsigned BootloaderCore::AppendChunks(unsigned record, unsigned chunk, std::vector<Packet>* out, std::string* dropped) {
  constexpr size_t first = kMaxDatagram - 1 - kChunkZeroData;
  constexpr size_t next = kMaxDatagram - 1 - kChunkData;
  unsigned appended = 0;
  for (unsigned r = record; r < listed_.size(); ++r, chunk = 0) {
    const FirmwareStore::Image& image = listed_[r].image;
    const size_t total = FirmwareStore::ListedLength(image.block);
    const unsigned count = ChunkCount(total);
    for (unsigned c = chunk; c < count; ++c) {
      // Chunk 1 starts at first, chunk 2 at first + next; these sizes must match those in
      // ChunkCount, or the last chunk's offset would miss the image's end.
      size_t offset = c == 0 ? 0 : first + (c - 1) * next;
      size_t n = std::min(c == 0 ? first : next, total - offset);
      Packet packet{kPacketStart, kListChunk, uint8_t(r), uint8_t(c), uint8_t(count)};
      if (c == 0) {
        // Grows the packet from its five leading bytes to where chunk 0's data starts, leaving
        // room for the version and size.
        packet.resize(1 + kChunkZeroData);
        ferro::PutLe32(packet.data() + 1 + kChunkZeroVersion, image.version);
        ferro::PutLe32(packet.data() + 1 + kChunkZeroSize, image.size);
      }
      packet.insert(packet.end(), image.block.begin() + offset, image.block.begin() + offset + n);
      // Happens once in the core's life: when the chunk is asked for again it is sent, so the
      // engine's repair of a gap can be seen to work.
      if (options_.dropChunk && !chunkDropped_ && r == options_.dropRecord && c == options_.dropChunkIndex) {
        chunkDropped_ = true;
        *dropped = ", chunk " + Num(c) + " of record " + Num(r) + " dropped on purpose";
        continue;
      }
      out->push_back(std::move(packet));
      ++appended;
    }
  }
  return appended;
}

// Takes a snapshot of the filled slots, and its order gives the record numbers: images in slots 0
// and 2 become records 0 and 1. Erasing does not renumber them; only the next list request does.
std::string BootloaderCore::OnListRequest(std::vector<Packet>* out) {
  listed_.clear();
  for (unsigned slot = 0; slot < FirmwareStore::kSlots; ++slot) {
    if (const FirmwareStore::Image* image = store_.Get(slot)) listed_.push_back({slot, *image});
  }
  rerequestAnswered_ = false;
  // The device identifier goes high byte first here, whereas the capacity put in below and the
  // identifier in a DSP1 restart are low byte first.
  Packet header{kPacketStart,
                kListHeader,
                uint8_t(kDeviceId >> 8),
                uint8_t(kDeviceId),
                0,
                0,
                0,
                0,
                uint8_t(listed_.size()),
                uint8_t(FirmwareStore::kSlots)};
  ferro::PutLe32(header.data() + 4, FirmwareStore::kCapacity);
  out->push_back(std::move(header));
  std::string dropped;
  unsigned chunks = AppendChunks(0, 0, out, &dropped);
  return "list request, " + Num(listed_.size()) + " records in " + Num(chunks) + " chunks sent" + dropped;
}

// Answers by sending the list again from the chunk asked for. As that covers everything after it,
// the same request within the hold-off is ignored; a request for another chunk is answered at once
// and becomes the one remembered.
std::string BootloaderCore::OnChunkRequest(const uint8_t* p, size_t length, int64_t now, std::vector<Packet>* out) {
  if (length < 3) return "chunk request too short, ignored";
  const unsigned r = p[1], c = p[2];
  const std::string what = "chunk request for record " + Num(r) + " chunk " + Num(c);
  if (r >= listed_.size() || c >= ChunkCount(FirmwareStore::ListedLength(listed_[r].image.block)))
    return what + ", not in the list last sent, ignored";
  // Measured from the last answer, not from the last request, so steady repeats still get an
  // answer once each hold-off has passed.
  if (rerequestAnswered_ && lastRerequest_[0] == r && lastRerequest_[1] == c &&
      now - lastRerequestNs_ < kRerequestHoldoffNs)
    return what + ", already answered, ignored";
  rerequestAnswered_ = true;
  lastRerequest_[0] = uint8_t(r);
  lastRerequest_[1] = uint8_t(c);
  lastRerequestNs_ = now;
  std::string dropped;
  unsigned chunks = AppendChunks(r, c, out, &dropped);
  return what + ", " + Num(chunks) + " chunks sent again" + dropped;
}

// index must be at most kModuleSlots, which OnStatusRequest checks, as it selects from kModules.
// Without modules the record for a slot keeps type 0 and zero values, which stands for an empty
// slot.
Packet BootloaderCore::StatusRecord(uint8_t index) const {
  UnitStatus s{};
  uint8_t type = 0;
  if (index == 0) {
    s = kMainUnit;
  } else if (options_.modules) {
    s = kModules[index - 1];
    type = index;
  }
  Packet packet(1 + kStatusLength, 0);
  packet[0] = kPacketStart;
  uint8_t* r = packet.data() + 1;
  r[0] = kStatus;
  ferro::PutLe32(r + kStatusVersionA, s.versionA);
  ferro::PutLe32(r + kStatusValueA, s.valueA);
  ferro::PutLe32(r + kStatusVersionB, s.versionB);
  ferro::PutLe32(r + kStatusValueB, s.valueB);
  ferro::PutLe32(r + kStatusBuild, s.build);
  r[kStatusIndex] = index;
  r[kStatusModuleType] = type;
  return packet;
}

Packet BootloaderCore::StatusReport() const { return Packet{kPacketStart, kStatusReport, 0x00, RecorderState()}; }

std::string BootloaderCore::OnStatusRequest(const uint8_t* p, size_t length, std::vector<Packet>* out) {
  // A request without a slot byte asks for the main unit.
  const uint8_t index = length >= 2 ? p[1] : 0;
  if (index > bootloader::kModuleSlots) return "status request for slot " + Num(index) + ", no such slot, ignored";
  out->push_back(StatusRecord(index));
  if (index == 0) return "status request for the main unit, answered";
  return "status request for module slot " + Num(index) + (options_.modules ? ", answered" : ", answered (empty)");
}

std::string BootloaderCore::OnErase(const uint8_t* p, size_t length, std::vector<Packet>* out) {
  if (length < 2) return "erase request too short, ignored";
  const unsigned i = p[1];
  const std::string what = "erase record " + Num(i);
  if (options_.ignoreErase) return what + ", ignored (--ignore-erase)";
  // The record is the list's, not a slot number: the window counts rows.
  if (i >= listed_.size()) return what + ", not in the list last sent, not answered";
  const ListedRecord& record = listed_[i];
  const FirmwareStore::Image* image = store_.Get(record.slot);
  if (!image || image->serial != record.image.serial)
    return what + " (slot " + Num(record.slot) + "), already gone, not answered";
  store_.Erase(record.slot);
  out->push_back(Packet{kPacketStart, kErase, p[1]});
  return what + " (slot " + Num(record.slot) + "), erased";
}

std::string BootloaderCore::OnBoot(const uint8_t* p, size_t length, std::vector<Packet>* out) {
  if (length < 2) return "boot request too short, ignored";
  const unsigned i = p[1];
  const std::string what = "boot record " + Num(i);
  // Same rule as in OnErase: the row must exist and its slot must still hold the image that was
  // listed.
  const FirmwareStore::Image* image = i < listed_.size() ? store_.Get(listed_[i].slot) : nullptr;
  if (!image || image->serial != listed_[i].image.serial) {
    // Refused rather than left unanswered: over the network the engine only
    // times a boot out after its session has closed.
    out->push_back(Packet{kPacketStart, kBootRefused, p[1], kNoSuchRecordCode});
    return what + ", no such image, refused with code " + Num(kNoSuchRecordCode);
  }
  const unsigned slot = listed_[i].slot;
  if (options_.refuseBoot) {
    out->push_back(Packet{kPacketStart, kBootRefused, p[1], options_.refuseBootCode});
    return what + " (slot " + Num(slot) + "), refused with code " + Num(options_.refuseBootCode);
  }
  bootedSlot_ = static_cast<int>(slot);
  out->push_back(Packet{kPacketStart, kBoot, p[1]});
  return what + " (slot " + Num(slot) + "), booted";
}

// Sends nothing back; the outcome shows only in the counters and the log. The 21 bytes are the
// code, two of device identifier, 16 of pattern and two of checksum.
std::string BootloaderCore::OnRestart(const uint8_t* p, size_t length) {
  if (length < 21) {
    ++restartsRefused_;
    return "DSP1 restart too short, refused";
  }
  const char* fault = nullptr;
  uint8_t masked[16];
  std::copy(options_.restartPattern.begin(), options_.restartPattern.end(), masked);
  // The expected pattern is the option's with the device identifier mixed in: its low byte at four
  // positions, its high byte at four others.
  for (int i : {1, 4, 8, 12}) masked[i] ^= uint8_t(kDeviceId);
  for (int i : {2, 5, 9, 13}) masked[i] ^= uint8_t(kDeviceId >> 8);
  // The checks run in this order and the first to fail names the fault. The checksum covers the 16
  // pattern bytes as received, so a changed pattern with a fitting checksum is reported as a wrong
  // pattern.
  if (ferro::GetLe16(p + 1) != kDeviceId)
    fault = "wrong device identifier";
  else if (ferro::GetLe16(p + 19) != ferro::Crc16(p + 3, 16, 0xFFFF))
    fault = "wrong checksum";
  else if (std::memcmp(p + 3, masked, sizeof masked) != 0)
    fault = "wrong pattern";
  if (fault) {
    ++restartsRefused_;
    return std::string("DSP1 restart, refused: ") + fault;
  }
  ++restartsAccepted_;
  return "DSP1 restart, accepted";
}

// To be called regularly for each link in use: a link's idle write, its expired session and its
// reports are noticed only in its own calls, and out must lead to that link.
void BootloaderCore::Tick(LinkId link, int64_t now, std::vector<Packet>* out) {
  if (link == LinkId::kNone) return;
  // A write goes on whether or not its link holds the session.
  if (write_.state == WriteState::kReceiving && write_.link == link && now - write_.lastNs >= kWriteIdleNs) {
    std::vector<Packet> report;
    // The log text and the report come from write_, which FailWrite leaves in place except for the
    // data and the state.
    const unsigned slot = write_.slot;
    FailWrite(&report);
    const bool lost = Deliver(&report, out) != 0;
    Log(std::string(LinkName(link)) + ": write into slot " + Num(slot) + " failed: nothing came for " +
        Num(kWriteIdleNs / 1'000'000'000) + " s; failed report" + (lost ? " lost" : " sent"));
  }
  if (session_ != link) return;
  // Comes before the periodic report, so a session that expires now gets no further one.
  if (now - lastPacketNs_ >= kIdleNs) {
    Log(std::string(LinkName(link)) + ": session forgotten after " + Num(kIdleNs / 1'000'000'000) +
        " s without packets");
    session_ = LinkId::kNone;
    challenge_.clear();
    responseRight_ = false;
    loggedIn_ = false;
    return;
  }
  if (handled_ > options_.silentAfter || now < nextReportNs_) return;
  // Counted from now, not from the missed due time, so a late call sends one report rather than a
  // burst.
  nextReportNs_ = now + kReportPeriodNs;
  std::vector<Packet> report{StatusReport()};
  bool lost = Deliver(&report, out) != 0;
  Log(std::string(LinkName(link)) + ": status report, state " + Num(RecorderState()) + (lost ? " (lost)" : ""));
}

}  // namespace sim

namespace sim {

// Tells whether BeginWrite may follow; changes nothing. Only a running write of the other link
// makes it busy, as one of the same link will be replaced. A file that fills the capacity exactly
// is accepted.
BootloaderCore::Refusal BootloaderCore::CanBeginWrite(LinkId link, uint32_t size) const {
  if (write_.state == WriteState::kReceiving && write_.link != link) return kBusy;
  // A file this long holds a whole tag block, which the header check in EndWrite reads without
  // being given a length.
  if (size < TTagTable::kBlockSize) return kBadSize;
  // An unfinished write of this link has stored nothing: its slot is still free.
  if (store_.FreeSlot() < 0) return kTooManyFiles;
  if (store_.UsedBytes() + size > FirmwareStore::kCapacity) return kNoSpace;
  return kAccepted;
}

// Call it only after CanBeginWrite accepted, since the slot is taken from FreeSlot unchecked. The
// slot is not reserved in the store; EndWrite finds out if it was filled meanwhile.
void BootloaderCore::BeginWrite(LinkId link, uint32_t version, uint32_t size, int64_t now, std::vector<Packet>* out) {
  // Before write_ is cleared, so that the failed report still carries the old write's slot,
  // version and size. It therefore precedes the new write's started report.
  if (write_.state == WriteState::kReceiving) FailWrite(out);
  write_ = Write();
  write_.state = WriteState::kReceiving;
  write_.link = link;
  // A new number for each write lets UploadActivity and FinishUpload tell a replaced upload from
  // the current one.
  write_.id = ++writeCounter_;
  write_.version = version;
  write_.size = size;
  write_.slot = static_cast<unsigned>(store_.FreeSlot());
  write_.lastNs = now;
  out->push_back(WriteReport(kReportStarted));
}

void BootloaderCore::FailWrite(std::vector<Packet>* out) {
  write_.state = WriteState::kFailed;
  // Assigning a new vector releases the memory, which clear() would keep.
  write_.data = std::vector<uint8_t>();
  ++writesFailed_;
  out->push_back(WriteReport(kReportFailed));
}

// Ends the write either way, stored or failed, and adds the matching report. The file is handed on
// to the store without copying its bytes. A save error does not undo the storing: the write still
// counts as finished and the error is only added to the log text.
bool BootloaderCore::EndWrite(FirmwareStore::File file, std::vector<Packet>* out, std::string* what) {
  std::string why;
  // The length must be checked before the header, which is read from the first bytes of the file.
  if (file->size() != write_.size) {
    why = "the file is " + Num(file->size()) + " bytes, not " + Num(write_.size);
  } else if (ReceivedHeaderAccepted(file->data(), &why)) {
    std::string saveError;
    if (store_.PutFile(write_.slot, write_.version, std::move(file), &saveError)) {
      write_.state = WriteState::kStored;
      write_.data = std::vector<uint8_t>();
      ++writesStored_;
      out->push_back(WriteReport(kReportFinished));
      *what = "stored in slot " + Num(write_.slot) + (saveError.empty() ? "" : " (not saved: " + saveError + ")") +
              ", finished report sent";
      return true;
    }
    why = "slot " + Num(write_.slot) + " was taken meanwhile";
  }
  FailWrite(out);
  *what = "not stored: " + why + "; failed report sent";
  return false;
}

Packet BootloaderCore::WriteReport(uint8_t state) const {
  Packet report(11, 0);
  report[0] = kPacketStart;
  report[1] = kWriteReport;
  // State in the low four bits, slot in the high four: finished (1) in slot 3 gives 0x31. Slots
  // above 15 would not fit.
  report[2] = static_cast<uint8_t>(state | write_.slot << 4);
  ferro::PutLe32(report.data() + 3, write_.version);
  ferro::PutLe32(report.data() + 7, write_.size);
  return report;
}

// Says that every block before next is held, given as a byte offset, and in the bitmap which of
// the following 31 are held as well. With next 2 of 6 blocks and blocks 3 and 5 held, bits 1 and 3
// are set: 0x0a. The bitmap is left out when zero, so the packet has 7 or 11 bytes.
Packet BootloaderCore::BlockAck() const {
  const bool stored = write_.state == WriteState::kStored;
  // Once stored, the offset is the block count times the block size, which passes the file's end
  // when the last block is short.
  const uint32_t next = stored ? write_.blocks : write_.next;
  uint32_t bitmap = 0;
  if (!stored) {
    // Bit 0 stays clear: block next is the one missing.
    for (uint32_t i = 1; i < 32 && next + i < write_.blocks; ++i)
      if (write_.have[next + i]) bitmap |= 1u << i;
  }
  Packet ack{kPacketStart, kWriteStart, 0x01, 0, 0, 0, 0};
  ferro::PutLe32(ack.data() + 3, next * kBlockSize);
  if (bitmap) {
    ack.resize(11);
    ferro::PutLe32(ack.data() + 7, bitmap);
  }
  return ack;
}

std::string BootloaderCore::OnWriteStart(const uint8_t* p, size_t length, int64_t now, std::vector<Packet>* out) {
  if (length < 10) return "write start too short, ignored";
  const uint32_t version = ferro::GetLe32(p + 1), size = ferro::GetLe32(p + 5);
  const uint8_t token = p[9];
  const std::string what =
      "write start for version " + Version(version) + ", " + Num(size) + " bytes, token " + Num(token);
  const Packet accept{kPacketStart, kWriteStart, 0x00, 0, 0, 0, 0, token};
  // Every start begins a new write, even with the token of the last one: the
  // engine never repeats a start, so the same token means a new write by chance.
  if (options_.refuseWrite) {
    out->push_back(Packet{kPacketStart, kWriteBlock, 0x00, options_.refuseWriteReason, token});
    return what + ", refused with reason " + Num(options_.refuseWriteReason) + " as told";
  }
  const Refusal refusal = CanBeginWrite(LinkId::kSerial, size);
  // Busy has its own form, 0x01 with no reason; the other refusals are 0x00 followed by the
  // reason.
  if (refusal == kBusy) {
    out->push_back(Packet{kPacketStart, kWriteBlock, 0x01, 0x00, token});
    return what + ", refused: a network upload is being written";
  }
  if (refusal != kAccepted) {
    out->push_back(Packet{kPacketStart, kWriteBlock, 0x00, refusal, token});
    return what + ", refused with reason " + Num(refusal) + " (" + RefusalText(refusal) + ")";
  }
  const bool replacing = write_.state == WriteState::kReceiving;
  // The acceptance goes out before the reports that BeginWrite adds: first the accept, then the
  // failed report of a replaced write if there was one, then started.
  out->push_back(accept);
  BeginWrite(LinkId::kSerial, version, size, now, out);
  // The fields below belong to block-wise writes and can only be set now, because BeginWrite
  // clears write_. The size has passed the capacity check, which bounds the buffer made here.
  write_.token = token;
  write_.blocks = (size + kBlockSize - 1) / kBlockSize;
  write_.data.assign(size, 0);
  write_.have.assign(write_.blocks, false);
  write_.dropped.assign(write_.blocks, false);
  return what + ", accepted into slot " + Num(write_.slot) + " (" + Num(write_.blocks) + " blocks)" +
         (replacing ? ", the unfinished write before it failed" : "");
}

// Takes a block in any order, keeps it once and acknowledges at intervals. The block that
// completes the file, in whatever place it stands, triggers the storing. The data starts after the
// code and four bytes of offset.
std::string BootloaderCore::OnWriteBlock(const uint8_t* p, size_t length, int64_t now, std::vector<Packet>* out) {
  if (length < 6) return "write block too short, ignored";
  const uint32_t offset = ferro::GetLe32(p + 1);
  const uint32_t b = offset / kBlockSize;
  const size_t n = length - 5;
  const std::string what = "write block " + Num(b) + " (offset " + Num(offset) + ", " + Num(n) + " bytes)";
  auto acknowledged = [this] {
    const Packet& ack = BlockAck();
    return ", acknowledged: next " + Num(ferro::GetLe32(ack.data() + 3) / kBlockSize) +
           (ack.size() > 7 ? ", bitmap " + Hex8(ferro::GetLe32(ack.data() + 7)) : std::string());
  };
  if (write_.link != LinkId::kSerial || write_.state == WriteState::kNone) return what + ", no write begun, ignored";
  if (write_.state == WriteState::kFailed) return what + ", the write failed, ignored";
  // A repeat after the end means that the last acknowledgement may not have arrived, so it is sent
  // again.
  if (write_.state == WriteState::kStored) {
    out->push_back(BlockAck());
    return what + ", stored already" + acknowledged();
  }
  // Blocks must be aligned and full, except the last, which holds just what is left. The index is
  // tested first: with b below the count, offset is below the size and the subtraction cannot
  // wrap.
  if (offset % kBlockSize != 0 || b >= write_.blocks || n != std::min<uint64_t>(kBlockSize, write_.size - offset))
    return what + ", does not fit the file, ignored";
  // Blocks that do not fit never get here, so they do not keep an otherwise idle write from timing
  // out.
  write_.lastNs = now;
  // A repeated block is acknowledged at once, whatever ackEvery says, so a sender that missed an
  // acknowledgement learns where the write stands. The data held is not overwritten.
  if (write_.have[b]) {
    write_.unacked = 0;
    out->push_back(BlockAck());
    return what + ", held already" + acknowledged();
  }
  const auto& drop = options_.dropBlocks;
  // Each listed block is dropped once per write; its repeat is taken.
  if (!write_.dropped[b] && std::find(drop.begin(), drop.end(), b) != drop.end()) {
    write_.dropped[b] = true;
    return what + ", dropped on purpose";
  }
  std::copy(p + 5, p + length, write_.data.begin() + offset);
  write_.have[b] = true;
  // held counts all blocks taken, while next moves only over an unbroken run. If blocks 0, 2 and 3
  // are held, next is 1; when block 1 comes it moves on to 4.
  ++write_.held;
  while (write_.next < write_.blocks && write_.have[write_.next]) ++write_.next;
  if (write_.held == write_.blocks) {
    std::string result;
    // Ends the write before the acknowledgement is built, so that it covers the whole file and
    // follows the finished report. A file that is not stored gets the failed report and no
    // acknowledgement.
    const bool stored = EndWrite(std::make_shared<const std::vector<uint8_t>>(std::move(write_.data)), out, &result);
    if (!stored) return what + ", the last: " + result + ", no acknowledgement";
    out->push_back(BlockAck());
    return what + ", the last: " + result + acknowledged();
  }
  // With ackEvery 4, three new blocks pass silently and the fourth is acknowledged; 0 counts as 1.
  if (++write_.unacked < std::max<uint32_t>(options_.ackEvery, 1)) return what + ", held";
  write_.unacked = 0;
  out->push_back(BlockAck());
  return what + ", held" + acknowledged();
}

// The network counterpart of OnWriteStart. Sets write, the number to pass to the two calls below,
// when it returns true, and refusal when it returns false. The reports go through Deliver here
// because no HandlePacket call does it.
bool BootloaderCore::BeginUpload(uint32_t version, uint32_t size, int64_t now, uint32_t* write, uint32_t* refusal,
                                 std::vector<Packet>* out) {
  const std::string what = "udp: upload of version " + Version(version) + ", " + Num(size) + " bytes";
  if (options_.refuseWrite) {
    *refusal = options_.refuseWriteReason;
    Log(what + ", refused with code " + Num(*refusal) + " as told");
    return false;
  }
  const Refusal why = CanBeginWrite(LinkId::kUdp, size);
  if (why != kAccepted) {
    *refusal = why;
    Log(what + ", refused with code " + Num(why) + " (" + RefusalText(why) + ")");
    return false;
  }
  const bool replacing = write_.state == WriteState::kReceiving;
  std::vector<Packet> reports;
  BeginWrite(LinkId::kUdp, version, size, now, &reports);
  *write = write_.id;
  const bool lost = Deliver(&reports, out) != 0;
  Log(what + ", accepted into slot " + Num(write_.slot) + (replacing ? ", the unfinished one before it failed" : "") +
      (lost ? " (a report lost)" : ""));
  return true;
}

// Puts off the idle timeout of an upload. False means the upload has ended or was replaced, so its
// sender has nothing left to write to.
bool BootloaderCore::UploadActivity(uint32_t write, int64_t now) {
  if (write_.id != write || write_.link != LinkId::kUdp || write_.state != WriteState::kReceiving) return false;
  write_.lastNs = now;
  return true;
}

// Stores the complete file, copying it for the store. The write may have timed out in Tick or been
// replaced since BeginUpload; such a file is not stored and gets no report, as the failed one was
// made when the write ended.
bool BootloaderCore::FinishUpload(uint32_t write, const std::vector<uint8_t>& file, std::vector<Packet>* out) {
  if (write_.id != write || write_.link != LinkId::kUdp || write_.state != WriteState::kReceiving) {
    Log("udp: an upload is complete whose write is over, not stored");
    return false;
  }
  std::vector<Packet> reports;
  std::string result;
  const bool stored = EndWrite(std::make_shared<const std::vector<uint8_t>>(file), &reports, &result);
  const bool lost = Deliver(&reports, out) != 0;
  Log("udp: upload complete, " + result + (lost ? " (lost)" : ""));
  return stored;
}

// Checks the tag block at the start of a received file. block must point to a whole tag block, as
// no length is passed. why is set only when the answer is false.
bool ReceivedHeaderAccepted(const uint8_t* block, std::string* why) {
  TTagTable tags;
  if (tags.ParseTags(block) != 0) {
    *why = "the tag block does not parse";
    return false;
  }
  const unsigned count = tags.Count();
  // The test for zero comes first, because count - 1 would wrap.
  if (count == 0 || std::strncmp(tags.EntryText(count - 1), "HCRC=", 5) != 0) {
    *why = "HCRC is not the last tag";
    return false;
  }
  uint32_t value = 0;
  if (!ReadHexNumber(tags.EntryValue(count - 1), &value)) {
    *why = "HCRC holds no number";
    return false;
  }
  // The checksum leaves out HCRC itself and a BLDVRS tag directly before it. Of 10 tags ending in
  // BLDVRS and HCRC the first 8 are covered; a BLDVRS further up is covered like any other tag.
  unsigned covered = count - 1;
  if (covered > 0 && std::strncmp(tags.EntryText(covered - 1), "BLDVRS=", 7) == 0) --covered;
  const uint8_t checksum = HeaderChecksum(tags, covered);
  // The tag's number is compared in full with the 8-bit checksum, so 0x15a does not match 0x5a.
  if (value != checksum) {
    *why = "wrong HCRC " + Hex8(value) + ", the header's checksum is " + Hex8(checksum);
    return false;
  }
  return true;
}

}  // namespace sim
