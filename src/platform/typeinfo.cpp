// Type information made from a host's member table: an ITypeLib and one
// ITypeInfo of kind TKIND_DISPATCH per interface. The library owns its type
// infos, and they count their references on it, so that handing out a type info
// keeps the library alive without a cycle of references.
#include <memory>
#include <new>
#include <typeinfo>

#include "platform/automation.h"

namespace automation {
namespace {

// What every out parameter points to; descriptions share it.
TYPEDESC referredVariant = [] {
    // GetFuncDesc points the lptdesc of out parameters here and ReleaseFuncDesc leaves it alone,
    // so this must stay unchanged while a description is in use.
    TYPEDESC type{};
    type.vt = VT_VARIANT;
    return type;
}();

// A dispatch interface's vtable is IDispatch's: IUnknown's three slots and its own four.
constexpr WORD kDispatchSlots = 7;

// Names compare as the system compares them, without regard to case; folding
// covers ASCII and Latin-1, where host names live.
OLECHAR Fold(OLECHAR c) {
    // Lower case lies 0x20 above upper case in both ranges: 0xE9 folds to 0xC9. 0xF7 is the
    // division sign, which would otherwise fold to the multiplication sign 0xD7, and 0xFF stays
    // out because its capital is not in Latin-1.
    if ((c >= OLESTR('a') && c <= OLESTR('z')) || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<OLECHAR>(c - 0x20);
    return c;
}

// `known` carries its length while `name` ends at a zero, so the loop stops at that zero before it
// can read past it. The last check refuses a longer name: "Name" against "NAMES" matches four
// characters, then finds an S where the end should be. A null name matches nothing.
bool SameName(OleStringView known, LPCOLESTR name) {
    if (!name) return false;
    std::size_t i = 0;
    for (; i < known.size(); ++i) {
        if (name[i] == 0 || Fold(name[i]) != Fold(known[i])) return false;
    }
    return name[i] == 0;
}

// Gives a copy of `text` through an optional out-pointer.
HRESULT Give(OleStringView text, BSTR* out) {
    // A caller that passes null does not want the text, which counts as success; GetDocumentation
    // relies on this for its optional name.
    if (!out) return S_OK;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A name that repeats across kinds is found in its first row.
const Member* MemberNamed(const Interface& type, LPCOLESTR name) {
    for (const Member& m : type.members) {
        if (SameName(m.name, name)) return &m;
    }
    return nullptr;
}

// What a type info and its library answer: IUnknown and their own interface.
template <class T>
HRESULT Answer(T* self, REFIID riid, REFIID own, void** object) {
    // Both accepted identifiers yield the same pointer, and the reference added belongs to the
    // caller. A refused identifier leaves null behind.
    if (!object) return E_POINTER;
    const bool known = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, own);
    *object = known ? self : nullptr;
    if (!known) return E_NOINTERFACE;
    self->AddRef();
    return S_OK;
}

// Refuses a table that the descriptions could not express, before a type info is made from it. The
// other methods rely on these limits and do not test them again.
void Check(const Interface& type) {
    // GetTypeAttr reports the numbers of functions and variables as WORDs, so 65535 rows are the
    // most that cannot be cut short there.
    if (type.members.size() > 0xFFFF) throw _com_error(E_INVALIDARG);
    for (const Member& m : type.members) {
        // An optionalParams of -1 is allowed whatever the number of parameters and marks a
        // variable argument list. Names and flags may be fewer than the parameters but not more. A
        // variable must be a plain get without parameters, since its VARDESC has no place for any.
        const bool fits = m.params >= 0 && m.optionalParams >= -1 && m.optionalParams <= m.params &&
                          m.paramNames.size() <= static_cast<std::size_t>(m.params) &&
                          m.paramFlags.size() <= static_cast<std::size_t>(m.params) &&
                          (!m.variable || (m.kind == INVOKE_PROPERTYGET && m.params == 0));
        if (!fits) throw _com_error(E_INVALIDARG);
    }
}

// Declared ahead because TypeInfo refers to it; the TypeInfo methods that call into it are defined
// below, where Library is complete.
class Library;

// Presents one interface's table as an ITypeInfo. Functions and variables share the table but are
// numbered separately, while lookups by id or name go over all rows. Descriptions are built anew
// for each request and belong to the caller until the matching Release method gets them back.
class TypeInfo final : public ITypeInfo {
public:
    TypeInfo(Library& library, UINT index, Interface type)
        : library_(library), index_(index), type_(std::move(type)) {}

    const Interface& type() const { return type_; }
    std::size_t Count(bool variables) const {
        std::size_t count = 0;
        for (const Member& m : type_.members) count += m.variable == variables;
        return count;
    }
    // The index-th function, or variable, in the table's order.
    const Member* Indexed(UINT index, bool variables) const {
        // Only rows of the wanted kind use up the index. With rows function, variable, function,
        // Indexed(1, false) skips the variable and returns the third row.
        for (const Member& m : type_.members) {
            if (m.variable != variables) continue;
            // The comparison sees the value before the decrement, so index 0 takes the first
            // matching row.
            if (index-- == 0) return &m;
        }
        return nullptr;
    }
    ULONG funcDescCalls() const { return funcDescCalls_; }
    // The get and put rows of one property may share an id; the first row in the table then
    // answers for both, and its parameter names are the ones GetNames gives.
    const Member* Find(MEMBERID id) const {
        for (const Member& m : type_.members) {
            if (m.id == id) return &m;
        }
        return nullptr;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(static_cast<ITypeInfo*>(this), riid, IID_ITypeInfo, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attr) override {
        if (!attr) return E_INVALIDARG;
        *attr = new (std::nothrow) TYPEATTR{};
        if (!*attr) return E_OUTOFMEMORY;
        TYPEATTR& a = **attr;
        a.guid = type_.iid;
        a.memidConstructor = a.memidDestructor = MEMBERID_NIL;
        a.cbSizeInstance = sizeof(void*);
        a.typekind = TKIND_DISPATCH;
        // Count and Indexed select rows by the same test, so the indexes below cFuncs and cVars
        // are exactly the ones GetFuncDesc and GetVarDesc find. Check keeps both casts from losing
        // bits.
        a.cFuncs = static_cast<WORD>(Count(false));
        a.cVars = static_cast<WORD>(Count(true));
        // The size is in bytes: with 8-byte pointers, 7 * 8 = 56.
        a.cbSizeVft = kDispatchSlots * sizeof(void*);
        a.cbAlignment = alignof(void*);
        a.wTypeFlags = TYPEFLAG_FDISPATCHABLE;
        a.tdescAlias.vt = VT_EMPTY;
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }

    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** desc) override {
        // Counted before any check, so a call that fails counts too. FuncDescCalls reads this to
        // show how often a type was described.
        ++funcDescCalls_;
        if (!desc) return E_INVALIDARG;
        *desc = nullptr;
        const Member* found = Indexed(index, false);
        if (!found) return TYPE_E_ELEMENTNOTFOUND;
        const Member& m = *found;
        try {
            auto made = std::make_unique<FUNCDESC>();
            // The array is zeroed, and null when there are no parameters. Both blocks stay in
            // unique_ptrs until the description is complete, so a failed allocation frees whatever
            // was already made.
            std::unique_ptr<ELEMDESC[]> params(m.params > 0 ? new ELEMDESC[m.params]() : nullptr);
            for (SHORT i = 0; i < m.params; ++i) {
                // Optional parameters are the last ones: with 3 parameters of which 1 is optional,
                // only i = 2 qualifies. The first test keeps -1, the variable argument list, from
                // marking any.
                const bool optional = m.optionalParams > 0 && i >= m.params - m.optionalParams;
                USHORT flags = optional ? PARAMFLAG_FIN | PARAMFLAG_FOPT : PARAMFLAG_FIN;
                // Flags given in the table replace the computed ones entirely, so a row that lists
                // them must include PARAMFLAG_FOPT itself where it applies.
                if (static_cast<std::size_t>(i) < m.paramFlags.size()) flags = m.paramFlags[i];
                params[i].paramdesc.wParamFlags = flags;
                if (flags & PARAMFLAG_FOUT) {
                    // A pointer to the VARIANT it writes.
                    params[i].tdesc.vt = VT_PTR;
                    params[i].tdesc.lptdesc = &referredVariant;
                } else {
                    params[i].tdesc.vt = VT_VARIANT;
                }
            }
            made->memid = m.id;
            made->funckind = FUNC_DISPATCH;
            made->invkind = m.kind;
            made->callconv = CC_STDCALL;
            made->cParams = m.params;
            // A -1 passes through unchanged, so a caller can tell a variable argument list from a
            // function without optional parameters.
            made->cParamsOpt = m.optionalParams;
            made->elemdescFunc.tdesc.vt = m.result;
            made->wFuncFlags = m.flags;
            // Nothing after this point can throw, so ownership can leave the unique_ptrs; from
            // here ReleaseFuncDesc is what frees both blocks.
            made->lprgelemdescParam = params.release();
            *desc = made.release();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* desc) override {
        // The parameter array is reached through `desc`, so null has to be turned away before
        // that, unlike in the Release methods that are a bare delete.
        if (!desc) return;
        // The array is an allocation of its own and must go before the description that points to
        // it. The lptdesc pointers inside refer to the shared static and are not freed.
        delete[] desc->lprgelemdescParam;
        delete desc;
    }

    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** desc) override {
        if (!desc) return E_INVALIDARG;
        *desc = nullptr;
        const Member* m = Indexed(index, true);
        if (!m) return TYPE_E_ELEMENTNOTFOUND;
        *desc = new (std::nothrow) VARDESC{};
        if (!*desc) return E_OUTOFMEMORY;
        (*desc)->memid = m->id;
        (*desc)->elemdescVar.tdesc.vt = VT_VARIANT;
        (*desc)->wVarFlags = m->flags;
        (*desc)->varkind = VAR_DISPATCH;
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* desc) override { delete desc; }

    // Slot 0 receives the member's name and slot i the parameter name i - 1. With room for 2 and
    // three named parameters, the caller gets the member and its first parameter, and a count of
    // 2. The caller frees the strings.
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID member, BSTR* names, UINT maxNames, UINT* count) override {
        if (!names || !count) return E_INVALIDARG;
        *count = 0;
        const Member* m = Find(member);
        if (!m) return TYPE_E_ELEMENTNOTFOUND;
        for (UINT i = 0; i < maxNames && i <= m->paramNames.size(); ++i) {
            const HRESULT hr = Give(i == 0 ? m->name : m->paramNames[i - 1], &names[i]);
            if (FAILED(hr)) {
                while (i > 0) SysFreeString(names[--i]);
                return hr;
            }
            *count = i + 1;
        }
        return S_OK;
    }

    // The type has no implemented interfaces of its own to refer to.
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT, HREFTYPE* ref) override {
        // The out value is cleared even though the call fails, so a caller that ignores the result
        // does not read a stale one.
        if (ref) *ref = 0;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT, INT* flags) override {
        if (flags) *flags = 0;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }

