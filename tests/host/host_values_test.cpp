// Everyday host values through the loaded library: dates, currency, decimals,
// every integer width, null and error cells, by value, by reference and in
// arrays (of VARIANTs and typed), and the Python values that go back as them.
#include <gtest/gtest.h>

#include <vector>

#include <cmath>
#include <cstring>
#include <limits>

#include "library.h"
#include "platform/automation.h"

using namespace testing_support;

namespace {

// Run first in a process of its own (as CTest runs each test): datetime and
// decimal are imported when a value first needs them, even after macro code
// has replaced the module path with one that holds no standard library.
TEST(FirstValues, ConvertAfterTheModulePathWasReplaced) {
    // The set intersection prints as "set()" when none of the four modules is loaded. One of them
    // already present is enough to skip, because the conversions below would then have nothing
    // left to import.
    if (EvalText(OLESTR("__import__('sys').modules.keys() & {'datetime', 'decimal', '_datetime', '_decimal'}")) != "set()")
        GTEST_SKIP() << "datetime or decimal is imported in this process already";
    // The old list stays in a Python global, so the last statement of the test can put back the
    // same object.
    ASSERT_EQ(Exec(OLESTR("import sys; saved_path = sys.path; sys.path = ['/nowhere']")), S_OK);
    Var date;
    date.vt = VT_DATE;
    // The whole part names the day and the fraction counts forward from its midnight: day -1 is
    // 1899-12-29, and a quarter of a day after it is 06:00.
    date.date = -1.25;
    SetGlobal(OLESTR("first_date"), date);
    Var amount;
    amount.vt = VT_CY;
    // Currency is an integer count of ten-thousandths, so 125000 is 12.5000.
    amount.cyVal.int64 = 125000;
    SetGlobal(OLESTR("first_amount"), amount);
    // Reading sys.path in the same tuple shows that the conversions left the replaced path as it
    // was.
    EXPECT_EQ(EvalText(OLESTR("(repr(first_date), repr(first_amount), sys.path)")),
              "('datetime.datetime(1899, 12, 29, 6, 0)', \"Decimal('12.5000')\", ['/nowhere'])");
    ASSERT_EQ(Exec(OLESTR("sys.path = saved_path")), S_OK);
}

class HostValues : public testing::Test {
protected:
    // The expressions in the tests use these modules as plain global names. A failed import is
    // fatal here, so gtest does not go on to run the test body.
    void SetUp() override { ASSERT_EQ(Exec(OLESTR("import datetime, decimal, math, sys, quillmere")), S_OK); }
};

// The repr of what `value` becomes in Python, or the refusal's text.
std::string InPython(const VARIANT& value) {
    // Each call reuses the global name "converted". A refused value leaves whatever an earlier
    // call stored there, which is why the failure branch returns before the repr is read.
    Var key = Var::Text(OLESTR("converted"));
    // The casts are there because the export takes non-const pointers. The "refused: " prefix
    // added below keeps an error text from passing for a repr, and the case tables test for it.
    if (Quillmere().PySetItem(const_cast<Var*>(&MainDict()), &key, const_cast<VARIANT*>(&value)) != S_OK)
        return "refused: " + TakeErrorDescription();
    return EvalText(OLESTR("repr(converted)"));
}

// A value that owns nothing, its bytes as the type stores them.
struct Plain {
    VARTYPE vt;
    // DECIMAL is the largest type stored here. The alignment matters because ByReference hands out
    // this address as a pointer to the typed value, and the zero fill gives ByValue defined bytes
    // beyond a short value.
    alignas(8) unsigned char bytes[sizeof(DECIMAL)] = {};

