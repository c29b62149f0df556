/*
 * Runs a plug-in library in a separate process behind the ordinary plug-in interface. Open starts
 * the host with one end of a socket pair and has it load the library. After that an operation
 * packs its arguments into a payload for Invoke, which waits for the reply and turns its leading
 * status into a PluginCall. Meanwhile the reader thread runs Serve for the plug-in's log, progress
 * and password messages. Objects cross as 64-bit numbers and listeners as small ids. Once dead_ is
 * set it stays set, and later calls fault at once.
 */
#include "programmers/licensee/HostedLicenseePlugin.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "foundation/files/PathHelpers.h"
#include "platform/process/ProcessSpawn.h"
#include "programmers/licensee/LicenseeExports.h"

using licensee_host::Message;
using licensee_host::PayloadReader;
using licensee_host::PayloadWriter;

namespace {

// Atomic because the limit may change while other threads start calls; Invoke reads it afresh for
// each request.
std::atomic<int64_t> g_idleLimitMs{10 * 60 * 1000};

bool IsExecutable(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

void SetLicenseeHostIdleLimit(std::chrono::milliseconds limit) { g_idleLimitMs.store(limit.count()); }

std::chrono::milliseconds LicenseeHostIdleLimit() { return std::chrono::milliseconds(g_idleLimitMs.load()); }

std::string FindLicenseeHostProgram() {
  const std::string own = GetProgramFolder();
  if (!own.empty() && IsExecutable(own + "/licensee-host")) return own + "/licensee-host";
  if (const char* list = std::getenv("LOADER_LIBRARY_PATH")) {
    std::string folders = list;
    size_t start = 0;
    // For "/a:/b" (size 5) the folders are cut at 0 to 2 and 3 to 5; with no further colon stop
    // becomes 5, start becomes 6 and the loop ends.
    while (start <= folders.size()) {
      size_t stop = folders.find(':', start);
      if (stop == std::string::npos) stop = folders.size();
      std::string folder = folders.substr(start, stop - start);
      // Empty and relative entries are passed over, so no entry is looked up from the current
      // directory.
      if (!folder.empty() && folder[0] == '/' && IsExecutable(folder + "/licensee-host"))
        return folder + "/licensee-host";
      start = stop + 1;
    }
  }
  return {};
}

std::unique_ptr<HostedLicenseePlugin> HostedLicenseePlugin::Open(const std::string& path, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return nullptr;
  };
  const std::string program = FindLicenseeHostProgram();
  if (program.empty()) return fail("the plug-in host licensee-host was not found");
  std::string folder;
  std::string file;
  SplitPath(path.c_str(), &folder, &file);
  if (folder.empty() || file.empty()) return fail("not a library path: " + path);

  int pair[2];
  // Close-on-exec keeps both ends out of other children this process starts; a stray copy would
  // hold the connection open after one side has gone.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail("no socket pair");
  // The host's end of the pair becomes its descriptor 3; it keeps the
  // program's standard streams.
  platform::ProcessStartRequest start;
  start.program = program;
  start.inheritStandardStreams = true;
  start.passedDescriptors = {{pair[1], 3}};
  std::unique_ptr<platform::ChildProcess> host = platform::ChildProcess::Start(start, nullptr);
  // The parent's copy of the host's end must go, or the host's exit would not show as end of
  // stream on pair[0].
  close(pair[1]);
  if (!host) {
    close(pair[0]);
    return fail("cannot start " + program);
  }
  // From here the plug-in object owns the process and the channel, so a failed load below ends the
  // host through the destructor.
  std::unique_ptr<HostedLicenseePlugin> plugin(new HostedLicenseePlugin(path, std::move(host), pair[0]));
  PayloadWriter request;
  request.Text(folder.c_str()).Text(file.c_str());
  Message reply;
  PayloadReader results(nullptr, 0);
  if (plugin->Invoke(licensee_host::kLoad, request.Data(), nullptr, &reply, &results) != PluginCall::kOk) {
    // When the host answered with a failure, results stands just past the status, where the error
    // code follows.
    uint32_t code = 0;
    results.U32(&code);
    return fail("the host cannot load " + path + " (error " + std::to_string(code) + ")");
  }
  return plugin;
}

HostedLicenseePlugin::HostedLicenseePlugin(std::string path, std::unique_ptr<platform::ChildProcess> host,
                                           int socket)
    : LicenseePlugin(std::move(path)), host_(std::move(host)) {
  // The thread starts in the body, not in the initializer list, since callbacksLock_ and
  // listeners_ are declared after reader_ and Serve needs them. The channel must exist before the
  // thread that runs it.
  channel_ = std::make_unique<LicenseeChannel>(socket, true, [this](Message& request) { Serve(request); });
  reader_ = std::thread([this] { channel_->Serve(true); });
}

HostedLicenseePlugin::~HostedLicenseePlugin() {
  // Closing the channel lets the reader's loop return, so join can finish before the members it
  // uses are destroyed. The plug-in must not be destroyed from a logger or listener callback, as
  // the reader thread cannot join itself.
  channel_->Close();
  reader_.join();
  // A moment to leave by itself once its channel closed, then the kill.
  if (host_->WaitForEnd(2000) != 1) host_->Kill();
  platform::ProcessEnd end;
  host_->Reap(true, &end);
}

// Runs on a caller's thread or, from Serve, on the reader itself, so it must not join the reader.
// dead_ is set first to turn new calls away while the host and channel go down.
void HostedLicenseePlugin::Kill() {
  dead_.store(true);
  host_->Kill();
  channel_->Close();
}

// Sends one request and sorts the outcome. Silence, a closed channel or a malformed status makes
// the plug-in dead, while kMissing or kFault reported by the host fails just this call and leaves
// the host running. A null function name skips Checked.
PluginCall HostedLicenseePlugin::Invoke(uint32_t kind, const std::vector<uint8_t>& payload, const char* function,
                                        Message* reply, PayloadReader* results) {
  auto checked = [&](PluginCall call) { return function ? Checked(call, function) : call; };
  if (dead_.load()) return checked(PluginCall::kFault);
  switch (channel_->Call(kind, payload, reply, LicenseeHostIdleLimit())) {
    case LicenseeChannel::CallResult::kReplied:
      break;
    case LicenseeChannel::CallResult::kClosed:
      dead_.store(true);
      return checked(PluginCall::kFault);
    case LicenseeChannel::CallResult::kTimedOut:
      Kill();
      return checked(PluginCall::kFault);
  }
  *results = PayloadReader(reply->payload);
  uint32_t status = 0;
  // A reply too short for a status, or with one above kStatusFault, breaks the protocol, so the
  // connection is given up.
  if (!results->U32(&status) || status > licensee_host::kStatusFault) {
    Kill();
    return checked(PluginCall::kFault);
  }
  if (status == licensee_host::kStatusMissing) return checked(PluginCall::kMissing);
  if (status == licensee_host::kStatusFault) return checked(PluginCall::kFault);
  return PluginCall::kOk;
}

PluginCall HostedLicenseePlugin::ObjectCall(uint32_t kind, PluginObject object, const char* function, Message* reply,
                                            PayloadReader* results) {
  PayloadWriter request;
  request.U64(object);
  return Invoke(kind, request.Data(), function, reply, results);
}

// Fetches one number about an object. T picks the width read from the reply: an 8-byte type uses
// U64, others U32. A failed call leaves *out at 0, so callers need the PluginCall to tell that
// from a true 0.
template <class T>
PluginCall HostedLicenseePlugin::NumberCall(uint32_t kind, PluginObject object, const char* function, T* out) {
  *out = 0;
  Message reply;
  PayloadReader results(nullptr, 0);
  PluginCall call = ObjectCall(kind, object, function, &reply, &results);
  if (call != PluginCall::kOk) return call;
  bool read;
  if constexpr (sizeof(T) == 8) {
    read = results.U64(out);
  } else {
    uint32_t value = 0;
    read = results.U32(&value);
    *out = static_cast<T>(value);
  }
  if (!read) {
    Kill();
    return Checked(PluginCall::kFault, function);
  }
  return PluginCall::kOk;
}

// Gives a listener the number that stands for it in messages. A known pointer keeps its id, so
// Detach sends the one Attach sent: listeners A, B, A get 1, 2, 1. A null listener gets an id as
// well, and Serve then treats it as absent.
uint32_t HostedLicenseePlugin::ListenerId(BuiltInDeviceProgrammerListener* listener) {
  std::lock_guard<std::mutex> hold(callbacksLock_);
  for (const auto& [id, known] : listeners_)
    if (known == listener) return id;
  const uint32_t id = nextListenerId_++;
  listeners_[id] = listener;
  return id;
}

// Handles one message from the plug-in, on the reader thread. A case that is done returns; break
// means the message could not be read and leads to the Kill at the end.
void HostedLicenseePlugin::Serve(Message& request) {
  PayloadReader in(request.payload);
  switch (request.kind) {
    case licensee_host::kLog: {
      std::string file, component, text;
      uint32_t line = 0, priority = 0;
      if (!in.Text(&file) || !in.U32(&line) || !in.Text(&component) || !in.U32(&priority) || !in.Text(&text)) break;
      BuiltInLogger* logger;
      {
        // The lock covers just the copying of the pointer. Held during Log, it would block other
        // threads in SetGlobalLogger and ListenerId for as long as the logger takes.
        std::lock_guard<std::mutex> hold(callbacksLock_);
        logger = logger_;
      }
      if (logger)
        logger->Log(file.c_str(), static_cast<int>(line), component.c_str(), static_cast<int>(priority), text.c_str());
      return;
    }
    case licensee_host::kProgress: {
      uint32_t id = 0, current = 0, total = 0;
      std::string text;
      if (!in.U32(&id) || !in.Text(&text) || !in.U32(&current) || !in.U32(&total)) break;
      BuiltInDeviceProgrammerListener* listener = nullptr;
      {
        std::lock_guard<std::mutex> hold(callbacksLock_);
        auto found = listeners_.find(id);
        if (found != listeners_.end()) listener = found->second;
      }
      // An id with no listener answers 0, the same as a listener that returns false. The answer
      // goes out either way, under the request's callId, so the host's call is not left waiting.
      bool goOn = listener &&
                  listener->OnProgress(text.c_str(), static_cast<int>(current), static_cast<int>(total));
      PayloadWriter answer;
      answer.U32(goOn ? 1 : 0);
      channel_->Send(licensee_host::kReply, request.callId, answer.Data());
      return;
    }
    case licensee_host::kPassword: {
      uint32_t id = 0, maximum = 0, left = 0;
      if (!in.U32(&id) || !in.U32(&maximum) || !in.U32(&left)) break;
      BuiltInDeviceProgrammerListener* listener = nullptr;
      {
        std::lock_guard<std::mutex> hold(callbacksLock_);
        auto found = listeners_.find(id);
        if (found != listeners_.end()) listener = found->second;
      }
      const char* password =
          listener ? listener->OnPasswordRequired(static_cast<int>(maximum), static_cast<int>(left)) : nullptr;
      PayloadWriter answer;
      // The leading flag tells no password from an empty one.
      answer.U32(password ? 1 : 0).Text(password);
      channel_->Send(licensee_host::kReply, request.callId, answer.Data());
      // Clears this copy of the password; it has to come after Send, which takes the same bytes.
      std::fill(answer.Data().begin(), answer.Data().end(), 0);
      return;
    }
    default:
      break;
  }
  // A message the protocol does not have, or one whose lengths overrun it.
  Kill();
}

PluginCall HostedLicenseePlugin::SetGlobalLogger(BuiltInLogger* logger) {
  {
    // The pointer stays in this process. It is stored before the host is told, because log
    // messages may arrive as soon as the host has set its logger.
    std::lock_guard<std::mutex> hold(callbacksLock_);
    logger_ = logger;
  }
  Message reply;
  PayloadReader results(nullptr, 0);
  return Invoke(licensee_host::kSetLogger, {}, nullptr, &reply, &results);
}

PluginCall HostedLicenseePlugin::GetDeviceProgrammer(PluginObject* programmer) {
  *programmer = 0;
  Message reply;
  PayloadReader results(nullptr, 0);
  PluginCall call = Invoke(licensee_host::kGetProgrammer, {}, LICENSEE_EXPORT_GET_PROGRAMMER, &reply, &results);
  if (call == PluginCall::kOk && !results.U64(programmer)) {
    Kill();
    return Checked(PluginCall::kFault, LICENSEE_EXPORT_GET_PROGRAMMER);
  }
  return call;
}

PluginCall HostedLicenseePlugin::ReleaseDeviceProgrammer(PluginObject programmer) {
  Message reply;
  PayloadReader results(nullptr, 0);
  return ObjectCall(licensee_host::kReleaseProgrammer, programmer, LICENSEE_EXPORT_RELEASE_PROGRAMMER, &reply,
                    &results);
}

PluginCall HostedLicenseePlugin::GetOSInfo(PluginObject* info) {
  *info = 0;
  Message reply;
  PayloadReader results(nullptr, 0);
  PluginCall call = Invoke(licensee_host::kGetOSInfo, {}, LICENSEE_EXPORT_GET_OS_INFO, &reply, &results);
  // An object number of 0 is handed on with kOk; BuiltInModuleLoader::Core::GetOSInfo takes it as
  // no object.
  if (call == PluginCall::kOk && !results.U64(info)) {
    Kill();
    return Checked(PluginCall::kFault, LICENSEE_EXPORT_GET_OS_INFO);
  }
  return call;
}

PluginCall HostedLicenseePlugin::ReleaseOSInfo(PluginObject info) {
  Message reply;
  PayloadReader results(nullptr, 0);
  return ObjectCall(licensee_host::kReleaseOSInfo, info, LICENSEE_EXPORT_RELEASE_OS_INFO, &reply, &results);
}

PluginCall HostedLicenseePlugin::Attach(PluginObject programmer, BuiltInDeviceProgrammerListener* listener) {
  PayloadWriter request;
  // ListenerId records the listener before the request leaves, so a callback during the attach
  // already finds it.
  request.U64(programmer).U32(ListenerId(listener));
  Message reply;
  PayloadReader results(nullptr, 0);
  return Invoke(licensee_host::kAttach, request.Data(), kOpAttach, &reply, &results);
}

PluginCall HostedLicenseePlugin::Detach(PluginObject programmer, BuiltInDeviceProgrammerListener* listener) {
  PayloadWriter request;
  request.U64(programmer).U32(ListenerId(listener));
  Message reply;
  PayloadReader results(nullptr, 0);
  return Invoke(licensee_host::kDetach, request.Data(), kOpDetach, &reply, &results);
}

PluginCall HostedLicenseePlugin::CheckOSImage(PluginObject programmer, const char* path, bool* suits) {
  *suits = false;
  PayloadWriter request;
  request.U64(programmer).Text(path);
  Message reply;
  PayloadReader results(nullptr, 0);
  PluginCall call = Invoke(licensee_host::kCheckOSImage, request.Data(), kOpCheckOSImage, &reply, &results);
  // Stays 0 when the call failed, which leaves *suits false; any nonzero answer counts as true.
  uint32_t answer = 0;
  if (call == PluginCall::kOk && !results.U32(&answer)) {
    Kill();
    return Checked(PluginCall::kFault, kOpCheckOSImage);
  }
  *suits = answer != 0;
  return call;
}

PluginCall HostedLicenseePlugin::ClaimsDevice(PluginObject programmer, const char16_t* deviceGuid, bool* claims) {
  *claims = false;
  PayloadWriter request;
  request.U64(programmer).Text16(deviceGuid);
  Message reply;
  PayloadReader results(nullptr, 0);
  PluginCall call = Invoke(licensee_host::kClaimsDevice, request.Data(), kOpClaimsDevice, &reply, &results);
  uint32_t answer = 0;
  if (call == PluginCall::kOk && !results.U32(&answer)) {
    Kill();
    return Checked(PluginCall::kFault, kOpClaimsDevice);
  }
  *claims = answer != 0;
  return call;
}

PluginCall HostedLicenseePlugin::GetIdentity(PluginObject programmer, BuiltInDeviceIdentity* identity) {
  Message reply;
  PayloadReader results(nullptr, 0);
  PluginCall call = ObjectCall(licensee_host::kGetIdentity, programmer, kOpGetIdentity, &reply, &results);
  if (call != PluginCall::kOk) return call;
  BuiltInDeviceIdentity got{};
  // Read into a local first, so *identity is untouched on failure. The struct travels as raw
  // bytes, which requires the same layout in the host and here.
  if (!results.Bytes(&got, sizeof got)) {
    Kill();
    return Checked(PluginCall::kFault, kOpGetIdentity);
  }
  std::memcpy(identity, &got, sizeof got);
  return call;
}

PluginCall HostedLicenseePlugin::LoadOS(PluginObject programmer, const char* path) {
  PayloadWriter request;
  request.U64(programmer).Text(path);
  Message reply;
  PayloadReader results(nullptr, 0);
  // Loading may outlast the idle limit as long as callbacks keep coming: with 10 minutes set, a
  // 25-minute load that reports progress each minute goes through.
  return Invoke(licensee_host::kLoadOS, request.Data(), kOpLoadOS, &reply, &results);
}

PluginCall HostedLicenseePlugin::SetImage(PluginObject info, const char* path) {
  PayloadWriter request;
  request.U64(info).Text(path);
  Message reply;
  PayloadReader results(nullptr, 0);
  return Invoke(licensee_host::kSetImage, request.Data(), kOpSetImage, &reply, &results);
}

PluginCall HostedLicenseePlugin::IsValid(PluginObject info, bool* valid) {
  uint32_t answer = 0;
  PluginCall call = NumberCall(licensee_host::kIsValid, info, kOpIsValid, &answer);
  *valid = answer != 0;
  return call;
}

PluginCall HostedLicenseePlugin::GetHardwareId(PluginObject info, uint32_t* hardwareId) {
  return NumberCall(licensee_host::kGetHardwareId, info, kOpGetHardwareId, hardwareId);
}

PluginCall HostedLicenseePlugin::GetImageSize(PluginObject info, uint32_t* size) {
  return NumberCall(licensee_host::kGetImageSize, info, kOpGetImageSize, size);
}

PluginCall HostedLicenseePlugin::GetKind5Value(PluginObject info, uint32_t* value) {
  return NumberCall(licensee_host::kGetKind5Value, info, kOpGetKind5Value, value);
}

PluginCall HostedLicenseePlugin::GetVersion(PluginObject info, uint64_t* version) {
  // Being 64 bits wide, the version takes the U64 branch of NumberCall.
  return NumberCall(licensee_host::kGetVersion, info, kOpGetVersion, version);
}
