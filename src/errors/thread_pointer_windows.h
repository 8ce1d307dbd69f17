// A slot of the system's own thread storage, read where the thread's
// environment block keeps it. Built with mingw-w64, a thread_local is reached
// through a call that takes a lock and saves and restores the thread's last
// error (emulated thread storage), a dozen nanoseconds a read; TlsGetValue
// would clear the last error that the host may still read after the call.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstdint>

namespace quillmere {

template <class T, class Tag>
class ThreadPointer {
public:
    static T* Get() noexcept {
        const DWORD index = Index();
        // The first 64 slots lie in the block itself.
        if (index < kInBlock) [[likely]]
            return static_cast<T*>(reinterpret_cast<TEB*>(NtCurrentTeb())->TlsSlots[index]);
        if (index == TLS_OUT_OF_INDEXES) return fallback_;
        const DWORD error = GetLastError();
        void* value = TlsGetValue(index);
        SetLastError(error);
        return static_cast<T*>(value);
    }
    static void Set(T* value) noexcept {
        const DWORD index = Index();
        if (index == TLS_OUT_OF_INDEXES) {
            fallback_ = value;
            return;
        }
        const DWORD error = GetLastError();
        TlsSetValue(index, value);
        SetLastError(error);
    }

private:
    static constexpr DWORD kInBlock = 64;
    static DWORD Index() noexcept {
        static const DWORD index = TlsAlloc();
        return index;
    }
    // Should the system have no slot left.
    static inline thread_local T* fallback_ = nullptr;
};

// A 64-bit number in a slot where a slot holds one (64-bit Windows); the
// compiler's thread storage on 32-bit Windows.
template <class Tag>
class ThreadNumber {
public:
    static uint64_t Get() noexcept {
        if constexpr (kFits) return reinterpret_cast<uintptr_t>(Slot::Get());
        return value_;
    }
    static void Set(uint64_t value) noexcept {
        if constexpr (kFits)
            Slot::Set(reinterpret_cast<void*>(static_cast<uintptr_t>(value)));
        else
            value_ = value;
    }

private:
    static constexpr bool kFits = sizeof(void*) >= sizeof(uint64_t);
    using Slot = ThreadPointer<void, Tag>;
    static inline thread_local uint64_t value_ = 0;
};

}  // namespace quillmere
