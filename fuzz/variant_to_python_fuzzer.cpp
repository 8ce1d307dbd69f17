// Host values into Python: a VARIANT tree of any shape (every vt, chains of
// references that loop, arrays of any element type, bounds and dimension,
// odd strings, null pointers, Python objects, progress objects and automation
// objects) converted as a value, a list, a tuple or a dictionary; what came
// out is then used from Python, calling into the host objects it holds.
//
// Checked: a conversion gives an object or a library exception with a
// message, never a pending Python error on the side; the host's value is not
// changed; and once the Python side is gone, every reference taken on a host
// object or a Python object has been given back.
#include <vector>

#include "automation/dispatch_object.h"
#include "convert/arrays.h"
#include "convert/ipyobject.h"
#include "convert/variant_to_python.h"
#include "errors/exception.h"
#include "fuzz_support.h"
#include "host/startup.h"

using namespace quillmere;
using namespace fuzzing;

namespace {

// Kept for the life of the process (held through pointers, so that they stay
// reachable to the leak checker after static destruction).
std::vector<PyObject*>& probes = *new std::vector<PyObject*>;
std::vector<IUnknown*>& wrappers = *new std::vector<IUnknown*>;

PyObject* Run(const char* code) {
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* globals = PyModule_GetDict(main);
    PyObject* result = PyRun_String(code, Py_eval_input, globals, globals);
    if (!result) {
        PyErr_Print();
        Fail(std::string("setting up: ") + code);
    }
    return result;
}

// A Python value made from the input, to hand to a host object's member.
PyObject* Argument(FuzzedDataProvider& input, PyObject* converted) {
    switch (input.ConsumeIntegralInRange<int>(0, 6)) {
        case 0:
            return Py_NewRef(converted);
        case 1:
            return PyLong_FromLongLong(input.ConsumeIntegral<int64_t>());
        case 2: {
            const std::u16string text = Utf16(input.ConsumeRandomLengthString(8)) + u"\xD800";
            return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                         static_cast<Py_ssize_t>(text.size() * 2), "surrogatepass", nullptr);
        }
        case 3: {
            // A list that contains itself: refused as an argument.
            PyObject* list = PyList_New(0);
            PyList_Append(list, list);
            return list;
        }
        case 4:
            return Py_BuildValue("[i[d]]", 1, 2.5);
        case 5:
            return Py_NewRef(probes[input.ConsumeIntegralInRange<size_t>(0, probes.size() - 1)]);
        default:
            return Py_NewRef(Py_None);
    }
}

// Uses a converted object: attributes, subscripts, calls and assignments of
// host objects inside it, calls of progress objects. Any failure must come as
// a Python error, and only with a null result.
void Use(FuzzedDataProvider& input, PyObject* object, int depth) {
    if (depth > 3 || input.remaining_bytes() == 0) return;
    // The probes stay as they are, so that their counts can be compared.
    for (PyObject* probe : probes)
        if (object == probe) return;
    if (PyList_Check(object) || PyTuple_Check(object)) {
        const Py_ssize_t count = PySequence_Fast_GET_SIZE(object);
        for (Py_ssize_t i = 0; i < count && i < 4; ++i) Use(input, PySequence_Fast_GET_ITEM(object, i), depth + 1);
        return;
    }
    if (PyDict_Check(object)) {
        PyObject *key, *value;
        Py_ssize_t position = 0;
        while (PyDict_Next(object, &position, &key, &value) && position < 4) Use(input, value, depth + 1);
        return;
    }
    static const char* const names[] = {"Name", "Cells", "Value", "Clear", "Add", "Broken", "Child", "Nothing", ""};
    const int operations = input.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < operations; ++i) {
        const char* name = names[input.ConsumeIntegralInRange<size_t>(0, std::size(names) - 1)];
        PyObjectRef argument(Argument(input, object));
        if (!argument) Fail("making an argument");
        PyObject* result = nullptr;
        int status = 0;
        bool gives = true;
        switch (input.ConsumeIntegralInRange<int>(0, 6)) {
            case 0:
                result = PyObject_GetAttrString(object, name);
                break;
            case 1:
                gives = false;
                status = PyObject_SetAttrString(object, name, argument.get());
                break;
            case 2:
                result = PyObject_GetItem(object, argument.get());
                break;
            case 3:
                gives = false;
                status = PyObject_SetItem(object, argument.get(), argument.get());
                break;
            case 4: {
                PyObjectRef member(PyObject_GetAttrString(object, name));
                if (!member) {
                    result = nullptr;
                    break;
                }
                if (input.ConsumeBool()) {
                    result = PyObject_CallFunctionObjArgs(member.get(), argument.get(), argument.get(), nullptr);
                } else {
                    PyObjectRef key(Py_BuildValue("(iO)", 1, argument.get()));
                    result = PyObject_GetItem(member.get(), key.get());
                }
                break;
            }
            case 5:
                result = PyObject_CallOneArg(object, argument.get());
                break;
            default:
                result = PyObject_Repr(object);
                break;
        }
        // The list that contains itself is freed here rather than by the collector.
        if (PyList_Check(argument.get()) && PyList_GET_SIZE(argument.get()) == 1 &&
            PyList_GET_ITEM(argument.get(), 0) == argument.get())
            PyList_SetSlice(argument.get(), 0, 1, nullptr);
        const bool failed = gives ? result == nullptr : status < 0;
        Require(failed == (PyErr_Occurred() != nullptr), "a failure without a Python error, or an error on success");
        if (failed) {
            PyErr_Clear();
        } else if (result) {
            Use(input, result, depth + 1);
        }
        Py_XDECREF(result);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartInterpreter();
    PySys_SetObject("dont_write_bytecode", Py_True);
    for (const char* code : {"[1, 'two', 3.0]", "{'k': (1, 2)}", "10 ** 30", "'\\ud800 text'", "object()"}) {
        PyObject* probe = Run(code);
        probes.push_back(probe);
        wrappers.push_back(new IPyObject(Py_NewRef(probe)));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<Py_ssize_t> counts;
    for (PyObject* probe : probes) counts.push_back(Py_REFCNT(probe));
    const long live = IPyObject::LiveCount();
    {
        Doubles doubles(input);
        {
            HostValues values(input, doubles, wrappers);
            VARIANT* value = values.Build();
            const std::string before = Fingerprint(*value);
            const int mode = input.ConsumeIntegralInRange<int>(0, 5);
            try {
                PyObjectRef result;
                SAFEARRAY* array = value->vt == (VT_ARRAY | VT_VARIANT) ? value->parray : nullptr;
                switch (mode) {
                    case 0:
                        result = PyObjectRef(Check(ArrayToTuple(array)));
                        break;
                    case 1:
                        result = PyObjectRef(Check(ArrayToDict(array)));
                        break;
                    case 2:
                        result = PyObjectRef(Check(ArrayToList(value)));
                        break;
                    default:
                        result = ToPython(value);
                        break;
                }
                Require(!PyErr_Occurred(), "a conversion succeeded with a Python error pending");
                Use(input, result.get(), 0);
            } catch (const Exception& failure) {
                Require(!failure.message.empty(), "a conversion failed without a message");
                Require(!PyErr_Occurred(), "a conversion failed with a Python error left pending");
            }
            Require(Fingerprint(*value) == before, "converting changed the host's value");
        }
        doubles.RequireBalanced("after the conversion");
    }
    for (size_t i = 0; i < probes.size(); ++i)
        Require(Py_REFCNT(probes[i]) == counts[i], "a probe's reference count changed");
    Require(IPyObject::LiveCount() == live, "wrappers were made and never freed");
    return 0;
}
