// The recorder's firmware list, erase, boot and the DSP1 restart.
#include <algorithm>
#include <cstring>

#include "engine/boot_engine.h"
#include "engine/bootloader_packets.h"
#include "engine/strutil.h"
#include "ferro/crc.h"

using namespace bootloader;

// Only starts the wait: StepListRead judges the answers when the deadline expires, so even a list
// that arrives at once is published only then.
void BootEngine::RequestList() {
  const uint8_t request[] = {kListHeader};
  SendPacket(request, sizeof request);
  listDeadline_.ArmMs(kListMs);
  listReadActive_ = true;
}

void BootEngine::ResetListRead() {
  deviceId_ = 0;
  listHeaderReceived_ = false;
  listComplete_ = false;
  recordCount_ = 0;
  currentRecord_ = 0;
  nextChunk_ = 0;
  chunkCount_ = 0;
  assembled_ = 0;
}

// A header restarts the read at chunk 0 of record 0 and drops a half-assembled record. The device
// id comes high byte first: 0x12, 0x34 gives 0x1234.
void BootEngine::OnListHeader(const uint8_t* p) {
  deviceId_ = static_cast<uint16_t>(p[1] << 8 | p[2]);
  // Only 16 records can be stored; a longer list is cut to its first 16.
  recordCount_ = std::min<unsigned>(p[7], kMaxRecords);
  currentRecord_ = 0;
  nextChunk_ = 0;
  chunkCount_ = 0;
  assembled_ = 0;
  listHeaderReceived_ = true;
  // No chunk will follow to complete an empty list.
  listComplete_ = recordCount_ == 0;
}

void BootEngine::OnListChunk(const uint8_t* p, size_t length) {
  unsigned record = p[1], chunk = p[2], count = p[3];
  // Chunks of records beyond what can be stored, or after the last expected
  // record, have nowhere to go.
  if (currentRecord_ >= recordCount_ || record >= kMaxRecords) return;
  if (chunk == 0 && length < kChunkZeroData) return;  // too short to carry the record's words
  // Chunks are taken strictly in order; a gap, a repeat or a changed count drops the packet and
  // requests the expected one. Waiting for chunk 3 of record 2, a chunk 4 is answered with a
  // request for 2, 3.
  if (chunk != nextChunk_ || record != currentRecord_ || (chunk > 0 && count != chunkCount_)) {
    const uint8_t again[] = {kListChunk, uint8_t(currentRecord_), uint8_t(nextChunk_)};
    SendPacket(again, sizeof again);
    return;
  }
  size_t dataOffset = kChunkData;
  if (chunk == 0) {
    receivedVersions_[record] = Le32(p + kChunkZeroVersion);
    receivedSizes_[record] = Le32(p + kChunkZeroSize);
    chunkCount_ = count;
    assembled_ = 0;
    dataOffset = kChunkZeroData;
  }
  // A record is one tag block; what runs past it is cut.
  size_t n = std::min(length - dataOffset, sizeof assembly_ - assembled_);
  std::memcpy(assembly_ + assembled_, p + dataOffset, n);
  assembled_ += n;
  ++nextChunk_;
  if (chunk + 1 == count) {
    // Zeroed so that a short record is not parsed with the tail of a longer one before it.
    std::memset(assembly_ + assembled_, 0, sizeof assembly_ - assembled_);
    receivedTables_[record].ParseTags(assembly_);
    nextChunk_ = 0;
    chunkCount_ = 0;
    assembled_ = 0;
    if (++currentRecord_ >= recordCount_) listComplete_ = true;
  }
}

void BootEngine::StepListRead() {
  if (!listReadActive_ || !listDeadline_.Expired()) return;
  listReadActive_ = false;
  listDeadline_.Disarm();
  if (!listComplete_) {
    Log("Error reading firmwares list!");
    listReadFailed = 1;
    CloseSession();
    return;
  }
  PublishReceivedList();
}

// Fills the published arrays before posting @RENEW_LIST, so whoever reacts to it finds the new
// list.
void BootEngine::PublishReceivedList() {
  firmwareCount = recordCount_;
  for (unsigned i = 0; i < recordCount_; ++i) {
    // Copied through a block, as a stored record would be.
    uint8_t block[TTagTable::kBlockSize];
    receivedTables_[i].SerializeTags(block);
    publishedTables_[i].ParseTags(block);
    firmwareSize[i] = receivedSizes_[i];
    publishedVersions_[i] = versionToString(receivedVersions_[i]);
  }
  Log("Firmwares list successfully readed!");
  Event("@RENEW_LIST");
  listReadFailed = 0;
}

// slot must fit one byte: it is sent cut to 8 bits but compared in full by OnEraseAnswer, so 256
// would go out as 0 and never match.
void BootEngine::StartErase(unsigned slot) {
  erasePending_ = true;
  eraseSlot_ = slot;
  const uint8_t request[] = {kErase, uint8_t(slot)};
  SendPacket(request, sizeof request);
  eraseDeadline_.ArmMs(kEraseAnswerMs);
}

// The first matching answer clears erasePending_, so a repeat of it does not request the list a
// second time.
void BootEngine::OnEraseAnswer(uint8_t slot) {
  if (!erasePending_ || slot != eraseSlot_) return;
  erasePending_ = false;
  eraseDeadline_.Disarm();
  Log("Firmware succesfully erased!");
  RequestList();
}

void BootEngine::StartBoot(unsigned slot) {
  bootPending_ = true;
  bootSlot_ = slot;
  const uint8_t request[] = {kBoot, uint8_t(slot)};
  SendPacket(request, sizeof request);
  bootDeadline_.ArmMs(kBootAnswerMs);
}

void BootEngine::OnBootAnswer(uint8_t slot, bool refused, uint8_t code) {
  if (!bootPending_ || slot != bootSlot_) return;
  bootPending_ = false;
  bootDeadline_.Disarm();
  if (refused)
    Log("Error firmware boot: error " + uintToString(code) + "!");
  else
    Log("Firmware succesfully booted!");
}

void BootEngine::SendRestartRequest() {
  // Code, device id, 16 masked bytes and their CRC, with id and CRC low byte first. With id
  // 0x1234, 0x34 is XORed into masked bytes 1, 4, 8 and 12 and 0x12 into 2, 5, 9 and 13, before
  // the CRC is taken over them.
  uint8_t request[21] = {kRestartDsp1, uint8_t(deviceId_), uint8_t(deviceId_ >> 8)};
  uint8_t* masked = request + 3;
  std::memcpy(masked, restartPattern_, sizeof restartPattern_);
  for (int i : {1, 4, 8, 12}) masked[i] ^= uint8_t(deviceId_);
  for (int i : {2, 5, 9, 13}) masked[i] ^= uint8_t(deviceId_ >> 8);
  uint16_t crc = ferro::Crc16(masked, 16, 0xFFFF);
  request[19] = uint8_t(crc);
  request[20] = uint8_t(crc >> 8);
  SendPacket(request, sizeof request);
}
