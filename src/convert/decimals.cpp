/*
 * Turns currency and decimal values into Python Decimals by way of exact decimal text, and takes
 * Decimals and ints back by splitting them into a sign, a 96-bit magnitude and a scale. Going
 * back, a Decimal's digits are rounded as text and only then packed into a Magnitude, so no binary
 * fraction comes in unless the value ends up as VT_R8. StoreDecimal is where each VT_DECIMAL is
 * written. The one shared state is the cached Decimal type, fetched on first need.
 */
#include "convert/decimals.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "convert/standard_modules.h"
#include "errors/exception.h"

namespace quillmere {

namespace {

// The most digits a 96-bit magnitude can have (2**96 - 1 has 29).
constexpr size_t kMaxDigits = 29;
constexpr unsigned kMaxScale = 28;
constexpr BYTE kNegative = 0x80;

// A reference kept once obtained. While it is null, IsDecimal goes by type names.
PyObject* decimalType = nullptr;

PyObject* DecimalType() {
    if (!decimalType) {
        PyObjectRef module = ImportStandardModule("decimal");
        decimalType = Check(PyObject_GetAttrString(module.get(), "Decimal"));
    }
    return decimalType;
}

// A 96-bit magnitude as three 32-bit words, most significant first, so that
// it is worked on the same way wherever there is no 128-bit integer.
struct Magnitude {
    std::uint32_t words[3] = {};

    // Takes the magnitude alone; sign and scale stay with the caller.
    static Magnitude Of(const DECIMAL& value) {
        return {{value.Hi32, static_cast<std::uint32_t>(value.Lo64 >> 32), static_cast<std::uint32_t>(value.Lo64)}};
    }
    bool IsZero() const { return !words[0] && !words[1] && !words[2]; }
    // Divides in place, returning the remainder.
    std::uint32_t DivideBy(std::uint32_t divisor) {
        std::uint64_t remainder = 0;
        for (std::uint32_t& word : words) {
            // The remainder is below the divisor, so this quotient fits 32 bits and the cast loses
            // nothing.
            const std::uint64_t part = (remainder << 32) | word;
            word = static_cast<std::uint32_t>(part / divisor);
            remainder = part % divisor;
        }
        return static_cast<std::uint32_t>(remainder);
    }
    // Multiplies by ten and adds `digit`; false when the result needs more than 96 bits.
    bool Push(unsigned digit) {
        std::uint64_t carry = digit;
        for (int i = 2; i >= 0; --i) {
            // The carry never exceeds 9, so the sum fits 64 bits easily. After a false result the
            // words hold a wrapped value and must not be used.
            const std::uint64_t part = std::uint64_t{words[i]} * 10 + carry;
            words[i] = static_cast<std::uint32_t>(part);
            carry = part >> 32;
        }
        return carry == 0;
    }
    // Peels off nine decimal digits at a time, lowest group first, each padded to nine. 1000000005
    // gives 000000005, then 000000001 in front of it, and the leading zeros are cut at the end.
    std::string Digits() const {
        Magnitude rest = *this;
        std::string digits;
        do {
            std::uint32_t group = rest.DivideBy(1000000000);
            for (int i = 0; i < 9; ++i, group /= 10) digits.insert(digits.begin(), static_cast<char>('0' + group % 10));
        } while (!rest.IsZero());
        const size_t first = digits.find_first_not_of('0');
        return first == std::string::npos ? "0" : digits.substr(first);
    }
};

// Decimal's constructor keeps every digit of a string, whatever the precision of the current
// context.
PyObject* DecimalFromText(const std::string& text) {
    PyObjectRef string(Check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))));
    return Check(PyObject_CallOneArg(DecimalType(), string.get()));
}

// Digits with `scale` of them after a decimal point: ("5", 3) is "0.005".
std::string WithScale(std::string digits, unsigned scale) {
    if (scale == 0) return digits;
    // Leaves at least one digit before the point: "125" with scale 3 is padded to "0125" and
    // becomes "0.125".
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    digits.insert(digits.size() - scale, 1, '.');
    return digits;
}

