#pragma once
// The value types of the loader RPC interface, as host programs see them.
// Each is a pure interface whose virtual operations are exactly the listed
// slots, in order: there is no virtual destructor (it would take two slots
// under the Itanium ABI); an object that the host owns ends with Release.
// Field ids count from 0 within each kind (string, integer, boolean). An
// unknown id: setters answer false, getters null, 0 or false. Booleans are
// 32-bit integers: any non-zero argument is true; GetBool is true only for
// a stored 1. Texts are UTF-16 and stay valid while the object lives and
// the field is not set again.
//
// Records without Release are owned by the record that holds them.

#include <cstdint>

#define LOADER_RPC_VALUE_INTERFACE(Name) \
 protected:                              \
  ~Name() = default;                     \
                                         \
 public:

// ---- options the host fills and passes to the server ----

// "conn_spec": strings 0 "guid", 1 "pwd"; integers 0 "port", 1 "speed",
// 2 "pin", 3 "hwnd".
class LoaderRpcConnectionSpec {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcConnectionSpec)
  virtual void Release() = 0;
  virtual bool SetString(int32_t id, const char16_t* text) = 0;
  virtual bool SetInt(int32_t id, int32_t value) = 0;
  virtual bool SetBool(int32_t id, int32_t value) = 0;
};

// "verchk_opts": string 0 "upd_msg"; integers 0 "parent_hwnd",
// 1 "num_declines"; booleans 0 "include_wevon", 1 "include_wevon_for_qor",
// 2 "eligible_dw_user".
class LoaderRpcVersionCheckOptions {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcVersionCheckOptions)
  virtual void Release() = 0;
  virtual bool SetString(int32_t id, const char16_t* text) = 0;
  virtual bool SetInt(int32_t id, int32_t value) = 0;
  virtual bool SetBool(int32_t id, int32_t value) = 0;
};

// "summary_opts": booleans 0 "update_only", 1 "excl_virtual",
// 2 "excl_local", 3 "include_wevon", 4 "excl_if_bklvl".
class LoaderRpcUpdateSummaryOptions {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcUpdateSummaryOptions)
  virtual void Release() = 0;
  virtual bool SetString(int32_t id, const char16_t* text) = 0;
  virtual bool SetInt(int32_t id, int32_t value) = 0;
  virtual bool SetBool(int32_t id, int32_t value) = 0;
};

// The three device update option kinds share the record "upd_opts" and
// tell themselves apart by its "opt_grp".
class LoaderRpcDeviceUpdateOptions {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcDeviceUpdateOptions)
  virtual int32_t GetOptionGroup() = 0;
};

// Group 0: booleans 0 "backup_data" (true), 1 "backup_emails" (true),
// 2 "erase_filesys", 3 "erase_apps", 4 "backup_encryption".
class LoaderRpcDeviceBackupOptions : public LoaderRpcDeviceUpdateOptions {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcDeviceBackupOptions)
  virtual void Release() = 0;
  virtual bool SetString(int32_t id, const char16_t* text) = 0;
  virtual bool SetInt(int32_t id, int32_t value) = 0;
  virtual bool SetBool(int32_t id, int32_t value) = 0;
};

// Group 1: integer 0 "app_sectors".
class LoaderRpcDevicePartitionOptions : public LoaderRpcDeviceUpdateOptions {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcDevicePartitionOptions)
  virtual void Release() = 0;
  virtual bool SetString(int32_t id, const char16_t* text) = 0;
  virtual bool SetInt(int32_t id, int32_t value) = 0;
  virtual bool SetBool(int32_t id, int32_t value) = 0;
};

// Group 2: strings 0 "itpolicy", 1 "srvbook"; integer 0 "ms_pin";
// boolean 0 "use_pending_key".
class LoaderRpcDeviceProvisionOptions : public LoaderRpcDeviceUpdateOptions {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcDeviceProvisionOptions)
  virtual void Release() = 0;
  virtual bool SetString(int32_t id, const char16_t* text) = 0;
  virtual bool SetInt(int32_t id, int32_t value) = 0;
  virtual bool SetBool(int32_t id, int32_t value) = 0;
};

// "save_opts": booleans 0 "save_data" (true), 1 "save_apps" (true).
class LoaderRpcDeviceSaveOptions {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcDeviceSaveOptions)
  virtual void Release() = 0;
  virtual bool SetString(int32_t id, const char16_t* text) = 0;
  virtual bool SetInt(int32_t id, int32_t value) = 0;
  virtual bool SetBool(int32_t id, int32_t value) = 0;
};

// ---- results the server returns ----

