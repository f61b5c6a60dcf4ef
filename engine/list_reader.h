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
  // A new session: nothing received, nothing published.
  void Reset();
  // The session closed: a list being read is not published afterwards, and
  // the device is no longer known.
  void EndWithSession();

  // The header's answer (code 0xC0, length >= 9); ignored unless a list is expected.
  void OnHeader(const uint8_t* p);
  // A chunk (code 0xC1, length >= 4).
  void OnChunk(const uint8_t* p, size_t length);
  // The deadline's step: true when the read failed and the session must close.
  bool StepDeadline();

  // Makes the first count records (at most 16) the published list.
  void Publish(unsigned count, const TTagTable* tables, const uint32_t* versions, const uint32_t* sizes);
  // Record i of the published list, or nullptr / "" when there is none.
  const TTagTable* Tags(unsigned i) const;
  std::string Version(unsigned i) const;

  bool active() const { return active_; }
  uint16_t deviceId() const { return deviceId_; }
  const Deadline& deadline() const { return deadline_; }

 private:
  void PublishReceived();
  // Nothing of a list received yet: no record, no chunk, not complete.
  void StartAssembly();

  EngineServices& services_;
  WindowFields window_;
  bool active_ = false;
  uint16_t deviceId_ = 0;
  bool headerReceived_ = false;
  bool complete_ = false;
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
};
