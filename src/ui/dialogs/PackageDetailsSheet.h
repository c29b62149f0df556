#pragma once
// The details of one application package in a modal tab sheet: its texts
// and where it comes from, its module files with the installed and the
// available version followed by the module files of the packages it
// depends on, and those packages with their sizes (the third page only
// when the package depends on something). The sheet changes nothing.

#include <memory>
#include <vector>

#include "ui/winlayer/ListView.h"
#include "ui/winlayer/PageBase.h"
#include "ui/winlayer/PropertySheet.h"

class LoaderPackageDatabase;
class Package;
class PackageFile;

// Dialog 7003: read-only texts; it leaves the sheet one closing button.
class PackageGeneralPage : public winlayer::PageBase {
 public:
  PackageGeneralPage(Package* package, LoaderPackageDatabase& database);
  void OnInitDialog() override;

 private:
  Package* package_;
  LoaderPackageDatabase& database_;
};

// Dialog 7018: list 8004 of module files; the headings of the packages
// depended on are drawn bold.
class PackageModulesPage : public winlayer::PageBase, public winlayer::ListViewEvents {
 public:
  PackageModulesPage(Package* package, LoaderPackageDatabase& database);
  ~PackageModulesPage() override;
  void OnInitDialog() override;
  void OnDestroy() override;
  unsigned OnCustomDraw(winlayer::ListViewCustomDraw& draw) override;
  // Appends the row of a module file; false when neither side names it.
  bool AddModuleRow(PackageFile* file, int indent);

 private:
  winlayer::ListView* List() const;
  Package* package_;
  LoaderPackageDatabase& database_;
  std::unique_ptr<QFont> boldFont_;
};

// Dialog 102: list 8093 of the packages depended on and their sizes.
class PackageDependenciesPage : public winlayer::PageBase {
 public:
  PackageDependenciesPage(Package* package, LoaderPackageDatabase& database);
  void OnInitDialog() override;

 private:
  Package* package_;
  LoaderPackageDatabase& database_;
};

class PackageDetailsSheet {
 public:
  // Neither is owned; the caption is the package's name.
  PackageDetailsSheet(Package* package, LoaderPackageDatabase& database);
  ~PackageDetailsSheet();
  PackageDetailsSheet(const PackageDetailsSheet&) = delete;
  PackageDetailsSheet& operator=(const PackageDetailsSheet&) = delete;

  // Runs the sheet modally over `parent` until it is closed.
  int Show(HWND parent);
  winlayer::PropertySheet& Sheet() { return sheet_; }

 private:
  // The pages outlive the sheet that shows them.
  std::vector<std::unique_ptr<winlayer::PageBase>> pages_;
  winlayer::PropertySheet sheet_{false};
};
