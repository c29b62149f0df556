// The engine's sink calls, each turned into a call to the client: what is
// written, what is read back, and what the engine gets when the client
// does not answer.

#include <memory>
#include <string>

#include "foundation/text/HexText.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "rpc/core/values/LoaderRpcCallbackRecords.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"
#include "rpc/server/LoaderRpcServer.h"
#include "rpc/server/ServerText.h"
#include "ui/texts/TaskAndResultTexts.h"

namespace {

// The caption of a task: its own string, else its type's; empty without.
std::string TaskCaption(int taskType, int stringId) {
  // An id of 0 means the task brings no string of its own, so the type's id is used. A result of 0
  // or below loads nothing: cast to UINT, a negative id would become a huge one.
  const int id = stringId != 0 ? stringId : GetTaskTypeStringId(taskType);
  std::string text;
  if (id > 0) LoadResourceString(static_cast<UINT>(id), &text);
  return text;
}

// The tags of "update_progress" as its records write them (the details
// record with its overall and sub-task parts), spelt out: the callback
// runs thousands of times in a load, and the records would be built,
// registered and looked up for every one.
struct ProgressPartTags {
  // The views point at string literals, which live as long as the program, so using a tag set
  // copies no text.
  std::string_view descr, current, total;
};
// Carries the record's kind as 0 to 3; a kind outside that range is sent as 4, so both -1 and 7
// arrive as 4.
constexpr std::string_view kProgressType = "param:upd_details:type";
constexpr std::string_view kProgressTask = "param:upd_details:id";
constexpr std::string_view kProgressSubTask = "param:upd_details:crnt_subtask";
constexpr std::string_view kProgressSubTasks = "param:upd_details:total_subtasks";
constexpr ProgressPartTags kOverallTags{"param:upd_progress:overall:descr", "param:upd_progress:overall:crnt",
                                        "param:upd_progress:overall:total"};
constexpr ProgressPartTags kSubTaskTags{"param:upd_progress:subtask:descr", "param:upd_progress:subtask:crnt",
                                        "param:upd_progress:subtask:total"};

// Serves the overall and the sub-task part alike; the tag set passed in decides which of the two
// is written. All three tags are set on each call, so no value of an earlier report survives in a
// reused packet.
void PutProgressPart(CTRPC::RpcParams& params, const ProgressPartTags& tags, const std::string& caption, int current,
                     int total) {
  params.tags().setString(tags.descr, ToWireText(caption));
  params.tags().setInt(tags.current, current);
  params.tags().setInt(tags.total, total);
}

// The packets a thread last sent, one with a sub-task part and one
// without: every call sets all of a packet's tags, so the next one reuses
// the entries and their storage. A call made while the thread's packet is
// in use (a nested progress report) builds its own.
struct KeptProgressPackets {
  // Two packets, because tags once set stay in a packet: with a single one, a report without a
  // sub-task would still carry the sub-task tags of the report before it.
  CTRPC::RpcParams withSubTask, withoutSubTask;
  // Covers both packets at once, so a nested report builds its own even when it has the other
  // shape.
  bool inUse = false;
};

// The answer "password" in the engine's code page; empty without one.
void ReadPassword(bool delivered, const CTRPC::RpcResults& results, WipedText* password) {
  // An undelivered call leaves this empty, and so the password too. The wide copy holds the
  // password in clear text and is wiped as soon as the engine's text is made from it.
  std::u16string wide;
  if (delivered) results.GetResultString("password", &wide);
  password->text = ToEngineText(wide);
  platform::WipeString(wide);
}

}  // namespace

