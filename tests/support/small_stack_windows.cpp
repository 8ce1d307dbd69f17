/*
 * Runs the work on a Win32 thread and waits, because that thread only borrows `work`.
 */
#include <windows.h>

#include "small_stack.h"

namespace testing_support {

namespace {

DWORD WINAPI Run(LPVOID work) {
    (*static_cast<const std::function<void()>*>(work))();
    return 0;
}

}  // namespace

bool RunWithStack(std::size_t bytes, const std::function<void()>& work) {
    // Without the reservation flag, a small `bytes` would set only the initial commit and leave
    // the executable's default reserve.
    HANDLE thread = CreateThread(nullptr, bytes, Run, const_cast<std::function<void()>*>(&work),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return false;
    const bool ended = WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

}  // namespace testing_support
