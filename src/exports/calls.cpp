// The exports that call Python functions, methods and builtins.
#include "convert/python_to_variant.h"
#include "convert/variant_to_python.h"
#include "errors/text.h"
#include "exports/frame.h"

using namespace quillmere;

namespace {

struct CallArguments {
    PyObjectRef positional;
    // Null when omitted: the callee then gets no keyword dictionary at all.
    PyObjectRef keywords;
};

// The positional arguments are resolved and checked before the keywords are
// looked at.
CallArguments ResolveCallArguments(const VARIANT* args, const VARIANT* kwargs) {
    CallArguments resolved;
    resolved.positional = IsMissingArgument(args) ? PyObjectRef(Check(PyTuple_New(0))) : ToPython(args);
    if (!PyTuple_Check(resolved.positional.get())) throw Exception("Args should be a tuple object.");
    if (!IsMissingArgument(kwargs)) {
        resolved.keywords = ToPython(kwargs);
        if (!PyDict_Check(resolved.keywords.get())) throw Exception("KwArgs should be a dict object.");
    }
    return resolved;
}

void CallInto(PyObject* callable, const CallArguments& arguments, VARIANT* result) {
    PyObjectRef value(Check(PyObject_Call(callable, arguments.positional.get(), arguments.keywords.get())));
    VariantInit(result);
    PythonToVariant(value.get(), result, false);
}

}  // namespace

QUILLMERE_API HRESULT WINAPI PyBuiltin(BSTR name, VARIANT* args, VARIANT* kwargs, VARIANT* result) {
    return RunExport([&] {
        const std::string function = ToUtf8Text(name, "Function name");
        // Borrowed, and only for a moment.
        PyObject* builtins = Check(PyImport_AddModule("builtins"));
        PyObjectRef callable(Check(PyObject_GetAttrString(builtins, function.c_str())));
        CallInto(callable.get(), ResolveCallArguments(args, kwargs), result);
    });
}

QUILLMERE_API HRESULT WINAPI PyCall(VARIANT* object, BSTR name, VARIANT* args, VARIANT* kwargs,
                                    VARIANT_BOOL console, VARIANT* result) {
    (void)console;
    return RunExport([&] {
        const std::string method = ToUtf8Text(name, "Method name");
        PyObjectRef target = ToPython(object);
        PyObjectRef callable(Check(PyObject_GetAttrString(target.get(), method.c_str())));
        CallInto(callable.get(), ResolveCallArguments(args, kwargs), result);
    });
}
