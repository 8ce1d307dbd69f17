// The compiler's thread storage: one load from the thread's block.
#pragma once

#include <cstdint>

namespace quillmere {

template <class T, class Tag>
class ThreadPointer {
public:
    static T* Get() noexcept { return value_; }
    static void Set(T* value) noexcept { value_ = value; }

private:
    static inline thread_local T* value_ = nullptr;
};

template <class Tag>
class ThreadNumber {
public:
    static uint64_t Get() noexcept { return value_; }
    static void Set(uint64_t value) noexcept { value_ = value; }

private:
    static inline thread_local uint64_t value_ = 0;
};

}  // namespace quillmere
