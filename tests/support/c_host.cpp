/*
 * Builds COM objects from plain structs and hand-filled function tables, some answering calls
 * themselves and others forwarding to a real inner object. A caller reaches each function through
 * the table pointer at the start of the struct, and that function receives the struct as its self
 * argument. Dispatch creates one TypeInfo on first demand and keeps it, while TypeInfo wraps its
 * containing library in a new TypeLib at each successful request. Each wrapper owns one reference
 * on its inner object and gives it back when its own count reaches zero.
 */
#include "c_host.h"

#include <cstddef>
#include <typeinfo>

namespace c_host {

namespace {

// A function table with the two words before it (see the header).
template <class Slots>
struct Table {
    // Objects store the address of `slots`, not of the table, so these two words sit just before
    // the address a caller sees. With 8-byte pointers the type is at -8 and this offset at -16.
    // The offset is 0 because the interface pointer is also the start of the object.
    std::ptrdiff_t offsetToTop;
    const std::type_info* type;
    // Must follow the two words directly, with nothing between, or code that looks backwards from
    // the slots would read the wrong memory.
    Slots slots;
};

// Shared by the objects that answer just IUnknown and one interface of their own. Base interfaces
// other than IUnknown would have to be added here.
bool Answers(REFIID riid, REFIID own) { return IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, own); }

// --- Progress ---

struct ProgressSlots {
    // The order of the slots is the contract: a caller picks a function by its position, so these
    // must follow the interface's declaration, with the three IUnknown methods first. Moving one
    // would make calls land in the wrong function with the wrong arguments.
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(Progress*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(Progress*);
    ULONG(STDMETHODCALLTYPE* Release)(Progress*);
    HRESULT(STDMETHODCALLTYPE* OnProgress)(Progress*, BSTR*);
};

// `references` is the live count, while `addRefs` only grows, so a test can compare it with
// `releases`. The reference an object is born with is not in `addRefs`.
ULONG STDMETHODCALLTYPE ProgressAddRef(Progress* self) {
    ++self->addRefs;
    return ++self->references;
}

HRESULT STDMETHODCALLTYPE ProgressQueryInterface(Progress* self, REFIID riid, void** object) {
    // A null result pointer is refused before anything is written. After that the result is
    // cleared first, so a refused query leaves null rather than a stale pointer.
    if (!object) return E_POINTER;
    *object = nullptr;
    // IUnknown is answered whatever the flags say. `answersEverything` also overrides
    // `answersProgress`, so the refusal is reached only when neither flag admits the identifier.
    const bool answers = self->answersEverything || IsEqualIID(riid, IID_IUnknown) ||
                         (self->answersProgress && IsEqualIID(riid, IID_IProgressCallback));
    if (!answers) return self->refusal;
    *object = self;
    // Going through ProgressAddRef makes a successful query count in `addRefs` too, just like an
    // explicit AddRef.
    ProgressAddRef(self);
    return S_OK;
}

ULONG STDMETHODCALLTYPE ProgressRelease(Progress* self) {
    ++self->releases;
    // The count is copied out because `self` may be gone by the return. The counters go with the
    // object, so a test that wants to read them must still hold a reference.
    const ULONG left = --self->references;
    if (left == 0) delete self;
    return left;
}

HRESULT STDMETHODCALLTYPE ProgressOnProgress(Progress* self, BSTR* text) {
    // The text is recorded before any replacement, so `reports` holds what the caller sent.
    // SysStringLen gives 0 for a null BSTR, which is recorded as an empty string, and embedded
    // NULs are kept. `text` itself must not be null.
    self->reports.emplace_back(*text ? *text : OLESTR(""), SysStringLen(*text));
    if (self->replace) {
        // The variable is in-out: the old string is freed here and the caller becomes the owner of
        // the new one.
        SysFreeString(*text);
        *text = SysAllocString(OLESTR("replaced by the host"));
    }
    // Returned whether or not the text was replaced, so a test can combine a failure with a
    // changed variable.
    return self->answer;
}

// The initialisers are positional, so they must stay in the order of ProgressSlots. The table is
// constant and shared by all Progress objects; what differs between them lives in their fields.
const Table<ProgressSlots> progressTable = {
    0, &typeid(IProgressCallback),
    {ProgressQueryInterface, ProgressAddRef, ProgressRelease, ProgressOnProgress}};

// --- TypeLib: every call handed on ---

struct TypeLib {
    // Must stay the first member: a caller holding an ITypeLib pointer reads the table address
    // from the very start of the object.
    const void* table;
    ULONG references;
    // An owned reference, taken over from the call that produced it and released with the wrapper.
    ITypeLib* inner;
};

// Follows the order of ITypeLib: the three IUnknown slots, then the library's own methods.
struct TypeLibSlots {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(TypeLib*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(TypeLib*);
    ULONG(STDMETHODCALLTYPE* Release)(TypeLib*);
    UINT(STDMETHODCALLTYPE* GetTypeInfoCount)(TypeLib*);
    HRESULT(STDMETHODCALLTYPE* GetTypeInfo)(TypeLib*, UINT, ITypeInfo**);
    HRESULT(STDMETHODCALLTYPE* GetTypeInfoType)(TypeLib*, UINT, TYPEKIND*);
    HRESULT(STDMETHODCALLTYPE* GetTypeInfoOfGuid)(TypeLib*, REFGUID, ITypeInfo**);
    HRESULT(STDMETHODCALLTYPE* GetLibAttr)(TypeLib*, TLIBATTR**);
    HRESULT(STDMETHODCALLTYPE* GetTypeComp)(TypeLib*, ITypeComp**);
    HRESULT(STDMETHODCALLTYPE* GetDocumentation)(TypeLib*, INT, BSTR*, BSTR*, DWORD*, BSTR*);
    HRESULT(STDMETHODCALLTYPE* IsName)(TypeLib*, LPOLESTR, ULONG, BOOL*);
    HRESULT(STDMETHODCALLTYPE* FindName)(TypeLib*, LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*);
    void(STDMETHODCALLTYPE* ReleaseTLibAttr)(TypeLib*, TLIBATTR*);
};

ULONG STDMETHODCALLTYPE TypeLibAddRef(TypeLib* self) { return ++self->references; }
HRESULT STDMETHODCALLTYPE TypeLibQueryInterface(TypeLib* self, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // IUnknown and ITypeLib both yield this same wrapper, never the inner library, so a query does
    // not lead a caller past the C-style object.
    if (!Answers(riid, IID_ITypeLib)) return E_NOINTERFACE;
    *object = self;
    TypeLibAddRef(self);
    return S_OK;
}
ULONG STDMETHODCALLTYPE TypeLibRelease(TypeLib* self) {
    const ULONG left = --self->references;
    if (left == 0) {
        // The inner library is let go before the wrapper is deleted, since its pointer is stored
        // in the wrapper.
        self->inner->Release();
        delete self;
    }
    return left;
}
UINT STDMETHODCALLTYPE TypeLibGetTypeInfoCount(TypeLib* self) { return self->inner->GetTypeInfoCount(); }
// The type information comes from the inner library as it is, not wrapped in a TypeInfo, so the
// hooks of TypeInfo do not apply to it.
HRESULT STDMETHODCALLTYPE TypeLibGetTypeInfo(TypeLib* self, UINT index, ITypeInfo** info) {
    return self->inner->GetTypeInfo(index, info);
}
HRESULT STDMETHODCALLTYPE TypeLibGetTypeInfoType(TypeLib* self, UINT index, TYPEKIND* kind) {
    return self->inner->GetTypeInfoType(index, kind);
}
HRESULT STDMETHODCALLTYPE TypeLibGetTypeInfoOfGuid(TypeLib* self, REFGUID guid, ITypeInfo** info) {
    return self->inner->GetTypeInfoOfGuid(guid, info);
}
HRESULT STDMETHODCALLTYPE TypeLibGetLibAttr(TypeLib* self, TLIBATTR** attr) { return self->inner->GetLibAttr(attr); }
HRESULT STDMETHODCALLTYPE TypeLibGetTypeComp(TypeLib* self, ITypeComp** comp) {
    return self->inner->GetTypeComp(comp);
}
HRESULT STDMETHODCALLTYPE TypeLibGetDocumentation(TypeLib* self, INT index, BSTR* name, BSTR* doc, DWORD* context,
                                                  BSTR* file) {
    return self->inner->GetDocumentation(index, name, doc, context, file);
}
HRESULT STDMETHODCALLTYPE TypeLibIsName(TypeLib* self, LPOLESTR name, ULONG hash, BOOL* found) {
    return self->inner->IsName(name, hash, found);
}
HRESULT STDMETHODCALLTYPE TypeLibFindName(TypeLib* self, LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* ids,
                                          USHORT* found) {
    return self->inner->FindName(name, hash, infos, ids, found);
}
// The attributes were allocated by the inner library in TypeLibGetLibAttr, so they have to go back
// to that same library.
void STDMETHODCALLTYPE TypeLibReleaseTLibAttr(TypeLib* self, TLIBATTR* attr) { self->inner->ReleaseTLibAttr(attr); }

// Order must match TypeLibSlots. Functions of different signatures would fail to compile if
// swapped, but two with the same signature, such as AddRef and Release, would swap silently.
const Table<TypeLibSlots> typeLibTable = {
    0, &typeid(ITypeLib),
    {TypeLibQueryInterface, TypeLibAddRef, TypeLibRelease, TypeLibGetTypeInfoCount, TypeLibGetTypeInfo,
     TypeLibGetTypeInfoType, TypeLibGetTypeInfoOfGuid, TypeLibGetLibAttr, TypeLibGetTypeComp, TypeLibGetDocumentation,
     TypeLibIsName, TypeLibFindName, TypeLibReleaseTLibAttr}};

// --- TypeInfo ---

struct TypeInfoSlots {
    // Follows the order of ITypeInfo, from the IUnknown slots to the three release methods at the
    // end.
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(TypeInfo*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(TypeInfo*);
    ULONG(STDMETHODCALLTYPE* Release)(TypeInfo*);
    HRESULT(STDMETHODCALLTYPE* GetTypeAttr)(TypeInfo*, TYPEATTR**);
    HRESULT(STDMETHODCALLTYPE* GetTypeComp)(TypeInfo*, ITypeComp**);
    HRESULT(STDMETHODCALLTYPE* GetFuncDesc)(TypeInfo*, UINT, FUNCDESC**);
    HRESULT(STDMETHODCALLTYPE* GetVarDesc)(TypeInfo*, UINT, VARDESC**);
    HRESULT(STDMETHODCALLTYPE* GetNames)(TypeInfo*, MEMBERID, BSTR*, UINT, UINT*);
    HRESULT(STDMETHODCALLTYPE* GetRefTypeOfImplType)(TypeInfo*, UINT, HREFTYPE*);
    HRESULT(STDMETHODCALLTYPE* GetImplTypeFlags)(TypeInfo*, UINT, INT*);
    HRESULT(STDMETHODCALLTYPE* GetIDsOfNames)(TypeInfo*, LPOLESTR*, UINT, MEMBERID*);
    HRESULT(STDMETHODCALLTYPE* Invoke)(TypeInfo*, PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*);
    HRESULT(STDMETHODCALLTYPE* GetDocumentation)(TypeInfo*, MEMBERID, BSTR*, BSTR*, DWORD*, BSTR*);
    HRESULT(STDMETHODCALLTYPE* GetDllEntry)(TypeInfo*, MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*);
    HRESULT(STDMETHODCALLTYPE* GetRefTypeInfo)(TypeInfo*, HREFTYPE, ITypeInfo**);
    HRESULT(STDMETHODCALLTYPE* AddressOfMember)(TypeInfo*, MEMBERID, INVOKEKIND, PVOID*);
    HRESULT(STDMETHODCALLTYPE* CreateInstance)(TypeInfo*, IUnknown*, REFIID, PVOID*);
    HRESULT(STDMETHODCALLTYPE* GetMops)(TypeInfo*, MEMBERID, BSTR*);
    HRESULT(STDMETHODCALLTYPE* GetContainingTypeLib)(TypeInfo*, ITypeLib**, UINT*);
    void(STDMETHODCALLTYPE* ReleaseTypeAttr)(TypeInfo*, TYPEATTR*);
    void(STDMETHODCALLTYPE* ReleaseFuncDesc)(TypeInfo*, FUNCDESC*);
    void(STDMETHODCALLTYPE* ReleaseVarDesc)(TypeInfo*, VARDESC*);
};

ULONG STDMETHODCALLTYPE TypeInfoAddRef(TypeInfo* self) { return ++self->references; }
HRESULT STDMETHODCALLTYPE TypeInfoQueryInterface(TypeInfo* self, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // As with the library, the wrapper answers for itself, so its GetFuncDesc hook stays in the
    // path after a query.
    if (!Answers(riid, IID_ITypeInfo)) return E_NOINTERFACE;
    *object = self;
    TypeInfoAddRef(self);
    return S_OK;
}
ULONG STDMETHODCALLTYPE TypeInfoRelease(TypeInfo* self) {
    const ULONG left = --self->references;
    if (left == 0) {
        // Gives back the reference that DispatchGetTypeInfo received from the inner object and
        // stored here.
        self->inner->Release();
        delete self;
    }
    return left;
}
HRESULT STDMETHODCALLTYPE TypeInfoGetTypeAttr(TypeInfo* self, TYPEATTR** attr) {
    return self->inner->GetTypeAttr(attr);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetTypeComp(TypeInfo* self, ITypeComp** comp) {
    return self->inner->GetTypeComp(comp);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetFuncDesc(TypeInfo* self, UINT index, FUNCDESC** desc) {
    // The hook runs before `getFuncDesc` is read, so a hook that sets a failure there affects this
    // very call. An empty function is skipped.
    if (self->onGetFuncDesc) self->onGetFuncDesc();
    // On a forced failure the inner object is not asked and `desc` is left as the caller passed
    // it. A success code here is not returned: the call goes on and the inner result counts.
    if (FAILED(self->getFuncDesc)) return self->getFuncDesc;
    return self->inner->GetFuncDesc(index, desc);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetVarDesc(TypeInfo* self, UINT index, VARDESC** desc) {
    return self->inner->GetVarDesc(index, desc);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetNames(TypeInfo* self, MEMBERID member, BSTR* names, UINT most, UINT* count) {
    return self->inner->GetNames(member, names, most, count);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetRefTypeOfImplType(TypeInfo* self, UINT index, HREFTYPE* ref) {
    return self->inner->GetRefTypeOfImplType(index, ref);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetImplTypeFlags(TypeInfo* self, UINT index, INT* flags) {
    return self->inner->GetImplTypeFlags(index, flags);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetIDsOfNames(TypeInfo* self, LPOLESTR* names, UINT count, MEMBERID* ids) {
    return self->inner->GetIDsOfNames(names, count, ids);
}
HRESULT STDMETHODCALLTYPE TypeInfoInvoke(TypeInfo* self, PVOID instance, MEMBERID member, WORD flags,
                                         DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    return self->inner->Invoke(instance, member, flags, params, result, excepInfo, argErr);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetDocumentation(TypeInfo* self, MEMBERID member, BSTR* name, BSTR* doc,
                                                   DWORD* context, BSTR* file) {
    return self->inner->GetDocumentation(member, name, doc, context, file);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetDllEntry(TypeInfo* self, MEMBERID member, INVOKEKIND kind, BSTR* dll,
                                              BSTR* name, WORD* ordinal) {
    return self->inner->GetDllEntry(member, kind, dll, name, ordinal);
}
// Referenced types come back unwrapped, straight from the inner type information.
HRESULT STDMETHODCALLTYPE TypeInfoGetRefTypeInfo(TypeInfo* self, HREFTYPE ref, ITypeInfo** info) {
    return self->inner->GetRefTypeInfo(ref, info);
}
HRESULT STDMETHODCALLTYPE TypeInfoAddressOfMember(TypeInfo* self, MEMBERID member, INVOKEKIND kind, PVOID* address) {
    return self->inner->AddressOfMember(member, kind, address);
}
HRESULT STDMETHODCALLTYPE TypeInfoCreateInstance(TypeInfo* self, IUnknown* outer, REFIID riid, PVOID* object) {
    return self->inner->CreateInstance(outer, riid, object);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetMops(TypeInfo* self, MEMBERID member, BSTR* mops) {
    return self->inner->GetMops(member, mops);
}
HRESULT STDMETHODCALLTYPE TypeInfoGetContainingTypeLib(TypeInfo* self, ITypeLib** lib, UINT* index) {
    // With no place for a library there is nothing to wrap, so the null is passed on and the inner
    // object decides the result and the index.
    if (!lib) return self->inner->GetContainingTypeLib(nullptr, index);
    // Received in a local first, so that the caller sees the wrapper and not the inner library.
    ITypeLib* inner = nullptr;
    const HRESULT hr = self->inner->GetContainingTypeLib(&inner, index);
    // No wrapper is made around a failure or a null library; the caller gets exactly what the
    // inner call left.
    if (FAILED(hr) || !inner) {
        *lib = inner;
        return hr;
    }
    *lib = reinterpret_cast<ITypeLib*>(new TypeLib{&typeLibTable.slots, 1, inner});
    // The reference from the inner call now belongs to the wrapper, which starts at 1 for the
    // caller. Nothing is cached, so two calls give two distinct pointers for the same library.
    return hr;
}
void STDMETHODCALLTYPE TypeInfoReleaseTypeAttr(TypeInfo* self, TYPEATTR* attr) { self->inner->ReleaseTypeAttr(attr); }
// Descriptions come from the inner GetFuncDesc, so they are returned there. A call that failed
// through `getFuncDesc` produced none to release.
void STDMETHODCALLTYPE TypeInfoReleaseFuncDesc(TypeInfo* self, FUNCDESC* desc) { self->inner->ReleaseFuncDesc(desc); }
void STDMETHODCALLTYPE TypeInfoReleaseVarDesc(TypeInfo* self, VARDESC* desc) { self->inner->ReleaseVarDesc(desc); }

// Order must match TypeInfoSlots, as with the other tables.
const Table<TypeInfoSlots> typeInfoTable = {
    0, &typeid(ITypeInfo),
    {TypeInfoQueryInterface, TypeInfoAddRef, TypeInfoRelease, TypeInfoGetTypeAttr, TypeInfoGetTypeComp,
     TypeInfoGetFuncDesc, TypeInfoGetVarDesc, TypeInfoGetNames, TypeInfoGetRefTypeOfImplType, TypeInfoGetImplTypeFlags,
     TypeInfoGetIDsOfNames, TypeInfoInvoke, TypeInfoGetDocumentation, TypeInfoGetDllEntry, TypeInfoGetRefTypeInfo,
     TypeInfoAddressOfMember, TypeInfoCreateInstance, TypeInfoGetMops, TypeInfoGetContainingTypeLib,
     TypeInfoReleaseTypeAttr, TypeInfoReleaseFuncDesc, TypeInfoReleaseVarDesc}};

// --- Dispatch ---

struct DispatchSlots {
    // Follows the order of IDispatch, after the three IUnknown slots.
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(Dispatch*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(Dispatch*);
    ULONG(STDMETHODCALLTYPE* Release)(Dispatch*);
    HRESULT(STDMETHODCALLTYPE* GetTypeInfoCount)(Dispatch*, UINT*);
    HRESULT(STDMETHODCALLTYPE* GetTypeInfo)(Dispatch*, UINT, LCID, ITypeInfo**);
    HRESULT(STDMETHODCALLTYPE* GetIDsOfNames)(Dispatch*, REFIID, LPOLESTR*, UINT, LCID, DISPID*);
    HRESULT(STDMETHODCALLTYPE* Invoke)(Dispatch*, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                       UINT*);
};

// Counts queries as well, since DispatchQueryInterface takes its reference through here.
ULONG STDMETHODCALLTYPE DispatchAddRef(Dispatch* self) {
    ++self->addRefs;
    return ++self->references;
}
HRESULT STDMETHODCALLTYPE DispatchQueryInterface(Dispatch* self, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!Answers(riid, IID_IDispatch)) return E_NOINTERFACE;
    *object = self;
    DispatchAddRef(self);
    return S_OK;
}
ULONG STDMETHODCALLTYPE DispatchRelease(Dispatch* self) {
    ++self->releases;
    const ULONG left = --self->references;
    if (left == 0) {
        // `info` is null when no type information was ever asked for. Otherwise this drops only
        // the reference the object kept for itself: a caller that still holds the type information
        // keeps it alive, as it has its own reference on the inner one.
        if (self->info) TypeInfoRelease(self->info);
        self->inner->Release();
        delete self;
    }
    return left;
}
HRESULT STDMETHODCALLTYPE DispatchGetTypeInfoCount(Dispatch* self, UINT* count) {
    return self->inner->GetTypeInfoCount(count);
}
HRESULT STDMETHODCALLTYPE DispatchGetTypeInfo(Dispatch* self, UINT index, LCID lcid, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    // The first success creates the wrapper and later calls reuse it, so callers can compare
    // pointers and a hook set on it stays in effect.
    if (!self->info) {
        ITypeInfo* inner = nullptr;
        const HRESULT hr = self->inner->GetTypeInfo(index, lcid, &inner);
        // Success with no type information is turned into E_FAIL, as there would be nothing to
        // wrap. Nothing is stored, so the next call tries again.
        if (FAILED(hr) || !inner) return FAILED(hr) ? hr : E_FAIL;
        // The initial count of 1 is the object's own. The hook starts empty and `getFuncDesc`
        // starts as S_OK, so the new wrapper simply forwards.
        self->info = new TypeInfo{&typeInfoTable.slots, 1, inner, {}, S_OK};
    } else {
        // The inner object may have been told to fail meanwhile.
        ITypeInfo* inner = nullptr;
        const HRESULT hr = self->inner->GetTypeInfo(index, lcid, &inner);
        // Only the result code matters on this path; the second reference from the inner object is
        // dropped at once because the wrapper already holds one.
        if (inner) inner->Release();
        if (FAILED(hr)) return hr;
    }
    // This reference is the caller's, on top of the stored one: after the first call the count is
    // 2, and the caller's Release brings it back to 1.
    TypeInfoAddRef(self->info);
    *info = reinterpret_cast<ITypeInfo*>(self->info);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE DispatchGetIDsOfNames(Dispatch* self, REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                                DISPID* ids) {
    return self->inner->GetIDsOfNames(riid, names, count, lcid, ids);
}
HRESULT STDMETHODCALLTYPE DispatchInvoke(Dispatch* self, DISPID member, REFIID riid, LCID lcid, WORD flags,
                                         DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    return self->inner->Invoke(member, riid, lcid, flags, params, result, excepInfo, argErr);
}

// Order must match DispatchSlots.
const Table<DispatchSlots> dispatchTable = {
    0, &typeid(IDispatch),
    {DispatchQueryInterface, DispatchAddRef, DispatchRelease, DispatchGetTypeInfoCount, DispatchGetTypeInfo,
     DispatchGetIDsOfNames, DispatchInvoke}};

}  // namespace

// Values follow the order of the fields in Progress: one reference, both counters at zero, only
// IUnknown and IProgressCallback answered, E_NOINTERFACE for the rest, S_OK from OnProgress and no
// replacement. Tests change the fields afterwards.
Progress* NewProgress() {
    return new Progress{&progressTable.slots, 1, 0, 0, false, true, E_NOINTERFACE, S_OK, false, {}};
}

Dispatch* NewDispatch(IDispatch* inner) {
    // Balanced by the Release in DispatchRelease, so the caller keeps its own reference and may
    // drop it at any time. `inner` must not be null.
    inner->AddRef();
    return new Dispatch{&dispatchTable.slots, 1, 0, 0, inner, nullptr};
}

// Asking here first lets a test set the hook or the failure before other code requests the type
// information, since that code will get the same wrapper.
TypeInfo* TypeInfoOf(Dispatch* object) {
    ITypeInfo* info = nullptr;
    if (FAILED(DispatchGetTypeInfo(object, 0, 0, &info))) return nullptr;
    // Drops the caller's reference just obtained, leaving the one the object keeps. The returned
    // pointer is therefore good as long as the object lives, and must not be released by the
    // caller.
    TypeInfoRelease(object->info);
    return object->info;
}

}  // namespace c_host
