#include "engine/upload_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>

namespace {

constexpr char kSuffixEnd[] = ".temp";
constexpr size_t kRandomLength = 6;
constexpr char kRandomLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Names taken by someone else before giving up: 62^6 names make a second
// collision all but impossible unless the folder refuses every name.
constexpr int kCreateAttempts = 64;

bool IsRandomLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Its own generator, so the names leave the process's rand() sequence (write
// tokens, local ports) as it is; one per thread, for engines on several threads.
std::string RandomLetters() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kRandomLetters - 2);
  std::string letters(kRandomLength, '\0');
  for (char& c : letters) c = kRandomLetters[pick(generator)];
  return letters;
}

// A new file stem + ".XXXXXX.temp" that did not exist before, open for writing;
// -1 when the folder refuses it.
int CreateExclusive(const std::string& stem, mode_t mode, std::string* name) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    *name = stem + "." + RandomLetters() + kSuffixEnd;
    const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  *name = stem + "." + std::string(kRandomLength, 'X') + kSuffixEnd;
  return -1;
}

bool WriteAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

enum class Attempt { kMade, kNotCreated, kNotWritten, kHeaderNotWritten, kSourceUnreadable };

Attempt CopyInto(FirmwareHeader& firmware, const std::string& stem, mode_t mode, std::string* name) {
  const int fd = CreateExclusive(stem, mode, name);
  if (fd < 0) return Attempt::kNotCreated;
  Attempt result = Attempt::kMade;
  if (!WriteAll(fd, firmware.header, sizeof firmware.header)) result = Attempt::kHeaderNotWritten;
  std::ifstream& file = firmware.file;
  file.clear();
  file.seekg(static_cast<std::streamoff>(kFirmwareHeaderSize));
  uint64_t left = firmware.fileSize > kFirmwareHeaderSize ? firmware.fileSize - kFirmwareHeaderSize : 0;
  static constexpr size_t kChunk = 65536;
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunk]);
  while (result == Attempt::kMade && left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
    file.read(reinterpret_cast<char*>(chunk.get()), static_cast<std::streamsize>(want));
    if (!file || static_cast<size_t>(file.gcount()) != want) {
      result = Attempt::kSourceUnreadable;
    } else if (!WriteAll(fd, chunk.get(), want)) {
      result = Attempt::kNotWritten;
    }
    left -= want;
  }
  if (::close(fd) != 0 && result == Attempt::kMade) result = Attempt::kNotWritten;
  // Ours alone: the exclusive creation made it.
  if (result != Attempt::kMade) ::unlink(name->c_str());
  return result;
}

UploadCopy::Status StatusOf(Attempt attempt) {
  switch (attempt) {
    case Attempt::kMade:
      return UploadCopy::Status::kMade;
    case Attempt::kHeaderNotWritten:
      return UploadCopy::Status::kHeaderNotWritten;
    default:
      return UploadCopy::Status::kNotMade;
  }
}

}  // namespace

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

bool IsUploadCopySuffix(const std::string& text, size_t at) {
  if (at > text.size() || text.size() - at < 1 + kRandomLength + sizeof kSuffixEnd - 1) return false;
  if (text[at] != '.') return false;
  for (size_t i = 0; i < kRandomLength; ++i)
    if (!IsRandomLetter(text[at + 1 + i])) return false;
  return text.compare(at + 1 + kRandomLength, sizeof kSuffixEnd - 1, kSuffixEnd) == 0;
}

UploadCopy MakeUploadCopy(FirmwareHeader& firmware, const std::string& path) {
  UploadCopy copy;
  // Beside the file, with the file's permissions, as a copy of it would have.
  const mode_t mode = firmware.fileMode != 0 ? static_cast<mode_t>(firmware.fileMode) : 0644;
  Attempt attempt = CopyInto(firmware, path, mode, &copy.path);
  // A file that cannot be read fails the same way anywhere.
  if (attempt != Attempt::kMade && attempt != Attempt::kSourceUnreadable) {
    // In the shared folder no one else needs to read it.
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    attempt = CopyInto(firmware, TemporaryFolder() + "/" + name, 0600, &copy.path);
  }
  copy.status = StatusOf(attempt);
  return copy;
}
