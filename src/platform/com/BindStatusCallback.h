/*
 * Declares abstract interfaces, plain structs and constants only; no behaviour is implemented
 * here. The callback meets the binding in OnStartBinding, supplies its options through
 * GetBindInfo, receives data as a stream inside a STGMEDIUM and gets the final result in
 * OnStopBinding. The interfaces and structs are global, while their ids and constants live in
 * namespace win.
 */
#pragma once
// The interfaces between a URL moniker download and its caller's callback
// object: the binding, the bind status callback with its bind information
// and data notifications, authentication and the HTTP negotiation.

#include "platform/com/Stream.h"
#include "platform/window/WindowTypes.h"

// The running download; Abort stops it.
struct IBinding : IUnknown {
  virtual HRESULT Abort() = 0;
};

// No member has a default, so a plain local BINDINFO starts with indeterminate values and must be
// filled or zeroed before it is read. The text pointers are raw: destroying the struct frees
// nothing.
struct BINDINFO {
  ULONG cbSize;
  WCHAR* szExtraInfo;
  DWORD grfBindInfoF;
  DWORD dwBindVerb;
  WCHAR* szCustomVerb;
  DWORD dwOptions;
  DWORD dwCodePage;
};

struct FORMATETC {
  WORD cfFormat;
  void* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};

// Only the stream medium exists here.
struct STGMEDIUM {
  // Says which medium is present, here TYMED_ISTREAM for pstm.
  DWORD tymed;
  // Raw interface pointers: copying the struct adds no reference, and its end releases none.
  IStream* pstm;
  IUnknown* pUnkForRelease;
};

// The order of the methods fixes their vtable slots, so inserting or moving one breaks code
// compiled against the old order.
struct IBindStatusCallback : IUnknown {
  virtual HRESULT OnStartBinding(DWORD reserved, IBinding* binding) = 0;
  virtual HRESULT GetPriority(LONG* priority) = 0;
  virtual HRESULT OnLowResource(DWORD reserved) = 0;
  virtual HRESULT OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode, const WCHAR* statusText) = 0;
  virtual HRESULT OnStopBinding(HRESULT result, const WCHAR* error) = 0;
  virtual HRESULT GetBindInfo(DWORD* bindFlags, BINDINFO* info) = 0;
  // The flags are BSCF_ bits and may be combined.
  virtual HRESULT OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT OnObjectAvailable(REFIID iid, IUnknown* object) = 0;
};

// Texts handed out are allocated with CoTaskMemAlloc (null for none).
struct IAuthenticate : IUnknown {
  virtual HRESULT Authenticate(HWND* window, WCHAR** user, WCHAR** password) = 0;
};

// The double pointers are outputs, through which the callback can hand back headers of its own.
struct IHttpNegotiate : IUnknown {
  virtual HRESULT BeginningTransaction(const WCHAR* url, const WCHAR* headers, DWORD reserved,
                                       WCHAR** additionalHeaders) = 0;
  virtual HRESULT OnResponse(DWORD responseCode, const WCHAR* responseHeaders, const WCHAR* requestHeaders,
                             WCHAR** additionalRequestHeaders) = 0;
};

namespace win {

// Ids are compared over all 16 bytes. These four differ only in the last byte of the first field
// (c0, c1, d0, d2), so a single wrong digit there can name another interface.
inline constexpr IID IID_IBinding = {0x79eac9c0, 0xbaf9, 0x11ce, {0x8c, 0x82, 0x00, 0xaa, 0x00, 0x4b, 0xa9, 0x0b}};
inline constexpr IID IID_IBindStatusCallback = {
    0x79eac9c1, 0xbaf9, 0x11ce, {0x8c, 0x82, 0x00, 0xaa, 0x00, 0x4b, 0xa9, 0x0b}};
inline constexpr IID IID_IAuthenticate = {0x79eac9d0, 0xbaf9, 0x11ce, {0x8c, 0x82, 0x00, 0xaa, 0x00, 0x4b, 0xa9, 0x0b}};
inline constexpr IID IID_IHttpNegotiate = {
    0x79eac9d2, 0xbaf9, 0x11ce, {0x8c, 0x82, 0x00, 0xaa, 0x00, 0x4b, 0xa9, 0x0b}};

inline constexpr DWORD BINDF_GETNEWESTVERSION = 0x00000010;
inline constexpr DWORD BINDF_NOWRITECACHE = 0x00000020;
inline constexpr DWORD BINDF_PRAGMA_NO_CACHE = 0x00002000;

// Bits, to be tested with &: one notification that is both first and last carries 0x01 | 0x04 =
// 0x05, which equals neither constant.
inline constexpr DWORD BSCF_FIRSTDATANOTIFICATION = 0x01;
inline constexpr DWORD BSCF_INTERMEDIATEDATANOTIFICATION = 0x02;
inline constexpr DWORD BSCF_LASTDATANOTIFICATION = 0x04;

// Plain numbers, unlike the flags above, to be compared with ==: 6 & 4 is non-zero although the
// two are different states.
inline constexpr ULONG BINDSTATUS_BEGINDOWNLOADDATA = 4;
inline constexpr ULONG BINDSTATUS_DOWNLOADINGDATA = 5;
inline constexpr ULONG BINDSTATUS_ENDDOWNLOADDATA = 6;

inline constexpr DWORD TYMED_ISTREAM = 4;

// The top bit is set in each of these codes, which makes them negative as an HRESULT and so a
// failure to FAILED.
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT INET_E_CANNOT_CONNECT = static_cast<HRESULT>(0x800C0004u);
inline constexpr HRESULT INET_E_RESOURCE_NOT_FOUND = static_cast<HRESULT>(0x800C0005u);
inline constexpr HRESULT INET_E_DOWNLOAD_FAILURE = static_cast<HRESULT>(0x800C0008u);
inline constexpr HRESULT INET_E_CONNECTION_TIMEOUT = static_cast<HRESULT>(0x800C000Bu);
inline constexpr HRESULT INET_E_INVALID_REQUEST = static_cast<HRESULT>(0x800C000Du);
inline constexpr HRESULT INET_E_SECURITY_PROBLEM = static_cast<HRESULT>(0x800C000Eu);
inline constexpr HRESULT INET_E_INVALID_URL = static_cast<HRESULT>(0x800C0002u);

}  // namespace win
