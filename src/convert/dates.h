// OLE dates: days since 1899-12-30 as a double, the fraction the time of day.
// For a negative value the fraction counts forward from its day, so -1.25 is
// 1899-12-29 06:00, not 1899-12-28 18:00.
#pragma once

#include "errors/pyref.h"
#include "platform/oaidl.h"

namespace quillmere {

// A naive datetime, to the nearest microsecond within 65,536 days of the epoch
// (where a double still resolves one), to the nearest millisecond beyond, so
// that every whole-millisecond datetime comes back as itself. NaN, infinities
// and values outside years 100 to 9999 are refused.
PyObject* DateToPython(DATE value);

// A naive datetime's fields, in the order the C API takes them.
struct DateTimeFields {
    int year, month, day, hour, minute, second, microsecond;
    friend bool operator==(const DateTimeFields&, const DateTimeFields&) = default;
};

// The fields of the datetime for `value`, any value; false where it is refused.
bool DateFields(DATE value, DateTimeFields& fields);
// The same fields in fewer steps, for 1900-03-01 to 2079-06-04 only
// (61 <= value < 65536), the days spreadsheets mostly hold. DateToPython
// takes this way for them and DateFields for the rest.
DateTimeFields RecentDateFields(DATE value);

// Whether `object` is exactly a datetime.datetime or a datetime.date. Never
// imports datetime for an object that cannot be one.
bool IsDateOrDateTime(PyObject* object);

// A datetime's wall time (its tzinfo is not applied), or a date's midnight, as
// an OLE date; refused outside years 100 to 9999.
DATE PythonToDate(PyObject* object);

}  // namespace quillmere
