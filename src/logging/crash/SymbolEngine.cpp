/*
 * Prepares the symbol library for describing code addresses. The search path is put together once,
 * when the global engine is constructed, while the library is loaded and started by the first
 * Initialize that succeeds. A successful Initialize returns with the lock held, so each one needs
 * a Release from the same thread after the lookups. What failed is tried again by the next
 * Initialize.
 */
#include "logging/crash/SymbolEngine.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "logging/debuglog/DebugLog.h"
#include "logging/environment/Win32ErrorText.h"
#include "platform/core/LastError.h"
#include "platform/debug/DebugOutput.h"
#include "platform/filesystem/ShellFolders.h"

namespace {

constexpr const char* kPathPlace = "SymbolEngine::GetSymbolPath";
constexpr DWORD kEnvVarNotFound = 203;  // ERROR_ENVVAR_NOT_FOUND
constexpr WORD kUserDefaultLanguage = 0x400;

// Built before main and taken down after it, like the other process-wide
// objects of the loggers.
SymbolEngine g_engine;

void LogMissingPart(const char* what, DWORD code) {
  Win32ErrorText text(code, kUserDefaultLanguage);
  DebugLog(2, "[%s] %s, the function returns error: %s. code (%d)", kPathPlace, what, text.NarrowText(),
           static_cast<int>(code));
}

// The separator goes only between parts, so a part left out leaves no empty entry.
void AppendPart(std::string& path, const std::string& part) {
  if (!path.empty()) path += ";";
  path += part;
}

}  // namespace

SymbolEngine& SymbolEngine::Instance() { return g_engine; }

SymbolEngine::SymbolEngine() {
  symbolPath_ = new char[kSymbolPathSize];
  symbolPath_[0] = '\0';
  // Later changes of the current folder or the environment do not reach this stored path.
  GetSymbolPath(symbolPath_, kSymbolPathSize);
}

SymbolEngine::~SymbolEngine() {
  // SymCleanup is called through the library's own table, so it has to run before the library is
  // freed.
  if (initialized_ && library_ && library_->SymCleanup) library_->SymCleanup(process_);
  initialized_ = false;
  delete[] symbolPath_;
  symbolPath_ = nullptr;
  if (library_) platform::FreeDbgHelp(library_);
  library_ = nullptr;
}

void SymbolEngine::GetSymbolPath(char* buffer, size_t size) {
  if (!buffer) {
    DebugLog(2, "%s Buffer is null", kPathPlace);
    return;
  }
  std::string path;
  char folder[4096];
  if (getcwd(folder, sizeof folder)) {
    AppendPart(path, folder);
  } else {
    LogMissingPart("Cannot get current folder name", static_cast<DWORD>(errno));
  }

  char module[4096];
  DWORD length = win::GetModuleFileNameA(nullptr, module, sizeof module);
  if (length > 0 && length < sizeof module) {
    // Cut at the last separator; a drive's ":" stays with the folder.
    int cut = -1;
    // "C:\app\x.exe" is cut at 6 and gives "C:\app"; "C:x.exe" is cut at 2 and gives "C:".
    for (int i = static_cast<int>(length) - 1; i >= 0; --i) {
      if (module[i] == '\\' || module[i] == '/' || module[i] == ':') {
        cut = module[i] == ':' ? i + 1 : i;
        break;
      }
    }
    // A program directly under the root, such as "/prog", is cut at 0 and adds no folder.
    if (cut > 0) AppendPart(path, std::string(module, static_cast<size_t>(cut)));
  } else {
    LogMissingPart("Cannot get module file name", win::GetLastError());
  }

  const struct {
    const char* name;
    const char* message;
  } variables[] = {
      {"_NT_SYMBOL_PATH", "Cannot get env value for _NT_SYMBOL_PATH"},
      {"_NT_ALTERNATE_SYMBOL_PATH", "Cannot get env value for _NT_ALTERNATE_SYMBOL_PATH"},
      {"SYSTEMROOT", "Cannot get env value for SYSTEMROOT"},
  };
  for (const auto& variable : variables) {
    const char* value = std::getenv(variable.name);
    // A variable that is set but empty counts as missing.
    if (value && *value) AppendPart(path, value);
    else LogMissingPart(variable.message, kEnvVarNotFound);
  }

  win::OutputDebugStringA(("Symbols Path: " + path + "\n").c_str());
  // One byte is kept for the terminator, so size must be at least 1. With 8192, a path of 9000
  // characters is cut to 8191.
  size_t n = path.size() < size - 1 ? path.size() : size - 1;
  std::memcpy(buffer, path.data(), n);
  buffer[n] = '\0';
}

bool SymbolEngine::Initialize() {
  lock_.Lock();
  if (!library_) {
    // An exception passing out of here would leave the lock held with no Release to follow, so a
    // failed load is logged and ends as a plain false.
    try {
      library_ = platform::LoadDbgHelp();
      if (library_) {
        DebugLog(3, "Loaded %s", library_->path);
      } else {
        DWORD code = win::GetLastError();
        Win32ErrorText text(code, kUserDefaultLanguage);
        DebugLog(2, "[%s] Cannot load library DbgHelp.dll, the function returns error: %s. code (%d)",
                 "StackTrace->Initialize", text.NarrowText(), static_cast<int>(code));
      }
    } catch (const std::exception&) {
      DebugLog(2, "[%s] Cannot load library DbgHelp.dll, Unknown exception", "StackTrace->Initialize");
    }
  }
  if (!initialized_ && library_ && library_->SymInitialize) {
    // The options are set before SymInitialize because its last argument makes it enumerate the
    // loaded modules, and deferred loading should already apply to them. Options that were set
    // before are kept.
    if (library_->SymSetOptions && library_->SymGetOptions)
      library_->SymSetOptions(library_->SymGetOptions() | win::SYMOPT_DEFERRED_LOADS | win::SYMOPT_LOAD_LINES);
    initialized_ = library_->SymInitialize(process_, symbolPath_, TRUE) == TRUE;
  }
  // Returns without unlocking; the caller now owns the lock.
  if (initialized_) return true;
  lock_.Unlock();
  return false;
}

void SymbolEngine::Release() { lock_.Unlock(); }
