/*
 * Shows the database's packages as a checkable tree and turns the user's choices into the planned
 * load. RebuildTree makes the rows, UpdateItemStates copies selections, actions and sizes into
 * them, and OnWizardNext checks the plan and picks the next page. Adding and deleting share one
 * order: save the load actions by package id, change and prepare the database, rebuild, restore,
 * because a rebuild resets the selections. A row's data is its package pointer, null for plain
 * text rows, which the package loops skip. While m_updating is set, the tree's notifications are
 * ignored.
 */
#include "ui/wizard/pages/PageAppSelect.h"

#include <algorithm>

#include "device_config/DeviceConfig.h"
#include "device_config/Package.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderPackageDatabase.h"
#include "logging/clogger/CLogger.h"
#include "platform/window/MessageBox.h"
#include "ui/dialogs/PackageDetailsSheet.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/texts/PackageFileError.h"
#include "ui/texts/SizeText.h"
#include "ui/winlayer/AnsiText.h"
#include "ui/winlayer/DialogService.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/winlayer/SystemMetrics.h"
#include "ui/wizard/LoaderWizard.h"
#include "ui/wizard/configuration/NewConfiguration.h"

using winlayer::Control;

namespace {

constexpr const char* kComponent = "PageAppSelect";
constexpr int kList = 8000;
constexpr int kDescription = 8003;
constexpr int kDetails = 8002;
constexpr int kTotal = 8103;
constexpr int kAdd = 8036;
constexpr int kDelete = 8040;
constexpr int kListDeviceApplications = 8109;
constexpr int kTextColumns = 128;
// All eight low bits, which covers the reasons 4 and 0x40 that this page sets itself.
constexpr int kAnyReason = 255;
constexpr int kIntelFamily = 1;
constexpr int kArmFamily = 2;
constexpr int kBuiltInFamily = 3;
// The file dialog's flags: multiple selection, explorer style, resizable,
// files must exist, no read-only box.
constexpr DWORD kOpenFlags = 0x881224;

// For a column with a percentage, `minimum` is the floor in pixels; for the -1 column it is the
// width before the remainder is added.
struct ColumnSpec {
  UINT title;
  int format;
  int minimum;
  int share;  // percent of the width; -1 takes the rest
};
// The order is fixed: name, action, size. UpdateItemStates writes to columns 1 and 2 by number.
constexpr ColumnSpec kColumns[] = {{6019, winlayer::LVCFMT_LEFT, 200, -1},
                                   {6020, winlayer::LVCFMT_CENTER, 50, 15},
                                   {6021, winlayer::LVCFMT_RIGHT, 50, 15}};

// The text ids do not follow the action numbers (2 gives 6142, 3 gives 6141), so the mapping
// cannot be reduced to an offset. An unlisted action gives an empty cell.
std::u16string ActionText(int action) {
  switch (action) {
    case 0: return StringTextW(6140);
    case 1: return StringTextW(6143);
    case 2: return StringTextW(6142);
    case 3: return StringTextW(6141);
    case 4: return StringTextW(6146);
    default: return {};
  }
}

// The inserts are narrow strings and the finished text is widened as a whole, so a UTF-16 insert
// has to be narrowed by the caller first.
std::u16string Formatted(UINT id, std::initializer_list<platform::MessageInsert> inserts) {
  return winlayer::WidenAnsi(FormattedStringText(id, inserts).c_str());
}

std::u16string NameOf(Package* package) { return winlayer::WidenAnsi(package->GetText(PackageItem::kName)); }

}  // namespace

PageAppSelect::PageAppSelect(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7010, 6006, 6007) {
  m_tree.SetNotify(this);
}

PageAppSelect::~PageAppSelect() {
  // The list still exists while the page's window does.
  if (Window()) m_tree.OnDestroy();
}

LoaderPackageDatabase* PageAppSelect::Database() const { return GetLoader()->GetPackageDatabase(); }

// The pointer is the one given to InsertItem. It is not owned here, so the rows have to be rebuilt
// once the database's packages change.
Package* PageAppSelect::PackageAt(int item) const { return static_cast<Package*>(m_tree.GetItemData(item)); }

