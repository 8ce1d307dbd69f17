// Small owners and conversions for the demo host's side of OLE Automation.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/automation.h"

namespace demo {

using automation::OleString;
using automation::OleStringView;

std::string Utf8(OleStringView text);
std::string Utf8(BSTR text);
OleString Utf16(std::string_view text);

// An owned BSTR.
class Text {
public:
    explicit Text(OleStringView text);
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text() { SysFreeString(text_); }
    BSTR get() const { return text_; }

private:
    BSTR text_;
};

// An owned VARIANT: put() hands it out as a result to fill (freeing what it
// held), put_in() as an argument.
class Value {
public:
    Value() { VariantInit(&value_); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    Value(Value&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }
    ~Value() { VariantClear(&value_); }

    VARIANT* put() {
        VariantClear(&value_);
        return &value_;
    }
    VARIANT* put_in() { return &value_; }
    const VARIANT& get() const { return value_; }
    // The text of a VT_BSTR value.
    OleString Text() const;

private:
    VARIANT value_;
};

Value TextVariant(OleStringView text);
Value NumberVariant(double number);
// A VT_DATE at midnight of the day.
Value DateVariant(int year, unsigned month, unsigned day);
// A VT_CY of the amount, to the ten-thousandth.
Value CurrencyVariant(double amount);
// Each takes its own reference on the object.
Value DispatchVariant(IDispatch* object);
Value UnknownVariant(IUnknown* object);

// The host's mark of an omitted optional argument.
struct Omitted : VARIANT {
    Omitted() {
        vt = VT_ERROR;
        scode = DISP_E_PARAMNOTFOUND;
    }
};

// An owned one-dimensional array (1 To n) of VARIANTs.
class SafeArrayOwner {
public:
    explicit SafeArrayOwner(SAFEARRAY* array) : array_(array) {}
    SafeArrayOwner(const SafeArrayOwner&) = delete;
    SafeArrayOwner& operator=(const SafeArrayOwner&) = delete;
    SafeArrayOwner(SafeArrayOwner&& other) noexcept : array_(other.array_) { other.array_ = nullptr; }
    ~SafeArrayOwner() { SafeArrayDestroy(array_); }
    SAFEARRAY** address() { return &array_; }

private:
    SAFEARRAY* array_;
};
SafeArrayOwner VariantArray(std::initializer_list<const VARIANT*> values);

// A readable form of a value, as the transcript shows it: arrays element by
// element, text in quotes when `quoted`.
std::string Describe(const VARIANT& value, bool quoted = true);

// The description in the thread's error object, as a macro's error handler
// reads it.
std::string ErrorDescription();

}  // namespace demo
