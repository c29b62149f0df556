/*
 * Registers the option records' fields with their ids and starting values, rebuilds the right kind
 * of device update options from a call, and reads and writes the loader result and error message.
 * Registration hands over references, so a setter by id and a packet read change the same field.
 * For device update options the group tag has to be read first, because it decides which class is
 * created to receive the remaining tags.
 */
#include "rpc/core/values/LoaderRpcOptionRecords.h"

#include <new>

#include "platform/core/Wipe.h"

namespace CTRPC {

LoaderRpcConnectionSpecImpl::LoaderRpcConnectionSpecImpl() : LoaderRpcValue("conn_spec") {
  StringField("guid", guid_, 0);
  StringField("pwd", pwd_, 1);
  IntField("port", port_, 0);
  IntField("speed", speed_, 1);
  IntField("pin", pin_, 2);
  IntField("hwnd", hwnd_, 3);
}

// The body runs before pwd_ is destroyed, so the password is wiped while the string still owns its
// text; Release gets here through the virtual destructor.
LoaderRpcConnectionSpecImpl::~LoaderRpcConnectionSpecImpl() { platform::WipeString(pwd_); }

LoaderRpcVersionCheckOptionsImpl::LoaderRpcVersionCheckOptionsImpl() : LoaderRpcValue("verchk_opts") {
  StringField("upd_msg", updMsg_, 0);
  IntField("parent_hwnd", parentHwnd_, 0);
  IntField("num_declines", numDeclines_, 1);
  BoolField("include_wevon", includeWevon_, 0, false);
  BoolField("include_wevon_for_qor", includeWevonForQor_, 1, false);
  BoolField("eligible_dw_user", eligibleDwUser_, 2, false);
}

LoaderRpcUpdateSummaryOptionsImpl::LoaderRpcUpdateSummaryOptionsImpl() : LoaderRpcValue("summary_opts") {
  BoolField("update_only", updateOnly_, 0, false);
  BoolField("excl_virtual", exclVirtual_, 1, false);
  BoolField("excl_local", exclLocal_, 2, false);
  BoolField("include_wevon", includeWevon_, 3, false);
  BoolField("excl_if_bklvl", exclIfBklvl_, 4, false);
}

LoaderRpcDeviceUpdateOptionsImpl::LoaderRpcDeviceUpdateOptionsImpl(int32_t group)
    : LoaderRpcRecord("upd_opts"), group_(group) {
  // Having no id keeps the group away from SetInt and leaves integer id 0 free for the derived
  // kinds. A packet read can still write group_, as it is a registered member.
  IntField("opt_grp", group_, -1);
}

LoaderRpcDeviceUpdateOptionsImpl* LoaderRpcDeviceUpdateOptionsImpl::ReadKind(const RpcPacket& call) {
  // No Group value is -1, so a missing tag ends in the default case, as an unknown group such as 7
  // does.
  int32_t group = -1;
  call.GetParamInt("upd_opts:opt_grp", &group);
  LoaderRpcDeviceUpdateOptionsImpl* options = nullptr;
  switch (group) {
    case kBackup:
      options = new (std::nothrow) LoaderRpcDeviceBackupOptionsImpl;
      break;
    case kPartition:
      options = new (std::nothrow) LoaderRpcDevicePartitionOptionsImpl;
      break;
    case kProvision:
      options = new (std::nothrow) LoaderRpcDeviceProvisionOptionsImpl;
      break;
    default:
      return nullptr;
  }
  // Base and derived fields are registered in the same object, so one call reads them all, and
  // opt_grp only stores again the value that chose the class. Fields whose tags are missing keep
  // their constructor values, for example 1 for backup_data. The caller owns the returned object.
  if (options) options->ReadParams(call, nullptr);
  return options;
}

LoaderRpcDeviceBackupOptionsImpl::LoaderRpcDeviceBackupOptionsImpl() : LoaderRpcValue(kBackup) {
  BoolField("backup_data", backupData_, 0, true);
  BoolField("backup_emails", backupEmails_, 1, true);
  BoolField("erase_filesys", eraseFilesys_, 2, false);
  BoolField("erase_apps", eraseApps_, 3, false);
  BoolField("backup_encryption", backupEncryption_, 4, false);
}

LoaderRpcDevicePartitionOptionsImpl::LoaderRpcDevicePartitionOptionsImpl() : LoaderRpcValue(kPartition) {
  IntField("app_sectors", appSectors_, 0);
}

LoaderRpcDeviceProvisionOptionsImpl::LoaderRpcDeviceProvisionOptionsImpl() : LoaderRpcValue(kProvision) {
  // Ids count separately per kind: id 0 is itpolicy for GetString, ms_pin for GetInt and
  // use_pending_key for GetBool.
  StringField("itpolicy", itpolicy_, 0);
  StringField("srvbook", srvbook_, 1);
  IntField("ms_pin", msPin_, 0);
  BoolField("use_pending_key", usePendingKey_, 0, false);
}

LoaderRpcDeviceSaveOptionsImpl::LoaderRpcDeviceSaveOptionsImpl() : LoaderRpcValue("save_opts") {
  BoolField("save_data", saveData_, 0, true);
  BoolField("save_apps", saveApps_, 1, true);
}

int32_t GetLoaderResult(const RpcPacket& response) {
  // A missing result cannot be told from a stored 0.
  int32_t result = 0;
  response.GetResultInt("loader_result", &result);
  return result;
}

void SetLoaderResult(RpcPacket& response, int32_t result) { response.SetResultInt("loader_result", result); }

int32_t GetLoaderResultParam(const RpcPacket& call) {
  int32_t result = 0;
  call.GetParamInt("loader_result", &result);
  return result;
}

void SetLoaderResultParam(RpcPacket& call, int32_t result) { call.SetParamInt("loader_result", result); }

std::u16string GetLoaderErrorMessage(const RpcPacket& response) {
  std::u16string message;
  response.GetResultString("loader_err_msg", &message);
  return message;
}

void SetLoaderErrorMessage(RpcPacket& response, const char16_t* message) {
  response.SetResultString("loader_err_msg", message);
}

}  // namespace CTRPC
