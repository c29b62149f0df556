/*
 * Ties the fields of the callback records to tag names and numeric ids, and moves the records that
 * contain others through a packet. Each constructor registers its fields once; the inherited read
 * and write then work from those registrations, while the nested progress records and the task
 * array need the explicit calls made here. The password request and the loader event register ids
 * only, so FillFrom copies their values from the call's plain parameters.
 */
#include "rpc/core/values/LoaderRpcCallbackRecords.h"

#include <new>

namespace CTRPC {

LoaderRpcTaskImpl::LoaderRpcTaskImpl() : LoaderRpcValue("task") {
  StringField("descr", descr_, 0);
  IntField("id", id_, 0);
}

RpcDataObject* LoaderRpcTaskArray::CreateElement() { return new (std::nothrow) LoaderRpcTaskImpl; }

LoaderRpcTaskSummaryImpl::LoaderRpcTaskSummaryImpl() : LoaderRpcValue("task_summary") {
  // With no id, op_ is out of reach of GetInt and SetInt, though it still travels as a tag.
  IntField("op", op_, -1);
}

LoaderRpcTask* LoaderRpcTaskSummaryImpl::GetTask(int32_t index) {
  // The cast holds because AddTask and CreateElement supply only LoaderRpcTaskImpl objects.
  return static_cast<LoaderRpcTaskImpl*>(tasks_.Item(index));
}

void LoaderRpcTaskSummaryImpl::WriteParams(RpcPacket& packet) const {
  RpcDataObject::WriteParams(packet, nullptr);
  tasks_.WriteParams(packet);
}

int LoaderRpcTaskSummaryImpl::ReadParams(const RpcPacket& packet) {
  // op is the only member registered, so 0 means it is missing; tasks_ then keeps what it held
  // before.
  if (RpcDataObject::ReadParams(packet, nullptr) == 0) return 0;
  return tasks_.ReadParams(packet);
}

LoaderRpcProgressUpdateImpl::LoaderRpcProgressUpdateImpl() : LoaderRpcValue("upd_progress") {
  StringField("descr", descr_, 0);
  IntField("crnt", crnt_, 0);
  IntField("total", total_, 1);
}

LoaderRpcProgressUpdateDetailsImpl::LoaderRpcProgressUpdateDetailsImpl() : LoaderRpcValue("upd_details") {
  IntField("type", type_, -1);
  IntField("id", id_, 0);
  IntField("crnt_subtask", crntSubtask_, 1);
  IntField("total_subtasks", totalSubtasks_, 2);
}

LoaderRpcProgressUpdate* LoaderRpcProgressUpdateDetailsImpl::GetSubtaskProgress() {
  // The field starts at 0, so a new record already returns its subtask.
  return crntSubtask_ < 0 ? nullptr : &subtask_;
}

void LoaderRpcProgressUpdateDetailsImpl::SetOverallProgress(const LoaderRpcProgressUpdateImpl* progress) {
  if (progress) overall_.CopyFrom(*progress);
}

void LoaderRpcProgressUpdateDetailsImpl::SetSubtaskProgress(const LoaderRpcProgressUpdateImpl* progress) {
  if (progress) subtask_.CopyFrom(*progress);
}

void LoaderRpcProgressUpdateDetailsImpl::WriteParams(RpcPacket& packet) const {
  RpcDataObject::WriteParams(packet, nullptr);
  // Both nested records are named upd_progress, so the prefix keeps them apart: crnt travels as
  // param:upd_progress:overall:crnt and param:upd_progress:subtask:crnt.
  overall_.RpcDataObject::WriteParams(packet, "overall");
  subtask_.RpcDataObject::WriteParams(packet, "subtask");
}

int LoaderRpcProgressUpdateDetailsImpl::ReadParams(const RpcPacket& packet) {
  int found = subtask_.RpcDataObject::ReadParams(packet, "subtask");
  found += overall_.RpcDataObject::ReadParams(packet, "overall");
  found += RpcDataObject::ReadParams(packet, nullptr);
  // A complete packet gives 3 + 3 + 4 = 10.
  return found;
}

LoaderRpcPasswordRequestImpl::LoaderRpcPasswordRequestImpl() : LoaderRpcValue("password_request_ex") {
  IdOnlyInt(triesLeft_, 0);
  IdOnlyInt(maxAttempts_, 1);
  IdOnlyInt(devicePin_, 2);
  IdOnlyInt(connectionType_, 3);
}

void LoaderRpcPasswordRequestImpl::FillFrom(const RpcPacket& call) {
  call.GetParamInt("tries_left", &triesLeft_);
  call.GetParamInt("max_attempts", &maxAttempts_);
  call.GetParamInt("device_pin", &devicePin_);
  call.GetParamInt("connection_type", &connectionType_);
}

LoaderRpcHandleLoaderEventImpl::LoaderRpcHandleLoaderEventImpl() : LoaderRpcValue("handle_loader_event") {
  IdOnlyInt(event_, 0);
}

void LoaderRpcHandleLoaderEventImpl::FillFrom(const RpcPacket& call) { call.GetParamInt("event", &event_); }

LoaderRpcFileOverwriteImpl::LoaderRpcFileOverwriteImpl() : LoaderRpcValue("file_overwrite") {
  StringField("filename", filename_, 0);
  StringField("path", path_, 1);
  static const char* const kTimes[8] = {"existing_time_high", "existing_time_low", "existing_size_high",
                                        "existing_size_low",  "new_time_high",     "new_time_low",
                                        "new_size_high",      "new_size_low"};
  // The position in kTimes is both the id and the slot in times_: new_time_low is id 5.
  for (int32_t id = 0; id < 8; ++id) IntField(kTimes[id], times_[id], id);
}

}  // namespace CTRPC