// "conn_res": string 0 "dw_version"; integers 0 "hardware", 1 "vendor",
// 2 "wevon_allowed" (-1); booleans 0 "serviced_by_tamber" (true),
// 1 "serviced_by_gathra" (true).
class LoaderRpcConnectionResult {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcConnectionResult)
  virtual void Release() = 0;
  virtual const char16_t* GetString(int32_t id) = 0;
  virtual int32_t GetInt(int32_t id) = 0;
  virtual bool GetBool(int32_t id) = 0;
};

// An application of an update summary (owned by it), "app": strings 0 "id",
// 1 "name", 2 "descr", 3 "version", 4 "vendor", 5 "cpyright"; integer 0
// "size"; booleans 0 "required", 1 "selected", 2 "removable". Its children
// are the applications whose "parent" is its "id".
class LoaderRpcApp {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcApp)
  virtual const char16_t* GetString(int32_t id) = 0;
  virtual int32_t GetInt(int32_t id) = 0;
  virtual bool GetBool(int32_t id) = 0;
  virtual int32_t GetAction() = 0;
  virtual int32_t GetChildCount() = 0;
  virtual LoaderRpcApp* GetChild(int32_t index) = 0;
};

// "app_summary": strings 0 "warning_message", 1 "error_message",
// 2 "hidden_apps", 3 "update_platform_version", 4 "update_system_app_version",
// 5 "current_platform_version", 6 "current_system_app_version"; integers
// 0 "space_required", 1 "hidden_apps_size"; booleans 0 "system_update",
// 1 "system_available", 2 "system_backlevel", 3 "unsupported_hwid",
// 4 "ineligible_device". The applications offered are the top-level ones.
class LoaderRpcUpdateSummary {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcUpdateSummary)
  virtual void Release() = 0;
  virtual const char16_t* GetString(int32_t id) = 0;
  virtual int32_t GetInt(int32_t id) = 0;
  virtual bool GetBool(int32_t id) = 0;
  virtual int32_t GetAppCount() = 0;
  virtual LoaderRpcApp* GetApp(int32_t index) = 0;
};

// "depend" (owned by its application details): strings 0 "id", 1 "name";
// integer 0 "size".
class LoaderRpcAppDependency {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcAppDependency)
  virtual const char16_t* GetString(int32_t id) = 0;
  virtual int32_t GetInt(int32_t id) = 0;
  virtual bool GetBool(int32_t id) = 0;
};

// "module" (owned by its application details): strings 0 "name",
// 1 "dev_ver", 2 "pc_ver", 3 "path".
class LoaderRpcModule {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcModule)
  virtual const char16_t* GetString(int32_t id) = 0;
  virtual int32_t GetInt(int32_t id) = 0;
  virtual bool GetBool(int32_t id) = 0;
};

// "app_details": strings 0 "id", 1 "name", 2 "descr", 3 "version",
// 4 "vendor", 5 "cpyright", 6 "source".
class LoaderRpcAppDetails {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcAppDetails)
  virtual void Release() = 0;
  virtual const char16_t* GetString(int32_t id) = 0;
  virtual int32_t GetInt(int32_t id) = 0;
  virtual bool GetBool(int32_t id) = 0;
  virtual int32_t GetDependencyCount() = 0;
  virtual LoaderRpcAppDependency* GetDependency(int32_t index) = 0;
  virtual int32_t GetModuleCount() = 0;
  virtual LoaderRpcModule* GetModule(int32_t index) = 0;
};

// "validate_res": strings 0 "alert", 1 "error", 2 "warning",
// 3 "act_summary", 4 "error_codes", 5 "warning_codes"; integers
// 0 "bytes_per_sector", 1 "app_area_sectors", 2 "req_sectors"; booleans
// 0 "enough_mem" (true), 1 "erase_fs_required", 2 "erase_fs_recommended",
// 3 "erase_fs", 4 "erase_apps_required", 5 "erase_apps_recommended",
// 6 "erase_apps", 7 "provision", 8 "backup_recommended", 9 "backup_data",
// 10 "backup_emails", 11 "backup_encryption".
class LoaderRpcValidationResult {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcValidationResult)
  virtual void Release() = 0;
  virtual const char16_t* GetString(int32_t id) = 0;
  virtual int32_t GetInt(int32_t id) = 0;
  virtual bool GetBool(int32_t id) = 0;
};

// "upd_res": strings 0 "result", 1 "error", 2 "warning".
class LoaderRpcUpdateResult {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcUpdateResult)
  virtual void Release() = 0;
  virtual const char16_t* GetString(int32_t id) = 0;
  virtual int32_t GetInt(int32_t id) = 0;
  virtual bool GetBool(int32_t id) = 0;
};

