// decimal.Decimal both ways: the host's currency (VT_CY, a 64-bit count of
// ten-thousandths) and decimal (VT_DECIMAL, a 96-bit magnitude with a sign and
// a power of ten from 0 to 28) become exact Decimals; Decimals and ints too
// large for VT_I4 go back as VT_DECIMAL when they fit.
#pragma once

#include "errors/pyref.h"
#include "platform/oaidl.h"

namespace quillmere {

// Four decimal places, always: 12.5 currency is Decimal('12.5000').
PyObject* CurrencyToPython(CY value);
// Refuses a scale above 28 or a sign other than 0 and 0x80.
PyObject* DecimalToPython(const DECIMAL& value);

// Whether `object` is exactly a decimal.Decimal. Never imports decimal for an
// object that cannot be one.
bool IsDecimal(PyObject* object);

// A Decimal as VT_DECIMAL, rounded (half to even) to the 28 decimal places or
// fewer that its magnitude leaves room for; NaN, infinities and magnitudes of
// 2**96 or more as VT_R8. `target` holds nothing.
void DecimalToVariant(PyObject* decimal, VARIANT* target);

// An int as VT_DECIMAL of scale 0; false, and `target` untouched, when its
// magnitude needs more than 96 bits.
bool IntToDecimalVariant(PyObject* integer, VARIANT* target);

// A whole number as VT_I4 when it fits, as VT_DECIMAL of scale 0 when not.
void StoreWholeNumber(LONGLONG value, VARIANT* target);
void StoreWholeNumber(ULONGLONG value, VARIANT* target);

}  // namespace quillmere
