// The built library loaded as a host loads it (dlopen with local binding, or
// LoadLibrary, each export looked up by name), and the host's side of the
// values it passes.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <Python.h>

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

// What differs by platform (host_posix.cpp, host_windows.cpp): the address of
// an export, the library loaded on first use; a library or an export that is
// not there ends the program.
void* ExportAddress(const char* name);

using testing_support::Bstr;
using testing_support::Var;
using testing_support::Utf8;

// Fills `value` with the host's mark of an omitted argument.
void SetMissing(VARIANT& value);

// Ends the program when an export that setting up a benchmark needs fails.
void Require(HRESULT hr, const char* what);

// Runs one statement through PyExec in __main__; a failure ends the program.
void Exec(std::basic_string_view<OLECHAR> code);
// Evaluates an expression through PyEval in __main__ into `result`; a failure
// ends the program.
void Eval(std::basic_string_view<OLECHAR> expression, VARIANT& result);

// __main__ as PyModule gives it to the host, into `result`; and the argument
// tuple a macro makes with PyTuple from host values (an object among them
// given to Python with a reference of its own), into `result`. A failure ends
// the program.
void MainModule(VARIANT& result);
void HostArguments(std::initializer_list<const VARIANT*> values, VARIANT& result);

// The interpreter lock for the C API calls of the baselines and of the setup,
// taken as any host thread takes it (the library gives it up between calls).
class Gil {
public:
    Gil() : state_(PyGILState_Ensure()) {}
    Gil(const Gil&) = delete;
    Gil& operator=(const Gil&) = delete;
    ~Gil() { PyGILState_Release(state_); }

private:
    PyGILState_STATE state_;
};

// Whether numpy, a peer in several rows, imported in __main__ as np: an
// interpreter without it measures those rows against their floors alone.
bool NumpyLoaded();

// A global of __main__, borrowed; take the lock first. A missing one ends the program.
PyObject* MainGlobal(const char* name);

// Drops the thread's error object, as a macro's error handler reads and
// forgets it; gives its description.
using testing_support::TakeErrorDescription;

}  // namespace bench
