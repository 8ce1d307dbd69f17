// The built library, loaded as a host loads it: dlopen with local binding, each
// export resolved by name.
#pragma once

#include <string>

#include "automation.h"
#include "quillmere/quillmere.h"

namespace testing_support {

struct Exports {
    decltype(&::PyEval) PyEval;
    decltype(&::PyExec) PyExec;
    decltype(&::PySetPath) PySetPath;
    decltype(&::PyModule) PyModule;
};

// Loaded on first use and kept for the life of the test program.
const Exports& Quillmere();

// Conveniences over the exports for the common case: both namespaces omitted, no path.
HRESULT Eval(std::u16string_view expression, Var& result);
HRESULT Exec(std::u16string_view code);

// Evaluates an expression that must succeed and gives its result as text
// (through str() in Python), for checks on interpreter state.
std::string EvalText(std::u16string_view expression);

}  // namespace testing_support
