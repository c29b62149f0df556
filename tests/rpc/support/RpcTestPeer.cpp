// rpc-test-peer <connect string>: connects an RPC engine to the test's
// engine and serves scripted methods. Every handled call writes a line
// "<method> <thread id> <order>" to standard output. The peer ends when its
// standard input reaches end of file, or on "exit".

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/threads/SyncEvent.h"
#include "platform/com/ComTypes.h"
#include "platform/threading/ThreadApi.h"
#include "rpc/core/engine/RpcEngine.h"

namespace {

// Points at main's local engine and is set before that engine starts, so a handler already finds
// it when the first call comes in.
CTRPC::RpcEngine* engine = nullptr;
std::atomic<int> order{0};
SyncEvent released(false, false);

void Report(const std::u16string& method) {
  // Cuts each UTF-16 unit to one char, which is right for the ASCII method names served here.
  std::string name(method.begin(), method.end());
  std::printf("%s %u %d\n", name.c_str(), static_cast<unsigned>(win::GetCurrentThreadId()), ++order);
  // Standard output to a pipe is buffered in blocks; without the flush the test would not see the
  // line in time, and _exit would drop it.
  std::fflush(stdout);
}

class Scripted : public CTRPC::RpcCallHandler {
 public:
  bool Peek(const std::u16string& method, const CTRPC::RpcParams&, CTRPC::RpcResults& results) override {
    if (method == u"peek_false") {
      results.SetResultInt("peeked", 1);
      Report(method);
      return false;
    }
    if (method == u"release") {
      released.Set();
      Report(method);
      return false;
    }
    return true;
  }

  bool Invoke(const std::u16string& method, const CTRPC::RpcParams& params, CTRPC::RpcResults& results) override {
    bool ok = true;
    if (method == u"echo") {
      // Both loops swap the prefix and keep the value: "param:x" comes back as "result:x", and a
      // tag without "param:" is skipped.
      for (const auto& [tag, value] : params.tags().strings())
        if (tag.rfind("param:", 0) == 0) results.tags().setString("result:" + tag.substr(6), value);
      for (const auto& [tag, value] : params.tags().ints())
        if (tag.rfind("param:", 0) == 0) results.tags().setInt("result:" + tag.substr(6), value);
    } else if (method == u"fail") {
      ok = false;
    } else if (method == u"block") {
      // A blocked call writes two lines, "block:start" before the wait and "block" after it, so
      // their order numbers show what ran in between.
      Report(u"block:start");
      released.Wait(~uint64_t{0});
    } else if (method == u"call_back") {
      int32_t status = 0;
      CTRPC::RpcResults answer;
      // Calls back to the test from inside a handler; this succeeds when the call was delivered
      // and answered with status 1.
      ok = engine->Call(u"cb", &status, params, &answer) && status == 1;
      results = answer;
    } else if (method == u"exit") {
      Report(method);
      _exit(0);
    }
    Report(method);
    return ok;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rpc-test-peer <connect string>\n");
    return 2;
  }
  // Static, so it outlives the engine that holds pointers to it.
  static Scripted handler;
  CTRPC::RpcEngine peer;
  engine = &peer;
  for (const char16_t* method : {u"echo", u"fail", u"peek_false", u"block", u"release", u"call_back", u"exit"})
    peer.RegisterMethod(method, &handler);
  peer.RegisterInterface(GUID{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
                         &handler);
  peer.RegisterInterface(GUID{0xFFEEDDCC, 0xBBAA, 0x9988, {0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00}},
                         nullptr);
  peer.Start(argv[1]);
  if (!peer.IsStarted()) return 1;
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  // The test has gone: let a blocked call end, then stop.
  released.Set();
  peer.Stop();
  return 0;
}
