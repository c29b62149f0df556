// The test connector; PostwickFake.h documents its state and journal.
#include "PostwickFake.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "postwick/PostwickAbi.h"

#ifndef POSTWICK_FAKE_KIND
// The kind that GetKind reports unless the state has a "kind". The build can define another value
// to get a library of another kind from the same source.
#define POSTWICK_FAKE_KIND 1
#endif

// C linkage keeps the plain function name, so that it can be looked up by name in the loaded
// library. The visibility attribute exports it even when the library is built with hidden symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using nlohmann::json;

// As a signed number this is negative, so it counts as a failure for callers that test for
// non-zero and for those that test for less than zero.
constexpr int32_t kFailed = static_cast<int32_t>(0x80004005);  // a connector's failure code
// Apply starts from these and lets the state's "mailLimits" replace them by position.
constexpr uint32_t kDefaultLimits[POSTWICK_MAIL_LIMIT_COUNT] = {61440, 32768, 32768, 15360,
                                                               3145728, 5242880, 3145728};

// The kernel's thread id. Journal entries and the thread rule both use it, so a test can match one
// with the other.
uint32_t ThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text;
}

// The reverse of ToHex, but it takes digits of either case: "56fF" gives 0x56 and 0xFF. An odd
// length or another character throws, which Create turns into a null connector and
// PostwickFakeSetState into -1.
std::vector<uint8_t> FromHex(const std::string& text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex");
  };
  if (text.size() % 2 != 0) throw std::invalid_argument("odd hex");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>((nibble(text[i]) << 4) | nibble(text[i + 1])));
  }
  return bytes;
}

// An optional text of the state: absent and null give none.
std::optional<std::string> OptionalText(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  // A value that is not a string throws here, and the whole state is then refused.
  return it->get<std::string>();
}

// An empty string gives an empty vector, not nullopt, so a state can tell data that is present but
// empty from data that is absent.
std::optional<std::vector<uint8_t>> OptionalBytes(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return FromHex(it->get<std::string>());
}

// Takes the fallback for a null as well as for an absent key; json::value would try to convert the
// null and throw. A value of the wrong type still throws.
template <class T>
T ValueOr(const json& object, const char* key, T fallback) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  return it->get<T>();
}

class FakeConnector;

// Everything the library holds: the live connector, the journal and the
// lock that keeps calls from several threads apart.
struct Library {
  // Recursive, so that a thread already holding it can enter again without a deadlock.
  std::recursive_mutex lock;
  json journal = json::array();
  // Holds the text that PostwickFakeJournal returns, so that the pointer stays good after the
  // call.
  std::string journalText;
  // The connector that PostwickFakeSetState changes. Create sets it and Destroy clears it; the
  // caller of Create owns the object.
  FakeConnector* live = nullptr;
};

// Built at the first call, so it is ready no matter in what order other static objects are set up.
Library& TheLibrary() {
  static Library library;
  return library;
}

// Callers hold the library lock. The entry goes to the file before it is moved into the journal,
// and the file is opened and closed for each entry, so the lines are there for a reader even if
// the process ends early.
void Record(json entry) {
  Library& library = TheLibrary();
  if (const char* path = getenv("POSTWICK_FAKE_JOURNAL"); path != nullptr && *path != '\0') {
    std::ofstream out(path, std::ios::app);
    out << entry.dump() << '\n';
  }
  library.journal.push_back(std::move(entry));
}

// One key entry of the configuration. The getters return pointers into the object, so they last
// until the entry is replaced, cleared or dropped by a new state.
class FakeKey final : public PostwickKey {
 public:
  FakeKey(int32_t type, std::optional<std::string> name, std::vector<uint8_t> data)
      : type_(type), name_(std::move(name)), data_(std::move(data)) {}
  int32_t GetType() override;
  uint32_t GetLength() override;
  const char* GetName() override;
  const uint8_t* GetData() override;

  // Used for the snapshot that Save journals. It includes the key bytes, which SetKey leaves out
  // of its own entry.
  json ToJson() const {
    return json{{"type", type_}, {"name", name_ ? json(*name_) : json(nullptr)}, {"data", ToHex(data_)}};
  }

  // Must be set before a getter is called, since every getter goes through owner->Enter. The
  // connector owns this object indirectly, so the bare pointer does not outlive its target.
  FakeConnector* owner = nullptr;

 private:
  int32_t type_;
  std::optional<std::string> name_;
  std::vector<uint8_t> data_;
};

// The device part of the configuration. The setters change it in memory at once, and the next Save
// shows the new values in the journal.
class FakeDevice final : public PostwickDevice {
 public:
  bool GetPin(uint32_t* pin) override;
  int32_t SetDeviceType(int32_t deviceType) override;
  int32_t SetPin(uint32_t pin) override;
  int32_t GetDeviceType() override;

  json ToJson() const {
    json out{{"type", type}};
    // Without a PIN the field is left out, so it cannot be confused with a PIN of 0.
    if (pin) out["pin"] = *pin;
    return out;
  }

  FakeConnector* owner = nullptr;
  // Empty until the state or SetPin gives a PIN; GetPin returns false while it is empty.
  std::optional<uint32_t> pin;
  int32_t type = 0;
};

// The IT policy as the state describes it. Apply fills the fields and the getters only read them.
// The defaults make an empty "itPolicy" object a valid policy with number 0 and neither name nor
// data.
class FakePolicy final : public PostwickITPolicy {
 public:
  bool IsValid() override;
  bool HasDesktopPolicySet() override;
  const char* GetName() override;
  uint32_t GetNumber() override;
  bool GetDeviceData(const uint8_t** data, uint32_t* length) override;
  bool GetDesktopData(const uint8_t** data, uint32_t* length) override;
  bool GetRuleValue(const char* name, int32_t* value) override;

  FakeConnector* owner = nullptr;
  bool valid = true;
  bool hasDesktopPolicySet = false;
  std::optional<std::string> name;
  uint32_t number = 0;
  std::optional<std::vector<uint8_t>> deviceData;
  std::optional<std::vector<uint8_t>> desktopData;
  std::map<std::string, int32_t> rules;
};

