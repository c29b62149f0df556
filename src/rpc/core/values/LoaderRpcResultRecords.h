/*
 * Concrete records that pair each public result interface with private storage, which starts empty
 * or at zero unless an initializer says otherwise. Simple records hold only strings and integers,
 * while the summaries and the details also hold lists built on RpcDataArray, whose CreateElement
 * override supplies elements of the right type during a read. The update summary keeps its
 * applications in two forms: a flat array that owns them and a tree of plain pointers into that
 * array. The flat form is what travels; the tree is worked out again after a read.
 */
#pragma once
// The records the server's methods return. The server fills them with the
// setters and writes them as "result:" tags; the client reads them back and
// hands them to the host.

#include <string>
#include <vector>

#include "rpc/core/records/RpcDataArray.h"
#include "rpc/core/values/LoaderRpcRecord.h"
#include "tarnwick/LoaderRpcValues.h"

namespace CTRPC {

class LoaderRpcConnectionResultImpl : public LoaderRpcValue<LoaderRpcConnectionResult> {
 public:
  LoaderRpcConnectionResultImpl();

 private:
  std::u16string dwVersion_;
  // wevonAllowed_ starts at -1, unlike its neighbours, so a value that was never set differs from
  // a plain 0.
  int32_t hardware_ = 0, vendor_ = 0, wevonAllowed_ = -1;
  // Both start at 1, so a record that leaves them untouched reports 1, not 0.
  int32_t servicedByTamber_ = 1, servicedByGathra_ = 1;
};

class LoaderRpcAppImpl : public LoaderRpcValue<LoaderRpcApp> {
 public:
  LoaderRpcAppImpl();

  int32_t GetAction() override { return action_; }
  int32_t GetChildCount() override { return static_cast<int32_t>(children_.size()); }
  LoaderRpcApp* GetChild(int32_t index) override;

  void SetAction(int32_t action) { action_ = action; }
  // Null when empty.
  const char16_t* GetParent() const { return parent_.empty() ? nullptr : parent_.c_str(); }
  // A null text keeps the old parent.
  void SetParent(const char16_t* parent);
  const std::u16string& Id() const { return id_; }
  const std::u16string& ParentId() const { return parent_; }
  // Drops only the pointers. The applications stay alive in the summary's array, so the tree can
  // be built again without doubling the children.
  void ClearChildren() { children_.clear(); }
  // Stores the pointer as given, with no check for null or duplicates, and leaves the child's
  // parent_ alone.
  void AddChild(LoaderRpcAppImpl* child) { children_.push_back(child); }

 private:
  // parent_ is the parent's id as text, a link that can travel in a packet, which the pointers in
  // children_ cannot.
  std::u16string id_, name_, descr_, version_, vendor_, cpyright_, parent_;
  int32_t size_ = 0, action_ = 0, required_ = 0, selected_ = 0, removable_ = 0;
  std::vector<LoaderRpcAppImpl*> children_;  // owned by the summary
};

// Both a record and the array of its own applications. With three applications, two of them
// children of the first, the array holds three but GetAppCount gives 1 once the tree is built.
class LoaderRpcUpdateSummaryImpl : public LoaderRpcValue<LoaderRpcUpdateSummary>, public RpcDataArray {
 public:
  LoaderRpcUpdateSummaryImpl();

  // Counts the tree's top level only. AddApp fills the array and does not touch topLevel_.
  int32_t GetAppCount() override { return static_cast<int32_t>(topLevel_.size()); }
  LoaderRpcApp* GetApp(int32_t index) override;
  // The element has to be a LoaderRpcAppImpl, because FlatApp casts array items to that type
  // without a check.
  RpcDataObject* CreateElement() override;

  // Takes ownership; null is ignored. Reads rebuild the tree.
  void AddApp(LoaderRpcAppImpl* app) { AddElement(app); }
  // Own members, then the "app" array.
  void WriteResults(RpcPacket& packet) const;
  // Own members, the array, then the tree; the number of applications.
  int ReadResults(const RpcPacket& packet);
  // Every application, in array order (the tree's storage).
  LoaderRpcAppImpl* FlatApp(int32_t index) const { return static_cast<LoaderRpcAppImpl*>(Item(index)); }

 private:
  void BuildTree();

