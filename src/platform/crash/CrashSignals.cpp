/*
 * Turns fault signals into Win32-style exception records and passes them to one process-wide
 * filter. SetUnhandledExceptionFilter gives the calling thread an alternate stack, installs the
 * handlers on the first call and then swaps the filter in. When a fault arrives, OnFaultSignal
 * builds the record and context, calls the filter and restores the default action so that the
 * signal ends the process. The filter and the two flags are shared by all threads and therefore
 * atomic, while the alternate stack belongs to one thread.
 */
#include "platform/crash/CrashSignals.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/crash/CrashEnvironment.h"

namespace platform {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};
constexpr size_t kAltStackSize = 64 * 1024;
// A fault this close below the stack pointer is the stack running out.
constexpr uintptr_t kStackOverflowReach = 64 * 1024;

// While this is null, a fault goes straight to the default action without a report.
std::atomic<win::LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
std::atomic<bool> g_handlersInstalled{false};
std::atomic<bool> g_inFaultHandler{false};

class AltStack {
 public:
  // The kernel must let go of the stack before its memory is unmapped. If the thread has another
  // stack set by now, that one stays in place.
  ~AltStack() {
    if (!memory_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory_) sigaltstack(&off, nullptr);
    munmap(memory_, kAltStackSize);
  }
  // A thread that already has an alternate stack keeps it, and memory_ stays null, so the
  // destructor frees only what was mapped here. If mapping or setting fails, the thread goes on
  // without one.
  void Ensure() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    void* memory = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(memory, kAltStackSize);
      return;
    }
    memory_ = memory;
  }

 private:
  void* memory_ = nullptr;
};

thread_local AltStack t_altStack;

// Reads the register as it is at the time of the call, not from the interrupted thread's saved
// context.
WORD ReadSegment(int which) {
  uint16_t value = 0;
  switch (which) {
    case 0: asm volatile("mov %%ss, %0" : "=r"(value)); break;
    case 1: asm volatile("mov %%ds, %0" : "=r"(value)); break;
    default: asm volatile("mov %%es, %0" : "=r"(value)); break;
  }
  return value;
}

void OnFaultSignal(int signal, siginfo_t* info, void* ucontext) {
  int savedErrno = errno;
  win::EXCEPTION_RECORD record;
  win::CONTEXT context;
  ExceptionFromSignal(signal, info, ucontext, record, context);
  win::EXCEPTION_POINTERS pointers{&record, &context};
  // Raised before the filter runs, so that code called from it can ask InFaultSignalHandler. It is
  // not lowered again, as the process is about to end.
  g_inFaultHandler.store(true);
  if (win::LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load()) filter(&pointers);
  // The process ends: the default action runs as soon as this handler
  // returns and unblocks the signal.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
  errno = savedErrno;
}

void InstallHandlers() {
  bool expected = false;
  if (!g_handlersInstalled.compare_exchange_strong(expected, true)) return;
  // Must come before the first sigaction: it makes calls that are not allowed in a handler, and
  // the handler should find the values ready.
  PrepareCrashEnvironment();
  struct sigaction action {};
  action.sa_sigaction = OnFaultSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // With these signals blocked during handling, a processor fault inside the handler ends the
  // process at once and does not start a second report on the same thread.
  for (int s : kFaultSignals) sigaddset(&action.sa_mask, s);
  for (int s : kFaultSignals) sigaction(s, &action, nullptr);
}

}  // namespace

void EnsureAltSignalStack() { t_altStack.Ensure(); }

bool InFaultSignalHandler() { return g_inFaultHandler.load(); }