std::vector<winlayer::ResizeEntry> PageAppSelect::ResizeMap() const {
  using namespace winlayer;
  // The list alone takes added height. What stands below it moves down by the same amount, and the
  // description also widens with the list.
  return {{kList, DLSZ_SIZE_X | DLSZ_SIZE_Y},     {kDescription, DLSZ_SIZE_X | DLSZ_MOVE_Y},
          {kDetails, DLSZ_MOVE_X | DLSZ_MOVE_Y},  {kAdd, DLSZ_MOVE_X | DLSZ_MOVE_Y},
          {kDelete, DLSZ_MOVE_X | DLSZ_MOVE_Y},   {kTotal, DLSZ_MOVE_Y},
          {kListDeviceApplications, DLSZ_MOVE_Y}};
}

void PageAppSelect::OnInitDialog() {
  LoaderWizardPage::OnInitDialog();
  // 1.
  control(kDelete).Enable(false);
  // Both buttons wait for a selected package; OnSelectionChanged enables them.
  control(kDetails).Enable(false);
  // 2.
  winlayer::ListView* list = listOverride_ ? listOverride_ : control(kList).AsListView();
  // The tree needs its list before RebuildTree adds rows, and the columns must exist by then too,
  // because RebuildTree ends by sizing them.
  m_tree.SubclassWindow(list);
  // 3.
  if (list)
    for (int column = 0; column < 3; ++column)
      list->InsertColumn(column, StringTextW(kColumns[column].title), kColumns[column].format,
                         kColumns[column].minimum);
  // 4.
  const int mode = GetLoader()->GetInvocationMode();
  // In these two modes the set of packages is fixed: the user can still check and uncheck rows,
  // but not add or remove any.
  if (mode == 4 || mode == 5) {
    control(kAdd).Show(false);
    control(kDelete).Show(false);
  }
  // 5.
  RebuildTree();
  // 6.
  m_tree.SelectItem(0);
}

void PageAppSelect::OnDestroy() {
  m_tree.OnDestroy();
  LoaderWizardPage::OnDestroy();
}

void PageAppSelect::OnCommand(int controlId, int code) {
  if (code != winlayer::BN_CLICKED) return;
  switch (controlId) {
    case kDetails: OnDetails(); return;
    case kAdd: OnAdd(); return;
    case kDelete: OnDelete(); return;
    case kListDeviceApplications: OnListDeviceApplications(); return;
    default: return;
  }
}

// --- The tree ---

void PageAppSelect::RebuildTree() {
  Loader& engine = *GetLoader();
  LoaderPackageDatabase* database = Database();
  // 1.
  if (database) {
    // This sets every package one way or the other and so discards individual choices. Callers
    // that want to keep them save before the rebuild and restore after it.
    if (engine.GetListDeviceApplications())
      database->SelectAllPackages();
    else
      database->DeselectAllPackages();
  }
  // 2.
  m_updating = true;
  // The guard goes up first, so that notifications raised by removing and inserting rows do not
  // change the database.
  m_tree.DeleteAllItems();
  if (database) {
    // 3.
    const bool java = database->CatalogueProvidesJava();
    // 4.
    if (!database->HasSystemSoftwarePart() && engine.IsBootromConnection()) {
      // No row is added in this case, not even the total, and the empty list is what makes
      // OnSetActive and OnAdd turn Next off.
      LOG_PRINT(kComponent, 20, "No system software found + bootrom connection -> cannot continue");
    } else {
      for (int i = 0; i < database->GetItemCount(nullptr); ++i) AddPackageItems(database->GetItem(nullptr, i), 0, java, -1);
    }
    // 5.
    if (m_tree.GetItemCount() > 0) m_tree.InsertItem(StringTextW(6270), nullptr, -1, false);
  }
  // 6.
  UpdateItemStates();
  m_updating = false;
  // Comes last because the row count decides whether room is left for a scroll bar.
  ResizeColumns();
}

