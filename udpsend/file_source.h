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

// A file on disk by its UTF-8 path, opened for binary reading.
class TStreamFileSource : public TFileSource {
 public:
  bool Open(const std::string& path) {
    in_.open(ferro::Utf8Path(path), std::ios::binary);
    return in_.is_open();
  }
  void Close() { in_.close(); }
  bool Read(uint32_t offset, uint8_t* out, uint32_t n) override {
    in_.clear();
    in_.seekg(std::streamoff(offset));
    in_.read(reinterpret_cast<char*>(out), std::streamsize(n));
    return bool(in_) && in_.gcount() == std::streamsize(n);
  }

 private:
  std::ifstream in_;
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