    // names[0] is a member, the others its parameters. Every name that is not
    // found gets DISPID_UNKNOWN, and the others are still resolved.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
        if (!names || !ids || count == 0) return E_INVALIDARG;
        const Member* member = MemberNamed(type_, names[0]);
        ids[0] = member ? member->id : DISPID_UNKNOWN;
        bool allFound = member != nullptr;
        for (UINT i = 1; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            // A parameter's id is its position in paramNames. For a member with id 5 and
            // parameters Row and Column, the names {member, "column"} give {5, 1}. If the member
            // itself is unknown there is nothing to search, and the parameters all stay
            // DISPID_UNKNOWN.
            for (std::size_t p = 0; member && p < member->paramNames.size(); ++p) {
                if (SameName(member->paramNames[p], names[i])) ids[i] = static_cast<DISPID>(p);
            }
            allFound = allFound && ids[i] != DISPID_UNKNOWN;
        }
        return allFound ? S_OK : DISP_E_UNKNOWNNAME;
    }

    // A dispatch interface has no vtable of its members: a call on an
    // instance goes through that instance's IDispatch.
    HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID member, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
        if (!instance) return E_INVALIDARG;
        // An id outside the table is refused here and never reaches the instance.
        if (!Find(member)) return DISP_E_MEMBERNOTFOUND;
        // `instance` arrives as a bare pointer and the cast checks nothing: the caller must pass
        // an IDispatch pointer, not one to another interface of the object.
        return foreign::Invoke(static_cast<IDispatch*>(instance), member, IID_NULL, 0, flags, params, result,
                               excepInfo, argErr);
    }

    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID member, BSTR* name, BSTR* doc, DWORD* helpContext,
                                               BSTR* helpFile) override {
        // MEMBERID_NIL asks about the type itself, so a null `m` past the next line means the type
        // and not a failed search.
        const Member* m = member == MEMBERID_NIL ? nullptr : Find(member);
        if (member != MEMBERID_NIL && !m) return TYPE_E_ELEMENTNOTFOUND;
        if (doc) *doc = nullptr;
        if (helpContext) *helpContext = 0;
        if (helpFile) *helpFile = nullptr;
        return Give(m ? m->name : type_.name, name);
    }

    // Only module types have entry points and addresses, only classes instances.
    HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR* dll, BSTR* name, WORD* ordinal) override {
        if (dll) *dll = nullptr;
        if (name) *name = nullptr;
        if (ordinal) *ordinal = 0;
        return TYPE_E_BADMODULEKIND;
    }
    HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID* address) override {
        if (address) *address = nullptr;
        return TYPE_E_BADMODULEKIND;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, PVOID* object) override {
        if (object) *object = nullptr;
        return TYPE_E_WRONGTYPEKIND;
    }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) override {
        if (comp) *comp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* mops) override {
        if (mops) *mops = nullptr;
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) override;

