// The simulator's --store directory: FirmwareStore::Attach on any slots.txt,
// beside slot files of chosen sizes, in a folder of this process's own under
// /dev/shm (memory, not disk).
//
// Beyond memory safety, against an independent reading of the manifest's
// rules: Attach accepts exactly the manifests those rules accept, naming the
// first line they refuse; a refused store is left as it was and not attached;
// an accepted one holds exactly what the lines name (a demo image by number, a
// written image with its version, size and the slot file's bytes). And the
// round trip: the store saved into an empty folder loads back to the same
// slots, from a manifest those rules accept too.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tools/sim/firmware_store.h"

namespace {

using fuzz::Bytes;
using sim::FirmwareStore;
using namespace fuzz::store_index_script;

// The nine names a store may hold, and what Attach may leave beside them.
void Empty(const std::string& dir) {
  std::remove((dir + "/" + FirmwareStore::kManifestName).c_str());
  std::remove((dir + "/" + FirmwareStore::kManifestName + ".part").c_str());
  for (unsigned s = 0; s < FirmwareStore::kSlots; ++s) {
    std::remove((dir + "/" + FirmwareStore::SlotFileName(s)).c_str());
    std::remove((dir + "/" + FirmwareStore::SlotFileName(s) + ".part").c_str());
  }
}

// Made on the first run, removed when the process ends.
class Folders {
 public:
  Folders() {
    const std::string root = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    base = root + "/fuzz_store_index." + std::to_string(getpid());
    a = base + "/a";
    b = base + "/b";
    for (const std::string& dir : {base, a, b}) ::mkdir(dir.c_str(), 0700);
  }
  ~Folders() {
    Empty(a);
    Empty(b);
    for (unsigned s = 0; s < FirmwareStore::kSlots; ++s) std::remove(FullSlotFile(s).c_str());
    for (const std::string& dir : {a, b, base}) ::rmdir(dir.c_str());
  }
  // A slot file of the store's whole capacity, kept beside the two folders.
  std::string FullSlotFile(unsigned slot) const { return base + "/full-" + std::to_string(slot); }
  std::string base, a, b;
};

bool Write(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

std::optional<Bytes> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  Bytes bytes(size_t(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!in) return std::nullopt;
  return bytes;
}

// A slot as the manifest names it.
struct Slot {
  bool used = false;
  int demo = -1;
  uint32_t version = 0;
  uint32_t size = 0;
};

struct Reading {
  bool ok = false;
  std::string error;
  Slot slots[FirmwareStore::kSlots];
};

std::optional<uint64_t> Number(const std::string& text, bool hex, uint64_t max) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (hex ? !std::isxdigit(u) : !std::isdigit(u)) return std::nullopt;
    v = v * (hex ? 16 : 10) + uint64_t(std::isdigit(u) ? u - '0' : (u | 0x20) - 'a' + 10);
  }
  if (v > max) return std::nullopt;
  return v;
}

uint32_t DemoSize(unsigned number) {
  static const FirmwareStore demos = FirmwareStore::WithDemoImages();
  for (unsigned s = 0; s < FirmwareStore::kSlots; ++s)
    if (const FirmwareStore::Image* image = demos.Get(s); image && image->demo == int(number)) return image->size;
  return 0;
}

// The manifest's rules: lines, '#' comments, blank-separated words.
Reading ReadManifest(const std::string& text, const std::string& dir) {
  Reading r;
  const std::string name = FirmwareStore::kManifestName;
  uint64_t used = 0;
  size_t at = 0;
  unsigned number = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> words;
    size_t w = 0;
    while (words.size() < 5) {
      w = line.find_first_not_of(" \t\n\v\f\r", w);
      if (w == std::string::npos) break;
      const size_t e = std::min(line.find_first_of(" \t\n\v\f\r", w), line.size());
      words.push_back(line.substr(w, e - w));
      w = e;
    }
    words.resize(5);
    const std::string where = name + " line " + std::to_string(number);
    const auto slot = Number(words[0], false, FirmwareStore::kSlots - 1);
    if (!slot || r.slots[*slot].used) {
      r.error = where + ": not a free slot number";
      return r;
    }
    Slot& s = r.slots[*slot];
    if (words[1] == "demo" && words[3].empty()) {
      if (const auto demo = Number(words[2], false, FirmwareStore::kDemoImages - 1)) {
        s.used = true;
        s.demo = int(*demo);
        s.size = DemoSize(unsigned(*demo));
        used += s.size;
        continue;
      }
    }
    const auto version = Number(words[2], true, UINT32_MAX);
    const auto size = Number(words[3], false, FirmwareStore::kCapacity);
    if (words[1] != "image" || !words[4].empty() || !version || !size || *size < TTagTable::kBlockSize) {
      r.error = where + ": not understood";
      return r;
    }
    const auto file = Read(dir + "/" + FirmwareStore::SlotFileName(unsigned(*slot)));
    if (!file || file->size() != *size) {
      r.error = where + ": " + FirmwareStore::SlotFileName(unsigned(*slot)) + " is missing or not " +
                std::to_string(*size) + " bytes long";
      return r;
    }
    s.used = true;
    s.version = uint32_t(*version);
    s.size = uint32_t(*size);
    used += s.size;
  }
  if (used > FirmwareStore::kCapacity) {
    r.error = name + ": the images take more than the store's " + std::to_string(FirmwareStore::kCapacity) + " bytes";
    return r;
  }
  r.ok = true;
  return r;
}

