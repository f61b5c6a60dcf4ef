#include "tools/sim/bootloader_core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/boot_engine.h"
#include "engine/bootloader_packets.h"
#include "ferro/crc.h"

namespace sim {

using namespace bootloader;

namespace {

// The list header's two values that the engine does not read: the store's
// capacity in bytes and its number of slots.
constexpr uint32_t kStoreCapacity = 8u << 20;

// The main unit's versions and those of the modules in slots 1-4 (type k in slot k).
struct UnitStatus {
  uint32_t versionA, valueA, versionB, valueB, build;
};
constexpr UnitStatus kMainUnit = {0x01020003, 0x00000001, 0x01010007, 0x00000002, 0x0000002A};
constexpr UnitStatus kModules[BootEngine::kModuleSlots] = {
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

}  // namespace

BootloaderCore::Options::Options() : loginSeed(BootEngine::kDefaultLoginSeed) {
  std::copy(std::begin(BootEngine::kDefaultRestartPattern), std::end(BootEngine::kDefaultRestartPattern),
            restartPattern.begin());
}

BootloaderCore::BootloaderCore(const Options& options, LogSink log)
    : options_(options),
      log_(std::move(log)),
      store_(FirmwareStore::WithDemoImages()),
      lossRandom_(options.seed),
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

void BootloaderCore::OpenSession(LinkId link, int64_t now) {
  session_ = link;
  lastPacketNs_ = now;
  nextReportNs_ = now + kReportPeriodNs;
  challenge_.clear();
  responseRight_ = false;
  loggedIn_ = false;
  Log(std::string(LinkName(link)) + ": session opened");
}

void BootloaderCore::CloseSession(LinkId link) {
  if (session_ != link || link == LinkId::kNone) return;
  session_ = LinkId::kNone;
  challenge_.clear();
  responseRight_ = false;
  loggedIn_ = false;
  Log(std::string(LinkName(link)) + ": session closed");
}

bool BootloaderCore::Lose() {
  if (options_.loss <= 0.0) return false;
  // 53 random bits as a fraction in [0, 1): the same on every standard library.
  double draw = static_cast<double>(lossRandom_() >> 11) * (1.0 / 9007199254740992.0);
  return draw < options_.loss;
}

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
    default:
      line = "packet 0x" + Hex2(p[0]) + " (" + Num(length) + " bytes), not handled";
      break;
  }
  size_t sent = answers.size();
  unsigned lost = Deliver(&answers, out);
  if (lost) line += " (" + Num(lost) + " of " + Num(sent) + " answers lost)";
  Log(from + ": " + line);
}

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
    uint32_t r = ferro::Crc32(options_.loginSeed, reinterpret_cast<const uint8_t*>(options_.password.data()),
                              options_.password.size());
    r = ferro::Crc32(r, challenge_.data(), challenge_.size());
    uint32_t expected = r ^ Le32(challenge_.data());
    // A challenge answers one response only.
    challenge_.clear();
    responseRight_ = Le32(p + 2) == expected;
    if (!responseRight_) loggedIn_ = false;
    return responseRight_ ? "login response, right" : "login response, wrong: no token will be echoed";
  }
  return "login packet of " + Num(length + 1) + " bytes, ignored";
}

std::string BootloaderCore::OnToken(const uint8_t* p, size_t length, std::vector<Packet>* out) {
  if (length < 6) return "parameter write too short, ignored";
  if (Le16(p + 1) != kTokenParameter) {
    char b[64];
    std::snprintf(b, sizeof b, "parameter write 0x%04x, not known, ignored", Le16(p + 1));
    return b;
  }
  if (!responseRight_) return "session token without a right login response, not echoed";
  out->push_back(Packet{kPacketStart, kParamAnswer, p[1], p[2], p[3], p[4], p[5]});
  loggedIn_ = true;
  out->push_back(StatusReport());
  return "session token, echoed; logged in, status report sent (state " + Num(RecorderState()) + ")";
}

unsigned BootloaderCore::ChunkCount(size_t listedLength) {
  constexpr size_t first = kMaxDatagram - 1 - kChunkZeroData;
  constexpr size_t next = kMaxDatagram - 1 - kChunkData;
  if (listedLength <= first) return 1;
  return 1 + static_cast<unsigned>((listedLength - first + next - 1) / next);
}