// Walks depth first, the parent's row before its children's. A package that is left out takes its
// whole subtree with it, since the return comes before the recursion.
void PageAppSelect::AddPackageItems(Package* item, int depth, bool java, int parent) {
  if (!item || item->HasFlag(PackageItem::kHidden)) return;
  // Without Java in the catalogue, a package whose value 4 is set is listed only if its value 5 is
  // set too.
  if (!java && item->GetValue(4) != 0 && item->GetValue(5) == 0) return;
  const int index = m_tree.InsertItem(NameOf(item), item, parent, true);
  // Without a row of its own the package has no index to hang its children on.
  if (index < 0) return;
  // Packages that are always loaded have a read-only box.
  if (item->IsActive()) m_tree.SetItemEnabled(index, false);
  LoaderPackageDatabase* database = Database();
  for (int i = 0; i < database->GetItemCount(item); ++i) AddPackageItems(database->GetItem(item, i), depth + 1, java, index);
}

void PageAppSelect::AddNoSoftwareRows() {
  for (UINT id : {6181u, 7029u, 6241u, 6266u}) m_tree.InsertItem(StringTextW(id), nullptr, -1, false);
}

// Skipping equal texts avoids needless repainting when one click refreshes all rows. A text too
// long for the buffer compares as different and is simply written again.
void PageAppSelect::SetTextIfDifferent(int item, int column, const std::u16string& text) {
  char16_t current[kTextColumns] = {};
  m_tree.GetItemText(item, column, current, kTextColumns);
  if (text != current) m_tree.SetItemText(item, column, text);
}

// Reads the selections as they stand, so RefreshSelection has to run before this after a package's
// selection is changed.
void PageAppSelect::UpdateItemStates() {
  Loader& engine = *GetLoader();
  LoaderPackageDatabase* database = Database();
  if (!database) return;
  // 1.
  const int count = m_tree.GetItemCount();
  for (int item = 0; item < count; ++item) {
    Package* package = PackageAt(item);
    if (!package) continue;
    bool enabled = !package->IsActive();
    const bool unavailable = !database->CanLoadPackage(package);
    // The deselection comes before the load action is read below, so the row of a package that
    // cannot be loaded is meant to show a clear, disabled box and no action text.
    if (unavailable) {
      package->SetSelected(false);
      enabled = false;
    }
    const int action = package->GetLoadAction();
    const bool checked = action == 1 || action == 2;
    // Going through uint32_t keeps a value with its top bit set from being sign-extended into an
    // enormous size. Unchecked rows show zero.
    const uint64_t size = checked ? static_cast<uint32_t>(package->GetValue(3)) : 0;
    if (m_tree.IsItemEnabled(item) != enabled) m_tree.SetItemEnabled(item, enabled);
    if (m_tree.GetCheckState(item) != (checked ? 1 : 0)) m_tree.SetCheckState(item, checked ? 1 : 0);
    SetTextIfDifferent(item, 1, unavailable ? std::u16string() : ActionText(database->GetDeviceAction(package)));
    SetTextIfDifferent(item, 2, FormatSizeKB(size));
  }
  // 2.
  if (count > 0) SetTextIfDifferent(count - 1, 2, FormatSizeKB(database->GetRequiredSize()));
  // 3.
  uint32_t nativeBytes = 0, javaBytes = 0;
  database->ComputeLoadSizes(&nativeBytes, &javaBytes, engine.HasAppDataEraseReason(kAnyReason),
                             engine.HasAppAreaEraseReason(kAnyReason));
  // Widened before the addition, so two large 32-bit sizes cannot wrap around.
  std::u16string total = FormatSizeKB(static_cast<uint64_t>(nativeBytes) + javaBytes);
  // 4. Without a sector size the configuration gives no room to compare.
  if (engine.GetDeviceFamily() == kIntelFamily) {
    uint32_t sector = 0, appSectors = 0;
    engine.GetDeviceConfig().GetParameter(DeviceConfig::kBytesPerSector, &sector);
    engine.GetDeviceConfig().GetParameter(DeviceConfig::kAppSectors, &appSectors);
    if (sector != 0) {
      // Rounds up to whole sectors. With 65536-byte sectors, 200000 native bytes need 4; if
      // applications now have 3, delta is 65536 and text 6145 gets 64. If they have 6, delta is
      // -131072 and text 6144 gets 128. Equal counts add nothing.
      const int64_t needed = (static_cast<int64_t>(nativeBytes) + sector - 1) / sector;
      const int64_t delta = static_cast<int64_t>(sector) * (needed - static_cast<int64_t>(appSectors));
      if (needed > appSectors)
        total += u"  " + Formatted(6145, {platform::MessageInsert::Number(delta / 1024)});
      else if (needed < appSectors)
        total += u"  " + Formatted(6144, {platform::MessageInsert::Number(-delta / 1024)});
    }
  }
  // 5.
  const std::string narrowTotal = winlayer::NarrowAnsi(total);
  // The insert only points at the narrow text, so narrowTotal has to live until the formatting is
  // done.
  control(kTotal).SetText(Formatted(7043, {platform::MessageInsert::Text(narrowTotal.c_str())}));
}

