#include "engine/upload_sender.h"

#include "udpsend/kiv_protocol.h"
#include "udpsend/udp_sender.h"

namespace {

const char kSenderLogsDir[] = "d:\\";  // unused: the sender's log stays off

class UdpUploadSender : public UploadSender {
 public:
  UdpUploadSender(const UploadRequest& r, ferro::TIoPool* pool)
      : sender_(std::make_shared<UdpSend::Protocol::kiv::Protocol>(), r.address, r.port, r.id, r.file, kSenderLogsDir,
                r.speed, r.proceedTimeout, r.window, false, r.windowMax, pool) {}

  void Start() override { sender_.Start(); }
  uint32_t GetProgress() const override { return sender_.GetProgress(); }
  bool Finished() const override { return sender_.Finished(); }
  void Join() override { sender_.Join(); }
  bool IsSuccess() const override { return sender_.IsSuccess(); }
  uint32_t GetRemoteError() const override { return sender_.GetRemoteError(); }
  uint32_t GetOwnError() const override { return sender_.GetOwnError(); }
  std::string GetOwnErrorText() const override { return sender_.GetOwnErrorText(); }

 private:
  UdpSend::UdpSender sender_;
};

}  // namespace

std::unique_ptr<UploadSender> MakeUdpUploadSender(const UploadRequest& request) {
  return std::make_unique<UdpUploadSender>(request, nullptr);
}

UploadSenderFactory PooledUdpUploadSenders(ferro::TIoPool* pool) {
  return [pool](const UploadRequest& request) -> std::unique_ptr<UploadSender> {
    return std::make_unique<UdpUploadSender>(request, pool);
  };
}
