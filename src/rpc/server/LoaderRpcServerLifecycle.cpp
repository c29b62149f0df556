// The server's life: construction, the serving wait, the method table and
// its trace, the waiters of engine operations and the configuration read.

#include <thread>

#include "device_config/DeviceConfig.h"
#include "foundation/encoding/ThreadCodePageText.h"
#include "foundation/threads/ComInitializer.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderPackageDatabase.h"
#include "loader/entry/WaitForObjectsPumpingMessages.h"
#include "logging/clogger/CLogger.h"
#include "platform/core/LastError.h"
#include "platform/process/ProcessWatch.h"
#include "platform/threading/Wait.h"
#include "rpc/server/LoaderRpcServer.h"
#include "rpc/server/LogFuncEntry.h"

namespace {

constexpr const char* kComponent = "LoaderRpcServer";
constexpr uint32_t kStopNoticeMs = 60000;

using Handler = bool (LoaderRpcServer::*)(const CTRPC::RpcParams&, CTRPC::RpcResults&);

struct Method {
  std::u16string_view name;  // a literal: its data ends with a NUL
  Handler handler;
};

// The wire names, in the order they are registered.
// Sizes known: a call's method is matched without measuring every name.
constexpr Method kMethods[] = {
    {u"exit", &LoaderRpcServer::Exit},
    {u"cancel", &LoaderRpcServer::Cancel},
    {u"connect_device", &LoaderRpcServer::ConnectDevice},
    {u"disconnect_device", &LoaderRpcServer::DisconnectDevice},
    {u"get_update_summary", &LoaderRpcServer::GetUpdateSummary},
    {u"get_app_details", &LoaderRpcServer::GetAppDetails},
    {u"add_sources", &LoaderRpcServer::AddAppSources},
    {u"select_apps", &LoaderRpcServer::SelectApps},
    {u"delete_apps", &LoaderRpcServer::DeleteApps},
    {u"validate_update", &LoaderRpcServer::ValidateUpdate},
    {u"set_update_options", &LoaderRpcServer::SetUpdateOptions},
    {u"update_device", &LoaderRpcServer::UpdateDevice},
    {u"version_check", &LoaderRpcServer::VersionCheck},
    {u"save_device", &LoaderRpcServer::SaveDevice},
    {u"get_err_descr", &LoaderRpcServer::GetErrorDescription},
    {u"check_sorvaneupgrade", &LoaderRpcServer::CheckSorvaneUpgrade},
    {u"get_subscription", &LoaderRpcServer::GetSubscriptionInfo},
    {u"set_subscription", &LoaderRpcServer::SetSubscriptionInfo},
    {u"get_bundle_summary", &LoaderRpcServer::GetBundleSummary},
    {u"set_preferred_bundle", &LoaderRpcServer::SetPreferredBundle},
};

// Waits for the handles while the thread's messages are dispatched and the
// server's main-thread calls run; the index of the handle that ended it.
DWORD WaitServing(MainThreadCalls& calls, std::vector<HANDLE> handles, DWORD timeoutMs) {
  handles.push_back(calls.Event());
  for (;;) {
    const DWORD result = WaitForObjectsPumpingMessages(0, static_cast<DWORD>(handles.size()), handles.data(),
                                                       timeoutMs);
    if (result == win::WAIT_OBJECT_0 + handles.size() - 1) {
      calls.Serve();
      continue;
    }
    return result;
  }
}

}  // namespace

LoaderRpcServer::LoaderRpcServer(Loader& engine, int clientProcessId, int languageId, std::string applicationFolder,
                                 std::string cacheFolder, std::string registryRoot, std::string historyFolder)
    : engine_(engine),
      clientProcessId_(clientProcessId),
      languageId_(languageId),
      applicationFolder_(std::move(applicationFolder)),
      cacheFolder_(std::move(cacheFolder)),
      registryRoot_(std::move(registryRoot)),
      historyFolder_(std::move(historyFolder)) {
  if (languageId_ == 0 && engine_.GetPackageDatabase()) languageId_ = engine_.GetPackageDatabase()->GetLanguageId();
  engine_.finalResult = 6;
  engine_.SetSink(this);
}

LoaderRpcServer::~LoaderRpcServer() {
  inUse_.Clear();
  rpc_.Stop();
}

