/*
 * Creates the option records through one shared template: each exported function names an
 * implementation class and returns it as its interface type. A construction that throws becomes a
 * null pointer, so no exception leaves these noexcept functions.
 */
#include "rpc/client/LoaderRpcOptionFactories.h"

#include "rpc/core/values/LoaderRpcOptionRecords.h"

namespace {

// Catches every exception, not just std::bad_alloc, because one that escaped a noexcept function
// would end the process through std::terminate.
template <class Impl>
Impl* Make() noexcept {
  try {
    return new Impl;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

LoaderRpcConnectionSpec* NewLoaderRpcConnectionSpec() noexcept { return Make<CTRPC::LoaderRpcConnectionSpecImpl>(); }

LoaderRpcDeviceBackupOptions* NewLoaderRpcDeviceBackupOptions() noexcept {
  return Make<CTRPC::LoaderRpcDeviceBackupOptionsImpl>();
}

LoaderRpcDevicePartitionOptions* NewLoaderRpcDevicePartitionOptions() noexcept {
  return Make<CTRPC::LoaderRpcDevicePartitionOptionsImpl>();
}

LoaderRpcDeviceProvisionOptions* NewLoaderRpcDeviceProvisionOptions() noexcept {
  return Make<CTRPC::LoaderRpcDeviceProvisionOptionsImpl>();
}

LoaderRpcDeviceSaveOptions* NewLoaderRpcDeviceSaveOptions() noexcept {
  return Make<CTRPC::LoaderRpcDeviceSaveOptionsImpl>();
}

LoaderRpcUpdateSummaryOptions* NewLoaderRpcUpdateSummaryOptions() noexcept {
  return Make<CTRPC::LoaderRpcUpdateSummaryOptionsImpl>();
}

LoaderRpcVersionCheckOptions* NewLoaderRpcVersionCheckOptions() noexcept {
  return Make<CTRPC::LoaderRpcVersionCheckOptionsImpl>();
}
