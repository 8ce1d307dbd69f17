/*
 * Converts between UTF-8 and UTF-16, builds owned VARIANTs and arrays for calls, and turns values
 * and the thread's error object into readable text. The builders return a Value or SafeArrayOwner
 * whose destructor frees the contents. Describe goes the other way and calls itself for array
 * elements; its dates undo the day arithmetic that DateVariant uses.
 */
#include "text.h"

#include <cmath>
#include <cstdio>

namespace demo {

std::string Utf8(OleStringView text) {
    // One UTF-16 unit needs at most 3 UTF-8 bytes, and a surrogate pair needs 4 for its two units,
    // so a single call has room enough.
    std::string result(text.size() * 3, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                                      static_cast<int>(result.size()), nullptr, nullptr);
    // Zero means failure or empty input; both end as an empty string.
    result.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return result;
}

// A null BSTR is a valid empty string: SysStringLen gives 0 for it, and the literal avoids a view
// on a null pointer.
std::string Utf8(BSTR text) { return Utf8(OleStringView(text ? text : OLESTR(""), SysStringLen(text))); }

OleString Utf16(std::string_view text) {
    // UTF-16 never needs more units than UTF-8 has bytes: a 4-byte sequence becomes 2 units,
    // shorter ones become 1.
    OleString result(text.size(), OLESTR('\0'));
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                                      static_cast<int>(result.size()));
    result.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return result;
}

Text::Text(OleStringView text) : text_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}

OleString Value::Text() const {
    // Other types are not converted; they give an empty string.
    return value_.vt == VT_BSTR ? OleString(value_.bstrVal, SysStringLen(value_.bstrVal)) : OleString();
}

Value TextVariant(OleStringView text) {
    Value value;
    value.put()->vt = VT_BSTR;
    // The payload must go through put_in(): a second put() would clear the value and reset the
    // type just set.
    value.put_in()->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return value;
}

Value NumberVariant(double number) {
    Value value;
    value.put()->vt = VT_R8;
    value.put_in()->dblVal = number;
    return value;
}

namespace {

// Days from 1970-01-01 in the proleptic Gregorian calendar, and back.
long long DaysFromCivil(int year, unsigned month, unsigned day) {
    // The year is taken to start in March, which puts the leap day at its end; January and
    // February belong to the year before.
    year -= month <= 2;
    // Rounds down for negative years as well, so yearOfEra stays within 0 to 399.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // The fraction gives the days before a month counted from March: 0 for March, 31 for April, 61
    // for May.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    // For 1970-01-01 the year is 1969, era 4, yearOfEra 369 and dayOfYear 306: 584388 + 134685 +
    // 92 - 3 + 306 - 719468 = 0.
    return era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
}

void CivilFromDays(long long days, int& year, unsigned& month, unsigned& day) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing by 365. On the last day of an era, 146096 - 100 + 4
    // - 1 = 145999 gives year 399, not 400.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Inverts the month formula: day 306 gives month 10 from March, which is January, and day 1.
    const unsigned monthFromMarch = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
}

// 1970-01-01 as an OLE date, which counts days from 1899-12-30.
constexpr long long kUnixEpochDay = 25569;

}  // namespace

Value DateVariant(int year, unsigned month, unsigned day) {
    Value value;
    value.put()->vt = VT_DATE;
    // 2000-01-01 is day 10957 from 1970, so its OLE date is 36526.
    value.put_in()->date = static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDay);
    return value;
}

Value CurrencyVariant(double amount) {
    Value value;
    value.put()->vt = VT_CY;
    // VT_CY is an integer count of ten-thousandths, so 12.34 becomes 123400. Rounding matters
    // because the product may fall just below the whole number.
    value.put_in()->cyVal.int64 = std::llround(amount * 10000);
    return value;
}

Value DispatchVariant(IDispatch* object) {
    Value value;
    value.put()->vt = VT_DISPATCH;
    value.put_in()->pdispVal = object;
    // Balances the Release that VariantClear makes when the Value is destroyed. The object must
    // not be null.
    object->AddRef();
    return value;
}

Value UnknownVariant(IUnknown* object) {
    Value value;
    value.put()->vt = VT_UNKNOWN;
    value.put_in()->punkVal = object;
    object->AddRef();
    return value;
}