// Takes ownership of the record and frees it on each path. The operation is not sent. The engine
// gets true only when the client was reached and answered with status 1; a null record gives false
// without a call.
bool LoaderRpcServer::Progress(LoaderOperation, LoaderProgress* progress) {
  std::unique_ptr<LoaderProgress> record(progress);
  if (!record) return false;
  thread_local KeptProgressPackets kept;
  // Sub-tasks count from 0; the PostTask methods below set -1 for a report that has none.
  const bool hasSubTask = record->currentSubTask >= 0;
  RpcParams own;
  // Read before the flag is raised, so it is true just for the call that found the packets free.
  // Only that call may lower the flag again; a nested one finds it raised and works on its own
  // packet.
  const bool reuse = !kept.inUse;
  RpcParams& params = !reuse ? own : hasSubTask ? kept.withSubTask : kept.withoutSubTask;
  kept.inUse = kept.inUse || reuse;
  // Lowers the flag however the method is left. A nested call has reuse false and leaves the flag
  // up for the outer call, whose packet is still in use.
  struct Release {
    KeptProgressPackets& kept;
    bool reuse;
    ~Release() {
      if (reuse) kept.inUse = false;
    }
  } release{kept, reuse};
  // The record's own values, its overall part, and its sub-task part only
  // when it has one.
  params.tags().setInt(kProgressType, record->kind >= 0 && record->kind <= 3 ? record->kind : 4);
  params.tags().setInt(kProgressTask, record->taskId);
  params.tags().setInt(kProgressSubTask, record->currentSubTask);
  params.tags().setInt(kProgressSubTasks, record->totalSubTasks);
  PutProgressPart(params, kOverallTags, record->message, record->currentStep, record->totalSteps);
  if (hasSubTask)
    PutProgressPart(params, kSubTaskTags, record->subTaskMessage, record->subTaskCurrentStep,
                    record->subTaskTotalSteps);
  // The packet now holds everything the client needs, so the record is freed before the call
  // rather than kept while the client answers.
  record.reset();
  int32_t status = 0;
  RpcResults results;
  return CallClient(u"update_progress", &status, params, &results) && status == 1;
}

// Ends the wait of the method that started the operation: the name built here must match the one
// given to its Waiter in ConnectDevice or RunOperation. The result becomes the value its Wait
// returns.
void LoaderRpcServer::OperationComplete(LoaderOperation operation, int result) {
  waiters_.Complete(OperationWaiterName(operation), result);
}

// The password goes back through SetPassword, not as a return value. SetPassword is called even
// when the client fails to answer, then with an empty text, so the engine gets a reply in either
// case.
void LoaderRpcServer::PasswordRequired(int maximumAttempts, int triesLeft) {
  RpcParams params;
  params.SetParamInt("max_attempts", maximumAttempts);
  params.SetParamInt("tries_left", triesLeft);
  int32_t status = 0;
  RpcResults results;
  const bool delivered = CallClient(u"get_password", &status, params, &results) && status == 1;
  WipedText password;
  ReadPassword(delivered, results, &password);
  engine_.SetPassword(password.text.c_str());
}

// The client's answer is dropped: the engine gets true even when the call did not reach the
// client.
bool LoaderRpcServer::EnableCancel(bool enable) {
  RpcParams params;
  params.SetParamInt("enable", enable ? 1 : 0);
  int32_t status = 0;
  RpcResults results;
  CallClient(u"enable_cancel", &status, params, &results);
  return true;
}

// Shown by the client, not in this process. Null texts are sent as empty ones. Without an answer
// the result is 0, which is no button's id; ConnectDevice, which tests for Retry, then treats it
// as a cancel.
int LoaderRpcServer::MessageBox(const char* caption, const char* text, unsigned type) {
  RpcParams params;
  params.SetParamString("msgbox_title", ToWireText(caption ? caption : "").c_str());
  params.SetParamString("msgbox_msg", ToWireText(text ? text : "").c_str());
  params.SetParamInt("msgbox_type", static_cast<int32_t>(type));
  int32_t status = 0;
  RpcResults results;
  int32_t answer = 0;
  if (CallClient(u"message_box", &status, params, &results) && status == 1) results.GetResultInt("msgbox_ret", &answer);
  return answer;
}

// The client is not asked: the engine gets 0 and the structure stays as it was.
int LoaderRpcServer::ChooseFile(win::OPENFILENAMEA*) { return 0; }

// The caller's options are copied in first, so fields the client's answer does not touch keep
// their values. With null options the client is still asked and the answer dropped. The result is
// true either way; only AskProvisionOptions tells whether an answer came.
bool LoaderRpcServer::GetProvisionOptions(uint32_t pin, uint32_t coreAppVersion, const uint8_t* capabilities,
                                          uint32_t capabilitiesLength, bool autoKeyGen,
                                          LoaderProvisionOptions* options) {
  LoaderProvisionOptions answer;
  if (options) answer = *options;
  AskProvisionOptions(pin, coreAppVersion, capabilities, capabilitiesLength, autoKeyGen, &answer);
  if (options) *options = answer;
  return true;
}

