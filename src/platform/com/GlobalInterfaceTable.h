#pragma once
// The global interface table: interfaces registered under a cookie and
// fetched again by any thread. Linux has no apartments, so a fetch only
// adds a reference (asked for the interface again). Every table object
// shares the one process-wide store, as on Windows.

#include "platform/com/Unknown.h"

struct IGlobalInterfaceTable : IUnknown {
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, DWORD* cookie) = 0;
  virtual HRESULT RevokeInterfaceFromGlobal(DWORD cookie) = 0;
  virtual HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** out) = 0;
};

namespace win {

inline constexpr CLSID CLSID_StdGlobalInterfaceTable = {
    0x00000323, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IGlobalInterfaceTable = {0x00000146, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

}  // namespace win

namespace platform {

// The class factory of the table, served by CoCreateInstance itself.
HRESULT CreateGlobalInterfaceTable(REFIID iid, void** out);

}  // namespace platform
