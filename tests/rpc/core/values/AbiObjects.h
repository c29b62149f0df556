#pragma once
// Objects for the slot test, made where the Impl classes are known; the
// slot test itself sees only the public headers. Getter objects hold, for
// every id of every kind: string "s<id>", integer 100 + id, boolean 1.

#include "tarnwick/LoaderRpcValues.h"

LoaderRpcConnectionSpec* AbiConnectionSpec();
LoaderRpcVersionCheckOptions* AbiVersionCheckOptions();
LoaderRpcUpdateSummaryOptions* AbiUpdateSummaryOptions();
LoaderRpcDeviceBackupOptions* AbiBackupOptions();
LoaderRpcDevicePartitionOptions* AbiPartitionOptions();
LoaderRpcDeviceProvisionOptions* AbiProvisionOptions();
LoaderRpcDeviceSaveOptions* AbiSaveOptions();
// What a setter object now holds, through the Impl's own getters.
const char16_t* AbiHeldString(void* impl, int kind, int32_t id);
int32_t AbiHeldInt(void* impl, int kind, int32_t id);
bool AbiHeldBool(void* impl, int kind, int32_t id);

LoaderRpcConnectionResult* AbiConnectionResult();
LoaderRpcUpdateSummary* AbiUpdateSummary();  // one application with one child
LoaderRpcAppDetails* AbiAppDetails();        // one dependency, one module
LoaderRpcValidationResult* AbiValidationResult();
LoaderRpcUpdateResult* AbiUpdateResult();
LoaderRpcBundleSummary* AbiBundleSummary();  // one bundle
LoaderRpcTaskSummary* AbiTaskSummary();      // operation 5, one task
LoaderRpcProgressUpdateDetails* AbiProgressDetails();  // type 6, crnt_subtask 0
LoaderRpcPasswordRequest* AbiPasswordRequest();
LoaderRpcHandleLoaderEvent* AbiLoaderEvent();
LoaderRpcFileOverwrite* AbiFileOverwrite();
// The progress details are released through their Impl (no Release slot).
void AbiFreeProgressDetails(LoaderRpcProgressUpdateDetails* details);
void AbiFreeTaskSummary(LoaderRpcTaskSummary* summary);
