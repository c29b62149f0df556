/*
 * Registers the fields of the result records and carries the composite ones, with their element
 * arrays, through a response. Applications travel as a flat list in which each names its parent by
 * id; the tree itself is never sent. Reading an update summary therefore ends with BuildTree,
 * which turns the list into top-level applications and children that GetApp and GetChild then
 * serve. The update and bundle summaries are record and array in one object, so their reads and
 * writes call each base by its qualified name.
 */
#include "rpc/core/values/LoaderRpcResultRecords.h"

#include <map>
#include <new>

namespace CTRPC {

LoaderRpcConnectionResultImpl::LoaderRpcConnectionResultImpl() : LoaderRpcValue("conn_res") {
  StringField("dw_version", dwVersion_, 0);
  IntField("hardware", hardware_, 0);
  IntField("vendor", vendor_, 1);
  IntField("wevon_allowed", wevonAllowed_, 2);
  // Starts as true, so a response without this tag reads as serviced.
  BoolField("serviced_by_tamber", servicedByTamber_, 0, true);
  BoolField("serviced_by_gathra", servicedByGathra_, 1, true);
}

// ---- applications and the update summary ----

LoaderRpcAppImpl::LoaderRpcAppImpl() : LoaderRpcValue("app") {
  StringField("id", id_, 0);
  StringField("name", name_, 1);
  StringField("descr", descr_, 2);
  StringField("version", version_, 3);
  StringField("vendor", vendor_, 4);
  StringField("cpyright", cpyright_, 5);
  // The parent id travels as a tag but has no numeric id, so GetString cannot return it; BuildTree
  // gets it from ParentId.
  StringField("parent", parent_, -1);
  IntField("size", size_, 0);
  IntField("action", action_, -1);
  BoolField("required", required_, 0, false);
  BoolField("selected", selected_, 1, false);
  BoolField("removable", removable_, 2, false);
}

LoaderRpcApp* LoaderRpcAppImpl::GetChild(int32_t index) {
  // The sign is tested before the cast, which would turn a negative index into a huge unsigned
  // one.
  if (index < 0 || static_cast<size_t>(index) >= children_.size()) return nullptr;
  return children_[static_cast<size_t>(index)];
}

void LoaderRpcAppImpl::SetParent(const char16_t* parent) {
  // Null keeps the current parent, while empty text makes the application top-level at the next
  // BuildTree.
  if (parent) parent_ = parent;
}

// The summary's own members travel under app_summary and its elements under app, so the two sets
// of tags stay apart.
LoaderRpcUpdateSummaryImpl::LoaderRpcUpdateSummaryImpl() : LoaderRpcValue("app_summary"), RpcDataArray("app") {
  StringField("warning_message", warning_, 0);
  StringField("error_message", error_, 1);
  StringField("hidden_apps", hiddenApps_, 2);
  StringField("update_platform_version", updatePlatform_, 3);
  StringField("update_system_app_version", updateSystemApp_, 4);
  StringField("current_platform_version", currentPlatform_, 5);
  StringField("current_system_app_version", currentSystemApp_, 6);
  IntField("space_required", spaceRequired_, 0);
  IntField("hidden_apps_size", hiddenAppsSize_, 1);
  BoolField("system_update", systemUpdate_, 0, false);
  BoolField("system_available", systemAvailable_, 1, false);
  BoolField("system_backlevel", systemBacklevel_, 2, false);
  BoolField("unsupported_hwid", unsupportedHwid_, 3, false);
  BoolField("ineligible_device", ineligibleDevice_, 4, false);
}

// The index counts top-level applications only, not the flat list: with three applications of
// which one names a parent, only 0 and 1 are valid.
LoaderRpcApp* LoaderRpcUpdateSummaryImpl::GetApp(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= topLevel_.size()) return nullptr;
  return topLevel_[static_cast<size_t>(index)];
}

RpcDataObject* LoaderRpcUpdateSummaryImpl::CreateElement() { return new (std::nothrow) LoaderRpcAppImpl; }

void LoaderRpcUpdateSummaryImpl::WriteResults(RpcPacket& packet) const {
  RpcDataObject::WriteResults(packet, nullptr);
  RpcDataArray::WriteResults(packet);
}

int LoaderRpcUpdateSummaryImpl::ReadResults(const RpcPacket& packet) {
  // The number of own members found is dropped; the return value counts applications alone, so 0
  // does not mean that the summary's own fields were missing.
  RpcDataObject::ReadResults(packet, nullptr);
  const int count = RpcDataArray::ReadResults(packet);
  // Has to follow the array read, because it links the elements that read has just produced.
  BuildTree();
  return count;
}