bool SameImage(const FirmwareStore::Image* x, const FirmwareStore::Image* y) {
  if (!x || !y) return x == y;
  return x->block == y->block && x->version == y->version && x->size == y->size && x->demo == y->demo &&
         (x->file == nullptr) == (y->file == nullptr) && (!x->file || *x->file == *y->file);
}

bool SameSlots(const FirmwareStore& x, const FirmwareStore& y) {
  for (unsigned s = 0; s < FirmwareStore::kSlots; ++s)
    if (!SameImage(x.Get(s), y.Get(s))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Folders dirs;
  Empty(dirs.a);
  Empty(dirs.b);
  fuzz::Reader in(data, size);

  // The slot files: a size choice each (0: none), and a byte to fill them with.
  const uint8_t fill = in.U8();
  for (unsigned s = 0; s < FirmwareStore::kSlots; ++s) {
    const uint8_t choice = in.U8();
    const uint32_t length = choice == kFullStore && fill == kFullStoreFill
                                ? FirmwareStore::kCapacity
                                : kSlotFileSizes[choice % std::size(kSlotFileSizes)];
    if (length == 0) continue;
    const std::string path = dirs.a + "/" + FirmwareStore::SlotFileName(s);
    if (length == FirmwareStore::kCapacity) {
      // Its bytes depend on the slot alone: written once, then linked in, as
      // the store only ever reads the files of the folder it attaches.
      const std::string full = dirs.FullSlotFile(s);
      if (::access(full.c_str(), F_OK) != 0 && !Write(full, Bytes(length, uint8_t(fill + s)))) return 0;
      if (::link(full.c_str(), path.c_str()) != 0) return 0;
      continue;
    }
    if (!Write(path, Bytes(length, uint8_t(fill + s)))) return 0;
  }
  const Bytes manifest = in.Rest();
  if (!Write(dirs.a + "/" + FirmwareStore::kManifestName, manifest)) return 0;

  // A store with something in it already, so that a refusal can be seen to leave it alone.
  FirmwareStore store = FirmwareStore::WithDemoImages();
  const FirmwareStore before = store;
  std::string error;
  const bool attached = store.Attach(dirs.a, &error);
  const Reading expected = ReadManifest(std::string(manifest.begin(), manifest.end()), dirs.a);
  FUZZ_CHECK(attached == expected.ok);
  if (!attached) {
    FUZZ_CHECK(error == expected.error);
    FUZZ_CHECK(store.Directory().empty());
    FUZZ_CHECK(SameSlots(store, before));
    return 0;
  }
  FUZZ_CHECK(store.Directory() == dirs.a);
  for (unsigned s = 0; s < FirmwareStore::kSlots; ++s) {
    const FirmwareStore::Image* image = store.Get(s);
    const Slot& want = expected.slots[s];
    FUZZ_CHECK((image != nullptr) == want.used);
    if (!image) continue;
    FUZZ_CHECK(image->demo == want.demo && image->size == want.size);
    if (want.demo >= 0) {
      FUZZ_CHECK(image->file == nullptr);
      continue;
    }
    FUZZ_CHECK(image->version == want.version && image->file && image->file->size() == want.size);
    const auto file = Read(dirs.a + "/" + FirmwareStore::SlotFileName(s));
    FUZZ_CHECK(file && *file == *image->file);
    FUZZ_CHECK(std::equal(image->block.begin(), image->block.end(), file->begin()));
  }

  // Saved into an empty folder, loaded back: the same slots.
  FirmwareStore copy = store;
  FUZZ_CHECK(copy.Attach(dirs.b, &error));
  const auto written = Read(dirs.b + "/" + FirmwareStore::kManifestName);
  FUZZ_CHECK(written.has_value());
  const Reading again = ReadManifest(std::string(written->begin(), written->end()), dirs.b);
  FUZZ_CHECK(again.ok);
  FirmwareStore loaded;
  FUZZ_CHECK(loaded.Attach(dirs.b, &error));
  FUZZ_CHECK(SameSlots(loaded, store));
  return 0;
}
