// The simulated recorder's bootloader under any packets over either link, the
// engine's requests built right (a login answering the challenge seen, a right
// DSP1 restart, COM writes of generated files and network uploads) or a little
// off, and timer ticks, on a virtual clock.
//
// Beyond memory safety: every answer is a packet (0x80 first, at most
// kMaxDatagram bytes) of a code that the request's code may be answered with,
// and ticks send only reports; a token is echoed only after a right login
// response; a restart is accepted exactly when it is the right one; list chunks
// and acknowledgements stay inside the list and the file; the store never
// holds more than its slots and capacity, and a written image it holds passed
// the header check, is as large as announced and holds, block by block, bytes
// that were sent for that block.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/bootloader_packets.h"
#include "engine/firmware_file.h"
#include "ferro/crc.h"
#include "ferro/le_bytes.h"
#include "fuzz/fuzz_input.h"
#include "tools/sim/bootloader_core.h"

namespace {

using fuzz::Bytes;
using sim::BootloaderCore;
using sim::FirmwareStore;
using sim::LinkId;
using sim::Packet;
using namespace bootloader;
using namespace fuzz::bootloader_script;

constexpr uint32_t kBlock = BootloaderCore::kBlockSize;

// A file as the engine sends it: a header (HCRC right unless broken), then bytes.
Bytes MakeFile(uint32_t size, uint8_t header) {
  // The bytes made once: a loop per run would be most of the run under the instrumentation.
  static const Bytes kBody = [] {
    Bytes body(kLargestMade);
    for (uint32_t i = 0; i < kLargestMade; ++i) body[i] = uint8_t(i * 7u + (i >> 9) + 3u);
    return body;
  }();
  Bytes file(kBody.begin(), kBody.begin() + std::min(size, kLargestMade));
  if (size >= TTagTable::kBlockSize) {
    std::vector<TagEntry> entries = {{"SYSTEM", "DL52"}, {"VRS", "01020003"}};
    if (header & 1) entries.push_back({"BLDVRS", "1.1"});
    BuildTagBlock(entries, (header & 2) == 0, file.data());
    if (header & 4) file[3] ^= 0x01;  // the checksum no longer fits
  }
  return file;
}

// What each request code may be answered with (the codes of the answers).
bool AllowedAnswer(uint8_t request, uint8_t answer) {
  switch (request) {
    case kPing:
      return answer == kPing;
    case kLogin:
      return answer == kLogin;
    case kParamWrite:
      return answer == kParamAnswer || answer == kStatusReport;
    case kListHeader:
      return answer == kListHeader || answer == kListChunk;
    case kListChunk:
      return answer == kListChunk;
    case kStatus:
      return answer == kStatus;
    case kErase:
      return answer == kErase;
    case kBoot:
      return answer == kBoot || answer == kBootRefused;
    case kWriteStart:
      return answer == kWriteStart || answer == kWriteBlock || answer == kWriteReport;
    case kWriteBlock:
      return answer == kWriteStart || answer == kWriteReport;
    default:
      return false;
  }
}

class Harness {
 public:
  explicit Harness(const BootloaderCore::Options& options) : options_(options), core_(options) {
    // The right DSP1 restart: device id, the pattern masked with it, its Crc16.
    uint8_t masked[16];
    std::copy(options.restartPattern.begin(), options.restartPattern.end(), masked);
    for (int i : {1, 4, 8, 12}) masked[i] ^= uint8_t(BootloaderCore::kDeviceId);
    for (int i : {2, 5, 9, 13}) masked[i] ^= uint8_t(BootloaderCore::kDeviceId >> 8);
    rightRestart_ = {kPacketStart, kRestartDsp1, uint8_t(BootloaderCore::kDeviceId),
                     uint8_t(BootloaderCore::kDeviceId >> 8)};
    rightRestart_.insert(rightRestart_.end(), masked, masked + 16);
    const uint16_t crc = ferro::Crc16(masked, 16, 0xFFFF);
    rightRestart_.push_back(uint8_t(crc));
    rightRestart_.push_back(uint8_t(crc >> 8));
  }

