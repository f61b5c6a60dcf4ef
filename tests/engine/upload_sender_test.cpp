// The network write with the upload's sender in the test's hands: what the
// writer gives its sender, and how it meets a sender that refuses to start,
// stalls, or ends in failure, without a receiver on the other side.
#include "engine/upload_sender.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine_lines.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/net_recorder_fixture.h"
#include "tests/kit/packets.h"

namespace {

using Lines = std::vector<std::string>;

// What the test makes the fake do, and what the fake saw. The engine's thread
// is the test's, so plain fields do.
struct Script {
  bool refuseStart = false;
  bool finished = false;
  uint32_t progress = 0;
  bool success = false;
  uint32_t remoteError = 0;
  uint32_t ownError = 0;
  std::string ownErrorText;

  std::vector<UploadRequest> requests;
  bool started = false;
  bool joined = false;
  int alive = 0;
  // Whether the file it was given still lay on disk when it went.
  bool fileLeftAtEnd = false;
};

class FakeSender : public UploadSender {
 public:
  FakeSender(std::shared_ptr<Script> script, std::string file) : script_(std::move(script)), file_(std::move(file)) {
    ++script_->alive;
  }
  ~FakeSender() override {
    --script_->alive;
    script_->fileLeftAtEnd = !fixtures::ReadAll(file_).empty();
  }
  void Start() override {
    if (script_->refuseStart) throw std::runtime_error("no socket");
    script_->started = true;
  }
  uint32_t GetProgress() const override { return script_->progress; }
  bool Finished() const override { return script_->finished; }
  void Join() override { script_->joined = true; }
  bool IsSuccess() const override { return script_->joined && script_->success; }
  uint32_t GetRemoteError() const override { return script_->remoteError; }
  uint32_t GetOwnError() const override { return script_->ownError; }
  std::string GetOwnErrorText() const override { return script_->ownErrorText; }

 private:
  std::shared_ptr<Script> script_;
  std::string file_;
};

class FakeUpload : public NetRecorderFixture {
 protected:
  FakeUpload() : FakeUpload(std::make_shared<Script>()) {}

  // "FWWRITE" of a good file of version 2.1.5 over the open session; its lines.
  Lines StartWrite() {
    path = folder.Write(
        "fw.tfw", fixtures::Concat(fixtures::HeaderOf(
                                       {{"SYSTEM", "DSP"}, {"PROGRAM", "Main"}, {"CRC", "1234"}, {"VRS", "02010005"}}),
                                   std::vector<uint8_t>(700, 0x5A)));
    local = Connect();
    // Logged in, with an empty list read: the session then stands through a
    // few progress periods (not the six of its pings) with no more from the
    // recorder.
    const Packets sent = Exchange(local, {0x80, 0x44, 1, 2, 3, 4});
    EXPECT_EQ(sent.size(), 2u);
    if (sent.size() == 2) Exchange(local, {0x80, 0x8A, 0x56, 0x00, sent[1][4], sent[1][5], sent[1][6]});
    Exchange(local, kit::ListHeader(7, 0));
    EXPECT_EQ(AdvanceAndStep(3001), (Lines{"Firmwares list successfully readed!", "@RENEW_LIST"}));
    Send("FWWRITE " + path);
    return Step();
  }

  std::shared_ptr<Script> script;
  fixtures::TempFolder folder;
  std::string path;
  uint16_t local = 0;

 private:
  explicit FakeUpload(std::shared_ptr<Script> s)
      : NetRecorderFixture(std::make_unique<ferro::TComPort>(),
                           std::make_unique<ferro::TUDPThread>(0, 8192, 65536, 65536),
                           [s](const UploadRequest& r) {
                             s->requests.push_back(r);
                             return std::make_unique<FakeSender>(s, r.file);
                           }),
        script(s) {}
};

TEST_F(FakeUpload, SenderIsGivenTheSessionsRecorderTheCopyAndTheWritersPace) {
  ASSERT_TRUE(engine.SetNetWindow(4096));
  StartWrite();
  ASSERT_EQ(script->requests.size(), 1u);
  const UploadRequest& r = script->requests[0];
  EXPECT_EQ(r.address, 0x7F000001u);
  EXPECT_EQ(r.port, recorder.port());
  EXPECT_EQ(r.id, std::string("\x05\x00\x01\x02", 4)) << "the version word, low byte first";
  EXPECT_NE(r.file, path) << "a copy of its own, never the user's file";
  EXPECT_EQ(fixtures::ReadAll(r.file).size(), fixtures::ReadAll(path).size());
  EXPECT_EQ(folder.List().size(), 2u);
  EXPECT_EQ(r.speed, 12000u);
  EXPECT_EQ(r.proceedTimeout, 3000u);
  EXPECT_EQ(r.window, 4096u);
  EXPECT_EQ(r.windowMax, 0u) << "a window that is set stays as it is";
  EXPECT_TRUE(script->started);
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).state, OutcomeState::kRunning);
}

