// Attribute names of host objects as COM has them: without regard to case,
// the type information's spelling first; and names the type information lacks
// asked of the object itself.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "automation/members.h"
#include "errors/pyref.h"

namespace quillmere {

// What a built type knows of its members beyond its dictionary.
struct TypeMembers {
    // A name folded to one case, to the name as the type information spells it.
    std::unordered_map<std::string, PyObjectRef> spelled;
    // Folded names the type information has but keeps from macro code:
    // never asked of the object either.
    std::unordered_set<std::string> hidden;
    // The default member's signature, when the type information has one.
    MemberSignature* defaultMember = nullptr;
};

// A name in the one case lookups compare in.
std::string FoldedName(std::string_view name);

// Kept for the life of the process, like the type.
void RegisterTypeMembers(PyTypeObject* type, TypeMembers* members);
// The members of `type` or of the built type it derives from; null for none.
const TypeMembers* FindTypeMembers(PyTypeObject* type);

// The attribute slots of the built types.
PyObject* HostGetAttr(PyObject* self, PyObject* name);
int HostSetAttr(PyObject* self, PyObject* name, PyObject* value);

// The object's id for `name` (borrowed str), DISPID_UNKNOWN when it knows no
// such name. Raises the library's exceptions.
DISPID IdOfName(IDispatch* dispatch, PyObject* name);

// Sets AttributeError as the interpreter words it for `self`.
void SetNoAttribute(PyObject* self, PyObject* name);

}  // namespace quillmere
