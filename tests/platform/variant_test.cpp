/*
 * Checks who owns what when a VARIANT is initialised, cleared, copied or copied through a
 * reference. CountingUnknown makes gained and lost interface references visible as numbers, and
 * comparing pointers tells a deep copy from a shared one. Most tests use the Variant holder, which
 * clears itself; a plain VARIANT appears where the value is invalid, is borrowed from another
 * owner or is cleared by hand. Cases where Wine is known to differ are skipped there with the
 * reason.
 */
#include <gtest/gtest.h>

#include "platform/oleauto.h"
#include "test_doubles.h"
#include "wine.h"

namespace {

// A VARIANT that gives back whatever it still owns at the end of the test.
struct Variant : VARIANT {
    // A bare VARIANT starts with an indeterminate type, and the destructor would then clear
    // whatever that happened to name.
    Variant() { VariantInit(this); }
    ~Variant() { VariantClear(this); }
    // A memberwise copy would leave two holders owning one string, array or reference, and both
    // would free it.
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

TEST(VariantInit, SetsEmptyWithoutReadingTheValue) {
    VARIANT value;
    value.vt = VT_BSTR;
    value.wReserved1 = value.wReserved2 = value.wReserved3 = 7;
    // Freeing this would crash.
    value.bstrVal = reinterpret_cast<BSTR>(16);
    VariantInit(&value);
    EXPECT_EQ(value.vt, VT_EMPTY);
    // The combined value is 0 only if each of the three fields, all set to 7 above, was reset.
    EXPECT_EQ(value.wReserved1 | value.wReserved2 | value.wReserved3, 0);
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
        // The object starts with one reference, its own. This second one belongs to the VARIANT,
        // so clearing has to bring the count from 2 back to 1.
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

// With VT_BYREF the VARIANT only points at a slot someone else owns. Clearing it may reset the
// VARIANT, but the object, the string and the array behind the slots have to survive.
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
    // Reading the dimension count shows that the array descriptor is still usable, not merely that
    // the pointer is unchanged.
    EXPECT_EQ(SafeArrayGetDim(array.get()), 1u);
}

TEST(VariantClear, LockedArrayStaysInVariant) {
    Variant value;
    value.vt = VT_ARRAY | VT_I4;
    // The pointer is kept outside the VARIANT as well, because the array has to be unlocked
    // through it after the failed clear.
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 3);
    value.parray = array;
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(SafeArrayLock(array), S_OK);

    EXPECT_EQ(VariantClear(&value), DISP_E_ARRAYISLOCKED);
    // Unlocking comes before the Wine branch, since a locked array could not be destroyed there
    // either.
    ASSERT_EQ(SafeArrayUnlock(array), S_OK);
    if (UnderWine()) {
        SafeArrayDestroy(array);
        GTEST_SKIP() << "Wine: a VARIANT whose locked array cannot be cleared is emptied, and the array lost";
    }
    // The failed clear has left type and array in place, so the same call succeeds once the lock
    // is gone.
    EXPECT_EQ(value.vt, VT_ARRAY | VT_I4);
    EXPECT_EQ(VariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
}

// Types no VARIANT holds by value are refused, and the VARIANT is left as it
// was.
void ExpectRefused(const VARTYPE* types, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const VARTYPE vt = types[i];
        SCOPED_TRACE(vt);
        // This is a plain VARIANT, as there is nothing to free. The value is zero so that the
        // check below can see whether the refusal altered it.
        VARIANT value;
        value.vt = vt;
        value.llVal = 0;
        EXPECT_EQ(VariantClear(&value), DISP_E_BADVARTYPE);
        EXPECT_EQ(value.vt, vt);
        EXPECT_EQ(value.llVal, 0);

        // The destination keeps its 9, which means the source type has to be checked before the
        // destination is cleared.
        Variant destination;
        destination.vt = VT_I4;
        destination.lVal = 9;
        EXPECT_EQ(VariantCopy(&destination, &value), DISP_E_BADVARTYPE);
        EXPECT_EQ(destination.vt, VT_I4);
        EXPECT_EQ(destination.lVal, 9);
    }
}

TEST(VariantClear, RefusesTypesAVariantCannotHold) {
    // The list mixes base types that exist only in type descriptions, reference and array flags on
    // types without a value, and flag bits that have no place in a VARIANT.
    const VARTYPE invalid[] = {
        15, VT_VOID, VT_HRESULT, VT_PTR, VT_SAFEARRAY, VT_CARRAY, VT_USERDEFINED, VT_LPSTR, VT_LPWSTR, VT_INT_PTR,
        VT_BYREF | VT_EMPTY, VT_BYREF | VT_NULL, VT_ARRAY | VT_EMPTY, VT_ARRAY | VT_NULL, VT_VECTOR | VT_I4,
        VT_RESERVED | VT_I4, 0x0FFF,
    };
    ExpectRefused(invalid, std::size(invalid));
}

TEST(VariantClear, RefusesABareVariantType) {
    SKIP_UNDER_WINE("VT_VARIANT without VT_BYREF is taken as empty (cleared and copied)");
    const VARTYPE invalid[] = {VT_VARIANT};
    ExpectRefused(invalid, std::size(invalid));
}

TEST(VariantClear, RefusesRecordsForWantOfRecordInfo) {
    SKIP_UNDER_WINE("the system clears and copies a VT_RECORD through its IRecordInfo, which the layer has not");
    const VARTYPE invalid[] = {VT_RECORD, VT_BYREF | VT_RECORD};
    ExpectRefused(invalid, std::size(invalid));
}

TEST(VariantCopy, CopiesWholeStringIntoNewBstr) {
    Variant source;
    source.vt = VT_BSTR;
    // The length is given because the text contains a NUL; a copy that stopped there would yield
    // "a" instead of three characters.
    source.bstrVal = SysAllocStringLen(OLESTR("a\0b"), 3);
    Variant copy;
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, source.bstrVal);
    EXPECT_EQ(TextOf(copy.bstrVal), OleString(OLESTR("a\0b"), 3));
}

