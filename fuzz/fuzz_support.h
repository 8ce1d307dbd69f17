// What the harnesses share: COM doubles whose references are counted, a
// builder of host values (VARIANT trees, arrays, BSTRs) from fuzz bytes, a
// deep fingerprint of a host value to tell whether a call changed it, and a
// generator of Python source from a small grammar that cannot reach the file
// system, the network or a loop without end.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "automation.h"
#include "c_host.h"
#include "platform/automation.h"
#include "quillmere/quillmere.h"

namespace fuzzing {

// Stops the run with a message: a check of the harness failed.
[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "\n*** harness check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}
inline void Require(bool condition, const std::string& what) {
    if (!condition) Fail(what);
}

// The COM objects one input may use, made fresh for it, so that at its end
// every reference the library took must have come back.
class Doubles {
public:
    explicit Doubles(FuzzedDataProvider& input);
    Doubles(const Doubles&) = delete;
    Doubles& operator=(const Doubles&) = delete;
    ~Doubles();

    // A sheet of the automation kit, or the same sheet behind an object
    // written as a C host writes one (so are its type information and type
    // library), as `i` picks.
    IDispatch* Sheet(size_t i) const;
    // Progress objects and foreign objects (none of the library's, answering
    // neither its wrappers nor progress), written as a C host writes them.
    c_host::Progress* Progress(size_t i) const { return progress_[i % 2]; }
    IUnknown* Foreign(size_t i) const { return c_host::AsUnknown(foreign_[i % 2]); }
    size_t SheetCount() const { return sheets_.size(); }

    // Fails the run unless each object holds only the harness's own reference
    // and has seen as many Release calls as AddRef calls.
    void RequireBalanced(const char* where) const;
    bool Balanced() const;

private:
    std::vector<InterfacePtr<automation::DispatchObject>> sheets_;
    std::vector<c_host::Dispatch*> cSheets_;
    c_host::Progress* progress_[2] = {};
    c_host::Progress* foreign_[2] = {};
};

// Builds host values from the input. Every value it makes is owned here:
// VARIANTs handed out by Build, the VARIANTs and slots that by-reference
// values point to, arrays and strings; the destructor frees them all.
class HostValues {
public:
    // `wrappers` are Python objects as the host holds them (IPyObjects).
    HostValues(FuzzedDataProvider& input, Doubles& doubles, std::vector<IUnknown*> wrappers = {});
    HostValues(const HostValues&) = delete;
    HostValues& operator=(const HostValues&) = delete;
    ~HostValues();

    // A new VARIANT of any kind, owned here; depth bounds the nesting.
    VARIANT* Build(int depth = 0);
    // A BSTR of odd text: null, empty, lone surrogates, NULs, an odd byte length.
    BSTR Text();
    // A host array of any element type, 0 (null) to 3 dimensions, any bounds.
    SAFEARRAY* Array(int depth);
    // Adds a VARIANT holding a copy of `value` (references added).
    VARIANT* Adopt(const VARIANT& value);

private:
    void Fill(VARIANT& value, int depth);
    void FillScalar(VARIANT& value, VARTYPE vt, int depth);
    VARIANT* Referred(int depth);
    IUnknown* Object(bool dispatch);

    FuzzedDataProvider& input_;
    Doubles& doubles_;
    std::vector<IUnknown*> wrappers_;
    std::deque<VARIANT> variants_;
    std::deque<BSTR> strings_;
    std::deque<SAFEARRAY*> arrays_;
    std::deque<IUnknown*> objects_;
    std::deque<std::array<unsigned char, 32>> scalars_;
};

// Every byte a host value holds, followed through references (loops cut),
// arrays (descriptor, lock count and elements) and the reference counts of
// the objects in it (unless `counts` is false: a result that holds the same
// object counts too). Equal before and after a call: the call left it alone.
std::string Fingerprint(const VARIANT& value, bool counts = true);

using testing_support::TakeErrorDescription;
using testing_support::Utf8;
// Whether the thread has an error object; it stays there.
bool HasErrorInfo();

// Python source from a small grammar: literals of every kind, containers,
// arithmetic without large powers or repetition, calls of harmless builtins,
// the given names, and failures (undefined names, division by zero, bad
// indices). Nothing imports, opens, evaluates text or loops unbounded.
class PythonText {
public:
    PythonText(FuzzedDataProvider& input, std::vector<std::u16string> names)
        : input_(input), names_(std::move(names)) {}
    std::u16string Expression(int depth = 0);
    // One statement, possibly compound, for the interactive prompt's mode.
    std::u16string Statement(int depth = 0);

private:
    std::u16string Literal();
    std::u16string Name();
    FuzzedDataProvider& input_;
    std::vector<std::u16string> names_;
};

std::u16string Utf16(const std::string& ascii);

}  // namespace fuzzing
