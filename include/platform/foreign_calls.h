// Calls into COM objects that come from outside: the host's objects, their
// type information, progress objects, enumerators and error objects.
//
// Such an object may be no C++ object at all. A host written in C (as VBA's
// objects are not C++ either) hands over a struct whose first member points at
// a table of plain functions; nothing lies before that table, and there is no
// C++ type behind it. Calling it as a member of a C++ class is then a call on
// an object of another type. Every call the library makes into an object it did
// not make goes through here instead, the way a C client makes it: the table's
// slot read as a plain function pointer of the COM calling convention, and the
// interface pointer passed as its first argument.
//
// Slot numbers are the published layouts' order, IUnknown's three first. The
// object pointer is passed as `void*`, so that a function written for any
// struct's pointer is called with the type it was declared with.
#pragma once

#include <cstring>
#include <type_traits>

#include "platform/oaidl.h"

namespace foreign {

// Slot `index` of the table that `object` points at, called with `object` and
// `arguments`. The argument types are given, never deduced: they are the
// slot's declared types.
template <class Result, class... Arguments>
inline Result CallSlot(const void* object, unsigned index, std::type_identity_t<Arguments>... arguments) {
    using Function = Result(STDMETHODCALLTYPE*)(void*, Arguments...);
    const void* table;
    std::memcpy(&table, object, sizeof table);
    Function function;
    std::memcpy(&function, static_cast<const char*>(table) + index * sizeof(Function), sizeof function);
    return function(const_cast<void*>(object), arguments...);
}

template <class T>
concept Interface = std::is_base_of_v<IUnknown, T>;

// IUnknown, for any interface.
template <Interface T>
inline HRESULT QueryInterface(T* object, REFIID riid, void** answer) {
    return CallSlot<HRESULT, REFIID, void**>(object, 0, riid, answer);
}
template <Interface T>
inline ULONG AddRef(T* object) {
    return CallSlot<ULONG>(object, 1);
}
template <Interface T>
inline ULONG Release(T* object) {
    return CallSlot<ULONG>(object, 2);
}

// IDispatch.
inline HRESULT GetTypeInfoCount(IDispatch* object, UINT* count) {
    return CallSlot<HRESULT, UINT*>(object, 3, count);
}
inline HRESULT GetTypeInfo(IDispatch* object, UINT index, LCID lcid, ITypeInfo** info) {
    return CallSlot<HRESULT, UINT, LCID, ITypeInfo**>(object, 4, index, lcid, info);
}
inline HRESULT GetIDsOfNames(IDispatch* object, REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
    return CallSlot<HRESULT, REFIID, LPOLESTR*, UINT, LCID, DISPID*>(object, 5, riid, names, count, lcid, ids);
}
inline HRESULT Invoke(IDispatch* object, DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
    return CallSlot<HRESULT, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*>(
        object, 6, member, riid, lcid, flags, params, result, exception, argumentError);
}

// ITypeInfo.
inline HRESULT GetTypeAttr(ITypeInfo* info, TYPEATTR** attributes) {
    return CallSlot<HRESULT, TYPEATTR**>(info, 3, attributes);
}
inline HRESULT GetFuncDesc(ITypeInfo* info, UINT index, FUNCDESC** desc) {
    return CallSlot<HRESULT, UINT, FUNCDESC**>(info, 5, index, desc);
}
inline HRESULT GetVarDesc(ITypeInfo* info, UINT index, VARDESC** desc) {
    return CallSlot<HRESULT, UINT, VARDESC**>(info, 6, index, desc);
}
inline HRESULT GetNames(ITypeInfo* info, MEMBERID member, BSTR* names, UINT most, UINT* count) {
    return CallSlot<HRESULT, MEMBERID, BSTR*, UINT, UINT*>(info, 7, member, names, most, count);
}
inline HRESULT GetRefTypeOfImplType(ITypeInfo* info, UINT index, HREFTYPE* reference) {
    return CallSlot<HRESULT, UINT, HREFTYPE*>(info, 8, index, reference);
}
inline HRESULT GetImplTypeFlags(ITypeInfo* info, UINT index, INT* flags) {
    return CallSlot<HRESULT, UINT, INT*>(info, 9, index, flags);
}
inline HRESULT GetIDsOfNames(ITypeInfo* info, LPOLESTR* names, UINT count, MEMBERID* ids) {
    return CallSlot<HRESULT, LPOLESTR*, UINT, MEMBERID*>(info, 10, names, count, ids);
}
inline HRESULT GetDocumentation(ITypeInfo* info, MEMBERID member, BSTR* name, BSTR* doc, DWORD* helpContext,
                                BSTR* helpFile) {
    return CallSlot<HRESULT, MEMBERID, BSTR*, BSTR*, DWORD*, BSTR*>(info, 12, member, name, doc, helpContext,
                                                                    helpFile);
}
inline HRESULT GetRefTypeInfo(ITypeInfo* info, HREFTYPE reference, ITypeInfo** referenced) {
    return CallSlot<HRESULT, HREFTYPE, ITypeInfo**>(info, 14, reference, referenced);
}
inline HRESULT GetContainingTypeLib(ITypeInfo* info, ITypeLib** library, UINT* index) {
    return CallSlot<HRESULT, ITypeLib**, UINT*>(info, 18, library, index);
}
inline void ReleaseTypeAttr(ITypeInfo* info, TYPEATTR* attributes) { CallSlot<void, TYPEATTR*>(info, 19, attributes); }
inline void ReleaseFuncDesc(ITypeInfo* info, FUNCDESC* desc) { CallSlot<void, FUNCDESC*>(info, 20, desc); }
inline void ReleaseVarDesc(ITypeInfo* info, VARDESC* desc) { CallSlot<void, VARDESC*>(info, 21, desc); }

// ITypeLib.
inline HRESULT GetDocumentation(ITypeLib* library, INT index, BSTR* name, BSTR* doc, DWORD* helpContext,
                                BSTR* helpFile) {
    return CallSlot<HRESULT, INT, BSTR*, BSTR*, DWORD*, BSTR*>(library, 9, index, name, doc, helpContext, helpFile);
}

// IEnumVARIANT.
inline HRESULT Next(IEnumVARIANT* enumerator, ULONG count, VARIANT* elements, ULONG* fetched) {
    return CallSlot<HRESULT, ULONG, VARIANT*, ULONG*>(enumerator, 3, count, elements, fetched);
}
inline HRESULT Skip(IEnumVARIANT* enumerator, ULONG count) { return CallSlot<HRESULT, ULONG>(enumerator, 4, count); }
inline HRESULT Reset(IEnumVARIANT* enumerator) { return CallSlot<HRESULT>(enumerator, 5); }
inline HRESULT Clone(IEnumVARIANT* enumerator, IEnumVARIANT** copy) {
    return CallSlot<HRESULT, IEnumVARIANT**>(enumerator, 6, copy);
}

// IErrorInfo.
inline HRESULT GetGUID(IErrorInfo* record, GUID* guid) { return CallSlot<HRESULT, GUID*>(record, 3, guid); }
inline HRESULT GetSource(IErrorInfo* record, BSTR* source) { return CallSlot<HRESULT, BSTR*>(record, 4, source); }
inline HRESULT GetDescription(IErrorInfo* record, BSTR* description) {
    return CallSlot<HRESULT, BSTR*>(record, 5, description);
}
inline HRESULT GetHelpFile(IErrorInfo* record, BSTR* helpFile) {
    return CallSlot<HRESULT, BSTR*>(record, 6, helpFile);
}
inline HRESULT GetHelpContext(IErrorInfo* record, DWORD* helpContext) {
    return CallSlot<HRESULT, DWORD*>(record, 7, helpContext);
}

// ICreateErrorInfo.
inline HRESULT SetGUID(ICreateErrorInfo* record, REFGUID guid) { return CallSlot<HRESULT, REFGUID>(record, 3, guid); }
inline HRESULT SetSource(ICreateErrorInfo* record, LPOLESTR source) {
    return CallSlot<HRESULT, LPOLESTR>(record, 4, source);
}
inline HRESULT SetDescription(ICreateErrorInfo* record, LPOLESTR description) {
    return CallSlot<HRESULT, LPOLESTR>(record, 5, description);
}
inline HRESULT SetHelpFile(ICreateErrorInfo* record, LPOLESTR helpFile) {
    return CallSlot<HRESULT, LPOLESTR>(record, 6, helpFile);
}
inline HRESULT SetHelpContext(ICreateErrorInfo* record, DWORD helpContext) {
    return CallSlot<HRESULT, DWORD>(record, 7, helpContext);
}

}  // namespace foreign