// Keeps no answers of its own and looks each directive up in the connector's current state.
class FakeDirectives final : public PostwickDirectives {
 public:
  int32_t Load() override;
  bool GetDirective(int32_t number) override;

  FakeConnector* owner = nullptr;
};

// Answers from two places: parts with a structure, such as keys, routers and limits, are unpacked
// once by Apply, while texts, flags and plain numbers are read from the kept JSON at each call. A
// malformed structured part therefore fails when the state is set, and a plain value of the wrong
// type throws only when its getter runs.
class FakeConfiguration final : public PostwickConfiguration {
 public:
  int32_t Load() override;
  int32_t Save() override;
  PostwickDevice* GetDevice() override;
  bool GetEncryptionKind(int32_t* kind, uint32_t* keyLength) override;
  PostwickKey* GetKey(int32_t kind, int32_t entry) override;
  int32_t SetKey(int32_t kind, int32_t entry, const char* name, const uint8_t* data, uint32_t length) override;
  int32_t ClearKey(int32_t kind, int32_t entry) override;
  int32_t PromotePendingKey(int32_t kind) override;
  const char* GetMailServiceUID() override;
  const char* GetSourceName() override;
  int32_t GetITPolicy(PostwickITPolicy** policy) override;
  const char* GetRoutingText() override;
  bool UsesDesktopRedirector() override;
  const char* GetForwardingAddress() override;
  bool GetTag0FBytes(const uint8_t** data, uint32_t* length) override;
  bool OffersMobileData() override;
  bool OffersAddressLookup() override;
  uint32_t GetRouterCount() override;
  bool GetRouterHost(uint32_t index, const char** host) override;
  bool GetRouterPort(uint32_t index, const char** port) override;
  bool GetTagA1Bytes(uint32_t* length, const uint8_t** data) override;
  uint32_t GetUserIdentifier() override;
  const char* GetMailAddress() override;
  const char* GetAlternateMailAddress() override;
  bool GetExtraMailBytes(const uint8_t** data, uint32_t* length) override;
  bool GetServiceValue(int32_t index, uint8_t buffer[POSTWICK_SERVICE_VALUE_SIZE], uint32_t* length) override;
  bool GetFolderValue(uint8_t* value) override;
  bool GetSecondMailFlag() override;
  bool GetMailOptionFlag() override;
  bool GetThirdMailFlagSource() override;
  uint32_t GetMailLimit(int32_t index) override;
  bool OffersSynchronization() override;
  bool GetMobileData(uint32_t* length, const uint8_t** data) override;
  uint8_t GetCalendarFlags() override;
  uint16_t GetCalendarBaseFlags() override;
  const char* GetDataTemplate() override;
  uint32_t GetTemplateCount() override;
  const char* GetTemplate(uint32_t index) override;
  const char* GetCapabilities() override;
  const char* GetServerVersion() override;
  int32_t GetUserId() override;
  uint32_t GetMailStoreValueSize(const char* name) override;
  bool GetMailStoreValue(const char* name, uint8_t* buffer, uint32_t size) override;
  int32_t SetCapabilityData(const uint8_t* data, uint32_t length) override;
  int32_t ClearCapabilityData() override;

  json KeysJson() const;

  FakeConnector* owner = nullptr;
  json state = json::object();  // texts, flags and numbers read on demand
  // key kind (1, 2) and entry (0-2)
  std::array<std::array<std::unique_ptr<FakeKey>, 3>, 2> keys;
  std::unique_ptr<FakeDevice> device;
  std::unique_ptr<FakePolicy> policy;
  std::optional<std::vector<uint8_t>> tag0F, tagA1, extraMailBytes, mobileData, capabilityData;
  // Host and port are optional one by one, so a router can lack either and still be counted.
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> routers;
  // An empty entry stands for a null in the state and keeps the later values at their index.
  std::vector<std::optional<std::vector<uint8_t>>> serviceValues;
  std::vector<std::string> templates;
  std::map<std::string, std::vector<uint8_t>> mailStore;
  std::array<uint32_t, POSTWICK_MAIL_LIMIT_COUNT> limits{};
  // Texts handed out stay here until the next Load.
  std::map<std::string, std::optional<std::string>> texts;
};

// The object behind the connector interface. It holds the directives and the configuration as
// members, so pointers to them last until Destroy. Each interface call takes the library lock,
// passes through Enter and then gives the answer found in the state.
class FakeConnector final : public PostwickConnector {
 public:
  void Destroy() override;
  int32_t InitializeThread() override;
  int32_t UninitializeThread() override;
  int32_t GetKind() override;
  int32_t Logon(const char* profile, uint32_t flags) override;
  int32_t Logoff() override;
  int32_t GetConfiguration(PostwickConfiguration** configuration) override;
  int32_t GetDirectives(PostwickDirectives** directives) override;
  bool SupportsInterface(int32_t major, int32_t minor) override;
  bool IsConnected() override;
  bool IsInteractiveLogonRequired() override;
  bool CanLogonOnWorkerThread() override;
  int32_t ShowSettingsDialog(void* ownerWindow) override;

  // Takes a whole state; throws on a malformed one.
  void Apply(const json& state);

  // One call's bookkeeping: records it, throws when asked to, and tells
  // whether it must fail (asked to, or the thread rule).
  bool Enter(const char* name, json arguments, bool threadBound);
  // True from the first InitializeThread of the calling thread until it has made as many
  // UninitializeThread calls.
  bool ThreadReady() const { return initialised_.count(ThreadId()) != 0; }

  json state_ = json::object();
  FakeDirectives directives;
  FakeConfiguration configuration;

 private:
  std::multiset<uint32_t> initialised_;  // counted, as the connectors count them
};

// Holds the library lock for one call.
using Guard = std::lock_guard<std::recursive_mutex>;