DWORD ExceptionCodeForSignal(int signal, int code, uintptr_t faultAddress, uintptr_t stackPointer) {
  switch (signal) {
    case SIGSEGV:
      // The window runs from 64 KiB below the stack pointer to just under 4 KiB above it. With the
      // pointer at 0x100000, faults from 0xF0000 to 0x100FFF count as stack overflow, and 0xEFFFF
      // is an access violation.
      if (faultAddress < stackPointer + 4096 && faultAddress + kStackOverflowReach >= stackPointer)
        return win::EXCEPTION_STACK_OVERFLOW;
      return win::EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
      return code == BUS_ADRALN ? win::EXCEPTION_DATATYPE_MISALIGNMENT : win::EXCEPTION_IN_PAGE_ERROR;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return win::EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return win::EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return win::EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return win::EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return win::EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return win::EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTSUB: return win::EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        default: return win::EXCEPTION_FLT_INVALID_OPERATION;
      }
    case SIGILL:
      return (code == ILL_PRVOPC || code == ILL_PRVREG) ? win::EXCEPTION_PRIV_INSTRUCTION
                                                        : win::EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGTRAP:
      return code == TRAP_TRACE ? win::EXCEPTION_SINGLE_STEP : win::EXCEPTION_BREAKPOINT;
    case SIGABRT:
      return win::STATUS_FATAL_APP_EXIT;
    default:
      return win::EXCEPTION_NONCONTINUABLE_EXCEPTION;
  }
}

void ExceptionFromSignal(int signal, const siginfo_t* info, const void* ucontext,
                         win::EXCEPTION_RECORD& record, win::CONTEXT& context) {
  // Cleared first because either source may be null: without ucontext the general registers stay
  // 0, and without info the code and fault address count as 0.
  std::memset(&record, 0, sizeof record);
  std::memset(&context, 0, sizeof context);
  const auto* uc = static_cast<const ucontext_t*>(ucontext);
  if (uc) {
    const greg_t* r = uc->uc_mcontext.gregs;
    context.Rax = static_cast<DWORD64>(r[REG_RAX]);
    context.Rbx = static_cast<DWORD64>(r[REG_RBX]);
    context.Rcx = static_cast<DWORD64>(r[REG_RCX]);
    context.Rdx = static_cast<DWORD64>(r[REG_RDX]);
    context.Rsi = static_cast<DWORD64>(r[REG_RSI]);
    context.Rdi = static_cast<DWORD64>(r[REG_RDI]);
    context.Rbp = static_cast<DWORD64>(r[REG_RBP]);
    context.Rsp = static_cast<DWORD64>(r[REG_RSP]);
    context.R8 = static_cast<DWORD64>(r[REG_R8]);
    context.R9 = static_cast<DWORD64>(r[REG_R9]);
    context.R10 = static_cast<DWORD64>(r[REG_R10]);
    context.R11 = static_cast<DWORD64>(r[REG_R11]);
    context.R12 = static_cast<DWORD64>(r[REG_R12]);
    context.R13 = static_cast<DWORD64>(r[REG_R13]);
    context.R14 = static_cast<DWORD64>(r[REG_R14]);
    context.R15 = static_cast<DWORD64>(r[REG_R15]);
    context.Rip = static_cast<DWORD64>(r[REG_RIP]);
    context.EFlags = static_cast<DWORD>(r[REG_EFL]);
    // One 64-bit slot packs CS in bits 0 to 15, GS in 16 to 31 and FS in 32 to 47, so 0x33 means
    // CS 0x33 with GS and FS 0.
    uint64_t segments = static_cast<uint64_t>(r[REG_CSGSFS]);
    context.SegCs = static_cast<WORD>(segments & 0xFFFF);
    context.SegGs = static_cast<WORD>((segments >> 16) & 0xFFFF);
    context.SegFs = static_cast<WORD>((segments >> 32) & 0xFFFF);
  }
  context.SegSs = ReadSegment(0);
  context.SegDs = ReadSegment(1);
  context.SegEs = ReadSegment(2);

  uintptr_t faultAddress = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  int code = info ? info->si_code : 0;
  record.ExceptionCode = ExceptionCodeForSignal(signal, code, faultAddress, context.Rsp);
  record.ExceptionFlags = win::EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
  if (signal == SIGSEGV || signal == SIGBUS) {
    // Bit 1 of the x86 page-fault error code marks a write: error 6 (user write, page not present)
    // gives 1, error 4 (user read) gives 0.
    bool write = uc && (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = write ? 1 : 0;
    record.ExceptionInformation[1] = faultAddress;
  }
}

}  // namespace platform

namespace win {

// Passing null removes only the filter; the handlers stay installed, and later calls just exchange
// the pointer.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  platform::EnsureAltSignalStack();
  platform::InstallHandlers();
  return platform::g_filter.exchange(filter);
}

}  // namespace win