    // T decides how many bytes are stored, so the caller must pass exactly the C++ type that the
    // tag implies, such as signed char for VT_I1. Nothing checks the pair; the assertion only
    // stops values too large for the buffer.
    template <class T>
    Plain(VARTYPE type, T value) : vt(type) {
        static_assert(sizeof(T) <= sizeof bytes);
        std::memcpy(bytes, &value, sizeof value);
    }
    VARIANT ByValue() const {
        VARIANT v;
        VariantInit(&v);
        // A DECIMAL lies over the start of the whole VARIANT, the tag included, while the other
        // types begin at the union member, where eight bytes cover every one of them used here.
        if (vt == VT_DECIMAL) {
            std::memcpy(&v.decVal, bytes, sizeof(DECIMAL));
        } else {
            std::memcpy(&v.llVal, bytes, sizeof v.llVal);
        }
        // The tag has to be written last: copying a DECIMAL overwrites the two bytes where vt
        // lives, so a tag set earlier would be lost.
        v.vt = vt;
        return v;
    }
    // The result points into this object and copies nothing, so the Plain must outlive the
    // VARIANT.
    VARIANT ByReference() const {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BYREF | vt;
        v.byref = const_cast<unsigned char*>(bytes);
        return v;
    }
    // A typed array (1 To 2) holding the value twice.
    Array Typed() const {
        Array array(vt, {{2, 1}});
        // The descriptor's element size gives both the stride and the length to copy, for example
        // 1 byte for VT_I1 and 16 for VT_DECIMAL.
        const UINT size = SafeArrayGetElemsize(array.get());
        // A raw byte copy is enough because the value owns nothing. A string or an interface
        // copied this way would end up with two owners.
        for (int i = 0; i < 2; ++i) std::memcpy(static_cast<unsigned char*>(array.get()->pvData) + i * size, bytes, size);
        return array;
    }
};

// The number is the 96-bit integer Hi32:Lo64 divided by ten to the power of scale, so (0, 12300,
// 4, true) is -1.2300. The scale is not checked, which lets a case build one of 29, beyond the
// limit of 28.
DECIMAL Decimal(ULONG hi, ULONGLONG lo, BYTE scale, bool negative) {
    DECIMAL value{};
    value.Hi32 = hi;
    value.Lo64 = lo;
    value.scale = scale;
    value.sign = negative ? 0x80 : 0;
    return value;
}

// The number and scale are valid here, so only the sign byte, which is neither 0 nor 0x80, can
// cause the refusal.
DECIMAL BadSign() {
    DECIMAL value = Decimal(0, 1, 0, false);
    value.sign = 1;
    return value;
}

// The argument is the raw scaled integer, not whole units: Currency(-1) is -0.0001.
CY Currency(LONGLONG amount) {
    CY value;
    value.int64 = amount;
    return value;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Each case takes four routes: by value, by reference, in an array of VARIANTs and in a typed
// array. All four must agree, so a new row needs just one expected text.
TEST_F(HostValues, EveryScalarByValueByReferenceAndInArrays) {
    const std::string dateRefused = "refused: Date is out of range while converting to Python object.";
    const std::string decimalRefused = "refused: Decimal is out of range while converting to Python object.";
    // Rounding to microseconds explains the date rows. The double just below 21976 is about 0.3
    // microseconds short of midnight and rounds up to the new day; the one just below 65536 is
    // about 0.6 short and rounds to 23:59:59.999999. The literal 2958465.9999999999 is already
    // 2958466.0 as a double, because doubles of that size lie 2^-31 apart, so it falls outside the
    // last valid day.
    const struct {
        Plain value;
        std::string python;
    } cases[] = {
        {{VT_I1, static_cast<signed char>(-128)}, "-128"},
        {{VT_I1, static_cast<signed char>(127)}, "127"},
        {{VT_UI1, static_cast<BYTE>(255)}, "255"},
        {{VT_I2, static_cast<SHORT>(-32768)}, "-32768"},
        {{VT_UI2, static_cast<USHORT>(65535)}, "65535"},
        {{VT_I4, std::numeric_limits<LONG>::min()}, "-2147483648"},
        {{VT_UI4, std::numeric_limits<ULONG>::max()}, "4294967295"},
        {{VT_INT, std::numeric_limits<INT>::min()}, "-2147483648"},
        {{VT_UINT, std::numeric_limits<UINT>::max()}, "4294967295"},
        {{VT_I8, std::numeric_limits<LONGLONG>::min()}, "-9223372036854775808"},
        {{VT_I8, std::numeric_limits<LONGLONG>::max()}, "9223372036854775807"},
        {{VT_UI8, std::numeric_limits<ULONGLONG>::max()}, "18446744073709551615"},
        {{VT_R4, 0.5f}, "0.5"},
        {{VT_BOOL, VARIANT_TRUE}, "True"},
        // Currency: exact, four places.
        {{VT_CY, Currency(std::numeric_limits<LONGLONG>::min())}, "Decimal('-922337203685477.5808')"},
        {{VT_CY, Currency(std::numeric_limits<LONGLONG>::max())}, "Decimal('922337203685477.5807')"},
        {{VT_CY, Currency(125000)}, "Decimal('12.5000')"},
        {{VT_CY, Currency(-1)}, "Decimal('-0.0001')"},
        {{VT_CY, Currency(0)}, "Decimal('0.0000')"},
        // Decimals: the whole 96 bits at scale 0 and 28, the sign, trailing zeros kept.
        {{VT_DECIMAL, Decimal(0xFFFFFFFF, ~0ULL, 0, false)}, "Decimal('79228162514264337593543950335')"},
        {{VT_DECIMAL, Decimal(0xFFFFFFFF, ~0ULL, 28, true)}, "Decimal('-7.9228162514264337593543950335')"},
        {{VT_DECIMAL, Decimal(0, 1, 28, false)}, "Decimal('1E-28')"},
        {{VT_DECIMAL, Decimal(0, 12300, 4, true)}, "Decimal('-1.2300')"},
        {{VT_DECIMAL, Decimal(0, 0, 2, true)}, "Decimal('-0.00')"},
        {{VT_DECIMAL, Decimal(0, 1, 29, false)}, decimalRefused},
        {{VT_DECIMAL, BadSign()}, decimalRefused},
        // Dates: the epoch, the fraction counting forward from a negative day,
        // the first and last valid days, and what lies beyond them.
        {{VT_DATE, 0.0}, "datetime.datetime(1899, 12, 30, 0, 0)"},
        {{VT_DATE, -1.25}, "datetime.datetime(1899, 12, 29, 6, 0)"},
        {{VT_DATE, -0.5}, "datetime.datetime(1899, 12, 30, 12, 0)"},
        {{VT_DATE, 45000.75}, "datetime.datetime(2023, 3, 15, 18, 0)"},
        {{VT_DATE, 2958465.99999}, "datetime.datetime(9999, 12, 31, 23, 59, 59, 136000)"},
        {{VT_DATE, 2958465.0}, "datetime.datetime(9999, 12, 31, 0, 0)"},
        {{VT_DATE, -657434.0}, "datetime.datetime(100, 1, 1, 0, 0)"},
        {{VT_DATE, -657434.5}, "datetime.datetime(100, 1, 1, 12, 0)"},
        {{VT_DATE, 1.0 / 86400e6 * 7}, "datetime.datetime(1899, 12, 30, 0, 0, 0, 7)"},
        // The days spreadsheets mostly hold, 1900-03-01 to 2079-06-04, and
        // both their ends: leap days (1900 has none), the last microsecond of
        // a day, and values a hair below a day that round up to it.
        {{VT_DATE, 60.0}, "datetime.datetime(1900, 2, 28, 0, 0)"},
        {{VT_DATE, std::nextafter(61.0, 0.0)}, "datetime.datetime(1900, 3, 1, 0, 0)"},
        {{VT_DATE, 61.0}, "datetime.datetime(1900, 3, 1, 0, 0)"},
        {{VT_DATE, 1521.0}, "datetime.datetime(1904, 2, 29, 0, 0)"},
        {{VT_DATE, 36585.5}, "datetime.datetime(2000, 2, 29, 12, 0)"},
        {{VT_DATE, std::nextafter(21975.0, 0.0)}, "datetime.datetime(1960, 2, 29, 0, 0)"},
        {{VT_DATE, std::nextafter(21976.0, 0.0)}, "datetime.datetime(1960, 3, 1, 0, 0)"},
        {{VT_DATE, 45351 + 86399999999 / 86400e6}, "datetime.datetime(2024, 2, 29, 23, 59, 59, 999999)"},
        {{VT_DATE, std::nextafter(65536.0, 0.0)}, "datetime.datetime(2079, 6, 4, 23, 59, 59, 999999)"},
        {{VT_DATE, 65536.0}, "datetime.datetime(2079, 6, 5, 0, 0)"},
        {{VT_DATE, 2958465.9999999999}, dateRefused},
        {{VT_DATE, 2958466.0}, dateRefused},
        {{VT_DATE, -657435.0}, dateRefused},
        {{VT_DATE, kNaN}, dateRefused},
        {{VT_DATE, kInfinity}, dateRefused},
        {{VT_DATE, -kInfinity}, dateRefused},
        // Error cells: #N/A, and the omitted mark where it is a value.
        {{VT_ERROR, static_cast<SCODE>(0x800A07FA)}, "HostError(0x800A07FA)"},
        {{VT_ERROR, DISP_E_PARAMNOTFOUND}, "HostError(0x80020004)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "vt " << c.value.vt << ": " << c.python);
        const bool refused = c.python.starts_with("refused");
        // One bad element refuses the whole array with the same text as the single value. A good
        // value appears twice, since both arrays hold two copies.
        const std::string inList = refused ? c.python : "[" + c.python + ", " + c.python + "]";
        EXPECT_EQ(InPython(c.value.ByValue()), c.python);
        EXPECT_EQ(InPython(c.value.ByReference()), c.python);
        const VARIANT element = c.value.ByValue();
        Array variants = VariantArray({&element, &element});
        EXPECT_EQ(InPython(variants.View()), inList);
        Array typed = c.value.Typed();
        VARIANT view;
        // This view only borrows the array. It is a bare VARIANT that nothing clears, so the
        // descriptor stays with `typed`.
        view.vt = VT_ARRAY | c.value.vt;
        view.parray = typed.get();
        EXPECT_EQ(InPython(view), inList);
        // The lock count must be back at zero after refused elements too, not only after a full
        // conversion.
        EXPECT_EQ(typed.Locks(), 0u);
    }
}

TEST_F(HostValues, NullIsNoneAndTheOmittedMarkKeepsItsMeaning) {
    Var null;
    null.vt = VT_NULL;
    EXPECT_EQ(InPython(null), "None");
    // In an optional argument of an export it is the default; as a value it is
    // a HostError that goes back as the same mark.
    Var missing = Var::Missing(), result;
    // Both optional arguments carry the omitted mark. The expression reads its globals, so getting
    // a bool back shows that the mark was taken as "use the default".
    ASSERT_EQ(Quillmere().PyEval(Bstr(OLESTR("len(globals()) > 0")), &missing, &missing, Bstr(OLESTR("")), &result), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    // Here the same mark is the value to convert, so it must survive the trip through Python with
    // its error code unchanged.
    ASSERT_EQ(Quillmere().PyConvert(&missing, &result), S_OK);
    EXPECT_EQ(result.vt, VT_ERROR);
    EXPECT_EQ(result.scode, DISP_E_PARAMNOTFOUND);
}

TEST_F(HostValues, TheQuillmereModuleIsBuiltIn) {
    EXPECT_EQ(EvalText(OLESTR("'quillmere' in sys.builtin_module_names")), "True");
    // Two dots mean a version of three parts; the numbers themselves are left open, so a new
    // version does not break the test.
    EXPECT_EQ(EvalText(OLESTR("quillmere.__version__.count('.')")), "2");
    EXPECT_EQ(EvalText(OLESTR("sorted(n for n in dir(quillmere) if not n.startswith('_'))")),
              "['ComError', 'HostError', 'use_environment']");
    // The code is kept as an unsigned 32-bit number whichever way it is given: -2146826246 plus
    // 2^32 is 2148141050, which is 0x800A07FA.
    EXPECT_EQ(EvalText(OLESTR("(quillmere.HostError(0x800A07FA), quillmere.HostError(-2146826246).code)")),
              "(HostError(0x800A07FA), 2148141050)");
    // Python chains the comparisons, so this checks that 7 equals 7 and also that 7 differs from
    // 8.
    EXPECT_EQ(EvalText(OLESTR("quillmere.HostError(7) == quillmere.HostError(7) != quillmere.HostError(8)")), "True");
    // A set collapses the two objects only if equal ones also hash alike.
    EXPECT_EQ(EvalText(OLESTR("len({quillmere.HostError(7), quillmere.HostError(7)})")), "1");
    EXPECT_EQ(EvalText(OLESTR("quillmere.HostError(7) == 7")), "False");
    EXPECT_EQ(EvalText(OLESTR("__import__('copy').deepcopy([quillmere.HostError(7)])")), "[HostError(0x00000007)]");
    Var result;
    // 2**32 is the first positive value that no longer fits in 32 bits.
    EXPECT_EQ(Eval(OLESTR("quillmere.HostError(2**32)"), result), DISP_E_EXCEPTION);
    // Only the start is compared, because more text follows the message after the line break.
    EXPECT_TRUE(TakeErrorDescription().starts_with("ValueError: HostError code must fit in 32 bits.\n"));
    EXPECT_EQ(Eval(OLESTR("quillmere.HostError('#N/A')"), result), DISP_E_EXCEPTION);
    EXPECT_NE(TakeErrorDescription().find("must be int"), std::string::npos);
    // A replaced sys.path does not hide it.
    ASSERT_EQ(Exec(OLESTR("saved_path = sys.path; sys.path = []; del sys.modules['quillmere']")), S_OK);
    // With the entry gone from sys.modules this has to be a fresh import, and with sys.path empty
    // no directory can supply it.
    EXPECT_EQ(EvalText(OLESTR("__import__('quillmere').HostError(1)")), "HostError(0x00000001)");
    // Later tests in the same process import from the standard library, so the path has to be put
    // back.
    ASSERT_EQ(Exec(OLESTR("sys.path = saved_path")), S_OK);
}

// What a Python expression gives the host.
Var FromPython(OleStringView expression) {
    Var result;
    // The check is not fatal, so after a failure the caller gets `result` as it stands. The
    // description is taken only on failure, since gtest evaluates the streamed part only then.
    EXPECT_EQ(Eval(expression, result), S_OK) << TakeErrorDescription();
    return result;
}

TEST_F(HostValues, PythonValuesGoBackAsDatesDecimalsAndErrors) {
    struct Expected {
        VARTYPE vt;
        // Unused, and zero, when a decimal is expected; `decimal` is likewise left zeroed for
        // dates and doubles.
        double number;  // the date or double
        DECIMAL decimal;
    };
    const auto date = [](double d) { return Expected{VT_DATE, d, {}}; };
    const auto dec = [](ULONG hi, ULONGLONG lo, BYTE scale, bool negative) {
        return Expected{VT_DECIMAL, 0, Decimal(hi, lo, scale, negative)};
    };
    const auto real = [](double d) { return Expected{VT_R8, d, {}}; };
    // In these rows 0x204FCE5E3E25026110000000 is 10^28. 1 + 5E-29 lies halfway between 10^28 and
    // 10^28 + 1 at scale 28 and goes to the even 10^28, while 1 + 15E-29 goes up to 10^28 + 2. The
    // row of nines rounds to 10, which at scale 28 would need 10^29, more than 96 bits hold, so it
    // comes out as 10^28 at scale 27. The datetime with a time zone keeps its clock time and loses
    // its offset.
    const struct {
        OleStringView python;
        Expected host;
    } cases[] = {
        {OLESTR("datetime.datetime(1899, 12, 30)"), date(0)},
        {OLESTR("datetime.datetime(1899, 12, 29, 6)"), date(-1.25)},
        {OLESTR("datetime.date(2023, 3, 15)"), date(45000)},
        {OLESTR("datetime.datetime(2023, 3, 15, 18, tzinfo=datetime.timezone(datetime.timedelta(hours=5)))"),
         date(45000.75)},
        {OLESTR("datetime.datetime(100, 1, 1)"), date(-657434)},
        {OLESTR("datetime.datetime(9999, 12, 31)"), date(2958465)},
        {OLESTR("decimal.Decimal('12.50')"), dec(0, 1250, 2, false)},
        {OLESTR("decimal.Decimal('-79228162514264337593543950335')"), dec(0xFFFFFFFF, ~0ULL, 0, true)},
        {OLESTR("decimal.Decimal('7.9228162514264337593543950335')"), dec(0xFFFFFFFF, ~0ULL, 28, false)},
        // Rounded half to even to 28 places, or to what the magnitude leaves room for.
        {OLESTR("decimal.Decimal('1.00000000000000000000000000005')"), dec(0x204FCE5E, 0x3E25026110000000ULL, 28, false)},
        {OLESTR("decimal.Decimal('1.00000000000000000000000000015')"), dec(0x204FCE5E, 0x3E25026110000002ULL, 28, false)},
        {OLESTR("decimal.Decimal('9.99999999999999999999999999999')"), dec(0x204FCE5E, 0x3E25026110000000ULL, 27, false)},
        {OLESTR("decimal.Decimal('-1E-40')"), dec(0, 0, 28, true)},
        {OLESTR("decimal.Decimal('1E+28')"), dec(0x204FCE5E, 0x3E25026110000000ULL, 0, false)},
        {OLESTR("decimal.Decimal('79228162514264337593543950336')"), real(79228162514264337593543950336.0)},
        {OLESTR("decimal.Decimal('-Infinity')"), real(-kInfinity)},
        {OLESTR("decimal.Decimal('NaN')"), real(kNaN)},
        {OLESTR("decimal.Decimal('sNaN')"), real(kNaN)},
        // ints beyond 32 bits, to the limits of 96.
        {OLESTR("2**31"), dec(0, 0x80000000ULL, 0, false)},
        {OLESTR("-2**31 - 1"), dec(0, 0x80000001ULL, 0, true)},
        {OLESTR("-2**63"), dec(0, 0x8000000000000000ULL, 0, true)},
        {OLESTR("2**96 - 1"), dec(0xFFFFFFFF, ~0ULL, 0, false)},
        {OLESTR("-(2**96 - 1)"), dec(0xFFFFFFFF, ~0ULL, 0, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.python));
        Var result = FromPython(c.python);
        // This one is fatal because the checks below read the union member that the tag selects;
        // with another tag they would compare unrelated bytes.
        ASSERT_EQ(result.vt, c.host.vt);
        if (c.host.vt == VT_DECIMAL) {
            EXPECT_EQ(result.decVal.Hi32, c.host.decimal.Hi32);
            EXPECT_EQ(result.decVal.Lo64, c.host.decimal.Lo64);
            EXPECT_EQ(result.decVal.scale, c.host.decimal.scale);
            EXPECT_EQ(result.decVal.sign, c.host.decimal.sign);
        } else if (std::isnan(c.host.number)) {
            // NaN compares unequal even to itself, so an equality check could not pass here.
            EXPECT_TRUE(std::isnan(result.dblVal));
        } else {
            // This serves dates as well as doubles: both are 8-byte doubles in the same place in
            // the union.
            EXPECT_EQ(result.dblVal, c.host.number);
        }
    }
    Var error = FromPython(OLESTR("quillmere.HostError(0x800A07FA)"));
    EXPECT_EQ(error.vt, VT_ERROR);
    // SCODE is signed, so the code is compared as unsigned to match the hexadecimal form.
    EXPECT_EQ(static_cast<std::uint32_t>(error.scode), 0x800A07FAu);
    // 2**96 is the first int that 96 bits cannot hold. It goes out as an object, whereas a Decimal
    // of that size goes out as a double.
    EXPECT_EQ(FromPython(OLESTR("2**96")).vt, VT_UNKNOWN);
    // -2**31 is the lowest value a VT_I4 holds; one less is already a decimal in the table above.
    EXPECT_EQ(FromPython(OLESTR("-2**31")).vt, VT_I4);
    // What stays an object: subclasses, times of day, durations.
    for (OleStringView python :
         {OLESTR("type('D', (decimal.Decimal,), {})('1')"), OLESTR("datetime.time(12)"), OLESTR("datetime.timedelta(1)"),
          OLESTR("type('T', (datetime.datetime,), {})(2020, 1, 1)")}) {
        SCOPED_TRACE(Utf8(python));
        EXPECT_EQ(FromPython(python).vt, VT_UNKNOWN);
    }
    Var result;
    // Python accepts the year 99, so the expression itself succeeds. The failure comes from
    // converting its result, one day before the first date the host can name.
    EXPECT_EQ(Eval(OLESTR("datetime.datetime(99, 12, 31)"), result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(), "Date is out of range while converting to variant.");
    // A failed call must leave the result empty rather than half filled.
    EXPECT_EQ(result.vt, VT_EMPTY);
}

// Every whole-millisecond datetime over the OLE years comes back as itself:
// out to the host as VT_DATE and in again, through PyConvert.
TEST_F(HostValues, DatetimesWithMillisecondsRoundTrip) {
    // The lines are wrapped in one exec call, so the whole script is a single statement. The fixed
    // seed gives the same moments on every run. The fixed moments cover both ends of the range,
    // one millisecond either side of the epoch and a day beyond 65536.
    ASSERT_EQ(Exec(OLESTR("exec('''import random\n")
                   OLESTR("rng = random.Random(15)\n")
                   OLESTR("first, last = datetime.datetime(100, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59, 999000)\n")
                   OLESTR("span = int((last - first).total_seconds() * 1000)\n")
                   OLESTR("moments = [first, last, datetime.datetime(1899, 12, 29, 23, 59, 59, 999000),\n")
                   OLESTR("           datetime.datetime(1899, 12, 30, 0, 0, 0, 1000), datetime.datetime(2079, 6, 6, 12, 0, 0, 1000)]\n")
                   OLESTR("moments += [first + datetime.timedelta(milliseconds=rng.randrange(span)) for _ in range(20000)]\n")
                   OLESTR("moments += [datetime.datetime(y, 1, 1, 0, 0, 0, 999000) for y in range(100, 10000, 7)]\n''')")),
              S_OK);
    Var moments, array;
    ASSERT_EQ(Eval(OLESTR("moments"), moments), S_OK);
    // This is the outward half: the list becomes an array of VARIANTs, one date in each. SetGlobal
    // below is the inward half.
    ASSERT_EQ(Quillmere().PyConvert(&moments, &array), S_OK) << TakeErrorDescription();
    ASSERT_EQ(array.vt, VT_ARRAY | VT_VARIANT);
    SetGlobal(OLESTR("returned"), array);
    // Only the first three mismatches are shown, to keep a failure readable among more than 21,000
    // moments.
    EXPECT_EQ(EvalText(OLESTR("[(a, b) for a, b in zip(moments, returned) if a != b][:3]")), "[]");
    // zip stops at the shorter list, so without this check lost elements at the end would go
    // unnoticed.
    EXPECT_EQ(EvalText(OLESTR("len(returned) == len(moments)")), "True");
}

// The last half millisecond of 9999 would round into year 10000, which no host
// date names: it goes out as the last millisecond, and comes back as that.
TEST_F(HostValues, TheLastMomentsOf9999StayIn9999) {
    // 999999 and 999500 microseconds would both round to a full second, while 999000 is already a
    // whole millisecond and must not change.
    ASSERT_EQ(Exec(OLESTR("ends = [datetime.datetime(9999, 12, 31, 23, 59, 59, us) for us in (999999, 999500, 999000)]")),
              S_OK);
    Var ends, array;
    ASSERT_EQ(Eval(OLESTR("ends"), ends), S_OK);
    ASSERT_EQ(Quillmere().PyConvert(&ends, &array), S_OK) << TakeErrorDescription();
    ASSERT_EQ(array.vt, VT_ARRAY | VT_VARIANT);
    const auto* dates = static_cast<const VARIANT*>(array.parray->pvData);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dates[i].vt, VT_DATE);
        // 2958466.0 would be the first day of year 10000, so each date must stay below it,
        // whatever fraction it carries.
        EXPECT_LT(dates[i].date, 2958466.0);
    }
    SetGlobal(OLESTR("returned"), array);
    EXPECT_EQ(EvalText(OLESTR("returned == [datetime.datetime(9999, 12, 31, 23, 59, 59, 999000)] * 3")), "True");
    ASSERT_EQ(Exec(OLESTR("del ends, returned")), S_OK);
}

TEST_F(HostValues, TypedArraysInEveryShape) {
    // A 2 x 3 array of doubles gives rows; a reference to it the same; PyTuple
    // and PyDict take typed arrays too.
    Array grid(VT_R8, {{2, 1}, {3, 1}});
    double* cells = static_cast<double*>(grid.get()->pvData);
    // The left index varies fastest in memory, so 0.5 and 1.5 form the first column and the first
    // row reads 0.5, 2.5, 4.5.
    for (int i = 0; i < 6; ++i) cells[i] = i + 0.5;  // column-major
    VARIANT view;
    view.vt = VT_ARRAY | VT_R8;
    view.parray = grid.get();
    EXPECT_EQ(InPython(view), "[[0.5, 2.5, 4.5], [1.5, 3.5, 5.5]]");
    // A by-reference array holds the address of a SAFEARRAY pointer, so a named pointer has to
    // exist while the VARIANT is in use.
    SAFEARRAY* pointer = grid.get();
    VARIANT reference;
    reference.vt = VT_BYREF | VT_ARRAY | VT_R8;
    reference.pparray = &pointer;
    EXPECT_EQ(InPython(reference), "[[0.5, 2.5, 4.5], [1.5, 3.5, 5.5]]");

    Array doubles(VT_R8, {{3, 1}});
    for (int i = 0; i < 3; ++i) static_cast<double*>(doubles.get()->pvData)[i] = -i - 0.25;
    Var tuple;
    ASSERT_EQ(Quillmere().PyTuple(doubles.address(), &tuple), S_OK) << TakeErrorDescription();
    SetGlobal(OLESTR("args"), tuple);
    EXPECT_EQ(EvalText(OLESTR("args")), "(-0.25, -1.25, -2.25)");
    Var absolute, missing = Var::Missing();
    // The tuple supplies the positional arguments, so this is max(-0.25, -1.25, -2.25), which
    // gives -0.25.
    ASSERT_EQ(Quillmere().PyBuiltin(Bstr(OLESTR("max")), &tuple, &missing, &absolute), S_OK);
    EXPECT_EQ(absolute.dblVal, -0.25);

    Array texts(VT_BSTR, {{4, 1}});
    const OLECHAR* words[] = {OLESTR("a"), OLESTR("1"), OLESTR("b"), OLESTR("2")};
    for (LONG i = 0; i < 4; ++i) {
        // The index counts from the array's lower bound, which is 1, not from zero.
        LONG index = i + 1;
        Bstr word(words[i]);
        // SafeArrayPutElement stores its own copy of the string, so `word` can free its text at
        // the end of each pass.
        SafeArrayPutElement(texts.get(), &index, static_cast<BSTR>(word));
    }
    Var dict;
    // A one-dimensional array is read as alternating keys and values, so the four texts make two
    // entries.
    ASSERT_EQ(Quillmere().PyDict(texts.address(), &dict), S_OK) << TakeErrorDescription();
    SetGlobal(OLESTR("pairs"), dict);
    EXPECT_EQ(EvalText(OLESTR("pairs")), "{'a': '1', 'b': '2'}");
}

TEST_F(HostValues, TypedArraysThatContradictThemselvesAreRefused) {
    Array doubles(VT_R8, {{2, 1}});
    Var result;
    // Tagged as one type, holding another.
    VARIANT tagged;
    // The descriptor still says VT_R8. Believing the tag would read 8-byte doubles as 4-byte
    // integers.
    tagged.vt = VT_ARRAY | VT_I4;
    tagged.parray = doubles.get();
    EXPECT_EQ(InPython(tagged),
              "refused: Array descriptor does not match its element type while converting to Python list.");
    // An element size that is not the type's, and features that say the
    // elements own strings.
    doubles.get()->cbElements = 4;
    EXPECT_EQ(Quillmere().PyTuple(doubles.address(), &result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(),
              "Array descriptor does not match its element type while converting to Python tuple.");
    // The true size goes back before the next fault is planted, so each refusal has a single
    // cause.
    doubles.get()->cbElements = 8;
    doubles.get()->fFeatures |= FADF_BSTR;
    EXPECT_EQ(Quillmere().PyDict(doubles.address(), &result), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription(),
              "Array descriptor does not match its element type while converting to Python dictionary.");
    // The flag must be off before the array is freed, since freeing goes by these features and
    // would treat the doubles as string pointers.
    doubles.get()->fFeatures &= static_cast<USHORT>(~FADF_BSTR);
    EXPECT_EQ(doubles.Locks(), 0u);

    // Records, and arrays of three dimensions, stay refused.
    Array cube(VT_R8, {{1, 1}, {1, 1}, {1, 1}});
    // The cube holds one valid element, so the number of dimensions is the only thing to refuse.
    VARIANT cubeView;
    cubeView.vt = VT_ARRAY | VT_R8;
    cubeView.parray = cube.get();
    EXPECT_EQ(InPython(cubeView), "refused: Array is not one or two-dimensional while converting to Python list.");
    Var record;
    record.vt = VT_RECORD;
    EXPECT_EQ(InPython(record), "refused: Cannot convert variant to Python object.");
    // The tag was set without any record data behind it, so it is reset before `record` goes out
    // of scope and cleanup looks for that data.
    record.vt = VT_EMPTY;
}

// A descriptor whose bounds were set but whose data block was never made: every
// conversion that would read its elements refuses it; with no elements it is
// simply empty.
TEST_F(HostValues, ArraysWithBoundsButNoDataAreRefused) {
    struct Case {
        VARTYPE vt;
        // {0, 2} therefore means two rows of no columns, which gives "[[], []]", while {2, 3}
        // means three rows of two.
        std::vector<ULONG> counts;  // right-most dimension first, as the descriptor keeps them
        const char* listResult;
    };
    // The table rows share this very pointer. The loop compares pointers to tell refused cases
    // apart, so a row with its own copy of the text would skip the further checks.
    const char* const refused = "refused: Array descriptor has bounds but no data while converting to Python list.";
    const Case cases[] = {
        {VT_VARIANT, {4}, refused},
        {VT_VARIANT, {2, 3}, refused},
        {VT_R8, {4}, refused},
        {VT_VARIANT, {0}, "[]"},
        {VT_VARIANT, {0, 2}, "[[], []]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vt << " x" << c.counts.size());
        SAFEARRAY* bare = nullptr;
        ASSERT_EQ(SafeArrayAllocDescriptorEx(c.vt, static_cast<UINT>(c.counts.size()), &bare), S_OK);
        // Only the bounds are filled in, each with lower bound 1; no call here allocates the data
        // block.
        for (size_t i = 0; i < c.counts.size(); ++i) bare->rgsabound[i] = {c.counts[i], 1};
        // What the elements own, as an array made whole would say.
        if (c.vt == VT_VARIANT) bare->fFeatures |= FADF_VARIANT;
        // The test depends on this: with a data block present, the refusals below would not be
        // about missing data.
        ASSERT_EQ(bare->pvData, nullptr);
        VARIANT view;
        view.vt = VT_ARRAY | c.vt;
        view.parray = bare;
        EXPECT_EQ(InPython(view), c.listResult);
        Var result;
        if (c.listResult == refused) {
            EXPECT_EQ(Quillmere().PyConvert(&view, &result), DISP_E_EXCEPTION);
            // Adding 9 skips the "refused: " prefix, leaving the text as the library gives it.
            EXPECT_EQ(TakeErrorDescription(), refused + 9);
            // A fresh dictionary and an integer key take the value through PySetItem without
            // touching the main globals.
            Var dict, key = Var::I4(1);
            ASSERT_EQ(Eval(OLESTR("{}"), dict), S_OK);
            EXPECT_EQ(Quillmere().PySetItem(&dict, &key, &view), DISP_E_EXCEPTION);
            EXPECT_EQ(TakeErrorDescription(), refused + 9);
            if (c.counts.size() == 1) {
                EXPECT_EQ(Quillmere().PyTuple(&bare, &result), DISP_E_EXCEPTION);
                EXPECT_EQ(TakeErrorDescription(),
                          "Array descriptor has bounds but no data while converting to Python tuple.");
            }
            EXPECT_EQ(Quillmere().PyDict(&bare, &result), DISP_E_EXCEPTION);
            EXPECT_EQ(TakeErrorDescription(),
                      "Array descriptor has bounds but no data while converting to Python dictionary.");
        }
        // Nothing was left locked.
        EXPECT_EQ(bare->cLocks, 0u);
        // Only the descriptor is destroyed, as there is no data block to free. The call would fail
        // on an array that is still locked, so its result is checked too.
        EXPECT_EQ(SafeArrayDestroyDescriptor(bare), S_OK);
    }
}

}  // namespace

namespace {

// A host cell: its Value holds whatever was put there; Echo returns its argument.
class HostObjectValues : public HostValues {
protected:
    void SetUp() override {
        HostValues::SetUp();
        // The property's get and put share member id 1 and differ only in the kind of call. Echo
        // has id 2 and takes one argument.
        const automation::Interface cell{GUID{0x51000015, 0x15, 0x15, {1, 5, 1, 5, 1, 5, 1, 5}},
                                         OLESTR("Cell"),
                                         {
                                             {OLESTR("Value"), 1, INVOKE_PROPERTYGET},
                                             {OLESTR("Value"), 1, INVOKE_PROPERTYPUT, 1},
                                             {OLESTR("Echo"), 2, INVOKE_FUNC, 1},
                                         }};
        // The handlers are matched by the same ids and call kinds as the description above, so the
        // two lists must change together. They capture `this`, so the cell must not be called once
        // the fixture is gone.
        cell_ = automation::DispatchObject::Create(
            automation::MakeTypeInfo(OLESTR("Demo"), cell),
            {
                {1, DISPATCH_PROPERTYGET, [this](const automation::InvokeCall& call) { return call.Return(held_.get()); }},
                {1, DISPATCH_PROPERTYPUT,
                 [this](const automation::InvokeCall& call) {
                     held_ = automation::Variant(*call.PutValue());
                     return S_OK;
                 }},
                {2, DISPATCH_METHOD,
                 [this](const automation::InvokeCall& call) {
                     // Keeping the argument lets a test see which VARIANT type arrived, which the
                     // text of the returned value does not always tell.
                     echoed_ = automation::Variant(*call.Arg(0));
                     return call.Return(echoed_.get());
                 }},
            });
        Var value;
        value.vt = VT_DISPATCH;
        value.pdispVal = cell_.get();
        // The Var gets a reference of its own to give up, so `cell_` still holds one after `value`
        // is gone.
        cell_->AddRef();
        SetGlobal(OLESTR("cell"), value);
    }
    void TearDown() override {
        // A statement that displays nothing: the display hook would keep the value.
        ASSERT_EQ(Exec(OLESTR("for name in ('cell', 'objects', 'converted'):\n    if name in globals(): del globals()[name]\n\n")), S_OK);
        // Once the Python names are deleted, the fixture's own reference must be the only one
        // left. A higher count means that something still holds the cell.
        EXPECT_EQ(cell_->References(), 1u);
    }

    InterfacePtr<automation::DispatchObject> cell_;
    // Tests also assign `held_` directly, which makes the property return host types that Python
    // itself would not send, such as currency.
    automation::Variant held_, echoed_;
};

TEST_F(HostObjectValues, PropertyValuesArgumentsAndResultsConvertBothWays) {
    // Python to the host as property values and arguments, and back as results.
    ASSERT_EQ(Exec(OLESTR("cell.Value = datetime.datetime(1899, 12, 29, 6)")), S_OK);
    // The property handler stored what it was given, so this sees the value in the host's form
    // before Python reads it back.
    EXPECT_EQ(held_->vt, VT_DATE);
    EXPECT_EQ(held_->date, -1.25);
    EXPECT_EQ(EvalText(OLESTR("repr(cell.Value)")), "datetime.datetime(1899, 12, 29, 6, 0)");
    EXPECT_EQ(EvalText(OLESTR("repr(cell.Echo(decimal.Decimal('-12.3400')))")), "Decimal('-12.3400')");
    EXPECT_EQ(echoed_->vt, VT_DECIMAL);
    EXPECT_EQ(EvalText(OLESTR("cell.Echo(quillmere.HostError(0x800A07FA))")), "HostError(0x800A07FA)");
    EXPECT_EQ(echoed_->vt, VT_ERROR);
    EXPECT_EQ(EvalText(OLESTR("cell.Echo(2**40)")), "1099511627776");
    // 2**40 does not fit in 32 bits, so the int travels as a decimal.
    EXPECT_EQ(echoed_->vt, VT_DECIMAL);

    // Host values the object gives as its property: a currency amount, an
    // error cell, a typed array of doubles.
    Plain amount(VT_CY, Currency(-1));
    held_ = automation::Variant(amount.ByValue());
    EXPECT_EQ(EvalText(OLESTR("repr(cell.Value)")), "Decimal('-0.0001')");
    Plain notAvailable(VT_ERROR, static_cast<SCODE>(0x800A07FA));
    held_ = automation::Variant(notAvailable.ByValue());
    EXPECT_EQ(EvalText(OLESTR("cell.Value == quillmere.HostError(0x800A07FA)")), "True");
    Array doubles(VT_R8, {{2, 1}, {2, 1}});
    // Column-major again: 0 and 1 are the first column, so the rows are 0, 2 and 1, 3.
    for (int i = 0; i < 4; ++i) static_cast<double*>(doubles.get()->pvData)[i] = i;
    VARIANT view;
    view.vt = VT_ARRAY | VT_R8;
    view.parray = doubles.get();
    held_ = automation::Variant(view);
    EXPECT_EQ(EvalText(OLESTR("cell.Value")), "[[0.0, 2.0], [1.0, 3.0]]");

    // Typed arrays of objects: host objects, and Python objects handed out before.
    Array objects(VT_DISPATCH, {{1, 1}});
    LONG first = 1;
    // The array takes its own reference to the object and gives it up when it is destroyed, so the
    // count checked in TearDown still works out.
    SafeArrayPutElement(objects.get(), &first, static_cast<IDispatch*>(cell_.get()));
    VARIANT objectsView;
    objectsView.vt = VT_ARRAY | VT_DISPATCH;
    objectsView.parray = objects.get();
    SetGlobal(OLESTR("objects"), objectsView);
    // The same type as `cell` shows that the element became an ordinary host object, and the Echo
    // call shows that it works.
    EXPECT_EQ(EvalText(OLESTR("(type(objects[0]) is type(cell), objects[0].Echo(3))")), "(True, 3)");
    Var wrapper;
    // Without call parentheses the expression yields the method itself, a Python object, which the
    // host receives as VT_UNKNOWN.
    ASSERT_EQ(Eval(OLESTR("cell.Echo"), wrapper), S_OK);
    ASSERT_EQ(wrapper.vt, VT_UNKNOWN);
    Array unknowns(VT_UNKNOWN, {{1, 1}});
    SafeArrayPutElement(unknowns.get(), &first, wrapper.punkVal);
    Var tuple;
    ASSERT_EQ(Quillmere().PyTuple(unknowns.address(), &tuple), S_OK) << TakeErrorDescription();
    // Storing the tuple under "objects" replaces the earlier list, and TearDown deletes that name,
    // so neither keeps the cell alive.
    SetGlobal(OLESTR("objects"), tuple);
    // The element is callable again and reaches Echo, so the object handed out earlier came back
    // usable from Python.
    EXPECT_EQ(EvalText(OLESTR("objects[0](4)")), "4");
}

}  // namespace
