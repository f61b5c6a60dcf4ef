// Where the sender reads the file it sends: by offset, so a rewind needs no
// seek and a test can hand the transfer core bytes held in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ferro/utf8_path.h"

namespace UdpSend {

class TFileSource {
 public:
  virtual ~TFileSource() = default;
  // Reads exactly n bytes at offset into out. False when fewer are there (the
  // file shrank) or the read failed; out is then undefined.
  virtual bool Read(uint32_t offset, uint8_t* out, uint32_t n) = 0;
};

// A file on disk by its UTF-8 path, opened for binary reading. Packets are
// small and go in order, so it reads ahead a block at a time and serves them
// from there: a system call per block rather than a seek and a read per
// packet. A rewind reads again from the offset asked for.
class TStreamFileSource : public TFileSource {
 public:
  static constexpr uint32_t kBlockSize = 32 * 1024;

  bool Open(const std::string& path) {
    in_.open(ferro::Utf8Path(path), std::ios::binary);
    streamAt_ = 0;
    blockLength_ = 0;
    return in_.is_open();
  }
  void Close() {
    in_.close();
    block_.clear();
    block_.shrink_to_fit();
    blockLength_ = 0;
  }
  bool Read(uint32_t offset, uint8_t* out, uint32_t n) override {
    if (offset < blockStart_ || uint64_t(offset) + n > uint64_t(blockStart_) + blockLength_) {
      if (n > kBlockSize) return ReadAt(offset, out, n) == n;
      block_.resize(kBlockSize);
      blockLength_ = 0;
      blockStart_ = offset;
      blockLength_ = ReadAt(offset, block_.data(), kBlockSize);
      if (n > blockLength_) return false;
    }
    std::copy_n(block_.data() + (offset - blockStart_), n, out);
    return true;
  }

 private:
  // Up to n bytes at offset; how many came.
  uint32_t ReadAt(uint32_t offset, uint8_t* out, uint32_t n) {
    in_.clear();
    // Reading on from where the last read ended needs no seek.
    if (streamAt_ != int64_t(offset)) in_.seekg(std::streamoff(offset));
    in_.read(reinterpret_cast<char*>(out), std::streamsize(n));
    const auto got = uint32_t(std::max<std::streamsize>(0, in_.gcount()));
    streamAt_ = in_ ? int64_t(offset) + got : -1;
    return got;
  }

  std::ifstream in_;
  std::vector<uint8_t> block_;
  uint32_t blockStart_ = 0;
  uint32_t blockLength_ = 0;
  int64_t streamAt_ = 0;  // where the stream stands; -1 unknown
};

// Bytes in memory (tests, simulations, fuzzing). The caller keeps them alive.
class TMemoryFileSource : public TFileSource {
 public:
  explicit TMemoryFileSource(const std::vector<uint8_t>* bytes) : bytes_(bytes) {}
  bool Read(uint32_t offset, uint8_t* out, uint32_t n) override {
    if (uint64_t(offset) + n > bytes_->size()) return false;
    std::copy_n(bytes_->data() + offset, n, out);
    return true;
  }

 private:
  const std::vector<uint8_t>* bytes_;
};

}  // namespace UdpSend