// Links the flat list in passes: index the ids, resolve the parents, settle which parent chains
// end, then attach. Take A without a parent, B under A, C under an unknown X, and D and E under
// each other: A becomes top-level with child B, while C, D and E are reachable only through the
// flat list.
void LoaderRpcUpdateSummaryImpl::BuildTree() {
  topLevel_.clear();
  const int32_t count = Count();
  std::map<std::u16string, int32_t> byId;  // a later application replaces an earlier one
  for (int32_t i = 0; i < count; ++i) {
    LoaderRpcAppImpl* app = FlatApp(i);
    // Clearing first lets the method run again without attaching the same child twice.
    app->ClearChildren();
    if (!app->Id().empty()) byId[app->Id()] = i;
    // Tests the parent's text, not whether it resolves, so an application naming an unknown parent
    // does not become top-level.
    if (app->ParentId().empty()) topLevel_.push_back(app);
  }
  // The application each one names as parent, or -1.
  std::vector<int32_t> parentOf(static_cast<size_t>(count), -1);
  // Needs its own pass after byId is complete, since a parent may come later in the list than its
  // child.
  for (int32_t i = 0; i < count; ++i) {
    const std::u16string& parent = FlatApp(i)->ParentId();
    if (parent.empty()) continue;
    auto found = byId.find(parent);
    if (found != byId.end()) parentOf[static_cast<size_t>(i)] = found->second;
  }
  // An application is attached only when its parent chain ends; one whose
  // chain loops stays flat, like an orphan. Walked without recursion, each
  // application settled once.
  enum : uint8_t { kUnknown, kWalking, kEnds, kLoops };
  std::vector<uint8_t> chain(static_cast<size_t>(count), kUnknown);
  std::vector<int32_t> path;
  for (int32_t i = 0; i < count; ++i) {
    path.clear();
    int32_t at = i;
    // Stands when the walk runs off the chain at -1, which happens at a top-level application and
    // also at an orphan.
    uint8_t outcome = kEnds;
    while (at >= 0) {
      uint8_t& state = chain[static_cast<size_t>(at)];
      // The rest of this chain was settled by an earlier walk, so its outcome is taken over. This
      // keeps the total work linear, as no application enters a path twice.
      if (state == kEnds || state == kLoops) {
        outcome = state;
        break;
      }
      // Earlier paths are fully settled by now, so kWalking can only mean that this walk has come
      // back to its own path. An application naming itself as parent is caught here on the second
      // step.
      if (state == kWalking) {
        outcome = kLoops;
        break;
      }
      state = kWalking;
      path.push_back(at);
      at = parentOf[static_cast<size_t>(at)];
    }
    // The whole path shares the outcome, including applications that lead into a loop without
    // being part of it: with parentOf = {1, 2, 1}, 0 is marked kLoops along with 1 and 2.
    for (int32_t node : path) chain[static_cast<size_t>(node)] = outcome;
  }
  for (int32_t i = 0; i < count; ++i) {
    const int32_t parent = parentOf[static_cast<size_t>(i)];
    // Orphans are kEnds too, so the parent test is what skips them; their own children are still
    // attached to them. Children are added in list order.
    if (parent >= 0 && chain[static_cast<size_t>(i)] == kEnds) FlatApp(parent)->AddChild(FlatApp(i));
  }
}

// ---- application details ----

LoaderRpcAppDependencyImpl::LoaderRpcAppDependencyImpl() : LoaderRpcValue("depend") {
  StringField("id", id_, 0);
  StringField("name", name_, 1);
  IntField("size", size_, 0);
}

LoaderRpcModuleImpl::LoaderRpcModuleImpl() : LoaderRpcValue("module") {
  StringField("name", name_, 0);
  StringField("dev_ver", devVer_, 1);
  StringField("pc_ver", pcVer_, 2);
  StringField("path", path_, 3);
}

RpcDataObject* LoaderRpcAppDependencyArray::CreateElement() { return new (std::nothrow) LoaderRpcAppDependencyImpl; }
RpcDataObject* LoaderRpcModuleArray::CreateElement() { return new (std::nothrow) LoaderRpcModuleImpl; }

LoaderRpcAppDetailsImpl::LoaderRpcAppDetailsImpl() : LoaderRpcValue("app_details") {
  StringField("id", id_, 0);
  StringField("name", name_, 1);
  StringField("descr", descr_, 2);
  StringField("version", version_, 3);
  StringField("vendor", vendor_, 4);
  StringField("cpyright", cpyright_, 5);
  StringField("source", source_, 6);
}

