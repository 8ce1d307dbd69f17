// Small COM objects that count their references, for checking that the layer
// AddRefs and Releases exactly as often as it should. They never delete
// themselves: tests keep them on the stack and read the count.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/oleauto.h"

// Text as the layer holds it, whatever OLECHAR is on the platform.
using OleString = std::basic_string<OLECHAR>;
using OleStringView = std::basic_string_view<OLECHAR>;

class CountingUnknown : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = IsEqualIID(riid, IID_IUnknown) ? this : nullptr;
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    ULONG references = 1;
};

// An error object whose GetDescription gives `description` (null when unset).
class CountingErrorInfo : public IErrorInfo {
public:
    explicit CountingErrorInfo(const OLECHAR* text = nullptr) : description(text) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) override {
        *text = SysAllocString(description);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD*) override { return E_NOTIMPL; }

    const OLECHAR* description;
    ULONG references = 1;
};

struct FreeBstr {
    void operator()(BSTR text) const { SysFreeString(text); }
};
using Bstr = std::unique_ptr<OLECHAR, FreeBstr>;

// The whole text of a BSTR, embedded NULs included. (The system's string
// class converts to a BSTR, and the layer's text is a string already.)
inline OleString TextOf(BSTR text) { return text ? OleString(text, SysStringLen(text)) : OleString(); }

inline OleString TextOf(const OleString& text) { return text; }

struct DestroyArray {
    void operator()(SAFEARRAY* array) const { SafeArrayDestroy(array); }
};
using SafeArray = std::unique_ptr<SAFEARRAY, DestroyArray>;