int LoaderRpcServer::StartServer(const char* connectString) {
  LogFuncEntry trace("LoaderRpcServer::StartServer");
  trace.Entry();
  // 2. A client that is already gone counts as having quit.
  HANDLE process = nullptr;
  bool clientGone = false;
  if (clientProcessId_ != 0) {
    process = win::OpenProcess(win::SYNCHRONIZE, FALSE, static_cast<DWORD>(clientProcessId_));
    if (!process) {
      if (win::GetLastError() == win::ERROR_INVALID_PARAMETER) {
        clientGone = true;
      } else {
        LOG_PRINT(kComponent, 1, "Cannot watch the client process (%i): only \"exit\" ends the server",
                  clientProcessId_);
      }
    }
  }
  // 3-4.
  engine_.SetSink(this);
  for (const GUID& id : {IID_LoaderRpcServer, IID_LoaderRpcClient, IID_LoaderRpcClientEx})
    rpc_.RegisterInterface(id, this);
  for (const Method& method : kMethods) rpc_.RegisterMethod(method.name.data(), this);
  // 5-7.
  {
    OperationWaiters::Waiter exitWaiter(waiters_, "exit", 0, false);
    rpc_.Start(connectString);
    mainThread_.BeginServing();
    // Nobody could ever reach a server whose channel did not open.
    const bool connected = rpc_.IsStarted();
    if (!connected)
      LOG_PRINT(kComponent, 1, "Cannot open the client's channel \"%s\": the server ends",
                connectString ? connectString : "");
    if (!clientGone && connected) {
      std::vector<HANDLE> handles{exitWaiter.Event()};
      if (process) handles.push_back(process);
      const DWORD ended = WaitServing(mainThread_, handles, win::INFINITE);
      clientGone = process && ended == win::WAIT_OBJECT_0 + 1;
    }
    if (clientGone) LOG_PRINT(kComponent, 20, "Terminating as parent process (%i) has quit", clientProcessId_);
  }
  // 8. The running handler ends first (an engine operation is not
  // cancelled); meanwhile dialogs and messages are still served here.
  SyncEvent stopped(true, false);
  std::thread stopper([this, &stopped] {
    rpc_.Stop();
    stopped.Set();
  });
  while (WaitServing(mainThread_, {stopped.Handle()}, kStopNoticeMs) == win::WAIT_TIMEOUT)
    LOG_PRINT(kComponent, 10, "Waiting for the running operation to end");
  stopper.join();
  mainThread_.EndServing();
  // 9-10.
  engine_.SetSink(nullptr);
  if (process) win::CloseHandle(process);
  return engine_.finalResult;
}

bool LoaderRpcServer::Peek(const std::u16string& method, const RpcParams& params, RpcResults& results) {
  LogFuncEntry trace("LoaderRpcServer::Peek");
  if (trace.Traced()) trace.Entry("Method \"%s\"", WideToThreadCodePage(method.c_str()).c_str());
  if (method == u"cancel") {
    Cancel(params, results);
    return false;
  }
  return true;
}

bool LoaderRpcServer::Invoke(const std::u16string& method, const RpcParams& params, RpcResults& results) {
  // The handlers read descriptors and package documents, which need COM.
  ComInitializer com(0, false, false);
  LogFuncEntry trace("LoaderRpcServer::Invoke");
  // The method's name in the code page only for the trace's lines.
  if (trace.Traced()) trace.Entry("Method \"%s\"", WideToThreadCodePage(method.c_str()).c_str());
  bool result = false;
  exitByCall_ = method == u"exit";
  for (const Method& entry : kMethods) {
    if (method != entry.name || method == u"cancel") continue;
    result = (this->*entry.handler)(params, results);
    break;
  }
  exitByCall_ = false;
  if (trace.Traced())
    trace.ExitText("Method \"%s\" %s", WideToThreadCodePage(method.c_str()).c_str(), result ? "succeeded" : "failed");
  return result;
}

bool LoaderRpcServer::Exit(const RpcParams&, RpcResults&) {
  LogFuncEntry trace("LoaderRpcServer::Exit");
  trace.Entry();
  // Called by the client, the serving wait ends once the answer went out
  // (Answered); called directly, at once.
  if (!exitByCall_) waiters_.Complete("exit", 0);
  return true;
}

void LoaderRpcServer::Answered(const std::u16string& method) {
  if (method == u"exit") waiters_.Complete("exit", 0);
}

int LoaderRpcServer::RunOperation(int operation, int preset, int started, const std::function<int()>& start) {
  OperationWaiters::Waiter waiter(waiters_, OperationWaiterName(operation), preset);
  const int code = start();
  if (code != started) return code;
  const int result = waiter.Wait();
  AwaitOperationThread();
  return result;
}

void LoaderRpcServer::AwaitOperationThread() {
  // The completion comes just before the operation's thread ends; the next
  // start would find it still running.
  while (!engine_.WaitForOperation(250)) {
  }
}

int LoaderRpcServer::ReadDeviceConfig() {
  if (configurationRead_) return 0;
  LoaderTaskList tasks;
  engine_.GetOperationTasks(lop_readcfg, tasks);
  UpdateTasks(lop_readcfg, tasks);
  const int result = RunOperation(lop_readcfg, 0, Loader::kLaunchStarted, [this] { return engine_.ReadConfiguration(); });
  if (result == 0) {
    configurationRead_ = true;
    const DeviceConfig& config = engine_.GetDeviceConfig();
    if (historyFolder_.empty() || !config.SaveToXML(historyFolder_.c_str(), nullptr, nullptr, false))
      LOG_PRINT(kComponent, 10, "The device configuration could not be saved in \"%s\"", historyFolder_.c_str());
    config.Dump("Device configuration:");
  }
  return result;
}

bool LoaderRpcServer::IsDeviceInUse(uint32_t pin, const char16_t* guid) {
  // This process's own mark is no other loader's.
  if (inUse_.Holds(pin, guid)) return false;
  return IsDeviceMarkedElsewhere(pin, guid);
}

bool LoaderRpcServer::CallClient(const char16_t* method, int32_t* status, const RpcParams& params,
                                 RpcResults* results) {
  *status = 0;
  if (!rpc_.Call(method, status, params, results)) {
    *status = 0;
    return false;
  }
  return true;
}

bool LoaderRpcServer::QueryClientInterface(const GUID& id) { return rpc_.QueryInterface(id); }
