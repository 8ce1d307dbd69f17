// COM support classes: the COM error class and an owning interface pointer.
#pragma once

#include <string>
#include <utility>

#include "platform/oleauto.h"

// A failed HRESULT, optionally with the error object that describes it. Thrown
// by the support classes themselves on their own failures.
class __attribute__((visibility("default"))) _com_error {
public:
    explicit _com_error(HRESULT hr, IErrorInfo* info = nullptr, bool addRef = false) noexcept;
    _com_error(const _com_error& other) noexcept;
    _com_error& operator=(const _com_error& other) noexcept;
    virtual ~_com_error();

    HRESULT Error() const noexcept { return hresult_; }
    // The error object, with a new reference; null when none is attached.
    IErrorInfo* ErrorInfo() const noexcept;

    // The system's text for the HRESULT, without its trailing line break, or
    // "IDispatch error #n" / "Unknown error 0xN" when the system has none. Made
    // on first use and owned by this object.
    const WCHAR* ErrorMessage() const noexcept;

    // The description of the attached error object; empty when none is attached.
    std::u16string Description() const;

private:
    HRESULT hresult_;
    IErrorInfo* info_;
    mutable WCHAR* message_ = nullptr;
};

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
        if (pointer_) pointer_->AddRef();
    }
    InterfacePtr(InterfacePtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    InterfacePtr& operator=(InterfacePtr other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~InterfacePtr() {
        if (pointer_) pointer_->Release();
    }

    // Takes a new reference on a borrowed pointer.
    static InterfacePtr Borrow(T* borrowed) noexcept {
        if (borrowed) borrowed->AddRef();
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
        if (T* old = std::exchange(pointer_, nullptr)) old->Release();
    }

private:
    T* pointer_ = nullptr;
};
