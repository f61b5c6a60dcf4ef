#include "engine/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "link_peers.h"

namespace {

using Lines = std::vector<std::string>;

// An empty expected list means that the engine takes the command without writing a line.
struct Case {
  const char* name;
  std::string command;
  Lines expected;
};

class CommandLines : public EngineFixture {};

// Every rejection a disconnected engine can give, through the real channels.
TEST_F(CommandLines, EachCommandGivesItsExactLine) {
  // The length decides which message comes back: "ERASE 8" has the right shape and a bad digit, so
  // it gets "Wrong command", while "ERASE 33" is one character too long and counts as unknown.
  // NETCONNECT echoes stop after the fourth space, or right after the word when there are fewer,
  // to keep a password out of the line.
  const Case cases[] = {
      {"three digits", "CONNECT123", {"Wrong command 'CONNECTXXXX': CONNECT123"}},
      {"non-digit", "CONNECT12a4", {"Wrong command 'CONNECTXXXX': CONNECT12a4"}},
      {"five digits", "CONNECT12345", {"Wrong command 'CONNECTXXXX': CONNECT12345"}},
      {"connect one more", "CONNECTX", {"Wrong command 'CONNECTXXXX': CONNECTX"}},
      {"net misplaced space", "NETCONNECT 0100a8c0 b80b 1204xabcdef", {"Wrong command 'CONNECT_NET': NETCONNECT"}},
      {"net bad hex",
       "NETCONNECT 0100a8cg b80b 1204 abcdef",
       {"Wrong command 'CONNECT_NET': NETCONNECT 0100a8cg b80b 1204 "}},
      {"net bad port hex",
       "NETCONNECT 0100a8c0 b8-b 1204 abcdef",
       {"Wrong command 'CONNECT_NET': NETCONNECT 0100a8c0 b8-b 1204 "}},
      {"erase 8", "ERASE 8", {"Wrong command 'ERASE X': ERASE 8"}},
      {"erase A", "ERASE A", {"Wrong command 'ERASE X': ERASE A"}},
      {"boot 9", "BOOT 9", {"Wrong command 'BOOT X': BOOT 9"}},
      {"netspeed 5", "NETSPEED 5", {"Wrong command 'NETSPEED X': NETSPEED 5"}},
      {"netspeed 0", "NETSPEED 0", {"Wrong command 'NETSPEED X': NETSPEED 0"}},
      {"netport 7", "NETPORT 7", {"Wrong command 'NETPORT X': NETPORT 7"}},
      {"netport 0", "NETPORT 0", {"Wrong command 'NETPORT X': NETPORT 0"}},
      {"lower case", "erase 3", {"Error: unknown command: \"erase 3\"!"}},
      {"two spaces", "ERASE  3", {"Error: unknown command: \"ERASE  3\"!"}},
      {"erase long", "ERASE 33", {"Error: unknown command: \"ERASE 33\"!"}},
      {"fwwrite bare", "FWWRITE ", {"Error: unknown command: \"FWWRITE \"!"}},
      {"empty", "", {"Error: unknown command: \"\"!"}},
      {"reset suffix", "RESETDSP1X", {"Error: unknown command: \"RESETDSP1X\"!"}},
      {"disconnect suffix", "DISCONNECTED", {"Error: unknown command: \"DISCONNECTED\"!"}},
      {"net five-char password",
       "NETCONNECT 0100a8c0 b80b 1204 abcde",
       {"Error: unknown command: \"NETCONNECT 0100a8c0 b80b 1204 \"!"}},
      {"net few spaces", "NETCONNECT secret", {"Error: unknown command: \"NETCONNECT\"!"}},
      {"net no space", "NETCONNECTsecret", {"Error: unknown command: \"NETCONNECT\"!"}},
      {"net after a blank",
       " NETCONNECT 0100a8c0 b80b 1204 abcdef",
       {"Error: unknown command: \" NETCONNECT 0100a8c0 b80b 1204 \"!"}},
      {"net lower case",
       "netconnect 0a00007f 1aa4 74a4 Zq7Wx9",
       {"Error: unknown command: \"netconnect 0a00007f 1aa4 74a4 \"!"}},
      {"net mixed case few spaces", "NetConnect Zq7Wx9", {"Error: unknown command: \"NetConnect\"!"}},
      {"reset disconnected", "RESETDSP1", {"Error: 'RESETDSP1' command in disconnected state!"}},
      {"erase disconnected", "ERASE 3", {"Error: 'ERASE X' command in disconnected state!"}},
      {"boot disconnected", "BOOT 7", {"Error: 'BOOT X' command in disconnected state!"}},
      {"disconnect idle", "DISCONNECT", {}},
      {"netspeed ok", "NETSPEED 2", {}},
      {"netport ok", "NETPORT 6", {}},
  };
  // All cases share one engine, so a case added here must not connect it or the "disconnected
  // state" lines below it would change.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Send(c.command);
    EXPECT_EQ(Step(), c.expected);
  }
  // The accepted commands write no line, so their effect can be seen only in these settings.
  EXPECT_EQ(engine.netSpeed(), 2);
  EXPECT_EQ(engine.netPort(), 6);
}