void PageAppSelect::ResizeColumns() {
  winlayer::ListView* list = m_tree.List();
  if (!list) return;
  int available = list->WindowWidth();
  // The window's width includes the scroll bar, which takes its share once there are more rows
  // than fit on a page.
  if (list->GetCountPerPage() < m_tree.GetItemCount()) available -= winlayer::GetSystemMetrics(winlayer::SM_CXVSCROLL);
  int widths[3];
  int sum = 0;
  for (int column = 0; column < 3; ++column) {
    const ColumnSpec& spec = kColumns[column];
    // With 400 pixels the two 15 percent columns get 60 each and the first starts at 200; the sum
    // of 320 leaves 76 more for it, so 276. With 300 pixels, 15 percent is 45, the floor of 50
    // applies, and nothing is left to hand out.
    widths[column] = spec.share == -1 ? spec.minimum : std::max(spec.minimum, spec.share * available / 100);
    sum += widths[column];
  }
  // The rest goes to the first column that takes it: the columns end four
  // pixels short of the list's width.
  if (sum + 4 < available)
    for (int column = 0; column < 3; ++column)
      if (kColumns[column].share == -1) {
        widths[column] += available - sum - 4;
        break;
      }
  for (int column = 0; column < 3; ++column)
    if (list->GetColumnWidth(column) != widths[column]) list->SetColumnWidth(column, widths[column]);
}

// --- The tree's notifications ---

void PageAppSelect::UpdateDeleteButton(Package* package) {
  LoaderPackageDatabase* database = Database();
  bool canRemove = false;
  // The order matters: GetPackageSource fills canRemove before it is tested, and a package without
  // a known source leaves it false. A package that is on the device cannot be taken off the list.
  const bool removable = package && database && database->GetPackageSource(package, nullptr, &canRemove) &&
                         canRemove && database->IsQueryEmpty(package) && !database->IsOnDevice(package);
  control(kDelete).Enable(removable);
}

void PageAppSelect::OnCheckChanged(int item, int newState, int) {
  if (m_updating) return;
  Package* package = PackageAt(item);
  if (!package) return;
  // Setting checks on other rows in UpdateItemStates could come back here as further clicks; the
  // guard stops that. Only state 1 selects, so both other states deselect.
  m_updating = true;
  package->SetSelected(newState == 1);
  // One click can change the selection of other packages, so the database settles them all before
  // the rows are read back.
  Database()->RefreshSelection();
  UpdateItemStates();
  // The clicked row need not be the selected one, and the button belongs to the selected one.
  UpdateDeleteButton(PackageAt(m_tree.GetSelectedItem()));
  m_updating = false;
}

void PageAppSelect::OnSelectionChanged(int item, bool selected, bool wasSelected) {
  if (m_updating) return;
  Package* package = PackageAt(item);
  if (!package) return;
  m_updating = true;
  // Only a real change of selection counts; a notification that leaves the row as it was does
  // nothing.
  if (selected && !wasSelected) {
    std::u16string description = winlayer::WidenAnsi(package->GetText(PackageItem::kDescription));
    if (!Database()->CanLoadPackage(package)) description += u"  " + StringTextW(6198);
    control(kDescription).SetText(description);
    UpdateDeleteButton(package);
    control(kDetails).Enable(true);
  } else if (!selected && wasSelected) {
    control(kDelete).Enable(false);
    control(kDetails).Enable(false);
    control(kDescription).SetText(u"");
  }
  m_updating = false;
}

// --- Buttons ---

void PageAppSelect::OnDetails() {
  Package* package = PackageAt(m_tree.GetSelectedItem());
  LoaderPackageDatabase* database = Database();
  if (!package || !database) return;
  PackageDetailsSheet sheet(package, *database);
  sheet.Show(Handle());
}

