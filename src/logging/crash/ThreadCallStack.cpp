/*
 * Logs the call stack of another thread. DumpThreadCallStack stops the thread, copies the stack
 * memory around its stack and frame pointers, follows the chain of saved frame pointers, and lets
 * the thread run again. Only then does it log and look up symbols, because a stopped thread may
 * hold a lock that this work needs. The later steps therefore use only the copies, as the real
 * stack is changing again. The symbol engine must be initialized, with its lock held, while frames
 * are printed.
 */
#include "logging/crash/ThreadCallStack.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "logging/debuglog/DebugLog.h"
#include "logging/crash/SymbolEngine.h"
#include "logging/environment/Win32ErrorText.h"
#include "platform/core/Handle.h"
#include "platform/core/LastError.h"
#include "platform/crash/MemoryMap.h"
#include "platform/crash/SafeMemory.h"
#include "platform/threadcapture/ThreadCapture.h"
#include "platform/threading/ThreadApi.h"

namespace {

constexpr WORD kUserDefaultLanguage = 0x400;
constexpr const char* kFramePlace = "PrintThreadCallStackFrame";
constexpr size_t kMinBlock = 1024;
constexpr size_t kMaxBlock = 4096;
constexpr size_t kFrameBlock = 512;
constexpr size_t kSymbolNameRoom = 488;

uint64_t HandleNumber(HANDLE handle) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)); }

// The path of the loaded module that starts at base.
bool ModulePathOfBase(uint64_t base, char* out, size_t size) {
  platform::LoadedModuleReader modules;
  platform::LoadedModule module;
  while (modules.Next(module)) {
    if (module.base == base) {
      std::snprintf(out, size, "%s", module.path);
      return true;
    }
  }
  // Leaves a reason for the caller, which logs the last error when no path is found.
  win::SetLastError(126);  // ERROR_MOD_NOT_FOUND
  return false;
}

// Returns a pointer into path, which must outlive the result. Both kinds of separator count, and a
// path without one comes back whole.
const char* AfterLastSeparator(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  return name;
}

// A copied block of the stack with how many of its bytes could be read.
struct StackBlock {
  uint64_t address = 0;
  std::vector<unsigned char> bytes;
};

// Stops at the first unreadable byte, so the block holds an unbroken run from address on and may
// be empty. Reading single bytes finds the exact end of the readable part.
StackBlock CopyBlock(const platform::ThreadSnapshot& snapshot, uint64_t address, size_t length) {
  StackBlock block;
  block.address = address;
  block.bytes.resize(length);
  size_t readable = 0;
  while (readable < length && snapshot.Read(address + readable, &block.bytes[readable], 1)) ++readable;
  block.bytes.resize(readable);
  return block;
}

}  // namespace

// Picks one block from the stack pointer that also covers the frame pointer where possible, and a
// second block where not. With sp 0x1000 and fp 0x1900 the span is 0x900 + 512 = 2816 bytes, and
// one block is enough. With fp 0x3000 the span of 8704 is limited to 4096, the first block ends at
// 0x2000, and 512 bytes at 0x3000 are added.
StackBlockPlan PlanStackBlocks(uint64_t stackPointer, uint64_t framePointer) {
  StackBlockPlan plan;
  // Rounding both pointers down to 16 makes the lengths multiples of 16 too, which suits the
  // 16-byte rows of DumpMemory.
  uint64_t sp = stackPointer & ~uint64_t{15};
  uint64_t fp = framePointer & ~uint64_t{15};
  uint64_t span = fp > sp ? fp - sp + kFrameBlock : kFrameBlock;
  plan.firstAddress = sp;
  plan.firstLength = span < kMinBlock ? kMinBlock : span > kMaxBlock ? kMaxBlock : static_cast<size_t>(span);
  plan.hasSecond = fp < sp || fp >= sp + plan.firstLength;
  if (plan.hasSecond) {
    plan.secondAddress = fp;
    plan.secondLength = kFrameBlock;
  }
  return plan;
}

// Relies on code that keeps frame pointers: each frame starts with the caller's frame pointer,
// followed by the return address. The first entry gets the instruction pointer, and each later one
// the return address found in the frame before it. If the first frame is zero or unreadable, both
// the result and out.count are 0.
int WalkFrameChain(uint64_t framePointer, uint64_t stackPointer, uint64_t instructionPointer,
                   const StackReader& read, ThreadCallStackFrames& out) {
  out.count = 0;
  int walked = 0;
  uint64_t frame = framePointer;
  uint64_t address = instructionPointer;
  while (frame != 0) {
    uint64_t words[2];  // saved frame pointer, return address
    if (!read(frame, words, sizeof words)) break;
    // Frames beyond the storage are still counted, so a result above out.count tells the caller
    // that the list was cut.
    if (out.count < ThreadCallStackFrames::kMaxStored) {
      win::STACKFRAME64& stored = out.frames[out.count];
      stored = win::STACKFRAME64{};
      stored.AddrPC = {address, 0, win::AddrModeFlat};
      stored.AddrFrame = {frame, 0, win::AddrModeFlat};
      stored.AddrStack = {stackPointer, 0, win::AddrModeFlat};
      // The four words after the return address are shown as parameters. They stay zero for a
      // frame without a caller's frame, and also when they cannot be read in full.
      if (words[0] != 0) {
        uint64_t params[4] = {};
        if (read(frame + 16, params, sizeof params)) std::memcpy(stored.Params, params, sizeof params);
      }
      ++out.count;
    }
    ++walked;
    if (words[1] == 0) break;
    address = words[1];
    // Callers lie at higher addresses, so a link that does not go up is the end or damage. This
    // also guarantees that a chain pointing back at itself ends.
    if (words[0] <= frame) break;
    frame = words[0];
  }
  return walked;
}

