/*
 * Checks a handle for the two invalid values, then adds or drops a reference on the object it
 * points at; a duplicate is the same pointer.
 */
#include "platform/core/Handle.h"

#include "platform/core/LastError.h"

namespace win {

BOOL CloseHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  handle->Release();
  return TRUE;
}

HANDLE DuplicateHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  handle->AddRef();
  return handle;
}

}  // namespace win
