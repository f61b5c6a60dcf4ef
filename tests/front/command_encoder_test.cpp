// The command encoders read back by the engine's own decoder: every command a
// front end builds means to the engine exactly the values it was built from.
#include "engine/command_encoder.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <string>
#include <vector>

#include "engine/command.h"
#include "front/command_text.h"

namespace {

// Builds command texts with the encoders, decodes them and compares the resulting kind and values
// with the inputs. A round trip alone would miss a mistake made alike on both sides, so some tests
// also pin the exact text or the refusal line. The toolkit wrappers are held against the plain
// encoders and against bytes written out by hand. The tests share no state, only this helper,
// which passes the length explicitly.
Command Decode(const std::string& text) { return DecodeCommand(text.data(), text.size()); }

TEST(CommandEncoder, NumberedCommandsReadBackAcrossTheirRanges) {
  struct Case {
    // The pointer type selects the form of ConnectCommand that takes a number; the bare form is
    // tested separately.
    std::string (*encode)(unsigned);
    CommandKind kind;
    unsigned first, last;
  };
  // Both bounds are inclusive. NetSpeed and NetPort start at 1, and the refusal test below shows
  // speed 0 being turned down.
  const Case cases[] = {
      {EraseCommand, CommandKind::Erase, 0, 7},
      {BootCommand, CommandKind::Boot, 0, 7},
      {NetSpeedCommand, CommandKind::NetSpeed, 1, 4},
      {NetPortCommand, CommandKind::NetPort, 1, 6},
      {ConnectCommand, CommandKind::ConnectNumbered, 0, 9999},
  };
  for (const Case& c : cases) {
    for (unsigned n = c.first; n <= c.last; ++n) {
      const std::string text = c.encode(n);
      const Command decoded = Decode(text);
      SCOPED_TRACE(text);
      EXPECT_EQ(decoded.kind, c.kind);
      EXPECT_EQ(decoded.errorLine, "");
      EXPECT_EQ(decoded.number, n);
    }
  }
  // The connect number is padded to four digits with no blank before it, whereas the erase number
  // follows a blank unpadded.
  EXPECT_EQ(ConnectCommand(42), "CONNECT0042");
  EXPECT_EQ(EraseCommand(3), "ERASE 3");
}

// A value out of range is written as given, and the engine refuses it with its
// own line, as it would a typed command.
TEST(CommandEncoder, OutOfRangeValuesReachTheEnginesRefusal) {
  EXPECT_EQ(Decode(EraseCommand(8)).errorLine, "Wrong command 'ERASE X': ERASE 8");
  EXPECT_EQ(Decode(NetPortCommand(7)).errorLine, "Wrong command 'NETPORT X': NETPORT 7");
  EXPECT_EQ(Decode(NetSpeedCommand(0)).errorLine, "Wrong command 'NETSPEED X': NETSPEED 0");
  // Two digits do not get the range refusal that 8 gets: the decoder reports the whole command as
  // unknown.
  EXPECT_EQ(Decode(EraseCommand(15)).kind, CommandKind::Unknown);
}

TEST(CommandEncoder, WordsWithoutArguments) {
  EXPECT_EQ(Decode(ConnectCommand()).kind, CommandKind::ConnectBare);
  EXPECT_EQ(Decode(DisconnectCommand()).kind, CommandKind::Disconnect);
  EXPECT_EQ(Decode(ResetDsp1Command()).kind, CommandKind::ResetDsp1);
}

// 3000 is 0x0BB8 and becomes b80b; 1025 is 0x0401 and becomes 0104. The password follows
// unchanged.
TEST(CommandEncoder, NetConnectWritesLittleEndianHex) {
  // 127.0.0.1, port 3000, local port 1025: the bytes least significant first.
  EXPECT_EQ(NetConnectCommand(0x7F000001, 3000, 1025, "123456"), "NETCONNECT 0100007f b80b 0104 123456");
}

TEST(CommandEncoder, NetConnectReadsBackAtTheEdges) {
  struct Case {
    uint32_t address;
    uint16_t remote, local;
  };
  // All-zero and all-one values look the same in either byte order, so the uneven ones matter:
  // 33791 is 0x83FF and must be written ff83. Values with the top bit set would also expose a sign
  // extension.
  const Case cases[] = {
      {0, 0, 0},
      {0xFFFFFFFF, 0xFFFF, 0xFFFF},
      {0x7F000001, 3000, 1024},
      {0xC0A8010A, 1, 33791},
      {0x80000000, 0x8000, 0x00FF},
  };
  for (const Case& c : cases) {
    const std::string text = NetConnectCommand(c.address, c.remote, c.local, "abcdef");
    SCOPED_TRACE(text);
    const Command decoded = Decode(text);
    EXPECT_EQ(decoded.kind, CommandKind::NetConnect);
    EXPECT_EQ(decoded.errorLine, "");
    EXPECT_EQ(decoded.address, c.address);
    EXPECT_EQ(decoded.remotePort, c.remote);
    EXPECT_EQ(decoded.localPort, c.local);
    EXPECT_EQ(decoded.password, "abcdef");
  }
}

// Every byte a password may hold (no control characters), six at a time,
// blanks and hex digits included: the password field is taken as it stands.
TEST(CommandEncoder, NetConnectCarriesEveryAllowedPasswordCharacter) {
  std::string allowed;
  // The counter is an int because an unsigned char could never pass 0xFF and the loop would not
  // end. The range gives 223 characters without 0x7F; five blanks pad them to 228, which makes 38
  // full passwords.
  for (int c = 0x20; c <= 0xFF; ++c)
    if (c != 0x7F) allowed += static_cast<char>(c);
  while (allowed.size() % 6) allowed += ' ';
  for (size_t at = 0; at < allowed.size(); at += 6) {
    const std::string password = allowed.substr(at, 6);
    const Command decoded = Decode(NetConnectCommand(0x0A000001, 3000, 2000, password));
    ASSERT_EQ(decoded.kind, CommandKind::NetConnect) << at;
    EXPECT_EQ(decoded.errorLine, "") << at;
    EXPECT_EQ(decoded.password, password) << at;
  }
}

TEST(CommandEncoder, FwWritePathsUpToTheCommandLimit) {
  // The double blank must survive decoding, the escaped bytes are UTF-8 beyond ASCII, and the last
  // path has the greatest length allowed.
  const std::vector<std::string> paths = {
      "/tmp/a.tfw",
      "/home/user/my firmware/new  build.tfw",
      "/tmp/\xD0\xBF\xD1\x80\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB2\xD0\xBA\xD0\xB0.tfw",
      std::string(kMaxFwWritePath, 'p'),
  };
  for (const std::string& path : paths) {
    const std::string text = FwWriteCommand(path);
    const Command decoded = Decode(text);
    EXPECT_EQ(decoded.kind, CommandKind::FwWrite);
    EXPECT_EQ(decoded.path, path);
  }
  // The longest path fills the command limit exactly, so the two constants must change together
  // with the command's prefix.
  EXPECT_EQ(FwWriteCommand(std::string(kMaxFwWritePath, 'p')).size(), kMaxCommandLength);
}

TEST(CommandText, ToolkitTextsBecomeTheEnginesBytes) {
  const QString path = QStringLiteral("/tmp/прошивка.tfw");
  EXPECT_EQ(front::FwWriteCommandOf(path), FwWriteCommand(path.toUtf8().toStdString()));
  EXPECT_EQ(Decode(front::FwWriteCommandOf(path)).path,
            "/tmp/\xD0\xBF\xD1\x80\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB2\xD0\xBA\xD0\xB0.tfw");
  EXPECT_EQ(front::NetConnectCommandOf(0x7F000001, 3000, 1025, QByteArray("654321")),
            "NETCONNECT 0100007f b80b 0104 654321");
}

}  // namespace