private:
    // Not counted as a reference. The library owns this object and so outlives it.
    Library& library_;
    UINT index_;
    Interface type_;
    ULONG funcDescCalls_ = 0;
};

// Owns the type infos and holds the one reference count for all of them. Types are appended by Add
// while MakeTypeLib builds the library, and a type's index is its position in that order.
class Library final : public ITypeLib {
public:
    Library(OleStringView name, const GUID& guid) : name_(name), guid_(guid) {}

    void Add(Interface type) {
        // Checked first, so a refused table throws and leaves the library as it was.
        Check(type);
        types_.push_back(std::make_unique<TypeInfo>(*this, static_cast<UINT>(types_.size()), std::move(type)));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(static_cast<ITypeLib*>(this), riid, IID_ITypeLib, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because `delete this` destroys the member, along with every
        // type info the library owns.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return static_cast<UINT>(types_.size()); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) override {
        if (!info) return E_INVALIDARG;
        *info = index < types_.size() ? types_[index].get() : nullptr;
        if (!*info) return TYPE_E_ELEMENTNOTFOUND;
        (*info)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) override {
        if (!kind) return E_INVALIDARG;
        if (index >= types_.size()) return TYPE_E_ELEMENTNOTFOUND;
        *kind = TKIND_DISPATCH;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        for (UINT i = 0; i < types_.size(); ++i) {
            // Going through GetTypeInfo adds the caller's reference. If several types share an
            // identifier, the first one is returned.
            if (IsEqualGUID(types_[i]->type().iid, guid)) return GetTypeInfo(i, info);
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    // The library describes itself as version 1.0 with locale 0, and takes the system kind from
    // the pointer size of the build.
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** attr) override {
        if (!attr) return E_INVALIDARG;
        *attr = new (std::nothrow) TLIBATTR{guid_, 0, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32, 1, 0, 0};
        return *attr ? S_OK : E_OUTOFMEMORY;
    }
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) override {
        if (comp) *comp = nullptr;
        return E_NOTIMPL;
    }

    // -1 is the library itself, any other index one of its types.
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* helpContext,
                                               BSTR* helpFile) override {
        // The size is cast to a signed type on purpose: compared as unsigned, -1 would become a
        // huge number and the library could not be asked about itself.
        if (index < -1 || index >= static_cast<INT>(types_.size())) return TYPE_E_ELEMENTNOTFOUND;
        if (doc) *doc = nullptr;
        if (helpContext) *helpContext = 0;
        if (helpFile) *helpFile = nullptr;
        return Give(index == -1 ? OleStringView(name_) : types_[index]->type().name, name);
    }