// Works in a fixed order: record, throw, delay, thread rule, fail list. The journal thus also
// shows calls that go on to throw or fail. A false result tells the caller to return its own
// failure value, which is an error code, null, 0 or false depending on the method.
bool FakeConnector::Enter(const char* name, json arguments, bool threadBound) {
  json entry = std::move(arguments);
  // Calls without arguments pass {}, which arrives as a JSON null and must become an object before
  // the fields are added.
  if (!entry.is_object()) entry = json::object();
  entry["call"] = name;
  entry["thread"] = ThreadId();
  Record(entry);
  // "throw" names one method by its full name, such as "Connector.Logon", whereas "fail" below is
  // a list of such names.
  if (state_.value("throw", std::string()) == name) {
    throw std::runtime_error(std::string("postwick fake: ") + name + " throws");
  }
  // "delay" maps method names to milliseconds. The caller holds the library lock during the sleep,
  // so calls from other threads wait as well.
  auto delays = state_.find("delay");
  if (delays != state_.end() && delays->is_object() && delays->contains(name))
    std::this_thread::sleep_for(std::chrono::milliseconds((*delays)[name].get<int64_t>()));
  // A thread-bound call fails on a thread without InitializeThread, whatever the fail list says.
  if (threadBound && !ThreadReady()) return false;
  auto fails = state_.find("fail");
  if (fails != state_.end()) {
    for (const auto& failing : *fails) {
      if (failing.get<std::string>() == name) return false;
    }
  }
  return true;
}

// Replaces the whole state: whatever the new one does not mention goes back to its default or to
// absent. The thread registrations in initialised_ are left as they are, so a test can change the
// state in mid-session. Keys, device and policy are built anew, and pointers to the old ones must
// not be used afterwards.
void FakeConnector::Apply(const json& state) {
  if (!state.is_object()) throw std::invalid_argument("state is not an object");
  state_ = state;
  const json config = state.value("configuration", json::object());
  FakeConfiguration& c = configuration;
  c.state = config;
  // Cleared first, so that a key missing from the new state does not survive from the old one.
  for (auto& kind : c.keys) {
    for (auto& entry : kind) entry.reset();
  }
  if (auto keys = config.find("keys"); keys != config.end()) {
    static const char* const kEntries[] = {"current", "pending", "previous"};
    // The state names the kinds "1" and "2" as text, while the array starts at 0. For example, a
    // "pending" key under "2" with data "00FF" ends up in keys[1][1] with two bytes, and with type
    // 2 unless it names a type itself.
    for (int kind = 1; kind <= 2; ++kind) {
      auto perKind = keys->find(std::to_string(kind));
      if (perKind == keys->end()) continue;
      for (int entry = 0; entry < 3; ++entry) {
        auto key = perKind->find(kEntries[entry]);
        if (key == perKind->end() || key->is_null()) continue;
        auto made = std::make_unique<FakeKey>(ValueOr<int32_t>(*key, "type", kind), OptionalText(*key, "name"),
                                              FromHex(ValueOr<std::string>(*key, "data", "")));
        made->owner = this;
        c.keys[kind - 1][entry] = std::move(made);
      }
    }
  }
  // With an absent or null "device" this stays empty, and GetDevice then returns null.
  c.device.reset();
  if (auto device = config.find("device"); device != config.end() && !device->is_null()) {
    c.device = std::make_unique<FakeDevice>();
    c.device->owner = this;
    if (auto pin = device->find("pin"); pin != device->end() && !pin->is_null()) c.device->pin = pin->get<uint32_t>();
    c.device->type = ValueOr<int32_t>(*device, "type", 0);
  }
  // With an absent or null "itPolicy" this stays empty, and GetITPolicy then fails; that is how a
  // state describes a server without a policy.
  c.policy.reset();
  if (auto policy = config.find("itPolicy"); policy != config.end() && !policy->is_null()) {
    c.policy = std::make_unique<FakePolicy>();
    FakePolicy& p = *c.policy;
    p.owner = this;
    p.valid = ValueOr<bool>(*policy, "valid", true);
    p.hasDesktopPolicySet = ValueOr<bool>(*policy, "hasDesktopPolicySet", false);
    p.name = OptionalText(*policy, "name");
    p.number = ValueOr<uint32_t>(*policy, "number", 0);
    p.deviceData = OptionalBytes(*policy, "deviceData");
    p.desktopData = OptionalBytes(*policy, "desktopData");
    if (auto rules = policy->find("rules"); rules != policy->end()) {
      for (auto& [name, value] : rules->items()) p.rules[name] = value.get<int32_t>();
    }
  }
  c.tag0F = OptionalBytes(config, "tag0F");
  c.tagA1 = OptionalBytes(config, "tagA1");
  c.extraMailBytes = OptionalBytes(config, "extraMailBytes");
  c.mobileData = OptionalBytes(config, "mobileData");
  c.capabilityData = OptionalBytes(config, "capabilityData");
  c.routers.clear();
  if (auto routers = config.find("routers"); routers != config.end()) {
    for (const auto& router : *routers) c.routers.emplace_back(OptionalText(router, "host"), OptionalText(router, "port"));
  }
  c.serviceValues.clear();
  if (auto values = config.find("serviceValues"); values != config.end()) {
    for (const auto& value : *values) {
      // A null still adds an entry, as the position in the list is the index that GetServiceValue
      // takes.
      if (value.is_null()) {
        c.serviceValues.emplace_back(std::nullopt);
      } else {
        c.serviceValues.emplace_back(FromHex(value.get<std::string>()));
      }
    }
  }
  c.templates = ValueOr<std::vector<std::string>>(config, "templates", {});
  c.mailStore.clear();
  if (auto store = config.find("mailStore"); store != config.end()) {
    for (auto& [name, value] : store->items()) c.mailStore[name] = FromHex(value.get<std::string>());
  }
  // The defaults go in first, so a short list changes only its leading entries: [100, 200] sets
  // limits 0 and 1 and leaves the rest. Entries beyond the array are ignored.
  for (size_t i = 0; i < c.limits.size(); ++i) c.limits[i] = kDefaultLimits[i];
  if (auto limits = config.find("mailLimits"); limits != config.end()) {
    for (size_t i = 0; i < c.limits.size() && i < limits->size(); ++i) c.limits[i] = (*limits)[i].get<uint32_t>();
  }
  // Ends the life of the texts handed out under the old state.
  c.texts.clear();
}

// ---- connector ---------------------------------------------------------------

