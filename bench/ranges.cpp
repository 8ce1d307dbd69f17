/*
 * Builds host arrays of VARIANTs as benchmark input, and converts between such arrays and Python
 * lists by hand as the baseline to measure against. The conversions read and write the array's
 * memory directly and trust the element types their input was built with, checking types only on
 * the way from Python to the host. None of them takes the interpreter lock, so the caller must
 * hold it. A failure they detect ends the program.
 */
#include "ranges.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "benchmark floor failed: %s\n", what);
    std::exit(1);
}

// Turns the collector off for a scope, so that allocating many lists does not set off collections
// midway. It is turned back on only if it was on before, which lets pauses nest.
class CollectorPause {
public:
    CollectorPause() : wasOn_(PyGC_Disable()) {}
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;
    ~CollectorPause() {
        if (wasOn_) PyGC_Enable();
    }

private:
    int wasOn_;
};

// Copies a str into a new BSTR that the caller owns. One-byte text is widened unit by unit,
// two-byte text is copied whole, and four-byte text may need surrogate pairs.
BSTR FloorBstr(PyObject* text) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    const void* data = PyUnicode_DATA(text);
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: {
            BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(length));
            const auto* source = static_cast<const Py_UCS1*>(data);
            for (Py_ssize_t i = 0; i < length; ++i) result[i] = source[i];
            return result;
        }
        case PyUnicode_2BYTE_KIND:
            return SysAllocStringLen(static_cast<const OLECHAR*>(data), static_cast<UINT>(length));
        default: {
            const auto* source = static_cast<const Py_UCS4*>(data);
            size_t units = static_cast<size_t>(length);
            // Each character above 0xFFFF takes two units, so one such character after an "A"
            // gives 3 units for a length of 2.
            for (Py_ssize_t i = 0; i < length; ++i) units += source[i] > 0xFFFF;
            BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(units));
            OLECHAR* at = result;
            for (Py_ssize_t i = 0; i < length; ++i) {
                const Py_UCS4 c = source[i];
                // For 0x1F600 the offset is 0xF600: its upper bits give 0xD83D and its low ten
                // bits 0xDE00.
                if (c > 0xFFFF) {
                    *at++ = static_cast<OLECHAR>(0xD800 + ((c - 0x10000) >> 10));
                    *at++ = static_cast<OLECHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
                } else {
                    *at++ = static_cast<OLECHAR>(c);
                }
            }
            return result;
        }
    }
}

}  // namespace

HostArray HostArray::Doubles(size_t rows, size_t columns) {
    // Zero columns asks for a one-dimensional array; one column still gives two dimensions.
    const bool flat = columns == 0;
    if (flat) columns = 1;
    SAFEARRAYBOUND bounds[] = {{static_cast<ULONG>(rows), 1}, {static_cast<ULONG>(columns), 1}};
    HostArray array(SafeArrayCreate(VT_VARIANT, flat ? 1 : 2, bounds));
    auto* elements = static_cast<VARIANT*>(array.array_->pvData);
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 0; c < columns; ++c) {
            // The first index varies fastest in memory, while the values count along rows. In a
            // 1000 x 100 array, r = 2 and c = 3 is element 3002 and holds 203.25.
            VARIANT& element = elements[r + c * rows];
            element.vt = VT_R8;
            element.dblVal = static_cast<double>(r * columns + c) + 0.25;
        }
    }
    return array;
}

HostArray HostArray::Texts(const std::vector<OleString>& texts) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(texts.size()), 1};
    HostArray array(SafeArrayCreate(VT_VARIANT, 1, &bound));
    auto* elements = static_cast<VARIANT*>(array.array_->pvData);
    for (size_t i = 0; i < texts.size(); ++i) {
        elements[i].vt = VT_BSTR;
        elements[i].bstrVal = SysAllocStringLen(texts[i].data(), static_cast<UINT>(texts[i].size()));
    }
    return array;
}

// The view shares the array and does not copy it, so it must not outlive this object or be passed
// to VariantClear.
VARIANT HostArray::View() const {
    VARIANT view;
    VariantInit(&view);
    view.vt = VT_ARRAY | VT_VARIANT;
    view.parray = array_;
    return view;
}

