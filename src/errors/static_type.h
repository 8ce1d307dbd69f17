// The library's static Python types are all made the same way: a zero-filled
// type object with one reference, the type of types as its type, its name also
// as its doc string, the default flags; the caller then sets its own slots and
// readies it with ReadyStaticType.
#pragma once

#include <cstring>

#include "errors/pyref.h"

namespace quillmere {

inline void InitStaticType(PyTypeObject& type, const char* name, Py_ssize_t basicSize) {
    std::memset(&type, 0, sizeof type);
    Py_SET_REFCNT(&type, 1);
    Py_SET_TYPE(&type, &PyType_Type);
    type.tp_name = name;
    type.tp_doc = name;
    type.tp_basicsize = basicSize;
    type.tp_flags = Py_TPFLAGS_DEFAULT;
}

// Readies the type; `ready` is set only after that succeeded, so a failed
// attempt starts again from scratch on the next use.
inline PyTypeObject* ReadyStaticType(PyTypeObject& type, bool& ready) {
    Check(PyType_Ready(&type));
    ready = true;
    return &type;
}

}  // namespace quillmere