SafeArrayOwner VariantArray(std::initializer_list<const VARIANT*> values) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(values.size()), 1};
    SafeArrayOwner owner(SafeArrayCreate(VT_VARIANT, 1, &bound));
    SAFEARRAY* array = *owner.address();
    LONG index = 1;
    // Each element is stored as a copy, so the caller still owns its values.
    for (const VARIANT* value : values) SafeArrayPutElement(array, &index, const_cast<VARIANT*>(value)), ++index;
    return owner;
}

namespace {

// A two-dimensional array, one row to a line.
std::string DescribeTable(SAFEARRAY* array, bool quoted) {
    // These defaults leave the loops empty if a bound cannot be read.
    LONG rowLow = 0, rowHigh = -1, columnLow = 0, columnHigh = -1;
    SafeArrayGetLBound(array, 1, &rowLow);
    SafeArrayGetUBound(array, 1, &rowHigh);
    SafeArrayGetLBound(array, 2, &columnLow);
    SafeArrayGetUBound(array, 2, &columnHigh);
    std::string text = "Array(" + std::to_string(rowLow) + " To " + std::to_string(rowHigh) + ", " +
                       std::to_string(columnLow) + " To " + std::to_string(columnHigh) + "):";
    for (LONG r = rowLow; r <= rowHigh; ++r) {
        text += "\n   ";
        for (LONG c = columnLow; c <= columnHigh; ++c) {
            LONG indices[2] = {r, c};
            VARIANT element;
            VariantInit(&element);
            SafeArrayGetElement(array, indices, &element);
            text += " " + Describe(element, quoted);
            // The element is a copy made by SafeArrayGetElement and has to be freed on each pass.
            VariantClear(&element);
        }
    }
    return text;
}

}  // namespace

std::string Describe(const VARIANT& value, bool quoted) {
    char number[64];
    switch (value.vt) {
        case VT_EMPTY: return quoted ? "Empty" : "";
        case VT_I4: return std::to_string(value.lVal);
        case VT_R8:
            // Six significant digits at most: 1234567 shows as 1.23457e+06, and 2.0 as 2, just
            // like an integer.
            std::snprintf(number, sizeof number, "%g", value.dblVal);
            return number;
        case VT_BOOL: return value.boolVal ? "True" : "False";
        case VT_DATE: {
            // Whole days only: the demo's dates have no time of day.
            int year = 0;
            unsigned month = 0, day = 0;
            CivilFromDays(static_cast<long long>(std::floor(value.date)) - kUnixEpochDay, year, month, day);
            std::snprintf(number, sizeof number, "%04d-%02u-%02u", year, month, day);
            return number;
        }
        case VT_CY:
            // Shows two of the four stored decimals: 12.3456 appears as 12.35.
            std::snprintf(number, sizeof number, "%.2f", static_cast<double>(value.cyVal.int64) / 10000);
            return number;
        case VT_BSTR: return quoted ? "\"" + Utf8(value.bstrVal) + "\"" : Utf8(value.bstrVal);
        case VT_UNKNOWN: return "<Python object>";
        case VT_DISPATCH: return "<automation object>";
        case VT_ARRAY | VT_VARIANT: {
            if (SafeArrayGetDim(value.parray) == 2) return DescribeTable(value.parray, quoted);
            LONG lower = 0, upper = -1;
            SafeArrayGetLBound(value.parray, 1, &lower);
            SafeArrayGetUBound(value.parray, 1, &upper);
            std::string text = "Array(";
            for (LONG i = lower; i <= upper; ++i) {
                VARIANT element;
                VariantInit(&element);
                SafeArrayGetElement(value.parray, &i, &element);
                // `quoted` is passed down, so text inside nested arrays is shown in the same
                // style. An empty array gives "Array()".
                text += (i > lower ? ", " : "") + Describe(element, quoted);
                VariantClear(&element);
            }
            return text + ")";
        }
        // VT_ERROR ends here too, so an Omitted argument reads "VARIANT of type 10".
        default: return "VARIANT of type " + std::to_string(value.vt);
    }
}

std::string ErrorDescription() {
    IErrorInfo* info = nullptr;
    // GetErrorInfo takes the error object off the thread, so a second call in a row finds none.
    if (GetErrorInfo(0, &info) != S_OK || !info) return "(no description)";
    BSTR description = nullptr;
    info->GetDescription(&description);
    info->Release();
    // The text is converted before the BSTR is freed; a null description becomes an empty string.
    std::string text = Utf8(description);
    SysFreeString(description);
    return text;
}

}  // namespace demo
