// licensee-host: runs one licensee plug-in library for the program, so that
// a plug-in that crashes or hangs takes only this process down. The
// program starts it with its end of a socket pair as descriptor 3, asks it
// to load one library, then calls the exports and the objects by handle;
// the plug-in's logger and listener calls go back over the same socket.

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "licensee/LicenseePluginAbi.h"
#include "platform/core/LastError.h"
#include "platform/module/Library.h"
#include "programmers/licensee/LicenseeChannel.h"
#include "programmers/licensee/LicenseeHostProtocol.h"

using licensee_host::Message;
using licensee_host::PayloadReader;
using licensee_host::PayloadWriter;

namespace {

// Points at the channel on main's stack. The logger and listener proxies have no other way to the
// socket, so main sets it before the first request is served and plug-in code can run.
LicenseeChannel* g_channel = nullptr;

// Sends one callback and waits for its answer; false when the program is
// gone.
bool CallBack(uint32_t kind, const PayloadWriter& request, Message* reply) {
  return g_channel->Call(kind, request.Data(), reply, std::chrono::milliseconds(0)) ==
         LicenseeChannel::CallResult::kReplied;
}

// Log lines go out with Send and call id 0, not through CallBack, so the plug-in's thread does not
// wait for the program to answer each line.
class LoggerProxy final : public BuiltInLogger {
 public:
  void Log(const char* sourceFile, int line, const char* component, int priority, const char* message) override {
    PayloadWriter request;
    request.Text(sourceFile)
        .U32(static_cast<uint32_t>(line))
        .Text(component)
        .U32(static_cast<uint32_t>(priority))
        .Text(message);
    g_channel->Send(licensee_host::kLog, 0, request.Data());
  }
};

// Stands in for one listener of the program, which is known here by its id alone. The id goes
// first in each callback so that the program can tell which listener is meant.
class ListenerProxy final : public BuiltInDeviceProgrammerListener {
 public:
  explicit ListenerProxy(uint32_t id) : id_(id) {}
  ~ListenerProxy() { Wipe(); }

  // Returns false, which is also the program's "do not go on", when no reply comes or the reply is
  // too short to hold the answer. Signed counts travel as their 32-bit pattern, so -1 is sent as
  // 0xFFFFFFFF.
  bool OnProgress(const char* text, int current, int total) override {
    PayloadWriter request;
    request.U32(id_).Text(text).U32(static_cast<uint32_t>(current)).U32(static_cast<uint32_t>(total));
    Message reply;
    uint32_t goOn = 0;
    if (!CallBack(licensee_host::kProgress, request, &reply)) return false;
    PayloadReader answer(reply.payload);
    return answer.U32(&goOn) && goOn != 0;
  }

  // The returned pointer leads into password_, so it holds only until the next password call on
  // this listener. Null means that no reply came, that the reply was malformed or that no password
  // was given; an empty password marked as present comes back as an empty string instead.
  const char* OnPasswordRequired(int maximumAttempts, int attemptsLeft) override {
    PayloadWriter request;
    request.U32(id_).U32(static_cast<uint32_t>(maximumAttempts)).U32(static_cast<uint32_t>(attemptsLeft));
    Message reply;
    if (!CallBack(licensee_host::kPassword, request, &reply)) return nullptr;
    PayloadReader answer(reply.payload);
    uint32_t present = 0;
    // Taken only once the reply is here, so the lock is not held while the program waits for its
    // user.
    std::lock_guard<std::mutex> hold(lock_);
    // The old password is zeroed first, because the new text may be shorter or may move the string
    // to another buffer.
    Wipe();
    bool read = answer.U32(&present) && answer.Text(&password_);
    // The reply carries its own copy of the password. Zeroing it has to follow the two reads
    // above, which take their values from it.
    std::fill(reply.payload.begin(), reply.payload.end(), 0);
    return read && present ? password_.c_str() : nullptr;
  }

 private:
  // The volatile writes keep the compiler from dropping stores to characters that are cleared
  // right after. The loop runs before clear(), which would set the size to 0 and leave nothing to
  // overwrite.
  void Wipe() {
    volatile char* at = password_.data();
    for (size_t i = 0; i < password_.size(); ++i) at[i] = 0;
    password_.clear();
  }

  uint32_t id_;
  std::mutex lock_;
  std::string password_;
};

// Holds what outlives a single request: the one library, the handles the program may use and the
// listener proxies. Serve wraps Run, which does the work and reports failure by throwing Refusal.
class Host {
 public:
  void Serve(Message& request);

