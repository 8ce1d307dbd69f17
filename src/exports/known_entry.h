// A dictionary lookup that small calls make again and again (__main__ in
// sys.modules, __builtins__ in the globals), remembered with the dictionary's
// version. Every change to a dictionary gives it a new version, and versions
// are never reused (PEP 509), so while the dictionary is the same object with
// the same version, the entry is the one found before; any change, or another
// dictionary, and the lookup is made again.
#pragma once

#include "errors/interpreter_version.h"
#include "errors/pyref.h"

namespace quillmere {

class KnownEntry {
public:
    // The value under `key` in the exact dict `dict`, borrowed; null when it is
    // missing, with the lookup's error pending if it failed. Only entries that
    // were found are remembered.
    PyObject* Find(PyObject* dict, PyObject* key) {
        return Find(dict, key, [](PyObject* value) { return value; });
    }

    // What the last Find remembered for `dict` (any object) while it is
    // unchanged; null otherwise.
    PyObject* Remembered(PyObject* dict) const {
        // Compared first: only the dict found before is read as one.
        if (dict != dict_ || DictVersion(dict) != version_) return nullptr;
        return value_;
    }

    // The same for what `keep` makes of the value found (borrowed, and lasting
    // as long as the value; null when the value is not wanted, and then
    // nothing is remembered). `keep` must raise nothing.
    template <class Keep>
    PyObject* Find(PyObject* dict, PyObject* key, Keep keep) {
        const uint64_t version = DictVersion(dict);
        if (dict == dict_ && version == version_) return value_;
        PyObject* found = PyDict_GetItemWithError(dict, key);
        value_ = found ? keep(found) : nullptr;
        dict_ = value_ ? dict : nullptr;
        version_ = version;
        return value_;
    }

private:
    PyObject* dict_ = nullptr;
    uint64_t version_ = 0;
    PyObject* value_ = nullptr;
};

}  // namespace quillmere
