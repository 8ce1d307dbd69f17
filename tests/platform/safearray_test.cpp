#include <gtest/gtest.h>

#include <cstring>

#include "platform/oleauto.h"
#include "test_doubles.h"

namespace {

struct Created {
    VARTYPE vt;
    ULONG elementSize;
    USHORT features;
};

TEST(SafeArrayCreate, SetsElementSizeFeaturesAndStoredVartype) {
    const Created cases[] = {
        {VT_I1, 1, FADF_HAVEVARTYPE},
        {VT_UI1, 1, FADF_HAVEVARTYPE},
        {VT_I2, 2, FADF_HAVEVARTYPE},
        {VT_BOOL, 2, FADF_HAVEVARTYPE},
        {VT_I4, 4, FADF_HAVEVARTYPE},
        {VT_UINT, 4, FADF_HAVEVARTYPE},
        {VT_R4, 4, FADF_HAVEVARTYPE},
        {VT_ERROR, 4, FADF_HAVEVARTYPE},
        {VT_I8, 8, FADF_HAVEVARTYPE},
        {VT_R8, 8, FADF_HAVEVARTYPE},
        {VT_CY, 8, FADF_HAVEVARTYPE},
        {VT_DATE, 8, FADF_HAVEVARTYPE},
        {VT_DECIMAL, 16, FADF_HAVEVARTYPE},
        {VT_VARIANT, sizeof(VARIANT), FADF_HAVEVARTYPE | FADF_VARIANT},
        {VT_BSTR, sizeof(void*), FADF_HAVEVARTYPE | FADF_BSTR},
        {VT_UNKNOWN, sizeof(void*), FADF_HAVEVARTYPE | FADF_UNKNOWN},
        {VT_DISPATCH, sizeof(void*), FADF_HAVEVARTYPE | FADF_DISPATCH},
    };
    for (const Created& c : cases) {
        SCOPED_TRACE(c.vt);
        const SafeArray array(SafeArrayCreateVector(c.vt, 0, 2));
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->cbElements, c.elementSize);
        EXPECT_EQ(SafeArrayGetElemsize(array.get()), c.elementSize);
        EXPECT_EQ(array->fFeatures, c.features);
        EXPECT_EQ(array->cLocks, 0u);
        DWORD stored;
        std::memcpy(&stored, reinterpret_cast<const char*>(array.get()) - sizeof stored, sizeof stored);
        EXPECT_EQ(stored, c.vt);
        VARTYPE vt = VT_EMPTY;
        EXPECT_EQ(SafeArrayGetVartype(array.get(), &vt), S_OK);
        EXPECT_EQ(vt, c.vt);
    }
}

TEST(SafeArrayCreate, RefusesNoDimensionsAndNonElementTypes) {
    SAFEARRAYBOUND bound{1, 0};
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &bound), nullptr);
    const VARTYPE refused[] = {VT_EMPTY, VT_NULL, VT_RECORD, VT_LPSTR, VT_INT_PTR, VT_ARRAY | VT_I4};
    for (const VARTYPE vt : refused) {
        SCOPED_TRACE(vt);
        EXPECT_EQ(SafeArrayCreate(vt, 1, &bound), nullptr);
    }
}

TEST(SafeArrayCreate, ZeroesElements) {
    const SafeArray numbers(SafeArrayCreateVector(VT_I4, 0, 4));
    const SafeArray variants(SafeArrayCreateVector(VT_VARIANT, 0, 4));
    ASSERT_NE(numbers, nullptr);
    ASSERT_NE(variants, nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(static_cast<LONG*>(numbers->pvData)[i], 0);
        EXPECT_EQ(static_cast<VARIANT*>(variants->pvData)[i].vt, VT_EMPTY);
    }
}

// Host bounds (2 rows from 1) x (3 columns from 10): the header stores them
// last dimension first, and dim 1 is the host's first.
class TwoByThree : public ::testing::Test {
protected:
    void SetUp() override {
        SAFEARRAYBOUND bounds[] = {{2, 1}, {3, 10}};
        array.reset(SafeArrayCreate(VT_I4, 2, bounds));
        ASSERT_NE(array, nullptr);
    }
    SafeArray array;
};

TEST_F(TwoByThree, StoresBoundsRightMostFirst) {
    EXPECT_EQ(SafeArrayGetDim(array.get()), 2u);
    EXPECT_EQ(array->rgsabound[0].cElements, 3u);
    EXPECT_EQ(array->rgsabound[0].lLbound, 10);
    EXPECT_EQ(array->rgsabound[1].cElements, 2u);
    EXPECT_EQ(array->rgsabound[1].lLbound, 1);
}