  void Packet(LinkId link, const Bytes& p) {
    // Whether this is a right login response or the right restart, told apart
    // from the bytes alone.
    bool right = false;
    if (p.size() >= 7 && p[0] == kPacketStart && p[1] == kLogin && p[2] == 0x01 && !challenge_.empty()) {
      right = ferro::GetLe32(&p[3]) == ExpectedResponse();
      challenge_.clear();
    }
    const bool isRestart = p.size() >= 2 && p[0] == kPacketStart && p[1] == kRestartDsp1;
    const bool rightRestart =
        p.size() >= rightRestart_.size() && std::equal(rightRestart_.begin(), rightRestart_.end(), p.begin());
    if (link == LinkId::kSerial && p.size() >= 11 && p[0] == kPacketStart && p[1] == kWriteStart)
      pendingSize_ = ferro::GetLe32(&p[6]);
    if (p.size() >= 6 && p[0] == kPacketStart && p[1] == kWriteBlock) NoteBlock(p);

    const unsigned accepted = core_.RestartsAccepted();
    const unsigned refused = core_.RestartsRefused();
    std::vector<::sim::Packet> out;
    const uint64_t handled = core_.PacketsHandled();
    core_.HandlePacket(link, p.data(), p.size(), now_, &out);
    if (right) rightResponse_ = true;
    // A packet past Options::silentAfter is counted and does nothing else.
    const bool silent = core_.PacketsHandled() > options_.silentAfter;
    FUZZ_CHECK(!silent || out.empty());
    FUZZ_CHECK(core_.PacketsHandled() <= handled + 1);

    const uint8_t code = p.size() >= 2 && p[0] == kPacketStart ? p[1] : 0;
    for (const ::sim::Packet& a : out) {
      CheckPacket(a);
      FUZZ_CHECK(AllowedAnswer(code, a[1]));
      Answer(a);
    }
    if (isRestart && !lossy() && !silent) {
      FUZZ_CHECK(core_.RestartsAccepted() == accepted + (rightRestart ? 1u : 0u));
      FUZZ_CHECK(core_.RestartsRefused() == refused + (rightRestart ? 0u : 1u));
    } else if (!isRestart) {
      FUZZ_CHECK(core_.RestartsAccepted() == accepted);
    }
    CheckStore();
  }

  void Tick(LinkId link) {
    std::vector<::sim::Packet> out;
    core_.Tick(link, now_, &out);
    for (const ::sim::Packet& a : out) {
      CheckPacket(a);
      FUZZ_CHECK(a[1] == kStatusReport || a[1] == kWriteReport);
    }
    CheckStore();
  }

  void Upload(uint32_t size, uint8_t header, bool finish) {
    uint32_t write = 0, refusal = 0;
    std::vector<::sim::Packet> out;
    const unsigned stored = core_.WritesStored();
    const bool begun = core_.BeginUpload(0x01020003, size, now_, &write, &refusal, &out);
    for (const ::sim::Packet& a : out) {
      CheckPacket(a);
      FUZZ_CHECK(a[1] == kWriteReport);
    }
    if (!begun) {
      FUZZ_CHECK(refusal != 0 || options_.refuseWrite);
      return;
    }
    if (!finish) return;
    const Bytes file = MakeFile(size, header);
    out.clear();
    const bool ok = core_.FinishUpload(write, file, &out);
    FUZZ_CHECK(ok == (core_.WritesStored() == stored + 1));
    std::string why;
    FUZZ_CHECK(ok == sim::ReceivedHeaderAccepted(file.data(), &why));
    if (ok) {
      // The image is the file as uploaded.
      const FirmwareStore::Image* found = nullptr;
      for (unsigned s = 0; s < FirmwareStore::kSlots; ++s) {
        const FirmwareStore::Image* image = core_.Store().Get(s);
        if (image && image->file && *image->file == file) found = image;
      }
      FUZZ_CHECK(found != nullptr);
      newestSerial_ = std::max(newestSerial_, found->serial);
      checkedStores_ = core_.WritesStored();
    }
    CheckStore();
  }

  // The current COM write's file, for the block operations.
  uint32_t WriteSize() const { return write_.size; }
  const Bytes& WriteFile() const { return write_.file; }

