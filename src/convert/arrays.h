// Host arrays of VARIANTs into Python lists, tuples and dictionaries, and the
// scope guards for arrays being read or built.
#pragma once

#include "errors/pyref.h"
#include "platform/oaidl.h"

namespace quillmere {

// Keeps an array's data accessed (its lock count raised) while it is read or
// filled. End it with Unlock, so that a failure to unaccess is reported; if the
// scope is left by a failure instead, the data is unaccessed quietly and the
// first failure goes on.
class SafeArrayDataLock {
public:
    SafeArrayDataLock(SAFEARRAY* array, void** data);
    SafeArrayDataLock(const SafeArrayDataLock&) = delete;
    SafeArrayDataLock& operator=(const SafeArrayDataLock&) = delete;
    ~SafeArrayDataLock();

    void Unlock();

private:
    SAFEARRAY* array_ = nullptr;
};

// Owns an array under construction: destroyed, with every element converted so
// far, unless it was released to its new owner.
class SafeArrayHolder {
public:
    explicit SafeArrayHolder(SAFEARRAY* array) noexcept : array_(array) {}
    SafeArrayHolder(const SafeArrayHolder&) = delete;
    SafeArrayHolder& operator=(const SafeArrayHolder&) = delete;
    ~SafeArrayHolder();

    SAFEARRAY* get() const noexcept { return array_; }
    SAFEARRAY* release() noexcept {
        SAFEARRAY* array = array_;
        array_ = nullptr;
        return array;
    }

private:
    SAFEARRAY* array_;
};

// Whether an array of `elements` VARIANTs in `dims` dimensions, its data and
// its descriptor together, stays within the 32 bits that a host array's size
// is counted in. The system's SafeArrayCreate does not check: past them it
// makes a data block of the wrapped size, which filling the array overruns.
bool FitsHostArray(size_t elements, unsigned dims);

// VT_ARRAY | VT_VARIANT (or its VT_BYREF form) to a list: one dimension gives a
// flat list, two a list of row lists. A null array gives [].
PyObject* ArrayToList(const VARIANT* value);
// A one-dimensional array to a tuple. A null array gives ().
PyObject* ArrayToTuple(SAFEARRAY* array);
// Key, value, key, value... in one dimension, or rows of key and value in two,
// to a dict; a later pair wins. A null array gives {}.
PyObject* ArrayToDict(SAFEARRAY* array);

}  // namespace quillmere
