// The simulator's firmware store in a directory: what it keeps across runs and
// what it refuses to take for a store.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/engine/fixtures.h"
#include "tools/sim/firmware_store.h"

namespace {

namespace fs = std::filesystem;
using sim::FirmwareStore;
using Bytes = std::vector<uint8_t>;

FirmwareStore::File MakeFile(size_t imageBytes, uint8_t fill) {
  return std::make_shared<const Bytes>(fixtures::Concat(
      fixtures::HeaderOf({{"SYSTEM", "SAM3S4"}, {"PROGRAM", "P"}, {"CRC", "1"}}), Bytes(imageBytes, fill)));
}

// A set, because directory_iterator gives the entries in no particular order.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

std::vector<int> Slots(const FirmwareStore& store) {
  std::vector<int> slots;
  for (unsigned s = 0; s < FirmwareStore::kSlots; ++s)
    if (store.Get(s)) slots.push_back(static_cast<int>(s));
  return slots;
}

TEST(FirmwareStoreDirectory, KeepsWrittenImagesAndErasuresForTheNextRun) {
  fixtures::TempFolder folder;
  const std::string dir = folder.Path("store");  // made by Attach
  const FirmwareStore::File written = MakeFile(3000, 0xA5);
  {
    FirmwareStore store = FirmwareStore::WithDemoImages();
    std::string error;
    ASSERT_TRUE(store.Attach(dir, &error)) << error;
    // Demo images are only named in the manifest; they get no slot file of their own.
    EXPECT_EQ(Names(dir), (std::set<std::string>{"slots.txt"}));
    ASSERT_TRUE(store.PutFile(2, 0x02010005, written, &error));
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(fixtures::ReadAll(dir + "/slot2.tfw"), *written);
    // Slot 0 had no file to delete, so only the manifest can carry this erasure to the next run.
    EXPECT_TRUE(store.Erase(0, &error));  // a demo image
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(Names(dir), (std::set<std::string>{"slots.txt", "slot2.tfw"}));
  }
  FirmwareStore next = FirmwareStore::WithDemoImages();
  std::string error;
  ASSERT_TRUE(next.Attach(dir, &error)) << error;
  // The new object starts with the demo image in slot 0 again; Attach must let the directory's
  // list win over it.
  EXPECT_EQ(Slots(next), (std::vector<int>{1, 2, 3, 5}));
  const FirmwareStore::Image* image = next.Get(2);
  ASSERT_NE(image, nullptr);
  ASSERT_NE(image->file, nullptr);
  EXPECT_EQ(*image->file, *written);
  EXPECT_EQ(image->version, 0x02010005u);
  EXPECT_EQ(image->size, written->size());
  // The block is the beginning of the file, so it has to come back from slot2.tfw along with the
  // rest.
  EXPECT_TRUE(std::equal(image->block.begin(), image->block.end(), written->begin()));
  EXPECT_EQ(next.Get(3)->block, FirmwareStore::WithDemoImages().Get(3)->block);
  EXPECT_EQ(next.Get(3)->file, nullptr);

  EXPECT_TRUE(next.Erase(2, &error));
  EXPECT_EQ(Names(dir), (std::set<std::string>{"slots.txt"}));
  // Built without WithDemoImages, yet it must show demo images 1, 3 and 5: the manifest alone
  // decides what an attached store holds.
  FirmwareStore third;
  ASSERT_TRUE(third.Attach(dir, &error)) << error;
  EXPECT_EQ(Slots(third), (std::vector<int>{1, 3, 5}));
}

TEST(FirmwareStoreDirectory, WhatIsNotAStoreIsRefusedAndChangesNothing) {
  struct Case {
    const char* name;
    std::string manifest;
    size_t slotFileBytes;  // of slot2.tfw; 0: none
  };
  // A manifest line is a slot, then "demo" and an image number, or "image", a hexadecimal version
  // and a size. Where the fault is in the line itself, slot2.tfw has the size the line states, so
  // a missing or mismatched file cannot be the reason for the refusal. With 2047, for instance,
  // file and manifest agree and only the header's 2048 bytes are not reached.
  const Case cases[] = {
      {"slot out of range", "8 demo 0\n", 0},
      {"no such demo image", "1 demo 4\n", 0},
      {"slot named twice", "1 demo 1\n1 demo 2\n", 0},
      {"unknown kind", "1 empty\n", 0},
      {"image file missing", "2 image 02010005 4000\n", 0},
      {"image file of another size", "2 image 02010005 4000\n", 3999},
      {"version not hexadecimal", "2 image 0201zz05 4000\n", 4000},
      {"image shorter than a header", "2 image 02010005 2047\n", 2047},
      {"a word too many", "2 image 02010005 4000 x\n", 4000},
      {"slot not a number", "two demo 1\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempFolder folder;
    const std::string dir = folder.Path("");
    folder.Write("slots.txt", Bytes(c.manifest.begin(), c.manifest.end()));
    if (c.slotFileBytes) folder.Write("slot2.tfw", Bytes(c.slotFileBytes, 1));
    FirmwareStore store = FirmwareStore::WithDemoImages();
    std::string error;
    EXPECT_FALSE(store.Attach(dir, &error));
    EXPECT_FALSE(error.empty());
    // A refused Attach must leave the demo images in place and the store tied to no directory,
    // even if it had read part of the manifest.
    EXPECT_EQ(Slots(store), (std::vector<int>{0, 1, 3, 5}));
    EXPECT_TRUE(store.Directory().empty());
  }

  fixtures::TempFolder folder;
  const std::string file = folder.Write("plain", Bytes(3, 0));
  FirmwareStore store;
  std::string error;
  EXPECT_FALSE(store.Attach(file, &error)) << "a file is not a directory";
  EXPECT_FALSE(store.Attach(folder.Path("missing/deeper"), &error)) << "only the last level is made";
}

TEST(FirmwareStoreDirectory, PutFileTakesOnlyAnEmptySlotAndAFileOfAFittingSize) {
  FirmwareStore store = FirmwareStore::WithDemoImages();
  std::string error;
  // These files have 2058 bytes, a size that fits, so only the slot can be the reason for the
  // refusal.
  EXPECT_FALSE(store.PutFile(0, 1, MakeFile(10, 0), &error)) << "slot taken";
  EXPECT_FALSE(store.PutFile(FirmwareStore::kSlots, 1, MakeFile(10, 0), &error)) << "no such slot";
  EXPECT_FALSE(store.PutFile(2, 1, nullptr, &error));
  EXPECT_FALSE(store.PutFile(2, 1, std::make_shared<const Bytes>(2047, 0), &error)) << "shorter than a header";
  EXPECT_EQ(store.Get(2), nullptr);
  // The smallest size accepted is a header with no image behind it. The bytes are all zero, so
  // PutFile judges the size and not the header's content.
  EXPECT_TRUE(store.PutFile(2, 1, std::make_shared<const Bytes>(2048, 0), &error));
  EXPECT_EQ(store.Get(2)->size, 2048u);
}

}  // namespace
