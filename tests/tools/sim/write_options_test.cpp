// bootkiv-sim's options for firmware writes, uploads and the store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/sim/sim_options.h"

namespace {

using sim::SimOptions;

// Runs the simulator's command-line parser on short argument lists and checks the options it fills
// in, the values it refuses and the help text. Parse puts the program name in front, as a real
// argv has it, so the tests list only the options. Each parse starts from a new SimOptions, so
// what is read afterwards is either a default or was set by that one command line.
bool Parse(std::vector<const char*> args, SimOptions* out, std::string* error) {
  args.insert(args.begin(), "bootkiv-sim");
  return sim::ParseCommandLine(static_cast<int>(args.size()), args.data(), out, error);
}

TEST(WriteOptions, DefaultsAcceptAndAcknowledgeEverythingWithoutFaults) {
  SimOptions o;
  std::string error;
  ASSERT_TRUE(Parse({}, &o, &error)) << error;
  EXPECT_TRUE(o.storeDir.empty());
  EXPECT_FALSE(o.core.refuseWrite);
  EXPECT_EQ(o.core.ackEvery, 1u);
  EXPECT_TRUE(o.core.dropBlocks.empty());
  // 0 stands for no refusal, which is why --refuse-upload does not take 0 as a code.
  EXPECT_EQ(o.upload.refuseCode, 0u);
  EXPECT_FALSE(o.upload.silent);
  EXPECT_FALSE(o.upload.in.Any() || o.upload.out.Any());
  // A recorder that acts on each datagram at once.
  EXPECT_EQ(o.upload.service.serviceNs, 0);
  EXPECT_EQ(o.upload.service.buffer, sim::ServiceQueue::kMaxBuffer);
}

TEST(WriteOptions, EveryOptionIsRead) {
  SimOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"--store",
                     "/tmp/s",
                     "--refuse-write",
                     "6",
                     "--ack-every",
                     "4",
                     "--drop-block",
                     "3,17,0",
                     "--refuse-upload",
                     "16777215",
                     "--silent-upload",
                     "--upload-loss",
                     "0.05",
                     "--upload-delay-ms",
                     "20",
                     "--upload-rate",
                     "40000",
                     "--upload-reorder",
                     "0.1",
                     "--upload-duplicate",
                     "0.02",
                     "--upload-service-us",
                     "1000000",
                     "--upload-buffer",
                     "3"},
                    &o, &error))
      << error;
  EXPECT_EQ(o.storeDir, "/tmp/s");
  EXPECT_TRUE(o.core.refuseWrite);
  EXPECT_EQ(o.core.refuseWriteReason, 6);
  EXPECT_EQ(o.core.ackEvery, 4u);
  EXPECT_EQ(o.core.dropBlocks, (std::vector<uint32_t>{3, 17, 0}));
  EXPECT_EQ(o.upload.refuseCode, 0xFFFFFFu);
  EXPECT_TRUE(o.upload.silent);
  // Each fault applies to both directions of the upload, and not to bootloader packets.
  for (const sim::LinkImpairment::Options* d : {&o.upload.in, &o.upload.out}) {
    EXPECT_EQ(d->loss, 0.05);
    EXPECT_EQ(d->delayNs, 20'000'000);
    EXPECT_EQ(d->rate, 40000u);
    EXPECT_EQ(d->reorder, 0.1);
    EXPECT_EQ(d->duplicate, 0.02);
  }
  EXPECT_EQ(o.core.loss, 0.0);
  EXPECT_EQ(o.upload.service.serviceNs, 1'000'000'000);
  EXPECT_EQ(o.upload.service.buffer, 3u);
  EXPECT_FALSE(o.upload.minimal);

  SimOptions minimal;
  ASSERT_TRUE(Parse({"--minimal-upload", "--upload-loss", "0.05"}, &minimal, &error)) << error;
  EXPECT_TRUE(minimal.upload.minimal);
  EXPECT_EQ(minimal.upload.in.loss, 0.05) << "combines with the faults";
}

TEST(WriteOptions, BadValuesAreRefused) {
  // The numbers 0 to 64 make 65 entries, each a valid block by itself, so only the length of the
  // list can be refused. The string must outlive cases, which holds a pointer into it.
  const std::string many = [] {
    std::string s = "0";
    for (int i = 1; i <= 64; ++i) s += "," + std::to_string(i);
    return s;
  }();
  // Many values lie one step outside a range: 256 for a byte, 16777216 for 24 bits, 1000001
  // against the accepted 1000000. The others are malformed: a missing or empty value, an empty
  // item in a list, a fraction, or a leading plus sign as in +4.
  const std::vector<std::vector<const char*>> cases = {
      {"--store"},
      {"--store", ""},
      {"--refuse-write", "256"},
      {"--refuse-write", "-1"},
      {"--ack-every", "0"},
      {"--ack-every", "256"},
      {"--drop-block", ""},
      {"--drop-block", "1,,2"},
      {"--drop-block", "1,"},
      {"--drop-block", "x"},
      {"--drop-block", "32769"},
      {"--drop-block", many.c_str()},
      {"--refuse-upload", "0"},
      {"--refuse-upload", "16777216"},
      {"--upload-loss", "1.5"},
      {"--upload-reorder", "-0.1"},
      {"--upload-duplicate"},
      {"--upload-delay-ms", "60001"},
      {"--upload-rate", "fast"},
      {"--upload-service-us", "1000001"},
      {"--upload-service-us", "-5"},
      {"--upload-service-us", "1.5"},
      {"--upload-service-us"},
      {"--upload-buffer", "0"},
      {"--upload-buffer", "65537"},
      {"--upload-buffer", "+4"},
  };
  for (const auto& args : cases) {
    // An option tested without its value has no args[1], so the size is checked before it is read.
    SCOPED_TRACE(args[0] + std::string(args.size() > 1 ? std::string(" ") + args[1] : ""));
    SimOptions o;
    std::string error;
    EXPECT_FALSE(Parse(args, &o, &error));
    // A refusal must also come with a message for the user.
    EXPECT_FALSE(error.empty());
  }
}

TEST(WriteOptions, HelpNamesEveryOption) {
  for (const char* name : {"--store", "--refuse-write", "--ack-every", "--drop-block", "--refuse-upload",
                           "--silent-upload", "--minimal-upload", "--upload-loss", "--upload-delay-ms", "--upload-rate",
                           "--upload-reorder", "--upload-duplicate", "--upload-service-us", "--upload-buffer"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(sim::SimHelp().find(std::string(name) + " "), std::string::npos);
  }
}

}  // namespace
