// Loader's nine exports, for a host library loaded into the program: the
// two client factories give in-process clients on the run's engine, the
// option factories are the client library's. No exception leaves an
// export.

#include "rpc/client/LoaderRpcOptionFactories.h"
#include "rpc/htmlfrontend/LoaderRpcServerClient.h"
#include "tarnwick/Tarnwick.h"

extern "C" {

LoaderRpcClientV2* CreateLoaderRpcClient(LoaderRpcClientSink* sink) { return LoaderRpcServerClient::Create(sink, nullptr); }

LoaderRpcClientV2* CreateLoaderRpcClientEx(LoaderRpcClientSink2* host) {
  return LoaderRpcServerClient::Create(nullptr, host);
}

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
