// A stand-in for velcrest, the HTML application's host library. It writes
// every string and number Loader sets, in call order, into the journal file
// named by $VELCREST_TEST_JOURNAL. StartApp then runs the session named by
// $VELCREST_TEST_SESSION through the exports of the program that loaded it
// (found with dlsym, as the HTML application finds them) and writes each
// call's result and each callback with the thread it came on. Built in
// variants without CreateAppParams or without StartApp.
//
// It links nothing of the project: it knows Loader only through the public
// headers.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "tarnwick/Tarnwick.h"
#include "velcrest/VelcrestAbi.h"

namespace {

// Callbacks may arrive on threads other than the application's, so this lock covers the open,
// write and close of each journal line and keeps lines whole.
std::mutex g_journalLock;

// The file is opened for append and closed again for every line, so whatever was journaled before
// a crash is already out of the process. Without the variable, or when the file can't be opened,
// the line is dropped silently.
void Journal(const std::string& line) {
  const char* path = std::getenv("VELCREST_TEST_JOURNAL");
  if (!path) return;
  std::lock_guard<std::mutex> hold(g_journalLock);
  if (FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

// Null becomes "<null>", which keeps it apart from an empty string in the journal. Looking at
// text[1] stays within the string, because at worst it is the terminator. A surrogate without its
// partner isn't rejected; it goes through the three-byte branch like any other unit.
std::string Utf8(const char16_t* text) {
  std::string out;
  if (!text) return "<null>";
  for (; *text; ++text) {
    uint32_t c = *text;
    if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600, which then takes the four-byte branch.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
      // Moves onto the low half; the loop's own increment then steps past it.
      ++text;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // For U+00E9 the top bits give 0xC0 | 3 = 0xC3 and the next line gives 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// --- The parameter object ---

struct TestParams {
  // Must stay the first member: Release casts the base pointer it is given back to TestParams, and
  // CreateAppParams hands out the address of this member.
  VelcrestAppParams base;
  int references;
};

// The new count is copied to a local because params can't be read once it is deleted. The caller
// gets the references left, 0 when the object is gone.
uint32_t Release(VelcrestAppParams* self) {
  auto* params = reinterpret_cast<TestParams*>(self);
  Journal("release");
  const int left = --params->references;
  if (left == 0) delete params;
  return static_cast<uint32_t>(left);
}

int32_t SetString(VelcrestAppParams*, int32_t index, const char16_t* text) {
  Journal("string " + std::to_string(index) + " " + Utf8(text));
  return 0;
}

// Fills its slot in the operations table, so that a call through it shows in the journal instead
// of jumping through a null pointer.
int32_t Unused(VelcrestAppParams*) {
  Journal("unused");
  return 0;
}

// The cast prints negative values as their bit pattern, so -1 is journaled as 0xFFFFFFFF.
int32_t SetNumber(VelcrestAppParams*, int32_t index, int32_t value) {
  Journal("number " + std::to_string(index) + " " + Hex(static_cast<uint32_t>(value)));
  return 0;
}

// The table is filled by position, so the order here must match the fields of
// VelcrestAppParamsOperations. The variant without CreateAppParams never refers to it, hence
// maybe_unused.
[[maybe_unused]] const VelcrestAppParamsOperations kOperations = {&Release, &SetString, &Unused, &SetNumber};

// --- The session ---

std::thread::id g_appThread;
// The client operation the application thread is in, or empty.
std::mutex g_callLock;
// Guarded by g_callLock, since the application thread changes it while a callback on another
// thread may be reading it through During.
std::string g_call;

std::string During() {
  std::lock_guard<std::mutex> hold(g_callLock);
  return g_call.empty() ? "none" : g_call;
}

// Names the running operation for the length of a scope. The destructor clears the name and
// doesn't bring back an earlier one, so these scopes must not be nested.
struct InCall {
  explicit InCall(const char* name) {
    std::lock_guard<std::mutex> hold(g_callLock);
    g_call = name;
  }
  ~InCall() {
    std::lock_guard<std::mutex> hold(g_callLock);
    g_call.clear();
  }
};

// A host of level 4 that writes each callback it gets.
class Host : public LoaderRpcClientSink5 {
 public:
  explicit Host(const char* name) : name_(name) {}

  // An unknown id returns false and leaves *out as it was.
  bool QueryInterface(LoaderRpcClientV2*, GUID id, void** out) override {
    const GUID* levels[] = {&IID_LoaderRpcClientSink, &IID_LoaderRpcClientSink2, &IID_LoaderRpcClientSink3,
                            &IID_LoaderRpcClientSink4, &IID_LoaderRpcClientSink5};
    for (const GUID* level : levels)
      if (tarnwick_ids::SameId(id, *level)) {
        *out = this;  // every level's interface starts at the same address here
        return true;
      }
    return false;
  }
  // Only journals the request; the password buffer is left as the caller prepared it.
  void GetPassword(LoaderRpcClientV2*, int32_t maximum, int32_t tries, char16_t*) override {
    Callback("GetPassword " + std::to_string(maximum) + " " + std::to_string(tries));
  }
  // The line holds the operation and then number 0 of each task: operation 4 with tasks 1 and 2
  // gives "UpdateTasks 4 1 2".
  void UpdateTasks(LoaderRpcClientV2*, LoaderRpcTaskSummary* tasks) override {
    std::string line = "UpdateTasks " + std::to_string(tasks->GetOperation());
    for (int32_t i = 0; i < tasks->GetTaskCount(); ++i) line += " " + std::to_string(tasks->GetTask(i)->GetInt(0));
    Callback(line);
  }
  void UpdateProgress(LoaderRpcClientV2*, LoaderRpcProgressUpdateDetails* progress) override {
    Callback("UpdateProgress " + std::to_string(progress->GetType()) + " " + std::to_string(progress->GetInt(0)));
  }
  void EnableCancel(LoaderRpcClientV2*, int32_t enable) override { Callback("EnableCancel " + std::to_string(enable)); }
  void GetProvisionOptions(LoaderRpcClientV2*, int32_t, int32_t, const uint8_t*, int32_t, bool,
                           LoaderRpcDeviceProvisionOptions*) override {
    Callback("GetProvisionOptions");
  }
  void PromotePendingKey(LoaderRpcClientV2*, int32_t, int32_t) override { Callback("PromotePendingKey"); }
  void SetProvisionStatus(LoaderRpcClientV2*, int32_t) override { Callback("SetProvisionStatus"); }
  void MessageBox(LoaderRpcClientV2*, const char16_t* title, const char16_t*, int32_t, int32_t*) override {
    Callback("MessageBox " + Utf8(title));
  }
  void PromptOverwriteFile(LoaderRpcClientV2*, const char16_t* name, const char16_t*, uint64_t, uint64_t, uint64_t,
                           uint64_t, int32_t*) override {
    Callback("PromptOverwriteFile " + Utf8(name));
  }
  void GetPasswordByType(LoaderRpcClientV2*, int32_t type, int32_t, int32_t, char16_t*) override {
    Callback("GetPasswordByType " + std::to_string(type));
  }
  void GetPasswordEx(LoaderRpcClientV2*, LoaderRpcPasswordRequest* request, char16_t*) override {
    Callback("GetPasswordEx " + std::to_string(request->GetInt(0)));
  }
  // Unlike the other callbacks, this one releases its argument, so the number has to be read
  // first.
  void HandleLoaderEvent(LoaderRpcClientV2*, LoaderRpcHandleLoaderEvent* event) override {
    Callback("HandleLoaderEvent " + std::to_string(event->GetInt(0)));
    event->Release();
  }

 private:
  // Adds the host's name, whether the callback came on the thread that entered StartApp, and the
  // operation under way, as in "cb h1 EnableCancel 1 thread=app during=ConnectDeviceEx".
  void Callback(const std::string& what) {
    const bool app = std::this_thread::get_id() == g_appThread;
    Journal(std::string("cb ") + name_ + " " + what + " thread=" + (app ? "app" : "other") + " during=" + During());
  }
  const char* name_;
};

template <class Function>
Function Export(const char* name) {
  // The lookup gives null when no loaded object exports the name, so callers check before calling.
  // The cast checks nothing: the type written at the call must match the export's real signature.
  return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

void Result(const std::string& what, int32_t result) { Journal("call " + what + " " + std::to_string(result)); }

// Connect, the summary, a second client in the first one's place, exit.
[[maybe_unused]] void DemoSession() {
  auto createEx = Export<LoaderRpcClientV2* (*)(LoaderRpcClientSink2*)>("CreateLoaderRpcClientEx");
  auto createSpec = Export<LoaderRpcConnectionSpec* (*)()>("CreateLoaderRpcConnectionSpec");
  auto createSummary = Export<LoaderRpcUpdateSummaryOptions* (*)()>("CreateLoaderRpcUpdateSummaryOptions");
  if (!createEx || !createSpec || !createSummary) {
    Journal("exports missing");
    return;
  }
  const char* pinText = std::getenv("VELCREST_TEST_PIN");
  // Base 0 accepts decimal, 0x-prefixed hexadecimal and 0-prefixed octal. An unset variable counts
  // as 0. Values above 0x7FFFFFFF become negative but keep their bits.
  const int32_t pin = static_cast<int32_t>(std::strtoul(pinText ? pinText : "0", nullptr, 0));
  // Both hosts are declared ahead of the clients that call them and live until the function
  // returns, after the last client is released.
  Host first("h1"), second("h2");
  LoaderRpcClientV2* client = createEx(&first);
  if (!client) {
    Journal("no client");
    return;
  }
  LoaderRpcConnectionSpec* spec = createSpec();
  spec->SetInt(2, pin);
  {
    InCall call("ConnectDeviceEx");
    // Starts as null so that a call that delivers no result can be told apart; the journal then
    // shows hardware 0x00000000 and nothing is released.
    LoaderRpcConnectionResult* result = nullptr;
    const int32_t code = client->ConnectDeviceEx(spec, &result);
    Journal("call ConnectDeviceEx " + std::to_string(code) + " hardware " +
            Hex(result ? static_cast<uint32_t>(result->GetInt(0)) : 0));
    if (result) result->Release();
  }
  {
    InCall call("GetUpdateSummary");
    LoaderRpcUpdateSummaryOptions* options = createSummary();
    LoaderRpcUpdateSummary* summary = nullptr;
    const int32_t code = client->GetUpdateSummary(options, &summary);
    Journal("call GetUpdateSummary " + std::to_string(code) + (summary ? " summary" : " none"));
    if (summary) summary->Release();
    options->Release();
  }
  // Created while the first client is still held, so the two overlap until the Release on the next
  // line.
  LoaderRpcClientV2* next = createEx(&second);
  client->Release();
  Journal("second client in place");
  {
    InCall call("DisconnectDevice");
    Result("DisconnectDevice", next->DisconnectDevice());
  }
  {
    InCall call("ConnectDevice");
    Result("ConnectDevice", next->ConnectDevice(spec));
  }
  {
    InCall call("Exit");
    Result("Exit", next->Exit());
  }
  // Released only now because both the first and the second client connect with this one
  // specification.
  spec->Release();
  next->Release();
}

// Runs when the library is unloaded or the process exits normally, so the journal shows when the
// host went away.
__attribute__((destructor)) void Unloaded() { Journal("unload"); }

}  // namespace

extern "C" {

#ifndef VELCREST_WITHOUT_CREATE
// The object starts with one reference, which belongs to the caller and ends with a call to
// Release through the operations table. C linkage and default visibility keep the plain name
// findable by dlsym.
__attribute__((visibility("default"))) VelcrestAppParams* CreateAppParams() {
  Journal("create");
  auto* params = new TestParams{{&kOperations}, 1};
  return &params->base;
}
#endif

#ifndef VELCREST_WITHOUT_START
// The parameter object is neither read nor released here. The result is 7 whatever the session
// did, even if DemoSession gave up early or no session was named.
__attribute__((visibility("default"))) int32_t StartApp(VelcrestAppParams*) {
  Journal("start");
  // Must be set before the session starts, or Callback would compare against an empty id and mark
  // every callback as "other".
  g_appThread = std::this_thread::get_id();
  const char* session = std::getenv("VELCREST_TEST_SESSION");
  if (session && std::strcmp(session, "demo") == 0) DemoSession();
  Journal("end");
  return 7;
}
#endif
}