  Bytes LoginResponse(uint32_t xorValue) {
    Bytes p = {kPacketStart, kLogin, 0x01, 0, 0, 0, 0};
    ferro::PutLe32(&p[3], (challenge_.empty() ? 0 : ExpectedResponse()) ^ xorValue);
    return p;
  }
  Bytes Token(uint8_t a, uint8_t b, uint8_t c) const {
    return {kPacketStart, kParamWrite, uint8_t(kTokenParameter), uint8_t(kTokenParameter >> 8), a, b, c};
  }
  const Bytes& RightRestart() const { return rightRestart_; }
  BootloaderCore& core() { return core_; }
  void Advance(int64_t ns) { now_ += ns; }
  void Open(LinkId link) { core_.OpenSession(link, now_); }
  bool lossy() const { return options_.loss > 0 || options_.writeLoss > 0; }

 private:
  uint32_t ExpectedResponse() const {
    uint32_t r = ferro::Crc32(options_.loginSeed, reinterpret_cast<const uint8_t*>(options_.password.data()),
                              options_.password.size());
    r = ferro::Crc32(r, challenge_.data(), challenge_.size());
    return r ^ ferro::GetLe32(challenge_.data());
  }

  void NoteBlock(const Bytes& p) {
    const uint32_t offset = ferro::GetLe32(&p[2]);
    if (offset % kBlock != 0) return;
    write_.sent[offset / kBlock].push_back(Bytes(p.begin() + 6, p.end()));
  }

  void CheckPacket(const ::sim::Packet& a) const {
    FUZZ_CHECK(a.size() >= 2 && a.size() <= BootloaderCore::kMaxDatagram && a[0] == kPacketStart);
  }

  void Answer(const ::sim::Packet& a) {
    switch (a[1]) {
      case kLogin:
        FUZZ_CHECK(a.size() == 2 + BootloaderCore::kChallengeLength);
        challenge_.assign(a.begin() + 2, a.end());
        rightResponse_ = false;
        break;
      case kParamAnswer:
        FUZZ_CHECK(a.size() == 7);
        if (!lossy()) FUZZ_CHECK(rightResponse_);
        break;
      case kListHeader:
        FUZZ_CHECK(a.size() == 10 && a[8] <= FirmwareStore::kSlots);
        listed_ = a[8];
        break;
      case kListChunk:
        FUZZ_CHECK(a.size() >= 5 && a[3] < a[4]);
        if (!lossy()) FUZZ_CHECK(a[2] < listed_);
        FUZZ_CHECK(a.size() >= 1 + (a[3] == 0 ? kChunkZeroData : kChunkData) + 1);
        break;
      case kWriteStart:
        if (a.size() >= 3 && a[2] == 0x01) {
          // An acknowledgement: next block times 256 within the file, bit 0 clear.
          FUZZ_CHECK(a.size() == 7 || a.size() == 11);
          const uint32_t offset = ferro::GetLe32(&a[3]);
          const uint32_t blocks = uint32_t((uint64_t(write_.size) + kBlock - 1) / kBlock);
          FUZZ_CHECK(offset % kBlock == 0);
          if (lossy()) break;  // a lost start answer leaves the size unknown
          FUZZ_CHECK(offset / kBlock <= blocks);
          if (a.size() == 11) {
            const uint32_t bitmap = ferro::GetLe32(&a[7]);
            FUZZ_CHECK(bitmap != 0 && (bitmap & 1u) == 0);
            for (uint32_t i = 1; i < 32; ++i)
              if (bitmap >> i & 1u) FUZZ_CHECK(offset / kBlock + i < blocks);
          }
        } else {
          // The start accepted: which bytes a block may carry is known from here on.
          FUZZ_CHECK(a.size() == 8 && a[2] == 0x00);
          write_.size = pendingSize_;
          write_.sent.clear();
        }
        break;
      case kWriteBlock:
        FUZZ_CHECK(a.size() == 5);
        break;
      case kWriteReport:
        FUZZ_CHECK(a.size() == 11 && (a[2] & 0x0F) <= 2 && (a[2] >> 4) < FirmwareStore::kSlots);
        break;
      default:
        break;
    }
  }

