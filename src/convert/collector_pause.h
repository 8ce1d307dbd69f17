// A scope guard that suspends the interpreter's cyclic collector and puts back
// the state it found, on every path.
#pragma once

#include "errors/pyref.h"

namespace quillmere {

// Array conversions build their containers under one: a million-row range is
// a million new lists, each of which the collector would walk again and again,
// looking for garbage that cannot be there, all of them being reachable.
class CollectorPause {
public:
    CollectorPause() noexcept : wasEnabled_(PyGC_Disable() != 0) {}
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;
    ~CollectorPause() {
        if (wasEnabled_) PyGC_Enable();
    }

private:
    bool wasEnabled_;
};

}  // namespace quillmere