TEST_F(FakeUpload, AnAutoWindowStartsAtTheDefaultAndMayGrowToTheLargest) {
  ASSERT_TRUE(engine.SetNetWindow(BootEngine::kAutoNetWindow));
  StartWrite();
  ASSERT_EQ(script->requests.size(), 1u);
  EXPECT_EQ(script->requests[0].window, BootEngine::kDefaultNetWindow);
  EXPECT_EQ(script->requests[0].windowMax, BootEngine::kMaxNetWindow);
}

TEST_F(FakeUpload, SenderThatCannotStartEndsTheWriteAndItsCopyGoesAfterIt) {
  script->refuseStart = true;
  const Lines lines = StartWrite();
  EXPECT_EQ(lines, (Lines{engine_lines::kTryLoadingPrefix + path + engine_lines::kTryLoadingEnd,
                          engine_lines::kSenderStartFailed, engine_lines::kEndFwWrite}));
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).state, OutcomeState::kFailed);
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).reason, OutcomeReason::kSenderError);
  EXPECT_EQ(script->alive, 0);
  EXPECT_TRUE(script->fileLeftAtEnd) << "the copy outlived its sender";
  EXPECT_EQ(folder.List(), (std::vector<std::string>{"fw.tfw"}));
}

TEST_F(FakeUpload, StalledSenderKeepsTheWriteGoingUntilItFailsWithItsOwnError) {
  StartWrite();
  script->progress = 40;
  // No deadline of the engine's ends an upload: its sender's own time-outs do.
  for (int tick = 0; tick < 2; ++tick) EXPECT_EQ(AdvanceAndStep(501), Lines{"@PROGRESS"}) << tick;
  EXPECT_EQ(engine.progress, 40u);
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).state, OutcomeState::kRunning);
  script->progress = 130;  // confirmations past the end: shown as 100
  AdvanceAndStep(501);
  EXPECT_EQ(engine.progress, 100u);
  EXPECT_FALSE(script->joined);

  script->finished = true;
  script->ownError = 7;
  script->ownErrorText = "no answer within the session period";
  EXPECT_EQ(AdvanceAndStep(501), (Lines{"@PROGRESS", engine_lines::kWriteFailed, engine_lines::kEndFwWrite}));
  EXPECT_TRUE(script->joined);
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).reason, OutcomeReason::kSenderError);
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).code, 7u);
  EXPECT_EQ(engine.uploadFailure().ownError, 7u);
  EXPECT_EQ(engine.uploadFailure().ownErrorText, "no answer within the session period");
  EXPECT_EQ(script->alive, 0);
  EXPECT_TRUE(script->fileLeftAtEnd) << "the copy outlived its sender";
  EXPECT_EQ(folder.List(), (std::vector<std::string>{"fw.tfw"}));
}

TEST_F(FakeUpload, ReceiversErrorIsTheOutcomesCodeAndASuccessAsksForTheList) {
  StartWrite();
  script->finished = true;
  script->remoteError = 3;
  AdvanceAndStep(501);
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).reason, OutcomeReason::kReceiverError);
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).code, 3u);

  *script = Script();
  Send("FWWRITE " + path);
  Step();
  recorder.Receive(60);  // what the session sent meanwhile
  script->finished = true;
  script->success = true;
  EXPECT_EQ(AdvanceAndStep(501), (Lines{"@PROGRESS", engine_lines::kWritten, "@PROGRESS", engine_lines::kEndFwWrite}));
  EXPECT_EQ(engine.progress, 100u);
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).state, OutcomeState::kSucceeded);
  bool listAsked = false;
  for (const Bytes& p : recorder.Receive(200)) listAsked = listAsked || p == Bytes{0x80, 0xC0};
  EXPECT_TRUE(listAsked) << "a fresh list after the write";
}

}  // namespace