TEST_F(CommandLines, CommandsOfOneStepAreHandledInOrder) {
  Send("ERASE 8");
  Send("erase 3");
  Send("CONNECT123");
  // One step empties the whole queue instead of taking one message per call.
  EXPECT_EQ(Step(), (Lines{"Wrong command 'ERASE X': ERASE 8", "Error: unknown command: \"erase 3\"!",
                           "Wrong command 'CONNECTXXXX': CONNECT123"}));
}

TEST_F(CommandLines, OverlongMessageIsDroppedSilentlyAndTheNextOneHandled) {
  // The BOOT 9 queued behind it shows that the engine skips exactly one message and finds the
  // start of the next.
  Send(std::string(1100, 'A'));
  Send("BOOT 9");
  EXPECT_EQ(Step(), Lines{"Wrong command 'BOOT X': BOOT 9"});

  // 1024 characters is the longest command the engine reads; 1025 is dropped.
  Send(std::string(1024, 'B'));
  Send(std::string(1025, 'C'));
  Lines lines = Step();
  // Stops here if the count is wrong, since lines[0] is read below. Uncut, the line would have 25
  // + 1024 + 2 = 1051 characters.
  ASSERT_EQ(lines.size(), 1u);
  // The window's line buffer cuts the echoed command at 1023 bytes of text.
  EXPECT_EQ(lines[0].size(), LineReader::kLineBuffer - 1);
  // Searching from position 0 backwards makes rfind a prefix test. The B's tell that the answer
  // belongs to the 1024-character message, not to the longer one.
  EXPECT_EQ(lines[0].rfind("Error: unknown command: \"BBBB", 0), 0u);
}

TEST_F(CommandLines, CommandChannelTakesAMessageOf2051BytesButNotOneMore) {
  ferro::TByteRing* channel = engine.commandChannel();
  EXPECT_FALSE(PostText(channel, std::string(2051, 'x')));  // 2052 with its zero byte
  EXPECT_EQ(ferro::Count(channel), 0);
  EXPECT_TRUE(PostText(channel, std::string(2050, 'x')));
  EXPECT_EQ(ferro::FreeSpace(channel), 0);
  EXPECT_TRUE(Step().empty());  // too long for a command: dropped without a line
  EXPECT_EQ(ferro::Count(channel), 0);
}

TEST_F(CommandLines, UnterminatedBytesAreDroppedUpToTheNextZero) {
  ferro::TByteRing* channel = engine.commandChannel();
  // A message not complete in the channel when read is lost; the next one stands.
  const char partial[] = "ERASE";
  // The length 5 leaves out the array's own zero byte, so the channel holds text without an end.
  ASSERT_EQ(ferro::Write(channel, partial, 5), 5);
  EXPECT_TRUE(Step().empty());
  Send("BOOT 8");
  // Had the five bytes been kept, this message would have been read as "ERASEBOOT 8" and called
  // unknown.
  EXPECT_EQ(Step(), Lines{"Wrong command 'BOOT X': BOOT 8"});
}

// Once read, no command stays in the channel's memory: not the password of a
// NETCONNECT that opened a session, of one rejected, nor of a message too long
// to be a command; messages that wrap past the end of the data area included.
TEST_F(CommandLines, ReadCommandsLeaveNoPasswordInTheChannel) {
  ferro::TByteRing* channel = engine.commandChannel();
  // Points straight into the ring's storage, because bytes already read can no longer be reached
  // through the channel's functions.
  const uint8_t* data = reinterpret_cast<const uint8_t*>(channel) + channel->dataOffset;
  const std::string password = "Q7#zk9";
  // Looks for the first five characters only, as the rejected command below carries just those.
  // The explicit length lets the copy run past zero bytes.
  auto holdsPassword = [&] {
    const std::string memory(reinterpret_cast<const char*>(data), channel->capacity);
    return memory.find(password.substr(0, 5)) != std::string::npos;
  };

  Send(std::string(channel->capacity - 40, 'x'));  // dropped; moves the indices near the end
  Step();
  UdpPeer recorder;
  Send(NetConnectCommand(recorder.port(), FreeUdpPort(), password));
  Send(NetConnectCommand(recorder.port(), FreeUdpPort(), password.substr(0, 5)));
  // 1106 characters, over the 1024 limit, with the password at the very end.
  Send(std::string(1100, 'y') + password);
  // Proves that the search does find the password before the step, so that the negative check at
  // the end means something.
  ASSERT_TRUE(holdsPassword());
  Step();
  // Shows that the first NETCONNECT was really accepted, which the erasing check needs to cover
  // that path.
  EXPECT_TRUE(engine.IsConnected());
  EXPECT_EQ(ferro::Count(channel), 0);
  EXPECT_FALSE(holdsPassword());
}