TEST(VariantCopy, AddRefsInterface) {
    // The object is declared before the VARIANTs so that it outlives them and is still there for
    // their last Release.
    CountingUnknown object;
    Variant source;
    source.vt = VT_UNKNOWN;
    source.punkVal = &object;
    object.AddRef();
    {
        Variant copy;
        ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
        EXPECT_EQ(copy.punkVal, &object);
        // One reference for the object itself, one for source and one for copy; leaving the block
        // takes the copy's away again.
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
    // The array stores its own copy of the string, so text goes on owning the original.
    ASSERT_EQ(SafeArrayPutElement(source.parray, &index, text.get()), S_OK);

    Variant copy;
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.vt, VT_ARRAY | VT_BSTR);
    ASSERT_NE(copy.parray, source.parray);
    const BSTR original = static_cast<BSTR*>(source.parray->pvData)[0];
    const BSTR copied = static_cast<BSTR*>(copy.parray->pvData)[0];
    // A new array alone is not enough: if both arrays held the same BSTR, clearing both would free
    // it twice.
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
    // The destination owned the second reference, so 1 shows it was released before being
    // overwritten.
    EXPECT_EQ(old.references, 1u);
    EXPECT_EQ(destination.vt, VT_R8);
    EXPECT_EQ(destination.dblVal, 2.5);
}

TEST(VariantCopyInd, CopiesTheValueReferredTo) {
    LONG number = 7;
    BSTR text = SysAllocString(OLESTR("referred"));
    const Bstr owner(text);
    VARIANT inner;
    inner.vt = VT_R8;
    inner.dblVal = 2.5;
    VARIANT innerByRef;
    innerByRef.vt = VT_BYREF | VT_I4;
    innerByRef.plVal = &number;
    CountingUnknown object;
    IUnknown* objectSlot = &object;

    // Expected is the type of the value at the end of the reference: the same type without
    // VT_BYREF, or for a VARIANT reference whatever the inner one holds.
    struct Case {
        VARTYPE vt;
        void* byref;
        VARTYPE copied;
    } cases[] = {
        {VT_BYREF | VT_I4, &number, VT_I4},
        {VT_BYREF | VT_BSTR, &text, VT_BSTR},
        {VT_BYREF | VT_UNKNOWN, &objectSlot, VT_UNKNOWN},
        {VT_BYREF | VT_VARIANT, &inner, VT_R8},
        // One VARIANT reference further to a value is followed too.
        {VT_BYREF | VT_VARIANT, &innerByRef, VT_I4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vt);
        VARIANT source;
        source.vt = c.vt;
        source.byref = c.byref;
        Variant copy;
        ASSERT_EQ(VariantCopyInd(&copy, &source), S_OK);
        EXPECT_EQ(copy.vt, c.copied);
        if (c.copied == VT_I4) {
            EXPECT_EQ(copy.lVal, 7);
        }
        if (c.copied == VT_R8) {
            EXPECT_EQ(copy.dblVal, 2.5);
        }
        if (c.copied == VT_BSTR) {
            EXPECT_NE(copy.bstrVal, text);
            EXPECT_EQ(TextOf(copy.bstrVal), OLESTR("referred"));
        }
        if (c.copied == VT_UNKNOWN) {
            EXPECT_EQ(copy.punkVal, &object);
            // The copy is still alive here and holds the second reference; after the loop the
            // count is back to 1.
            EXPECT_EQ(object.references, 2u);
        }
    }
    EXPECT_EQ(object.references, 1u);
}

TEST(VariantCopyInd, InPlaceAndPlainValues) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 2);
    const SafeArray owner(array);
    VARIANT value;
    value.vt = VT_BYREF | VT_ARRAY | VT_I4;
    value.pparray = &array;
    // Source and destination are the same VARIANT, so the reference has to be followed before it
    // is overwritten. The result owns a new array, cleared below, while owner keeps the first.
    ASSERT_EQ(VariantCopyInd(&value, &value), S_OK);
    EXPECT_EQ(value.vt, VT_ARRAY | VT_I4);
    EXPECT_NE(value.parray, array);
    EXPECT_EQ(VariantClear(&value), S_OK);

    Variant plain;
    plain.vt = VT_I4;
    plain.lVal = 3;
    Variant copy;
    ASSERT_EQ(VariantCopyInd(&copy, &plain), S_OK);
    EXPECT_EQ(copy.vt, VT_I4);
    EXPECT_EQ(copy.lVal, 3);
}

// chain refers to middle, which refers to inner: two VARIANT references in a row are refused,
// whereas the test above allows one that leads to a reference to a plain value. In both refused
// cases the destination stays empty.
TEST(VariantCopyInd, RefusesChainsAndEmptyReferences) {
    VARIANT inner;
    inner.vt = VT_R8;
    VARIANT middle;
    middle.vt = VT_BYREF | VT_VARIANT;
    middle.pvarVal = &inner;
    VARIANT chain;
    chain.vt = VT_BYREF | VT_VARIANT;
    chain.pvarVal = &middle;
    VARIANT byRefEmpty;
    byRefEmpty.vt = VT_BYREF | VT_EMPTY;
    byRefEmpty.byref = &inner;
    for (VARIANT* source : {&chain, &byRefEmpty}) {
        SCOPED_TRACE(source->vt);
        Variant copy;
        EXPECT_EQ(VariantCopyInd(&copy, source), E_INVALIDARG);
        EXPECT_EQ(copy.vt, VT_EMPTY);
    }
}

}  // namespace
