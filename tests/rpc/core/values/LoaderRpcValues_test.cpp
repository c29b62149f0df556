/*
 * Checks the values behind the loader interfaces: defaults, the meaning of each id, and what
 * survives a trip through a packet. Most tests fill an Impl or a packet, write or read it, and
 * look at the result through the getters. The second half builds the objects for
 * AbiSlots_test.cpp, where the Impl classes are visible, and hands them out as interface pointers.
 * The counts passed to Fill there and to the checks in that test must stay equal, as must the kind
 * numbers in Held.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "rpc/core/values/LoaderRpcCallbackRecords.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"
#include "rpc/core/values/LoaderRpcResultRecords.h"
#include "tarnwick/LoaderRpcIds.h"

namespace {

using namespace CTRPC;

int32_t IntTag(const RpcPacket& packet, const std::string& tag) {
  // An absent tag has to stand out from the real values 0 and -1, both of which occur as defaults.
  int32_t value = -12345;
  packet.tags().getInt(tag, &value);
  return value;
}

TEST(LoaderRpcOptions, DefaultsSettersAndTheirIds) {
  LoaderRpcDeviceBackupOptionsImpl backup;
  RpcPacket packet;
  // Nothing has been set yet, so the packet shows the defaults: both backup flags on, the erase
  // and encryption flags off.
  backup.WriteParams(packet, nullptr);
  EXPECT_EQ(IntTag(packet, "param:upd_opts:opt_grp"), 0);
  EXPECT_EQ(IntTag(packet, "param:upd_opts:backup_data"), 1);
  EXPECT_EQ(IntTag(packet, "param:upd_opts:backup_emails"), 1);
  EXPECT_EQ(IntTag(packet, "param:upd_opts:erase_filesys"), 0);
  EXPECT_EQ(IntTag(packet, "param:upd_opts:erase_apps"), 0);
  EXPECT_EQ(IntTag(packet, "param:upd_opts:backup_encryption"), 0);
  // Id 4 is backup_encryption and id 3 is erase_apps; the neighbour must stay off.
  EXPECT_TRUE(backup.SetBool(4, 1));
  EXPECT_TRUE(backup.GetBool(4));
  EXPECT_FALSE(backup.GetBool(3));
  // A setter takes any nonzero value as true, and the packet then carries 1, not 7.
  EXPECT_TRUE(backup.SetBool(0, 7));
  // Writing into the same packet again replaces the earlier values: backup_encryption goes from 0
  // to 1.
  backup.WriteParams(packet, nullptr);
  EXPECT_EQ(IntTag(packet, "param:upd_opts:backup_data"), 1);
  EXPECT_EQ(IntTag(packet, "param:upd_opts:backup_encryption"), 1);
  EXPECT_EQ(IntTag(packet, "param:upd_opts:erase_apps"), 0);
  EXPECT_FALSE(backup.SetBool(5, 1));

  LoaderRpcConnectionSpecImpl spec;
  EXPECT_TRUE(spec.SetString(1, u"secret"));
  // Null is accepted and stored as an empty string. A null from GetString therefore means an
  // unknown id, as with id 9 below.
  EXPECT_TRUE(spec.SetString(0, nullptr));
  EXPECT_EQ(std::u16string(spec.GetString(0)), u"");
  EXPECT_FALSE(spec.SetString(2, u"x"));
  EXPECT_EQ(spec.GetString(9), nullptr);
  EXPECT_EQ(spec.GetInt(9), 0);
  EXPECT_TRUE(spec.SetInt(3, 44));
  EXPECT_EQ(spec.GetInt(3), 44);

  LoaderRpcUpdateSummaryOptionsImpl summaryOptions;
  LoaderRpcDeviceSaveOptionsImpl save;
  LoaderRpcDevicePartitionOptionsImpl partition;
  // A record without fields of a kind refuses even id 0 of that kind.
  EXPECT_FALSE(summaryOptions.SetInt(0, 1));
  EXPECT_FALSE(save.SetInt(0, 1));
  EXPECT_FALSE(partition.SetString(0, u"x"));
  EXPECT_TRUE(save.GetBool(0) && save.GetBool(1));

  LoaderRpcDeviceProvisionOptionsImpl provision;
  provision.SetString(0, u"policy");
  provision.SetInt(0, 5);
  provision.SetBool(0, 1);
  EXPECT_EQ(provision.GetOptionGroup(), 2);
  EXPECT_EQ(partition.GetOptionGroup(), 1);
}

TEST(LoaderRpcOptions, ServerReadsKeepDefaultsAndTreatOddBooleansAsFalse) {
  LoaderRpcConnectionSpecImpl spec;
  spec.SetInt(0, 3);
  // A read that finds no tags returns 0 and leaves the earlier value 3 in place.
  EXPECT_EQ(spec.ReadParams(RpcPacket(), nullptr), 0);
  EXPECT_EQ(spec.GetInt(0), 3);

  RpcPacket call;
  call.SetParamInt("upd_opts:opt_grp", 0);
  // Only 1 may count as true when read from a packet, so 2 and -1 both give false. Both flags
  // default to true, so the false results prove that the tags were read. This is stricter than
  // SetBool, which takes 7 as true.
  call.SetParamInt("upd_opts:backup_data", 2);
  call.SetParamInt("upd_opts:backup_emails", -1);
  // ReadKind chooses the class from opt_grp and the caller owns the result. Group 0 is the backup
  // kind, which is what makes the static_cast below valid.
  std::unique_ptr<LoaderRpcDeviceUpdateOptionsImpl> read(LoaderRpcDeviceUpdateOptionsImpl::ReadKind(call));
  ASSERT_NE(read, nullptr);
  auto* backup = static_cast<LoaderRpcDeviceBackupOptionsImpl*>(read.get());
  EXPECT_FALSE(backup->GetBool(0));
  EXPECT_FALSE(backup->GetBool(1));
  // The groups seen in these tests are 0 to 2; an unknown one gives null instead of some default
  // kind.
  call.SetParamInt("upd_opts:opt_grp", 3);
  EXPECT_EQ(LoaderRpcDeviceUpdateOptionsImpl::ReadKind(call), nullptr);

  RpcPacket response;
  // A response without a result tag reads as 0, the same as an explicit 0.
  EXPECT_EQ(GetLoaderResult(response), 0);
  SetLoaderResult(response, 27);
  SetLoaderResultParam(response, 5);
  SetLoaderErrorMessage(response, nullptr);
  EXPECT_EQ(GetLoaderResult(response), 27);
  EXPECT_EQ(GetLoaderResultParam(response), 5);
  // The starting text shows that a null message is really sent, as an empty string, and not left
  // out.
  std::u16string message = u"unset";
  EXPECT_TRUE(response.GetResultString("loader_err_msg", &message));
  EXPECT_EQ(message, u"");
}

// Writes applications (id, parent) and reads them back as the client does.
std::unique_ptr<LoaderRpcUpdateSummaryImpl> Summary(std::initializer_list<std::pair<const char16_t*, const char16_t*>> apps) {
  LoaderRpcUpdateSummaryImpl written;
  for (const auto& [id, parent] : apps) {
    auto* app = new LoaderRpcAppImpl;
    app->SetString(0, id);
    app->SetParent(parent);
    written.AddApp(app);
  }
  // Only the flat list with its parent names goes through the packet. The tree that the tests look
  // at is the one built by ReadResults on the other end.
  RpcPacket packet;
  written.WriteResults(packet);
  auto read = std::make_unique<LoaderRpcUpdateSummaryImpl>();
  EXPECT_EQ(read->ReadResults(packet), static_cast<int>(apps.size()));
  return read;
}

// Every application reachable from the top level, walked without recursion.
size_t Reachable(LoaderRpcUpdateSummary& summary) {
  // Uses its own stack instead of recursion and stops after 1000 applications, so a cycle among
  // the children gives a wrong number instead of a hang.
  std::vector<LoaderRpcApp*> pending;
  for (int32_t i = 0; i < summary.GetAppCount(); ++i) pending.push_back(summary.GetApp(i));
  size_t seen = 0;
  while (!pending.empty() && seen < 1000) {
    LoaderRpcApp* app = pending.back();
    pending.pop_back();
    ++seen;
    for (int32_t i = 0; i < app->GetChildCount(); ++i) pending.push_back(app->GetChild(i));
  }
  return seen;
}

TEST(LoaderRpcResults, ApplicationTree) {
  // "b" hangs under "a". "c" names a parent that does not exist, so it is neither at the top nor a
  // child, and two of the three are reachable.
  auto simple = Summary({{u"a", u""}, {u"b", u"a"}, {u"c", u"zz"}});
  ASSERT_EQ(simple->GetAppCount(), 1);
  LoaderRpcApp* top = simple->GetApp(0);
  EXPECT_EQ(std::u16string(top->GetString(0)), u"a");
  ASSERT_EQ(top->GetChildCount(), 1);
  EXPECT_EQ(std::u16string(top->GetChild(0)->GetString(0)), u"b");
  EXPECT_EQ(top->GetChild(1), nullptr);
  EXPECT_EQ(Reachable(*simple), 2u);
  EXPECT_EQ(simple->GetApp(1), nullptr);

  // When two applications share an id, the child goes to the later one, and only to that one.
  auto twins = Summary({{u"a", u""}, {u"a", u""}, {u"k", u"a"}});
  ASSERT_EQ(twins->GetAppCount(), 2);
  EXPECT_EQ(twins->GetApp(0)->GetChildCount(), 0);
  EXPECT_EQ(twins->GetApp(1)->GetChildCount(), 1);

  // "self" is its own parent, "x" and "y" are each other's, and "z" hangs on that cycle. None of
  // them leads up to a top-level application, so none gets children and only "top" and "kid" are
  // reachable.
  auto cycles = Summary({{u"top", u""}, {u"self", u"self"}, {u"x", u"y"}, {u"y", u"x"}, {u"z", u"x"},
                         {u"kid", u"top"}});
  ASSERT_EQ(cycles->GetAppCount(), 1);
  EXPECT_EQ(cycles->GetApp(0)->GetChildCount(), 1);
  // FlatApp counts in the order of the packet, so 1 to 4 are "self", "x", "y" and "z".
  for (int32_t i = 1; i <= 4; ++i) EXPECT_EQ(cycles->FlatApp(i)->GetChildCount(), 0) << i;
  EXPECT_EQ(Reachable(*cycles), 2u);

  LoaderRpcAppImpl app;
  // The parent is null until it is set, and setting null later changes nothing. This differs from
  // SetString, which turns null into an empty string.
  EXPECT_EQ(app.GetParent(), nullptr);
  app.SetParent(u"p");
  app.SetParent(nullptr);
  EXPECT_EQ(std::u16string(app.GetParent()), u"p");
}

TEST(LoaderRpcResults, DefaultsIdsAndContainers) {
  LoaderRpcConnectionResultImpl connection;
  EXPECT_EQ(connection.GetInt(2), -1);
  EXPECT_TRUE(connection.GetBool(0) && connection.GetBool(1));
  LoaderRpcUpdateSummaryImpl summary;
  LoaderRpcUpdateResultImpl update;
  EXPECT_EQ(summary.GetString(7), nullptr);
  EXPECT_EQ(update.GetString(3), nullptr);
  // Id 6 is the last of seven strings: unset, but not null, unlike the unknown id 7 above.
  EXPECT_NE(summary.GetString(6), nullptr);

  LoaderRpcValidationResultImpl validation;
  RpcPacket packet;
  // One tag is present, so the read returns 1. It sets boolean 10 and leaves the others at their
  // defaults, true for id 0 and false for id 11.
  packet.SetResultInt("validate_res:backup_emails", 1);
  EXPECT_EQ(validation.ReadResults(packet, nullptr), 1);
  EXPECT_TRUE(validation.GetBool(10));
  EXPECT_FALSE(validation.GetBool(11));
  EXPECT_TRUE(validation.GetBool(0));

  LoaderRpcBundleSummaryImpl bundles;
  bundles.AddBundle(new LoaderRpcBundleImpl);
  packet.SetResultInt("bundle_summary:hardware_id", 9);
  // The return value counts bundles and not fields, so it is 0 although hardware_id was read.
  // Without a bundle count the bundle added before is dropped.
  EXPECT_EQ(bundles.ReadResults(packet), 0);
  EXPECT_EQ(bundles.GetBundleCount(), 0);
  EXPECT_EQ(bundles.GetBundle(0), nullptr);
  EXPECT_EQ(bundles.GetInt(0), 9);

  LoaderRpcAppDetailsImpl written;
  written.SetString(0, u"app");
  auto* dependency = new LoaderRpcAppDependencyImpl;
  dependency->SetString(0, u"dep");
  written.AddDependency(dependency);
  // This module has no field set, yet it comes back as an element, because its empty members are
  // written too.
  written.AddModule(new LoaderRpcModuleImpl);
  RpcPacket details;
  written.WriteResults(details);
  LoaderRpcAppDetailsImpl read;
  EXPECT_EQ(read.ReadResults(details), 7 + 2);  // seven members, two elements
  EXPECT_EQ(std::u16string(read.GetDependency(0)->GetString(0)), u"dep");
  EXPECT_EQ(read.GetModuleCount(), 1);
  EXPECT_EQ(read.GetModule(1), nullptr);
}

TEST(LoaderRpcCallbacks, TasksProgressAndPlainValues) {
  RpcPacket call;
  call.SetParamInt("tsk:count", 1);
  call.SetParamInt("task:0:id", 3);
  LoaderRpcTaskSummaryImpl tasks;
  EXPECT_EQ(tasks.ReadParams(call), 0);  // no "op": no tasks
  EXPECT_EQ(tasks.GetTaskCount(), 0);
  EXPECT_EQ(tasks.GetOperation(), -1);
  // The same packet now has an operation, and its task is accepted. The return value is again the
  // number of elements.
  call.SetParamInt("task_summary:op", 4);
  EXPECT_EQ(tasks.ReadParams(call), 1);
  EXPECT_EQ(tasks.GetOperation(), 4);
  EXPECT_EQ(tasks.GetTask(0)->GetInt(0), 3);
  EXPECT_EQ(tasks.GetString(0), nullptr);

  LoaderRpcProgressUpdateDetailsImpl written;
  EXPECT_EQ(written.GetType(), 0);
  LoaderRpcProgressUpdateImpl overall;
  overall.SetString(0, u"step");
  written.SetOverallProgress(&overall);
  written.SetSubtaskProgress(nullptr);
  // Integer 1 at -1 means that no subtask is offered, so GetSubtaskProgress gives null after the
  // read.
  written.SetInt(1, -1);
  RpcPacket progress;
  written.WriteParams(progress);
  LoaderRpcProgressUpdateDetailsImpl read;
  // Each progress record has three fields, one string and two integers, and the details add their
  // type and three integers. The subtask's three tags are counted although the subtask is not
  // offered.
  EXPECT_EQ(read.ReadParams(progress), 3 + 3 + 4);
  EXPECT_EQ(read.GetSubtaskProgress(), nullptr);
  ASSERT_NE(read.GetOverallProgress(), nullptr);
  EXPECT_EQ(std::u16string(read.GetOverallProgress()->GetString(0)), u"step");
  EXPECT_EQ(read.GetString(0), nullptr);

  LoaderRpcFileOverwriteImpl overwrite;
  EXPECT_TRUE(overwrite.SetInt(0, 11));
  EXPECT_EQ(overwrite.GetInt(0), 11);
  // Setting id 0 must not spill into the other seven integers.
  for (int32_t id = 1; id < 8; ++id) EXPECT_EQ(overwrite.GetInt(id), 0);
  RpcPacket file;
  file.SetParamInt("file_overwrite:new_time_high", 77);
  overwrite.ReadParams(file, nullptr);
  EXPECT_EQ(overwrite.GetInt(4), 77);

  RpcPacket plain;
  // These tags have no record prefix. Two records are filled from the one packet, and each picks
  // out its own names.
  plain.SetParamInt("tries_left", 2);
  plain.SetParamInt("max_attempts", 10);
  plain.SetParamInt("device_pin", 0x2A);
  plain.SetParamInt("connection_type", 1);
  plain.SetParamInt("event", 6);
  LoaderRpcPasswordRequestImpl password;
  password.FillFrom(plain);
  EXPECT_EQ(password.GetInt(0), 2);
  EXPECT_EQ(password.GetInt(3), 1);
  EXPECT_TRUE(password.SetInt(1, 9));
  EXPECT_EQ(password.GetInt(1), 9);
  EXPECT_EQ(password.GetString(0), nullptr);
  EXPECT_FALSE(password.GetBool(0));
  LoaderRpcHandleLoaderEventImpl event;
  event.FillFrom(plain);
  EXPECT_EQ(event.GetInt(0), 6);
  EXPECT_EQ(event.GetInt(1), 0);
}

TEST(LoaderRpcIds, AreDistinct) {
  const GUID ids[] = {IID_LoaderRpcServer,      IID_LoaderRpcClient,      IID_LoaderRpcClientEx,
                      IID_LoaderRpcClientV2,    IID_LoaderRpcClientSink,  IID_LoaderRpcClientSink2,
                      IID_LoaderRpcClientSink3, IID_LoaderRpcClientSink4, IID_LoaderRpcClientSink5};
  std::set<std::string> texts;
  // GUID has no ordering of its own, so its 16 bytes serve as a string key. Two equal ids would
  // fall together and make the set smaller than the array.
  for (const GUID& id : ids) texts.insert(std::string(reinterpret_cast<const char*>(&id), sizeof(GUID)));
  EXPECT_EQ(texts.size(), std::size(ids));
}

}  // namespace

// ---- objects for the slot test (AbiSlots_test.cpp) ----

#include "rpc/core/values/AbiObjects.h"

namespace {

// Fills ids 0..n-1 of each kind as the slot test expects.
void Fill(CTRPC::LoaderRpcRecord& record, int32_t strings, int32_t ints, int32_t bools) {
  // Builds the same texts as Expected in AbiSlots_test.cpp: id 3 gives "s3" and id 12 gives "s12".
  // The second form has a fixed 1 in front, so this holds for ids below 20; the largest number of
  // strings used here is 7.
  for (int32_t id = 0; id < strings; ++id) {
    std::u16string text = u"s" + std::u16string(1, static_cast<char16_t>(u'0' + id % 10));
    if (id >= 10) text = u"s1" + std::u16string(1, static_cast<char16_t>(u'0' + id % 10));
    record.SetFieldString(id, text.c_str());
  }
  for (int32_t id = 0; id < ints; ++id) record.SetFieldInt(id, 100 + id);
  for (int32_t id = 0; id < bools; ++id) record.SetFieldBool(id, 1);
}

// Casts back to the interface the pointer came from before going down to the Impl. With several
// base classes the interface can sit at a different address than the Impl, and a direct cast from
// void* would skip that adjustment. Kind 6 and any number not listed end up at the save options.
CTRPC::LoaderRpcRecord* Held(void* impl, int kind) {
  switch (kind) {
    case 0: return static_cast<CTRPC::LoaderRpcConnectionSpecImpl*>(static_cast<LoaderRpcConnectionSpec*>(impl));
    case 1: return static_cast<CTRPC::LoaderRpcVersionCheckOptionsImpl*>(static_cast<LoaderRpcVersionCheckOptions*>(impl));
    case 2: return static_cast<CTRPC::LoaderRpcUpdateSummaryOptionsImpl*>(static_cast<LoaderRpcUpdateSummaryOptions*>(impl));
    case 3: return static_cast<CTRPC::LoaderRpcDeviceBackupOptionsImpl*>(static_cast<LoaderRpcDeviceBackupOptions*>(impl));
    case 4: return static_cast<CTRPC::LoaderRpcDevicePartitionOptionsImpl*>(static_cast<LoaderRpcDevicePartitionOptions*>(impl));
    case 5: return static_cast<CTRPC::LoaderRpcDeviceProvisionOptionsImpl*>(static_cast<LoaderRpcDeviceProvisionOptions*>(impl));
    default: return static_cast<CTRPC::LoaderRpcDeviceSaveOptionsImpl*>(static_cast<LoaderRpcDeviceSaveOptions*>(impl));
  }
}

}  // namespace

// The caller owns the new object; CheckSetters gives it back through Release.
LoaderRpcConnectionSpec* AbiConnectionSpec() { return new CTRPC::LoaderRpcConnectionSpecImpl; }
LoaderRpcVersionCheckOptions* AbiVersionCheckOptions() { return new CTRPC::LoaderRpcVersionCheckOptionsImpl; }
LoaderRpcUpdateSummaryOptions* AbiUpdateSummaryOptions() { return new CTRPC::LoaderRpcUpdateSummaryOptionsImpl; }
LoaderRpcDeviceBackupOptions* AbiBackupOptions() { return new CTRPC::LoaderRpcDeviceBackupOptionsImpl; }
LoaderRpcDevicePartitionOptions* AbiPartitionOptions() { return new CTRPC::LoaderRpcDevicePartitionOptionsImpl; }
LoaderRpcDeviceProvisionOptions* AbiProvisionOptions() { return new CTRPC::LoaderRpcDeviceProvisionOptionsImpl; }
LoaderRpcDeviceSaveOptions* AbiSaveOptions() { return new CTRPC::LoaderRpcDeviceSaveOptionsImpl; }
const char16_t* AbiHeldString(void* impl, int kind, int32_t id) { return Held(impl, kind)->FieldString(id); }
int32_t AbiHeldInt(void* impl, int kind, int32_t id) { return Held(impl, kind)->FieldInt(id); }
bool AbiHeldBool(void* impl, int kind, int32_t id) { return Held(impl, kind)->FieldBool(id); }

LoaderRpcConnectionResult* AbiConnectionResult() {
  // The numbers after the record are its strings, integers and booleans, and must match the
  // CheckGetters call for the same type.
  auto* result = new CTRPC::LoaderRpcConnectionResultImpl;
  Fill(*result, 1, 3, 2);
  return result;
}

LoaderRpcUpdateSummary* AbiUpdateSummary() {
  // Goes through a packet so that the child link is the one ReadResults builds. The parent name
  // "s0" is the text Fill puts into string 0 of top, which serves as its id. The written summary
  // is only a local source; the one returned holds what was read.
  CTRPC::LoaderRpcUpdateSummaryImpl written;
  Fill(written, 7, 2, 5);
  auto* top = new CTRPC::LoaderRpcAppImpl;
  Fill(*top, 6, 1, 3);
  top->SetAction(9);
  auto* child = new CTRPC::LoaderRpcAppImpl;
  child->SetFieldString(0, u"child");
  child->SetParent(u"s0");
  written.AddApp(top);
  written.AddApp(child);
  CTRPC::RpcPacket packet;
  written.WriteResults(packet);
  auto* summary = new CTRPC::LoaderRpcUpdateSummaryImpl;
  summary->ReadResults(packet);
  return summary;
}

LoaderRpcAppDetails* AbiAppDetails() {
  auto* details = new CTRPC::LoaderRpcAppDetailsImpl;
  Fill(*details, 7, 0, 0);
  // The dependency and the module are filled before they are added, and the test reaches them only
  // through the details.
  auto* dependency = new CTRPC::LoaderRpcAppDependencyImpl;
  Fill(*dependency, 2, 1, 0);
  auto* module = new CTRPC::LoaderRpcModuleImpl;
  Fill(*module, 4, 0, 0);
  details->AddDependency(dependency);
  details->AddModule(module);
  return details;
}

LoaderRpcValidationResult* AbiValidationResult() {
  auto* result = new CTRPC::LoaderRpcValidationResultImpl;
  Fill(*result, 6, 3, 12);
  return result;
}

LoaderRpcUpdateResult* AbiUpdateResult() {
  auto* result = new CTRPC::LoaderRpcUpdateResultImpl;
  Fill(*result, 3, 0, 0);
  return result;
}

LoaderRpcBundleSummary* AbiBundleSummary() {
  auto* summary = new CTRPC::LoaderRpcBundleSummaryImpl;
  Fill(*summary, 0, 2, 0);
  auto* bundle = new CTRPC::LoaderRpcBundleImpl;
  Fill(*bundle, 6, 1, 4);
  summary->AddBundle(bundle);
  return summary;
}

LoaderRpcTaskSummary* AbiTaskSummary() {
  auto* summary = new CTRPC::LoaderRpcTaskSummaryImpl;
  // The operation is not one of the numbered fields, so Fill does not cover it.
  summary->SetOperation(5);
  auto* task = new CTRPC::LoaderRpcTaskImpl;
  Fill(*task, 1, 1, 0);
  summary->AddTask(task);
  return summary;
}

LoaderRpcProgressUpdateDetails* AbiProgressDetails() {
  auto* details = new CTRPC::LoaderRpcProgressUpdateDetailsImpl;
  // Has to come before the next line, since it puts 101 into integer 1, which would leave the
  // subtask without its 0.
  Fill(*details, 0, 3, 0);
  details->SetFieldInt(1, 0);  // crnt_subtask 0: the subtask is offered
  details->SetType(6);
  // One local record supplies both parts and is gone when the function returns, so the setters
  // have to take over its values and must not keep its address.
  CTRPC::LoaderRpcProgressUpdateImpl progress;
  Fill(progress, 1, 2, 0);
  details->SetOverallProgress(&progress);
  details->SetSubtaskProgress(&progress);
  return details;
}

LoaderRpcPasswordRequest* AbiPasswordRequest() {
  auto* request = new CTRPC::LoaderRpcPasswordRequestImpl;
  Fill(*request, 0, 4, 0);
  return request;
}

LoaderRpcHandleLoaderEvent* AbiLoaderEvent() {
  auto* event = new CTRPC::LoaderRpcHandleLoaderEventImpl;
  Fill(*event, 0, 1, 0);
  return event;
}

LoaderRpcFileOverwrite* AbiFileOverwrite() {
  auto* overwrite = new CTRPC::LoaderRpcFileOverwriteImpl;
  Fill(*overwrite, 2, 8, 0);
  return overwrite;
}

void AbiFreeProgressDetails(LoaderRpcProgressUpdateDetails* details) {
  // The cast down to the Impl makes delete run on the object's real type and address, without
  // relying on a virtual destructor in the interface.
  delete static_cast<CTRPC::LoaderRpcProgressUpdateDetailsImpl*>(details);
}

void AbiFreeTaskSummary(LoaderRpcTaskSummary* summary) {
  // The counterpart to AbiTaskSummary, which created the object as this same Impl.
  delete static_cast<CTRPC::LoaderRpcTaskSummaryImpl*>(summary);
}
