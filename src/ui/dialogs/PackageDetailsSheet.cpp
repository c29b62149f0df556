/*
 * Fills a modal property sheet about one package from the package itself and the database. The
 * general page shows its texts and location, the modules page lists its files and those of its
 * dependencies, and a third page lists the dependencies when there are any. Each page fills its
 * controls in OnInitDialog. The pages keep the package pointer and the database reference, so both
 * must outlive the sheet.
 */
#include "ui/dialogs/PackageDetailsSheet.h"

#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include "device_config/Package.h"
#include "device_config/PackageDB.h"
#include "device_config/PackageFile.h"
#include "loader/engine/LoaderPackageDatabase.h"
#include "programmers/modules/DeviceModule.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/texts/SizeText.h"
#include "ui/winlayer/AnsiText.h"
#include "ui/winlayer/SystemMetrics.h"

using namespace winlayer;

namespace {

std::u16string Widen(const std::string& text) { return WidenAnsi(text.c_str()); }

// The list's width left for column 0 beside the others; only a positive
// width is set.
void FitFirstColumn(ListView* list, int rows) {
  if (!list) return;
  int width = list->WindowWidth();
  // Rows that do not fit on one page bring a vertical scroll bar, whose width is taken off first.
  // With a 400 pixel window, a 17 pixel bar and two columns of 96, column 0 gets 400 - 17 - 192 -
  // 4 = 187.
  if (list->GetCountPerPage() < rows) width -= GetSystemMetrics(SM_CXVSCROLL);
  for (int column = 1; column < list->ColumnCount(); ++column) width -= list->GetColumnWidth(column);
  width -= 4;
  if (width > 0) list->SetColumnWidth(0, width);
}

// The dependency's row text: the package's name when the database knows
// it, else the unavailable text with the id.
std::u16string DependencyText(Package* found, const std::string& id) {
  if (found) return WidenAnsi(found->GetText(PackageItem::kName));
  return StringTextW(6256) + u"  (" + Widen(id) + u")";
}

int InsertRow(ListView* list, const std::u16string& text, intptr_t data, int indent) {
  ListViewItem item;
  item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_INDENT;
  // Appends at the end. The returned row is negative on failure, which callers test before setting
  // further columns.
  item.item = list->GetItemCount();
  item.text = text;
  item.param = data;
  item.indent = indent;
  return list->InsertItem(item);
}

}  // namespace

// --- General ---

PackageGeneralPage::PackageGeneralPage(Package* package, LoaderPackageDatabase& database)
    : PageBase(7003), package_(package), database_(database) {}

void PackageGeneralPage::OnInitDialog() {
  PageBase::OnInitDialog();
  const struct {
    int control;
    int text;
  } fields[] = {{8026, PackageItem::kName},
                {8037, PackageItem::kVersion},
                {8032, PackageItem::kDescription},
                {8028, PackageItem::kVendor},
                {8030, PackageItem::kCopyright}};
  for (const auto& field : fields) control(field.control).SetText(WidenAnsi(package_->GetText(field.text)));
  std::string location;
  // The field is left as it was when the database knows no source.
  if (database_.GetPackageSource(package_, &location, nullptr)) control(8034).SetText(Widen(location));
  // One closing button: OK where Cancel was.
  if (PropertySheet* sheet = Sheet()) {
    Control cancel = sheet->Frame().control(kCancelButton);
    Control ok = sheet->Frame().control(kOkButton);
    const QRect place = cancel.Geometry();
    cancel.Show(false);
    ok.SetGeometry(place);
  }
}

// --- Modules ---

PackageModulesPage::PackageModulesPage(Package* package, LoaderPackageDatabase& database)
    : PageBase(7018), package_(package), database_(database) {}

PackageModulesPage::~PackageModulesPage() {
  // The list holds a plain pointer to this page as its event receiver, so a page that goes while
  // its window exists has to detach itself here first.
  if (Window()) OnDestroy();
}

ListView* PackageModulesPage::List() const { return control(8004).AsListView(); }

void PackageModulesPage::OnInitDialog() {
  PageBase::OnInitDialog();
  ListView* list = List();
  if (!list) return;
  // Needed for OnCustomDraw to be called, which makes the headings bold.
  list->SetEvents(this);
  // 1. One image 1 pixel wide sets the row height; indents count in pixels.
  QImage spacer(1, GetSystemMetrics(SM_CYSMICON), QImage::Format_ARGB32_Premultiplied);
  spacer.fill(Qt::transparent);
  list->SetImageList(LVSIL_SMALL, {spacer});
  // 2.
  list->InsertColumn(0, StringTextW(6148), LVCFMT_LEFT, 175);
  list->InsertColumn(1, StringTextW(6149), LVCFMT_RIGHT, 96);
  list->InsertColumn(2, StringTextW(6150), LVCFMT_RIGHT, 96);
  // 3.
  for (int i = 0; i < package_->GetModuleCount(); ++i) AddModuleRow(package_->GetModule(i), 0);
  // 4.
  for (const LoaderPackageDatabase::DependencyRecord& record : database_.GetDependencyRecords(package_)) {
    Package* found = database_.Programmers().FindPackage(record.id.c_str());
    // The 0 passed as data marks the row as a heading for OnCustomDraw. A failed insert ends the
    // loop, since the module rows would otherwise stand under the wrong heading.
    if (InsertRow(list, DependencyText(found, record.id), 0, 0) < 0) break;
    // A dependency the database does not know has a heading and no module rows.
    if (!found) continue;
    // The indent is multiplied by the image width, here 1 pixel, so the width of a small icon, say
    // 16, shifts the row by 16 pixels.
    for (int i = 0; i < found->GetModuleCount(); ++i)
      AddModuleRow(found->GetModule(i), GetSystemMetrics(SM_CXSMICON));
  }
  // 5.
  FitFirstColumn(list, list->GetItemCount());
}

