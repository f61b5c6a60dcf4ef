// Shared by the firmware tests: a private folder per test and blocks built
// from readable text.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/firmware_file.h"
#include "engine/tag_table.h"
#include "engine/upload_copy.h"
#include "tests/kit/files.h"

namespace fixtures {

// A kBlockSize block that starts with bytes and is zero-filled behind them
// (bytes longer than a block are cut).
inline std::vector<uint8_t> RawBlock(const std::string& bytes, uint8_t fill = 0) {
  std::vector<uint8_t> block(TTagTable::kBlockSize, fill);
  std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), block.size()), block.begin());
  return block;
}

// Entries as the block holds them: each text and its zero byte, then the empty entry.
inline std::string Joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out += text + '\0';
  return out;
}

inline std::vector<uint8_t> HeaderOf(const std::vector<TagEntry>& entries, bool appendChecksum = true) {
  std::vector<uint8_t> block(kFirmwareHeaderSize, 0xEE);
  const TagBlockError error = BuildTagBlock(entries, appendChecksum, block.data());
  EXPECT_EQ(error, TagBlockError::kNone);
  return block;
}

inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Whether the engine's upload copy of the file at path (path + ".XXXXXX.temp")
// is in its folder.
inline bool HasUploadCopy(const std::string& path) {
  const std::filesystem::path file(path);
  const std::string stem = file.filename().string();
  for (const auto& item : std::filesystem::directory_iterator(file.parent_path())) {
    const std::string name = item.path().filename().string();
    if (name.compare(0, stem.size(), stem) == 0 && IsUploadCopySuffix(name, stem.size())) return true;
  }
  return false;
}

using kit::ReadAll;

// Texts of a table's entries, for comparing whole tables in one expectation.
inline std::vector<std::string> Texts(const TTagTable& table) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < table.Count(); ++i) out.emplace_back(table.EntryText(i));
  return out;
}

// A fresh folder under the test temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    // A name no one else has: made here, or tried again with the next one.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::string name = ::testing::TempDir() + "bootkiv-firmware-" + std::to_string(random() % 1000000000u);
      std::error_code error;
      if (std::filesystem::create_directory(std::filesystem::u8path(name), error)) path_ = name;
    }
    if (path_.empty()) ADD_FAILURE() << "no new folder in " << ::testing::TempDir();
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(path_), ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string path = Path(name);
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << path;
    return path;
  }
  // Names of everything in the folder, sorted.
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(std::filesystem::u8path(path_)))
      names.push_back(item.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// Paths that name no regular file and that a read could wait on for good: on
// Linux a FIFO made in folder and a character device; on Windows the null
// device by both of its names.
inline std::vector<std::string> NotRegularFiles(const TempFolder& folder) {
#ifdef _WIN32
  (void)folder;
  return {"NUL", "\\\\.\\NUL"};
#else
  const std::string fifo = folder.Path("fifo.tfw");
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  return {fifo, "/dev/null"};
#endif
}

}  // namespace fixtures
