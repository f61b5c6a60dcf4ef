#include "engine/list_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/engine_lines.h"
#include "engine/engine_services.h"
#include "engine/strutil.h"
#include "ferro/le_bytes.h"

using namespace bootloader;

ListReader::ListReader(EngineServices& services, WindowFields window) : services_(services), window_(window) {}

void ListReader::Request() {
  // What an earlier read received must not stand in for the answer to this
  // one when its header or chunks are lost.
  StartAssembly();
  const uint8_t request[] = {kListHeader};
  services_.Send(request, sizeof request);
  Expect();
  Asked();
}

void ListReader::Asked() {
  if (active_ && !complete_) askAgain_.ArmMs(kAskAgainMs);
}

void ListReader::Expect() {
  deadline_.ArmMs(kListMs);
  active_ = true;
  services_.StartJob(EngineJob::kList);
}

void ListReader::Reset() {
  deviceId_ = 0;
  headerReceived_ = false;
  StartAssembly();
}

void ListReader::StartAssembly() {
  complete_ = false;
  headerOfThisRead_ = false;
  recordCount_ = 0;
  currentRecord_ = 0;
  nextChunk_ = 0;
  chunkCount_ = 0;
  assembled_ = 0;
}

void ListReader::EndWithSession() {
  active_ = false;
  deadline_.Disarm();
  askAgain_.Disarm();
  deviceId_ = 0;
}

void ListReader::OnHeader(const uint8_t* p) {
  if (!active_) return;
  // The one big-endian field of the protocol.
  deviceId_ = static_cast<uint16_t>(p[1] << 8 | p[2]);
  // Only 16 records can be stored; a longer list is cut to its first 16.
  recordCount_ = std::min<unsigned>(p[7], kMaxRecords);
  currentRecord_ = 0;
  nextChunk_ = 0;
  chunkCount_ = 0;
  assembled_ = 0;
  headerReceived_ = true;
  headerOfThisRead_ = true;
  complete_ = recordCount_ == 0;
  Progressed();
}

void ListReader::Progressed() {
  if (complete_)
    askAgain_.Disarm();
  else if (askAgain_.Armed())
    askAgain_.ArmMs(kAskAgainMs);
}

void ListReader::OnChunk(const uint8_t* p, size_t length) {
  const unsigned record = p[1], chunk = p[2], count = p[3];
  // Chunks of records beyond what can be stored, or after the last expected
  // record, have nowhere to go.
  if (currentRecord_ >= recordCount_ || record >= kMaxRecords) return;
  if (chunk == 0 && length < kChunkZeroData) return;  // too short to carry the record's words
  if (chunk != nextChunk_ || record != currentRecord_ || (chunk > 0 && count != chunkCount_)) {
    const uint8_t again[] = {kListChunk, uint8_t(currentRecord_), uint8_t(nextChunk_)};
    services_.Send(again, sizeof again);
    Progressed();
    return;
  }
  size_t dataOffset = kChunkData;
  if (chunk == 0) {
    receivedVersions_[record] = ferro::GetLe32(p + kChunkZeroVersion);
    receivedSizes_[record] = ferro::GetLe32(p + kChunkZeroSize);
    chunkCount_ = count;
    assembled_ = 0;
    dataOffset = kChunkZeroData;
  }
  // A record is one tag block; what runs past it is cut.
  const size_t n = std::min(length - dataOffset, sizeof assembly_ - assembled_);
  std::memcpy(assembly_ + assembled_, p + dataOffset, n);
  assembled_ += n;
  ++nextChunk_;
  if (chunk + 1 == count) {
    std::memset(assembly_ + assembled_, 0, sizeof assembly_ - assembled_);
    receivedTables_[record].ParseTags(assembly_);
    nextChunk_ = 0;
    chunkCount_ = 0;
    assembled_ = 0;
    if (++currentRecord_ >= recordCount_) complete_ = true;
  }
  Progressed();
}

bool ListReader::StepDeadline() {
  if (!active_) return false;
  if (askAgain_.Expired() && !complete_ && !deadline_.Expired()) {
    if (!headerOfThisRead_) {
      const uint8_t request[] = {kListHeader};
      services_.Send(request, sizeof request);
    } else {
      const uint8_t again[] = {kListChunk, uint8_t(currentRecord_), uint8_t(nextChunk_)};
      services_.Send(again, sizeof again);
    }
    askAgain_.ArmMs(kAskAgainMs);
  }
  if (!deadline_.Expired()) return false;
  active_ = false;
  deadline_.Disarm();
  askAgain_.Disarm();
  if (!complete_) {
    services_.EndJob(EngineJob::kList, OutcomeState::kFailed, OutcomeReason::kTimeout, engine_lines::kListFailed);
    window_.failed = 1;
    return true;
  }
  PublishReceived();
  return false;
}

namespace {
// Copied through a block, as a stored record would be.
void CopyThroughBlock(const TTagTable& from, TTagTable* to) {
  uint8_t block[TTagTable::kBlockSize];
  from.SerializeTags(block);
  to->ParseTags(block);
}
}  // namespace

bool ListReader::ReceivedRecord(unsigned i, TTagTable* tags, uint32_t* version, uint32_t* size) const {
  if (i >= receivedCount()) return false;
  CopyThroughBlock(receivedTables_[i], tags);
  *version = receivedVersions_[i];
  *size = receivedSizes_[i];
  return true;
}

void ListReader::PublishReceived() {
  window_.count = recordCount_;
  for (unsigned i = 0; i < recordCount_; ++i) {
    CopyThroughBlock(receivedTables_[i], &publishedTables_[i]);
    window_.sizes[i] = receivedSizes_[i];
    publishedVersions_[i] = versionToString(receivedVersions_[i]);
  }
  services_.EndJob(EngineJob::kList, OutcomeState::kSucceeded, OutcomeReason::kNone, engine_lines::kListRead);
  services_.Post(engine_lines::kRenewList);
  window_.failed = 0;
}

// Setting headerReceived_ makes these records readable through Tags and Version without a header
// from the recorder.
void ListReader::Publish(unsigned count, const TTagTable* tables, const uint32_t* versions, const uint32_t* sizes) {
  if (count > kMaxRecords) count = kMaxRecords;
  for (unsigned i = 0; i < count; ++i) {
    publishedTables_[i] = tables[i];
    publishedVersions_[i] = versionToString(versions[i]);
    window_.sizes[i] = sizes[i];
  }
  window_.count = count;
  headerReceived_ = true;
  window_.failed = 0;
}

const TTagTable* ListReader::Tags(unsigned i) const {
  // After Reset the old records are still in the array; headerReceived_ is what hides them.
  if (!headerReceived_ || i >= window_.count || i >= kMaxRecords) return nullptr;
  return &publishedTables_[i];
}

std::string ListReader::Version(unsigned i) const {
  if (!headerReceived_ || i >= window_.count || i >= kMaxRecords) return std::string();
  return publishedVersions_[i];
}
