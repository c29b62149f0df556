#pragma once
// The client interface of the loader: what a host program compiles against
// to drive Loader through libTarnwick.so (or through Loader's own exports).
// Standard types only: UTF-16 texts (char16_t), 32-bit integers, bool.
//
// Every interface is a pure abstract class whose virtual operations are its
// slots, in the order written here. None has a virtual destructor (it would
// take two slots): objects end through their Release operation, and the
// destructors are protected and non-virtual. No exception crosses the
// interface in either direction; a sink operation that throws counts as a
// callback the host did not handle.
//
// Return codes of every client operation but Release and QueryInterface:
//   -1  a required argument (or an output pointer) is null; nothing was sent
//   -2  the request did not reach a handler (no Loader, Loader gone, the
//       client released or never connected)
//   -3  the server's handler failed, or Loader ended while the call waited;
//       no output is filled
//   other: the engine's result code, "loader_result" (0 when the reply has
//       none). Exit, Cancel and DisconnectDevice answer 0; VersionCheck
//       answers 0, or 2 when the reply carries no status.
// Every output record is a new object that the caller releases, also when
// the code reports a failure; on -1, -2 and -3 no record is made.
//
// The result record "validate_res" carries its integers under their own
// names: id 0 "bytes_per_sector" is the device's bytes per sector and id 1
// "app_area_sectors" the sectors of the application area.

#include <cstdint>

#include "tarnwick/LoaderRpcIds.h"
#include "tarnwick/LoaderRpcValues.h"

static_assert(sizeof(GUID) == 16, "interface ids are 16 bytes in GUID layout");

namespace tarnwick_ids {

constexpr bool SameId(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

constexpr GUID kAll[] = {IID_LoaderRpcServer,      IID_LoaderRpcClient,      IID_LoaderRpcClientEx,
                         IID_LoaderRpcClientV2,    IID_LoaderRpcClientSink,  IID_LoaderRpcClientSink2,
                         IID_LoaderRpcClientSink3, IID_LoaderRpcClientSink4, IID_LoaderRpcClientSink5};

constexpr bool AllDistinct() {
  constexpr int count = sizeof(kAll) / sizeof(kAll[0]);
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j)
      if (SameId(kAll[i], kAll[j])) return false;
  return true;
}

static_assert(AllDistinct(), "no two interface ids may be equal");

}  // namespace tarnwick_ids

#define TARNWICK_INTERFACE(Name) \
 protected:                      \
  ~Name() = default;             \
                                 \
 public:

class LoaderRpcClientV2;

// ---- the client ----

// Operations 0-15. Input records are the host's (made by the option
// factories below) and only read during a call; input texts likewise.
class LoaderRpcClient {
  TARNWICK_INTERFACE(LoaderRpcClient)
  // Ends the client: stops the connection and ends Loader (at once after
  // Exit, otherwise after a grace of 7 seconds).
  virtual void Release() = 0;
  // "version_check": the integer "verchk_status" into *status.
  virtual int32_t VersionCheck(LoaderRpcVersionCheckOptions* options, LoaderRpcConnectionSpec* spec,
                               int32_t* status) = 0;
  // "connect_device": ConnectDeviceEx without a result.
  virtual int32_t ConnectDevice(LoaderRpcConnectionSpec* spec) = 0;
  // "disconnect_device".
  virtual int32_t DisconnectDevice() = 0;
  // "get_update_summary"; the options may be null (none are sent).
  virtual int32_t GetUpdateSummary(LoaderRpcUpdateSummaryOptions* options, LoaderRpcUpdateSummary** summary) = 0;
  // "get_app_details" for one application id.
  virtual int32_t GetAppDetails(const char16_t* appId, LoaderRpcAppDetails** details) = 0;
  // "add_sources": the non-null paths of the list, in order; *appCount gets
  // the number of applications added (0 for a negative or missing count).
  virtual int32_t AddAppSources(const char16_t* const* paths, uint32_t count, int32_t* appCount,
                                LoaderRpcUpdateSummary** summary) = 0;
  // "select_apps" / "delete_apps": a list of application ids in the
  // server's list format.
  virtual int32_t SelectApps(const char16_t* appIds, bool select, LoaderRpcUpdateSummary** summary) = 0;
  virtual int32_t DeleteApps(const char16_t* appIds, LoaderRpcUpdateSummary** summary) = 0;
  // "validate_update".
  virtual int32_t ValidateUpdate(LoaderRpcValidationResult** result) = 0;
  // "set_update_options": the record is sent for option groups 0-2; any
  // other group sends the request without one.
  virtual int32_t SetUpdateOptions(LoaderRpcDeviceUpdateOptions* options) = 0;
  // "update_device".
  virtual int32_t UpdateDevice(LoaderRpcUpdateResult** result) = 0;
  // "get_err_descr": the text of a result code, copied into the buffer
  // (at most size - 1 characters and a terminator; nothing for a null
  // buffer or a size of 0 or less).
  virtual int32_t GetErrorDescription(int32_t loaderResult, char16_t* buffer, int32_t size) = 0;
  // "cancel": answered at once, also while another thread's call waits.
  virtual int32_t Cancel() = 0;
  // "save_device".
  virtual int32_t SaveDevice(LoaderRpcDeviceSaveOptions* options) = 0;
  // "exit": Loader ends; Release is still to be called.
  virtual int32_t Exit() = 0;
};