TEST_F(TwoByThree, BoundsAreCountedFromHostsFirstDimension) {
    LONG lower = 0, upper = 0;
    ASSERT_EQ(SafeArrayGetLBound(array.get(), 1, &lower), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(array.get(), 1, &upper), S_OK);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 2);
    ASSERT_EQ(SafeArrayGetLBound(array.get(), 2, &lower), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(array.get(), 2, &upper), S_OK);
    EXPECT_EQ(lower, 10);
    EXPECT_EQ(upper, 12);
    for (const UINT dim : {0u, 3u}) {
        EXPECT_EQ(SafeArrayGetLBound(array.get(), dim, &lower), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayGetUBound(array.get(), dim, &upper), DISP_E_BADINDEX);
    }
}

TEST_F(TwoByThree, DataIsColumnMajor) {
    for (LONG row = 1; row <= 2; ++row) {
        for (LONG column = 10; column <= 12; ++column) {
            LONG indices[] = {row, column};
            LONG value = row * 100 + column;
            ASSERT_EQ(SafeArrayPutElement(array.get(), indices, &value), S_OK);
        }
    }
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array.get(), &data), S_OK);
    const LONG expected[] = {110, 210, 111, 211, 112, 212};
    EXPECT_EQ(std::memcmp(data, expected, sizeof expected), 0);
    EXPECT_EQ(SafeArrayUnaccessData(array.get()), S_OK);

    LONG indices[] = {2, 11};
    LONG value = 0;
    ASSERT_EQ(SafeArrayGetElement(array.get(), indices, &value), S_OK);
    EXPECT_EQ(value, 211);
}

TEST_F(TwoByThree, IndicesOutsideBoundsAreRefused) {
    const LONG outside[][2] = {{0, 10}, {3, 10}, {1, 9}, {1, 13}, {-1, -1}};
    for (const auto& bad : outside) {
        SCOPED_TRACE(testing::Message() << bad[0] << "," << bad[1]);
        LONG indices[] = {bad[0], bad[1]};
        LONG value = 7;
        EXPECT_EQ(SafeArrayPutElement(array.get(), indices, &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayGetElement(array.get(), indices, &value), DISP_E_BADINDEX);
    }
    EXPECT_EQ(array->cLocks, 0u);
}

TEST(SafeArrayLock, CountsLocksAndRefusesDestroyWhileLocked) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 1);
    ASSERT_NE(array, nullptr);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayLock(array), S_OK);
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    EXPECT_EQ(data, array->pvData);
    EXPECT_EQ(array->cLocks, 2u);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);

    EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
    EXPECT_EQ(SafeArrayUnlock(array), S_OK);
    EXPECT_EQ(array->cLocks, 0u);
    EXPECT_EQ(SafeArrayUnlock(array), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArrayLock, NullArray) {
    void* data = nullptr;
    EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayUnlock(nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArrayElement, StringsAreCopiedInAndOut) {
    const SafeArray array(SafeArrayCreateVector(VT_BSTR, 5, 2));
    ASSERT_NE(array, nullptr);
    LONG index = 6;
    const Bstr first(SysAllocStringLen(OLESTR("x\0y"), 3));
    ASSERT_EQ(SafeArrayPutElement(array.get(), &index, first.get()), S_OK);
    const BSTR stored = static_cast<BSTR*>(array->pvData)[1];
    EXPECT_NE(stored, first.get());
    EXPECT_EQ(TextOf(stored), OleString(OLESTR("x\0y"), 3));

    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(array.get(), &index, &out), S_OK);
    const Bstr copy(out);
    EXPECT_NE(copy.get(), stored);
    EXPECT_EQ(TextOf(copy.get()), OleString(OLESTR("x\0y"), 3));

    // Replacing frees the old element; a leak checker sees it if it did not.
    const Bstr second(SysAllocString(OLESTR("second")));
    ASSERT_EQ(SafeArrayPutElement(array.get(), &index, second.get()), S_OK);
    EXPECT_EQ(TextOf(static_cast<BSTR*>(array->pvData)[1]), OLESTR("second"));
}

TEST(SafeArrayElement, InterfacesAreReferencedAndReleased) {
    CountingUnknown first, second;
    {
        const SafeArray array(SafeArrayCreateVector(VT_UNKNOWN, 0, 1));
        ASSERT_NE(array, nullptr);
        LONG index = 0;
        ASSERT_EQ(SafeArrayPutElement(array.get(), &index, &first), S_OK);
        EXPECT_EQ(first.references, 2u);
        ASSERT_EQ(SafeArrayPutElement(array.get(), &index, &second), S_OK);
        EXPECT_EQ(first.references, 1u);
        EXPECT_EQ(second.references, 2u);

        IUnknown* out = nullptr;
        ASSERT_EQ(SafeArrayGetElement(array.get(), &index, &out), S_OK);
        EXPECT_EQ(out, &second);
        EXPECT_EQ(second.references, 3u);
        out->Release();
    }
    EXPECT_EQ(second.references, 1u);
}