bool LoaderRpcServer::AskProvisionOptions(uint32_t pin, uint32_t coreAppVersion, const uint8_t* capabilities,
                                          uint32_t capabilitiesLength, bool autoKeyGen,
                                          LoaderProvisionOptions* answer) {
  RpcParams params;
  params.SetParamInt("device_pin", static_cast<int32_t>(pin));
  // Only the low 16 bits are sent: 0x00050203 goes out as 0x0203, which is 515.
  params.SetParamInt("core_app_ver", static_cast<int32_t>(coreAppVersion & 0xFFFF));
  std::string caps;
  // Missing or zero-length capabilities leave the text empty, but the parameter is still written.
  if (capabilities && capabilitiesLength) BytesToHex(&caps, capabilities, capabilitiesLength);
  params.SetParamString("device_caps", ToWireText(caps).c_str());
  params.SetParamInt("auto_key_gen", autoKeyGen ? 1 : 0);
  int32_t status = 0;
  RpcResults results;
  const bool answered = CallClient(u"get_provision_options", &status, params, &results) && status == 1;
  // Results that came with a failed call or another status are thrown away, so nothing below reads
  // a partial answer.
  if (!answered) results = RpcResults();
  CTRPC::LoaderRpcDeviceProvisionOptionsImpl reply;
  reply.ReadResults(results, nullptr);
  std::u16string text;
  // The two texts are replaced only when the answer has them; otherwise the caller's stay. The pin
  // and the key choice below are overwritten in any case, also without an answer.
  if (results.GetResultString("upd_opts:itpolicy", &text)) answer->policyText = ToEngineText(text);
  if (results.GetResultString("upd_opts:srvbook", &text)) answer->serviceBookText = ToEngineText(text);
  platform::WipeString(text);
  answer->mailServerPin = static_cast<uint32_t>(reply.FieldInt(0));
  answer->usePendingKey = reply.FieldBool(0);
  return answered;
}

// Neither a failed call nor the client's status reaches the engine, which gets true in each case.
bool LoaderRpcServer::PromotePendingKey(int deviceType, uint32_t pin) {
  RpcParams params;
  params.SetParamInt("ms_device_type", deviceType);
  params.SetParamInt("device_pin", static_cast<int32_t>(pin));
  int32_t status = 0;
  RpcResults results;
  CallClient(u"promote_pending_key", &status, params, &results);
  return true;
}

bool LoaderRpcServer::SetProvisionStatus(uint32_t itPolicyStatus) {
  RpcParams params;
  params.SetParamInt("it_policy_status", static_cast<int32_t>(itPolicyStatus));
  int32_t status = 0;
  RpcResults results;
  CallClient(u"set_provision_status", &status, params, &results);
  return true;
}

// The level, 0 to 4, is the index into the table of interface ids, so the table's order matters.
// The client is asked whether it has that interface; if not, the result is false and the answer
// pointer is left alone.
bool LoaderRpcServer::QuerySinkInterface(int level, void** answer) {
  static const GUID* const kSinkIds[] = {&IID_LoaderRpcClientSink, &IID_LoaderRpcClientSink2,
                                         &IID_LoaderRpcClientSink3, &IID_LoaderRpcClientSink4,
                                         &IID_LoaderRpcClientSink5};
  if (!answer || level < 0 || level > 4 || !QueryClientInterface(*kSinkIds[level])) return false;
  void* self = nullptr;
  // The qualified name runs the base class's version; the plain name would call this method again
  // without end.
  LoaderSink5::QuerySinkInterface(level, &self);
  *answer = self;
  return true;
}

int LoaderRpcServer::PromptOverwriteFile(const char* fileName, const char* folder, uint32_t oldTimeLow,
                                         uint32_t oldTimeHigh, uint32_t oldSizeLow, uint32_t oldSizeHigh,
                                         uint32_t newTimeLow, uint32_t newTimeHigh, uint32_t newSizeLow,
                                         uint32_t newSizeHigh) {
  RpcParams params;
  params.SetParamString("filename", ToWireText(fileName ? fileName : "").c_str());
  params.SetParamString("path", ToWireText(folder ? folder : "").c_str());
  // Parameters are 32 bits wide, so each 64-bit time and size travels as two halves. A size of
  // 5368709120 bytes goes as high 1 and low 1073741824. The arguments come low half first and the
  // table lists high first, so keep each name beside its own value.
  const struct {
    const char* name;
    uint32_t value;
  } values[] = {{"existing_time_high", oldTimeHigh}, {"existing_time_low", oldTimeLow},
                {"existing_size_high", oldSizeHigh}, {"existing_size_low", oldSizeLow},
                {"new_time_high", newTimeHigh},      {"new_time_low", newTimeLow},
                {"new_size_high", newSizeHigh},      {"new_size_low", newSizeLow}};
  // A half of 0x80000000 or more goes out as a negative number with the same bits: 3000000000
  // becomes -1294967296, and the reader must take it as unsigned.
  for (const auto& value : values) params.SetParamInt(value.name, static_cast<int32_t>(value.value));
  int32_t status = 0;
  RpcResults results;
  // Stays 0 when the client does not answer with status 1.
  int32_t answer = 0;
  if (CallClient(u"prompt_overwrite_file", &status, params, &results) && status == 1)
    results.GetResultInt("overwrite_ret", &answer);
  return answer;
}