// "bundle": strings 0 "id", 1 "name", 2 "descr", 3 "bundle_ver",
// 4 "platform_ver", 5 "app_ver"; integer 0 "source_type"; booleans
// 0 "current", 1 "preferred", 2 "backlevel", 3 "eligibility_required".
// A bundle of a bundle summary is the summary's: the host does not
// release it.
class LoaderRpcBundle {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcBundle)
  virtual void Release() = 0;
  virtual const char16_t* GetString(int32_t id) = 0;
  virtual int32_t GetInt(int32_t id) = 0;
  virtual bool GetBool(int32_t id) = 0;
};

// "bundle_summary": integers 0 "hardware_id", 1 "bundle_id".
class LoaderRpcBundleSummary {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcBundleSummary)
  virtual void Release() = 0;
  virtual const char16_t* GetString(int32_t id) = 0;
  virtual int32_t GetInt(int32_t id) = 0;
  virtual bool GetBool(int32_t id) = 0;
  virtual int32_t GetBundleCount() = 0;
  virtual LoaderRpcBundle* GetBundle(int32_t index) = 0;
};

// ---- values of the server's callbacks ----

// "task" (owned by its task summary): string 0 "descr"; integer 0 "id".
class LoaderRpcTask {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcTask)
  virtual const char16_t* GetString(int32_t id) = 0;
  virtual int32_t GetInt(int32_t id) = 0;
  virtual bool GetBool(int32_t id) = 0;
};

// "task_summary": the operation ("op", -1 when none) and its tasks; the
// three getters always answer null, 0 and false.
class LoaderRpcTaskSummary {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcTaskSummary)
  virtual int32_t GetOperation() = 0;
  virtual const char16_t* GetString(int32_t id) = 0;
  virtual int32_t GetInt(int32_t id) = 0;
  virtual bool GetBool(int32_t id) = 0;
  virtual int32_t GetTaskCount() = 0;
  virtual LoaderRpcTask* GetTask(int32_t index) = 0;
};

// "upd_progress" (owned by its progress details): string 0 "descr";
// integers 0 "crnt", 1 "total".
class LoaderRpcProgressUpdate {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcProgressUpdate)
  virtual const char16_t* GetString(int32_t id) = 0;
  virtual int32_t GetInt(int32_t id) = 0;
  virtual bool GetBool(int32_t id) = 0;
};

// "upd_details": integers 0 "id", 1 "crnt_subtask", 2 "total_subtasks";
// the subtask progress is offered only while "crnt_subtask" is not
// negative.
class LoaderRpcProgressUpdateDetails {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcProgressUpdateDetails)
  virtual int32_t GetType() = 0;
  virtual const char16_t* GetString(int32_t id) = 0;
  virtual int32_t GetInt(int32_t id) = 0;
  virtual bool GetBool(int32_t id) = 0;
  virtual LoaderRpcProgressUpdate* GetOverallProgress() = 0;
  virtual LoaderRpcProgressUpdate* GetSubtaskProgress() = 0;
};

// Integers 0 tries left, 1 maximum attempts, 2 device PIN, 3 connection
// type.
class LoaderRpcPasswordRequest {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcPasswordRequest)
  virtual void Release() = 0;
  virtual const char16_t* GetString(int32_t id) = 0;
  virtual int32_t GetInt(int32_t id) = 0;
  virtual bool GetBool(int32_t id) = 0;
};

// Integer 0 the event.
class LoaderRpcHandleLoaderEvent {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcHandleLoaderEvent)
  virtual void Release() = 0;
  virtual const char16_t* GetString(int32_t id) = 0;
  virtual int32_t GetInt(int32_t id) = 0;
  virtual bool GetBool(int32_t id) = 0;
};

// Loader's only (the client library does not export it). "file_overwrite":
// strings 0 "filename", 1 "path"; integers 0 "existing_time_high",
// 1 "existing_time_low", 2 "existing_size_high", 3 "existing_size_low",
// 4 "new_time_high", 5 "new_time_low", 6 "new_size_high", 7 "new_size_low".
class LoaderRpcFileOverwrite {
  LOADER_RPC_VALUE_INTERFACE(LoaderRpcFileOverwrite)
  virtual void Release() = 0;
  virtual const char16_t* GetString(int32_t id) = 0;
  virtual int32_t GetInt(int32_t id) = 0;
  virtual bool GetBool(int32_t id) = 0;
};

#undef LOADER_RPC_VALUE_INTERFACE
