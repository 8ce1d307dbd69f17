#include "library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace testing_support {

namespace {

template <class F>
F Resolve(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (!symbol) {
        ADD_FAILURE() << "export " << name << " not found";
        std::abort();
    }
    return reinterpret_cast<F>(symbol);
}

Exports Load() {
    // Another build of the library may be named, to run these tests against it.
    const char* path = std::getenv("QUILLMERE_LIBRARY");
    if (!path || !*path) path = QUILLMERE_LIBRARY_PATH;
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
        std::abort();
    }
    Exports exports{};
#define QUILLMERE_RESOLVE_EXPORT(name) exports.name = Resolve<decltype(exports.name)>(library, #name);
    QUILLMERE_EXPORT_NAMES(QUILLMERE_RESOLVE_EXPORT)
#undef QUILLMERE_RESOLVE_EXPORT
    return exports;
}

}  // namespace

const Exports& Quillmere() {
    static const Exports exports = Load();
    return exports;
}

HRESULT Eval(std::u16string_view expression, Var& result) {
    Var locals = Var::Missing(), globals = Var::Missing();
    return Quillmere().PyEval(Bstr(expression), &locals, &globals, Bstr(u""), &result);
}

HRESULT Exec(std::u16string_view code) {
    Var locals = Var::Missing(), globals = Var::Missing();
    return Quillmere().PyExec(Bstr(code), &locals, &globals, Bstr(u""));
}

const Var& MainDict() {
    static Var* mainDict = [] {
        auto* dict = new Var;
        EXPECT_EQ(Eval(u"globals()", *dict), S_OK);
        return dict;
    }();
    return *mainDict;
}

void SetGlobal(std::u16string_view name, const VARIANT& value) {
    Var key = Var::Text(name);
    ASSERT_EQ(Quillmere().PySetItem(const_cast<Var*>(&MainDict()), &key, const_cast<VARIANT*>(&value)), S_OK)
        << TakeErrorDescription();
}

std::string EvalText(std::u16string_view expression) {
    Var result;
    const HRESULT hr = Eval(u"str(" + std::u16string(expression) + u")", result);
    if (hr != S_OK) return "<failed: " + TakeErrorDescription() + ">";
    return Utf8(result.AsText());
}

}  // namespace testing_support
