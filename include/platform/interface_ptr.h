// An owning interface pointer and a check that raises _com_error, the same on
// every platform: included by platform/comsupport.h once _com_error is known.
#pragma once

#include <utility>

#include "platform/foreign_calls.h"

// Raises _com_error for a failed HRESULT.
inline void ThrowIfFailed(HRESULT hr) {
    if (FAILED(hr)) throw _com_error(hr);
}

// Owns one reference on an interface and gives it back on every path. Using a
// null one raises _com_error(E_POINTER).
template <class T>
class InterfacePtr {
public:
    InterfacePtr() noexcept = default;
    // Takes over a reference that the caller owns (as a query returns it).
    explicit InterfacePtr(T* owned) noexcept : pointer_(owned) {}
    InterfacePtr(const InterfacePtr& other) noexcept : pointer_(other.pointer_) {
        if (pointer_) foreign::AddRef(pointer_);
    }
    InterfacePtr(InterfacePtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    InterfacePtr& operator=(InterfacePtr other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~InterfacePtr() {
        if (pointer_) foreign::Release(pointer_);
    }

    // Takes a new reference on a borrowed pointer.
    static InterfacePtr Borrow(T* borrowed) noexcept {
        if (borrowed) foreign::AddRef(borrowed);
        return InterfacePtr(borrowed);
    }

    T* operator->() const {
        if (!pointer_) throw _com_error(E_POINTER);
        return pointer_;
    }
    T* get() const noexcept { return pointer_; }
    explicit operator bool() const noexcept { return pointer_ != nullptr; }

    // For out-parameters: releases what is held and gives the slot to fill.
    T** put() noexcept {
        reset();
        return &pointer_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    T* release() noexcept { return std::exchange(pointer_, nullptr); }
    void reset() noexcept {
        if (T* old = std::exchange(pointer_, nullptr)) foreign::Release(old);
    }

private:
    T* pointer_ = nullptr;
};
