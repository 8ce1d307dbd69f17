// What a host hands over and gets back in bulk: arrays of VARIANTs as a
// worksheet range gives them, and the floors: the least the C API needs to
// make the same Python objects from such an array, or the same arrays from the
// Python objects. Take the interpreter lock (bench::Gil) around every floor.
#pragma once

#include <Python.h>

#include <string>
#include <vector>

#include "platform/oleauto.h"

namespace bench {

using OleString = std::basic_string<OLECHAR>;

// An owned array of VARIANTs, 1-based, column-major as the host stores it.
class HostArray {
public:
    // rows x columns doubles, element (r, c) being r * columns + c + 0.25; with
    // `columns` zero, a one-dimensional array of `rows` doubles.
    static HostArray Doubles(size_t rows, size_t columns);
    // A one-dimensional array of these texts as BSTRs.
    static HostArray Texts(const std::vector<OleString>& texts);

    HostArray(const HostArray&) = delete;
    HostArray& operator=(const HostArray&) = delete;
    HostArray(HostArray&& other) noexcept : array_(other.array_) { other.array_ = nullptr; }
    ~HostArray() { SafeArrayDestroy(array_); }

    // A VARIANT that refers to the array without owning it.
    VARIANT View() const;
    SAFEARRAY* get() const { return array_; }

private:
    explicit HostArray(SAFEARRAY* array) : array_(array) {}
    SAFEARRAY* array_;
};

// The lists VariantToPython makes of a host array of doubles (one list per row
// of a two-dimensional array), made straight from the doubles with the
// collector paused, as the library pauses it.
PyObject* FloorListsOfDoubles(const HostArray& array);

// How the floor makes a str of UTF-16 units: the interpreter's own copy of
// 2-byte units (exact for text without surrogates), or its UTF-16 decoder
// (the one exact way for text with surrogate pairs).
enum class TextFloor { kUnits, kDecoder };
// The list of str a host array of BSTRs becomes, collector paused.
PyObject* FloorListOfTexts(const HostArray& array, TextFloor floor);

// The array that PyConvert makes of a list of floats, of str, or of lists of
// them: SafeArrayCreate for each list, each element written in place.
SAFEARRAY* FloorArray(PyObject* list);

// `count` host texts of 14 characters: a word of seven `letters` (each one
// character, one or two units), a space and a number, each text distinct, as
// a column of names is.
std::vector<OleString> SampleTexts(size_t count, const std::vector<OleString>& letters);

}  // namespace bench