void FakeConnector::Destroy() {
  Library& library = TheLibrary();
  {
    // The inner block gives the lock back before the object is deleted, and live is cleared while
    // the lock is still held, so PostwickFakeSetState cannot pick up a connector that is going
    // away.
    Guard guard(library.lock);
    // The result is ignored, so listing this call under "fail" does not keep the object alive.
    Enter("Connector.Destroy", {}, false);
    // A later Create may have made another connector the live one, and that one must stay.
    if (library.live == this) library.live = nullptr;
  }
  // Matches the allocation in Create, which handed the object over by release. No member may be
  // touched after this line.
  delete this;
}

int32_t FakeConnector::InitializeThread() {
  Guard guard(TheLibrary().lock);
  // Not thread-bound, as this is the call that makes a thread ready for the others.
  if (!Enter("Connector.InitializeThread", {}, false)) return kFailed;
  initialised_.insert(ThreadId());
  return 0;
}

int32_t FakeConnector::UninitializeThread() {
  Guard guard(TheLibrary().lock);
  if (!Enter("Connector.UninitializeThread", {}, true)) return kFailed;
  // Erasing through the iterator removes one registration. Erasing by value would remove all of
  // this thread's entries and break the counting.
  auto one = initialised_.find(ThreadId());
  if (one != initialised_.end()) initialised_.erase(one);
  return 0;
}

int32_t FakeConnector::GetKind() {
  Guard guard(TheLibrary().lock);
  if (!Enter("Connector.GetKind", {}, false)) return 0;
  return ValueOr<int32_t>(state_, "kind", POSTWICK_FAKE_KIND);
}

// A null profile is journalled as null, which keeps it apart from an empty name. The state's
// "logonResult" is returned unchanged, so a test can choose any code, for example 2.
int32_t FakeConnector::Logon(const char* profile, uint32_t flags) {
  Guard guard(TheLibrary().lock);
  if (!Enter("Connector.Logon", {{"profile", profile ? json(profile) : json(nullptr)}, {"flags", flags}}, true)) {
    return kFailed;
  }
  return ValueOr<int32_t>(state_, "logonResult", 0);
}

int32_t FakeConnector::Logoff() {
  Guard guard(TheLibrary().lock);
  return Enter("Connector.Logoff", {}, true) ? 0 : kFailed;
}

int32_t FakeConnector::GetConfiguration(PostwickConfiguration** out) {
  Guard guard(TheLibrary().lock);
  // Without a place for the result the call fails before Enter and leaves no trace in the journal.
  if (out == nullptr) return kFailed;
  *out = nullptr;
  // The output was set to null before this point, so a failed call never leaves an old pointer in
  // it.
  if (!Enter("Connector.GetConfiguration", {}, true)) return kFailed;
  *out = &configuration;
  return 0;
}

int32_t FakeConnector::GetDirectives(PostwickDirectives** out) {
  Guard guard(TheLibrary().lock);
  if (out == nullptr) return kFailed;
  *out = nullptr;
  // Follows the same order as GetConfiguration: null output first, then Enter, then the pointer to
  // the member.
  if (!Enter("Connector.GetDirectives", {}, true)) return kFailed;
  *out = &directives;
  return 0;
}

// Both numbers must match exactly; a lower minor version is not accepted either. Without an
// "interface" in the state the pair from the ABI header is the one supported.
bool FakeConnector::SupportsInterface(int32_t major, int32_t minor) {
  Guard guard(TheLibrary().lock);
  if (!Enter("Connector.SupportsInterface", {{"major", major}, {"minor", minor}}, false)) return false;
  const json wanted = state_.value("interface", json::array({POSTWICK_INTERFACE_MAJOR, POSTWICK_INTERFACE_MINOR}));
  return wanted.size() == 2 && wanted[0].get<int32_t>() == major && wanted[1].get<int32_t>() == minor;
}

bool FakeConnector::IsConnected() {
  Guard guard(TheLibrary().lock);
  // Enter stands first in the condition so that the call is journalled whatever the state answers.
  // The getters below are built the same way.
  return Enter("Connector.IsConnected", {}, false) && ValueOr<bool>(state_, "connected", true);
}

bool FakeConnector::IsInteractiveLogonRequired() {
  Guard guard(TheLibrary().lock);
  return Enter("Connector.IsInteractiveLogonRequired", {}, false) && ValueOr<bool>(state_, "interactive", false);
}

bool FakeConnector::CanLogonOnWorkerThread() {
  Guard guard(TheLibrary().lock);
  return Enter("Connector.CanLogonOnWorkerThread", {}, false) && ValueOr<bool>(state_, "workerThread", true);
}

int32_t FakeConnector::ShowSettingsDialog(void* ownerWindow) {
  Guard guard(TheLibrary().lock);
  // No dialog appears. The window handle is journalled as a number so that a test can compare it
  // with the one it passed.
  return Enter("Connector.ShowSettingsDialog", {{"owner", reinterpret_cast<uintptr_t>(ownerWindow)}}, true) ? 0
                                                                                                          : kFailed;
}

// ---- directives --------------------------------------------------------------

int32_t FakeDirectives::Load() {
  Guard guard(TheLibrary().lock);
  // Only journals the call; the directives are read from the state at each GetDirective.
  return owner->Enter("Directives.Load", {}, true) ? 0 : kFailed;
}

bool FakeDirectives::GetDirective(int32_t number) {
  Guard guard(TheLibrary().lock);
  if (!owner->Enter("Directives.GetDirective", {{"number", number}}, true)) return false;
  // Directives 4 and 5 are on when the state has no "directives". An object given there replaces
  // this default as a whole, so {"7": true} turns 4 and 5 off.
  const json all = owner->state_.value("directives", json{{"4", true}, {"5", true}});
  return ValueOr<bool>(all, std::to_string(number).c_str(), false);
}

// ---- keys, device, policy ----------------------------------------------------

int32_t FakeKey::GetType() {
  Guard guard(TheLibrary().lock);
  return owner->Enter("Key.GetType", {}, true) ? type_ : 0;
}

uint32_t FakeKey::GetLength() {
  Guard guard(TheLibrary().lock);
  return owner->Enter("Key.GetLength", {}, true) ? static_cast<uint32_t>(data_.size()) : 0;
}

const char* FakeKey::GetName() {
  Guard guard(TheLibrary().lock);
  // A key without a name gives null, not an empty text.
  if (!owner->Enter("Key.GetName", {}, true) || !name_) return nullptr;
  return name_->c_str();
}