// The digits with the last `drop` of them removed, rounded half to even.
std::string RoundOff(const std::string& digits, size_t drop) {
    if (drop == 0) return digits;
    // Here the value is under a tenth of the last unit kept: "9" with two dropped is 0.09. When
    // drop equals the length, the value can still round up to 1, so that case goes on with nothing
    // kept.
    if (drop > digits.size()) return "0";
    std::string kept = digits.substr(0, digits.size() - drop);
    const char first = digits[digits.size() - drop];
    const bool restNonZero = digits.find_first_not_of('0', digits.size() - drop + 1) != std::string::npos;
    const bool lastOdd = !kept.empty() && (kept.back() - '0') % 2 == 1;
    // With one digit dropped, "125" gives "12" and "135" gives "14", both being ties. "1251" with
    // two dropped is past the tie and gives "13".
    if (first > '5' || (first == '5' && (restNonZero || lastOdd))) {
        // The carry runs left through nines. "999" with one dropped turns "99" into "00" and then
        // "100", so the result can be one digit longer than what was kept.
        size_t at = kept.size();
        while (at > 0 && kept[at - 1] == '9') kept[--at] = '0';
        if (at == 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[at - 1];
    }
    return kept.empty() ? "0" : kept;
}

// Empty or all-zero digits give zero, and leading zeros do not count. On false the magnitude may
// be half filled.
bool ParseMagnitude(const std::string& digits, Magnitude& magnitude) {
    magnitude = Magnitude{};
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return true;
    // Thirty digits never fit, but twenty-nine may or may not, so Push still has to check each
    // step.
    if (digits.size() - first > kMaxDigits) return false;
    for (size_t i = first; i < digits.size(); ++i)
        if (!magnitude.Push(static_cast<unsigned>(digits[i] - '0'))) return false;
    return true;
}

// Overwrites `target` without clearing it and does not check the scale, which callers keep within
// 0 to 28.
void StoreDecimal(const Magnitude& magnitude, unsigned scale, bool negative, VARIANT* target) {
    DECIMAL value{};
    value.scale = static_cast<BYTE>(scale);
    value.sign = negative ? kNegative : 0;
    value.Hi32 = magnitude.words[0];
    value.Lo64 = (std::uint64_t{magnitude.words[1]} << 32) | magnitude.words[2];
    // The DECIMAL overlays the VARIANT's type field, so the type goes in last.
    target->decVal = value;
    target->vt = VT_DECIMAL;
}

void StoreDouble(double value, VARIANT* target) {
    target->dblVal = value;
    target->vt = VT_R8;
}

}  // namespace

PyObject* CurrencyToPython(CY value) {
    const bool negative = value.int64 < 0;
    // Negated as unsigned, so that the most negative amount has a magnitude too.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value.int64) : static_cast<std::uint64_t>(value.int64);
    std::string fraction = std::to_string(magnitude % 10000);
    // A count of 50 is 0.0050; without the padding it would read as 0.50.
    fraction.insert(0, 4 - fraction.size(), '0');
    // The sign is written apart because the whole part may be zero: -5 becomes "-0.0005".
    return DecimalFromText((negative ? "-" : "") + std::to_string(magnitude / 10000) + "." + fraction);
}

PyObject* DecimalToPython(const DECIMAL& value) {
    if (value.scale > kMaxScale || (value.sign != 0 && value.sign != kNegative))
        throw Exception("Decimal is out of range while converting to Python object.");
    // The scale survives as trailing zeros: magnitude 1250 with scale 2 is Decimal('12.50').
    return DecimalFromText((value.sign ? "-" : "") + WithScale(Magnitude::Of(value).Digits(), value.scale));
}

bool IsDecimal(PyObject* object) {
    // Until a decimal has been converted, only an object whose type is named
    // so can be one.
    // (The pure Python decimal, where the C one is missing, names it Decimal.)
    if (!decimalType && std::strcmp(Py_TYPE(object)->tp_name, "decimal.Decimal") != 0 &&
        std::strcmp(Py_TYPE(object)->tp_name, "Decimal") != 0)
        return false;
    // The name was only a hint. Another class called Decimal gets this far, importing decimal if
    // need be, and is turned down here, as are subclasses.
    return Py_IS_TYPE(object, reinterpret_cast<PyTypeObject*>(DecimalType()));
}

