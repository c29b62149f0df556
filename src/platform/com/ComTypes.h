#pragma once
// COM's basic value types: GUIDs, result codes and the boolean of variants.
// Types sit in the global namespace beside WinTypes.h; constants and
// functions live in namespace win.

#include <cstring>

#include "platform/core/WinTypes.h"

// The same definition as in the public headers of the client library.
#ifndef LOADER_GUID_DEFINED
#define LOADER_GUID_DEFINED
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
#endif
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

using VARIANT_BOOL = int16_t;
using VARTYPE = uint16_t;
using SCODE = int32_t;
using SHORT = int16_t;
using USHORT = uint16_t;

namespace win {

inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202u);

// Answers of the USB device manager's OpenChannel: reserved, the channel is
// not available in the device's present mode, already open, exceeded,
// rejected, unexpected transport channel.
inline constexpr HRESULT CHANNEL_E_RESERVED = static_cast<HRESULT>(0x80040000u);
inline constexpr HRESULT CHANNEL_E_NOT_AVAILABLE = static_cast<HRESULT>(0x80040001u);
inline constexpr HRESULT CHANNEL_E_ALREADY_OPEN = static_cast<HRESULT>(0x80040002u);
inline constexpr HRESULT CHANNEL_E_EXCEEDED = static_cast<HRESULT>(0x80040003u);
inline constexpr HRESULT CHANNEL_E_REJECTED = static_cast<HRESULT>(0x80040004u);
inline constexpr HRESULT CHANNEL_E_UNEXPECTED = static_cast<HRESULT>(0x80040005u);

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

}  // namespace win