// The address only labels the rows; the data comes from bytes, usually a copy. Only whole rows are
// printed: 40 bytes give two rows, and the last 8 are left out.
void DumpMemory(uint64_t address, const void* bytes, size_t length) {
  size_t rows = length / 16;
  DebugLog(3, "Memory dump %08I64X, length %d", address, static_cast<int>(rows * 16));
  const auto* data = static_cast<const unsigned char*>(bytes);
  for (size_t row = 0; row < rows; ++row) {
    char line[96];
    int prefix = std::snprintf(line, sizeof line, "%08llX: ", static_cast<unsigned long long>(address));
    std::snprintf(line + prefix, sizeof line - static_cast<size_t>(prefix),
                  "?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??  *................*");
    char* hex = line + prefix;
    // Skips 47 characters of hex, two blanks and the "*" to reach the first dot.
    char* text = hex + 16 * 3 + 2;
    bool unreadable = false;
    for (size_t i = 0; i < 16; ++i) {
      unsigned char byte = 0;
      if (platform::SafeReadMemory(reinterpret_cast<uintptr_t>(data + row * 16 + i), &byte, 1) != 1) {
        unreadable = true;
        break;
      }
      static const char kDigits[] = "0123456789ABCDEF";
      hex[i * 3] = kDigits[byte >> 4];
      hex[i * 3 + 1] = kDigits[byte & 15];
      if (byte >= 0x20 && byte <= 0x7E) text[i] = static_cast<char>(byte);
    }
    DebugLog(3, "  %s", line);
    if (unreadable) break;
    address += 16;
  }
}

void PrintThreadCallStackFrame(const win::STACKFRAME64* frame) {
  if (!frame) {
    DebugLog(3, "[%s] Stack frame is null", kFramePlace);
    return;
  }
  SymbolEngine& engine = SymbolEngine::Instance();
  const platform::DbgHelpLibrary* library = engine.Library();
  if (!engine.IsInitialized() || !library) {
    DebugLog(2, "[%s] Stack frame is not initialized", kFramePlace);
    return;
  }
  uint64_t address = frame->AddrPC.Offset;
  uint64_t base = library->SymGetModuleBase ? library->SymGetModuleBase(engine.Process(), address) : 0;
  // Fetched at once, before the logging below can replace the last error.
  DWORD baseError = win::GetLastError();
  DebugLog(3,
           "PC Address: %08I64X, Relative Address: %08I64X, RSP=%08I64X RBP=%08I64X, Parameters (1-4):(0x%08I64X "
           "0x%08I64X 0x%08I64X 0x%08I64X)",
           address, address - base, frame->AddrStack.Offset, frame->AddrFrame.Offset, frame->Params[0],
           frame->Params[1], frame->Params[2], frame->Params[3]);
  // An unknown path for a known module ends the output for this frame, while a missing base is
  // only logged and the symbol lookup still goes ahead.
  if (base) {
    char path[1024];
    if (!ModulePathOfBase(base, path, sizeof path)) {
      DWORD code = win::GetLastError();
      Win32ErrorText text(code, kUserDefaultLanguage);
      DebugLog(3, "%s - GetModuleFileName failed with error code <%x> - %s", kFramePlace, code, text.NarrowText());
      return;
    }
    DebugLog(3, "%s - Module Name: %s", kFramePlace, AfterLastSeparator(path));
  } else {
    Win32ErrorText text(baseError, kUserDefaultLanguage);
    DebugLog(3, "[%s] SymGetModuleBase failed with error code <%x> - %s", kFramePlace, baseError, text.NarrowText());
  }

  if (!library->SymGetSymFromAddr) return;
  // The symbol's name is written directly behind the structure, so the buffer has extra room, and
  // MaxNameLength tells the library how much.
  alignas(win::IMAGEHLP_SYMBOL64) unsigned char storage[sizeof(win::IMAGEHLP_SYMBOL64) + kSymbolNameRoom] = {};
  auto* symbol = reinterpret_cast<win::IMAGEHLP_SYMBOL64*>(storage);
  symbol->SizeOfStruct = sizeof(win::IMAGEHLP_SYMBOL64);
  symbol->MaxNameLength = kSymbolNameRoom;
  DWORD64 displacement = 0;
  if (library->SymGetSymFromAddr(engine.Process(), address, &displacement, symbol) != TRUE) return;
  DebugLog(3, "%s - Symbol Information: %s", kFramePlace, symbol->Name);

  if (!library->SymGetLineFromAddr) return;
  win::IMAGEHLP_LINE64 line{};
  line.SizeOfStruct = sizeof line;
  DWORD lineDisplacement = 0;
  if (library->SymGetLineFromAddr(engine.Process(), address, &lineDisplacement, &line) != TRUE) return;
  char file[1024];
  std::snprintf(file, sizeof file, "%s", line.FileName ? AfterLastSeparator(line.FileName) : "");
  if (lineDisplacement != 0)
    DebugLog(3, "%s - Source File: %s, line %04d+%04d byte(s)", kFramePlace, file, static_cast<int>(line.LineNumber),
             static_cast<int>(lineDisplacement));
  else
    DebugLog(3, "%s - Source File: %s, line %04d", kFramePlace, file, static_cast<int>(line.LineNumber));
}