PyObject* FloorListsOfDoubles(const HostArray& array) {
    const SAFEARRAY* source = array.get();
    const auto* elements = static_cast<const VARIANT*>(source->pvData);
    // Bounds are stored last dimension first: for 1000 x 100, rgsabound[1] holds the 1000 rows and
    // rgsabound[0] the 100 columns. With one dimension both indexes are 0.
    const auto rows = static_cast<Py_ssize_t>(source->rgsabound[source->cDims - 1].cElements);
    const CollectorPause pause;
    PyObject* list = PyList_New(rows);
    if (!list) Fail("list");
    if (source->cDims == 1) {
        for (Py_ssize_t r = 0; r < rows; ++r) PyList_SET_ITEM(list, r, PyFloat_FromDouble(elements[r].dblVal));
        return list;
    }
    const auto columns = static_cast<Py_ssize_t>(source->rgsabound[0].cElements);
    for (Py_ssize_t r = 0; r < rows; ++r) {
        PyObject* row = PyList_New(columns);
        if (!row) Fail("row");
        // The list takes over the reference to the row, which is then filled in place.
        PyList_SET_ITEM(list, r, row);
        for (Py_ssize_t c = 0; c < columns; ++c)
            PyList_SET_ITEM(row, c, PyFloat_FromDouble(elements[r + c * rows].dblVal));
    }
    return list;
}

PyObject* FloorListOfTexts(const HostArray& array, TextFloor floor) {
    const SAFEARRAY* source = array.get();
    const auto* elements = static_cast<const VARIANT*>(source->pvData);
    const auto count = static_cast<Py_ssize_t>(source->rgsabound[0].cElements);
    const CollectorPause pause;
    PyObject* list = PyList_New(count);
    if (!list) Fail("list");
    for (Py_ssize_t i = 0; i < count; ++i) {
        const BSTR text = elements[i].bstrVal;
        const auto units = static_cast<Py_ssize_t>(SysStringLen(text));
        PyObject* item = nullptr;
        if (floor == TextFloor::kUnits) {
            // Every 16-bit unit becomes a character of its own, so a surrogate pair stays two
            // characters; the decoder below joins it into one.
            item = PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, text, units);
        } else {
            // -1 fixes little-endian order, so a leading byte order mark is kept as text. The
            // length is in bytes, and surrogatepass lets lone surrogates through instead of
            // failing.
            int byteOrder = -1;
            item = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text), units * 2, "surrogatepass", &byteOrder);
        }
        if (!item) Fail("str");
        PyList_SET_ITEM(list, i, item);
    }
    return list;
}

// Recurses into nested lists: 1000 lists of 100 floats become an outer array of 1000 elements,
// each owning a 100-element array. The caller destroys the outer one. Type checks are exact, so an
// int or a subclass of float ends the program.
SAFEARRAY* FloorArray(PyObject* list) {
    const Py_ssize_t count = PyList_GET_SIZE(list);
    SAFEARRAYBOUND bound{static_cast<ULONG>(count), 1};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
    if (!array) Fail("array");
    auto* elements = static_cast<VARIANT*>(array->pvData);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyList_GET_ITEM(list, i);
        VARIANT& element = elements[i];
        if (Py_IS_TYPE(item, &PyFloat_Type)) {
            element.dblVal = PyFloat_AS_DOUBLE(item);
            element.vt = VT_R8;
        } else if (Py_IS_TYPE(item, &PyUnicode_Type)) {
            element.bstrVal = FloorBstr(item);
            element.vt = VT_BSTR;
        } else if (Py_IS_TYPE(item, &PyList_Type)) {
            element.parray = FloorArray(item);
            element.vt = VT_ARRAY | VT_VARIANT;
        } else {
            Fail("element type");
        }
    }
    return array;
}

// Makes texts of seven letters, a space and six digits, the letters starting one further along for
// each text. There must be at least one letter, since the index is taken modulo their number.
std::vector<OleString> SampleTexts(size_t count, const std::vector<OleString>& letters) {
    std::vector<OleString> texts;
    texts.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        OleString text;
        for (size_t k = 0; k < 7; ++k) text += letters[(i + k) % letters.size()];
        text += OLECHAR(' ');
        // Adding 100000 keeps the number at six digits, written lowest digit first: i = 12 gives
        // 100012 and so "210001". The digits repeat after 100000 texts.
        for (size_t n = i % 100000 + 100000; n; n /= 10) text += static_cast<OLECHAR>('0' + n % 10);
        texts.push_back(std::move(text));
    }
    return texts;
}

}  // namespace bench