 private:
  // Null both before a library is loaded and when the library lacks the name, so callers answer
  // kStatusMissing in either case. Proc must match the export's real signature, since the cast
  // checks nothing.
  template <class Proc>
  Proc Export(const char* name) {
    return library_ ? reinterpret_cast<Proc>(win::GetProcAddress(library_, name)) : nullptr;
  }
  // A handle is the object's address as a 64-bit number. It is looked up among the live ones
  // before the cast, so a made-up or already released number gives null and is never dereferenced.
  // Reading it moves the reader on to the call's own arguments.
  BuiltInDeviceProgrammer* Programmer(PayloadReader& in) {
    uint64_t handle = 0;
    if (!in.U64(&handle) || !programmers_.count(handle)) return nullptr;
    return reinterpret_cast<BuiltInDeviceProgrammer*>(static_cast<uintptr_t>(handle));
  }
  BuiltInOSInfo* Info(PayloadReader& in) {
    uint64_t handle = 0;
    if (!in.U64(&handle) || !infos_.count(handle)) return nullptr;
    return reinterpret_cast<BuiltInOSInfo*>(static_cast<uintptr_t>(handle));
  }
  // The same id gives the same proxy, so detach passes the pointer that attach passed. Entries are
  // not removed, not even on detach, because the plug-in may still hold the pointer.
  ListenerProxy* Listener(uint32_t id) {
    auto& slot = listeners_[id];
    if (!slot) slot = std::make_unique<ListenerProxy>(id);
    return slot.get();
  }
  void Run(Message& request, PayloadReader& in, PayloadWriter& out);

  // Set once by kLoad and not replaced afterwards. A failed load leaves it null, so the program
  // may try again.
  HMODULE library_ = nullptr;
  LoggerProxy logger_;
  // Programmers and OS infos are kept in separate sets because the casts differ: a handle is
  // accepted only for the kind of object it was given out as.
  std::set<uint64_t> programmers_;
  std::set<uint64_t> infos_;
  std::map<uint32_t, std::unique_ptr<ListenerProxy>> listeners_;
};

// Null becomes 0, a value that is never put in either set, so a later call with handle 0 is
// refused.
uint64_t Handle(const void* pointer) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)); }

// Thrown for a request the host cannot run (a bad handle, a missing
// export): answered with that status.
struct Refusal {
  uint32_t status;
};