const uint8_t* FakeKey::GetData() {
  Guard guard(TheLibrary().lock);
  // Empty data gives null, in line with a length of 0.
  if (!owner->Enter("Key.GetData", {}, true) || data_.empty()) return nullptr;
  return data_.data();
}

bool FakeDevice::GetPin(uint32_t* out) {
  Guard guard(TheLibrary().lock);
  // On false the output is left untouched, so callers must look at the result before they use the
  // PIN.
  if (!owner->Enter("Device.GetPin", {}, true) || !pin || out == nullptr) return false;
  *out = *pin;
  return true;
}

int32_t FakeDevice::SetDeviceType(int32_t deviceType) {
  Guard guard(TheLibrary().lock);
  if (!owner->Enter("Device.SetDeviceType", {{"type", deviceType}}, true)) return kFailed;
  // Changes the device in memory only; a test sees the new type in the device part of the next
  // Save entry.
  type = deviceType;
  return 0;
}

int32_t FakeDevice::SetPin(uint32_t value) {
  Guard guard(TheLibrary().lock);
  if (!owner->Enter("Device.SetPin", {{"pin", value}}, true)) return kFailed;
  pin = value;
  return 0;
}

int32_t FakeDevice::GetDeviceType() {
  Guard guard(TheLibrary().lock);
  return owner->Enter("Device.GetDeviceType", {}, true) ? type : 0;
}

bool FakePolicy::IsValid() {
  Guard guard(TheLibrary().lock);
  return owner->Enter("ITPolicy.IsValid", {}, true) && valid;
}

bool FakePolicy::HasDesktopPolicySet() {
  Guard guard(TheLibrary().lock);
  return owner->Enter("ITPolicy.HasDesktopPolicySet", {}, true) && hasDesktopPolicySet;
}

const char* FakePolicy::GetName() {
  Guard guard(TheLibrary().lock);
  if (!owner->Enter("ITPolicy.GetName", {}, true) || !name) return nullptr;
  // Points into the policy object, so it is good until a new state replaces the policy.
  return name->c_str();
}

uint32_t FakePolicy::GetNumber() {
  Guard guard(TheLibrary().lock);
  return owner->Enter("ITPolicy.GetNumber", {}, true) ? number : 0;
}

bool FakePolicy::GetDeviceData(const uint8_t** data, uint32_t* length) {
  Guard guard(TheLibrary().lock);
  // Data that is present but empty passes this test, and the call returns true with length 0.
  if (!owner->Enter("ITPolicy.GetDeviceData", {}, true) || !deviceData || data == nullptr || length == nullptr) {
    return false;
  }
  *data = deviceData->data();
  *length = static_cast<uint32_t>(deviceData->size());
  return true;
}

bool FakePolicy::GetDesktopData(const uint8_t** data, uint32_t* length) {
  Guard guard(TheLibrary().lock);
  if (!owner->Enter("ITPolicy.GetDesktopData", {}, true) || !desktopData || data == nullptr || length == nullptr) {
    return false;
  }
  *data = desktopData->data();
  *length = static_cast<uint32_t>(desktopData->size());
  return true;
}

bool FakePolicy::GetRuleValue(const char* ruleName, int32_t* value) {
  Guard guard(TheLibrary().lock);
  // JSON text cannot be built from a null character pointer, so a null name is turned into a JSON
  // null before it is journalled.
  const json name = ruleName ? json(ruleName) : json(nullptr);
  if (!owner->Enter("ITPolicy.GetRuleValue", {{"name", name}}, true) || ruleName == nullptr || value == nullptr) {
    return false;
  }
  // The name must match exactly, and a rule that the state does not list gives false with the
  // output untouched.
  auto it = rules.find(ruleName);
  if (it == rules.end()) return false;
  *value = it->second;
  return true;
}

// ---- configuration -----------------------------------------------------------

namespace {

// Shared by the getters that hand out a block of bytes. Absent bytes or a null output give false
// and write nothing. The pointer leads into the stored vector, so it must not be freed and lasts
// until that vector is replaced.
bool GiveBytes(const std::optional<std::vector<uint8_t>>& bytes, const uint8_t** data, uint32_t* length) {
  if (!bytes || data == nullptr || length == nullptr) return false;
  *data = bytes->data();
  *length = static_cast<uint32_t>(bytes->size());
  return true;
}

}  // namespace

// Writes every kind and entry, with null for an empty one, so that a Save entry also shows which
// keys have been removed.
json FakeConfiguration::KeysJson() const {
  static const char* const kEntries[] = {"current", "pending", "previous"};
  json out = json::object();
  for (int kind = 0; kind < 2; ++kind) {
    json perKind = json::object();
    for (int entry = 0; entry < 3; ++entry) {
      perKind[kEntries[entry]] = keys[kind][entry] ? keys[kind][entry]->ToJson() : json(nullptr);
    }
    out[std::to_string(kind + 1)] = perKind;
  }
  return out;
}

int32_t FakeConfiguration::Load() {
  Guard guard(TheLibrary().lock);
  // Reads nothing anew: changes made by the setters stay in place, since only Apply replaces the
  // data.
  return owner->Enter("Configuration.Load", {}, true) ? 0 : kFailed;
}

int32_t FakeConfiguration::Save() {
  Guard guard(TheLibrary().lock);
  // Taken before Enter so that it can go into the journal as the call's arguments. Even a Save
  // that is told to fail thus records what would have been saved.
  json snapshot{{"keys", KeysJson()},
                {"device", device ? device->ToJson() : json(nullptr)},
                {"capabilityData", capabilityData ? json(ToHex(*capabilityData)) : json(nullptr)}};
  return owner->Enter("Configuration.Save", snapshot, true) ? 0 : kFailed;
}

PostwickDevice* FakeConfiguration::GetDevice() {
  Guard guard(TheLibrary().lock);
  // The configuration keeps ownership of the device; null means failure or no device in the state.
  return owner->Enter("Configuration.GetDevice", {}, true) ? device.get() : nullptr;
}

