#include "automation/type_description.h"

#include "automation/names.h"
#include "errors/exception.h"
#include "errors/text.h"
#include "platform/foreign_calls.h"

namespace quillmere {

namespace {

void ThrowIfFailedCom(HRESULT hr) {
    if (FAILED(hr)) throw ComException(hr);
}

std::string DocumentedName(HRESULT hr, BstrHolder& name) {
    ThrowIfFailedCom(hr);
    return ToUtf8(name.get());
}

// Every object answers these, and they are no business of macro code.
bool IsInheritedFromIDispatch(const std::string& name) {
    for (const char* known : {"QueryInterface", "AddRef", "Release", "GetTypeInfoCount", "GetTypeInfo",
                              "GetIDsOfNames", "Invoke"})
        if (name == known) return true;
    return false;
}

// A parameter as a call passes it; the LCID and the return value are the
// system's business, not Python's.
bool PassedByCaller(const ELEMDESC& parameter) {
    return !(parameter.paramdesc.wParamFlags & (PARAMFLAG_FLCID | PARAMFLAG_FRETVAL));
}

std::shared_ptr<MemberSignature> ReadSignature(ITypeInfo* info, const std::string& name, const FUNCDESC& desc) {
    auto signature = std::make_shared<MemberSignature>();
    signature->name = name;
    signature->info = InterfacePtr<ITypeInfo>::Borrow(info);
    BstrHolder wide(ToBstr(name));
    signature->wideName.assign(wide.view());
    const VARTYPE result = desc.elemdescFunc.tdesc.vt;
    signature->hasResult = result != VT_VOID && result != VT_HRESULT;
    for (SHORT i = 0; i < desc.cParams; ++i) {
        const ELEMDESC& parameter = desc.lprgelemdescParam[i];
        if (parameter.paramdesc.wParamFlags & PARAMFLAG_FRETVAL) signature->hasResult = true;
        if (!PassedByCaller(parameter)) continue;
        Parameter passed;
        passed.flags = parameter.paramdesc.wParamFlags;
        if (passed.IsOut()) {
            signature->hasOut = true;
            // A pointer to what the member writes; a VARIANT when it says no more.
            const TYPEDESC& type = parameter.tdesc;
            passed.referred = type.vt == VT_PTR && type.lptdesc ? type.lptdesc->vt : VARTYPE{VT_VARIANT};
            if (passed.referred == VT_PTR || passed.referred == VT_USERDEFINED || passed.referred == VT_SAFEARRAY ||
                passed.referred == VT_CARRAY)
                passed.referred = VT_VARIANT;
        }
        signature->parameters.push_back(passed);
    }
    return signature;
}

std::string MemberName(ITypeInfo* info, MEMBERID id) {
    BstrHolder rawName;
    UINT names = 0;
    ThrowIfFailedCom(foreign::GetNames(info, id, rawName.put(), 1, &names));
    return names == 0 ? std::string() : ToUtf8(rawName.get());
}

// The members `info` lists, and before them those of the interfaces it
// derives from, IUnknown's and IDispatch's left out. Lock given up.
void ReadMembers(ITypeInfo* info, TypeDescription& description, int depth) {
    TypeInfoRecord<TYPEATTR, FreeTypeAttr> attributes{info};
    ThrowIfFailedCom(foreign::GetTypeAttr(info, &attributes.record));
    const TYPEATTR attr = *attributes.record;
    // An interface chain deeper than this is a cycle, not a design.
    for (UINT base = 0; base < attr.cImplTypes && depth < 16; ++base) {
        HREFTYPE reference = 0;
        InterfacePtr<ITypeInfo> baseInfo;
        if (FAILED(foreign::GetRefTypeOfImplType(info, base, &reference)) ||
            FAILED(foreign::GetRefTypeInfo(info, reference, baseInfo.put())) || !baseInfo)
            continue;
        TypeInfoRecord<TYPEATTR, FreeTypeAttr> baseAttributes{baseInfo.get()};
        if (FAILED(foreign::GetTypeAttr(baseInfo.get(), &baseAttributes.record))) continue;
        const GUID guid = baseAttributes.record->guid;
        if (IsEqualGUID(guid, IID_IUnknown) || IsEqualGUID(guid, IID_IDispatch)) continue;
        ReadMembers(baseInfo.get(), description, depth + 1);
    }
    for (UINT index = 0; index < attr.cFuncs; ++index) {
        TypeInfoRecord<FUNCDESC, FreeFuncDesc> function{info};
        ThrowIfFailedCom(foreign::GetFuncDesc(info, index, &function.record));
        const FUNCDESC& desc = *function.record;
        std::string name = MemberName(info, desc.memid);
        // A member without a name cannot be an attribute.
        if (name.empty()) continue;
        if ((desc.wFuncFlags & FUNCFLAG_FRESTRICTED) || (desc.invkind == INVOKE_FUNC && IsInheritedFromIDispatch(name))) {
            description.hidden.push_back(std::move(name));
            continue;
        }
        switch (desc.invkind) {
            case INVOKE_FUNC:
                break;
            case INVOKE_PROPERTYGET:
            case INVOKE_PROPERTYPUT:
            case INVOKE_PROPERTYPUTREF:
                break;
            default:
                throw Exception("Not implemented.");
        }
        // Any parameter makes a bound property, optional or not: nothing is
        // read implicitly without arguments. A put's last parameter is the value.
        const bool isPut = desc.invkind == INVOKE_PROPERTYPUT || desc.invkind == INVOKE_PROPERTYPUTREF;
        const bool hasParameters = isPut ? desc.cParams > 1 : desc.cParams > 0 || desc.cParamsOpt == -1;
        std::shared_ptr<MemberSignature> signature = ReadSignature(info, name, desc);
        description.members.push_back({std::move(name), desc.invkind, desc.memid, hasParameters, std::move(signature)});
    }
    // A dispatch interface's properties may be variables: read, and written
    // unless read-only.
    for (UINT index = 0; index < attr.cVars; ++index) {
        TypeInfoRecord<VARDESC, FreeVarDesc> variable{info};
        ThrowIfFailedCom(foreign::GetVarDesc(info, index, &variable.record));
        const VARDESC& desc = *variable.record;
        if (desc.varkind != VAR_DISPATCH) continue;
        std::string name = MemberName(info, desc.memid);
        if (name.empty()) continue;
        if (desc.wVarFlags & VARFLAG_FRESTRICTED) {
            description.hidden.push_back(std::move(name));
            continue;
        }
        auto signature = std::make_shared<MemberSignature>();
        NameSignature(*signature, name.c_str());
        signature->info = InterfacePtr<ITypeInfo>::Borrow(info);
        description.members.push_back({name, INVOKE_PROPERTYGET, desc.memid, false, signature});
        if (!(desc.wVarFlags & VARFLAG_FREADONLY))
            description.members.push_back({std::move(name), INVOKE_PROPERTYPUT, desc.memid, false, signature});
    }
}

}  // namespace

TypeDescription ReadDescription(ITypeInfo* info) {
    TypeDescription description;
    InterfacePtr<ITypeLib> library;
    ThrowIfFailedCom(foreign::GetContainingTypeLib(info, library.put(), nullptr));
    BstrHolder libraryName, typeName;
    description.name = DocumentedName(
        foreign::GetDocumentation(library.get(), MEMBERID_NIL, libraryName.put(), nullptr, nullptr, nullptr), libraryName);
    description.name += '.';
    description.name +=
        DocumentedName(foreign::GetDocumentation(info, MEMBERID_NIL, typeName.put(), nullptr, nullptr, nullptr), typeName);
    ReadMembers(info, description, 0);
    return description;
}

}  // namespace quillmere
