/*
 * Answers questions about addresses in the running process (module base, symbol, source line) from
 * libdw data, behind a table of function pointers. LoadDbgHelp hands out that table; the calls in
 * it share one static Session, and each holds the session's mutex for its whole run. SymInitialize
 * must succeed before the address lookups can find a module, and SymCleanup ends the session.
 * Failed lookups return 0 or FALSE with the last error set.
 */
#include "platform/symbols/DbgHelp.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/core/LastError.h"

namespace {

constexpr DWORD kModNotFound = 126;
constexpr DWORD kInvalidAddress = 487;

// Read by LoadDbgHelp alone, so a table already handed out keeps working after this turns false.
std::atomic<bool> g_available{true};

// One session over the process's modules, as DbgHelp keeps one per
// process handle.
struct Session {
  std::mutex lock;
  Dwfl* dwfl = nullptr;
  DWORD options = win::SYMOPT_UNDNAME;
  std::string lineFile;
};

Session& TheSession() {
  static Session session;
  return session;
}

char* g_debugInfoPath = nullptr;

// libdwfl keeps this pointer for the life of the session, so the table needs static storage. The
// null entry is the section address callback, which serves relocatable object files, not loaded
// modules.
const Dwfl_Callbacks kCallbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    &g_debugInfoPath,
};

Dwfl_Module* ModuleOf(Session& s, DWORD64 address) {
  if (!s.dwfl) return nullptr;
  return dwfl_addrmodule(s.dwfl, static_cast<Dwarf_Addr>(address));
}

// The source line of an address. The address ranges table is tried first;
// compilers that write none (clang) are served by a walk over the units.
const char* FindLine(Dwfl_Module* module, DWORD64 address, Dwarf_Addr& lineAddress, int& lineNumber) {
  if (Dwfl_Line* found = dwfl_module_getsrc(module, static_cast<Dwarf_Addr>(address)))
    return dwfl_lineinfo(found, &lineAddress, &lineNumber, nullptr, nullptr, nullptr);
  Dwarf_Addr bias = 0;
  for (Dwarf_Die* unit = dwfl_module_nextcu(module, nullptr, &bias); unit;
       unit = dwfl_module_nextcu(module, unit, &bias)) {
    // The unit's data uses the addresses of the file, so the load bias comes off first and goes
    // back on for the result. With a bias of 0x10000, address 0x11234 is looked up as 0x1234.
    Dwarf_Addr relative = static_cast<Dwarf_Addr>(address) - bias;
    if (dwarf_haspc(unit, relative) <= 0) continue;
    Dwarf_Line* found = dwarf_getsrc_die(unit, relative);
    if (!found) return nullptr;
    Dwarf_Addr at = 0;
    if (dwarf_lineaddr(found, &at) != 0 || dwarf_lineno(found, &lineNumber) != 0) return nullptr;
    lineAddress = at + bias;
    return dwarf_linesrc(found, nullptr, nullptr);
  }
  return nullptr;
}

BOOL SymInitialize(HANDLE, const char*, BOOL) {
  Session& s = TheSession();
  std::lock_guard<std::mutex> guard(s.lock);
  // A repeated call drops the old session and reads the module list afresh, which brings modules
  // loaded since then into view.
  if (s.dwfl) dwfl_end(s.dwfl);
  s.dwfl = dwfl_begin(&kCallbacks);
  if (!s.dwfl) {
    win::SetLastError(kModNotFound);
    return FALSE;
  }
  dwfl_report_begin(s.dwfl);
  int rc = dwfl_linux_proc_report(s.dwfl, getpid());
  dwfl_report_end(s.dwfl, nullptr, nullptr);
  if (rc != 0) {
    dwfl_end(s.dwfl);
    s.dwfl = nullptr;
    win::SetLastError(kModNotFound);
    return FALSE;
  }
  return TRUE;
}

DWORD SymGetOptions() {
  Session& s = TheSession();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.options;
}

DWORD SymSetOptions(DWORD options) {
  Session& s = TheSession();
  std::lock_guard<std::mutex> guard(s.lock);
  s.options = options;
  return options;
}