bool FakeConfiguration::GetEncryptionKind(int32_t* kind, uint32_t* keyLength) {
  Guard guard(TheLibrary().lock);
  if (!owner->Enter("Configuration.GetEncryptionKind", {}, true) || kind == nullptr || keyLength == nullptr) {
    return false;
  }
  *kind = ValueOr<int32_t>(state, "encryptionKind", 1);
  *keyLength = ValueOr<uint32_t>(state, "keyLength", 16);
  return true;
}

PostwickKey* FakeConfiguration::GetKey(int32_t kind, int32_t entry) {
  Guard guard(TheLibrary().lock);
  if (!owner->Enter("Configuration.GetKey", {{"kind", kind}, {"entry", entry}}, true)) return nullptr;
  // Kinds run from 1 to 2 and entries from 0 to 2. The check comes after Enter, so calls outside
  // these ranges are journalled too. An empty entry also gives null.
  if (kind < 1 || kind > 2 || entry < 0 || entry > 2) return nullptr;
  return keys[kind - 1][entry].get();
}

int32_t FakeConfiguration::SetKey(int32_t kind, int32_t entry, const char* name, const uint8_t* data,
                                  uint32_t length) {
  Guard guard(TheLibrary().lock);
  // The key bytes are not journalled here; a Save records the entries.
  json arguments{{"kind", kind}, {"entry", entry}, {"name", name ? json(name) : json(nullptr)}, {"length", length}};
  if (!owner->Enter("Configuration.SetKey", arguments, true)) return kFailed;
  // Null data is accepted with length 0, which stores an empty key; with any other length there
  // would be nothing to copy from.
  if (kind < 1 || kind > 2 || entry < 0 || entry > 2 || (data == nullptr && length != 0)) return kFailed;
  // The key copies name and bytes, so the caller's buffers can go after the call. Its type is
  // taken from the kind.
  auto key = std::make_unique<FakeKey>(kind, name ? std::optional<std::string>(name) : std::nullopt,
                                       std::vector<uint8_t>(data, data + length));
  key->owner = owner;
  // Destroys the key that was there before, along with any pointer GetKey gave out for it.
  keys[kind - 1][entry] = std::move(key);
  return 0;
}

int32_t FakeConfiguration::ClearKey(int32_t kind, int32_t entry) {
  Guard guard(TheLibrary().lock);
  if (!owner->Enter("Configuration.ClearKey", {{"kind", kind}, {"entry", entry}}, true)) return kFailed;
  if (kind < 1 || kind > 2 || entry < 0 || entry > 2) return kFailed;
  // Clearing an entry that is already empty is no error and returns 0 as well.
  keys[kind - 1][entry].reset();
  return 0;
}

int32_t FakeConfiguration::PromotePendingKey(int32_t kind) {
  Guard guard(TheLibrary().lock);
  if (!owner->Enter("Configuration.PromotePendingKey", {{"kind", kind}}, true)) return kFailed;
  if (kind < 1 || kind > 2) return kFailed;
  auto& entries = keys[kind - 1];
  // Checked before anything moves, so a failed promotion leaves all three entries as they were.
  if (!entries[POSTWICK_KEY_PENDING]) return kFailed;
  // The current key must move away before the pending one takes its place. With A current, B
  // pending and C previous, the result is B current, A previous and no pending key, and C is
  // destroyed. Without a current key the previous entry ends up empty.
  entries[POSTWICK_KEY_PREVIOUS] = std::move(entries[POSTWICK_KEY_CURRENT]);
  entries[POSTWICK_KEY_CURRENT] = std::move(entries[POSTWICK_KEY_PENDING]);
  return 0;
}

