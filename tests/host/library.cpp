/*
 * Resolves the library's exports by name once, on the first call to Quillmere(), and layers small
 * helpers over the resulting table. Eval and Exec pass Missing for both namespaces and an empty
 * path. MainDict and EvalText build on Eval, while SetGlobal stores through PySetItem into the
 * dictionary that MainDict holds.
 */
#include "library.h"

#include <gtest/gtest.h>

namespace testing_support {

namespace {

Exports Load() {
    Exports exports{};
#define QUILLMERE_RESOLVE_EXPORT(name) exports.name = reinterpret_cast<decltype(exports.name)>(ExportAddress(#name));
    QUILLMERE_EXPORT_NAMES(QUILLMERE_RESOLVE_EXPORT)
#undef QUILLMERE_RESOLVE_EXPORT
    return exports;
}

}  // namespace

const Exports& Quillmere() {
    static const Exports exports = Load();
    return exports;
}

HRESULT Eval(OleStringView expression, Var& result) {
    Var locals = Var::Missing(), globals = Var::Missing();
    return Quillmere().PyEval(Bstr(expression), &locals, &globals, Bstr(OLESTR("")), &result);
}

HRESULT Exec(OleStringView code) {
    Var locals = Var::Missing(), globals = Var::Missing();
    return Quillmere().PyExec(Bstr(code), &locals, &globals, Bstr(OLESTR("")));
}

const Var& MainDict() {
    // Allocated once and never deleted, so no destructor lets go of the dictionary while statics
    // are torn down at exit.
    static Var* mainDict = [] {
        auto* dict = new Var;
        EXPECT_EQ(Eval(OLESTR("globals()"), *dict), S_OK);
        return dict;
    }();
    return *mainDict;
}

void SetGlobal(OleStringView name, const VARIANT& value) {
    Var key = Var::Text(name);
    ASSERT_EQ(Quillmere().PySetItem(const_cast<Var*>(&MainDict()), &key, const_cast<VARIANT*>(&value)), S_OK)
        << TakeErrorDescription();
}

std::string EvalText(OleStringView expression) {
    Var result;
    const HRESULT hr = Eval(OLESTR("str(") + OleString(expression) + OLESTR(")"), result);
    if (hr != S_OK) return "<failed: " + TakeErrorDescription() + ">";
    return Utf8(result.AsText());
}

}  // namespace testing_support
