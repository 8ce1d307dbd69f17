// DispatchObject: an IDispatch that names its members through a type info and
// runs a host's C++ handler for each (member id, invoke kind).
#include <exception>
#include <map>
#include <memory>
#include <new>

#include "platform/automation.h"

namespace automation {
namespace {

// The order in which a call that sets several kinds (a client that cannot tell
// a method from a property sets both) looks for a handler.
constexpr WORD kKinds[] = {DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF};

// Macro code passes its variables by reference; handlers and the log want the
// value behind them.
const VARIANT& Referred(const VARIANT& arg) {
    // Only one level is followed, and only for a reference to a whole VARIANT. A typed reference
    // such as VT_BYREF | VT_I4, or a null pvarVal, comes back as the argument itself.
    return arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal ? *arg.pvarVal : arg;
}

// Copying an argument can throw _com_error. A default Variant then takes its place in the log, so
// that an argument that cannot be copied does not fail the call being logged.
Variant Snapshot(const VARIANT& arg) {
    try {
        return Variant(Referred(arg));
    } catch (const _com_error&) {
        return Variant();
    }
}

// Arguments keep the order of rgvarg: named ones first, then the positional ones from last to
// first. Invoke must have checked params before this indexes the arrays, and it overwrites the
// S_OK placeholder once the call ends.
RecordedCall Record(DISPID member, WORD flags, const DISPPARAMS& params) {
    RecordedCall call{member, flags, {}, {}, S_OK};
    call.args.reserve(params.cArgs);
    for (UINT i = 0; i < params.cArgs; ++i) call.args.push_back(Snapshot(params.rgvarg[i]));
    call.namedIds.assign(params.rgdispidNamedArgs, params.rgdispidNamedArgs + params.cNamedArgs);
    return call;
}

OleString Widen(const char* utf8) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    // With a length of -1 the count includes the terminator: "abc" gives 4 units, cut to 3 by
    // pop_back below. A count of 1 is an empty text and 0 a failed conversion; both give an empty
    // string.
    if (units <= 1) return {};
    OleString text(static_cast<std::size_t>(units), OLESTR('\0'));
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), units);
    text.pop_back();
    return text;
}

