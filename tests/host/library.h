// The built library, loaded as a host loads it (dlopen with local binding, or
// LoadLibrary), each export resolved by name.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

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

// What differs by platform (host_posix.cpp, host_windows.cpp).
// The address of an export, the library loaded on first use; a library or an
// export that is not there fails the test program.
void* ExportAddress(const char* name);
// The names the library's table of exports defines.
std::set<std::string> ExportedNames();
constexpr int kStandardInput = 0, kStandardOutput = 1, kStandardError = 2;

// The C runtime's descriptors: a duplicate of `descriptor`, closing one, and
// putting a duplicate back in its place (the duplicate is closed).
int DuplicateDescriptor(int descriptor);
void CloseDescriptor(int descriptor);
void RestoreDescriptor(int duplicate, int descriptor);

// One of descriptors 0 to 2 on a file of its own while the object lives: for
// output, what was written there; for input, the given bytes to read.
class Redirected {
public:
    explicit Redirected(int descriptor, std::string_view input = {});
    Redirected(const Redirected&) = delete;
    Redirected& operator=(const Redirected&) = delete;
    ~Redirected();
    // What was written, line ends as line feeds; the descriptor is put back first.
    std::string Text();

private:
    void Restore();
    int descriptor_;
    int saved_ = -1;
    std::string path_;
};
// Runs a program of the build and gives its exit status; its standard output
// and error are appended to `output`, line feeds as line ends.
int RunProgram(const std::string& program, std::string& output);
// True under Wine, whose behaviour some tests cannot rely on.
bool UnderWine();
// Whether the machine has `bytes` of memory free for a test of gigabyte
// values; never under valgrind, where touching them takes minutes.
bool RoomForGigabytes(std::uint64_t bytes);

// Conveniences over the exports for the common case: both namespaces omitted, no path.
HRESULT Eval(OleStringView expression, Var& result);
HRESULT Exec(OleStringView code);

// The dictionary of __main__, as the host holds it.
const Var& MainDict();
// Stores a host value under `name` in __main__, so that Python code sees it.
void SetGlobal(OleStringView name, const VARIANT& value);

// Evaluates an expression that must succeed and gives its result as text
// (through str() in Python), for checks on interpreter state.
std::string EvalText(OleStringView expression);

}  // namespace testing_support
