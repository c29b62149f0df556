#pragma once
// COM apartments and in-process object creation. Each thread joins COM with
// CoInitializeEx and leaves with CoUninitialize; objects are made by class
// id from factories that the stand-in libraries register.

#include <functional>

#include "platform/com/Unknown.h"

namespace win {

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;

// S_OK the first time on a thread, S_FALSE when the thread is already in an
// apartment of the same kind (each call must be matched by CoUninitialize),
// RPC_E_CHANGED_MODE when it is in the other kind (no count taken).
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
HRESULT CoInitialize(void* reserved);
// Leaves one level; the thread is out of COM when the last level goes.
void CoUninitialize();

// CO_E_NOTINITIALIZED on a thread outside COM; REGDB_E_CLASSNOTREG for an
// unknown class or a context without CLSCTX_INPROC_SERVER;
// CLASS_E_NOAGGREGATION with an outer object; else the factory's answer.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);

inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

// Puts a created object into its running state. Every server of ours runs
// from creation on, so this only checks the pointer.
HRESULT OleRun(IUnknown* object);

}  // namespace win

namespace platform {

// Makes a new object of a class and asks it for an interface.
using ComClassFactory = std::function<HRESULT(REFIID iid, void** out)>;

// Registers (or replaces) the factory of a class. An empty factory removes
// the class. Returns the factory it replaced.
ComClassFactory RegisterComClass(REFCLSID clsid, ComClassFactory factory);

// Whether the calling thread is in a COM apartment.
bool IsComInitialized();

}  // namespace platform
