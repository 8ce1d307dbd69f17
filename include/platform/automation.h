// The automation kit: what a host uses to expose its own objects to automation
// clients. A member table becomes type information (ITypeInfo in an ITypeLib),
// and a DispatchObject routes each Invoke to a C++ callable. Tests build their
// COM doubles from the same parts, so the kit also carries their hooks: a call
// log, a GetTypeInfo failure, and reference and GetFuncDesc counters.
//
//   const automation::Interface sheetType{
//       .iid = kSheetIid, .name = OLESTR("Sheet"),
//       .members = {{.name = OLESTR("Name"), .id = 1, .kind = INVOKE_PROPERTYGET},
//                   {.name = OLESTR("Cells"), .id = 2, .kind = INVOKE_PROPERTYGET, .params = 2}}};
//   auto sheet = automation::DispatchObject::Create(automation::MakeTypeInfo(OLESTR("Book"), sheetType), {
//       {1, DISPATCH_PROPERTYGET, [](const automation::InvokeCall& call) { return call.ReturnText(OLESTR("Sheet1")); }},
//       {2, DISPATCH_PROPERTYGET, [](const automation::InvokeCall& call) {
//            const VARIANT* row = call.Arg(0);
//            if (!row || row->vt != VT_I4) return call.BadArgument(0, DISP_E_TYPEMISMATCH);
//            return call.ReturnLong(row->lVal * 10);
//        }}});
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/comsupport.h"

namespace automation {

// Text as the layer holds it: OLECHAR units, whatever OLECHAR is.
using OleString = std::basic_string<OLECHAR>;
using OleStringView = std::basic_string_view<OLECHAR>;

// One row of a member table. A property has one row per kind, with one id.
struct Member {
    OleString name;
    DISPID id = DISPID_UNKNOWN;
    INVOKEKIND kind = INVOKE_FUNC;
    // cParams, the value of a property put included.
    SHORT params = 0;
    // cParamsOpt: the last this many parameters may be omitted; -1 when the
    // last parameter takes the rest of a variable argument list.
    SHORT optionalParams = 0;
    // Optional; named arguments are looked up among them (their ids are their
    // positions), and GetNames gives them after the member's name.
    std::vector<OleString> paramNames = {};
    // Optional, one per parameter from the left: PARAMFLAG_* bits. A parameter
    // with PARAMFLAG_FOUT is declared a VARIANT* (the caller passes it by
    // reference). Unlisted ones are [in], or [in, optional] as optionalParams says.
    std::vector<USHORT> paramFlags = {};
    // FUNCFLAG_* bits for a function, VARFLAG_* bits for a variable.
    WORD flags = 0;
    // A dispatch interface's property declared as a variable (a VARDESC of
    // VAR_DISPATCH, kind INVOKE_PROPERTYGET, no parameters): read, and written
    // unless flags has VARFLAG_FREADONLY.
    bool variable = false;
    // What the function returns; VT_VOID for nothing.
    VARTYPE result = VT_VARIANT;
};

// A dispatch interface. Its members keep the table's order: index i of
// GetFuncDesc is the i-th member that is not a variable, index i of
// GetVarDesc the i-th that is.
struct Interface {
    GUID iid = {};
    OleString name;
    std::vector<Member> members;
};

// A type library holding one type info per interface, in order. The library and
// its type infos share one reference count, so that any of them keeps all of
// them alive. Starts with one reference, owned by the returned pointer. Throws
// _com_error(E_INVALIDARG) for a table whose counts do not fit together, and
// std::bad_alloc.
AUTOMATION_API InterfacePtr<ITypeLib> MakeTypeLib(OleStringView name, std::vector<Interface> interfaces,
                                                  const GUID& guid = IID_NULL);
// The type info of one interface in a library of its own named `library`.
AUTOMATION_API InterfacePtr<ITypeInfo> MakeTypeInfo(OleStringView library, Interface type);
// How often GetFuncDesc was called on a type info made above; 0 for any other.
AUTOMATION_API ULONG FuncDescCalls(ITypeInfo* info);

// A VARIANT that owns its value: copies are deep and it clears itself.
class Variant {
public:
    Variant() noexcept { VariantInit(&value_); }
    // Throws _com_error when the value cannot be copied. (Some system headers
    // declare VariantCopy's source without const; it is only read.)
    explicit Variant(const VARIANT& source) : Variant() {
        ThrowIfFailed(VariantCopy(&value_, const_cast<VARIANT*>(&source)));
    }
    Variant(const Variant& other) : Variant(other.value_) {}
    Variant(Variant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }
    Variant& operator=(Variant other) noexcept {
        std::swap(value_, other.value_);
        return *this;
    }
    ~Variant() { VariantClear(&value_); }

