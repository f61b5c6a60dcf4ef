#include "engine/upload_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>

#include "engine/file_os.h"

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

// A new file stem + ".XXXXXX.temp" that did not exist before, open for
// writing; false when the folder refuses it.
bool CreateExclusive(const std::string& stem, uint32_t mode, std::string* name, file_os::TNewFile* file) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    *name = stem + "." + RandomLetters() + kSuffixEnd;
    const file_os::CreateResult result = file_os::CreateExclusive(*name, mode, file);
    if (result == file_os::CreateResult::kCreated) return true;
    if (result != file_os::CreateResult::kExists) break;
  }
  *name = stem + "." + std::string(kRandomLength, 'X') + kSuffixEnd;
  return false;
}

enum class Attempt { kMade, kNotCreated, kNotWritten, kHeaderNotWritten, kSourceUnreadable };

Attempt CopyInto(FirmwareHeader& firmware, const std::string& stem, uint32_t mode, std::string* name) {
  file_os::TNewFile fd = 0;
  if (!CreateExclusive(stem, mode, name, &fd)) return Attempt::kNotCreated;
  Attempt result = Attempt::kMade;
  if (!file_os::WriteAll(fd, firmware.header, sizeof firmware.header)) result = Attempt::kHeaderNotWritten;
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
    } else if (!file_os::WriteAll(fd, chunk.get(), want)) {
      result = Attempt::kNotWritten;
    }
    left -= want;
  }
  if (!file_os::CloseFile(fd) && result == Attempt::kMade) result = Attempt::kNotWritten;
  // Ours alone: the exclusive creation made it.
  if (result != Attempt::kMade) file_os::RemoveFile(*name);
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

std::string TemporaryFolder() { return file_os::TemporaryFolder(); }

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
  const uint32_t mode = firmware.fileMode != 0 ? firmware.fileMode : 0644;
  Attempt attempt = CopyInto(firmware, path, mode, &copy.path);
  // A file that cannot be read fails the same way anywhere.
  if (attempt != Attempt::kMade && attempt != Attempt::kSourceUnreadable) {
    // In the shared folder no one else needs to read it.
    const std::string name = path.substr(file_os::NameStart(path));
    attempt = CopyInto(firmware, TemporaryFolder() + "/" + name, 0600, &copy.path);
  }
  copy.status = StatusOf(attempt);
  return copy;
}
