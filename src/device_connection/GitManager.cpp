/*
 * Counts the users of one shared COM global interface table, creating it at the first acquire and
 * dropping it at the last release. Registering, fetching and revoking an interface each borrow a
 * counted reference through Table(), make their call and give the reference back. Without a table
 * they return E_UNEXPECTED, so an acquire has to come first. The free functions at the end forward
 * to the same static methods and share the same count.
 */
#include "device_connection/GitManager.h"

#include "foundation/threads/RecursiveMutex.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/com/Apartment.h"
#include "platform/com/GlobalInterfaceTable.h"

namespace {

struct Holder {
  RecursiveMutex lock;
  IGlobalInterfaceTable* table = nullptr;
  int uses = 0;
};

Holder& TheHolder() {
  // Allocated once and never deleted, so the lock stays usable even for calls made while static
  // objects are being destroyed.
  static Holder* holder = new Holder;
  return *holder;
}

// The table with a reference of the caller's, or null.
IGlobalInterfaceTable* Table() {
  Holder& h = TheHolder();
  RecursiveMutexLock hold(h.lock);
  // The reference is added under the lock, so a release() on another thread can't destroy the
  // table while the caller is still using it outside the lock.
  if (h.table) h.table->AddRef();
  return h.table;
}

}  // namespace

void git_manager::acquire() {
  Holder& h = TheHolder();
  RecursiveMutexLock hold(h.lock);
  ++h.uses;
  if (h.uses == 1 && !h.table) {
    HRESULT hr = win::CoCreateInstance(win::CLSID_StdGlobalInterfaceTable, nullptr, win::CLSCTX_INPROC_SERVER,
                                       win::IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&h.table));
    if (win::FAILED(hr)) {
      DebugLog(1, "[initialize_git] Error creating git. Error: %X", hr);
      h.table = nullptr;
    }
  }
}

void git_manager::release() {
  Holder& h = TheHolder();
  RecursiveMutexLock hold(h.lock);
  // The check keeps the unsigned meaning of the count: a surplus release leaves it at 0 and not at
  // -1, which would spoil the test for the first use in acquire().
  if (h.uses > 0) --h.uses;
  if (h.uses == 0 && h.table) {
    h.table->Release();
    h.table = nullptr;
  }
}

bool git_manager::has_table() {
  Holder& h = TheHolder();
  RecursiveMutexLock hold(h.lock);
  return h.table != nullptr;
}

HRESULT git_manager::add_object(IUnknown* object, REFIID iid, DWORD* cookie) {
  *cookie = 0;
  IGlobalInterfaceTable* table = Table();
  HRESULT hr = table ? table->RegisterInterfaceInGlobal(object, iid, cookie) : win::E_UNEXPECTED;
  if (table) table->Release();
  if (win::FAILED(hr)) {
    DebugLog(1, "[add_object_to_git] Error adding object to git. Error: %X", hr);
    *cookie = 0;
  }
  return hr;
}

HRESULT git_manager::get_object(DWORD cookie, REFIID iid, void** out) {
  *out = nullptr;
  IGlobalInterfaceTable* table = Table();
  // A cookie of 0 is refused here without asking the table.
  HRESULT hr = table && cookie ? table->GetInterfaceFromGlobal(cookie, iid, out) : win::E_UNEXPECTED;
  if (table) table->Release();
  if (win::FAILED(hr)) DebugLog(1, "[get_object_from_git] Error getting object from git. Error: %X", hr);
  return hr;
}

HRESULT git_manager::remove_object(DWORD cookie) {
  IGlobalInterfaceTable* table = Table();
  HRESULT hr = table ? table->RevokeInterfaceFromGlobal(cookie) : win::E_UNEXPECTED;
  if (table) table->Release();
  if (win::FAILED(hr)) DebugLog(1, "[remove_object_from_git] Error removing object from git. Error: %X", hr);
  return hr;
}

void initialize_git() { git_manager::acquire(); }
void uninitialize_git() { git_manager::release(); }
HRESULT add_object_to_git(IUnknown* object, REFIID iid, DWORD* cookie) {
  return git_manager::add_object(object, iid, cookie);
}
HRESULT get_object_from_git(DWORD cookie, REFIID iid, void** out) { return git_manager::get_object(cookie, iid, out); }
HRESULT remove_object_from_git(DWORD cookie) { return git_manager::remove_object(cookie); }
