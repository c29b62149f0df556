#pragma once
// The program entry of Loader: options, log folder, language, log file and
// banner; a console utility mode or the package indices when asked;
// otherwise the one engine, handed to one front end. Its answer is the
// process exit status (README "Exit status").

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "loader/engine/Loader.h"
#include "loader/entry/LanguageChoice.h"
#include "loader/entry/LoaderFrontEnds.h"
#include "loader/entry/VersionCheck.h"

// What the entry reaches outside itself; the program's own set is
// SystemEntryServices(), tests replace members.
struct LoaderEntryServices {
  LoaderFrontEnds* frontEnds = nullptr;
  ConsoleUtilityRunners* utilities = nullptr;
  // "/downloadxml": refreshes the vendor and device description files.
  std::function<void()> downloadDescriptions;
  // Builds the package indices of the folder; its answer is not used.
  std::function<void(const std::string& folder, bool force)> buildIndices;
  // The common-controls version the entry requires 5.80 of.
  std::function<bool(uint32_t* major, uint32_t* minor, uint32_t* build)> commonControlsVersion;
  std::function<std::unique_ptr<Loader>(const Loader::Arguments& arguments)> createEngine;
  VersionCheckPackagesFactory versionCheckPackages;
  // The pause before the version-check dialog.
  std::function<void(uint32_t milliseconds)> wait;
  // A message box of the entry; the button.
  std::function<int(uintptr_t owner, const std::string& text, const std::string& caption, unsigned style)> messageBox;
  LanguageTableLoader loadLanguageTable;
  // The device manager servers of the simulator are installed at start.
  bool installDeviceManagers = true;
  // The program file (its version, its folder); empty: the running one.
  std::string programPath;
  // Errors the user must see also go to standard error.
  std::function<void(const std::string& line)> reportError;
};

LoaderEntryServices SystemEntryServices();

// The whole run; the process exit status.
int LoaderMain(int argc, const char* const* argv, LoaderEntryServices& services);

// The PIN the engine learned during the run, or 0.
uint32_t LearnedDevicePin(const Loader& engine);
