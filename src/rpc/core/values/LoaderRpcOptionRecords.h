#pragma once
// The option records a host fills and passes to the server's methods. The
// client writes them as "param:" tags (WriteParams, no element prefix);
// the server reads them back into objects of the same types.

#include <string>

#include "rpc/core/values/LoaderRpcRecord.h"
#include "tarnwick/LoaderRpcValues.h"

namespace CTRPC {

class LoaderRpcConnectionSpecImpl : public LoaderRpcValue<LoaderRpcConnectionSpec> {
 public:
  LoaderRpcConnectionSpecImpl();
  ~LoaderRpcConnectionSpecImpl() override;

 private:
  std::u16string guid_, pwd_;
  int32_t port_ = 0, speed_ = 0, pin_ = 0, hwnd_ = 0;
};

class LoaderRpcVersionCheckOptionsImpl : public LoaderRpcValue<LoaderRpcVersionCheckOptions> {
 public:
  LoaderRpcVersionCheckOptionsImpl();

 private:
  std::u16string updMsg_;
  int32_t parentHwnd_ = 0, numDeclines_ = 0;
  int32_t includeWevon_ = 0, includeWevonForQor_ = 0, eligibleDwUser_ = 0;
};

class LoaderRpcUpdateSummaryOptionsImpl : public LoaderRpcValue<LoaderRpcUpdateSummaryOptions> {
 public:
  LoaderRpcUpdateSummaryOptionsImpl();

 private:
  int32_t updateOnly_ = 0, exclVirtual_ = 0, exclLocal_ = 0, includeWevon_ = 0, exclIfBklvl_ = 0;
};

// The record "upd_opts" with "opt_grp", shared by the three kinds; no
// setter changes the group.
class LoaderRpcDeviceUpdateOptionsImpl : public LoaderRpcRecord {
 public:
  enum Group : int32_t { kBackup = 0, kPartition = 1, kProvision = 2 };
  explicit LoaderRpcDeviceUpdateOptionsImpl(int32_t group);
  int32_t OptionGroup() const { return group_; }

  // The server's read: the kind that "opt_grp" names, read from the call;
  // null for a missing or unknown group (or no memory).
  static LoaderRpcDeviceUpdateOptionsImpl* ReadKind(const RpcPacket& call);

 private:
  int32_t group_;
};

class LoaderRpcDeviceBackupOptionsImpl
    : public LoaderRpcValue<LoaderRpcDeviceBackupOptions, LoaderRpcDeviceUpdateOptionsImpl> {
 public:
  LoaderRpcDeviceBackupOptionsImpl();
  int32_t GetOptionGroup() override { return OptionGroup(); }

 private:
  int32_t backupData_ = 1, backupEmails_ = 1, eraseFilesys_ = 0, eraseApps_ = 0, backupEncryption_ = 0;
};

class LoaderRpcDevicePartitionOptionsImpl
    : public LoaderRpcValue<LoaderRpcDevicePartitionOptions, LoaderRpcDeviceUpdateOptionsImpl> {
 public:
  LoaderRpcDevicePartitionOptionsImpl();
  int32_t GetOptionGroup() override { return OptionGroup(); }

 private:
  int32_t appSectors_ = 0;
};

class LoaderRpcDeviceProvisionOptionsImpl
    : public LoaderRpcValue<LoaderRpcDeviceProvisionOptions, LoaderRpcDeviceUpdateOptionsImpl> {
 public:
  LoaderRpcDeviceProvisionOptionsImpl();
  int32_t GetOptionGroup() override { return OptionGroup(); }

 private:
  std::u16string itpolicy_, srvbook_;
  int32_t msPin_ = 0, usePendingKey_ = 0;
};

class LoaderRpcDeviceSaveOptionsImpl : public LoaderRpcValue<LoaderRpcDeviceSaveOptions> {
 public:
  LoaderRpcDeviceSaveOptionsImpl();

 private:
  int32_t saveData_ = 1, saveApps_ = 1;
};

// The values every response carries: "result:loader_result" (0 when
// missing), the error-description method's input "param:loader_result",
// and "result:loader_err_msg" (null written as empty).
int32_t GetLoaderResult(const RpcPacket& response);
void SetLoaderResult(RpcPacket& response, int32_t result);
int32_t GetLoaderResultParam(const RpcPacket& call);
void SetLoaderResultParam(RpcPacket& call, int32_t result);
std::u16string GetLoaderErrorMessage(const RpcPacket& response);
void SetLoaderErrorMessage(RpcPacket& response, const char16_t* message);

}  // namespace CTRPC