// Returns true once the frames were printed, even if no symbol or source line was found for them.
bool DumpThreadCallStack(HANDLE thread) {
  try {
    HANDLE duplicate = thread ? win::DuplicateHandle(thread) : nullptr;
    if (!duplicate) {
      // A null thread makes no call that would set an error, so a last error of 0 is reported as
      // an invalid handle.
      DWORD code = win::GetLastError() ? win::GetLastError() : win::ERROR_INVALID_HANDLE;
      Win32ErrorText text(code, kUserDefaultLanguage);
      DebugLog(1, "Failed to get duplicate handle (Handle=0x%I64X, Error=%s (%ld))", HandleNumber(thread),
               text.NarrowText(), static_cast<LONG>(code));
      return false;
    }
    platform::ThreadSnapshot snapshot;
    DWORD threadId = win::GetThreadId(duplicate);
    if (threadId == 0 || !platform::SuspendThreadForCapture(threadId, snapshot)) {
      DWORD code = win::GetLastError();
      Win32ErrorText text(code, kUserDefaultLanguage);
      DebugLog(1, "Failed to suspended thread Handle=0x%I64X, Error=%s (%ld)", HandleNumber(thread),
               text.NarrowText(), static_cast<LONG>(code));
      win::CloseHandle(duplicate);
      return false;
    }

    // The thread runs on whatever happens below.
    struct ResumeGuard {
      // Covers an exception thrown while the copies are made, which would otherwise leave the
      // thread stopped for good.
      bool armed = true;
      ~ResumeGuard() {
        if (armed) platform::ResumeCapturedThread();
      }
    } resumeGuard;

    StackBlockPlan plan = PlanStackBlocks(snapshot.context.Rsp, snapshot.context.Rbp);
    StackBlock first = CopyBlock(snapshot, plan.firstAddress, plan.firstLength);
    StackBlock second;
    if (plan.hasSecond) second = CopyBlock(snapshot, plan.secondAddress, plan.secondLength);
    auto frames = std::make_unique<ThreadCallStackFrames>();
    int walked = WalkFrameChain(
        snapshot.context.Rbp, snapshot.context.Rsp, snapshot.context.Rip,
        [&snapshot](uint64_t address, void* out, size_t size) { return snapshot.Read(address, out, size); },
        *frames);
    win::CONTEXT context = snapshot.context;

    // Disarmed before the explicit call, so the destructor does not resume a second time, even
    // when this call fails.
    resumeGuard.armed = false;
    if (!platform::ResumeCapturedThread()) {
      DWORD code = win::GetLastError();
      Win32ErrorText text(code, kUserDefaultLanguage);
      DebugLog(1, "Failed to resume suspended thread Handle=0x%I64X, Error=%s (%ld)", HandleNumber(thread),
               text.NarrowText(), static_cast<LONG>(code));
      win::CloseHandle(duplicate);
      return false;
    }
    win::CloseHandle(duplicate);

    if (frames->count == 0) {
      DebugLog(1, "Failed to extract call stack frames for thread Handle=0x%I64X", HandleNumber(thread));
      return false;
    }
    SymbolEngine& engine = SymbolEngine::Instance();
    // On success the engine's lock stays held until Release below, which keeps other dumps out of
    // the symbol library. On failure it has already been released.
    if (!engine.Initialize()) {
      DebugLog(3, "Error innitializing the symbol engine");
      return false;
    }
    DebugLog(3, "Stack Frame Context: RSP=%08I64X  RBP=%08I64X", context.Rsp, context.Rbp);
    DumpMemory(first.address, first.bytes.data(), first.bytes.size());
    if (plan.hasSecond) DumpMemory(second.address, second.bytes.data(), second.bytes.size());
    for (uint16_t i = 0; i < frames->count; ++i) PrintThreadCallStackFrame(&frames->frames[i]);
    // True only when the chain had more frames than the list can store.
    if (walked > frames->count) DebugLog(3, "Quitting StackWalkDump after %d iterations", static_cast<int>(frames->count));
    engine.Release();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
