// What the type information says of one member's parameters: what a call
// needs to pass keyword arguments by name and to hand back out parameters.
// Shared by every descriptor of the member and kept for the life of the
// process, as the built types are.
#pragma once

#include <string>
#include <vector>

#include "errors/pyref.h"
#include "platform/automation.h"

namespace quillmere {

struct Parameter {
    USHORT flags = PARAMFLAG_FIN;
    // What the parameter refers to when it is passed by reference (VT_VARIANT
    // for a VARIANT*); VT_EMPTY when it is passed by value.
    VARTYPE referred = VT_EMPTY;

    bool IsOut() const { return (flags & PARAMFLAG_FOUT) != 0; }
    bool IsOutOnly() const { return IsOut() && !(flags & PARAMFLAG_FIN); }
};

struct MemberSignature {
    // The member's name as its type information spells it, for messages and
    // for asking for its parameters' ids.
    std::string name;
    automation::OleString wideName;
    // The parameters Python passes: the LCID and the return value excluded.
    std::vector<Parameter> parameters;
    bool hasResult = true;
    bool hasOut = false;
    // Where keyword names are looked up: the type information, or (null) the
    // object itself.
    InterfacePtr<ITypeInfo> info;
    // Keyword (a str, as Python spelt it) to DISPID, filled as keywords are
    // met. Never freed, like the signature.
    PyObject* keywordIds = nullptr;

    MemberSignature() = default;
    MemberSignature(const MemberSignature&) = delete;
    MemberSignature& operator=(const MemberSignature&) = delete;
    // With the lock held; one that names type information is never destroyed.
    ~MemberSignature() { Py_XDECREF(keywordIds); }
};

// A signature known only by name (no type information describes the member):
// every argument by value, a result expected, keywords looked up on the object.
void NameSignature(MemberSignature& signature, const char* name);

}  // namespace quillmere
