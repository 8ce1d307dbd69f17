// A host that runs one Python script inside the library: loaded with dlopen
// and local binding, the exports resolved by name, the script run as __main__
// through PyExec on the loading thread, as macro code would run it. The exit
// status is the script's (SystemExit), or 1 for an error it let escape.
//
//     quillmere-script-host SCRIPT [ARGUMENT...]
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "automation.h"
#include "quillmere/quillmere.h"

using namespace testing_support;

namespace {

// Control runs straight through main: load the library, resolve the three exports into Exports,
// store the command line as the Python global __script_argv__, run the steps in order, then read
// __script_exit__ back as the exit status. The calls share state only through Python globals, so
// each step relies on names left by those before it.
struct Exports {
    // decltype takes the signatures from the header without evaluating the names, so the program
    // needs no link to the library.
    decltype(&::PyExec) exec;
    decltype(&::PyEval) eval;
    decltype(&::PySetItem) setItem;
};

template <class F>
F Resolve(void* library, const char* name) {
    // A missing name gives null, which main checks before the first call.
    return reinterpret_cast<F>(dlsym(library, name));
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "quillmere-script-host: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Fail("usage: quillmere-script-host SCRIPT [ARGUMENT...]");
    void* library = dlopen(QUILLMERE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) return Fail(dlerror());
    const Exports q{Resolve<decltype(Exports::exec)>(library, "PyExec"),
                    Resolve<decltype(Exports::eval)>(library, "PyEval"),
                    Resolve<decltype(Exports::setItem)>(library, "PySetItem")};
    if (!q.exec || !q.eval || !q.setItem) return Fail("the library lacks its exports");

    Var missing = Var::Missing(), globals, key = Var::Text(u"__script_argv__");
    if (q.eval(Bstr(u"globals()"), &missing, &missing, Bstr(u""), &globals) != S_OK)
        return Fail(TakeErrorDescription());
    std::vector<Var> arguments;
    // Starts at 1 to skip the host's own name, which makes the script's path sys.argv[0].
    for (int i = 1; i < argc; ++i) arguments.push_back(Var::Text(Utf16(argv[i])));
    std::vector<const VARIANT*> pointers;
    for (const Var& argument : arguments) pointers.push_back(&argument);
    Array array(VT_VARIANT, {{static_cast<ULONG>(pointers.size()), 1}});
    // The array's lower bound is 1: for "a.py -v" the elements are 1 and 2.
    for (size_t i = 0; i < pointers.size(); ++i) array.Put({static_cast<LONG>(i + 1)}, *pointers[i]);
    VARIANT list = array.View();
    if (q.setItem(&globals, &key, &list) != S_OK) return Fail(TakeErrorDescription());

    const char16_t* const steps[] = {
        u"import runpy, sys",
        u"sys.argv = __script_argv__",
        u"try:\n"
        u"    _ = runpy.run_path(sys.argv[0], run_name='__main__')\n"
        u"    __script_exit__ = 0\n"
        u"except SystemExit as stop:\n"
        u"    __script_exit__ = stop.code\n\n",
    };
    for (const char16_t* step : steps) {
        if (q.exec(Bstr(step), &missing, &missing, Bstr(u"")) != S_OK) {
            const std::string description = TakeErrorDescription();
            // Flushed first, so that the script's buffered output comes before the error.
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", description.c_str());
            return 1;
        }
    }
    Var status;
    // Python's rule for SystemExit: other values are printed to stderr and give 1, since print
    // returns None and `or` moves on. sys.exit('bad') prints bad and exits with 1; None is not
    // VT_I4 and exits with 0.
    if (q.eval(Bstr(u"__script_exit__ if __script_exit__ is None or isinstance(__script_exit__, int)"
                    u" else print(__script_exit__, file=sys.stderr) or 1"),
               &missing, &missing, Bstr(u""), &status) != S_OK)
        return Fail(TakeErrorDescription());
    return status.vt == VT_I4 ? static_cast<int>(status.lVal) : 0;
}