// Operation 16.
class LoaderRpcClientEx : public LoaderRpcClient {
  TARNWICK_INTERFACE(LoaderRpcClientEx)
  // True and *out = the client for the three client ids; false and *out
  // untouched for any other id.
  virtual bool QueryInterface(GUID id, void** out) = 0;
};

// Operations 17-22: what the factories return.
class LoaderRpcClientV2 : public LoaderRpcClientEx {
  TARNWICK_INTERFACE(LoaderRpcClientV2)
  // "check_sorvaneupgrade": the address of a newer program into a buffer
  // of 1024 characters (at most 1023 and a terminator); untouched when the
  // reply has none.
  virtual int32_t CheckSorvaneUpgrade(char16_t* url) = 0;
  // "get_subscription": *subscribed = false and the buffer (256 characters)
  // empty first; filled when the reply holds both values (at most 255
  // characters and a terminator).
  virtual int32_t GetSubscriptionInfo(bool* subscribed, char16_t* email) = 0;
  // "set_subscription".
  virtual int32_t SetSubscriptionInfo(bool subscribed, const char16_t* email, bool delay, bool update) = 0;
  // "get_bundle_summary".
  virtual int32_t GetBundleSummary(LoaderRpcBundleSummary** summary) = 0;
  // "set_preferred_bundle".
  virtual int32_t SetPreferredBundle(const char16_t* bundleVersion) = 0;
  // "connect_device": the result may be null; when given it is set only
  // when a record is made.
  virtual int32_t ConnectDeviceEx(LoaderRpcConnectionSpec* spec, LoaderRpcConnectionResult** result) = 0;
};

// ---- the host's callbacks ----
//
// The host implements the levels it supports; each derives from the one
// before. Callbacks arrive on a thread of the client's own, one at a time,
// while the operation that caused them is still waiting for its answer.
// Records passed in are valid for that call only, except the event record
// of HandleLoaderEvent, which the host releases. Password buffers hold 256
// characters and come zero-filled; at most 255 characters are read from
// them, and they are wiped afterwards.

// Level 0.
class LoaderRpcClientSink {
  TARNWICK_INTERFACE(LoaderRpcClientSink)
  // Reserved: neither client calls it.
  virtual void Reserved() {}
  virtual void GetPassword(LoaderRpcClientV2* client, int32_t maxAttempts, int32_t triesLeft,
                           char16_t* password) = 0;
  virtual void UpdateTasks(LoaderRpcClientV2* client, LoaderRpcTaskSummary* tasks) = 0;
  virtual void UpdateProgress(LoaderRpcClientV2* client, LoaderRpcProgressUpdateDetails* progress) = 0;
  virtual void EnableCancel(LoaderRpcClientV2* client, int32_t enable) = 0;
  // Fills the record handed in (the client sends it back).
  virtual void GetProvisionOptions(LoaderRpcClientV2* client, int32_t devicePin, int32_t coreAppVersion,
                                   const uint8_t* capabilities, int32_t capabilityCount, bool autoKeyGeneration,
                                   LoaderRpcDeviceProvisionOptions* options) = 0;
  virtual void PromotePendingKey(LoaderRpcClientV2* client, int32_t deviceType, int32_t devicePin) = 0;
  virtual void SetProvisionStatus(LoaderRpcClientV2* client, int32_t itPolicyStatus) = 0;
  // *answer comes preset to 0.
  virtual void MessageBox(LoaderRpcClientV2* client, const char16_t* title, const char16_t* message,
                          int32_t type, int32_t* answer) = 0;
};

