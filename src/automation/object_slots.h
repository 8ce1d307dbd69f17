// The slots a host object's type has whatever its members: iteration, length
// and truth as a collection's (enumeration.cpp), and identity, equality and
// representation (identity.cpp).
#pragma once

#include "errors/pyref.h"

namespace quillmere {

// iter(obj) through the object's enumerator, len(obj) from its Count, and
// bool(obj) false only for a Count of 0.
void SetCollectionSlots(PyTypeObject& type, PyNumberMethods& number, PyMappingMethods& mapping);

// == and hash() by COM identity, and a repr naming the type.
void SetIdentitySlots(PyTypeObject& type);

// The readied type of what iter(obj) gives: "IDispatch enumerator".
PyTypeObject* GetDispatchEnumeratorType();

}  // namespace quillmere