TEST(SafeArrayElement, VariantsAreDeepCopied) {
    CountingUnknown object;
    {
        const SafeArray array(SafeArrayCreateVector(VT_VARIANT, 0, 1));
        ASSERT_NE(array, nullptr);
        LONG index = 0;
        VARIANT value;
        value.vt = VT_UNKNOWN;
        value.punkVal = &object;
        ASSERT_EQ(SafeArrayPutElement(array.get(), &index, &value), S_OK);
        EXPECT_EQ(object.references, 2u);

        // The out VARIANT is taken as uninitialised storage, not cleared.
        VARIANT out;
        std::memset(&out, 0xAB, sizeof out);
        ASSERT_EQ(SafeArrayGetElement(array.get(), &index, &out), S_OK);
        EXPECT_EQ(out.vt, VT_UNKNOWN);
        EXPECT_EQ(out.punkVal, &object);
        EXPECT_EQ(object.references, 3u);
        VariantClear(&out);
        EXPECT_EQ(array->cLocks, 0u);
    }
    EXPECT_EQ(object.references, 1u);
}

TEST(SafeArrayElement, LockedVariantElementIsNotReplaced) {
    const SafeArray array(SafeArrayCreateVector(VT_VARIANT, 0, 1));
    ASSERT_NE(array, nullptr);
    LONG index = 0;
    VARIANT inner;
    inner.vt = VT_ARRAY | VT_I4;
    inner.parray = SafeArrayCreateVector(VT_I4, 0, 1);
    ASSERT_EQ(SafeArrayPutElement(array.get(), &index, &inner), S_OK);
    SafeArrayDestroy(inner.parray);

    VARIANT& stored = static_cast<VARIANT*>(array->pvData)[0];
    ASSERT_EQ(SafeArrayLock(stored.parray), S_OK);
    VARIANT replacement;
    replacement.vt = VT_I4;
    replacement.lVal = 1;
    EXPECT_EQ(SafeArrayPutElement(array.get(), &index, &replacement), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(stored.vt, VT_ARRAY | VT_I4);
    ASSERT_EQ(SafeArrayUnlock(stored.parray), S_OK);
}

TEST(SafeArrayDestroy, ReleasesElementsInsideVariants) {
    CountingUnknown object;
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    ASSERT_NE(array, nullptr);
    auto* elements = static_cast<VARIANT*>(array->pvData);
    object.AddRef();
    elements[1].vt = VT_UNKNOWN;
    elements[1].punkVal = &object;
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    EXPECT_EQ(object.references, 1u);
}

TEST(SafeArrayCopy, CopiesShapeAndElementsDeep) {
    SAFEARRAYBOUND bounds[] = {{1, -1}, {2, 3}};
    const SafeArray source(SafeArrayCreate(VT_BSTR, 2, bounds));
    ASSERT_NE(source, nullptr);
    LONG indices[] = {-1, 4};
    const Bstr text(SysAllocString(OLESTR("copied")));
    ASSERT_EQ(SafeArrayPutElement(source.get(), indices, text.get()), S_OK);

    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(SafeArrayCopy(source.get(), &raw), S_OK);
    const SafeArray copy(raw);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->cDims, 2u);
    EXPECT_EQ(copy->fFeatures, source->fFeatures);
    EXPECT_EQ(copy->cbElements, source->cbElements);
    EXPECT_EQ(copy->cLocks, 0u);
    EXPECT_EQ(std::memcmp(copy->rgsabound, source->rgsabound, 2 * sizeof(SAFEARRAYBOUND)), 0);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(copy.get(), &vt), S_OK);
    EXPECT_EQ(vt, VT_BSTR);

    const BSTR original = static_cast<BSTR*>(source->pvData)[1];
    const BSTR copied = static_cast<BSTR*>(copy->pvData)[1];
    EXPECT_NE(copied, original);
    EXPECT_EQ(TextOf(copied), OLESTR("copied"));
    EXPECT_EQ(static_cast<BSTR*>(copy->pvData)[0], nullptr);
    EXPECT_EQ(source->cLocks, 0u);
}

TEST(SafeArrayCopy, NullSourceGivesNull) {
    SAFEARRAY* copy = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(SafeArrayCopy(nullptr, &copy), S_OK);
    EXPECT_EQ(copy, nullptr);
}

}  // namespace
