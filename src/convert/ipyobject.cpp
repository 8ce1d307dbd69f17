#include "convert/ipyobject.h"

namespace quillmere {

IPyObject::~IPyObject() {
    Py_XDECREF(pyObject_);
    --live_;
}

HRESULT STDMETHODCALLTYPE IPyObject::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IPyObject)) return E_NOINTERFACE;
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE IPyObject::AddRef() { return static_cast<ULONG>(++refCount_); }

ULONG STDMETHODCALLTYPE IPyObject::Release() {
    const LONG count = --refCount_;
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

}  // namespace quillmere
