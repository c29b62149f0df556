#pragma once
// The process-wide symbol engine of the call-stack dump: binds the symbol
// library on first use and describes addresses (module, symbol, source
// line). Built before main with its symbol path; dumps of several threads
// are serialised by its lock.

#include <cstddef>

#include "foundation/threads/RecursiveMutex.h"
#include "platform/symbols/DbgHelp.h"

class SymbolEngine {
 public:
  static constexpr size_t kSymbolPathSize = 8192;

  SymbolEngine();
  ~SymbolEngine();
  SymbolEngine(const SymbolEngine&) = delete;
  SymbolEngine& operator=(const SymbolEngine&) = delete;

  static SymbolEngine& Instance();

  // True when the symbol handler is ready; the lock is then held by the
  // caller until Release. False releases the lock.
  bool Initialize();
  void Release();

  bool IsInitialized() const { return initialized_; }
  const char* SymbolPath() const { return symbolPath_ ? symbolPath_ : ""; }
  const platform::DbgHelpLibrary* Library() const { return library_; }
  HANDLE Process() const { return process_; }

  // Current folder, program folder and the symbol path variables, joined
  // with ";" into buffer (cut to size - 1 characters); parts that cannot be
  // read are logged at level 2 and left out.
  static void GetSymbolPath(char* buffer, size_t size);

 private:
  HANDLE process_ = nullptr;  // the own process; the symbol handler needs no real handle
  const platform::DbgHelpLibrary* library_ = nullptr;
  bool initialized_ = false;
  char* symbolPath_ = nullptr;
  RecursiveMutex lock_;
};