void PageAppSelect::OnListDeviceApplications() {
  // The engine's setting has to change first, because RebuildTree reads it to choose between
  // selecting all packages and none.
  GetLoader()->SetListDeviceApplications(control(kListDeviceApplications).GetCheck() == winlayer::BST_CHECKED);
  RebuildTree();
  // The rebuild ran under the guard, so any deselection it caused was ignored and the buttons and
  // description have to be reset by hand.
  control(kDelete).Enable(false);
  control(kDetails).Enable(false);
  control(kDescription).SetText(u"");
}

void PageAppSelect::UpdateListDeviceApplicationsBox() {
  Loader& engine = *GetLoader();
  Control box = control(kListDeviceApplications);
  // With a JVM level of zero the box is shown cleared and disabled, while the engine's own setting
  // stays untouched.
  if (engine.GetDeviceConfig().GetJVMLevel() != 0) {
    LoaderPackageDatabase* database = Database();
    box.Enable(database && database->HasSystemSoftwarePart());
    box.SetCheck(engine.GetListDeviceApplications() ? winlayer::BST_CHECKED : winlayer::BST_UNCHECKED);
  } else {
    box.Enable(false);
    box.SetCheck(winlayer::BST_UNCHECKED);
  }
}

void PageAppSelect::SaveLoadActions() {
  savedLoadActions_.clear();
  for (int item = 0; item < m_tree.GetItemCount(); ++item) {
    Package* package = PackageAt(item);
    if (!package) continue;
    const std::string id = package->GetText(PackageItem::kId);
    // Keyed by id because the rows, and possibly the package objects, do not survive the change.
    // Should two packages share an id, the later row wins.
    if (!id.empty()) savedLoadActions_[id] = package->GetLoadAction();
  }
}

int PageAppSelect::RestoreLoadActions() {
  int firstNew = -1;
  for (int item = 0; item < m_tree.GetItemCount(); ++item) {
    Package* package = PackageAt(item);
    if (!package) continue;
    const std::string id = package->GetText(PackageItem::kId);
    // A package without an id keeps the selection the rebuild gave it and is never reported as
    // new.
    if (id.empty()) continue;
    // An id recorded with action 0 is deselected and one with any other action is selected. An id
    // not recorded must have arrived since the save, so it starts out selected.
    auto recorded = savedLoadActions_.find(id);
    if (recorded != savedLoadActions_.end()) {
      package->SetSelected(recorded->second != 0);
    } else {
      package->SetSelected(true);
      if (firstNew < 0) firstNew = item;
    }
  }
  // Run once after the loop, so the database resolves the complete set of choices and not each
  // half-restored step.
  Database()->RefreshSelection();
  UpdateItemStates();
  return firstNew;
}

// Has to run after packages are added or removed and before the rows are rebuilt. The callers have
// already checked that there is a database.
void PageAppSelect::PrepareDatabase() {
  LoaderPackageDatabase* database = Database();
  DeviceConfig& config = GetLoader()->GetDeviceConfigForPackages();
  database->SelectPackageSources(config, nullptr);
  database->DescribeDeviceModules(config);
  database->MatchPackagesToGroups(config);
  database->PreserveDeviceModules(config);
}

