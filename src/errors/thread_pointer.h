// A pointer each thread has its own of, read on every entry into the library,
// so its read must cost what a load costs: ThreadPointer<T, Tag>, one per Tag,
// null on every thread to begin with (thread_pointer_posix.h,
// thread_pointer_windows.h).
#pragma once

#ifdef _WIN32
#include "errors/thread_pointer_windows.h"
#else
#include "errors/thread_pointer_posix.h"
#endif