    const VARIANT& get() const noexcept { return value_; }
    const VARIANT* operator->() const noexcept { return &value_; }

private:
    VARIANT value_;
};

// One Invoke as a handler sees it. `params` is never null; `result`,
// `excepInfo` and `argErr` are null when the caller passed none. The result
// arrives empty and the EXCEPINFO zeroed.
struct AUTOMATION_API InvokeCall {
    DISPID member;
    WORD flags;
    LCID lcid;
    DISPPARAMS& params;
    VARIANT* result;
    EXCEPINFO* excepInfo;
    UINT* argErr;

    // The positional arguments, the named ones not counted.
    UINT ArgCount() const noexcept;
    // Argument k counted from the left: the named argument whose id is k, or
    // else positional argument k; null when there is neither. A VARIANT passed
    // by reference to a VARIANT is followed to the one it refers to.
    VARIANT* Arg(UINT k) const noexcept;
    // The named argument with this id (for a property put, DISPID_PROPERTYPUT
    // names the value); null when none was passed.
    VARIANT* Named(DISPID id) const noexcept;
    VARIANT* PutValue() const noexcept { return Named(DISPID_PROPERTYPUT); }
    // True for no argument and for the mark of an omitted optional one.
    static bool IsMissing(const VARIANT* arg) noexcept;

    // Each stores a copy in the result, if one was asked for, and gives S_OK
    // (or the failure of the copy).
    HRESULT Return(const VARIANT& value) const noexcept;
    HRESULT ReturnLong(LONG value) const noexcept;
    HRESULT ReturnDouble(DOUBLE value) const noexcept;
    HRESULT ReturnBool(bool value) const noexcept;
    HRESULT ReturnText(OleStringView text) const noexcept;
    // Takes a new reference on `object` for the result.
    HRESULT ReturnObject(IDispatch* object) const noexcept;

    // Fills the EXCEPINFO, if there is one, and gives DISP_E_EXCEPTION: how a
    // member reports its own failure with a description.
    HRESULT Raise(OleStringView description, SCODE scode = E_FAIL,
                  OleStringView source = {}) const noexcept;
    // Every field of an EXCEPINFO, as a server reports its failure.
    struct Failure {
        OleString description;
        OleString source;
        OleString helpFile;
        DWORD helpContext = 0;
        // One of the two: servers give either a status or a 16-bit code.
        SCODE scode = E_FAIL;
        WORD wCode = 0;
        // Left to pfnDeferredFillIn, which the caller runs when it wants the
        // texts: until then the EXCEPINFO holds none of them.
        bool deferred = false;
    };
    HRESULT Raise(const Failure& failure) const noexcept;
    // Points argErr at argument k (counted from the left) and gives `hr`.
    HRESULT BadArgument(UINT k, HRESULT hr) const noexcept;
};

// A handler gives Invoke's HRESULT. It may throw: a _com_error gives its
// HRESULT, any other std::exception is raised with its what() as description.
using Handler = std::function<HRESULT(const InvokeCall&)>;

// One Invoke as the call log keeps it, copied before the handler ran.
struct RecordedCall {
    DISPID member = DISPID_UNKNOWN;
    WORD flags = 0;
    // rgvarg as laid out by the caller (named ones first, the positional ones
    // reversed). A VARIANT passed by reference to a VARIANT is copied as the
    // one it refers to; other by-reference values as the reference itself; a
    // value that cannot be copied as empty.
    std::vector<Variant> args;
    std::vector<DISPID> namedIds;
    HRESULT returned = S_OK;

    // Positional argument k counted from the left.
    const VARIANT& Positional(std::size_t k) const { return args.at(args.size() - 1 - k).get(); }
};
using CallLog = std::vector<RecordedCall>;

// An IDispatch whose Invoke routes (member id, invoke kind) to a handler.
// Objects live on the heap and delete themselves at the last Release. To
// answer more interfaces, derive and override QueryMore (forwarding the
// IUnknown methods of the other bases to this class's).
class AUTOMATION_API DispatchObject : public IDispatch {
public:
    struct Route {
        DISPID member;
        // One or more DISPATCH_* bits: the handler serves each of them.
        WORD flags;
        Handler handler;
    };

