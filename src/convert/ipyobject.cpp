#include "convert/ipyobject.h"

#include "automation/host_thread.h"
#include "errors/interpreter_lock.h"

namespace quillmere {

IPyObject::~IPyObject() {
    // At exit the interpreter is left as it is: the thread that would hold
    // the lock may be gone.
    if (!ProcessExiting()) {
        {
            const InterpreterLock lock;
            Py_XDECREF(pyObject_);
        }
        ReleaseDeferredHostObjects();
    }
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

// Counting needs no lock; only the last Release touches the interpreter.
ULONG STDMETHODCALLTYPE IPyObject::AddRef() {
    return static_cast<ULONG>(refCount_.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG STDMETHODCALLTYPE IPyObject::Release() {
    const LONG count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

}  // namespace quillmere
