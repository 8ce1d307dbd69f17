// numpy values going back to the host, through the loaded library: scalars
// of every kind as the values they stand for, one- and two-dimensional arrays
// of each dtype as host arrays of their shape (NaN kept, NaT empty). Skipped
// where numpy cannot be imported (the Windows Python has none).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "library.h"

using namespace testing_support;

namespace {

// Python text run in the library's interpreter builds numpy values, which the tests take out as
// VARIANTs and compare with expected text, error messages or Python values. Scalars leave straight
// from Eval, while arrays need a second step through PyConvert, which Converted wraps for the
// table of shapes. Describe turns a VARIANT, nested arrays included, into one line of text, so a
// table row needs just an expression and a string. The interpreter's globals and sys.modules are
// shared state: SetUp must have bound np and sys before a test body runs, and a test that disturbs
// sys.modules has to put it back.
class Numpy : public testing::Test {
protected:
    void SetUp() override {
        // Debian's numpy lives outside the isolated interpreter's path.
        ASSERT_EQ(Exec(OLESTR("import sys, datetime, decimal\n")), S_OK);
        // SetUp runs before each test, so the membership check keeps the folder from being
        // appended again each time. Appended last, it does not hide modules found earlier on the
        // path. A failure of either statement skips the test body instead of failing it.
        if (Exec(OLESTR("if '/usr/lib/python3/dist-packages' not in sys.path: sys.path.append('/usr/lib/python3/dist-packages')\n")) != S_OK ||
            Exec(OLESTR("import numpy as np")) != S_OK)
            GTEST_SKIP() << "numpy cannot be imported: " << TakeErrorDescription();
    }
};

// What PyConvert gives for a Python expression: lists and arrays as host arrays.
Var Converted(OleStringView expression) {
    Var value, result;
    // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a function that
    // returns a value. After a failure the result is still returned, and the caller's comparison
    // runs too.
    EXPECT_EQ(Eval(expression, value), S_OK) << TakeErrorDescription();
    EXPECT_EQ(Quillmere().PyConvert(&value, &result), S_OK) << TakeErrorDescription();
    return result;
}

// A host value as text: "vt:value", arrays as their bounds and elements.
std::string Describe(const VARIANT& value) {
    switch (value.vt) {
        case VT_EMPTY: return "empty";
        case VT_I4: return "i4:" + std::to_string(value.lVal);
        // NaN is tested for first because the sign in its printed form can differ between C
        // libraries. Other doubles print with six decimals, so smaller differences do not show.
        case VT_R8: return std::isnan(value.dblVal) ? "r8:nan" : "r8:" + std::to_string(value.dblVal);
        // VARIANT_TRUE is -1. A true value stored as 1 would print as "bool:1" and fail the
        // comparison, while false prints as "bool:0".
        case VT_BOOL: return value.boolVal == VARIANT_TRUE ? "bool:true" : "bool:" + std::to_string(value.boolVal);
        // The length comes from the BSTR itself, so embedded null characters are kept and a null
        // BSTR reads as an empty string.
        case VT_BSTR: return "'" + Utf8(OleStringView(value.bstrVal, SysStringLen(value.bstrVal))) + "'";
        case VT_DATE: return "date:" + std::to_string(value.date);
        case VT_DECIMAL:
            // The integer is shown as sign, low 64 bits and high 32 bits: -2**31 - 1 gives
            // "dec:-2147483649/0". The scale is not part of the text.
            return std::string("dec:") + (value.decVal.sign ? "-" : "") + std::to_string(value.decVal.Lo64) + "/" +
                   std::to_string(value.decVal.Hi32);
        case VT_UNKNOWN: return "object";
        case VT_ARRAY | VT_VARIANT: {
            SAFEARRAY* array = value.parray;
            std::string text = "[";
            const UINT dims = SafeArrayGetDim(array);
            // With one dimension, columns stays 1 and the inner loop below runs once per row.
            LONG rows = 0, columns = 1, low = 0;
            SafeArrayGetUBound(array, 1, &rows);
            SafeArrayGetLBound(array, 1, &low);
            // rows is an upper bound, and equals the number of rows only while the lower bound is
            // 1. Both are printed, so another lower bound fails the comparison. An empty first
            // dimension prints as "1:0" and no elements follow.
            text += std::to_string(low) + ":" + std::to_string(rows);
            if (dims == 2) {
                SafeArrayGetUBound(array, 2, &columns);
                text += "x" + std::to_string(columns);
            }
            text += "]";
            const auto* elements = static_cast<const VARIANT*>(array->pvData);
            for (LONG r = 0; r < rows; ++r)
                for (LONG c = 0; c < columns; ++c) text += " " + Describe(elements[r + c * rows]);
            // A SAFEARRAY's first dimension varies fastest in memory, so element (r, c) lies at r
            // + c * rows. For [[1.5, nan, 3], [4, 5, -inf]] memory holds 1.5, 4, nan, 5, 3, -inf;
            // row 0 reads indexes 0, 2 and 4, and the text comes out row by row.
            return text;
        }
        // An unexpected type prints its number, so the failure message tells what arrived.
        default: return "vt " + std::to_string(value.vt);
    }
}

TEST_F(Numpy, ScalarsGoBackAsTheValuesTheyStandFor) {
    // Integers that fit 32 signed bits are expected as VT_I4 and larger ones as VT_DECIMAL, hence
    // 2**31. A VT_DATE counts days from 1899-12-30, and its fraction is the time of day even when
    // the day is negative: 06:00 on the day before is -1 with 0.25 beside it, written -1.25.
    const std::pair<OleStringView, std::string> cases[] = {
        {OLESTR("np.mean(np.array([1.0, 2.0]))"), "r8:1.500000"},
        {OLESTR("np.float32(0.5)"), "r8:0.500000"},
        {OLESTR("np.float16(-2)"), "r8:-2.000000"},
        {OLESTR("np.longdouble(0.25)"), "r8:0.250000"},
        {OLESTR("np.float64('nan')"), "r8:nan"},
        {OLESTR("np.int8(-5)"), "i4:-5"},
        {OLESTR("np.uint16(65535)"), "i4:65535"},
        {OLESTR("np.int64(2**31)"), "dec:2147483648/0"},
        {OLESTR("np.uint64(2**64 - 1)"), "dec:18446744073709551615/0"},
        {OLESTR("np.bool_(True)"), "bool:true"},
        {OLESTR("np.str_('x\u00e9')"), "'x\u00e9'"},
        {OLESTR("np.datetime64('1899-12-29T06:00')"), "date:-1.250000"},
        {OLESTR("np.datetime64('2023-03-15')"), "date:45000.000000"},
        {OLESTR("np.datetime64('2023-03-15T18:00:00.000000001')"), "date:45000.750000"},
        {OLESTR("np.datetime64('NaT')"), "empty"},
        // What has no host form stays an object.
        {OLESTR("np.complex128(1j)"), "object"},
        {OLESTR("np.timedelta64(1, 'D')"), "object"},
    };
    for (const auto& [python, host] : cases) {
        SCOPED_TRACE(Utf8(python));
        Var result;
        ASSERT_EQ(Eval(python, result), S_OK) << TakeErrorDescription();
        EXPECT_EQ(Describe(result), host);
    }
    Var result;
    // VT_DATE ends with the year 9999, so this is an error and not an object or an empty value.
    EXPECT_EQ(Eval(OLESTR("np.datetime64('12000-01-01')"), result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "Date is out of range while converting to variant.");
}

TEST_F(Numpy, ArraysOfEachDtypeKeepTheirShape) {
    // The slice with a step, the transpose and the '>i4' array have memory that is not plain rows
    // of native numbers, so a straight copy of the buffer would give wrong values. A nested array
    // is printed inline after its own bounds: "[1:2] i4:1 i4:2" inside the object array is a
    // single element.
    const std::pair<OleStringView, std::string> cases[] = {
        {OLESTR("np.array([[1.5, np.nan, 3.0], [4.0, 5.0, -np.inf]])"),
         "[1:2x3] r8:1.500000 r8:nan r8:3.000000 r8:4.000000 r8:5.000000 r8:-inf"},
        {OLESTR("np.arange(6, dtype=np.float32).reshape(3, 2)[::2]"), "[1:2x2] r8:0.000000 r8:1.000000 r8:4.000000 r8:5.000000"},
        {OLESTR("np.arange(6.0).reshape(2, 3).T"), "[1:3x2] r8:0.000000 r8:3.000000 r8:1.000000 r8:4.000000 r8:2.000000 r8:5.000000"},
        {OLESTR("np.array([True, False])"), "[1:2] bool:true bool:0"},
        {OLESTR("np.array([-128, 127], dtype=np.int8)"), "[1:2] i4:-128 i4:127"},
        {OLESTR("np.array([2**31, -2**31 - 1], dtype=np.int64)"), "[1:2] dec:2147483648/0 dec:-2147483649/0"},
        {OLESTR("np.array([2**64 - 1], dtype=np.uint64)"), "[1:1] dec:18446744073709551615/0"},
        {OLESTR("np.array([1, 2], dtype='>i4')"), "[1:2] i4:1 i4:2"},
        {OLESTR("np.array([0.5], dtype=np.float16)"), "[1:1] r8:0.500000"},
        {OLESTR("np.array(['a', 'bc'])"), "[1:2] 'a' 'bc'"},
        {OLESTR("np.array(['2023-03-15', 'NaT'], dtype='datetime64[D]')"), "[1:2] date:45000.000000 empty"},
        {OLESTR("np.array(['1899-12-29T06:00:00.000000001'], dtype='datetime64[ns]')"), "[1:1] date:-1.250000"},
        {OLESTR("np.array([[None, 'x'], [[1, 2], 2.5]], dtype=object)"), "[1:2x2] empty 'x' [1:2] i4:1 i4:2 r8:2.500000"},
        {OLESTR("np.zeros((0, 3))"), "[1:0x3]"},
        // Inside lists, and as numpy scalars inside lists.
        {OLESTR("[np.arange(2), np.float64(1.5), np.int32(7)]"), "[1:3] [1:2] i4:0 i4:1 r8:1.500000 i4:7"},
        // What has no host form stays an object: other dimensions and dtypes, subclasses.
        {OLESTR("np.zeros((1, 1, 1))"), "object"},
        {OLESTR("np.array(1.5)"), "object"},
        {OLESTR("np.array([1j])"), "object"},
        {OLESTR("np.ma.masked_array([1.0])"), "object"},
    };
    for (const auto& [python, host] : cases) {
        SCOPED_TRACE(Utf8(python));
        EXPECT_EQ(Describe(Converted(python)), host);
    }
    // Outside PyConvert and host arguments an ndarray stays an object.
    Var result;
    ASSERT_EQ(Eval(OLESTR("np.arange(3)"), result), S_OK);
    EXPECT_EQ(result.vt, VT_UNKNOWN);

    Var value;
    // The array's one element is the array itself, so following elements would never end. The
    // expected message names the cycle, not the depth of nesting.
    ASSERT_EQ(Exec(OLESTR("looped = np.empty(1, dtype=object); looped[0] = looped")), S_OK);
    ASSERT_EQ(Eval(OLESTR("looped"), value), S_OK);
    EXPECT_EQ(Quillmere().PyConvert(&value, &result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "Array contains itself while converting to safe array.");
    // The first day past VT_DATE's range, this time as an array element rather than a scalar.
    ASSERT_EQ(Eval(OLESTR("np.array(['10000-01-01'], dtype='datetime64[D]')"), value), S_OK);
    EXPECT_EQ(Quillmere().PyConvert(&value, &result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "Date is out of range while converting to variant.");
    // The last microsecond of 9999 stays in 9999, as a scalar and in an array.
    ASSERT_EQ(Eval(OLESTR("[np.datetime64('9999-12-31T23:59:59.999999'), np.array(['9999-12-31T23:59:59.999999'], "
                          "dtype='datetime64[us]')]"),
                   value),
              S_OK);
    ASSERT_EQ(Quillmere().PyConvert(&value, &result), S_OK) << TakeErrorDescription();
    Var back;
    ASSERT_EQ(Quillmere().PyConvert(&result, &back), S_OK) << TakeErrorDescription();
    SetGlobal(OLESTR("back"), back);
    // The microseconds are cut to 999000, not rounded: rounding .999999 up to the next millisecond
    // would carry into the year 10000, which VT_DATE cannot hold.
    EXPECT_EQ(EvalText(OLESTR("back")),
              "[datetime.datetime(9999, 12, 31, 23, 59, 59, 999000), [datetime.datetime(9999, 12, 31, 23, 59, 59, 999000)]]");
    ASSERT_EQ(Exec(OLESTR("del back")), S_OK);
}

// The whole size of the host array is checked before it is made, as for lists;
// broadcast views claim the elements without holding them.
TEST_F(Numpy, ArraysLargerThanAHostArrayHoldsAreRefusedBeforeTheyAreMade) {
    // The shapes are worked out in Python from the real VARIANT size. With 24 bytes, the first has
    // 178956971 elements, 8 bytes over 2**32; the second has one fewer, 16 bytes under, so that
    // only the descriptor takes it over. The third is 65536 by 2731, where neither dimension is
    // large but the product is.
    SetGlobal(OLESTR("variant_size"), Var::I4(static_cast<LONG>(sizeof(VARIANT))));
    for (OleStringView shape : {OLESTR("((2**32 + variant_size - 1) // variant_size,)"),
                                OLESTR("(2**32 // variant_size,)"),
                                OLESTR("(2**16, 2**16 // variant_size + 1)")}) {
        SCOPED_TRACE(Utf8(shape));
        // The starting value is a marker: its type must still be there after the refusal, which
        // shows that the output was not touched.
        Var value, result = Var::I4(7);
        ASSERT_EQ(Eval(OLESTR("np.broadcast_to(np.float64(0.5), ") + OleString(shape) + OLESTR(")"), value), S_OK)
            << TakeErrorDescription();
        EXPECT_EQ(Quillmere().PyConvert(&value, &result), DISP_E_EXCEPTION);
        EXPECT_EQ(TakeErrorDescription(), "ndarray is too large while converting to safe array.");
        EXPECT_EQ(result.vt, VT_I4);
    }
    ASSERT_EQ(Exec(OLESTR("del variant_size")), S_OK);
}

// Each dtype at its limits, with NaN and NaT, out to the host as a
// two-dimensional array and in again: the values the array's own tolist()
// gives (datetimes to the millisecond, which VT_DATE keeps).
TEST_F(Numpy, EveryDtypeComesBackAsItsValues) {
    // In same(), a value unequal to itself is NaN and must meet another NaN; the rest compares
    // with ==, so numeric types may differ if the values agree. The second row of limits() is the
    // first reversed, so mixed-up rows or columns show. The nanosecond array takes only the later
    // moments and a date in 1700, because datetime64[ns] spans roughly 1677 to 2262 and cannot
    // hold the years 100 and 9999.
    ASSERT_EQ(Exec(OLESTR("exec('''def same(a, b):\n")
                   OLESTR("    if isinstance(a, list): return isinstance(b, list) and len(a) == len(b) and all(map(same, a, b))\n")
                   OLESTR("    if a != a: return b != b\n")
                   OLESTR("    return a == b\n")
                   OLESTR("def limits(t):\n")
                   OLESTR("    info = np.iinfo(t) if np.issubdtype(t, np.integer) else np.finfo(t)\n")
                   OLESTR("    row = [info.min, info.max, 0, 1]\n")
                   OLESTR("    if np.issubdtype(t, np.floating): row[2:] = [np.nan, -np.inf]\n")
                   OLESTR("    return np.array([row, row[::-1]], dtype=t)\n")
                   OLESTR("moments = ['0100-01-01T00:00:00.001', '9999-12-31T23:59:59.999', 'NaT', '1899-12-29T06:00']\n")
                   OLESTR("arrays = [limits(t) for t in (np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32,\n")
                   OLESTR("                              np.int64, np.uint64, np.float16, np.float32, np.float64)]\n")
                   OLESTR("arrays.append(limits(np.float64).astype(np.longdouble))  # beyond a double's range it has no host form\n")
                   OLESTR("arrays += [np.array([[True, False], [False, True]]), np.array([['', 'x\\u00e9'], ['\\U0001F600', 'z']]),\n")
                   OLESTR("           np.array([moments], dtype='datetime64[ms]'), np.array([moments[2:] + ['1700-01-01T00:00:00.001']], dtype='datetime64[ns]'),\n")
                   OLESTR("           np.array([[1, 'a'], [None, 2.5]], dtype=object)]\n''')")),
              S_OK);
    Var count;
    ASSERT_EQ(Eval(OLESTR("len(arrays)"), count), S_OK);
    for (LONG i = 0; i < count.lVal; ++i) {
        const OleString array = OLESTR("arrays[") + Utf16(std::to_string(i)) + OLESTR("]");
        // Names the dtype in a failure message, as the index alone would say little.
        SCOPED_TRACE(EvalText(array + OLESTR(".dtype")));
        Var value, back;
        ASSERT_EQ(Eval(array, value), S_OK);
        ASSERT_EQ(Quillmere().PyConvert(&value, &back), S_OK) << TakeErrorDescription();
        ASSERT_EQ(back.vt, VT_ARRAY | VT_VARIANT);
        EXPECT_EQ(SafeArrayGetDim(back.parray), 2u);
        SetGlobal(OLESTR("back"), back);
        // tolist() on datetime64[ns] gives plain integers, so datetimes are first cast to
        // microseconds, for which it gives datetime objects, and None for NaT.
        EXPECT_EQ(EvalText(OLESTR("same(back, (lambda a: (a.astype('datetime64[us]') if a.dtype.kind == 'M' else a).tolist())(") +
                           array + OLESTR("))")),
                  "True")
            << EvalText(OLESTR("back"));
    }
}

TEST_F(Numpy, NeverImportedByTheLibrary) {
    // saved_numpy keeps the module usable while sys.modules no longer lists it, as if the macro
    // code had never imported numpy.
    ASSERT_EQ(Exec(OLESTR("saved_numpy = sys.modules.pop('numpy')")), S_OK);
    Var result;
    ASSERT_EQ(Eval(OLESTR("saved_numpy.float64(1.5)"), result), S_OK);
    // float64 derives from Python's float, yet stays an object while numpy is not listed.
    EXPECT_EQ(result.vt, VT_UNKNOWN);
    EXPECT_EQ(EvalText(OLESTR("'numpy' in sys.modules")), "False");
    // Restored for the tests that follow, whose SetUp would otherwise import numpy a second time.
    ASSERT_EQ(Exec(OLESTR("sys.modules['numpy'] = saved_numpy")), S_OK);
    ASSERT_EQ(Eval(OLESTR("saved_numpy.float64(1.5)"), result), S_OK);
    // The same expression now gives a number, so the earlier lookup without numpy was not
    // remembered.
    EXPECT_EQ(result.vt, VT_R8);
}

}  // namespace