  void CheckStore() const {
    const FirmwareStore& store = core_.Store();
    FUZZ_CHECK(store.Count() <= FirmwareStore::kSlots);
    FUZZ_CHECK(store.UsedBytes() <= FirmwareStore::kCapacity);
    // The images change only by a write stored or an erase: checked again then.
    const unsigned signature = core_.WritesStored() << 4 | store.Count();
    if (signature == storeSignature_) return;
    storeSignature_ = signature;
    for (unsigned s = 0; s < FirmwareStore::kSlots; ++s) {
      const FirmwareStore::Image* image = store.Get(s);
      if (!image || !image->file) continue;
      const Bytes& file = *image->file;
      FUZZ_CHECK(file.size() == image->size && file.size() >= TTagTable::kBlockSize);
      FUZZ_CHECK(std::equal(image->block.begin(), image->block.end(), file.begin()));
      std::string why;
      FUZZ_CHECK(sim::ReceivedHeaderAccepted(file.data(), &why));
    }
    // The image the COM write stored last: each block one of the payloads sent for it.
    if (core_.WritesStored() != checkedStores_) {
      checkedStores_ = core_.WritesStored();
      for (unsigned s = 0; s < FirmwareStore::kSlots; ++s) {
        const FirmwareStore::Image* image = store.Get(s);
        if (!image || !image->file || image->size != write_.size || image->serial <= newestSerial_) continue;
        newestSerial_ = image->serial;
        if (lossy()) continue;  // blocks and the start's answer may be lost
        const Bytes& file = *image->file;
        for (uint32_t b = 0; b * kBlock < file.size(); ++b) {
          const auto it = write_.sent.find(b);
          FUZZ_CHECK(it != write_.sent.end());
          bool found = false;
          for (const Bytes& p : it->second)
            found = found ||
                    (p.size() <= file.size() - b * kBlock && std::equal(p.begin(), p.end(), file.begin() + b * kBlock));
          FUZZ_CHECK(found);
        }
      }
    }
  }

  struct ComWrite {
    uint32_t size = 0;
    Bytes file;
    std::map<uint32_t, std::vector<Bytes>> sent;
  };

  BootloaderCore::Options options_;
  BootloaderCore core_;
  int64_t now_ = 1'000'000'000;
  Bytes challenge_;
  bool rightResponse_ = false;
  Bytes rightRestart_;
  unsigned listed_ = 0;
  ComWrite write_;
  uint32_t pendingSize_ = 0;
  mutable unsigned checkedStores_ = 0;
  mutable unsigned storeSignature_ = ~0u;
  mutable uint32_t newestSerial_ = 0;