void PageAppSelect::OnAdd() {
  LoaderPackageDatabase* database = Database();
  if (!database) return;
  // 1.
  winlayer::FileDialogRequest request;
  request.multiSelect = true;
  request.owner = Handle();
  request.flags = kOpenFlags;
  request.defaultExtension = "alx";
  request.filters = {{StringText(6155) + " (*.alx;*.ali)", "*.alx;*.ali"}, {StringText(6156) + " (*.*)", "*.*"}};
  const std::optional<std::vector<std::string>> chosen = winlayer::Dialogs().ChooseFiles(request);
  // No value means the dialog was cancelled, and nothing has been changed up to here.
  if (!chosen) return;
  // 2.
  for (const std::string& path : *chosen) {
    int reason = 0;
    LoaderPackageDatabase::PackageLoadError error;
    // A file that fails does not stop the rest; each failure gets its own message if a text can be
    // made for it.
    if (database->LoadDescriptorFile(path, &reason, &error)) continue;
    std::string text;
    if (FormatPackageFileError(&text, reason, PackageFileErrorRecord{error.fileName, error.moduleName, error.line}))
      winlayer::ShowMessageBox(Handle(), winlayer::WidenAnsi(text.c_str()), StringTextW(6154),
                               win::MB_ICONEXCLAMATION);
  }
  // 3.
  const int remembered = m_tree.GetSelectedItem();
  SaveLoadActions();
  // 4.
  PrepareDatabase();
  // 5.
  RebuildTree();
  int selected = RestoreLoadActions();
  // 6.
  if (selected < 0) {
    // Reached when every listed package with an id was already known, for example after choosing a
    // file that had been loaded before.
    winlayer::ShowMessageBox(Handle(), StringTextW(6121), StringTextW(6154), win::MB_ICONEXCLAMATION);
    selected = remembered;
  }
  // 7.
  m_tree.SelectItem(selected);
  // 8.
  if (m_tree.GetItemCount() > 0) {
    Wizard().SetWizButtons(winlayer::PSWIZB_NEXT);
  } else {
    AddNoSoftwareRows();
    Wizard().SetWizButtons(0);
  }
}

void PageAppSelect::OnDelete() {
  LoaderPackageDatabase* database = Database();
  const int item = m_tree.GetSelectedItem();
  Package* package = PackageAt(item);
  // 1.
  if (!package || !database || !database->GetPackageSource(package, nullptr, nullptr) ||
      database->IsRequired(package))
    return;
  // 2.
  const std::u16string text = StringTextW(6132) + u"\n\n        " + NameOf(package) + u"\n\n" + StringTextW(6134);
  if (winlayer::ShowMessageBox(Handle(), text, StringTextW(6131), win::MB_YESNO | win::MB_ICONEXCLAMATION) !=
      win::IDYES)
    return;
  // 3.
  SaveLoadActions();
  database->UnregisterPackage(package);
  // Clears the description and disables the buttons while the old row still exists. This branch
  // only tests the row's package pointer for null and does not read the package.
  OnSelectionChanged(item, false, true);
  PrepareDatabase();
  RebuildTree();
  RestoreLoadActions();
  UpdateItemStates();
  const int count = m_tree.GetItemCount();
  // Keeps the position in the list: with row 5 deleted and 5 rows left, row 4, the new last one,
  // is selected.
  if (count > 0) m_tree.SelectItem(std::min(item, count - 1));
}

// --- Activation and Next ---

bool PageAppSelect::CancelledBy(int answer) {
  if (answer != win::IDCANCEL) return false;
  GetLoader()->finalResult = 6;
  Wizard().GoToFinalPage(11);
  return true;
}

intptr_t PageAppSelect::OnSetActive() {
  if (m_tree.GetItemCount() > 0) {
    Wizard().SetWizButtons(winlayer::PSWIZB_NEXT);
  } else {
    AddNoSoftwareRows();
    Wizard().SetWizButtons(0);
    // With NoCancel set, an empty list ends the wizard with result 19, so the user is not left on
    // a page without a Next button.
    if (Wizard().NoCancel()) {
      winlayer::ShowMessageBox(Handle(), StringTextW(6121), StringTextW(6154), win::MB_ICONHAND);
      GetLoader()->finalResult = 19;
      Wizard().GoToFinalPage(19);
      return 7012;
    }
  }
  UpdateListDeviceApplicationsBox();
  return 1;
}

