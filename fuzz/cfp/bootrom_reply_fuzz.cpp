// The bootrom reply parser and the endpoint's handling of whatever a device
// answers: the input is split into the replies a scripted transport hands
// back, one per request, to a connect, a metrics read and an upload.
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "FuzzNotifier.h"
#include "cfp/bootrom/BootromFrames.h"
#include "cfp/bootrom/BootromInterface.h"
#include "cfp/transport/Transport.h"

namespace {

class ScriptTransport : public QOR_CFP::Transport {
 public:
  explicit ScriptTransport(std::deque<std::vector<uint8_t>> replies)
      : Transport(QOR_CFP::kTransportSerial), replies_(std::move(replies)) {}
  int Abort() override { return 0; }
  int Open(int, int) override { return 0; }
  int CloseChannel(bool) override { return 0; }
  int Close() override { return 0; }
  int SendFrame(const uint8_t*, int) override { return ++sent_ > 400 ? 1 : 0; }
  int ReceiveFrame(uint8_t* buffer, int* length, int capacity, int) override {
    if (replies_.empty()) return 1;  // ends every loop
    std::vector<uint8_t> next = std::move(replies_.front());
    replies_.pop_front();
    size_t n = next.size() < static_cast<size_t>(capacity) ? next.size() : static_cast<size_t>(capacity);
    if (n) std::memcpy(buffer, next.data(), n);
    *length = next.empty() ? -1 : static_cast<int>(next.size());
    return 0;
  }
  int DefaultTimeout(int, int) override { return 0; }
  int Purge(bool, int, int) override { return 0; }
  int MaxFrameSize() override { return 1024; }

 private:
  std::deque<std::vector<uint8_t>> replies_;
  int sent_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QOR_CFP::Bootrom::Reply reply;
  QOR_CFP::Bootrom::ParseReply(data, size, &reply);
  QOR_CFP::Bootrom::Request request;
  QOR_CFP::Bootrom::ParseRequest(data, size, &request);

  // Replies are separated by the two bytes 0xC0 0xDB.
  std::deque<std::vector<uint8_t>> replies(1);
  for (size_t i = 0; i < size; ++i) {
    if (i + 1 < size && data[i] == 0xC0 && data[i + 1] == 0xDB) {
      replies.emplace_back();
      ++i;
    } else {
      replies.back().push_back(data[i]);
    }
  }
  FuzzNotifier notifier;
  ScriptTransport transport(replies);
  QOR_CFP::BootromInterface bootrom(&transport, &notifier);
  if (bootrom.Connect(-1, -1, true, 0) == 0) {
    uint8_t metrics[476];
    bootrom.RetrieveBootromMetrics(metrics, sizeof metrics);
    std::vector<uint8_t> image(512, 0x5A);
    bootrom.UploadRamImage(image.data(), QOR_CFP::MemoryRegion(0x08000000u, 512u, false), true);
    bootrom.FreshnessSeal();
    bootrom.Exit();
  }
  return 0;
}
