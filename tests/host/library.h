// The built library, loaded as a host loads it: dlopen with local binding, each
// export resolved by name.
#pragma once

#include <string>

#include "automation.h"
#include "quillmere/quillmere.h"

namespace testing_support {

#define QUILLMERE_EXPORT_NAMES(X)                                                                            \
    X(PyEval) X(PyExec) X(PySetPath) X(PyModule) X(PyTuple) X(PyDict) X(PyConvert) X(PyGet) X(PySet) X(PyGetItem) \
    X(PySetItem) X(PyBuiltin) X(PyCall) X(PyShowConsole)

struct Exports {
#define QUILLMERE_DECLARE_EXPORT(name) decltype(&::name) name;
    QUILLMERE_EXPORT_NAMES(QUILLMERE_DECLARE_EXPORT)
#undef QUILLMERE_DECLARE_EXPORT
};

// Loaded on first use and kept for the life of the test program.
const Exports& Quillmere();

// Conveniences over the exports for the common case: both namespaces omitted, no path.
HRESULT Eval(std::u16string_view expression, Var& result);
HRESULT Exec(std::u16string_view code);

// The dictionary of __main__, as the host holds it.
const Var& MainDict();
// Stores a host value under `name` in __main__, so that Python code sees it.
void SetGlobal(std::u16string_view name, const VARIANT& value);

// Evaluates an expression that must succeed and gives its result as text
// (through str() in Python), for checks on interpreter state.
std::string EvalText(std::u16string_view expression);

}  // namespace testing_support