// Returning -1 keeps the wizard on this page; every other value returned here is the id of the
// page to show next.
intptr_t PageAppSelect::OnWizardNext() {
  Loader& engine = *GetLoader();
  LoaderWizard& wizard = Wizard();
  LoaderPackageDatabase* database = Database();
  // With NoCancel the message itself offers the way out: Cancel ends the wizard through
  // CancelledBy, and Retry, like OK, returns to this page.
  const UINT errorStyle = wizard.NoCancel() ? win::MB_ICONHAND | win::MB_RETRYCANCEL : win::MB_ICONHAND | win::MB_OK;
  // 1.
  if (Package* unsatisfied = database ? database->FindPackageForModules(engine.GetDeviceConfigForPackages()) : nullptr) {
    std::string missing;
    // Only the dependencies that were not found are listed, one to a line.
    for (const LoaderPackageDatabase::DependencyRecord& record : database->GetDependencyRecords(unsatisfied))
      if (!record.found) missing += "\n      " + record.id;
    const std::u16string text =
        Formatted(6255, {platform::MessageInsert::Text(unsatisfied->GetText(PackageItem::kName)),
                         platform::MessageInsert::Text(missing.c_str())});
    CancelledBy(winlayer::ShowMessageBox(Handle(), text, StringTextW(6195), errorStyle));
    return -1;
  }
  // 2.
  std::vector<LoadProblem>& problems = wizard.LoadProblems();
  DeviceConfig& config = wizard.NewConfiguration();
  BuildNewConfiguration(engine, config, problems);
  // The starting value, which a kNoAppSectors record replaces below.
  wizard.requiredAppSectors = engine.GetRequiredAppSectors();
  if (!problems.empty()) {
    // 3.
    for (LoadProblem& problem : problems) {
      // These three kinds can be settled and are left to the second pass. Any other kind blocks
      // the load, and looking for those first means that no erase reason or parameter is changed
      // when one exists.
      if (problem.kind == LoadProblem::kNoAppSectors || problem.kind == LoadProblem::kThunkResize ||
          problem.kind == LoadProblem::kLowDataSpace)
        continue;
      const std::string text = engine.GetStepErrorStringId(problem);
      CancelledBy(winlayer::ShowMessageBox(Handle(), winlayer::WidenAnsi(text.c_str()), StringTextW(6195),
                                           errorStyle));
      return -1;
    }
    // 4.
    bool shrink = false;
    for (LoadProblem& problem : problems) {
      if (problem.kind == LoadProblem::kThunkResize) {
        // The reason is added only if the application area is not going to be erased anyway. The
        // sector count goes into the configuration in either case.
        if (!engine.HasAppAreaEraseReason(kAnyReason)) engine.SetAppAreaEraseReason(0x40, true);
        config.SetParameter(DeviceConfig::kThunkSectors, static_cast<uint32_t>(problem.value));
      } else if (problem.kind == LoadProblem::kNoAppSectors) {
        shrink = true;
        // The record carries the sectors the selection needs.
        wizard.requiredAppSectors = problem.value;
      } else if (problem.kind == LoadProblem::kLowDataSpace) {
        const std::u16string text = winlayer::WidenAnsi(engine.GetStepErrorStringId(problem).c_str()) +
                                    u"\r\n\r\n" + StringTextW(6289);
        // The second button, No, is the default, so pressing Enter without reading does not accept
        // the shortage.
        const UINT style = win::MB_ICONEXCLAMATION | win::MB_DEFBUTTON2 |
                           (wizard.NoCancel() ? win::MB_YESNOCANCEL : win::MB_YESNO);
        const int answer = winlayer::ShowMessageBox(Handle(), text, StringTextW(6284), style);
        if (CancelledBy(answer) || answer == win::IDNO) return -1;
      }
    }
    // Too few application sectors lead to page 7015, unless the advanced path was chosen, which
    // goes on to its own page below.
    if (shrink && !wizard.advancedChosen) return 7015;
  }
  // 5.
  const int family = engine.GetDeviceFamily();
  if (wizard.advancedChosen) return family == kArmFamily || family == kBuiltInFamily ? 7017 : 7014;
  // 6.
  if (family == kArmFamily && database) {
    for (int i = 0; i < database->GetItemCount(nullptr); ++i) {
      Package* item = database->GetItem(nullptr, i);
      if (!item || !item->HasFlag(PackageItem::kSystem)) continue;
      // A system package with a pending action means that both application data and the
      // application area have to be erased.
      if (database->GetDeviceAction(item) != 0) {
        engine.SetAppDataEraseReason(4, true);
        engine.SetAppAreaEraseReason(0x40, true);
      }
      // The first system package at the top level decides; later ones are not looked at.
      break;
    }
  }
  // 7.
  if (engine.ShouldOfferProvisioning() && !engine.IsMailDefaultProfile() && !engine.initializeDefaultPostwickSession())
    return 7027;
  // 8.
  return engine.CanOfferBackup() ? 7025 : 7011;
}