// Level 1.
class LoaderRpcClientSink2 : public LoaderRpcClientSink {
  TARNWICK_INTERFACE(LoaderRpcClientSink2)
  // True and *out = an object of that level when the host supports it.
  // The client asks for the level-0 id when it is made and for the other
  // levels' ids at each callback that needs them.
  virtual bool QueryInterface(LoaderRpcClientV2* client, GUID id, void** out) = 0;
  // File times and sizes as 64-bit values; *answer comes preset to 0.
  virtual void PromptOverwriteFile(LoaderRpcClientV2* client, const char16_t* fileName, const char16_t* path,
                                   uint64_t existingTime, uint64_t existingSize, uint64_t newTime,
                                   uint64_t newSize, int32_t* answer) = 0;
};

// Level 2.
class LoaderRpcClientSink3 : public LoaderRpcClientSink2 {
  TARNWICK_INTERFACE(LoaderRpcClientSink3)
  virtual void GetPasswordByType(LoaderRpcClientV2* client, int32_t passwordType, int32_t maxAttempts,
                                 int32_t triesLeft, char16_t* password) = 0;
};

// Level 3.
class LoaderRpcClientSink4 : public LoaderRpcClientSink3 {
  TARNWICK_INTERFACE(LoaderRpcClientSink4)
  virtual void GetPasswordEx(LoaderRpcClientV2* client, LoaderRpcPasswordRequest* request,
                             char16_t* password) = 0;
};

// Level 4.
class LoaderRpcClientSink5 : public LoaderRpcClientSink4 {
  TARNWICK_INTERFACE(LoaderRpcClientSink5)
  // The host owns the record and releases it.
  virtual void HandleLoaderEvent(LoaderRpcClientV2* client, LoaderRpcHandleLoaderEvent* event) = 0;
};

#undef TARNWICK_INTERFACE

// ---- the factories ----
//
// The clients start Loader (from the library's own folder, or ../bin
// beside it) in server mode. With a null sink, or a host that answers no
// level, the client starts nothing and every operation answers -2. Null
// only when memory runs out. The option factories give a new record with
// its defaults; the caller releases it.

#define TARNWICK_EXPORT __attribute__((visibility("default")))

extern "C" {
TARNWICK_EXPORT LoaderRpcClientV2* CreateLoaderRpcClient(LoaderRpcClientSink* sink);
TARNWICK_EXPORT LoaderRpcClientV2* CreateLoaderRpcClientEx(LoaderRpcClientSink2* host);
TARNWICK_EXPORT LoaderRpcConnectionSpec* CreateLoaderRpcConnectionSpec();
TARNWICK_EXPORT LoaderRpcDeviceBackupOptions* CreateLoaderRpcDeviceBackupOptions();
TARNWICK_EXPORT LoaderRpcDevicePartitionOptions* CreateLoaderRpcDevicePartitionOptions();
TARNWICK_EXPORT LoaderRpcDeviceProvisionOptions* CreateLoaderRpcDeviceProvisionOptions();
TARNWICK_EXPORT LoaderRpcDeviceSaveOptions* CreateLoaderRpcDeviceSaveOptions();
TARNWICK_EXPORT LoaderRpcUpdateSummaryOptions* CreateLoaderRpcUpdateSummaryOptions();
TARNWICK_EXPORT LoaderRpcVersionCheckOptions* CreateLoaderRpcVersionCheckOptions();
}

#undef TARNWICK_EXPORT
