/*
 * Builds COM objects as C code does: structs whose first word points to a table of plain
 * functions, with no C++ class behind them. NewDispatch wraps a real IDispatch and forwards calls
 * to it, while the type information, containing type library and enumerators reached through it
 * come back wrapped in the same style. NewProgress makes an object that wraps nothing, but records
 * the reports it gets and answers as its fields say. Each wrapper holds one reference to its inner
 * object and gives it back when its own count reaches zero. TypeInfoOf reaches the very TypeInfo
 * that GetTypeInfo hands out, so that a caller can change how it behaves.
 */
#include "c_host.h"


namespace c_host {

namespace {

// A function table and what lies before it: in a C host, whatever the linker
// put there; here two words of no meaning, so that anything that takes the
// object for a C++ one finds no type.
template <class Slots>
struct Table {
    const void* before[2];
    // Objects store the address of this member, not of the Table, so it must directly follow the
    // two words. With 8-byte pointers it lies at offset 16, and a reader looking 8 or 16 bytes
    // before the function table finds null.
    Slots slots;
};

// The wrappers hand out a single pointer for both identities. Progress does not use this test,
// because its answers can be set.
bool Answers(REFIID riid, REFIID own) { return IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, own); }

// --- Progress ---

struct ProgressSlots {
    // The order of the slots is the binary contract: a caller picks a function by position alone,
    // so these follow IUnknown's three and then the interface's own. The object pointer, implicit
    // in C++, is the explicit first parameter.
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(void*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(void*);
    ULONG(STDMETHODCALLTYPE* Release)(void*);
    HRESULT(STDMETHODCALLTYPE* OnProgress)(void*, BSTR*);
};

// While only these functions change the counters, references equals 1 + addRefs - releases. A new
// object starts at 1, 0, 0; one QueryInterface makes it 2, 1, 0, and a Release after that 1, 1, 1.
ULONG STDMETHODCALLTYPE ProgressAddRef(void* iface) {
    auto* self = static_cast<Progress*>(iface);
    ++self->addRefs;
    return ++self->references;
}

HRESULT STDMETHODCALLTYPE ProgressQueryInterface(void* iface, REFIID riid, void** object) {
    auto* self = static_cast<Progress*>(iface);
    if (!object) return E_POINTER;
    *object = nullptr;
    // With answersEverything set, even an unrelated IID gets this same pointer, though the table
    // behind it still has just four slots. IUnknown is answered whatever the flags say.
    const bool answers = self->answersEverything || IsEqualIID(riid, IID_IUnknown) ||
                         (self->answersProgress && IsEqualIID(riid, IID_IProgressCallback));
    // The refusal is returned as configured, with the out pointer already null, so a caller can be
    // shown codes other than E_NOINTERFACE.
    if (!answers) return self->refusal;
    *object = self;
    // Going through ProgressAddRef rather than raising the count directly makes a successful query
    // show up in addRefs too.
    ProgressAddRef(self);
    return S_OK;
}

ULONG STDMETHODCALLTYPE ProgressRelease(void* iface) {
    auto* self = static_cast<Progress*>(iface);
    ++self->releases;
    // The count is copied out because self may be gone by the time it is returned. The releases
    // counter goes with the object, so it can be read only while another reference is held.
    const ULONG left = --self->references;
    if (left == 0) delete self;
    return left;
}

HRESULT STDMETHODCALLTYPE ProgressOnProgress(void* iface, BSTR* text) {
    auto* self = static_cast<Progress*>(iface);
    // A null BSTR is a valid empty string: SysStringLen gives 0 for it and the literal stands in
    // for the pointer. Taking the length from the BSTR, not from a terminator, keeps embedded
    // NULs. The copy must come before the replacement below, which frees the text.
    self->reports.emplace_back(*text ? *text : OLESTR(""), SysStringLen(*text));
    // The string is passed in and out: the old one is freed here and the caller becomes owner of
    // the new one. A caller that kept the old pointer would then be holding freed memory.
    if (self->replace) {
        SysFreeString(*text);
        *text = SysAllocString(OLESTR("replaced by the host"));
    }
    // The answer is given last, so a report is recorded, and replaced if asked, even when the
    // answer is a failure.
    return self->answer;
}

// One constant table serves all Progress objects; what differs between them lives in their fields.
// The functions must stand in the order of ProgressSlots.
const Table<ProgressSlots> progressTable = {
    {nullptr, nullptr},
    {ProgressQueryInterface, ProgressAddRef, ProgressRelease, ProgressOnProgress}};

// --- TypeLib: every call handed on ---

struct TypeLib {
    // Must stay the first member: the struct is handed out as an ITypeLib*, and a caller reads the
    // function table from the first word.
    const void* table;
    ULONG references;
    // Owned: the reference that the inner GetContainingTypeLib returned is kept here until the
    // last TypeLibRelease.
    ITypeLib* inner;
};

// Follows the method order of ITypeLib. Two neighbours with the same signature could be swapped
// without a compile error, and calls would then reach the wrong function.
struct TypeLibSlots {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(void*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(void*);
    ULONG(STDMETHODCALLTYPE* Release)(void*);
    UINT(STDMETHODCALLTYPE* GetTypeInfoCount)(void*);
    HRESULT(STDMETHODCALLTYPE* GetTypeInfo)(void*, UINT, ITypeInfo**);
    HRESULT(STDMETHODCALLTYPE* GetTypeInfoType)(void*, UINT, TYPEKIND*);
    HRESULT(STDMETHODCALLTYPE* GetTypeInfoOfGuid)(void*, REFGUID, ITypeInfo**);
    HRESULT(STDMETHODCALLTYPE* GetLibAttr)(void*, TLIBATTR**);
    HRESULT(STDMETHODCALLTYPE* GetTypeComp)(void*, ITypeComp**);
    HRESULT(STDMETHODCALLTYPE* GetDocumentation)(void*, INT, BSTR*, BSTR*, DWORD*, BSTR*);
    HRESULT(STDMETHODCALLTYPE* IsName)(void*, LPOLESTR, ULONG, BOOL*);
    HRESULT(STDMETHODCALLTYPE* FindName)(void*, LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*);
    void(STDMETHODCALLTYPE* ReleaseTLibAttr)(void*, TLIBATTR*);
};

// Counts references to the wrapper alone; the inner library sees one reference for the wrapper's
// whole life.
ULONG STDMETHODCALLTYPE TypeLibAddRef(void* iface) {
    auto* self = static_cast<TypeLib*>(iface);
    return ++self->references;
}
HRESULT STDMETHODCALLTYPE TypeLibQueryInterface(void* iface, REFIID riid, void** object) {
    auto* self = static_cast<TypeLib*>(iface);
    if (!object) return E_POINTER;
    *object = nullptr;
    // The inner library is not asked. An interface it may have besides, such as ITypeLib2, is
    // refused, so a caller cannot slip past the wrapper by querying.
    if (!Answers(riid, IID_ITypeLib)) return E_NOINTERFACE;
    *object = self;
    TypeLibAddRef(self);
    return S_OK;
}
ULONG STDMETHODCALLTYPE TypeLibRelease(void* iface) {
    auto* self = static_cast<TypeLib*>(iface);
    const ULONG left = --self->references;
    if (left == 0) {
        self->inner->Release();
        delete self;
    }
    return left;
}
UINT STDMETHODCALLTYPE TypeLibGetTypeInfoCount(void* iface) {
    auto* self = static_cast<TypeLib*>(iface);
    return self->inner->GetTypeInfoCount();
}
// The type information comes straight from the inner library and is not wrapped. The same holds
// for GetTypeInfoOfGuid and FindName, so calls on those objects no longer pass through here.
HRESULT STDMETHODCALLTYPE TypeLibGetTypeInfo(void* iface, UINT index, ITypeInfo** info) {
    auto* self = static_cast<TypeLib*>(iface);
    return self->inner->GetTypeInfo(index, info);
}
HRESULT STDMETHODCALLTYPE TypeLibGetTypeInfoType(void* iface, UINT index, TYPEKIND* kind) {
    auto* self = static_cast<TypeLib*>(iface);
    return self->inner->GetTypeInfoType(index, kind);
}
HRESULT STDMETHODCALLTYPE TypeLibGetTypeInfoOfGuid(void* iface, REFGUID guid, ITypeInfo** info) {
    auto* self = static_cast<TypeLib*>(iface);
    return self->inner->GetTypeInfoOfGuid(guid, info);
}
// The attributes belong to the inner library. They have to come back through ReleaseTLibAttr,
// which hands them to that same library.
HRESULT STDMETHODCALLTYPE TypeLibGetLibAttr(void* iface, TLIBATTR** attr) {
    auto* self = static_cast<TypeLib*>(iface);
    return self->inner->GetLibAttr(attr);
}
HRESULT STDMETHODCALLTYPE TypeLibGetTypeComp(void* iface, ITypeComp** comp) {
    auto* self = static_cast<TypeLib*>(iface);
    return self->inner->GetTypeComp(comp);
}
HRESULT STDMETHODCALLTYPE TypeLibGetDocumentation(void* iface, INT index, BSTR* name, BSTR* doc, DWORD* context,
                                                  BSTR* file) {
    auto* self = static_cast<TypeLib*>(iface);
    return self->inner->GetDocumentation(index, name, doc, context, file);
}
HRESULT STDMETHODCALLTYPE TypeLibIsName(void* iface, LPOLESTR name, ULONG hash, BOOL* found) {
    auto* self = static_cast<TypeLib*>(iface);
    return self->inner->IsName(name, hash, found);
}
HRESULT STDMETHODCALLTYPE TypeLibFindName(void* iface, LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* ids,
                                          USHORT* found) {
    auto* self = static_cast<TypeLib*>(iface);
    return self->inner->FindName(name, hash, infos, ids, found);
}
void STDMETHODCALLTYPE TypeLibReleaseTLibAttr(void* iface, TLIBATTR* attr) {
    auto* self = static_cast<TypeLib*>(iface);
    self->inner->ReleaseTLibAttr(attr);
}

const Table<TypeLibSlots> typeLibTable = {
    {nullptr, nullptr},
    {TypeLibQueryInterface, TypeLibAddRef, TypeLibRelease, TypeLibGetTypeInfoCount, TypeLibGetTypeInfo,
     TypeLibGetTypeInfoType, TypeLibGetTypeInfoOfGuid, TypeLibGetLibAttr, TypeLibGetTypeComp, TypeLibGetDocumentation,
     TypeLibIsName, TypeLibFindName, TypeLibReleaseTLibAttr}};

// --- TypeInfo ---

struct TypeInfoSlots {
    // Follows ITypeInfo's order, down to the three Release functions that return nothing. Only
    // GetFuncDesc and GetContainingTypeLib, besides the first three, do more than forward.
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(void*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(void*);
    ULONG(STDMETHODCALLTYPE* Release)(void*);
    HRESULT(STDMETHODCALLTYPE* GetTypeAttr)(void*, TYPEATTR**);
    HRESULT(STDMETHODCALLTYPE* GetTypeComp)(void*, ITypeComp**);
    HRESULT(STDMETHODCALLTYPE* GetFuncDesc)(void*, UINT, FUNCDESC**);
    HRESULT(STDMETHODCALLTYPE* GetVarDesc)(void*, UINT, VARDESC**);
    HRESULT(STDMETHODCALLTYPE* GetNames)(void*, MEMBERID, BSTR*, UINT, UINT*);
    HRESULT(STDMETHODCALLTYPE* GetRefTypeOfImplType)(void*, UINT, HREFTYPE*);
    HRESULT(STDMETHODCALLTYPE* GetImplTypeFlags)(void*, UINT, INT*);
    HRESULT(STDMETHODCALLTYPE* GetIDsOfNames)(void*, LPOLESTR*, UINT, MEMBERID*);
    HRESULT(STDMETHODCALLTYPE* Invoke)(void*, PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*);
    HRESULT(STDMETHODCALLTYPE* GetDocumentation)(void*, MEMBERID, BSTR*, BSTR*, DWORD*, BSTR*);
    HRESULT(STDMETHODCALLTYPE* GetDllEntry)(void*, MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*);
    HRESULT(STDMETHODCALLTYPE* GetRefTypeInfo)(void*, HREFTYPE, ITypeInfo**);
    HRESULT(STDMETHODCALLTYPE* AddressOfMember)(void*, MEMBERID, INVOKEKIND, PVOID*);
    HRESULT(STDMETHODCALLTYPE* CreateInstance)(void*, IUnknown*, REFIID, PVOID*);
    HRESULT(STDMETHODCALLTYPE* GetMops)(void*, MEMBERID, BSTR*);
    HRESULT(STDMETHODCALLTYPE* GetContainingTypeLib)(void*, ITypeLib**, UINT*);
    void(STDMETHODCALLTYPE* ReleaseTypeAttr)(void*, TYPEATTR*);
    void(STDMETHODCALLTYPE* ReleaseFuncDesc)(void*, FUNCDESC*);
    void(STDMETHODCALLTYPE* ReleaseVarDesc)(void*, VARDESC*);
};

ULONG STDMETHODCALLTYPE TypeInfoAddRef(void* iface) {
    auto* self = static_cast<TypeInfo*>(iface);
    return ++self->references;
}
HRESULT STDMETHODCALLTYPE TypeInfoQueryInterface(void* iface, REFIID riid, void** object) {
    auto* self = static_cast<TypeInfo*>(iface);
    if (!object) return E_POINTER;
    *object = nullptr;
    // As with the type library, a richer interface such as ITypeInfo2 is refused even if the inner
    // object has it.
    if (!Answers(riid, IID_ITypeInfo)) return E_NOINTERFACE;
    *object = self;
    TypeInfoAddRef(self);
    return S_OK;
}
// The Dispatch that made this object holds one of the references, so the count normally reaches
// zero only after that Dispatch has gone.
ULONG STDMETHODCALLTYPE TypeInfoRelease(void* iface) {
    auto* self = static_cast<TypeInfo*>(iface);
    const ULONG left = --self->references;
    if (left == 0) {
        self->inner->Release();
        delete self;
    }
    return left;
}
HRESULT STDMETHODCALLTYPE TypeInfoGetTypeAttr(void* iface, TYPEATTR** attr) {
    auto* self = static_cast<TypeInfo*>(iface);
    return self->inner->GetTypeAttr(attr);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetTypeComp(void* iface, ITypeComp** comp) {
    auto* self = static_cast<TypeInfo*>(iface);
    return self->inner->GetTypeComp(comp);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetFuncDesc(void* iface, UINT index, FUNCDESC** desc) {
    auto* self = static_cast<TypeInfo*>(iface);
    // Runs before the failure test, so a hook that sets getFuncDesc already affects the call that
    // triggered it.
    if (self->onGetFuncDesc) self->onGetFuncDesc();
    // Only failure codes are returned from here, with desc left untouched. A success code, S_FALSE
    // included, lets the inner object answer.
    if (FAILED(self->getFuncDesc)) return self->getFuncDesc;
    return self->inner->GetFuncDesc(index, desc);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetVarDesc(void* iface, UINT index, VARDESC** desc) {
    auto* self = static_cast<TypeInfo*>(iface);
    return self->inner->GetVarDesc(index, desc);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetNames(void* iface, MEMBERID member, BSTR* names, UINT most, UINT* count) {
    auto* self = static_cast<TypeInfo*>(iface);
    return self->inner->GetNames(member, names, most, count);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetRefTypeOfImplType(void* iface, UINT index, HREFTYPE* ref) {
    auto* self = static_cast<TypeInfo*>(iface);
    return self->inner->GetRefTypeOfImplType(index, ref);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetImplTypeFlags(void* iface, UINT index, INT* flags) {
    auto* self = static_cast<TypeInfo*>(iface);
    return self->inner->GetImplTypeFlags(index, flags);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetIDsOfNames(void* iface, LPOLESTR* names, UINT count, MEMBERID* ids) {
    auto* self = static_cast<TypeInfo*>(iface);
    return self->inner->GetIDsOfNames(names, count, ids);
}
// The instance pointer is passed on as given. Unlike DispatchInvoke, this path does not wrap an
// enumerator found in the result.
HRESULT STDMETHODCALLTYPE TypeInfoInvoke(void* iface, PVOID instance, MEMBERID member, WORD flags,
                                         DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    auto* self = static_cast<TypeInfo*>(iface);
    return self->inner->Invoke(instance, member, flags, params, result, excepInfo, argErr);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetDocumentation(void* iface, MEMBERID member, BSTR* name, BSTR* doc,
                                                   DWORD* context, BSTR* file) {
    auto* self = static_cast<TypeInfo*>(iface);
    return self->inner->GetDocumentation(member, name, doc, context, file);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetDllEntry(void* iface, MEMBERID member, INVOKEKIND kind, BSTR* dll,
                                              BSTR* name, WORD* ordinal) {
    auto* self = static_cast<TypeInfo*>(iface);
    return self->inner->GetDllEntry(member, kind, dll, name, ordinal);
}
// Hands out the inner object's own type information, unwrapped, so the getFuncDesc setting does
// not reach referenced types.
HRESULT STDMETHODCALLTYPE TypeInfoGetRefTypeInfo(void* iface, HREFTYPE ref, ITypeInfo** info) {
    auto* self = static_cast<TypeInfo*>(iface);
    return self->inner->GetRefTypeInfo(ref, info);
}
HRESULT STDMETHODCALLTYPE TypeInfoAddressOfMember(void* iface, MEMBERID member, INVOKEKIND kind, PVOID* address) {
    auto* self = static_cast<TypeInfo*>(iface);
    return self->inner->AddressOfMember(member, kind, address);
}
HRESULT STDMETHODCALLTYPE TypeInfoCreateInstance(void* iface, IUnknown* outer, REFIID riid, PVOID* object) {
    auto* self = static_cast<TypeInfo*>(iface);
    return self->inner->CreateInstance(outer, riid, object);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetMops(void* iface, MEMBERID member, BSTR* mops) {
    auto* self = static_cast<TypeInfo*>(iface);
    return self->inner->GetMops(member, mops);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetContainingTypeLib(void* iface, ITypeLib** lib, UINT* index) {
    auto* self = static_cast<TypeInfo*>(iface);
    // With no place for a library there is nothing to wrap, so the inner object decides how to
    // answer.
    if (!lib) return self->inner->GetContainingTypeLib(nullptr, index);
    // Starts as null so that a failing call which writes nothing still leaves the caller with
    // null.
    ITypeLib* inner = nullptr;
    const HRESULT hr = self->inner->GetContainingTypeLib(&inner, index);
    // A success without a library is passed on as it is; wrapping null would crash on the first
    // forwarded call.
    if (FAILED(hr) || !inner) {
        *lib = inner;
        return hr;
    }
    *lib = reinterpret_cast<ITypeLib*>(new TypeLib{&typeLibTable.slots, 1, inner});
    // The wrapper took over the reference the inner call returned, and its own count of 1 is the
    // caller's. Each call makes a new wrapper, so two calls give different pointers for the same
    // library.
    return hr;
}
void STDMETHODCALLTYPE TypeInfoReleaseTypeAttr(void* iface, TYPEATTR* attr) {
    auto* self = static_cast<TypeInfo*>(iface);
    self->inner->ReleaseTypeAttr(attr);
}
// A FUNCDESC must return to the object that issued it, which is the inner one, as GetFuncDesc
// passed its pointer on unchanged.
void STDMETHODCALLTYPE TypeInfoReleaseFuncDesc(void* iface, FUNCDESC* desc) {
    auto* self = static_cast<TypeInfo*>(iface);
    self->inner->ReleaseFuncDesc(desc);
}
void STDMETHODCALLTYPE TypeInfoReleaseVarDesc(void* iface, VARDESC* desc) {
    auto* self = static_cast<TypeInfo*>(iface);
    self->inner->ReleaseVarDesc(desc);
}

const Table<TypeInfoSlots> typeInfoTable = {
    {nullptr, nullptr},
    {TypeInfoQueryInterface, TypeInfoAddRef, TypeInfoRelease, TypeInfoGetTypeAttr, TypeInfoGetTypeComp,
     TypeInfoGetFuncDesc, TypeInfoGetVarDesc, TypeInfoGetNames, TypeInfoGetRefTypeOfImplType, TypeInfoGetImplTypeFlags,
     TypeInfoGetIDsOfNames, TypeInfoInvoke, TypeInfoGetDocumentation, TypeInfoGetDllEntry, TypeInfoGetRefTypeInfo,
     TypeInfoAddressOfMember, TypeInfoCreateInstance, TypeInfoGetMops, TypeInfoGetContainingTypeLib,
     TypeInfoReleaseTypeAttr, TypeInfoReleaseFuncDesc, TypeInfoReleaseVarDesc}};

// --- Enumerator ---

struct EnumeratorSlots {
    // IUnknown's three, then IEnumVARIANT's four in their declared order.
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(void*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(void*);
    ULONG(STDMETHODCALLTYPE* Release)(void*);
    HRESULT(STDMETHODCALLTYPE* Next)(void*, ULONG, VARIANT*, ULONG*);
    HRESULT(STDMETHODCALLTYPE* Skip)(void*, ULONG);
    HRESULT(STDMETHODCALLTYPE* Reset)(void*);
    HRESULT(STDMETHODCALLTYPE* Clone)(void*, IEnumVARIANT**);
};

ULONG STDMETHODCALLTYPE EnumeratorAddRef(void* iface) { return ++static_cast<Enumerator*>(iface)->references; }
HRESULT STDMETHODCALLTYPE EnumeratorQueryInterface(void* iface, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!Answers(riid, IID_IEnumVARIANT)) return E_NOINTERFACE;
    *object = iface;
    EnumeratorAddRef(iface);
    return S_OK;
}
ULONG STDMETHODCALLTYPE EnumeratorRelease(void* iface) {
    auto* self = static_cast<Enumerator*>(iface);
    const ULONG left = --self->references;
    if (left == 0) {
        // Gives back the reference WrapEnumerator obtained by its query, the one thing that keeps
        // the inner enumerator alive for this wrapper.
        foreign::Release(self->inner);
        delete self;
    }
    return left;
}
// The position lives in the inner enumerator; the wrapper keeps none, so Next, Skip and Reset stay
// in step without further work.
HRESULT STDMETHODCALLTYPE EnumeratorNext(void* iface, ULONG count, VARIANT* elements, ULONG* fetched) {
    return foreign::Next(static_cast<Enumerator*>(iface)->inner, count, elements, fetched);
}
HRESULT STDMETHODCALLTYPE EnumeratorSkip(void* iface, ULONG count) {
    return foreign::Skip(static_cast<Enumerator*>(iface)->inner, count);
}
HRESULT STDMETHODCALLTYPE EnumeratorReset(void* iface) {
    return foreign::Reset(static_cast<Enumerator*>(iface)->inner);
}
// The copy is whatever the inner enumerator makes, not a C-style wrapper.
HRESULT STDMETHODCALLTYPE EnumeratorClone(void* iface, IEnumVARIANT** copy) {
    return foreign::Clone(static_cast<Enumerator*>(iface)->inner, copy);
}

const Table<EnumeratorSlots> enumeratorTable = {
    {nullptr, nullptr},
    {EnumeratorQueryInterface, EnumeratorAddRef, EnumeratorRelease, EnumeratorNext, EnumeratorSkip, EnumeratorReset,
     EnumeratorClone}};

// An enumerator among a result becomes a C-style one over it.
void WrapEnumerator(VARIANT* result) {
    // The caller of Invoke may want no result, hence the null test. VT_UNKNOWN and VT_DISPATCH
    // keep their pointer in the same union, so punkVal reads either. The type must match exactly:
    // arrays and by-reference values are left alone.
    if (!result || (result->vt != VT_UNKNOWN && result->vt != VT_DISPATCH) || !result->punkVal) return;
    IEnumVARIANT* inner = nullptr;
    // An object that is no enumerator stays in the result untouched. A successful query adds a
    // reference, which must happen before the VARIANT is cleared: a count of 1 goes to 2 here and
    // back to 1 below, where clearing first could have destroyed the object.
    if (FAILED(foreign::QueryInterface(result->punkVal, IID_IEnumVARIANT, reinterpret_cast<void**>(&inner))))
        return;
    VariantClear(result);
    // Set after VariantClear, which leaves VT_EMPTY. A result that came as VT_DISPATCH becomes
    // VT_UNKNOWN, as the wrapper has no IDispatch slots. The wrapper's first reference belongs to
    // the VARIANT.
    result->vt = VT_UNKNOWN;
    result->punkVal = reinterpret_cast<IUnknown*>(new Enumerator{&enumeratorTable.slots, 1, inner});
}

// --- Dispatch ---

struct DispatchSlots {
    // IUnknown's three, then IDispatch's four. Invoke comes last, so a call by name needs both of
    // the final slots.
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(void*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(void*);
    ULONG(STDMETHODCALLTYPE* Release)(void*);
    HRESULT(STDMETHODCALLTYPE* GetTypeInfoCount)(void*, UINT*);
    HRESULT(STDMETHODCALLTYPE* GetTypeInfo)(void*, UINT, LCID, ITypeInfo**);
    HRESULT(STDMETHODCALLTYPE* GetIDsOfNames)(void*, REFIID, LPOLESTR*, UINT, LCID, DISPID*);
    HRESULT(STDMETHODCALLTYPE* Invoke)(void*, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                       UINT*);
};

// Keeps the same running totals as Progress, so a test can tell whether references taken on the
// object were given back. Queries count too, as they come through here.
ULONG STDMETHODCALLTYPE DispatchAddRef(void* iface) {
    auto* self = static_cast<Dispatch*>(iface);
    ++self->addRefs;
    return ++self->references;
}
HRESULT STDMETHODCALLTYPE DispatchQueryInterface(void* iface, REFIID riid, void** object) {
    auto* self = static_cast<Dispatch*>(iface);
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!Answers(riid, IID_IDispatch)) return E_NOINTERFACE;
    *object = self;
    DispatchAddRef(self);
    return S_OK;
}
ULONG STDMETHODCALLTYPE DispatchRelease(void* iface) {
    auto* self = static_cast<Dispatch*>(iface);
    ++self->releases;
    const ULONG left = --self->references;
    if (left == 0) {
        // Drops the reference held by the cache, if type information was ever asked for. A caller
        // still holding the TypeInfo keeps it alive beyond this object, since it has its own
        // reference to its inner one.
        if (self->info) TypeInfoRelease(self->info);
        self->inner->Release();
        delete self;
    }
    return left;
}
HRESULT STDMETHODCALLTYPE DispatchGetTypeInfoCount(void* iface, UINT* count) {
    auto* self = static_cast<Dispatch*>(iface);
    return self->inner->GetTypeInfoCount(count);
}
HRESULT STDMETHODCALLTYPE DispatchGetTypeInfo(void* iface, UINT index, LCID lcid, ITypeInfo** info) {
    auto* self = static_cast<Dispatch*>(iface);
    if (!info) return E_POINTER;
    *info = nullptr;
    // The wrapper is made on the first request and kept, so later callers get the same pointer and
    // settings made on it last. The first call's index and locale decide which type information it
    // wraps.
    if (!self->info) {
        ITypeInfo* inner = nullptr;
        const HRESULT hr = self->inner->GetTypeInfo(index, lcid, &inner);
        // A success without an object becomes E_FAIL, so a caller that gets S_OK can rely on a
        // non-null pointer.
        if (FAILED(hr) || !inner) return FAILED(hr) ? hr : E_FAIL;
        // The count of 1 belongs to the cache, and the caller's is added below, making 2 after the
        // first call. The hook starts empty and the code is S_OK, so GetFuncDesc forwards until
        // told otherwise.
        self->info = new TypeInfo{&typeInfoTable.slots, 1, inner, {}, S_OK};
    } else {
        // The inner object may have been told to fail meanwhile.
        ITypeInfo* inner = nullptr;
        const HRESULT hr = self->inner->GetTypeInfo(index, lcid, &inner);
        // Only the result code matters here. The object returned with it would leak on each
        // repeated call if it were not released.
        if (inner) inner->Release();
        if (FAILED(hr)) return hr;
    }
    TypeInfoAddRef(self->info);
    *info = reinterpret_cast<ITypeInfo*>(self->info);
    return S_OK;
}
// Member ids are the inner object's own, and DispatchInvoke passes them back to it unchanged.
HRESULT STDMETHODCALLTYPE DispatchGetIDsOfNames(void* iface, REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                                DISPID* ids) {
    auto* self = static_cast<Dispatch*>(iface);
    return self->inner->GetIDsOfNames(riid, names, count, lcid, ids);
}
HRESULT STDMETHODCALLTYPE DispatchInvoke(void* iface, DISPID member, REFIID riid, LCID lcid, WORD flags,
                                         DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    auto* self = static_cast<Dispatch*>(iface);
    const HRESULT hr = self->inner->Invoke(member, riid, lcid, flags, params, result, excepInfo, argErr);
    // A failed call's result is not examined. Error details and the argument index reach the
    // caller exactly as the inner object wrote them.
    if (SUCCEEDED(hr)) WrapEnumerator(result);
    return hr;
}

// The order has to match DispatchSlots; the address of this table's slots is what NewDispatch puts
// in the object's first word.
const Table<DispatchSlots> dispatchTable = {
    {nullptr, nullptr},
    {DispatchQueryInterface, DispatchAddRef, DispatchRelease, DispatchGetTypeInfoCount, DispatchGetTypeInfo,
     DispatchGetIDsOfNames, DispatchInvoke}};

}  // namespace

// The caller owns the first reference and ends the object with ProgressRelease. The values are
// positional, so a member added to or moved within Progress must be matched here.
Progress* NewProgress() {
    return new Progress{&progressTable.slots, 1, 0, 0, false, true, E_NOINTERFACE, S_OK, false, {}};
}

Dispatch* NewDispatch(IDispatch* inner) {
    // Takes a reference of the wrapper's own, returned in DispatchRelease; the caller keeps the
    // one it had. The inner object must not be null.
    inner->AddRef();
    return new Dispatch{&dispatchTable.slots, 1, 0, 0, inner, nullptr};
}

// Creates the cached TypeInfo if needed, so it can be set up before anyone asks the object for it.
// Returns null when the inner object refuses.
TypeInfo* TypeInfoOf(Dispatch* object) {
    ITypeInfo* info = nullptr;
    if (FAILED(DispatchGetTypeInfo(object, 0, 0, &info))) return nullptr;
    // DispatchGetTypeInfo added a reference for its caller, and giving it back at once takes the
    // count from 2 to 1 on first use. The returned pointer is therefore borrowed: it must not be
    // released, and holds only as long as the Dispatch lives.
    TypeInfoRelease(object->info);
    return object->info;
}

}  // namespace c_host