// Uses the same client method as PasswordRequired, but sends the type in place of the attempt
// counts.
void LoaderRpcServer::PasswordRequiredByType(int passwordType) {
  RpcParams params;
  params.SetParamInt("password_type", passwordType);
  int32_t status = 0;
  RpcResults results;
  const bool delivered = CallClient(u"get_password", &status, params, &results) && status == 1;
  WipedText password;
  ReadPassword(delivered, results, &password);
  // The engine takes the backup file's password through the same answer.
  engine_.SetPassword(password.text.c_str());
}

// Has a client method of its own, since the request also names the device and its connection. An
// unanswered call again sets an empty password.
void LoaderRpcServer::DevicePasswordRequiredEx(uint32_t pin, int connectionType, int maximumAttempts,
                                               int triesLeft) {
  RpcParams params;
  params.SetParamInt("device_pin", static_cast<int32_t>(pin));
  params.SetParamInt("connection_type", connectionType);
  params.SetParamInt("max_attempts", maximumAttempts);
  params.SetParamInt("tries_left", triesLeft);
  int32_t status = 0;
  RpcResults results;
  const bool delivered = CallClient(u"get_password_ex", &status, params, &results) && status == 1;
  WipedText password;
  ReadPassword(delivered, results, &password);
  engine_.SetPassword(password.text.c_str());
}

void LoaderRpcServer::HandleLoaderEvent(int eventCode) {
  RpcParams params;
  params.SetParamInt("event", eventCode);
  int32_t status = 0;
  RpcResults results;
  CallClient(u"handle_loader_event", &status, params, &results);
}

bool LoaderRpcServer::UpdateTasks(int operation, const LoaderTaskList& tasks) {
  CTRPC::LoaderRpcTaskSummaryImpl summary;
  // Operations outside 1 to 7 are sent as 0.
  summary.SetOperation(operation >= 1 && operation <= 7 ? operation : 0);
  for (const LoaderTask& task : tasks) {
    auto* entry = new CTRPC::LoaderRpcTaskImpl;
    entry->SetFieldInt(0, task.taskId);
    // The task's id also serves as its type when it has no caption of its own.
    entry->SetFieldString(0, ToWireText(TaskCaption(task.taskId, task.captionId)).c_str());
    summary.AddTask(entry);
  }
  RpcParams params;
  summary.WriteParams(params);
  int32_t status = 0;
  RpcResults results;
  // ConnectDevice and ReadDeviceConfig ignore this result, so a silent client does not stop the
  // operation.
  return CallClient(u"update_tasks", &status, params, &results) && status == 1;
}

void LoaderRpcServer::PostTaskProgress(int operation, int taskType, int stringId, bool end) {
  auto record = std::make_unique<LoaderProgress>();
  record->kind = end ? LoaderProgress::kTaskFinished : LoaderProgress::kTaskStarted;
  record->taskId = taskType;
  // A start or end has no step position; the client receives -1 for both numbers.
  record->currentStep = record->totalSteps = -1;
  record->message = TaskCaption(taskType, stringId);
  record->currentSubTask = -1;
  // Progress takes over the released record and deletes it.
  Progress(static_cast<LoaderOperation>(operation), record.release());
}

void LoaderRpcServer::PostTaskStep(int operation, int taskType, int stringId, int current, int total) {
  auto record = std::make_unique<LoaderProgress>();
  record->kind = LoaderProgress::kStep;
  record->taskId = taskType;
  record->message = TaskCaption(taskType, stringId);
  record->currentStep = current;
  record->totalSteps = total;
  record->currentSubTask = -1;
  Progress(static_cast<LoaderOperation>(operation), record.release());
}

// Looks up no caption and leaves the step numbers at the record's defaults. Its flag runs opposite
// to that of PostTaskProgress: true means started here, ended there.
void LoaderRpcServer::PostTaskState(int operation, int taskType, bool started) {
  auto record = std::make_unique<LoaderProgress>();
  record->kind = started ? LoaderProgress::kTaskStarted : LoaderProgress::kTaskFinished;
  record->taskId = taskType;
  record->currentSubTask = -1;
  Progress(static_cast<LoaderOperation>(operation), record.release());
}
