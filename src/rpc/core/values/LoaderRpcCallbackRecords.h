#pragma once
// The records of the server's callbacks: tasks and progress travel as
// "param:" tags of the callback call; the password request and the loader
// event are built from the callback's plain parameters.

#include <string>

#include "rpc/core/records/RpcDataArray.h"
#include "rpc/core/values/LoaderRpcRecord.h"
#include "tarnwick/LoaderRpcValues.h"

namespace CTRPC {

class LoaderRpcTaskImpl : public LoaderRpcValue<LoaderRpcTask> {
 public:
  LoaderRpcTaskImpl();

 private:
  std::u16string descr_;
  int32_t id_ = 0;
};

class LoaderRpcTaskArray : public RpcDataArray {
 public:
  LoaderRpcTaskArray() : RpcDataArray("tsk") {}
  RpcDataObject* CreateElement() override;
};

class LoaderRpcTaskSummaryImpl : public LoaderRpcValue<LoaderRpcTaskSummary> {
 public:
  LoaderRpcTaskSummaryImpl();

  int32_t GetOperation() override { return op_; }
  int32_t GetTaskCount() override { return tasks_.Count(); }
  LoaderRpcTask* GetTask(int32_t index) override;

  void SetOperation(int32_t op) { op_ = op; }
  void AddTask(LoaderRpcTaskImpl* task) { tasks_.AddElement(task); }
  // Own members, then "tsk".
  void WriteParams(RpcPacket& packet) const;
  // Own members; the tasks only when "op" was there. The number of tasks.
  int ReadParams(const RpcPacket& packet);

 private:
  int32_t op_ = -1;
  LoaderRpcTaskArray tasks_;
};

class LoaderRpcProgressUpdateImpl : public LoaderRpcValue<LoaderRpcProgressUpdate> {
 public:
  LoaderRpcProgressUpdateImpl();

 private:
  std::u16string descr_;
  int32_t crnt_ = 0, total_ = 0;
};

class LoaderRpcProgressUpdateDetailsImpl : public LoaderRpcValue<LoaderRpcProgressUpdateDetails> {
 public:
  LoaderRpcProgressUpdateDetailsImpl();

  int32_t GetType() override { return type_; }
  LoaderRpcProgressUpdate* GetOverallProgress() override { return &overall_; }
  // Null while "crnt_subtask" is negative.
  LoaderRpcProgressUpdate* GetSubtaskProgress() override;

  void SetType(int32_t type) { type_ = type; }
  // Copy a progress record in; null leaves it unchanged.
  void SetOverallProgress(const LoaderRpcProgressUpdateImpl* progress);
  void SetSubtaskProgress(const LoaderRpcProgressUpdateImpl* progress);
  // Own members, overall ("overall"), subtask ("subtask").
  void WriteParams(RpcPacket& packet) const;
  // Subtask, overall, then own members: the members found in all three.
  int ReadParams(const RpcPacket& packet);

 private:
  int32_t type_ = 0, id_ = 0, crntSubtask_ = 0, totalSubtasks_ = 0;
  LoaderRpcProgressUpdateImpl overall_, subtask_;
};

class LoaderRpcPasswordRequestImpl : public LoaderRpcValue<LoaderRpcPasswordRequest> {
 public:
  LoaderRpcPasswordRequestImpl();
  // Takes "tries_left", "max_attempts", "device_pin" and "connection_type"
  // from the callback's parameters.
  void FillFrom(const RpcPacket& call);

 private:
  int32_t triesLeft_ = 0, maxAttempts_ = 0, devicePin_ = 0, connectionType_ = 0;
};

class LoaderRpcHandleLoaderEventImpl : public LoaderRpcValue<LoaderRpcHandleLoaderEvent> {
 public:
  LoaderRpcHandleLoaderEventImpl();
  // Takes "event" from the callback's parameters.
  void FillFrom(const RpcPacket& call);

 private:
  int32_t event_ = 0;
};

class LoaderRpcFileOverwriteImpl : public LoaderRpcValue<LoaderRpcFileOverwrite> {
 public:
  LoaderRpcFileOverwriteImpl();

 private:
  std::u16string filename_, path_;
  int32_t times_[8] = {};
};

}  // namespace CTRPC
