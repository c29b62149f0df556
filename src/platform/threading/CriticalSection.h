/*
 * Wraps std::recursive_mutex, so the thread inside may enter again and must leave as many times as
 * it entered before another gets in.
 */
#pragma once
// Recursive critical sections.

#include <mutex>

#include "platform/core/WinTypes.h"

namespace win {

struct CRITICAL_SECTION {
  std::recursive_mutex mutex;
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

}  // namespace win