LoaderRpcAppDependency* LoaderRpcAppDetailsImpl::GetDependency(int32_t index) {
  // CreateElement makes the elements of this type, which the downcast relies on; a null item stays
  // null through it.
  return static_cast<LoaderRpcAppDependencyImpl*>(dependencies_.Item(index));
}

LoaderRpcModule* LoaderRpcAppDetailsImpl::GetModule(int32_t index) {
  return static_cast<LoaderRpcModuleImpl*>(modules_.Item(index));
}

void LoaderRpcAppDetailsImpl::WriteResults(RpcPacket& packet) const {
  RpcDataObject::WriteResults(packet, nullptr);
  dependencies_.WriteResults(packet);
  modules_.WriteResults(packet);
}

int LoaderRpcAppDetailsImpl::ReadResults(const RpcPacket& packet) {
  int found = RpcDataObject::ReadResults(packet, nullptr);
  found += modules_.ReadResults(packet);
  found += dependencies_.ReadResults(packet);
  // Mixes two kinds of count: all 7 own strings, 2 modules and 1 dependency give 10.
  return found;
}

// ---- validation, update result and bundles ----

LoaderRpcValidationResultImpl::LoaderRpcValidationResultImpl() : LoaderRpcValue("validate_res") {
  StringField("alert", alert_, 0);
  StringField("error", error_, 1);
  StringField("warning", warning_, 2);
  StringField("act_summary", actSummary_, 3);
  StringField("error_codes", errorCodes_, 4);
  StringField("warning_codes", warningCodes_, 5);
  IntField("bytes_per_sector", bytesPerSector_, 0);
  IntField("app_area_sectors", appAreaSectors_, 1);
  IntField("req_sectors", reqSectors_, 2);
  static const char* const kFlags[12] = {
      "enough_mem",  "erase_fs_required", "erase_fs_recommended", "erase_fs",
      "erase_apps_required", "erase_apps_recommended", "erase_apps", "provision",
      "backup_recommended", "backup_data", "backup_emails", "backup_encryption"};
  // The position in kFlags is both the id and the slot in flags_, so reordering the names would
  // change the ids: erase_apps is id 6. Only id 0, enough_mem, starts as true.
  for (int32_t id = 0; id < 12; ++id) BoolField(kFlags[id], flags_[id], id, id == 0);
}

LoaderRpcUpdateResultImpl::LoaderRpcUpdateResultImpl() : LoaderRpcValue("upd_res") {
  StringField("result", result_, 0);
  StringField("error", error_, 1);
  StringField("warning", warning_, 2);
}

LoaderRpcBundleImpl::LoaderRpcBundleImpl() : LoaderRpcValue("bundle") {
  StringField("id", id_, 0);
  StringField("name", name_, 1);
  StringField("descr", descr_, 2);
  StringField("bundle_ver", bundleVer_, 3);
  StringField("platform_ver", platformVer_, 4);
  StringField("app_ver", appVer_, 5);
  IntField("source_type", sourceType_, 0);
  BoolField("current", current_, 0, false);
  BoolField("preferred", preferred_, 1, false);
  BoolField("backlevel", backlevel_, 2, false);
  BoolField("eligibility_required", eligibilityRequired_, 3, false);
}

LoaderRpcBundleSummaryImpl::LoaderRpcBundleSummaryImpl() : LoaderRpcValue("bundle_summary"), RpcDataArray("bundle") {
  IntField("hardware_id", hardwareId_, 0);
  IntField("bundle_id", bundleId_, 1);
}

LoaderRpcBundle* LoaderRpcBundleSummaryImpl::GetBundle(int32_t index) {
  return static_cast<LoaderRpcBundleImpl*>(Item(index));
}

RpcDataObject* LoaderRpcBundleSummaryImpl::CreateElement() { return new (std::nothrow) LoaderRpcBundleImpl; }

void LoaderRpcBundleSummaryImpl::WriteResults(RpcPacket& packet) const {
  RpcDataObject::WriteResults(packet, nullptr);
  RpcDataArray::WriteResults(packet);
}

int LoaderRpcBundleSummaryImpl::ReadResults(const RpcPacket& packet) {
  RpcDataObject::ReadResults(packet, nullptr);
  // Counts the bundles only; whether hardware_id and bundle_id were found is not reported.
  return RpcDataArray::ReadResults(packet);
}

}  // namespace CTRPC
