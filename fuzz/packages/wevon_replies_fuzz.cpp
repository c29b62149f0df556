// Arbitrary reply bytes through every reply parser of the web client, which
// also reach the reading of error responses.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "packages/WevonClient.h"
#include "platform/com/Apartment.h"

namespace {
void Quiet(const char*, int32_t, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    WevonClient::InitializeLoggingFacility(&Quiet);
    return win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED));
  }();
  if (!ready) return 0;
  const std::string reply(reinterpret_cast<const char*>(data), size);
  std::u16string text, message;
  std::string whole;
  std::vector<WevonBundleInfo> bundles;
  WevonClient::ParseWevonXML(reply, whole, message);
  WevonClient::ParseWevonVersionCheckXML(reply, text, message);
  WevonClient::ParseWevonResultCodeXML(reply, text, message);
  WevonClient::ParseWevonNotifCheckXML(reply, text, message);
  WevonClient::ParseWevonBundleInfoXML(reply, bundles, message);
  return 0;
}
