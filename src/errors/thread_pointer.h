// What each thread has its own of and every entry into the library reads, so
// that a read must cost what a load costs: ThreadPointer<T, Tag>, a pointer,
// and ThreadNumber<Tag>, a 64-bit number, one of each per Tag, null and 0 on
// every thread to begin with (thread_pointer_posix.h, thread_pointer_windows.h).
#pragma once

#ifdef _WIN32
#include "errors/thread_pointer_windows.h"
#else
#include "errors/thread_pointer_posix.h"
#endif
