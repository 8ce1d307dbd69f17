// The exports that build containers, convert values, and read and write
// attributes and items.
#include "convert/arrays.h"
#include "convert/python_to_variant.h"
#include "convert/variant_to_python.h"
#include "errors/text.h"
#include "exports/frame.h"
#include "exports/text_cache.h"

using namespace quillmere;

namespace {

// The checks and the conversion run inside the lambda given to RunExport, so a conversion passed
// here reports failure by raising, as the other exports do.
template <class ArrayConversion>
HRESULT ArrayExport(SAFEARRAY** array, VARIANT* result, ArrayConversion conversion) {
    return RunExport([&] {
        // Must come before the conversion, whose argument dereferences `array`.
        RequirePointer(array, "Array");
        PyObjectRef container(conversion(*array));
        StoreResult(container.get(), result);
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
        StoreResult(object.get(), result, true);
    });
}

QUILLMERE_API HRESULT WINAPI PyGet(VARIANT* object, BSTR name, VARIANT* result) {
    return RunExport([&] {
        PyObjectRef target = ToPython(object);
        PyObjectRef attribute = AttributeName(name, "Attribute name");
        // The lookup gives a new reference, which `value` holds until the result is stored. A
        // missing attribute gives null with AttributeError pending, and Check raises it.
        PyObjectRef value(Check(PyObject_GetAttr(target.get(), attribute.get())));
        StoreResult(value.get(), result);
    });
}

QUILLMERE_API HRESULT WINAPI PySet(VARIANT* object, BSTR name, VARIANT* value) {
    return RunExport([&] {
        PyObjectRef target = ToPython(object);
        // Value and name are both made ready before the attribute is set, so a value that cannot
        // be converted or a name with a NUL leaves the target as it was.
        PyObjectRef newValue = ToPython(value);
        PyObjectRef attribute = AttributeName(name, "Attribute name");
        Check(PyObject_SetAttr(target.get(), attribute.get(), newValue.get()));
    });
}

QUILLMERE_API HRESULT WINAPI PyGetItem(VARIANT* object, VARIANT* key, VARIANT* result) {
    return RunExport([&] {
        PyObjectRef target = ToPython(object);
        PyObjectRef index = ToPython(key);
        // The target's own type interprets the key: the int -1 gives a list's last item, but in a
        // dict it is looked up as a key.
        PyObjectRef item(Check(PyObject_GetItem(target.get(), index.get())));
        StoreResult(item.get(), result);
    });
}

QUILLMERE_API HRESULT WINAPI PySetItem(VARIANT* object, VARIANT* key, VARIANT* value) {
    return RunExport([&] {
        PyObjectRef target = ToPython(object);
        PyObjectRef index = ToPython(key);
        PyObjectRef newValue = ToPython(value);
        // Setting an item takes no reference from the caller, unlike PyList_SetItem, so `newValue`
        // still gives back its own.
        Check(PyObject_SetItem(target.get(), index.get(), newValue.get()));
    });
}
