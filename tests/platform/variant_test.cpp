#include <gtest/gtest.h>

#include "platform/oleauto.h"
#include "test_doubles.h"

namespace {

// A VARIANT that gives back whatever it still owns at the end of the test.
struct Variant : VARIANT {
    Variant() { VariantInit(this); }
    ~Variant() { VariantClear(this); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

TEST(VariantInit, SetsEmptyAndLeavesValue) {
    VARIANT value;
    value.vt = VT_I4;
    value.wReserved1 = value.wReserved2 = value.wReserved3 = 7;
    value.lVal = 42;
    VariantInit(&value);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(value.wReserved1 | value.wReserved2 | value.wReserved3, 0);
    EXPECT_EQ(value.lVal, 42);
}

TEST(VariantClear, FreesStringAndLeavesEmpty) {
    Variant value;
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(OLESTR("text"));
    EXPECT_EQ(VariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
}

TEST(VariantClear, ReleasesInterfaceOnce) {
    for (const VARTYPE vt : {VT_UNKNOWN, VT_DISPATCH}) {
        SCOPED_TRACE(vt);
        CountingUnknown object;
        object.AddRef();
        Variant value;
        value.vt = vt;
        value.punkVal = &object;
        EXPECT_EQ(VariantClear(&value), S_OK);
        EXPECT_EQ(object.references, 1u);
        EXPECT_EQ(value.vt, VT_EMPTY);
        // A second clear finds VT_EMPTY and releases nothing more.
        EXPECT_EQ(VariantClear(&value), S_OK);
        EXPECT_EQ(object.references, 1u);
    }
}

TEST(VariantClear, ToleratesNullInterface) {
    Variant value;
    value.vt = VT_DISPATCH;
    value.pdispVal = nullptr;
    EXPECT_EQ(VariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
}

TEST(VariantClear, ByRefOwnsNothing) {
    CountingUnknown object;
    IUnknown* pointer = &object;
    const Bstr text(SysAllocString(OLESTR("kept")));
    BSTR textSlot = text.get();

    Variant byRefObject;
    byRefObject.vt = VT_BYREF | VT_UNKNOWN;
    byRefObject.ppunkVal = &pointer;
    Variant byRefText;
    byRefText.vt = VT_BYREF | VT_BSTR;
    byRefText.pbstrVal = &textSlot;
    const SafeArray array(SafeArrayCreateVector(VT_I4, 0, 2));
    SAFEARRAY* arraySlot = array.get();
    Variant byRefArray;
    byRefArray.vt = VT_BYREF | VT_ARRAY | VT_I4;
    byRefArray.pparray = &arraySlot;

    EXPECT_EQ(VariantClear(&byRefObject), S_OK);
    EXPECT_EQ(VariantClear(&byRefText), S_OK);
    EXPECT_EQ(VariantClear(&byRefArray), S_OK);
    EXPECT_EQ(object.references, 1u);
    EXPECT_EQ(textSlot, text.get());
    EXPECT_EQ(TextOf(text.get()), OLESTR("kept"));
    EXPECT_EQ(arraySlot, array.get());
    EXPECT_EQ(SafeArrayGetDim(array.get()), 1u);
}

TEST(VariantClear, LockedArrayStaysInVariant) {
    Variant value;
    value.vt = VT_ARRAY | VT_I4;
    value.parray = SafeArrayCreateVector(VT_I4, 0, 3);
    ASSERT_NE(value.parray, nullptr);
    ASSERT_EQ(SafeArrayLock(value.parray), S_OK);

    EXPECT_EQ(VariantClear(&value), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(value.vt, VT_ARRAY | VT_I4);
    ASSERT_EQ(SafeArrayUnlock(value.parray), S_OK);
    EXPECT_EQ(VariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
}

TEST(VariantClear, RefusesTypesAVariantCannotHold) {
    const VARTYPE invalid[] = {
        15, VT_VARIANT, VT_VOID, VT_LPWSTR, VT_RECORD, VT_BYREF | VT_EMPTY, VT_ARRAY | VT_NULL,
        VT_VECTOR | VT_I4, VT_RESERVED | VT_I4, 0x0FFF,
    };
    for (const VARTYPE vt : invalid) {
        SCOPED_TRACE(vt);
        VARIANT value;
        value.vt = vt;
        value.llVal = 1234;
        EXPECT_EQ(VariantClear(&value), DISP_E_BADVARTYPE);
        EXPECT_EQ(value.vt, vt);
        EXPECT_EQ(value.llVal, 1234);
    }
}

TEST(VariantCopy, CopiesWholeStringIntoNewBstr) {
    Variant source;
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocStringLen(OLESTR("a\0b"), 3);
    Variant copy;
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, source.bstrVal);
    EXPECT_EQ(TextOf(copy.bstrVal), OleString(OLESTR("a\0b"), 3));
}

TEST(VariantCopy, AddRefsInterface) {
    CountingUnknown object;
    Variant source;
    source.vt = VT_UNKNOWN;
    source.punkVal = &object;
    object.AddRef();
    {
        Variant copy;
        ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
        EXPECT_EQ(copy.punkVal, &object);
        EXPECT_EQ(object.references, 3u);
    }
    EXPECT_EQ(object.references, 2u);
}

TEST(VariantCopy, CopiesArrayDeep) {
    Variant source;
    source.vt = VT_ARRAY | VT_BSTR;
    source.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    ASSERT_NE(source.parray, nullptr);
    LONG index = 0;
    const Bstr text(SysAllocString(OLESTR("element")));
    ASSERT_EQ(SafeArrayPutElement(source.parray, &index, text.get()), S_OK);

    Variant copy;
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.vt, VT_ARRAY | VT_BSTR);
    ASSERT_NE(copy.parray, source.parray);
    const BSTR original = static_cast<BSTR*>(source.parray->pvData)[0];
    const BSTR copied = static_cast<BSTR*>(copy.parray->pvData)[0];
    EXPECT_NE(copied, original);
    EXPECT_EQ(TextOf(copied), OLESTR("element"));
}

TEST(VariantCopy, ByRefCopiesPointerOnly) {
    LONG number = 5;
    Variant source;
    source.vt = VT_BYREF | VT_I4;
    source.plVal = &number;
    Variant copy;
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.vt, VT_BYREF | VT_I4);
    EXPECT_EQ(copy.plVal, &number);
}

TEST(VariantCopy, ClearsDestinationFirst) {
    CountingUnknown old;
    old.AddRef();
    Variant destination;
    destination.vt = VT_UNKNOWN;
    destination.punkVal = &old;
    Variant source;
    source.vt = VT_R8;
    source.dblVal = 2.5;

    ASSERT_EQ(VariantCopy(&destination, &source), S_OK);
    EXPECT_EQ(old.references, 1u);
    EXPECT_EQ(destination.vt, VT_R8);
    EXPECT_EQ(destination.dblVal, 2.5);
}

TEST(VariantCopy, BadSourceTypeLeavesDestination) {
    Variant destination;
    destination.vt = VT_I4;
    destination.lVal = 9;
    VARIANT source;
    source.vt = VT_VARIANT;
    EXPECT_EQ(VariantCopy(&destination, &source), DISP_E_BADVARTYPE);
    EXPECT_EQ(destination.vt, VT_I4);
    EXPECT_EQ(destination.lVal, 9);
}

}  // namespace
