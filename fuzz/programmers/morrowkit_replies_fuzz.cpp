// Every reply decoder of the loader commands, fed frames (header and
// payload, as on the USB channel) cut from the input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSerialPort.h"
#include "programmers/morrowkit/MorrowkitCommands.h"
#include "programmers/morrowkit/MorrowkitLink.h"
#include "programmers/morrowkit/MorrowkitPort.h"

namespace {

// Puts the input in place of a device and runs the loader commands against it. AdoptPort installs
// the port that the commands then use, and a null port replaces it at the end. All reads draw on
// one position in the input, so each command starts where the one before stopped, and changing the
// order of calls changes which bytes reach which decoder.
class FuzzPort : public MorrowkitPort {
 public:
  FuzzPort(const uint8_t* data, size_t size) : MorrowkitPort(NoWaits()), data_(data), size_(size) {}
  bool Open(uint32_t, uint32_t) override { return true; }
  void Close(uint32_t) override {}
  bool Synchronise() override { return true; }
  bool Handshake() override { return true; }
  // The first 4999 writes succeed and later ones fail, which ends a command that would keep
  // sending.
  bool Write(const uint8_t*, uint32_t) override { return ++writes_ < 5000; }
  bool Read(uint8_t* buffer, uint32_t count) override {
    // A read is all or nothing: with 3 bytes left, a request for 4 fails and consumes none. at_
    // never passes size_, so the subtraction cannot wrap.
    if (size_ - at_ < count) return false;
    std::memcpy(buffer, data_ + at_, count);
    at_ += count;
    return true;
  }
  bool ReceiveFrame(MorrowkitFrameHeader* header, uint8_t* payload, uint32_t limit) override {
    uint8_t head[4];
    if (!Read(head, 4)) return false;
    *header = morrowkit::DecodeHeader(head);
    // The limit is tested before the payload is copied, which protects the caller's buffer. The
    // header stays consumed, so the next read starts at the refused payload.
    if (header->length > limit) {
      SendRefusal(morrowkit::kRefuseUnexpected);
      return false;
    }
    return header->length == 0 || Read(payload, header->length);
  }
  bool SendFrame(const MorrowkitFrameHeader& header, const uint8_t* payload) override {
    uint8_t head[4];
    morrowkit::EncodeHeader(header, head);
    return Write(head, 4) && (!payload || Write(payload, header.length));
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  int writes_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  morrowkit::AdoptPort(new FuzzPort(data, size));
  MorrowkitDeviceInfo info;
  loaderGetDeviceInfo(&info);
  MorrowkitModuleInfo module;
  loaderGetModuleInfo(1, &module, true);
  loaderGetModuleInfo(1, &module, false);
  char text[64];
  loaderGetEventLogEntry(0, text, sizeof text);
  loaderGetModuleDependencies(1, text, sizeof text);
  uint32_t count = 0;
  loaderGetEventLogSize(&count);
  uint16_t handles[300];
  loaderGetModuleHandles(handles, 300, &count);
  loaderGetModuleSiblings(1, handles, 5, &count);
  uint16_t handle = 0;
  char name[] = "app.cod";
  loaderGetModuleHandle(name, &handle);
  uint8_t metrics[256];
  loaderGetOSMetrics(metrics, sizeof metrics, &count);
  MorrowkitScreenInfo screen;
  std::vector<uint8_t> pixels(4096);
  loaderScreenDump("active", &screen, pixels.data(), static_cast<uint32_t>(pixels.size()), nullptr);
  loaderReadBlock(pixels.data(), 100, &count, nullptr);
  std::vector<uint8_t> bytes;
  // Returning false at 3000 bytes asks the download to stop.
  morrowkit::DownloadModule(1, &bytes, [](uint32_t, uint32_t done) { return done < 3000; });
  loaderGetModuleGroup(1, &bytes);
  uint8_t cod[3000] = {};
  morrowkit::UploadCod(cod, sizeof cod, false, sizeof cod, 0, nullptr);
  loaderActivateWAFs(3);
  loaderDeleteModule(1, true);
  morrowkit::AdoptPort(nullptr);
  return 0;
}
