// COM objects as a C host writes them: a struct whose first member points at
// a table of plain functions filled in by hand, with no class of this project
// beneath. Whatever the library does with a host object must hold for these
// too: it can know them only through the interfaces their queries answer.
//
// Nothing lies before a table's first slot but two words of no meaning, where
// a C++ object's table would have the offset to the object's start and its
// type: UndefinedBehaviorSanitizer then reports any call that takes such an
// object for a C++ one, as it would for a C host's. Calls into them go through
// platform/foreign_calls.h, here as in the library. Their functions take the
// object as `void*`, the type the library's calls pass it as.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/foreign_calls.h"
#include "platform/oleauto.h"
#include "quillmere/progress.h"

namespace c_host {

// A progress object. Its queries answer IUnknown and IProgressCallback (the
// latter unless `answersProgress` is false, which makes it a plain foreign
// object), or, with `answersEverything`, every identifier whatever, always
// with itself; any other query fails with `refusal`.
struct Progress {
    const void* table;
    ULONG references;
    ULONG addRefs;
    ULONG releases;
    bool answersEverything;
    bool answersProgress;
    HRESULT refusal;
    // What OnProgress answers, and whether it puts a text of its own in the
    // variable.
    HRESULT answer;
    bool replace;
    std::vector<std::basic_string<OLECHAR>> reports;
};

// One reference, the caller's; freed at the last Release.
Progress* NewProgress();
inline IUnknown* AsUnknown(Progress* object) { return reinterpret_cast<IUnknown*>(object); }

// The type information of a C-style host object: each call goes on to the
// `inner` type information, and the containing library comes back C-style too.
struct TypeInfo {
    const void* table;
    ULONG references;
    ITypeInfo* inner;
    // Runs at the start of each GetFuncDesc, as a host's code may: it can
    // call the library's exports.
    std::function<void()> onGetFuncDesc;
    // GetFuncDesc fails with this while it is a failure.
    HRESULT getFuncDesc;
};

// An automation object that hands every call on to `inner`; GetTypeInfo gives
// one C-style type information over the inner one's, the same every time.
struct Dispatch {
    const void* table;
    ULONG references;
    ULONG addRefs;
    ULONG releases;
    IDispatch* inner;
    TypeInfo* info;
};

// An enumerator that hands every call on to `inner`. A Dispatch gives one in
// place of every enumerator among its results.
struct Enumerator {
    const void* table;
    ULONG references;
    IEnumVARIANT* inner;
};

// One reference, the caller's; it holds its own on `inner`.
Dispatch* NewDispatch(IDispatch* inner);
inline IDispatch* AsDispatch(Dispatch* object) { return reinterpret_cast<IDispatch*>(object); }
// The type information it hands out (made on first use), borrowed.
TypeInfo* TypeInfoOf(Dispatch* object);

}  // namespace c_host