// Defines a getter for one text of the state. #Method puts the method's name into the journal
// entry, and the same name works in the "fail", "throw" and "delay" settings. The text is stored
// in texts because the returned pointer has to outlive the call, and an absent or null text gives
// null.
#define FAKE_TEXT(Method, key)                                                      \
  const char* FakeConfiguration::Method() {                                         \
    Guard guard(TheLibrary().lock);                                                 \
    if (!owner->Enter("Configuration." #Method, {}, true)) return nullptr;          \
    auto& text = texts[key] = OptionalText(state, key);                             \
    return text ? text->c_str() : nullptr;                                          \
  }

FAKE_TEXT(GetMailServiceUID, "serviceUid")
FAKE_TEXT(GetSourceName, "sourceName")
FAKE_TEXT(GetRoutingText, "routingText")
FAKE_TEXT(GetForwardingAddress, "forwardingAddress")
FAKE_TEXT(GetMailAddress, "mailAddress")
FAKE_TEXT(GetAlternateMailAddress, "alternateMailAddress")
FAKE_TEXT(GetDataTemplate, "dataTemplate")
FAKE_TEXT(GetCapabilities, "capabilities")
FAKE_TEXT(GetServerVersion, "serverVersion")
#undef FAKE_TEXT

#define FAKE_FLAG(Method, key, fallback)                                            \
  bool FakeConfiguration::Method() {                                                \
    Guard guard(TheLibrary().lock);                                                 \
    return owner->Enter("Configuration." #Method, {}, true) &&                      \
           ValueOr<bool>(state, key, fallback);                                     \
  }

FAKE_FLAG(UsesDesktopRedirector, "usesDesktopRedirector", false)
FAKE_FLAG(OffersMobileData, "offersMobileData", false)
FAKE_FLAG(OffersAddressLookup, "offersAddressLookup", false)
FAKE_FLAG(GetSecondMailFlag, "secondMailFlag", false)
FAKE_FLAG(GetMailOptionFlag, "mailOptionFlag", false)
FAKE_FLAG(GetThirdMailFlagSource, "thirdMailFlagSource", true)
FAKE_FLAG(OffersSynchronization, "offersSynchronization", false)
#undef FAKE_FLAG

int32_t FakeConfiguration::GetITPolicy(PostwickITPolicy** out) {
  Guard guard(TheLibrary().lock);
  if (out == nullptr) return kFailed;
  *out = nullptr;
  // A state without a policy fails with the same code as a call told to fail, and the output is
  // null in both cases. Only the state tells the two apart.
  if (!owner->Enter("Configuration.GetITPolicy", {}, true) || !policy) return kFailed;
  *out = policy.get();
  return 0;
}

bool FakeConfiguration::GetTag0FBytes(const uint8_t** data, uint32_t* length) {
  Guard guard(TheLibrary().lock);
  return owner->Enter("Configuration.GetTag0FBytes", {}, true) && GiveBytes(tag0F, data, length);
}

uint32_t FakeConfiguration::GetRouterCount() {
  Guard guard(TheLibrary().lock);
  return owner->Enter("Configuration.GetRouterCount", {}, true) ? static_cast<uint32_t>(routers.size()) : 0;
}

bool FakeConfiguration::GetRouterHost(uint32_t index, const char** host) {
  Guard guard(TheLibrary().lock);
  if (!owner->Enter("Configuration.GetRouterHost", {{"index", index}}, true) || host == nullptr) return false;
  // A router may have a port but no host. The call then returns false although the index is below
  // the router count.
  if (index >= routers.size() || !routers[index].first) return false;
  *host = routers[index].first->c_str();
  return true;
}

bool FakeConfiguration::GetRouterPort(uint32_t index, const char** port) {
  Guard guard(TheLibrary().lock);
  if (!owner->Enter("Configuration.GetRouterPort", {{"index", index}}, true) || port == nullptr) return false;
  if (index >= routers.size() || !routers[index].second) return false;
  *port = routers[index].second->c_str();
  return true;
}

bool FakeConfiguration::GetTagA1Bytes(uint32_t* length, const uint8_t** data) {
  Guard guard(TheLibrary().lock);
  // This method takes the length first and the data second, the other way round from
  // GetTag0FBytes, so the arguments are swapped back for GiveBytes.
  return owner->Enter("Configuration.GetTagA1Bytes", {}, true) && GiveBytes(tagA1, data, length);
}

uint32_t FakeConfiguration::GetUserIdentifier() {
  Guard guard(TheLibrary().lock);
  return owner->Enter("Configuration.GetUserIdentifier", {}, true) ? ValueOr<uint32_t>(state, "userIdentifier", 0)
                                                                   : 0;
}

bool FakeConfiguration::GetExtraMailBytes(const uint8_t** data, uint32_t* length) {
  Guard guard(TheLibrary().lock);
  return owner->Enter("Configuration.GetExtraMailBytes", {}, true) && GiveBytes(extraMailBytes, data, length);
}

bool FakeConfiguration::GetServiceValue(int32_t index, uint8_t buffer[POSTWICK_SERVICE_VALUE_SIZE],
                                        uint32_t* length) {
  Guard guard(TheLibrary().lock);
  if (!owner->Enter("Configuration.GetServiceValue", {{"index", index}}, true) || buffer == nullptr ||
      length == nullptr) {
    return false;
  }
  // An index past the list and a null in the list give the same false, and buffer and length are
  // left untouched.
  if (index < 0 || static_cast<size_t>(index) >= serviceValues.size() || !serviceValues[index]) return false;
  const auto& value = *serviceValues[index];
  // A longer value is cut to the fixed buffer size, and the length tells how many bytes were
  // copied, not how long the stored value is.
  const size_t count = value.size() < POSTWICK_SERVICE_VALUE_SIZE ? value.size() : POSTWICK_SERVICE_VALUE_SIZE;
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (count != 0) std::memcpy(buffer, value.data(), count);
  *length = static_cast<uint32_t>(count);
  return true;
}

bool FakeConfiguration::GetFolderValue(uint8_t* value) {
  Guard guard(TheLibrary().lock);
  if (!owner->Enter("Configuration.GetFolderValue", {}, true) || value == nullptr) return false;
  auto it = state.find("folderValue");
  // There is no default here: a state without the value makes the call fail instead of giving 0.
  if (it == state.end() || it->is_null()) return false;
  *value = it->get<uint8_t>();
  return true;
}

uint32_t FakeConfiguration::GetMailLimit(int32_t index) {
  Guard guard(TheLibrary().lock);
  if (!owner->Enter("Configuration.GetMailLimit", {{"index", index}}, true)) return 0;
  // An index outside the array gives 0, the same as a call that fails.
  if (index < 0 || index >= POSTWICK_MAIL_LIMIT_COUNT) return 0;
  return limits[index];
}

bool FakeConfiguration::GetMobileData(uint32_t* length, const uint8_t** data) {
  Guard guard(TheLibrary().lock);
  // Length comes first here too, so the arguments are swapped for GiveBytes.
  return owner->Enter("Configuration.GetMobileData", {}, true) && GiveBytes(mobileData, data, length);
}

uint8_t FakeConfiguration::GetCalendarFlags() {
  Guard guard(TheLibrary().lock);
  return owner->Enter("Configuration.GetCalendarFlags", {}, true) ? ValueOr<uint8_t>(state, "calendarFlags", 0) : 0;
}

uint16_t FakeConfiguration::GetCalendarBaseFlags() {
  Guard guard(TheLibrary().lock);
  return owner->Enter("Configuration.GetCalendarBaseFlags", {}, true)
             ? ValueOr<uint16_t>(state, "calendarBaseFlags", 0)
             : 0;
}

uint32_t FakeConfiguration::GetTemplateCount() {
  Guard guard(TheLibrary().lock);
  return owner->Enter("Configuration.GetTemplateCount", {}, true) ? static_cast<uint32_t>(templates.size()) : 0;
}

const char* FakeConfiguration::GetTemplate(uint32_t index) {
  Guard guard(TheLibrary().lock);
  // The range check comes after Enter in the condition, so a read past the last template is
  // journalled before it gives null.
  if (!owner->Enter("Configuration.GetTemplate", {{"index", index}}, true) || index >= templates.size()) {
    return nullptr;
  }
  return templates[index].c_str();
}

int32_t FakeConfiguration::GetUserId() {
  Guard guard(TheLibrary().lock);
  return owner->Enter("Configuration.GetUserId", {}, true) ? ValueOr<int32_t>(state, "userId", 0) : 0;
}

uint32_t FakeConfiguration::GetMailStoreValueSize(const char* name) {
  Guard guard(TheLibrary().lock);
  const json arguments{{"name", name ? json(name) : json(nullptr)}};
  if (!owner->Enter("Configuration.GetMailStoreValueSize", arguments, true) || name == nullptr) return 0;
  auto it = mailStore.find(name);
  // Gives 0 for a missing value as well as for an empty one; GetMailStoreValue tells them apart by
  // returning true for the empty one.
  return it == mailStore.end() ? 0 : static_cast<uint32_t>(it->second.size());
}

bool FakeConfiguration::GetMailStoreValue(const char* name, uint8_t* buffer, uint32_t size) {
  Guard guard(TheLibrary().lock);
  const json arguments{{"name", name ? json(name) : json(nullptr)}, {"size", size}};
  if (!owner->Enter("Configuration.GetMailStoreValue", arguments, true) || name == nullptr) return false;
  auto it = mailStore.find(name);
  if (it == mailStore.end() || (buffer == nullptr && size != 0)) return false;
  // Copies no more than the buffer holds and leaves the rest of a larger buffer untouched. A
  // 10-byte value read with size 4 gives its first 4 bytes and still returns true, so the full
  // size has to come from GetMailStoreValueSize.
  const size_t count = it->second.size() < size ? it->second.size() : size;
  if (count != 0) std::memcpy(buffer, it->second.data(), count);
  return true;
}

int32_t FakeConfiguration::SetCapabilityData(const uint8_t* data, uint32_t length) {
  Guard guard(TheLibrary().lock);
  // Only the length is journalled here; the bytes appear in the next Save entry.
  if (!owner->Enter("Configuration.SetCapabilityData", {{"length", length}}, true)) return kFailed;
  if (data == nullptr && length != 0) return kFailed;
  // Length 0 stores data that is present but empty, which Save shows as an empty text. After
  // ClearCapabilityData it shows null instead.
  capabilityData = std::vector<uint8_t>(data, data + length);
  return 0;
}

int32_t FakeConfiguration::ClearCapabilityData() {
  Guard guard(TheLibrary().lock);
  if (!owner->Enter("Configuration.ClearCapabilityData", {}, true)) return kFailed;
  capabilityData.reset();
  return 0;
}

// Reads the state file; false when it cannot be read or parsed.
bool ReadState(json& state) {
  const char* path = getenv("POSTWICK_FAKE_STATE");
  // Without a path the state is an empty object, so the connector works with its defaults. A path
  // that is set but cannot be opened counts as a failure.
  if (path == nullptr || *path == '\0') {
    state = json::object();
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, bad JSON comes back as a discarded value. Valid JSON that is not
  // an object, such as a list, is refused in the next line.
  state = json::parse(text.str(), nullptr, false);
  return !state.is_discarded() && state.is_object();
}

}  // namespace

// The variant without "Create" exports the same function under another
// name, so that it lacks only that export.
#ifdef POSTWICK_FAKE_WITHOUT_CREATE
#define FAKE_CREATE_EXPORT PostwickFakeCreateUnderAnotherName
#else
// The name under which the loading side looks for the entry point.
#define FAKE_CREATE_EXPORT Create
#endif

// Makes a connector in three steps: read the state file, apply it, then pass through Enter. Each
// step can end in null. The caller owns the result and gives it back through Destroy.
FAKE_EXPORT PostwickConnector* FAKE_CREATE_EXPORT(const char* registryBasePath, void* resourceHandle, int32_t major,
                                      int32_t minor) {
  Library& library = TheLibrary();
  Guard guard(library.lock);
  // Built by hand because no connector exists yet whose Enter could record the call. It is used
  // for the two early failures, which are marked by a null "result".
  json entry{{"call", "Create"},
             {"thread", ThreadId()},
             {"registryBasePath", registryBasePath ? json(registryBasePath) : json(nullptr)},
             {"resourceHandle", reinterpret_cast<uintptr_t>(resourceHandle)},
             {"major", major},
             {"minor", minor}};
  json state;
  const bool readable = ReadState(state);
  if (!readable) {
    entry["result"] = nullptr;
    Record(entry);
    return nullptr;
  }
  // Held by a unique_ptr until the end, so the early returns free it.
  auto connector = std::make_unique<FakeConnector>();
  // Directives and configuration are members of the connector, so these back pointers stay good as
  // long as the members exist. They must be set before the connector is handed out, since the
  // members' methods call owner->Enter.
  connector->directives.owner = connector.get();
  connector->configuration.owner = connector.get();
  // Bad hex and JSON values of the wrong type both throw types derived from std::exception, so a
  // malformed state ends as a null connector.
  try {
    connector->Apply(state);
  } catch (const std::exception&) {
    entry["result"] = nullptr;
    Record(entry);
    return nullptr;
  }
  // Comes after Apply because Enter reads "throw", "delay" and "fail" from the applied state. It
  // records the call itself, so a successful Create appears once in the journal, and one listed
  // under "fail" has no "result" field.
  if (!connector->Enter("Create", {{"registryBasePath", entry["registryBasePath"]},
                                   {"resourceHandle", entry["resourceHandle"]},
                                   {"major", major},
                                   {"minor", minor}},
                        false)) {
    return nullptr;
  }
  // The newest connector becomes the live one, even if an earlier one has not been destroyed.
  library.live = connector.get();
  return connector.release();
}

FAKE_EXPORT const char* PostwickFakeJournal() {
  Library& library = TheLibrary();
  Guard guard(library.lock);
  // The text is kept in the library, so the returned pointer is good until the next call of this
  // function.
  library.journalText = library.journal.dump();
  return library.journalText.c_str();
}

FAKE_EXPORT int PostwickFakeSetState(const char* text) {
  Library& library = TheLibrary();
  Guard guard(library.lock);
  // A state can only be set while a connector is live; before Create or after Destroy the call
  // returns -1.
  if (text == nullptr || library.live == nullptr) return -1;
  json state = json::parse(text, nullptr, false);
  if (state.is_discarded() || !state.is_object()) return -1;
  try {
    // Acts on the existing object, so the caller's connector pointer and its thread registrations
    // stay valid under the new state.
    library.live->Apply(state);
  } catch (const std::exception&) {
    return -1;
  }
  return 0;
}

FAKE_EXPORT void PostwickFakeClearJournal() {
  Library& library = TheLibrary();
  Guard guard(library.lock);
  // Empties the journal in memory only; lines already written to the journal file stay there.
  library.journal = json::array();
}
