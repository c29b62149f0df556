#pragma once
// The OLE DB root enumerator: lists the data-source providers installed on
// the machine. Linux has no OLE DB, so no class is registered under its id
// unless a test registers one; creating it then fails as on a machine
// without the enumerator.

#include "platform/com/Bstr.h"
#include "platform/com/Unknown.h"

namespace platform {

// {C8B522D0-5CF3-11CE-ADE5-00AA0044773D}
inline constexpr CLSID CLSID_OLEDB_ENUMERATOR = {
    0xC8B522D0, 0x5CF3, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};

// The rowset of sources, read row by row: the name column of each row.
struct ISourcesEnumerator : IUnknown {
  // S_OK and a new BSTR for the next row; S_FALSE at the end; an error code
  // when the rowset fails.
  virtual HRESULT NextSourceName(BSTR* name) = 0;
};

inline constexpr IID IID_ISourcesEnumerator = {
    0x6A3C1F52, 0x2B8E, 0x4D0F, {0x9C, 0x1A, 0x5E, 0x47, 0x82, 0x30, 0xB6, 0x11}};

}  // namespace platform
