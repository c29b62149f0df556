/*
 * Serves one server callback by turning its method name into one call on the host's sink.
 * HandleLoaderRpcCallback looks the name up in kTable, bundles its arguments into a Callback and
 * runs the matching handler, whose bool becomes the answer. A handler rejects missing required
 * parameters before it calls the host, and writes results only after the sink has returned. Higher
 * sink levels are queried anew for each callback and not kept. The two password handlers share one
 * buffer per thread, which a PasswordBuffer clears on both sides of its use.
 */
#include "rpc/client/LoaderRpcCallbacks.h"

#include <iterator>
#include <memory>
#include <vector>

#include "platform/core/Wipe.h"
#include "rpc/core/values/LoaderRpcCallbackRecords.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"

using CTRPC::RpcPacket;

namespace {

// Callbacks on one thread come one at a time, so each thread has one
// buffer: no allocation per password, and nothing of it outlives the
// answer.
thread_local char16_t t_password[kLoaderRpcPasswordBufferSize];

// Zero-filled for the host; after the host, at most 255 characters count
// (terminated or not); wiped when the answer is written.
class PasswordBuffer {
 public:
  // Clearing first means that a sink which writes nothing answers with an empty password, not with
  // leftover text.
  PasswordBuffer() { platform::WipeBytes(t_password, sizeof(t_password)); }
  // Runs during unwinding too, so a sink that throws halfway through writing leaves no characters
  // behind.
  ~PasswordBuffer() { platform::WipeBytes(t_password, sizeof(t_password)); }
  // A copy would share t_password, and the first of the two to be destroyed would wipe the text
  // under the other.
  PasswordBuffer(const PasswordBuffer&) = delete;
  PasswordBuffer& operator=(const PasswordBuffer&) = delete;

  char16_t* Data() { return t_password; }
  void WriteAnswer(RpcPacket& results) {
    // A host may fill all 256 characters without a terminator; the forced zero at index 255 then
    // ends the text after 255 characters and keeps the string read inside the buffer.
    t_password[kLoaderRpcPasswordBufferSize - 1] = u'\0';
    results.SetResultString("password", t_password);
  }
};

// The arguments of one callback as the handlers see them. It owns nothing and holds references, so
// it must not outlive the HandleLoaderRpcCallback call that builds it.
struct Callback {
  LoaderRpcClientV2* client;
  LoaderRpcClientSink* sink;
  LoaderRpcClientSink2* host;
  const RpcPacket& params;
  RpcPacket& results;

