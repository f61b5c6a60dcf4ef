// The sender's file reader: packets served from blocks read ahead, whatever
// order the transfer asks for them in.
#include "udpsend/file_source.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <fstream>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using UdpSend::TStreamFileSource;

class StreamFileSource : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / fs::unique_path("file-source-%%%%%%%%");
    Write(3 * TStreamFileSource::kBlockSize + 1000);
  }
  void TearDown() override {
    boost::system::error_code ec;
    fs::remove(path_, ec);
  }
  void Write(size_t size) {
    bytes_.resize(size);
    for (size_t i = 0; i < size; ++i) bytes_[i] = uint8_t(i * 131 + i / 251);
    std::ofstream(path_.string(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes_.data()), std::streamsize(size));
  }
  std::vector<uint8_t> Expected(uint32_t offset, uint32_t n) const {
    return std::vector<uint8_t>(bytes_.begin() + offset, bytes_.begin() + offset + n);
  }

  fs::path path_;
  std::vector<uint8_t> bytes_;
};

TEST_F(StreamFileSource, ServesPacketsInOrderAcrossBlocksAfterRewindsAndAtTheEnd) {
  TStreamFileSource source;
  ASSERT_TRUE(source.Open(path_.string()));
  const uint32_t size = uint32_t(bytes_.size());
  std::vector<uint8_t> got;
  auto read = [&](uint32_t offset, uint32_t n) {
    got.assign(n, 0xEE);
    return source.Read(offset, got.data(), n);
  };
  // Every packet in order, including the short last one; then rewinds, one
  // across a block's edge, and a read larger than a block.
  for (uint32_t offset = 0; offset < size; offset += 256) {
    const uint32_t n = std::min<uint32_t>(256, size - offset);
    ASSERT_TRUE(read(offset, n)) << offset;
    ASSERT_EQ(got, Expected(offset, n)) << offset;
  }
  const uint32_t kBlock = TStreamFileSource::kBlockSize;
  struct Case {
    uint32_t offset, n;
  };
  for (const Case& c : {Case{0, 256}, Case{kBlock - 100, 256}, Case{512, 256}, Case{kBlock + 7, 1}, Case{size - 1, 1},
                        Case{100, 2 * kBlock}, Case{300, 256}}) {
    SCOPED_TRACE(c.offset);
    ASSERT_TRUE(read(c.offset, c.n));
    EXPECT_EQ(got, Expected(c.offset, c.n));
  }
  EXPECT_FALSE(read(size - 10, 11)) << "past the end";
  EXPECT_FALSE(read(size, 1));
  EXPECT_TRUE(read(0, 256)) << "a failed read leaves the stream usable";
  EXPECT_EQ(got, Expected(0, 256));
}

TEST_F(StreamFileSource, AFileThatShrankFailsWhereItsBytesAreGone) {
  TStreamFileSource source;
  ASSERT_TRUE(source.Open(path_.string()));
  std::vector<uint8_t> got(256);
  ASSERT_TRUE(source.Read(0, got.data(), 256));
  boost::system::error_code shrunk;
  fs::resize_file(path_, 2 * TStreamFileSource::kBlockSize + 100, shrunk);
  // Windows lets no one shrink a file that a handle holds open: a sender there never sees it shrink.
  if (shrunk) GTEST_SKIP() << "the system refuses to shrink an open file: " << shrunk.message();
  EXPECT_FALSE(source.Read(2 * TStreamFileSource::kBlockSize, got.data(), 256)) << "not sent short or padded";
  EXPECT_TRUE(source.Read(2 * TStreamFileSource::kBlockSize, got.data(), 100));
}

}  // namespace