    // A match rewrites `name` in the case the library spells it, as the
    // system does; folding keeps the length.
    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG, BOOL* found) override {
        if (!name || !found) return E_INVALIDARG;
        *found = FALSE;
        for (const auto& type : types_) {
            if (const OleString* known = Spelling(type->type(), name)) {
                // Only the characters are copied, no terminator. The match has the same length, so
                // the zero already in `name` stays in place: "SHEET" becomes "Sheet".
                known->copy(name, known->size());
                *found = TRUE;
                return S_OK;
            }
        }
        // A name that is not found is no error; the caller learns it from `found` being FALSE.
        return S_OK;
    }
    // `found` gives the room in `infos` and `ids`, and receives how many were
    // filled: MEMBERID_NIL where the type itself has the name.
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* ids,
                                       USHORT* found) override {
        if (!name || !infos || !ids || !found) return E_INVALIDARG;
        USHORT filled = 0;
        for (const auto& type : types_) {
            // Tested before each type, so the arrays are never overrun, and room for 0 returns
            // nothing. With room for 2 and three types that match, the first two are reported.
            if (filled == *found) break;
            const bool typeNamed = SameName(type->type().name, name);
            // Each type gives at most one entry, and its own name goes before a member of the same
            // name.
            const Member* member = typeNamed ? nullptr : MemberNamed(type->type(), name);
            if (!typeNamed && !member) continue;
            // Each pointer handed out carries its own reference, which the caller must release.
            type->AddRef();
            infos[filled] = type.get();
            ids[filled++] = typeNamed ? MEMBERID_NIL : member->id;
        }
        *found = filled;
        return S_OK;
    }

