#include "convert/dates.h"

#include <cmath>
#include <cstdint>

#include <datetime.h>

#include <cstring>

#include "convert/standard_modules.h"
#include "errors/exception.h"

namespace quillmere {

namespace {

constexpr long long kMicrosecondsPerDay = 86400LL * 1000 * 1000;
// 1970-01-01, the day the calendar functions count from, as an OLE date.
constexpr long long kUnixEpochDay = 25569;
// 0100-01-01 and 9999-12-31, the first and last day an OLE date may name.
constexpr long long kFirstDay = -657434;
constexpr long long kLastDay = 2958465;
// Below this many days a double holds the time of day to better than half a
// microsecond; beyond it only milliseconds are kept.
constexpr double kMicrosecondRange = 65536.0;

struct CivilDate {
    int year;
    unsigned month, day;
};

// The proleptic Gregorian calendar, as Python's datetime uses it: eras of
// 400 years, each year starting in March so that the leap day comes last.
// Days are counted from 0000-03-01, so that every day of years 1 on is a
// non-negative count, and all the arithmetic is unsigned 32-bit.
constexpr long long kMarchOfYearZero = -693899;  // 0000-03-01 as an OLE date

CivilDate CivilFromDays(std::uint32_t days) {
    const std::uint32_t era = days / 146097;
    const std::uint32_t dayOfEra = days - era * 146097;
    const std::uint32_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::uint32_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const unsigned month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    return {static_cast<int>(yearOfEra + era * 400 + (month <= 2)), month, day};
}

// Days from 1970-01-01, for the way back.
long long DaysFromCivil(int year, unsigned month, unsigned day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

const PyDateTime_CAPI& DateTimeApi() {
    if (!PyDateTimeAPI) {
        ImportStandardModule("datetime");
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI) ThrowPythonException();
    }
    return *PyDateTimeAPI;
}

[[noreturn]] void RefuseToPython() { throw Exception("Date is out of range while converting to Python object."); }

}  // namespace

PyObject* DateToPython(DATE value) {
    // NaN fails both comparisons.
    if (!(value > kFirstDay - 1.0 && value < kLastDay + 1.0)) RefuseToPython();
    // Conversions truncate toward zero, which is the day of either sign; the
    // fraction is then non-negative, so adding a half and truncating rounds it.
    long long day = static_cast<long long>(value);
    const double fraction = std::fabs(value - static_cast<double>(day));
    long long microseconds =
        std::fabs(value) < kMicrosecondRange
            ? static_cast<long long>(fraction * static_cast<double>(kMicrosecondsPerDay) + 0.5)
            : static_cast<long long>(fraction * (kMicrosecondsPerDay / 1000.0) + 0.5) * 1000;
    if (microseconds >= kMicrosecondsPerDay) {
        ++day;
        microseconds -= kMicrosecondsPerDay;
    }
    if (day > kLastDay) RefuseToPython();
    const CivilDate date = CivilFromDays(static_cast<std::uint32_t>(day - kMarchOfYearZero));
    // Within a day the seconds and what is left of them fit 32 bits.
    const auto seconds = static_cast<std::uint32_t>(microseconds / 1000000);
    const auto micro = static_cast<std::uint32_t>(microseconds - seconds * 1000000LL);
    const PyDateTime_CAPI& api = DateTimeApi();
    return Check(api.DateTime_FromDateAndTime(date.year, static_cast<int>(date.month), static_cast<int>(date.day),
                                              static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                                              static_cast<int>(seconds % 60), static_cast<int>(micro), Py_None,
                                              api.DateTimeType));
}

bool IsDateOrDateTime(PyObject* object) {
    // Until a date has been converted, only an object whose type is named so
    // can be one.
    if (!PyDateTimeAPI) {
        const char* name = Py_TYPE(object)->tp_name;
        if (std::strcmp(name, "datetime.datetime") != 0 && std::strcmp(name, "datetime.date") != 0) return false;
    }
    const PyDateTime_CAPI& api = DateTimeApi();
    return Py_IS_TYPE(object, api.DateTimeType) || Py_IS_TYPE(object, api.DateType);
}

DATE PythonToDate(PyObject* object) {
    const int year = PyDateTime_GET_YEAR(object);
    if (year < 100 || year > 9999) throw Exception("Date is out of range while converting to variant.");
    const long long day = DaysFromCivil(year, static_cast<unsigned>(PyDateTime_GET_MONTH(object)),
                                        static_cast<unsigned>(PyDateTime_GET_DAY(object))) +
                          kUnixEpochDay;
    long long microseconds = 0;
    if (Py_IS_TYPE(object, DateTimeApi().DateTimeType)) {
        const long long seconds = PyDateTime_DATE_GET_HOUR(object) * 3600LL + PyDateTime_DATE_GET_MINUTE(object) * 60LL +
                                  PyDateTime_DATE_GET_SECOND(object);
        microseconds = seconds * 1000000 + PyDateTime_DATE_GET_MICROSECOND(object);
    }
    const double fraction = static_cast<double>(microseconds) / static_cast<double>(kMicrosecondsPerDay);
    return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

}  // namespace quillmere
