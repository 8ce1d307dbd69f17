// What a host's type information says of one interface: its name and its
// members, read once per interface with the lock given up, before the Python
// type is built from them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "automation/members.h"
#include "platform/oaidl.h"
#include "platform/foreign_calls.h"

namespace quillmere {

template <class T, void (*Free)(ITypeInfo*, T*)>
struct TypeInfoRecord {
    ITypeInfo* info;
    T* record = nullptr;
    ~TypeInfoRecord() {
        if (record) Free(info, record);
    }
};
inline void FreeFuncDesc(ITypeInfo* info, FUNCDESC* desc) { foreign::ReleaseFuncDesc(info, desc); }
inline void FreeTypeAttr(ITypeInfo* info, TYPEATTR* attr) { foreign::ReleaseTypeAttr(info, attr); }
inline void FreeVarDesc(ITypeInfo* info, VARDESC* desc) { foreign::ReleaseVarDesc(info, desc); }

struct MemberDescription {
    std::string name;
    INVOKEKIND kind;
    DISPID id;
    bool hasParameters;
    // Shared by the member's kinds: the first one read is kept.
    std::shared_ptr<MemberSignature> signature;
};

struct TypeDescription {
    std::string name;
    std::vector<MemberDescription> members;
    std::vector<std::string> hidden;
};

// The type's name ("Library.Type") and members, those of the interfaces it
// derives from included; restricted members and IDispatch's own are listed
// as hidden. Raises ComException for a failure of the host. Lock given up.
TypeDescription ReadDescription(ITypeInfo* info);

}  // namespace quillmere