private:
    // Searches parameter names too, which MemberNamed does not. The first match in table order
    // decides the spelling, and the result points into the type's own table.
    static const OleString* Spelling(const Interface& type, LPCOLESTR name) {
        if (SameName(type.name, name)) return &type.name;
        for (const Member& m : type.members) {
            if (SameName(m.name, name)) return &m.name;
            for (const OleString& p : m.paramNames) {
                if (SameName(p, name)) return &p;
            }
        }
        return nullptr;
    }

    // The creator starts out holding the first reference.
    ULONG references_ = 1;
    OleString name_;
    GUID guid_;
    // Held by pointer so that a type info keeps its address when the vector grows.
    std::vector<std::unique_ptr<TypeInfo>> types_;
};

ULONG TypeInfo::AddRef() { return library_.AddRef(); }
// The last release destroys the library and this object with it, so no member may be touched after
// the call.
ULONG TypeInfo::Release() { return library_.Release(); }

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
    if (!lib) return E_INVALIDARG;
    // The caller receives a reference of its own, counted on the same counter as the type info's.
    library_.AddRef();
    *lib = &library_;
    if (index) *index = index_;
    return S_OK;
}

}  // namespace

InterfacePtr<ITypeLib> MakeTypeLib(OleStringView name, std::vector<Interface> interfaces, const GUID& guid) {
    InterfacePtr<Library> library(new Library(name, guid));
    // Add throws _com_error for a table that Check refuses, so the caller gets either a library
    // with all its interfaces or none.
    for (Interface& type : interfaces) library->Add(std::move(type));
    return InterfacePtr<ITypeLib>(library.release());
}

InterfacePtr<ITypeInfo> MakeTypeInfo(OleStringView library, Interface type) {
    std::vector<Interface> one;
    one.push_back(std::move(type));
    // This reference ends with the function. The one taken by GetTypeInfo below is counted on the
    // library too and keeps it alive for as long as the type info is held.
    const InterfacePtr<ITypeLib> lib = MakeTypeLib(library, std::move(one));
    InterfacePtr<ITypeInfo> info;
    ThrowIfFailed(lib->GetTypeInfo(0, info.put()));
    return info;
}

ULONG FuncDescCalls(ITypeInfo* info) {
    // Exact type only: a class of another module can never be one of ours.
    if (!info || typeid(*info) != typeid(TypeInfo)) return 0;
    // Valid only because the typeid test came first; null and type infos of other classes have
    // already been answered with 0.
    return static_cast<TypeInfo*>(info)->funcDescCalls();
}

}  // namespace automation