unsigned BootloaderCore::AppendChunks(unsigned record, unsigned chunk, std::vector<Packet>* out, std::string* dropped) {
  constexpr size_t first = kMaxDatagram - 1 - kChunkZeroData;
  constexpr size_t next = kMaxDatagram - 1 - kChunkData;
  unsigned appended = 0;
  for (unsigned r = record; r < listed_.size(); ++r, chunk = 0) {
    const FirmwareStore::Image& image = listed_[r].image;
    const size_t total = FirmwareStore::ListedLength(image.block);
    const unsigned count = ChunkCount(total);
    for (unsigned c = chunk; c < count; ++c) {
      size_t offset = c == 0 ? 0 : first + (c - 1) * next;
      size_t n = std::min(c == 0 ? first : next, total - offset);
      Packet packet{kPacketStart, kListChunk, uint8_t(r), uint8_t(c), uint8_t(count)};
      if (c == 0) {
        packet.resize(1 + kChunkZeroData);
        PutLe32(packet.data() + 1 + kChunkZeroVersion, image.version);
        PutLe32(packet.data() + 1 + kChunkZeroSize, image.size);
      }
      packet.insert(packet.end(), image.block.begin() + offset, image.block.begin() + offset + n);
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

std::string BootloaderCore::OnListRequest(std::vector<Packet>* out) {
  listed_.clear();
  for (unsigned slot = 0; slot < FirmwareStore::kSlots; ++slot) {
    if (const FirmwareStore::Image* image = store_.Get(slot)) listed_.push_back({slot, *image});
  }
  rerequestAnswered_ = false;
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
  PutLe32(header.data() + 4, kStoreCapacity);
  out->push_back(std::move(header));
  std::string dropped;
  unsigned chunks = AppendChunks(0, 0, out, &dropped);
  return "list request, " + Num(listed_.size()) + " records in " + Num(chunks) + " chunks sent" + dropped;
}

std::string BootloaderCore::OnChunkRequest(const uint8_t* p, size_t length, int64_t now, std::vector<Packet>* out) {
  if (length < 3) return "chunk request too short, ignored";
  const unsigned r = p[1], c = p[2];
  const std::string what = "chunk request for record " + Num(r) + " chunk " + Num(c);
  if (r >= listed_.size() || c >= ChunkCount(FirmwareStore::ListedLength(listed_[r].image.block)))
    return what + ", not in the list last sent, ignored";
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
  PutLe32(r + kStatusVersionA, s.versionA);
  PutLe32(r + kStatusValueA, s.valueA);
  PutLe32(r + kStatusVersionB, s.versionB);
  PutLe32(r + kStatusValueB, s.valueB);
  PutLe32(r + kStatusBuild, s.build);
  r[kStatusIndex] = index;
  r[kStatusModuleType] = type;
  return packet;
}

Packet BootloaderCore::StatusReport() const { return Packet{kPacketStart, kStatusReport, 0x00, RecorderState()}; }

std::string BootloaderCore::OnStatusRequest(const uint8_t* p, size_t length, std::vector<Packet>* out) {
  const uint8_t index = length >= 2 ? p[1] : 0;
  if (index > BootEngine::kModuleSlots) return "status request for slot " + Num(index) + ", no such slot, ignored";
  out->push_back(StatusRecord(index));
  if (index == 0) return "status request for the main unit, answered";
  return "status request for module slot " + Num(index) + (options_.modules ? ", answered" : ", answered (empty)");
}

std::string BootloaderCore::OnErase(const uint8_t* p, size_t length, std::vector<Packet>* out) {
  if (length < 2) return "erase request too short, ignored";
  const unsigned i = p[1];
  const std::string what = "erase record " + Num(i);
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

std::string BootloaderCore::OnRestart(const uint8_t* p, size_t length) {
  if (length < 21) {
    ++restartsRefused_;
    return "DSP1 restart too short, refused";
  }
  const char* fault = nullptr;
  uint8_t masked[16];
  std::copy(options_.restartPattern.begin(), options_.restartPattern.end(), masked);
  for (int i : {1, 4, 8, 12}) masked[i] ^= uint8_t(kDeviceId);
  for (int i : {2, 5, 9, 13}) masked[i] ^= uint8_t(kDeviceId >> 8);
  if (Le16(p + 1) != kDeviceId)
    fault = "wrong device identifier";
  else if (Le16(p + 19) != ferro::Crc16(p + 3, 16, 0xFFFF))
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

void BootloaderCore::Tick(LinkId link, int64_t now, std::vector<Packet>* out) {
  if (link == LinkId::kNone || session_ != link) return;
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
  nextReportNs_ = now + kReportPeriodNs;
  std::vector<Packet> report{StatusReport()};
  bool lost = Deliver(&report, out) != 0;
  Log(std::string(LinkName(link)) + ": status report, state " + Num(RecorderState()) + (lost ? " (lost)" : ""));
}

}  // namespace sim