TEST_F(CommandLines, FullOutputChannelLosesLinesWithoutOtherEffect) {
  ferro::TByteRing* out = engine.outputChannel();
  std::string filler(ferro::FreeSpace(out) - 1, 'f');
  ASSERT_TRUE(PostText(out, filler));
  Send("ERASE 9");
  Send("NETSPEED 3");
  Lines lines = Step();
  ASSERT_EQ(lines.size(), 1u);  // only the filler: the rejection line found no room
  EXPECT_EQ(engine.netSpeed(), 3);
  Send("ERASE 9");
  EXPECT_EQ(Step(), Lines{"Wrong command 'ERASE X': ERASE 9"});
}

TEST(CommandDecoding, NetConnectFieldsAreLittleEndianImages) {
  const std::string text = "NETCONNECT 0100a8c0 b80b 1204 abc123";
  Command c = DecodeCommand(text.data(), text.size());
  EXPECT_EQ(c.kind, CommandKind::NetConnect);
  EXPECT_TRUE(c.errorLine.empty());
  // The digits are the bytes in memory order: 01 00 a8 c0 read lowest first give 0xC0A80001. In
  // the same way b80b is 0x0BB8 = 3000 and 1204 is 0x0412 = 1042.
  EXPECT_EQ(c.address, 0xC0A80001u);  // 192.168.0.1
  EXPECT_EQ(c.remotePort, 3000);
  EXPECT_EQ(c.localPort, 1042);
  EXPECT_EQ(c.password, "abc123");

  const std::string upper = "NETCONNECT 0100A8C0 B80B 1204 abc123";
  EXPECT_EQ(DecodeCommand(upper.data(), upper.size()).address, 0xC0A80001u);
}

TEST(CommandDecoding, NumberedConnectTakesFourDigits) {
  const std::string text = "CONNECT0003";
  Command c = DecodeCommand(text.data(), text.size());
  EXPECT_EQ(c.kind, CommandKind::ConnectNumbered);
  EXPECT_EQ(c.number, 3u);
  // The length is passed apart from the text: 7 letters and 4 digits make 11.
  EXPECT_EQ(DecodeCommand("CONNECT9999", 11).number, 9999u);
  EXPECT_EQ(DecodeCommand("CONNECT", 7).kind, CommandKind::ConnectBare);
}

TEST(CommandDecoding, LogFormNeverCarriesThePassword) {
  struct LogCase {
    std::string command;
    std::string logged;
  } cases[] = {
      {"NETCONNECT 0100a8c0 b80b 1204 s3cret", "NETCONNECT 0100a8c0 b80b 1204 "},
      {"NETCONNECT 0100a8c0 b80b s3cret", "NETCONNECT"},
      {"NETCONNECT", "NETCONNECT"},
      {"NETCONNECTs3cret", "NETCONNECT"},
      // The word after other text, as a console line with a leading blank gives it.
      {" NETCONNECT 0100a8c0 b80b 1204 s3cret", " NETCONNECT 0100a8c0 b80b 1204 "},
      {"x y NETCONNECT 0100a8c0 b80b 1204 s3cret", "x y NETCONNECT 0100a8c0 b80b 1204 "},
      {"*8pQGNETCONNECT s3cret", "*8pQGNETCONNECT"},
      // The word in another letter case is still followed by the password.
      {"netconnect 0a00007f 1aa4 74a4 Zq7Wx9", "netconnect 0a00007f 1aa4 74a4 "},
      {"NetConnect 0a00007f 1aa4 Zq7Wx9", "NetConnect"},
      {"x netCONNECTZq7Wx9", "x netCONNECT"},
      {"ERASE 9", "ERASE 9"},
      // Misspelt words: the address fields still end what is shown.
      {"NETCONNEC 0100007f b80b 9415 123456", "NETCONNEC 0100007f b80b 9415 "},
      {" NET CONNECT 0100007f b80b 9415 123456", " NET CONNECT 0100007f b80b 9415 "},
      {"NETCONECT 0100007F B80B 9415 Zq7Wx9", "NETCONECT 0100007F B80B 9415 "},
      {"0100007f b80b 9415 123456", "0100007f b80b 9415 "},
      // Text without those fields is shown whole.
      {"NETCONNEC 0100007f b80b", "NETCONNEC 0100007f b80b"},
      {"FWWRITE /tmp/a b c", "FWWRITE /tmp/a b c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(CommandForLog(c.command.data(), c.command.size()), c.logged);
  }
}

}  // namespace
