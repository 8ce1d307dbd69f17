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
// 23:59:59.999, the latest time of day that the last day keeps.
constexpr long long kLastMillisecond = kMicrosecondsPerDay - 1000;
// Below this many days a double holds the time of day to better than half a
// microsecond; beyond it only milliseconds are kept.
constexpr double kMicrosecondRange = 65536.0;
// 1900-03-01. From here to the end of the microsecond range (2079-06-04) no
// day is negative and every fourth year is a leap year, so there the fields
// are made in fewer steps.
constexpr std::uint32_t kRecentFirstDay = 61;

struct CivilDate {
    int year, month, day;
};

// The proleptic Gregorian calendar, as Python's datetime uses it, reckoned in
// years that start in March so that the leap day comes last. Every division is
// one of Neri and Schneider's Euclidean affine functions: a multiplication and
// a shift, in 32 or 64 bits, exact over the days an OLE date can name.

// The date of day `dayOfYear` (0 for March 1) of the year that starts in
// March of `year`: from March on, months of 153 days per five.
CivilDate MonthAndDay(int year, std::uint32_t dayOfYear) {
    const std::uint32_t monthProduct = 2141 * dayOfYear + 197913;
    const std::uint32_t monthFromMarch = monthProduct >> 16;  // 3 for March to 14 for February
    const std::uint32_t day = (monthProduct & 0xFFFF) / 2141 + 1;
    const std::uint32_t inNextYear = dayOfYear >= 306;  // January and February
    return {year + static_cast<int>(inNextYear), static_cast<int>(monthFromMarch - 12 * inNextYear),
            static_cast<int>(day)};
}

// Days counted from 0000-03-01, so that every day from year 1 on is a
// non-negative count: centuries of 36524 or 36525 days, then years of 365 or
// 366 within the century.
constexpr long long kMarchOfYearZero = -693899;  // 0000-03-01 as an OLE date

CivilDate CivilFromDays(std::uint32_t days) {
    const std::uint32_t quarterDays = 4 * days + 3;
    const std::uint32_t century = quarterDays / 146097;
    const std::uint32_t dayOfCentury = quarterDays % 146097 / 4;
    const std::uint64_t yearProduct = std::uint64_t{2939745} * (4 * dayOfCentury + 3);
    const auto yearOfCentury = static_cast<std::uint32_t>(yearProduct >> 32);
    const std::uint32_t dayOfYear = static_cast<std::uint32_t>(yearProduct) / 11758980;
    return MonthAndDay(static_cast<int>(100 * century + yearOfCentury), dayOfYear);
}

// Within a day the seconds and what is left of them fit 32 bits.
DateTimeFields WithTimeOfDay(CivilDate date, long long microseconds) {
    const auto seconds = static_cast<std::uint32_t>(microseconds / 1000000);
    const auto micro = static_cast<std::uint32_t>(microseconds - seconds * 1000000LL);
    const std::uint32_t hour = seconds / 3600;
    const std::uint32_t secondOfHour = seconds - hour * 3600;
    const std::uint32_t minute = secondOfHour / 60;
    return {date.year,
            date.month,
            date.day,
            static_cast<int>(hour),
            static_cast<int>(minute),
            static_cast<int>(secondOfHour - minute * 60),
            static_cast<int>(micro)};
}

// A fraction of a day, non-negative, to the nearest microsecond. Both ways to
// the fields round by this one expression.
inline long long MicrosecondsOf(double fraction) {
    return static_cast<long long>(fraction * static_cast<double>(kMicrosecondsPerDay) + 0.5);
}

// Inline, so that for DateToPython the fields stay in registers.
inline DateTimeFields InlineRecentDateFields(DATE value) {
    // DateFields' steps, with no sign or range left to mind.
    auto day = static_cast<std::uint32_t>(value);
    long long microseconds = MicrosecondsOf(value - static_cast<double>(day));
    if (microseconds >= kMicrosecondsPerDay) {
        ++day;
        microseconds -= kMicrosecondsPerDay;
    }
    // Four years of 1461 days each, from 1900-03-01.
    const std::uint64_t yearProduct = std::uint64_t{2939745} * (4 * (day - kRecentFirstDay) + 3);
    const auto years = static_cast<std::uint32_t>(yearProduct >> 32);
    const std::uint32_t dayOfYear = static_cast<std::uint32_t>(yearProduct) / 11758980;
    return WithTimeOfDay(MonthAndDay(1900 + static_cast<int>(years), dayOfYear), microseconds);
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

const PyDateTime_CAPI& ImportDateTimeApi() {
    ImportStandardModule("datetime");
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI) ThrowPythonException();
    return *PyDateTimeAPI;
}

// Inline, since every date converted asks for it.
inline const PyDateTime_CAPI& DateTimeApi() {
    if (PyDateTimeAPI) [[likely]]
        return *PyDateTimeAPI;
    return ImportDateTimeApi();
}

}  // namespace

bool DateFields(DATE value, DateTimeFields& fields) {
    // NaN fails both comparisons.
    if (!(value > kFirstDay - 1.0 && value < kLastDay + 1.0)) return false;
    // Conversions truncate toward zero, which is the day of either sign; the
    // fraction is then non-negative, so adding a half and truncating rounds it.
    long long day = static_cast<long long>(value);
    const double fraction = std::fabs(value - static_cast<double>(day));
    long long microseconds =
        std::fabs(value) < kMicrosecondRange
            ? MicrosecondsOf(fraction)
            : static_cast<long long>(fraction * (kMicrosecondsPerDay / 1000.0) + 0.5) * 1000;
    if (microseconds >= kMicrosecondsPerDay) {
        ++day;
        microseconds -= kMicrosecondsPerDay;
    }
    if (day > kLastDay) return false;
    fields = WithTimeOfDay(CivilFromDays(static_cast<std::uint32_t>(day - kMarchOfYearZero)), microseconds);
    return true;
}

DateTimeFields RecentDateFields(DATE value) { return InlineRecentDateFields(value); }

PyObject* DateToPython(DATE value) {
    DateTimeFields f;
    if (value >= kRecentFirstDay && value < kMicrosecondRange) [[likely]]
        f = InlineRecentDateFields(value);
    else if (!DateFields(value, f))
        throw Exception("Date is out of range while converting to Python object.");
    const PyDateTime_CAPI& api = DateTimeApi();
    return Check(api.DateTime_FromDateAndTime(f.year, f.month, f.day, f.hour, f.minute, f.second, f.microsecond,
                                              Py_None, api.DateTimeType));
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
    // Out here a double keeps the time of day to about 40 microseconds, and a
    // date comes back to the nearest millisecond: the last half millisecond of
    // 9999 would round into year 10000, a date no host has, and so could not
    // come back. It goes out as the last millisecond of 9999-12-31 instead.
    if (day == kLastDay && microseconds >= kLastMillisecond) microseconds = kLastMillisecond;
    const double fraction = static_cast<double>(microseconds) / static_cast<double>(kMicrosecondsPerDay);
    return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

}  // namespace quillmere