    // With one reference, owned by the returned pointer. A null type leaves
    // GetTypeInfoCount at 0 and every name unknown.
    static InterfacePtr<DispatchObject> Create(InterfacePtr<ITypeInfo> type, std::vector<Route> routes = {});
    explicit DispatchObject(InterfacePtr<ITypeInfo> type, std::vector<Route> routes = {});
    DispatchObject(const DispatchObject&) = delete;
    DispatchObject& operator=(const DispatchObject&) = delete;

    // Replaces the handler of each kind in `flags`.
    void On(DISPID member, WORD flags, Handler handler);
    // QueryInterface answers `iid` with this IDispatch, as for the dispatch
    // interface the type info describes.
    void AnswerAs(const IID& iid);
    // GetTypeInfo fails with `hr` from now on; S_OK ends that.
    void FailGetTypeInfo(HRESULT hr) noexcept;
    // Names GetIDsOfNames knows beyond the type info's (or without one):
    // members whose names and parameter names resolve as a type info's do.
    void Names(std::vector<Member> members);
    // Every Invoke that gets past the argument checks is appended to `log`;
    // null detaches it.
    void AttachLog(std::shared_ptr<CallLog> log) noexcept;

    // The live count; an Invoke in progress holds one more, of its own.
    ULONG References() const noexcept { return references_; }
    ULONG AddRefCalls() const noexcept { return addRefCalls_; }
    ULONG ReleaseCalls() const noexcept { return releaseCalls_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;

protected:
    virtual ~DispatchObject();
    // The pointer that answers `riid` beyond IUnknown and IDispatch, without a
    // reference (QueryInterface adds it); null for none.
    virtual void* QueryMore(REFIID riid);

private:
    struct State;
    std::unique_ptr<State> state_;
    ULONG references_ = 1;
    ULONG addRefCalls_ = 0;
    ULONG releaseCalls_ = 0;
};

// An IEnumVARIANT over copies of `elements`, as a collection's DISPID_NEWENUM
// member gives it. Next copies out up to the count asked for and gives S_FALSE
// when that was more than were left. Starts with one reference.
class AUTOMATION_API Enumerator : public IEnumVARIANT {
public:
    static InterfacePtr<Enumerator> Create(std::vector<Variant> elements);
    // Over elements shared with their owner, which may change them between enumerations.
    static InterfacePtr<Enumerator> Over(std::shared_ptr<const std::vector<Variant>> elements);
    Enumerator(const Enumerator&) = delete;
    Enumerator& operator=(const Enumerator&) = delete;

    // What clients asked of it: the Next calls, and the most elements one asked for.
    ULONG NextCalls() const noexcept { return nextCalls_; }
    ULONG LargestRequest() const noexcept { return largestRequest_; }
    ULONG References() const noexcept { return references_; }
    // Next fails with `hr` once `position` elements have been read; S_OK ends that.
    void FailNextAt(std::size_t position, HRESULT hr) noexcept;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* elements, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) override;

private:
    explicit Enumerator(std::shared_ptr<const std::vector<Variant>> elements) noexcept;
    ~Enumerator() = default;

    std::shared_ptr<const std::vector<Variant>> elements_;
    std::size_t position_ = 0;
    std::size_t failAt_ = 0;
    HRESULT failure_ = S_OK;
    ULONG references_ = 1;
    ULONG nextCalls_ = 0;
    ULONG largestRequest_ = 0;
};

// The members of a collection as type libraries declare them: _NewEnum
// (DISPID_NEWENUM, restricted in real libraries) and Count, read-only.
AUTOMATION_API std::vector<Member> CollectionMembers(DISPID countId);
// Routes that serve them from `elements`: each _NewEnum read gives a new
// Enumerator over them; `made`, when given, is told of each.
AUTOMATION_API std::vector<DispatchObject::Route> CollectionRoutes(
    DISPID countId, std::shared_ptr<std::vector<Variant>> elements,
    std::function<void(Enumerator&)> made = {});

}  // namespace automation
