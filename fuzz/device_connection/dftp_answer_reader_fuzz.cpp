// Arbitrary bytes as the device's answer to a listing: the status line,
// header and body readers of the client, through a scripted transport.

#include <cstddef>
#include <cstdint>
#include <string>

#include "device_connection/file_access/client/DeviceFileAccessImpl.h"
#include "device_connection/file_access/ScriptedTransport.h"

namespace {

class Notify : public device_file_access_notify {
 public:
  bool password_required(const WCHAR*, uint32_t, uint32_t, WCHAR*) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Notify notify;
  const std::string answer(reinterpret_cast<const char*>(data), size);
  auto* client = static_cast<device_file_access_impl*>(create_device_file_access(&notify));
  auto* transport = new dftptest::ScriptedTransport(256, 256);
  device_file_timeouts timeouts;
  timeouts.client = 20;
  timeouts.list = 20;
  client->set_timeouts(timeouts);
  transport->onSend = [transport, answer](const std::string&) { transport->Deliver(answer); };
  if (client->connect_transport(transport) == 0) {
    device_file_object_list* list = nullptr;
    if (client->list_directory(u"/store", &list) == 0 && list) list->Release();
    // Whatever is left of the bytes reaches the connection thread too.
    client->disconnect();
  }
  client->Release();
  transport->Release();
  return 0;
}
