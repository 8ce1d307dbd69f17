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
    NestingLevel(std::string_view what, std::string_view into) {
        if (depth_ >= kMaxNesting) throw Exception() << what << " is nested too deeply while converting to " << into << ".";
        ++depth_;
    }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
    ~NestingLevel() { --depth_; }

private:
    static inline thread_local int depth_ = 0;
};

}  // namespace quillmere