void DecimalToVariant(PyObject* decimal, VARIANT* target) {
    // For 12.50 this is (0, (1, 2, 5, 0), -2); for infinities and NaN the exponent is a letter
    // instead of an int.
    PyObjectRef parts(Check(PyObject_CallMethod(decimal, "as_tuple", nullptr)));
    if (!PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) != 3)
        throw Exception("Decimal.as_tuple() did not give (sign, digits, exponent).");
    const bool negative = PyObject_IsTrue(PyTuple_GET_ITEM(parts.get(), 0)) == 1;
    PyObject* exponentObject = PyTuple_GET_ITEM(parts.get(), 2);
    if (!PyLong_Check(exponentObject)) {
        // 'F' is an infinity, 'n' and 'N' the two kinds of NaN.
        const bool infinite = PyUnicode_Check(exponentObject) && PyUnicode_CompareWithASCIIString(exponentObject, "F") == 0;
        const double inf = std::numeric_limits<double>::infinity();
        return StoreDouble(infinite ? (negative ? -inf : inf) : std::numeric_limits<double>::quiet_NaN(), target);
    }
    PyObject* digitTuple = PyTuple_GET_ITEM(parts.get(), 1);
    if (!PyTuple_Check(digitTuple)) throw Exception("Decimal.as_tuple() did not give (sign, digits, exponent).");
    std::string digits;
    digits.reserve(static_cast<size_t>(PyTuple_GET_SIZE(digitTuple)));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(digitTuple); ++i)
        digits.push_back(static_cast<char>('0' + PyLong_AsLong(PyTuple_GET_ITEM(digitTuple, i)) % 10));
    const long long exponent = PyLong_AsLongLong(exponentObject);
    // -1 is also an ordinary exponent, as in 0.5, so only a pending error tells a failure.
    if (exponent == -1 && PyErr_Occurred()) ThrowPythonException();

    // Converts the Decimal itself, not the digits as padded or rounded here.
    const auto largeValue = [&] { StoreDouble(PyFloat_AsDouble(decimal), target); };
    Magnitude magnitude;
    if (exponent >= 0) {
        // An integer with `exponent` zeros after its digits.
        if (digits != "0" && digits.size() + static_cast<unsigned long long>(exponent) > kMaxDigits) return largeValue();
        // The length was checked first, so 1E+1000000 never gets its zeros written out. Zero skips
        // both steps, and 0E+50 is stored as plain 0.
        if (digits != "0") digits.append(static_cast<size_t>(exponent), '0');
        if (!ParseMagnitude(digits, magnitude)) return largeValue();
        return StoreDecimal(magnitude, 0, negative, target);
    }
    // Digits after the point beyond the 28 kept, or beyond what leaves the
    // magnitude under 2**96, are rounded off; at most twice, so that no
    // rounding is rounded again.
    const unsigned long long scale = static_cast<unsigned long long>(-exponent);
    // 35 digits with exponent -10 drop 6, leaving 29 digits and scale 4. 1E-30 drops 2 and becomes
    // zero at scale 28.
    unsigned long long drop = scale > kMaxScale ? scale - kMaxScale : 0;
    if (digits.size() > drop + kMaxDigits) drop = digits.size() - kMaxDigits;
    // Each try rounds the original digits afresh. Twenty-nine nines with exponent -5 do not fit as
    // they are; dropping one rounds them to 10**28 with scale 4, which does.
    for (; drop <= scale; ++drop) {
        if (ParseMagnitude(RoundOff(digits, static_cast<size_t>(drop)), magnitude))
            return StoreDecimal(magnitude, static_cast<unsigned>(scale - drop), negative, target);
    }
    // No decimal places are left to give up: the whole part, once rounded, still needs more than
    // 96 bits.
    largeValue();
}

void StoreWholeNumber(LONGLONG value, VARIANT* target) {
    if (value >= std::numeric_limits<LONG>::min() && value <= std::numeric_limits<LONG>::max()) {
        target->lVal = static_cast<LONG>(value);
        target->vt = VT_I4;
        return;
    }
    const bool negative = value < 0;
    StoreWholeNumber(negative ? 0 - static_cast<ULONGLONG>(value) : static_cast<ULONGLONG>(value), target);
    // A value below the LONG range has a magnitude above LONG's maximum (-2147483649 gives
    // 2147483649), so the call above stored a VT_DECIMAL and there is a sign to set.
    if (negative) target->decVal.sign = kNegative;
}

void StoreWholeNumber(ULONGLONG value, VARIANT* target) {
    if (value <= static_cast<ULONGLONG>(std::numeric_limits<LONG>::max())) {
        target->lVal = static_cast<LONG>(value);
        target->vt = VT_I4;
        return;
    }
    Magnitude magnitude;
    magnitude.words[1] = static_cast<std::uint32_t>(value >> 32);
    magnitude.words[2] = static_cast<std::uint32_t>(value);
    StoreDecimal(magnitude, 0, false, target);
}

// Does not try VT_I4: even a small int becomes VT_DECIMAL.
bool IntToDecimalVariant(PyObject* integer, VARIANT* target) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(integer, &overflow);
    if (value == -1 && PyErr_Occurred()) ThrowPythonException();
    Magnitude magnitude;
    bool negative = false;
    if (!overflow) {
        negative = value < 0;
        const std::uint64_t bits = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        magnitude.words[1] = static_cast<std::uint32_t>(bits >> 32);
        magnitude.words[2] = static_cast<std::uint32_t>(bits);
    } else {
        negative = overflow < 0;
        static PyObject* const sixtyFour = Check(PyLong_FromLong(64));
        PyObjectRef absolute(Check(PyNumber_Absolute(integer)));
        // The bits above the low 64 must fit the top word. 2**64 + 5 splits into 1 and 5; 2**96
        // leaves 2**32 here and is refused.
        PyObjectRef high(Check(PyNumber_Rshift(absolute.get(), sixtyFour)));
        const unsigned long long highBits = PyLong_AsUnsignedLongLong(high.get());
        if (highBits == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            // An int of 2**128 or more overflows even this. That is an answer, not a failure, so
            // the Python error must not stay pending.
            PyErr_Clear();
            return false;
        }
        if (highBits > 0xFFFFFFFFu) return false;
        // The mask form takes the low 64 bits without raising overflow.
        const unsigned long long lowBits = PyLong_AsUnsignedLongLongMask(absolute.get());
        magnitude.words[0] = static_cast<std::uint32_t>(highBits);
        magnitude.words[1] = static_cast<std::uint32_t>(lowBits >> 32);
        magnitude.words[2] = static_cast<std::uint32_t>(lowBits);
    }
    StoreDecimal(magnitude, 0, negative, target);
    return true;
}

}  // namespace quillmere
