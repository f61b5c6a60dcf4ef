// The firmware list read: the header's answer (device id, record count), each
// record's chunks assembled in order into one tag block (an out-of-order,
// repeated or mismatched chunk asks for the expected one again), and, when the
// list deadline passes, either the publication of a complete list or the list
// read's failure. Owns the list being received, the published list and the
// list deadline; the window's fields (count, failed flag, sizes) belong to the
// engine and are written through the references given at construction.
//
// Outcomes: kList runs from each request until it is published (kSucceeded)
// or found incomplete at the deadline (kFailed, kTimeout).
//
// A lost header or a lost last chunk leaves nothing to answer, and the read
// would fail at its deadline. So a read that has gone kAskAgainMs without
// progress asks again within the same deadline: for the header with the list
// request (a recorder sends the whole list again), for a chunk with the chunk
// request that a chunk out of turn sends too. A read whose answers all come
// in time sends nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/bootloader_packets.h"
#include "engine/deadline.h"
#include "engine/tag_table.h"

class EngineServices;

class ListReader {
 public:
  static constexpr int64_t kListMs = 3000;
  // Silence after which an incomplete read asks again, inside kListMs.
  static constexpr int64_t kAskAgainMs = 300;

  // What the window reads between steps.
  struct WindowFields {
    uint32_t& count;
    uint8_t& failed;
    uint32_t (&sizes)[bootloader::kMaxRecords];
  };

  ListReader(EngineServices& services, WindowFields window);

  // Sends the header request and expects the list (Expect), from a fresh
  // assembly: a list whose header never comes fails as an incomplete one.
  void Request();
  // A list is on its way (its request sent or about to be): the deadline runs.
  void Expect();
  // The list request of an expected read went out now: silence from here on
  // asks again.
  void Asked();
  // A new session: nothing received, nothing published.
  void Reset();
  // The session closed: a list being read is not published afterwards, and
  // the device is no longer known.
  void EndWithSession();

  // The header's answer (code 0xC0, length >= 9); ignored unless a list is expected.
  void OnHeader(const uint8_t* p);
  // A chunk (code 0xC1, length >= 4).
  void OnChunk(const uint8_t* p, size_t length);
  // The deadline's step (and the asking again before it): true when the read
  // failed and the session must close.
  bool StepDeadline();

  // Makes the first count records (at most 16) the published list.
  void Publish(unsigned count, const TTagTable* tables, const uint32_t* versions, const uint32_t* sizes);
  // Record i of the published list, or nullptr / "" when there is none.
  const TTagTable* Tags(unsigned i) const;
  std::string Version(unsigned i) const;

  // The read under way, as soon as every record its header announced has
  // arrived, long before the deadline publishes it (which it still does, with
  // its line and event): true from then until the read ends or a new one is
  // asked for. Record i < receivedCount() as publication would make it.
  bool ReceivedComplete() const { return active_ && headerOfThisRead_ && complete_; }
  unsigned receivedCount() const { return ReceivedComplete() ? recordCount_ : 0; }
  bool ReceivedRecord(unsigned i, TTagTable* tags, uint32_t* version, uint32_t* size) const;

  bool active() const { return active_; }
  uint16_t deviceId() const { return deviceId_; }
  const Deadline& deadline() const { return deadline_; }
  const Deadline& askAgainDeadline() const { return askAgain_; }

 private:
  void PublishReceived();
  // A header or a chunk came, or a chunk was asked for: the silence starts again.
  void Progressed();
  // Nothing of a list received yet: no record, no chunk, not complete.
  void StartAssembly();

  EngineServices& services_;
  WindowFields window_;
  bool active_ = false;
  uint16_t deviceId_ = 0;
  bool headerReceived_ = false;
  bool complete_ = false;
  bool headerOfThisRead_ = false;  // since the last request; headerReceived_ lasts the session
  unsigned recordCount_ = 0;
  unsigned currentRecord_ = 0;
  unsigned nextChunk_ = 0;
  unsigned chunkCount_ = 0;
  uint8_t assembly_[TTagTable::kBlockSize] = {};
  size_t assembled_ = 0;
  TTagTable receivedTables_[bootloader::kMaxRecords];
  uint32_t receivedVersions_[bootloader::kMaxRecords] = {};
  uint32_t receivedSizes_[bootloader::kMaxRecords] = {};
  // Readable once a list header arrived since the last session open.
  TTagTable publishedTables_[bootloader::kMaxRecords];
  std::string publishedVersions_[bootloader::kMaxRecords];
  Deadline deadline_;
  Deadline askAgain_;
};