// A handler's exception must not cross the COM boundary.
HRESULT Run(const Handler& handler, const InvokeCall& call) noexcept {
    try {
        return handler(call);
    } catch (const _com_error& error) {
        return error.Error();
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so it has to be caught before the general clause,
        // which would turn it into a DISP_E_EXCEPTION with a text.
        return E_OUTOFMEMORY;
    } catch (const std::exception& error) {
        // Widen allocates, and an exception leaving this noexcept function would end the process,
        // hence the inner try.
        try {
            return call.Raise(Widen(error.what()));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace

// Counts the positional arguments only. The subtraction is unsigned and relies on Invoke having
// refused cNamedArgs > cArgs.
UINT InvokeCall::ArgCount() const noexcept { return params.cArgs - params.cNamedArgs; }

// Named arguments fill the front of rgvarg, so the id at index i belongs to the value at index i.
// The new value of a property put is found this way, under DISPID_PROPERTYPUT.
VARIANT* InvokeCall::Named(DISPID id) const noexcept {
    for (UINT i = 0; i < params.cNamedArgs; ++i) {
        if (params.rgdispidNamedArgs[i] == id) return const_cast<VARIANT*>(&Referred(params.rgvarg[i]));
    }
    return nullptr;
}

// A parameter passed by name has its position as its id, so names are tried first. Positional
// arguments are stored backwards: with cArgs 3 and one named, k = 0 reads rgvarg[2], k = 1 reads
// rgvarg[1], and k = 2 gives null unless named.
VARIANT* InvokeCall::Arg(UINT k) const noexcept {
    if (VARIANT* named = Named(static_cast<DISPID>(k))) return named;
    if (k >= ArgCount()) return nullptr;
    return const_cast<VARIANT*>(&Referred(params.rgvarg[params.cArgs - 1 - k]));
}

// A client that skips an optional argument in the middle of a list sends VT_ERROR with
// DISP_E_PARAMNOTFOUND; one left off the end shows up as the null from Arg.
bool InvokeCall::IsMissing(const VARIANT* arg) noexcept {
    return !arg || (arg->vt == VT_ERROR && arg->scode == DISP_E_PARAMNOTFOUND);
}

// A null result means the caller wants no value, which is still success. VariantCopy clears the
// old value first, so a handler may return twice; this needs the VariantInit done in Invoke.
HRESULT InvokeCall::Return(const VARIANT& value) const noexcept {
    return result ? VariantCopy(result, const_cast<VARIANT*>(&value)) : S_OK;
}

HRESULT InvokeCall::ReturnLong(LONG value) const noexcept {
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = value;
    return Return(v);
}

HRESULT InvokeCall::ReturnDouble(DOUBLE value) const noexcept {
    VARIANT v{};
    v.vt = VT_R8;
    v.dblVal = value;
    return Return(v);
}

HRESULT InvokeCall::ReturnBool(bool value) const noexcept {
    VARIANT v{};
    v.vt = VT_BOOL;
    // VARIANT_TRUE is -1, so the bool cannot be stored directly.
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return Return(v);
}

HRESULT InvokeCall::ReturnText(OleStringView text) const noexcept {
    if (!result) return S_OK;
    // The copy is made before the old result is cleared, so running out of memory leaves that
    // result intact. The result then owns the new string, without the second copy Return would
    // make.
    const BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!copy) return E_OUTOFMEMORY;
    VariantClear(result);
    result->vt = VT_BSTR;
    result->bstrVal = copy;
    return S_OK;
}

// VariantCopy takes a reference of its own for the result, so the caller keeps, and must still
// release, the one it holds.
HRESULT InvokeCall::ReturnObject(IDispatch* object) const noexcept {
    VARIANT v{};
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
    return Return(v);
}

// Strings from an earlier Raise in the same call are freed first; Invoke has zeroed the structure,
// so the pointers are null or owned. Without excepInfo the details are lost, but the caller still
// gets DISP_E_EXCEPTION.
HRESULT InvokeCall::Raise(OleStringView description, SCODE scode, OleStringView source) const noexcept {
    if (!excepInfo) return DISP_E_EXCEPTION;
    SysFreeString(excepInfo->bstrSource);
    SysFreeString(excepInfo->bstrDescription);
    SysFreeString(excepInfo->bstrHelpFile);
    *excepInfo = EXCEPINFO{};
    excepInfo->scode = scode;
    excepInfo->bstrDescription = SysAllocStringLen(description.data(), static_cast<UINT>(description.size()));
    if (!source.empty()) excepInfo->bstrSource = SysAllocStringLen(source.data(), static_cast<UINT>(source.size()));
    return DISP_E_EXCEPTION;
}

namespace {

// The texts a deferred failure gives when the caller asks for them: what
// pvReserved points to until then.
HRESULT STDMETHODCALLTYPE FillInDeferred(EXCEPINFO* info) {
    if (!info || !info->pvReserved) return E_INVALIDARG;
    std::unique_ptr<InvokeCall::Failure> failure(static_cast<InvokeCall::Failure*>(info->pvReserved));
    info->pvReserved = nullptr;
    info->pfnDeferredFillIn = nullptr;
    const auto copy = [](const OleString& text) {
        return text.empty() ? nullptr : SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    };
    info->bstrDescription = copy(failure->description);
    info->bstrSource = copy(failure->source);
    info->bstrHelpFile = copy(failure->helpFile);
    info->dwHelpContext = failure->helpContext;
    return S_OK;
}

}  // namespace

HRESULT InvokeCall::Raise(const Failure& failure) const noexcept {
    if (!excepInfo) return DISP_E_EXCEPTION;
    SysFreeString(excepInfo->bstrSource);
    SysFreeString(excepInfo->bstrDescription);
    SysFreeString(excepInfo->bstrHelpFile);
    *excepInfo = EXCEPINFO{};
    excepInfo->wCode = failure.wCode;
    excepInfo->scode = failure.wCode ? 0 : failure.scode;
    try {
        if (failure.deferred) {
            excepInfo->pvReserved = new Failure(failure);
            excepInfo->pfnDeferredFillIn = FillInDeferred;
        } else {
            excepInfo->pvReserved = new Failure(failure);
            FillInDeferred(excepInfo);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return DISP_E_EXCEPTION;
}

HRESULT InvokeCall::BadArgument(UINT k, HRESULT hr) const noexcept {
    // The caller expects an index into rgvarg, which runs backwards: with cArgs 3, k = 0 reports
    // 2.
    if (argErr && k < ArgCount()) *argErr = params.cArgs - 1 - k;
    return hr;
}

struct DispatchObject::State {
    InterfacePtr<ITypeInfo> type;
    // One entry per single DISPATCH_* bit.
    std::map<std::pair<DISPID, WORD>, Handler> handlers;
    std::vector<IID> aliases;
    HRESULT typeInfoFailure = S_OK;
    // The names beyond the type info's, as a type info of their own.
    InterfacePtr<ITypeInfo> names;
    std::shared_ptr<CallLog> log;
};

InterfacePtr<DispatchObject> DispatchObject::Create(InterfacePtr<ITypeInfo> type, std::vector<Route> routes) {
    return InterfacePtr<DispatchObject>(new DispatchObject(std::move(type), std::move(routes)));
}

DispatchObject::DispatchObject(InterfacePtr<ITypeInfo> type, std::vector<Route> routes)
    : state_(std::make_unique<State>()) {
    state_->type = std::move(type);
    for (Route& route : routes) On(route.member, route.flags, std::move(route.handler));
}

DispatchObject::~DispatchObject() = default;

// Flags with several bits make one entry per kind, so the handler is copied, not moved. A later
// registration for the same member and kind replaces the earlier one.
void DispatchObject::On(DISPID member, WORD flags, Handler handler) {
    for (const WORD kind : kKinds) {
        if (flags & kind) state_->handlers[{member, kind}] = handler;
    }
}

void DispatchObject::Names(std::vector<Member> members) {
    state_->names = MakeTypeInfo(OLESTR("Names"), Interface{IID_NULL, OLESTR("Names"), std::move(members)});
}

void DispatchObject::AnswerAs(const IID& iid) { state_->aliases.push_back(iid); }
void DispatchObject::FailGetTypeInfo(HRESULT hr) noexcept { state_->typeInfoFailure = hr; }
void DispatchObject::AttachLog(std::shared_ptr<CallLog> log) noexcept { state_->log = std::move(log); }
// QueryInterface calls AddRef on this object for a non-null answer, so an answer given here should
// not carry a reference of its own.
void* DispatchObject::QueryMore(REFIID) { return nullptr; }

HRESULT DispatchObject::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    bool self = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch);
    for (const IID& alias : state_->aliases) self = self || IsEqualIID(riid, alias);
    *object = self ? static_cast<IDispatch*>(this) : QueryMore(riid);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG DispatchObject::AddRef() {
    ++addRefCalls_;
    return ++references_;
}

ULONG DispatchObject::Release() {
    ++releaseCalls_;
    // Kept in a local because the members are gone after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

HRESULT DispatchObject::GetTypeInfoCount(UINT* count) {
    if (!count) return E_INVALIDARG;
    *count = state_->type ? 1 : 0;
    return S_OK;
}

HRESULT DispatchObject::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    // The failure set through FailGetTypeInfo wins over the index check; a success code there
    // changes nothing.
    if (FAILED(state_->typeInfoFailure)) return state_->typeInfoFailure;
    if (index != 0 || !state_->type) return DISP_E_BADINDEX;
    *info = InterfacePtr<ITypeInfo>(state_->type).release();
    return S_OK;
}

HRESULT DispatchObject::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (state_->type) {
        const HRESULT hr = foreign::GetIDsOfNames(state_->type.get(), names, count, ids);
        if (SUCCEEDED(hr) || !state_->names) return hr;
    }
    if (state_->names) return state_->names->GetIDsOfNames(names, count, ids);
    if (!names || !ids || count == 0) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

HRESULT DispatchObject::Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    // The handlers' accessors and Record index these arrays without further checks, so malformed
    // parameters have to stop here.
    if (!params || params->cNamedArgs > params->cArgs || (params->cArgs && !params->rgvarg) ||
        (params->cNamedArgs && !params->rgdispidNamedArgs)) {
        return E_INVALIDARG;
    }

    // Held here, so that a handler that detaches the log or drops the last
    // reference to this object does not pull either from under this call.
    // The reference is not counted: it is this object's own business.
    const std::shared_ptr<CallLog> log = state_->log;
    ++references_;
    std::size_t entry = 0;
    HRESULT hr = S_OK;
    try {
        if (log) {
            // The index is taken before the append because the handler may call Invoke again and
            // add entries after this one. The call is logged before the lookup, so calls to
            // unknown members are recorded too.
            entry = log->size();
            log->push_back(Record(member, flags, *params));
        }
        // A copy, so that a handler that replaces itself through On() runs on.
        Handler handler;
        // The first kind in kKinds order that is both asked for and registered wins: METHOD |
        // PROPERTYGET runs the method handler if there is one, else the getter.
        for (const WORD kind : kKinds) {
            const auto found = state_->handlers.find({member, kind});
            if ((flags & kind) && found != state_->handlers.end()) {
                handler = found->second;
                break;
            }
        }
        if (!handler) {
            hr = DISP_E_MEMBERNOTFOUND;
        } else {
            // Initialised, not cleared: whatever the caller's VARIANT held is overwritten without
            // being freed.
            if (result) VariantInit(result);
            if (excepInfo) *excepInfo = EXCEPINFO{};
            hr = Run(handler, InvokeCall{member, flags, lcid, *params, result, excepInfo, argErr});
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    // The size check covers a handler that emptied the log, and a Record that ran out of memory
    // before its entry was added.
    if (log && entry < log->size()) (*log)[entry].returned = hr;
    // This may destroy the object, so nothing after it may touch a member; hr and log are locals.
    if (--references_ == 0) delete this;
    return hr;
}

}  // namespace automation