// Each request either returns with its results in out or throws. A case that cannot read its
// arguments breaks out of its switch and ends at a throw of kStatusFault.
void Host::Run(Message& request, PayloadReader& in, PayloadWriter& out) {
  switch (request.kind) {
    case licensee_host::kLoad: {
      std::string folder, file;
      if (!in.Text(&folder) || !in.Text(&file) || library_) throw Refusal{licensee_host::kStatusFault};
      library_ = platform::LoadLibraryFromFolder(folder, file.c_str());
      if (!library_) {
        // The error code is read straight after the failed load, before another call can replace
        // it. Serve sends it along despite the refusal.
        out.U32(win::GetLastError());
        throw Refusal{licensee_host::kStatusFault};
      }
      return;
    }
    case licensee_host::kSetLogger: {
      auto proc = Export<SetGlobalLoggerProc>(LICENSEE_EXPORT_SET_GLOBAL_LOGGER);
      if (!proc) throw Refusal{licensee_host::kStatusMissing};
      proc(&logger_);
      return;
    }
    case licensee_host::kGetProgrammer: {
      auto proc = Export<GetBuiltInDeviceProgrammerProc>(LICENSEE_EXPORT_GET_PROGRAMMER);
      if (!proc) throw Refusal{licensee_host::kStatusMissing};
      BuiltInDeviceProgrammer* programmer = proc();
      // A null programmer is not recorded but is still a normal answer, sent as handle 0. A
      // pointer given out twice is held once, so the first release ends the handle.
      if (programmer) programmers_.insert(Handle(programmer));
      out.U64(Handle(programmer));
      return;
    }
    case licensee_host::kReleaseProgrammer: {
      auto proc = Export<ReleaseBuiltInDeviceProgrammerProc>(LICENSEE_EXPORT_RELEASE_PROGRAMMER);
      if (!proc) throw Refusal{licensee_host::kStatusMissing};
      BuiltInDeviceProgrammer* programmer = Programmer(in);
      if (!programmer) throw Refusal{licensee_host::kStatusFault};
      // The handle is dropped before the plug-in frees the object, so it is already invalid even
      // if the release call throws.
      programmers_.erase(Handle(programmer));
      proc(programmer);
      return;
    }
    case licensee_host::kGetOSInfo: {
      auto proc = Export<GetBuiltInOSInfoProc>(LICENSEE_EXPORT_GET_OS_INFO);
      if (!proc) throw Refusal{licensee_host::kStatusMissing};
      BuiltInOSInfo* info = proc();
      if (info) infos_.insert(Handle(info));
      out.U64(Handle(info));
      return;
    }
    case licensee_host::kReleaseOSInfo: {
      auto proc = Export<ReleaseBuiltInOSInfoProc>(LICENSEE_EXPORT_RELEASE_OS_INFO);
      if (!proc) throw Refusal{licensee_host::kStatusMissing};
      BuiltInOSInfo* info = Info(in);
      if (!info) throw Refusal{licensee_host::kStatusFault};
      infos_.erase(Handle(info));
      proc(info);
      return;
    }
    default:
      break;
  }
  // The range test relies on the kinds of all programmer calls lying between kAttach and kLoadOS.
  // A new kind inside the range needs a case below, or it is refused.
  if (request.kind >= licensee_host::kAttach && request.kind <= licensee_host::kLoadOS) {
    BuiltInDeviceProgrammer* programmer = Programmer(in);
    if (!programmer) throw Refusal{licensee_host::kStatusFault};
    uint32_t id = 0;
    std::string text;
    std::u16string guid;
    switch (request.kind) {
      case licensee_host::kAttach:
        if (!in.U32(&id)) break;
        programmer->attach(Listener(id));
        return;
      case licensee_host::kDetach:
        if (!in.U32(&id)) break;
        programmer->detach(Listener(id));
        return;
      case licensee_host::kCheckOSImage:
        if (!in.Text(&text)) break;
        out.U32(programmer->checkOSImage(text.c_str()) ? 1 : 0);
        return;
      case licensee_host::kClaimsDevice:
        if (!in.Text16(&guid)) break;
        out.U32(programmer->claimsDevice(guid.c_str()) ? 1 : 0);
        return;
      case licensee_host::kGetIdentity: {
        // Zeroed first, so fields the plug-in leaves alone go out as 0. The struct is sent as raw
        // bytes, so both processes must agree on its layout.
        BuiltInDeviceIdentity identity{};
        programmer->getIdentity(&identity);
        out.Bytes(&identity, sizeof identity);
        return;
      }
      case licensee_host::kLoadOS:
        if (!in.Text(&text)) break;
        programmer->loadOS(text.c_str());
        return;
      default:
        break;
    }
    throw Refusal{licensee_host::kStatusFault};
  }
  // As with the programmer calls, the kinds from kSetImage to kGetVersion all start with a handle,
  // here one of an OS info.
  if (request.kind >= licensee_host::kSetImage && request.kind <= licensee_host::kGetVersion) {
    BuiltInOSInfo* info = Info(in);
    if (!info) throw Refusal{licensee_host::kStatusFault};
    switch (request.kind) {
      case licensee_host::kSetImage: {
        std::string path;
        if (!in.Text(&path)) throw Refusal{licensee_host::kStatusFault};
        info->setImage(path.c_str());
        return;
      }
      case licensee_host::kIsValid:
        out.U32(info->isValid() ? 1 : 0);
        return;
      case licensee_host::kGetHardwareId:
        out.U32(info->getHardwareId());
        return;
      case licensee_host::kGetImageSize:
        out.U32(info->getImageSize());
        return;
      case licensee_host::kGetKind5Value:
        out.U32(info->getKind5Value());
        return;
      case licensee_host::kGetVersion:
        out.U64(info->getVersion());
        return;
      default:
        break;
    }
  }
  throw Refusal{licensee_host::kStatusFault};
}

// Sends one reply for each request under the request's call id, so the caller can match it. The
// payload is the status, then the results: a successful kIsValid on a valid image gives kStatusOk
// and 1. An exception out of the plug-in becomes kStatusFault here.
void Host::Serve(Message& request) {
  PayloadReader in(request.payload);
  PayloadWriter results;
  uint32_t status = licensee_host::kStatusOk;
  try {
    Run(request, in, results);
  } catch (const Refusal& refusal) {
    status = refusal.status;
  } catch (...) {
    status = licensee_host::kStatusFault;
  }
  PayloadWriter reply;
  reply.U32(status);
  // Partial results of a refused request are dropped. kLoad is the exception, because its refusal
  // may carry the loader's error code.
  if (status == licensee_host::kStatusOk || request.kind == licensee_host::kLoad)
    reply.Bytes(results.Data().data(), results.Data().size());
  g_channel->Send(licensee_host::kReply, request.callId, reply.Data());
}

}  // namespace

int main() {
  // Only the socket is meant for this process.
  syscall(SYS_close_range, 4u, ~0u, 0u);
  Host host;
  // The handler keeps a reference to host, so host is declared first and outlives the channel.
  LicenseeChannel channel(3, false, [&host](Message& request) { host.Serve(request); });
  g_channel = &channel;
  channel.Serve(false);
  // The program is gone or done with the plug-in: leave without running
  // the plug-in's static destructors on threads it may still have.
  _exit(0);
}
