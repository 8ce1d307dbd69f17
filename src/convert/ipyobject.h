// IPyObject: the COM object that carries one Python reference to the host and
// back. The host sees only IUnknown; when it passes the object back, the query
// for IID_IPyObject finds it and the very same Python object comes out.
#pragma once

#include "errors/pyref.h"
#include "platform/unknwn.h"

namespace quillmere {

// Fixed: the contract between the wrappers one call hands out and the queries
// that later calls make.
inline constexpr IID IID_IPyObject = {0x78FC63E0, 0xFDB5, 0x11E1, {0xA2, 0x1F, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};

class IPyObject final : public IUnknown {
public:
    // Takes over one reference to `owned`; the wrapper starts with one COM reference.
    explicit IPyObject(PyObject* owned) noexcept : pyObject_(owned) {}
    IPyObject(const IPyObject&) = delete;
    IPyObject& operator=(const IPyObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // The held object, borrowed.
    PyObject* Held() const noexcept { return pyObject_; }

private:
    ~IPyObject();

    // Plain counts: every call comes on the interpreter's thread.
    LONG refCount_ = 1;
    PyObject* pyObject_;
};

}  // namespace quillmere
