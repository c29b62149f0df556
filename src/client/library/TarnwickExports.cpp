// The library's nine exports and its load-time entry. No exception leaves
// an export.

#include <dlfcn.h>

#include "client/LoaderRpcClientImpl.h"
#include "client/TarnwickModule.h"
#include "rpc/client/LoaderRpcOptionFactories.h"
#include "tarnwick/Tarnwick.h"

namespace {

// Keeps the library's own handle when it is loaded: the launcher starts
// Loader from the library's folder.
__attribute__((constructor)) void KeepOwnModule() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&KeepOwnModule), &info) == 0 || info.dli_fname == nullptr) return;
  void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return;
  dlclose(handle);  // NOLOAD only found the loaded library
  SetTarnwickModule(handle);
}

LoaderRpcClientV2* MakeClient(LoaderRpcClientSink* sink, LoaderRpcClientSink2* host) {
  LoaderRpcClientImpl* client = nullptr;
  try {
    client = new LoaderRpcClientImpl(sink, host);
    client->Connect(LoaderLaunchConnection{});
    return client;
  } catch (...) {
    if (client) client->Release();  // whatever it started ends with it
    return nullptr;
  }
}

}  // namespace

extern "C" {

LoaderRpcClientV2* CreateLoaderRpcClient(LoaderRpcClientSink* sink) { return MakeClient(sink, nullptr); }

LoaderRpcClientV2* CreateLoaderRpcClientEx(LoaderRpcClientSink2* host) { return MakeClient(nullptr, host); }

LoaderRpcConnectionSpec* CreateLoaderRpcConnectionSpec() { return NewLoaderRpcConnectionSpec(); }

LoaderRpcDeviceBackupOptions* CreateLoaderRpcDeviceBackupOptions() { return NewLoaderRpcDeviceBackupOptions(); }

LoaderRpcDevicePartitionOptions* CreateLoaderRpcDevicePartitionOptions() {
  return NewLoaderRpcDevicePartitionOptions();
}

LoaderRpcDeviceProvisionOptions* CreateLoaderRpcDeviceProvisionOptions() {
  return NewLoaderRpcDeviceProvisionOptions();
}

LoaderRpcDeviceSaveOptions* CreateLoaderRpcDeviceSaveOptions() { return NewLoaderRpcDeviceSaveOptions(); }

LoaderRpcUpdateSummaryOptions* CreateLoaderRpcUpdateSummaryOptions() { return NewLoaderRpcUpdateSummaryOptions(); }

LoaderRpcVersionCheckOptions* CreateLoaderRpcVersionCheckOptions() { return NewLoaderRpcVersionCheckOptions(); }
}