  // Texts of the summary itself; those of each application live in its own record.
  std::u16string warning_, error_, hiddenApps_, updatePlatform_, updateSystemApp_, currentPlatform_,
      currentSystemApp_;
  int32_t spaceRequired_ = 0, hiddenAppsSize_ = 0;
  int32_t systemUpdate_ = 0, systemAvailable_ = 0, systemBacklevel_ = 0, unsupportedHwid_ = 0,
          ineligibleDevice_ = 0;
  // Borrowed pointers to elements of the array base, so they are valid only while the array keeps
  // those elements.
  std::vector<LoaderRpcAppImpl*> topLevel_;
};

class LoaderRpcAppDependencyImpl : public LoaderRpcValue<LoaderRpcAppDependency> {
 public:
  LoaderRpcAppDependencyImpl();

 private:
  std::u16string id_, name_;
  int32_t size_ = 0;
};

class LoaderRpcModuleImpl : public LoaderRpcValue<LoaderRpcModule> {
 public:
  LoaderRpcModuleImpl();

 private:
  std::u16string name_, devVer_, pcVer_, path_;
};

class LoaderRpcAppDependencyArray : public RpcDataArray {
 public:
  // The tag keeps these elements apart from the "mod" ones when both lists travel in one details
  // packet.
  LoaderRpcAppDependencyArray() : RpcDataArray("dep") {}
  RpcDataObject* CreateElement() override;
};

class LoaderRpcModuleArray : public RpcDataArray {
 public:
  LoaderRpcModuleArray() : RpcDataArray("mod") {}
  RpcDataObject* CreateElement() override;
};

// Carries two lists with different tags and element types, so the arrays are members here and not
// a base class as in the summaries.
class LoaderRpcAppDetailsImpl : public LoaderRpcValue<LoaderRpcAppDetails> {
 public:
  LoaderRpcAppDetailsImpl();

  int32_t GetDependencyCount() override { return dependencies_.Count(); }
  LoaderRpcAppDependency* GetDependency(int32_t index) override;
  int32_t GetModuleCount() override { return modules_.Count(); }
  LoaderRpcModule* GetModule(int32_t index) override;

  // Ownership passes to the array, through the same AddElement that AddApp uses.
  void AddDependency(LoaderRpcAppDependencyImpl* dependency) { dependencies_.AddElement(dependency); }
  void AddModule(LoaderRpcModuleImpl* module) { modules_.AddElement(module); }
  // Own members, "dep", then "mod".
  void WriteResults(RpcPacket& packet) const;
  // Own members, "mod", then "dep": members found plus elements read.
  int ReadResults(const RpcPacket& packet);

 private:
  std::u16string id_, name_, descr_, version_, vendor_, cpyright_, source_;
  LoaderRpcAppDependencyArray dependencies_;
  LoaderRpcModuleArray modules_;
};

class LoaderRpcValidationResultImpl : public LoaderRpcValue<LoaderRpcValidationResult> {
 public:
  LoaderRpcValidationResultImpl();

 private:
  std::u16string alert_, error_, warning_, actSummary_, errorCodes_, warningCodes_;
  int32_t bytesPerSector_ = 0, appAreaSectors_ = 0, reqSectors_ = 0;
  // The empty braces clear all twelve entries.
  int32_t flags_[12] = {};
};

class LoaderRpcUpdateResultImpl : public LoaderRpcValue<LoaderRpcUpdateResult> {
 public:
  LoaderRpcUpdateResultImpl();

 private:
  std::u16string result_, error_, warning_;
};

class LoaderRpcBundleImpl : public LoaderRpcValue<LoaderRpcBundle> {
 public:
  LoaderRpcBundleImpl();

 private:
  std::u16string id_, name_, descr_, bundleVer_, platformVer_, appVer_;
  int32_t sourceType_ = 0, current_ = 0, preferred_ = 0, backlevel_ = 0, eligibilityRequired_ = 0;
};

// A flat list with no tree, so the count callers see is the array's own.
class LoaderRpcBundleSummaryImpl : public LoaderRpcValue<LoaderRpcBundleSummary>, public RpcDataArray {
 public:
  LoaderRpcBundleSummaryImpl();

  int32_t GetBundleCount() override { return Count(); }
  LoaderRpcBundle* GetBundle(int32_t index) override;
  RpcDataObject* CreateElement() override;

  void AddBundle(LoaderRpcBundleImpl* bundle) { AddElement(bundle); }
  void WriteResults(RpcPacket& packet) const;
  // The number of bundles.
  int ReadResults(const RpcPacket& packet);

 private:
  int32_t hardwareId_ = 0, bundleId_ = 0;
};

}  // namespace CTRPC
