/*
 * Handles an exception nothing else caught: it writes the crash report, logs one line, keeps the
 * log file and then passes the same pointers to the filter that was there before. Installation
 * stores that earlier filter in a shared atomic, which the handler reads when a fault arrives.
 * Without an earlier filter the answer is to continue the search.
 */
#include "loader/entry/TopLevelExceptionFilter.h"

#include <atomic>
#include <cstdint>

#include "logging/clogger/CLogger.h"
#include "logging/crash/CrashReport.h"

namespace {

// Null until a filter has been replaced or set. Atomic because the thread that faults need not be
// the one that installed the filter.
std::atomic<win::LPTOP_LEVEL_EXCEPTION_FILTER> g_previous{nullptr};

struct CodeName {
  DWORD code;
  const char* name;
};

constexpr CodeName kNames[] = {
    {win::EXCEPTION_ACCESS_VIOLATION, "EXCEPTION_ACCESS_VIOLATION"},
    {win::EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {win::EXCEPTION_BREAKPOINT, "EXCEPTION_BREAKPOINT"},
    {win::EXCEPTION_DATATYPE_MISALIGNMENT, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {win::EXCEPTION_FLT_DENORMAL_OPERAND, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {win::EXCEPTION_FLT_DIVIDE_BY_ZERO, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {win::EXCEPTION_FLT_INEXACT_RESULT, "EXCEPTION_FLT_INEXACT_RESULT"},
    {win::EXCEPTION_FLT_INVALID_OPERATION, "EXCEPTION_FLT_INVALID_OPERATION"},
    {win::EXCEPTION_FLT_OVERFLOW, "EXCEPTION_FLT_OVERFLOW"},
    {win::EXCEPTION_FLT_STACK_CHECK, "EXCEPTION_FLT_STACK_CHECK"},
    {win::EXCEPTION_FLT_UNDERFLOW, "EXCEPTION_FLT_UNDERFLOW"},
    {win::EXCEPTION_ILLEGAL_INSTRUCTION, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {win::EXCEPTION_IN_PAGE_ERROR, "EXCEPTION_IN_PAGE_ERROR"},
    {win::EXCEPTION_INT_DIVIDE_BY_ZERO, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {win::EXCEPTION_INT_OVERFLOW, "EXCEPTION_INT_OVERFLOW"},
    {win::EXCEPTION_INVALID_DISPOSITION, "EXCEPTION_INVALID_DISPOSITION"},
    {win::EXCEPTION_NONCONTINUABLE_EXCEPTION, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {win::EXCEPTION_PRIV_INSTRUCTION, "EXCEPTION_PRIV_INSTRUCTION"},
    {win::EXCEPTION_SINGLE_STEP, "EXCEPTION_SINGLE_STEP"},
    {win::EXCEPTION_STACK_OVERFLOW, "EXCEPTION_STACK_OVERFLOW"},
};

}  // namespace

// A linear search of the table; the answer is a string literal or static text, so the caller never
// frees it.
const char* ExceptionCodeName(DWORD code) {
  for (const CodeName& entry : kNames)
    if (entry.code == code) return entry.name;
  return "UNKNOWN";
}

LONG TopLevelExceptionFilter(win::EXCEPTION_POINTERS* pointers) {
  WriteCrashReport(pointers, "Loader");
  // Either pointer may be null; code, flags and address then become 0, and the line is still
  // logged.
  const win::EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
  const DWORD code = record ? record->ExceptionCode : 0;
  const DWORD flags = record ? record->ExceptionFlags : 0;
  // The address as the 32-bit number the line has always shown.
  const uint32_t address = record ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record->ExceptionAddress)) : 0;
  // The values are printed as signed decimals: address 0x7f00fffffff0 is cut to 0xfffffff0 and
  // appears as -16.
  LOG_PRINT("Loader", 1, "UNHANDLED EXCEPTION: %s ExceptionFlags: %d ExceptionAddress: %d", ExceptionCodeName(code),
            static_cast<int>(flags), static_cast<int>(address));
  GlobalLogger().RetainLogFile();
  win::LPTOP_LEVEL_EXCEPTION_FILTER previous = g_previous.load();
  return previous ? previous(pointers) : win::EXCEPTION_CONTINUE_SEARCH;
}

void InstallTopLevelExceptionFilter() {
  win::LPTOP_LEVEL_EXCEPTION_FILTER previous = win::SetUnhandledExceptionFilter(&TopLevelExceptionFilter);
  // On a second installation the system hands back this same filter. Storing it would make the
  // filter call itself without end, so the earlier one is kept.
  if (previous != &TopLevelExceptionFilter) g_previous.store(previous);
}

void SetPreviousExceptionFilter(win::LPTOP_LEVEL_EXCEPTION_FILTER filter) { g_previous.store(filter); }
