// How deep the conversions may nest containers (lists in lists, arrays in
// arrays, in either direction): a fixed bound, whatever Python's recursion
// limit says, since each level costs the calling thread's stack and a host may
// call from a thread that has little. Measured on x86-64, a level costs about
// 160 bytes (1.1 KiB under AddressSanitizer), so the bound takes about 20 KiB
// (150 KiB sanitized) of a 256 KiB thread stack, leaving the rest to the host
// and to whatever a conversion calls at the deepest level.
#pragma once

#include <string_view>

#include "errors/exception.h"

namespace quillmere {

inline constexpr int kMaxNesting = 128;

// One level of nesting, for as long as it lives; raises "<what> is nested
// too deeply while converting to <into>." when the level would pass the bound.
// Counted per thread and across calls: a host that calls back in from the
// middle of a conversion continues its count.
class NestingLevel {
public:
    NestingLevel(std::string_view what, std::string_view into) : NestingLevel(ThisThreadsDepth(), what, into) {}
    // A level inside `outer` (none: the first of a conversion), counted on the
    // thread's count that `outer` found: the thread's storage is looked up
    // once a conversion, not at every level (built with mingw-w64, each
    // lookup is a call that takes a lock).
    NestingLevel(const NestingLevel* outer, std::string_view what, std::string_view into)
        : NestingLevel(outer ? outer->depth_ : ThisThreadsDepth(), what, into) {}
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
    ~NestingLevel() { --depth_; }

private:
    NestingLevel(int& depth, std::string_view what, std::string_view into) : depth_(depth) {
        if (depth_ >= kMaxNesting) throw Exception() << what << " is nested too deeply while converting to " << into << ".";
        ++depth_;
    }
    static int& ThisThreadsDepth() noexcept {
        static thread_local int depth = 0;
        return depth;
    }

    int& depth_;
};

}  // namespace quillmere
