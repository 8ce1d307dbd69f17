// The exports that build containers, convert values, and read and write
// attributes and items.
#include "convert/arrays.h"
#include "convert/python_to_variant.h"
#include "convert/variant_to_python.h"
#include "errors/text.h"
#include "exports/frame.h"

using namespace quillmere;

namespace {

template <class ArrayConversion>
HRESULT ArrayExport(SAFEARRAY** array, VARIANT* result, ArrayConversion conversion) {
    return RunExport([&] {
        PyObjectRef container(conversion(*array));
        VariantInit(result);
        PythonToVariant(container.get(), result, false);
    });
}

}  // namespace

QUILLMERE_API HRESULT WINAPI PyTuple(SAFEARRAY** array, VARIANT* result) {
    return ArrayExport(array, result, ArrayToTuple);
}

QUILLMERE_API HRESULT WINAPI PyDict(SAFEARRAY** array, VARIANT* result) {
    return ArrayExport(array, result, ArrayToDict);
}

QUILLMERE_API HRESULT WINAPI PyConvert(VARIANT* value, VARIANT* result) {
    return RunExport([&] {
        PyObjectRef object = ToPython(value);
        VariantInit(result);
        PythonToVariant(object.get(), result, true);
    });
}

QUILLMERE_API HRESULT WINAPI PyGet(VARIANT* object, BSTR name, VARIANT* result) {
    return RunExport([&] {
        PyObjectRef target = ToPython(object);
        const std::string attribute = ToUtf8Text(name, "Attribute name");
        PyObjectRef value(Check(PyObject_GetAttrString(target.get(), attribute.c_str())));
        VariantInit(result);
        PythonToVariant(value.get(), result, false);
    });
}

QUILLMERE_API HRESULT WINAPI PySet(VARIANT* object, BSTR name, VARIANT* value) {
    return RunExport([&] {
        PyObjectRef target = ToPython(object);
        PyObjectRef newValue = ToPython(value);
        const std::string attribute = ToUtf8Text(name, "Attribute name");
        Check(PyObject_SetAttrString(target.get(), attribute.c_str(), newValue.get()));
    });
}

QUILLMERE_API HRESULT WINAPI PyGetItem(VARIANT* object, VARIANT* key, VARIANT* result) {
    return RunExport([&] {
        PyObjectRef target = ToPython(object);
        PyObjectRef index = ToPython(key);
        PyObjectRef item(Check(PyObject_GetItem(target.get(), index.get())));
        VariantInit(result);
        PythonToVariant(item.get(), result, false);
    });
}

QUILLMERE_API HRESULT WINAPI PySetItem(VARIANT* object, VARIANT* key, VARIANT* value) {
    return RunExport([&] {
        PyObjectRef target = ToPython(object);
        PyObjectRef index = ToPython(key);
        PyObjectRef newValue = ToPython(value);
        Check(PyObject_SetItem(target.get(), index.get(), newValue.get()));
    });
}
