// COM support classes: the COM error class and an owning interface pointer.
#pragma once

#include <string>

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
    std::basic_string<OLECHAR> Description() const;

private:
    HRESULT hresult_;
    IErrorInfo* info_;
    mutable WCHAR* message_ = nullptr;
};

#include "platform/interface_ptr.h"
