/*
 * Compares owner ids; only the calling thread itself can have recorded its own.
 */
#include "foundation/threads/Synchronized.h"

#include "platform/threading/ThreadApi.h"

bool Synchronized::IsLockedByCurrentThread() const { return mutex_.Owner() == win::GetCurrentThreadId(); }