 public:
  void SetWriteFile(Bytes file) { write_.file = std::move(file); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const uint8_t mode = in.U8();
  BootloaderCore::Options options;
  options.modules = mode & 1;
  if (mode & 2) options.refuseBoot = true, options.refuseBootCode = in.U8();
  if (mode & 4) options.refuseWrite = true, options.refuseWriteReason = in.U8();
  if (mode & 8) options.ackEvery = 1 + in.U8() % 8;
  if (mode & 0x10) options.dropBlocks = {in.U8(), in.U8()};
  if (mode & 0x20) options.dropChunk = true, options.dropRecord = in.U8() % 8, options.dropChunkIndex = in.U8() % 4;
  if (mode & 0x40) options.loss = 0.25, options.writeLoss = 0.25;
  if (mode & 0x80) options.silentAfter = in.U8();
  options.seed = in.U8();
  Harness h(options);

  unsigned ops = 0;
  while (!in.Empty() && ++ops <= kMaxOps) {
    const LinkId link = in.U8() & 1 ? LinkId::kSerial : LinkId::kUdp;
    switch (in.U8() % kOpCount) {
      case kRaw: {
        Bytes p = in.Block();
        p.insert(p.begin(), kPacketStart);
        h.Packet(link, p);
        break;
      }
      case kRawAny:
        h.Packet(link, in.Block());
        break;
      case kSimple: {
        // A request of one code and one or two argument bytes.
        static constexpr uint8_t kCodes[] = {kPing, kListHeader, kListChunk, kStatus, kErase, kBoot};
        const uint8_t c = kCodes[in.U8() % std::size(kCodes)];
        h.Packet(link, {kPacketStart, c, in.U8(), in.U8()});
        break;
      }
      case kLoginRequest:
        h.Packet(link, {kPacketStart, kLogin, 0x00});
        break;
      case kLoginResponse: {
        const uint8_t wrong = in.U8();
        h.Packet(link, h.LoginResponse(wrong & 1 ? wrong : 0));
        break;
      }
      case kToken:
        h.Packet(link, h.Token(in.U8(), in.U8(), in.U8()));
        break;
      case kRestart: {
        Bytes p = h.RightRestart();
        const uint8_t at = in.U8();
        if (at < p.size() && at >= 1) p[at] ^= uint8_t(1 + in.U8() % 255);
        h.Packet(link, p);
        break;
      }
      case kWriteStartOp: {
        // U8 size choice (U16 beyond the table), U8 header kind, U8 token.
        const uint8_t choice = in.U8();
        uint32_t fileSize = choice < std::size(kWriteSizes) ? kWriteSizes[choice] : TTagTable::kBlockSize + in.U16();
        const uint64_t free = FirmwareStore::kCapacity - h.core().Store().UsedBytes();
        if (choice == kFreeSpace) fileSize = uint32_t(free);
        if (choice == kFreeSpace + 1) fileSize = uint32_t(free + 1);
        const uint8_t header = in.U8();
        h.SetWriteFile(MakeFile(fileSize <= kLargestMade ? fileSize : 0, header));
        fuzz::Writer w;
        w.U8(kPacketStart).U8(kWriteStart).U32(0x01020003).U32(fileSize).U8(in.U8());
        h.Packet(LinkId::kSerial, w.bytes());
        break;
      }
      case kWriteBlockOp: {
        // U16 block, U8 shape: 0 the file's bytes, 1 one changed, 2 one short, 3 misaligned.
        const uint32_t b = in.U16();
        const uint8_t shape = in.U8() % 4;
        const Bytes& file = h.WriteFile();
        const uint64_t at = uint64_t(b) * kBlock;
        fuzz::Writer w;
        w.U8(kPacketStart).U8(kWriteBlock).U32(uint32_t(at) + (shape == 3 ? 1 : 0));
        Bytes payload;
        if (at < file.size())
          payload.assign(file.begin() + at, file.begin() + std::min<uint64_t>(at + kBlock, file.size()));
        else
          payload.assign(1, 0);
        if (shape == 1) payload[0] ^= 0x55;
        if (shape == 2 && payload.size() > 1) payload.pop_back();
        w.Raw(payload);
        h.Packet(LinkId::kSerial, w.bytes());
        break;
      }
      case kWriteAll: {
        // Every block of the current file in order, as the engine would.
        const Bytes& file = h.WriteFile();
        for (uint64_t at = 0; at < file.size(); at += kBlock) {
          fuzz::Writer w;
          w.U8(kPacketStart).U8(kWriteBlock).U32(uint32_t(at));
          w.Raw(Bytes(file.begin() + at, file.begin() + std::min<uint64_t>(at + kBlock, file.size())));
          h.Packet(LinkId::kSerial, w.bytes());
        }
        break;
      }
      case kUpload: {
        const uint8_t choice = in.U8();
        const uint32_t fileSize =
            choice < std::size(kWriteSizes) ? kWriteSizes[choice] : TTagTable::kBlockSize + in.U16();
        const uint8_t header = in.U8();
        h.Upload(fileSize <= kLargestMade ? fileSize : uint32_t(FirmwareStore::kCapacity) + 1, header, header & 8);
        break;
      }
      case kOpen:
        h.Open(link);
        break;
      case kClose:
        h.core().CloseSession(link);
        break;
      case kTick: {
        h.Advance(int64_t(kTickMs[in.U8() % std::size(kTickMs)]) * 1'000'000);
        h.Tick(link);
        break;
      }
    }
  }
  return 0;
}
