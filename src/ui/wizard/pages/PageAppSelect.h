#pragma once
// Dialog 7010: the applications the device will carry, as a tri-state tree
// of the engine's package database with each package's action and size,
// an information row with the size every load needs, and the total
// application space. The page never decides a check itself: a click
// selects or deselects the package in the database, the database
// recomputes every selection, and the page copies the rows' checks,
// enabled states, actions and sizes back (writing only what differs). Add
// loads descriptor files, Delete takes a package off the list, the check
// box lists the applications found only on the device, and Next validates
// the planned configuration and chooses the next page.

#include <map>
#include <memory>
#include <string>

#include "ui/controls/TriStateTreeListViewCtrl.h"
#include "ui/wizard/LoaderWizardPage.h"

class LoaderPackageDatabase;
class Package;

class PageAppSelect : public LoaderWizardPage, public CTriStateTreeListViewCtrl::CTriStateTreeListViewCtrlNotify {
 public:
  explicit PageAppSelect(WizardHeaderFont* headerFont);
  ~PageAppSelect() override;

  // The list the tree runs on instead of control 8000 (tests); set before
  // the page's window is made.
  void UseListView(winlayer::ListView* list) { listOverride_ = list; }
  CTriStateTreeListViewCtrl& Tree() { return m_tree; }

  void OnInitDialog() override;
  void OnDestroy() override;
  std::vector<winlayer::ResizeEntry> ResizeMap() const override;
  // The columns follow the list's new width.
  void AfterLayout() override { ResizeColumns(); }
  void OnCommand(int controlId, int code) override;
  intptr_t OnSetActive() override;
  intptr_t OnWizardNext() override;

  void OnDetails();
  void OnAdd();
  void OnDelete();
  void OnListDeviceApplications();
  void RebuildTree();
  void UpdateItemStates();
  void ResizeColumns();
  void UpdateListDeviceApplicationsBox();

  // The tree's notifications.
  void OnCheckChanged(int item, int newState, int oldState) override;
  void OnSelectionChanged(int item, bool selected, bool wasSelected) override;

 private:
  LoaderPackageDatabase* Database() const;
  Package* PackageAt(int item) const;
  void AddPackageItems(Package* item, int depth, bool java, int parent);
  void AddNoSoftwareRows();
  void SetTextIfDifferent(int item, int column, const std::u16string& text);
  void UpdateDeleteButton(Package* package);
  void SaveLoadActions();
  // The first package not recorded before, or -1.
  int RestoreLoadActions();
  void PrepareDatabase();
  // Ends the wizard as cancelled when `answer` is Cancel; true then.
  bool CancelledBy(int answer);

  CTriStateTreeListViewCtrl m_tree;
  bool m_updating = false;
  winlayer::ListView* listOverride_ = nullptr;
  std::map<std::string, int> savedLoadActions_;
};
