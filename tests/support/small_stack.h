// Work run on a thread of its own whose stack is as small as a host's worker
// thread may have, to show that the library's bounds fit in it.
#pragma once

#include <cstddef>
#include <functional>

namespace testing_support {

// Runs `work` to its end on a new thread with a stack of `bytes`; false when
// no such thread could be made.
bool RunWithStack(std::size_t bytes, const std::function<void()>& work);

}  // namespace testing_support
