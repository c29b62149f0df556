/*
 * Serves the cabinet calls by name from a constant table built into the program. Loading returns
 * the table's address as the module handle; a lookup takes that handle, scans the table and
 * returns an untyped pointer that the caller must cast back to the call's real signature. Two
 * process-wide switches, an atomic flag and a mutex-guarded name, make loading or one lookup fail.
 */
#include "platform/cabinet/CabinetLibrary.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/cabinet/Cabinet.h"

namespace platform::cabinet {
namespace {

struct Export {
  const char* name;
  CabinetProc address;
};

template <typename F>
CabinetProc Proc(F function) {
  return reinterpret_cast<CabinetProc>(function);
}

const Export kExports[] = {
    {"FCICreate", Proc(&win::FCICreate)},       {"FCIAddFile", Proc(&win::FCIAddFile)},
    {"FCIFlushCabinet", Proc(&win::FCIFlushCabinet)}, {"FCIFlushFolder", Proc(&win::FCIFlushFolder)},
    {"FCIDestroy", Proc(&win::FCIDestroy)},     {"FDICreate", Proc(&win::FDICreate)},
    {"FDIIsCabinet", Proc(&win::FDIIsCabinet)}, {"FDICopy", Proc(&win::FDICopy)},
    {"FDIDestroy", Proc(&win::FDIDestroy)},
};

std::atomic<bool> gAbsent{false};
std::mutex gMutex;
std::string gAbsentEntry;

}  // namespace

CabinetModule LoadCabinetLibrary() {
  // Checked at loading only: a handle given out earlier still finds its entries afterwards.
  if (gAbsent.load()) return nullptr;
  return kExports;
}

CabinetProc GetCabinetProcAddress(CabinetModule module, const char* name) {
  if (module != kExports || !name) return nullptr;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gAbsentEntry.empty() && gAbsentEntry == name) return nullptr;
  }
  for (const Export& e : kExports) {
    if (std::strcmp(e.name, name) == 0) return e.address;
  }
  return nullptr;
}

void FreeCabinetLibrary(CabinetModule module) { (void)module; }

void SetCabinetLibraryAbsent(bool absent) { gAbsent.store(absent); }

void SetCabinetEntryAbsent(const char* name) {
  std::lock_guard<std::mutex> lock(gMutex);
  gAbsentEntry = name ? name : "";
}

}  // namespace platform::cabinet
