// The built library loaded as a host loads it (dlopen with local binding, each
// export looked up by name), and the host's side of the values it passes.
#pragma once

#include <string>
#include <string_view>

#include "automation.h"
#include "quillmere/quillmere.h"

namespace bench {

#define BENCH_EXPORT_NAMES(X)                                                                                   \
    X(PyEval) X(PyExec) X(PyModule) X(PyTuple) X(PyDict) X(PyConvert) X(PyGet) X(PySet) X(PyGetItem) X(PySetItem) \
    X(PyBuiltin) X(PyCall)

struct Exports {
#define BENCH_DECLARE_EXPORT(name) decltype(&::name) name;
    BENCH_EXPORT_NAMES(BENCH_DECLARE_EXPORT)
#undef BENCH_DECLARE_EXPORT
};

// Loaded on first use, which also starts the interpreter; a library that does
// not load ends the program.
const Exports& Quillmere();

using testing_support::Bstr;
using testing_support::Var;

// Fills `value` with the host's mark of an omitted argument.
void SetMissing(VARIANT& value);

// Ends the program when an export that setting up a benchmark needs fails.
void Require(HRESULT hr, const char* what);

// Drops the thread's error object, as a macro's error handler reads and
// forgets it; gives its description.
using testing_support::TakeErrorDescription;

}  // namespace bench
