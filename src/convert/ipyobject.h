// IPyObject: the COM object that carries one Python reference to the host and
// back. The host sees only IUnknown; when it passes the object back, the very
// same Python object comes out.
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
    explicit IPyObject(PyObject* owned) noexcept : pyObject_(owned) {
        ++live_;
        ownTable_.store(TableOf(this), std::memory_order_relaxed);
    }
    IPyObject(const IPyObject&) = delete;
    IPyObject& operator=(const IPyObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // The held object, borrowed.
    PyObject* Held() const noexcept { return pyObject_; }

    // `object` as one of ours, or null. Told by its function table, the first
    // word of every COM object: a QueryInterface answer proves nothing, since
    // a host object may say yes to every interface.
    static IPyObject* Recognise(IUnknown* object) noexcept {
        const void* own = ownTable_.load(std::memory_order_relaxed);
        return object && own && TableOf(object) == own ? static_cast<IPyObject*>(object) : nullptr;
    }

    // Wrappers alive in the process: what the host still holds, for checks
    // that a run of calls loses none and leaks none.
    static long LiveCount() noexcept { return live_.load(std::memory_order_relaxed); }

private:
    ~IPyObject();

    static const void* TableOf(const IUnknown* object) noexcept {
        return *reinterpret_cast<const void* const*>(object);
    }

    // The host may count from any thread, with or without the lock.
    std::atomic<LONG> refCount_{1};
    PyObject* pyObject_;
    // Atomic, unlike the reference count, so that a check made from another
    // thread reads a whole value.
    static inline std::atomic<long> live_{0};
    // Known once a wrapper exists; before that no object can be one.
    static inline std::atomic<const void*> ownTable_{nullptr};
};

}  // namespace quillmere
