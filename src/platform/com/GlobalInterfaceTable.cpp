/*
 * Keeps interface pointers in one map shared by the whole process, keyed by a numeric cookie.
 * Registering stores a reference, fetching asks the stored object for the wanted interface, and
 * revoking drops the entry. The mutex guards only the map; calls into registered objects happen
 * outside it, apart from the AddRef of a fetch.
 */
#include "platform/com/GlobalInterfaceTable.h"

#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/com/InterfaceTable.h"

namespace {

struct Entry {
  IUnknown* object;  // the registered interface, one reference
};

struct Store {
  std::mutex lock;
  std::unordered_map<DWORD, Entry> entries;
  DWORD next = 0x100;
};

Store& TheStore() {
  static Store* store = new Store;  // outlives every static holder
  return *store;
}

class GlobalInterfaceTable : public win::ComObject<IGlobalInterfaceTable> {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return win::E_POINTER;
    *out = nullptr;
    if (iid != win::IID_IUnknown && iid != win::IID_IGlobalInterfaceTable) return win::E_NOINTERFACE;
    AddRef();
    *out = static_cast<IGlobalInterfaceTable*>(this);
    return win::S_OK;
  }

  HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, DWORD* cookie) override {
    if (!object || !cookie) return win::E_INVALIDARG;
    IUnknown* held = nullptr;
    // Runs before the lock is taken, so an object whose QueryInterface uses the table itself does
    // not deadlock on the non-recursive mutex.
    HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&held));
    if (win::FAILED(hr) || !held) return win::FAILED(hr) ? hr : win::E_NOINTERFACE;
    Store& store = TheStore();
    std::lock_guard<std::mutex> hold(store.lock);
    *cookie = store.next++;
    // The reference QueryInterface returned passes to the map, so no further AddRef is made;
    // RevokeInterfaceFromGlobal gives it back.
    store.entries[*cookie] = Entry{held};
    return win::S_OK;
  }

  HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override {
    IUnknown* gone = nullptr;
    {
      Store& store = TheStore();
      std::lock_guard<std::mutex> hold(store.lock);
      auto it = store.entries.find(cookie);
      if (it == store.entries.end()) return win::E_INVALIDARG;
      gone = it->second.object;
      store.entries.erase(it);
    }
    // Released after the lock's scope ends, because the last Release may run a destructor that
    // calls the table.
    gone->Release();
    return win::S_OK;
  }

  HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** out) override {
    if (!out) return win::E_INVALIDARG;
    *out = nullptr;
    win::ComPtr<IUnknown> object;
    {
      Store& store = TheStore();
      std::lock_guard<std::mutex> hold(store.lock);
      auto it = store.entries.find(cookie);
      if (it == store.entries.end()) return win::E_INVALIDARG;
      // Takes a reference under the lock, so a concurrent revoke cannot destroy the object before
      // the query below.
      object = win::ComPtr<IUnknown>::Share(it->second.object);
    }
    return object->QueryInterface(iid, out);
  }
};

}  // namespace

namespace platform {

HRESULT CreateGlobalInterfaceTable(REFIID iid, void** out) { return CreateAndAnswer<GlobalInterfaceTable>(iid, out); }

}  // namespace platform
