/*
 * Keeps a per-thread count of COM initialisations and a process-wide table from class id to
 * factory. CoCreateInstance needs a positive count on the calling thread, then builds the object
 * through the built-in interface table or the registered factory. The count needs no lock because
 * it is thread-local; the class table is guarded by its own mutex.
 */
#include "platform/com/Apartment.h"

#include "platform/com/GlobalInterfaceTable.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

struct ApartmentState {
  int depth = 0;
  DWORD mode = 0;
};
thread_local ApartmentState t_apartment;

struct ClassTable {
  std::mutex lock;
  std::vector<std::pair<CLSID, platform::ComClassFactory>> classes;
};

// Built on first use: stand-ins register their classes during static
// initialisation, in no fixed order.
ClassTable& Classes() {
  static ClassTable table;
  return table;
}

}  // namespace

namespace win {

HRESULT CoInitializeEx(void*, DWORD coinit) {
  // Other bits of coinit are dropped, so two calls that differ only in those still count as the
  // same mode.
  DWORD mode = (coinit & COINIT_APARTMENTTHREADED) ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
  if (t_apartment.depth > 0) {
    if (t_apartment.mode != mode) return RPC_E_CHANGED_MODE;
    ++t_apartment.depth;
    return S_FALSE;
  }
  t_apartment.mode = mode;
  t_apartment.depth = 1;
  return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  // Surplus calls are ignored, so the depth cannot go negative. The old mode stays behind but is
  // overwritten by the next first initialisation.
  if (t_apartment.depth > 0) --t_apartment.depth;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (t_apartment.depth == 0) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  if (clsid == CLSID_StdGlobalInterfaceTable) return platform::CreateGlobalInterfaceTable(iid, out);
  // The factory is copied under the lock and called after it is released. It may therefore create
  // or register classes itself without deadlocking on the non-recursive mutex.
  platform::ComClassFactory factory;
  {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> hold(table.lock);
    for (auto& [id, f] : table.classes)
      if (id == clsid) factory = f;
  }
  if (!factory) return REGDB_E_CLASSNOTREG;
  return factory(iid, out);
}

HRESULT OleRun(IUnknown* object) { return object ? S_OK : E_INVALIDARG; }

}  // namespace win

namespace platform {

ComClassFactory RegisterComClass(REFCLSID clsid, ComClassFactory factory) {
  ClassTable& table = Classes();
  std::lock_guard<std::mutex> hold(table.lock);
  for (auto it = table.classes.begin(); it != table.classes.end(); ++it) {
    if (it->first == clsid) {
      // Moved out before the entry is overwritten or erased, so the caller can put the earlier
      // factory back later.
      ComClassFactory old = std::move(it->second);
      if (factory)
        it->second = std::move(factory);
      else
        table.classes.erase(it);
      return old;
    }
  }
  if (factory) table.classes.emplace_back(clsid, std::move(factory));
  return {};
}

bool IsComInitialized() { return t_apartment.depth > 0; }

}  // namespace platform
