// IPyObject: the COM object that carries one Python reference to the host and
// back. The host sees only IUnknown; when it passes the object back, the query
// for IID_IPyObject finds it and the very same Python object comes out.
#pragma once

#include <atomic>

#include "errors/pyref.h"
#include "platform/unknwn.h"

namespace quillmere {

// Fixed: the contract between the wrappers one call hands out and the queries
// that later calls make.
inline constexpr IID IID_IPyObject = {0x78FC63E0, 0xFDB5, 0x11E1, {0xA2, 0x1F, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};

class IPyObject final : public IUnknown {
public:
    // Takes over one reference to `owned`; the wrapper starts with one COM reference.
    explicit IPyObject(PyObject* owned) noexcept : pyObject_(owned) { ++live_; }
    IPyObject(const IPyObject&) = delete;
    IPyObject& operator=(const IPyObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // The held object, borrowed.
    PyObject* Held() const noexcept { return pyObject_; }

    // Wrappers alive in the process: what the host still holds, for checks
    // that a run of calls loses none and leaks none.
    static long LiveCount() noexcept { return live_.load(std::memory_order_relaxed); }

private:
    ~IPyObject();

    // The host may count from any thread, with or without the lock.
    std::atomic<LONG> refCount_{1};
    PyObject* pyObject_;
    // Atomic, unlike the reference count, so that a check made from another
    // thread reads a whole value.
    static inline std::atomic<long> live_{0};
};

}  // namespace quillmere
