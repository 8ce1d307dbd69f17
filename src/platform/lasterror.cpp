// The thread's last error.
#include "platform/oleauto.h"

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

PLATFORM_API DWORD WINAPI GetLastError() { return lastError; }

PLATFORM_API void WINAPI SetLastError(DWORD error) { lastError = error; }
