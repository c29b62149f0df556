/*
 * Fills the entry's table of outside calls with the program's real functions. The table is
 * returned by value, but its front ends are one function-local static, so the stored pointer stays
 * valid after the call and every table shares that object. Both wizard callbacks build a console
 * front end for the one run, writing to stdout and stderr.
 */
#include <cstdio>

#include "foundation/text/LanguageTable.h"
#include "loader/console/ConsoleFrontEnd.h"
#include "loader/entry/DatabaseVersionCheckPackages.h"
#include "loader/entry/EntryFrontEnds.h"
#include "loader/entry/LoaderEntry.h"
#include "loader/entry/PackageIndices.h"
#include "logging/clogger/CLogger.h"
#include "packages/web/CommonControlsVersion.h"
#include "packages/web/DescriptionRefresh.h"
#include "platform/threading/Wait.h"
#include "platform/window/MessageBox.h"

LoaderEntryServices SystemEntryServices() {
  // The console stands in for the loader wizard.
  static ProgramFrontEnds frontEnds(
      [](Loader& engine, const WizardOptions&) {
        ConsoleFrontEnd console(engine, stdout, stderr, 0);
        console.Run();
      },
      [](Loader& engine, const DeviceSwitchOptions& options) {
        ConsoleFrontEnd console(engine, stdout, stderr, 0);
        console.RunDeviceSwitch(options.source, options.target);
      });
  // Members not set below keep their defaults: `utilities` stays null, the device managers are
  // installed, and the empty program path means the running file.
  LoaderEntryServices services;
  services.frontEnds = &frontEnds;
  services.downloadDescriptions = [] { downloadVendorAndDeviceXML(nullptr, false); };
  services.buildIndices = &BuildPackageIndices;
  services.commonControlsVersion = &GetCommonControlsVersion;
  services.createEngine = [](const Loader::Arguments& arguments) { return std::make_unique<Loader>(arguments); };
  services.versionCheckPackages = &MakeDatabaseVersionCheckPackages;
  services.wait = [](uint32_t milliseconds) { win::Sleep(milliseconds); };
  // The owner window is dropped, so the box has no owner.
  services.messageBox = [](uintptr_t, const std::string& text, const std::string& caption, unsigned style) {
    return win::MessageBoxA(nullptr, text.c_str(), caption.c_str(), style);
  };
  services.loadLanguageTable = &LoadLanguageTable;
  services.reportError = [](const std::string& line) { std::fprintf(stderr, "Loader: %s\n", line.c_str()); };
  return services;
}