DWORD64 SymGetModuleBase(HANDLE, DWORD64 address) {
  Session& s = TheSession();
  std::lock_guard<std::mutex> guard(s.lock);
  Dwfl_Module* module = ModuleOf(s, address);
  if (!module) {
    win::SetLastError(kInvalidAddress);
    return 0;
  }
  Dwarf_Addr start = 0;
  dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr);
  return start;
}

BOOL SymGetSymFromAddr(HANDLE, DWORD64 address, DWORD64* displacement, win::IMAGEHLP_SYMBOL64* symbol) {
  Session& s = TheSession();
  std::lock_guard<std::mutex> guard(s.lock);
  Dwfl_Module* module = ModuleOf(s, address);
  if (!module || !symbol) {
    win::SetLastError(kInvalidAddress);
    return FALSE;
  }
  GElf_Off offset = 0;
  GElf_Sym sym{};
  const char* name = dwfl_module_addrinfo(module, static_cast<GElf_Addr>(address), &offset, &sym, nullptr,
                                          nullptr, nullptr);
  if (!name) {
    win::SetLastError(kInvalidAddress);
    return FALSE;
  }
  std::string text = name;
  if (s.options & win::SYMOPT_UNDNAME) {
    int status = 0;
    // A name that is not C++ mangled gives null here, so text keeps the raw name. The result is
    // malloc memory owned by the caller, hence the free, which accepts null.
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (plain && status == 0) text = plain;
    std::free(plain);
  }
  symbol->Address = address - offset;
  symbol->Size = static_cast<DWORD>(sym.st_size);
  symbol->Flags = 0;
  if (symbol->MaxNameLength > 0) {
    // Leaves room for the terminator: with MaxNameLength 8, a 10-character name is cut to 7. The
    // test above keeps 0 - 1 from wrapping around.
    size_t n = text.size() < symbol->MaxNameLength - 1 ? text.size() : symbol->MaxNameLength - 1;
    std::memcpy(symbol->Name, text.data(), n);
    symbol->Name[n] = '\0';
  }
  if (displacement) *displacement = offset;
  return TRUE;
}

BOOL SymGetLineFromAddr(HANDLE, DWORD64 address, DWORD* displacement, win::IMAGEHLP_LINE64* line) {
  Session& s = TheSession();
  std::lock_guard<std::mutex> guard(s.lock);
  Dwfl_Module* module = ModuleOf(s, address);
  Dwarf_Addr lineAddress = 0;
  int lineNumber = 0;
  const char* file = module && line ? FindLine(module, address, lineAddress, lineNumber) : nullptr;
  if (!file) {
    win::SetLastError(kInvalidAddress);
    return FALSE;
  }
  // The copy in the session lets FileName outlive this call. The next successful line lookup
  // replaces it, so a caller must copy what it wants to keep.
  s.lineFile = file;
  line->Key = nullptr;
  line->LineNumber = static_cast<DWORD>(lineNumber);
  line->FileName = s.lineFile.data();
  line->Address = lineAddress;
  if (displacement) *displacement = static_cast<DWORD>(address - lineAddress);
  return TRUE;
}

BOOL SymCleanup(HANDLE) {
  Session& s = TheSession();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.dwfl) return FALSE;
  dwfl_end(s.dwfl);
  s.dwfl = nullptr;
  return TRUE;
}

std::string BackEndPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&dwfl_begin), &info) && info.dli_fname) return info.dli_fname;
  return "libdw";
}

}  // namespace

namespace platform {

const DbgHelpLibrary* LoadDbgHelp() {
  if (!g_available.load()) {
    win::SetLastError(kModNotFound);
    return nullptr;
  }
  // Built before the table, which stores its c_str(); both are static, so the pointers stay valid
  // until exit.
  static const std::string path = BackEndPath();
  static const DbgHelpLibrary library = {
      path.c_str(),     &SymInitialize,      &SymGetOptions,      &SymSetOptions,
      &SymGetModuleBase, &SymGetSymFromAddr, &SymGetLineFromAddr, &SymCleanup,
  };
  return &library;
}

// Nothing to release: the table is static, and the session is ended by SymCleanup.
void FreeDbgHelp(const DbgHelpLibrary*) {}

void SetDbgHelpAvailable(bool available) { g_available.store(available); }

}  // namespace platform