  bool Int(const char* name, int32_t* out) const { return params.GetParamInt(name, out); }
  bool Text(const char* name, std::u16string* out) const { return params.GetParamString(name, out); }
  // The level arrives as a void pointer, so the compiler cannot check the pairing: Level must be
  // exactly the interface that id names.
  template <class Level>
  Level* At(const GUID& id) const {
    return static_cast<Level*>(QueryLoaderRpcSinkLevel(client, host, id));
  }
};

// A missing password_type leaves type at 0, which requires both counts. For any other type the
// test stops at its first half, so the counts are not read and reach the host as 0.
bool GetPassword(const Callback& call) {
  int32_t type = 0, maximum = 0, tries = 0;
  call.Int("password_type", &type);
  if (type == 0 && !(call.Int("max_attempts", &maximum) && call.Int("tries_left", &tries))) return false;
  PasswordBuffer password;
  if (auto* byType = call.At<LoaderRpcClientSink3>(IID_LoaderRpcClientSink3)) {
    byType->GetPasswordByType(call.client, type, maximum, tries, password.Data());
  } else {
    // Without level 2 the level-0 sink is asked instead; its method has no type argument, so the
    // type is dropped.
    if (!call.sink) return false;
    call.sink->GetPassword(call.client, maximum, tries, password.Data());
  }
  password.WriteAnswer(call.results);
  return true;
}

bool GetPasswordEx(const Callback& call) {
  int32_t value = 0;
  // Checks presence only: each value overwrites the one before, and the request object takes its
  // fields from the packet itself through FillFrom.
  for (const char* name : {"max_attempts", "tries_left", "device_pin", "connection_type"})
    if (!call.Int(name, &value)) return false;
  auto* level3 = call.At<LoaderRpcClientSink4>(IID_LoaderRpcClientSink4);
  if (!level3) return false;
  // Destroyed when the handler ends, even if the sink throws, so the host may use the pointer only
  // during the call.
  std::unique_ptr<CTRPC::LoaderRpcPasswordRequestImpl> request(new CTRPC::LoaderRpcPasswordRequestImpl);
  request->FillFrom(call.params);
  PasswordBuffer password;
  level3->GetPasswordEx(call.client, request.get(), password.Data());
  password.WriteAnswer(call.results);
  return true;
}

bool UpdateTasks(const Callback& call) {
  int32_t op = 0;
  if (!call.sink || !call.Int("task_summary:op", &op)) return false;
  CTRPC::LoaderRpcTaskSummaryImpl tasks;
  tasks.ReadParams(call.params);
  call.sink->UpdateTasks(call.client, &tasks);
  return true;
}

bool UpdateProgress(const Callback& call) {
  if (!call.sink) return false;
  CTRPC::LoaderRpcProgressUpdateDetailsImpl progress;
  // A return of 0 means that no usable progress was read, and the host is not called.
  if (progress.ReadParams(call.params) == 0) return false;
  call.sink->UpdateProgress(call.client, &progress);
  return true;
}

bool EnableCancel(const Callback& call) {
  int32_t enable = 0;
  if (!call.sink || !call.Int("enable", &enable)) return false;
  call.sink->EnableCancel(call.client, enable);
  return true;
}

// Two hexadecimal digits a byte; false for anything else (an odd length,
// a character that is no digit).
bool HexBytes(const std::u16string& text, std::vector<uint8_t>* bytes) {
  // Empty text passes this test and yields no bytes with a true answer.
  if (text.size() % 2 != 0) return false;
  auto digit = [](char16_t c) -> int {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  };
  bytes->clear();
  bytes->reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    // "0aFf" gives two bytes: 0 and 10 make 0x0a, 15 and 15 make 0xff. After a bad digit the pairs
    // before it are still in the vector, so callers must go by the return value.
    bytes->push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

bool GetProvisionOptions(const Callback& call) {
  int32_t pin = 0, version = 0, autoKey = 0;
  std::u16string capsText;
  std::vector<uint8_t> caps;
  // An empty device_caps is accepted; the host then gets length 0, and the data pointer may be
  // null.
  if (!call.sink || !call.Int("device_pin", &pin) || !call.Int("core_app_ver", &version) ||
      !call.Text("device_caps", &capsText) || !call.Int("auto_key_gen", &autoKey) || !HexBytes(capsText, &caps))
    return false;
  // Lives on the stack and is written to the results before it goes, so the host may fill it only
  // during the call. Only an auto_key_gen of exactly 1 is passed on as true.
  CTRPC::LoaderRpcDeviceProvisionOptionsImpl options;
  call.sink->GetProvisionOptions(call.client, pin, version, caps.data(), static_cast<int32_t>(caps.size()),
                                 autoKey == 1, &options);
  options.WriteResults(call.results, nullptr);
  return true;
}

bool PromotePendingKey(const Callback& call) {
  int32_t type = 0, pin = 0;
  if (!call.sink || !call.Int("ms_device_type", &type) || !call.Int("device_pin", &pin)) return false;
  call.sink->PromotePendingKey(call.client, type, pin);
  call.results.SetResultInt("key_pending", pin);
  return false;  // the server never reads this answer
}

bool SetProvisionStatus(const Callback& call) {
  int32_t status = 0;
  if (!call.sink || !call.Int("it_policy_status", &status)) return false;
  call.sink->SetProvisionStatus(call.client, status);
  return true;
}

bool MessageBoxCallback(const Callback& call) {
  std::u16string title, message;
  int32_t type = 0;
  if (!call.sink || !call.Text("msgbox_title", &title) || !call.Text("msgbox_msg", &message) ||
      !call.Int("msgbox_type", &type))
    return false;
  // Stays 0 in the reply if the sink sets no answer.
  int32_t answer = 0;
  call.sink->MessageBox(call.client, title.c_str(), message.c_str(), type, &answer);
  call.results.SetResultInt("msgbox_ret", answer);
  return true;
}

bool PromptOverwriteFile(const Callback& call) {
  std::u16string name, path;
  if (!call.Text("filename", &name) || !call.Text("path", &path)) return false;
  // High and low halves alternate, and the pairs stand in the order in which PromptOverwriteFile
  // takes the four values; reordering this list would swap times and sizes.
  static const char* const kHalves[8] = {"existing_time_high", "existing_time_low", "existing_size_high",
                                         "existing_size_low",  "new_time_high",     "new_time_low",
                                         "new_size_high",      "new_size_low"};
  uint64_t values[4] = {};
  for (int i = 0; i < 4; ++i) {
    int32_t high = 0, low = 0;
    if (!call.Int(kHalves[2 * i], &high) || !call.Int(kHalves[2 * i + 1], &low)) return false;
    // Each half passes through uint32_t because a negative low half would otherwise sign-extend
    // over the high one: high 1 and low -1 give 0x1FFFFFFFF.
    values[i] = uint64_t{static_cast<uint32_t>(high)} << 32 | static_cast<uint32_t>(low);
  }
  auto* level1 = call.At<LoaderRpcClientSink2>(IID_LoaderRpcClientSink2);
  if (!level1) return false;
  int32_t answer = 0;
  level1->PromptOverwriteFile(call.client, name.c_str(), path.c_str(), values[0], values[1], values[2], values[3],
                              &answer);
  call.results.SetResultInt("overwrite_ret", answer);
  return true;
}

bool HandleLoaderEvent(const Callback& call) {
  int32_t code = 0;
  if (!call.Int("event", &code)) return false;
  auto* level4 = call.At<LoaderRpcClientSink5>(IID_LoaderRpcClientSink5);
  if (!level4) return false;
  auto* event = new CTRPC::LoaderRpcHandleLoaderEventImpl;
  event->FillFrom(call.params);
  level4->HandleLoaderEvent(call.client, event);  // the host releases it
  return true;
}

struct Entry {
  const char16_t* name;
  bool (*handle)(const Callback&);
};

constexpr Entry kTable[] = {
    {u"get_password", GetPassword},
    {u"get_password_ex", GetPasswordEx},
    {u"update_tasks", UpdateTasks},
    {u"update_progress", UpdateProgress},
    {u"enable_cancel", EnableCancel},
    {u"get_provision_options", GetProvisionOptions},
    {u"set_provision_status", SetProvisionStatus},
    {u"message_box", MessageBoxCallback},
    {u"promote_pending_key", PromotePendingKey},
    {u"prompt_overwrite_file", PromptOverwriteFile},
    {u"handle_loader_event", HandleLoaderEvent},
};
// Compares counts only. A new callback needs an entry in both lists, spelled alike, because the
// lookup goes by name.
static_assert(std::size(kTable) == std::size(kLoaderRpcCallbackNames));

}  // namespace

void* QueryLoaderRpcSinkLevel(LoaderRpcClientV2* client, LoaderRpcClientSink2* host, const GUID& id) {
  if (!host) return nullptr;
  // Starts null so that a host which answers true without setting the pointer counts as lacking
  // the level.
  void* level = nullptr;
  // Exceptions stop here and not in HandleLoaderRpcCallback, so GetPassword can still fall back to
  // the level-0 sink when the query throws.
  try {
    if (!host->QueryInterface(client, id, &level)) return nullptr;
  } catch (...) {
    return nullptr;
  }
  return level;
}

bool HandleLoaderRpcCallback(LoaderRpcClientV2* client, LoaderRpcClientSink* sink, LoaderRpcClientSink2* host,
                             const std::u16string& method, const CTRPC::RpcParams& params,
                             CTRPC::RpcResults& results) {
  for (const Entry& entry : kTable) {
    if (method != entry.name) continue;
    try {
      return entry.handle(Callback{client, sink, host, params, results});
    } catch (...) {
      return false;  // a sink that throws has not handled the callback
    }
  }
  return false;
}
