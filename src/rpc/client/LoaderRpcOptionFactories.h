#pragma once
// The option records a host makes through the exported factories, the
// same in Loader and in the client library: a new record with its
// defaults, owned by the caller; null only when memory runs out.

#include "tarnwick/Tarnwick.h"

LoaderRpcConnectionSpec* NewLoaderRpcConnectionSpec() noexcept;
LoaderRpcDeviceBackupOptions* NewLoaderRpcDeviceBackupOptions() noexcept;
LoaderRpcDevicePartitionOptions* NewLoaderRpcDevicePartitionOptions() noexcept;
LoaderRpcDeviceProvisionOptions* NewLoaderRpcDeviceProvisionOptions() noexcept;
LoaderRpcDeviceSaveOptions* NewLoaderRpcDeviceSaveOptions() noexcept;
LoaderRpcUpdateSummaryOptions* NewLoaderRpcUpdateSummaryOptions() noexcept;
LoaderRpcVersionCheckOptions* NewLoaderRpcVersionCheckOptions() noexcept;
