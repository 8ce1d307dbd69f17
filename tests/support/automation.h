// What tests need to speak OLE Automation as a host does: owned BSTRs and
// VARIANTs, the omitted-argument mark, and the description of the last error.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>
#include <string_view>

#include "platform/oleauto.h"

namespace testing_support {

// Host text: OLECHAR is a 16-bit unit on every platform (OLECHAR here,
// wchar_t on Windows).
using OleString = std::basic_string<OLECHAR>;
using OleStringView = std::basic_string_view<OLECHAR>;

// An owned BSTR of the whole text (embedded NULs kept).
class Bstr {
public:
    Bstr() = default;
    Bstr(OleStringView text) : text_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(text_); }
    operator BSTR() const { return text_; }

private:
    BSTR text_ = nullptr;
};

// A VARIANT that clears itself.
struct Var : VARIANT {
    Var() { VariantInit(this); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    ~Var() { VariantClear(this); }

    static Var I4(LONG value) {
        Var v;
        v.vt = VT_I4;
        v.lVal = value;
        return v;
    }
    static Var Text(OleStringView text) {
        Var v;
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return v;
    }
    // The host's mark of an omitted optional argument.
    static Var Missing() {
        Var v;
        v.vt = VT_ERROR;
        v.scode = DISP_E_PARAMNOTFOUND;
        return v;
    }
    // The text of a VT_BSTR.
    OleString AsText() const { return OleString(bstrVal ? bstrVal : OLESTR(""), SysStringLen(bstrVal)); }

    // The source gives up what it held.
    Var(Var&& other) noexcept : VARIANT(other) { other.vt = VT_EMPTY; }
};

// An owned SAFEARRAY, made with the host's bounds (left-most dimension first).
class Array {
public:
    Array(VARTYPE vt, std::initializer_list<SAFEARRAYBOUND> bounds)
        : Array(vt, std::vector<SAFEARRAYBOUND>(bounds)) {}
    Array(VARTYPE vt, std::vector<SAFEARRAYBOUND> bounds);
    // Makes no array: the host's dynamic array that was never dimensioned.
    Array() = default;
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    Array(Array&& other) noexcept : array_(other.array_) { other.array_ = nullptr; }
    ~Array() { SafeArrayDestroy(array_); }

    SAFEARRAY* get() const { return array_; }
    SAFEARRAY** address() { return &array_; }
    ULONG Locks() const { return array_->cLocks; }
    // Stores a copy of `value` at the host's indices.
    void Put(std::initializer_list<LONG> indices, const VARIANT& value);
    // A VARIANT that refers to the array without owning it.
    VARIANT View() const;

private:
    SAFEARRAY* array_ = nullptr;
};

// A one-dimensional array (1 To n) of VARIANTs holding copies of these values.
Array VariantArray(std::initializer_list<const VARIANT*> values);

// The description in the thread's error object, as UTF-8; takes the object.
// "<none>" when there is none.
std::string TakeErrorDescription();

std::string Utf8(OleStringView text);
OleString Utf16(std::string_view text);

}  // namespace testing_support
