// numpy's values going to the host, when macro code uses numpy: its scalars as
// the Python values they stand for, and its one- and two-dimensional arrays as
// host arrays of the same shape. numpy is never imported here: it is looked
// for in sys.modules, so that a macro that does not use it pays nothing.
#pragma once

#include <functional>

#include "errors/pyref.h"
#include "platform/oaidl.h"

namespace quillmere {

// The numpy types the conversions look for.
struct NumpyTypes {
    PyObjectRef module;
    PyObjectRef floating, integer, bool_, str_, datetime64, timedelta64, ndarray;
};

// numpy's types when numpy has been imported; null when it has not.
const NumpyTypes* ImportedNumpy();

// For a numpy scalar (numpy.floating, numpy.integer, numpy.bool_, numpy.str_,
// numpy.datetime64), the Python value it stands for: a float, int, bool, str,
// datetime, or None for NaT. Empty for anything else.
PyObjectRef NumpyScalarValue(const NumpyTypes& numpy, PyObject* object);

// Whether `object` is exactly a numpy.ndarray of one or two dimensions whose
// dtype converts: bool, integers, floats, str, datetime64 or object.
bool IsConvertibleNdarray(const NumpyTypes& numpy, PyObject* object);

// Converts one element that is neither a number nor a bool into an empty VARIANT.
using ElementConversion = std::function<void(PyObject* element, VARIANT* target)>;

// A 1-based array of VARIANTs of the ndarray's shape into `target`, which
// holds nothing. Numbers and bools are read straight from the array's memory;
// other elements go through `convert`, NaT as VT_EMPTY.
void NdarrayToArray(PyObject* array, VARIANT* target, const ElementConversion& convert);

}  // namespace quillmere
