// The error object: a record a failing callee fills in (ICreateErrorInfo) and
// its caller reads (IErrorInfo), passed on through one slot per thread.
#include <atomic>
#include <new>
#include <optional>
#include <string>

#include "platform/foreign_calls.h"
#include "platform/oleauto.h"

namespace {

class ErrorRecord final : public ICreateErrorInfo, public IErrorInfo {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        // The ICreateErrorInfo base is the identity, so that every query for
        // IUnknown gives the same pointer.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICreateErrorInfo)) {
            *object = static_cast<ICreateErrorInfo*>(this);
        } else if (IsEqualIID(riid, IID_IErrorInfo)) {
            *object = static_cast<IErrorInfo*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override {
        guid_ = guid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) override { return Store(source_, source); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) override {
        return Store(description_, description);
    }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR helpFile) override { return Store(helpFile_, helpFile); }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD helpContext) override {
        helpContext_ = helpContext;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
        if (!guid) return E_INVALIDARG;
        *guid = guid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override { return Load(source_, source); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override { return Load(description_, description); }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) override { return Load(helpFile_, helpFile); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) override {
        if (!helpContext) return E_INVALIDARG;
        *helpContext = helpContext_;
        return S_OK;
    }

private:
    // An unset text (never set, or set to null) is read back as a null BSTR,
    // as the system's record does; an empty one as an empty BSTR.
    using Text = std::optional<std::basic_string<OLECHAR>>;

    static HRESULT Store(Text& field, LPCOLESTR text) {
        try {
            field = text ? Text(text) : std::nullopt;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    static HRESULT Load(const Text& field, BSTR* text) {
        if (!text) return E_INVALIDARG;
        *text = nullptr;
        if (!field) return S_OK;
        *text = SysAllocStringLen(field->data(), static_cast<UINT>(field->size()));
        return *text ? S_OK : E_OUTOFMEMORY;
    }

    std::atomic<ULONG> references_{1};
    GUID guid_{};
    Text source_;
    Text description_;
    Text helpFile_;
    DWORD helpContext_ = 0;
};

// The thread's record. Its reference is given back when the thread ends.
struct ThreadSlot {
    IErrorInfo* record = nullptr;
    ~ThreadSlot() {
        if (record) foreign::Release(record);
    }
};
thread_local ThreadSlot slot;

}  // namespace

PLATFORM_API HRESULT WINAPI CreateErrorInfo(ICreateErrorInfo** record) {
    if (!record) return E_INVALIDARG;
    *record = new (std::nothrow) ErrorRecord();
    return *record ? S_OK : E_OUTOFMEMORY;
}

PLATFORM_API HRESULT WINAPI SetErrorInfo(ULONG reserved, IErrorInfo* record) {
    if (reserved != 0) return E_INVALIDARG;
    // AddRef before the old one goes, in case they are the same record.
    if (record) foreign::AddRef(record);
    IErrorInfo* previous = slot.record;
    slot.record = record;
    if (previous) foreign::Release(previous);
    return S_OK;
}

PLATFORM_API HRESULT WINAPI GetErrorInfo(ULONG reserved, IErrorInfo** record) {
    if (reserved != 0 || !record) return E_INVALIDARG;
    *record = slot.record;
    slot.record = nullptr;
    return *record ? S_OK : S_FALSE;
}