void PackageModulesPage::OnDestroy() {
  if (ListView* list = List()) list->SetEvents(nullptr);
  boldFont_.reset();
  PageBase::OnDestroy();
}

// A file may have a module on the package side, the device side or both. The name comes from the
// package side first; without any name no row is added and the result is false.
bool PackageModulesPage::AddModuleRow(PackageFile* file, int indent) {
  ListView* list = List();
  if (!file || !list) return false;
  DeviceModule* packageSide = file->GetModule(0).get();
  DeviceModule* deviceSide = file->GetModule(1).get();
  const char* name = packageSide ? packageSide->GetName() : deviceSide ? deviceSide->GetName() : nullptr;
  if (!name || !*name) return false;
  // The file pointer goes in as row data; being non-null, it keeps module rows apart from
  // headings.
  const int row = InsertRow(list, WidenAnsi(name), reinterpret_cast<intptr_t>(file), indent);
  if (row < 0) return false;
  // Column 1 holds the version on the device, or a fixed text when the module is not there; column
  // 2 holds the version in the package, or stays empty.
  list->SetItemText(row, 1, deviceSide ? Widen(deviceSide->GetVersion().Format(4, 0)) : StringTextW(6151));
  list->SetItemText(row, 2, packageSide ? Widen(packageSide->GetVersion().Format(4, 0)) : std::u16string());
  return true;
}

unsigned PackageModulesPage::OnCustomDraw(ListViewCustomDraw& draw) {
  if (draw.stage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
  // Data 0 is what OnInitDialog gives to dependency headings; other rows keep the default drawing.
  if (draw.stage == CDDS_ITEMPREPAINT && draw.param == 0) {
    // A dependency's heading.
    if (!boldFont_) {
      // Built once from the list's own font at the first heading drawn, then reused until
      // OnDestroy drops it.
      boldFont_ = std::make_unique<QFont>(draw.font);
      boldFont_->setWeight(QFont::Bold);
    }
    draw.font = *boldFont_;
    return CDRF_NEWFONT;
  }
  return CDRF_DODEFAULT;
}

// --- Dependencies ---

PackageDependenciesPage::PackageDependenciesPage(Package* package, LoaderPackageDatabase& database)
    : PageBase(102), package_(package), database_(database) {}

void PackageDependenciesPage::OnInitDialog() {
  PageBase::OnInitDialog();
  ListView* list = control(8093).AsListView();
  if (!list) return;
  list->InsertColumn(0, StringTextW(6254), LVCFMT_LEFT, 138);
  list->InsertColumn(1, StringTextW(6021), LVCFMT_RIGHT, 75);
  for (const LoaderPackageDatabase::DependencyRecord& record : database_.GetDependencyRecords(package_)) {
    Package* found = database_.Programmers().FindPackage(record.id.c_str());
    const int row = InsertRow(list, DependencyText(found, record.id), 0, 0);
    if (row < 0) break;
    // An unknown dependency has no size to show, so its second column stays empty.
    if (found) list->SetItemText(row, 1, FormatSizeKB(static_cast<uint32_t>(found->GetValue(3))));
  }
  FitFirstColumn(list, list->GetItemCount());
}

// --- The sheet ---

PackageDetailsSheet::PackageDetailsSheet(Package* package, LoaderPackageDatabase& database) {
  pages_.push_back(std::make_unique<PackageGeneralPage>(package, database));
  pages_.push_back(std::make_unique<PackageModulesPage>(package, database));
  if (!database.GetDependencyRecords(package).empty())
    pages_.push_back(std::make_unique<PackageDependenciesPage>(package, database));
  // The sheet is given references to pages that pages_ owns, so they must stay alive as long as
  // its window does.
  for (const auto& page : pages_) sheet_.AddPage(*page);
  sheet_.SetNoApplyButton(true);
  // The platform's properties title.
  sheet_.SetTitle(WidenAnsi(package->GetText(PackageItem::kName)) + u" Properties");
}

// The destructor body runs before the members are destroyed, so the sheet's window goes while the
// page objects still exist.
PackageDetailsSheet::~PackageDetailsSheet() { sheet_.DestroyWindow(); }

int PackageDetailsSheet::Show(HWND parent) { return sheet_.RunModal(parent); }
