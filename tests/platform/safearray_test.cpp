/*
 * Exercises a SAFEARRAY from creation through locking, element access, copying and resizing to
 * destruction. A table of element types drives the creation tests through one shared check, and
 * two fixtures give the index and resize tests a small array of known bounds. Ownership is checked
 * by reference counts on stack objects and by comparing string pointers, so a count back at 1
 * means the array returned what it took. Arrays held in SafeArray are destroyed by its deleter,
 * which drops the result code, so locks must be released before it runs.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/oleauto.h"
#include "test_doubles.h"
#include "wine.h"

namespace {

// One row per element type, with the size and flags SafeArrayCreate must give it. Vectors add
// FADF_CREATEVECTOR to these flags, and a bare descriptor keeps just the FADF_HAVEIID or
// FADF_HAVEVARTYPE part.
struct Created {
    VARTYPE vt;
    ULONG elementSize;
    USHORT features;
};

// Interface arrays keep their IID, all others their VARTYPE, in the 16 bytes
// before the descriptor.
const Created kCreated[] = {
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
    {VT_INT_PTR, sizeof(void*), FADF_HAVEVARTYPE},
    {VT_UINT_PTR, sizeof(void*), FADF_HAVEVARTYPE},
    {VT_DECIMAL, 16, FADF_HAVEVARTYPE},
    {VT_VARIANT, sizeof(VARIANT), FADF_HAVEVARTYPE | FADF_VARIANT},
    {VT_BSTR, sizeof(void*), FADF_HAVEVARTYPE | FADF_BSTR},
    {VT_UNKNOWN, sizeof(void*), FADF_HAVEIID | FADF_UNKNOWN},
    {VT_DISPATCH, sizeof(void*), FADF_HAVEIID | FADF_DISPATCH},
};

// Shared by full arrays and bare descriptors, so it touches no element data and leaves the full
// set of flags to the caller. It expects an unlocked array made from the same row.
void ExpectElementType(SAFEARRAY* array, const Created& c) {
    EXPECT_EQ(array->cbElements, c.elementSize);
    EXPECT_EQ(SafeArrayGetElemsize(array), c.elementSize);
    EXPECT_EQ(array->cLocks, 0u);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
    // An IID without the FADF_DISPATCH flag answers as VT_UNKNOWN.
    const VARTYPE expected = (array->fFeatures & FADF_DISPATCH) || c.vt != VT_DISPATCH ? c.vt : VARTYPE{VT_UNKNOWN};
    EXPECT_EQ(vt, expected);
    GUID iid{};
    // The two kinds exclude each other: an array marked as holding an IID must return it, and one
    // that holds a VARTYPE must refuse SafeArrayGetIID.
    if (c.features & FADF_HAVEIID) {
        ASSERT_EQ(SafeArrayGetIID(array, &iid), S_OK);
        EXPECT_TRUE(IsEqualGUID(iid, c.vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown));
    } else {
        EXPECT_EQ(SafeArrayGetIID(array, &iid), E_INVALIDARG);
        // The VARTYPE sits in the last 4 of the 16 bytes, directly before the descriptor. It is
        // copied out with memcpy, so no DWORD pointer into the block is needed.
        DWORD stored;
        std::memcpy(&stored, reinterpret_cast<const char*>(array) - sizeof stored, sizeof stored);
        EXPECT_EQ(stored, c.vt);
    }
}

TEST(SafeArrayCreate, SetsElementSizeFeaturesAndElementType) {
    for (const Created& c : kCreated) {
        SCOPED_TRACE(c.vt);
        SAFEARRAYBOUND bounds[] = {{2, 0}, {3, 1}};
        const SafeArray array(SafeArrayCreate(c.vt, 2, bounds));
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->fFeatures, c.features);
        ExpectElementType(array.get(), c);
    }
}

TEST(SafeArrayCreateVector, MarksTheVectorAndKeepsTheElementType) {
    for (const Created& c : kCreated) {
        SCOPED_TRACE(c.vt);
        const SafeArray array(SafeArrayCreateVector(c.vt, -1, 3));
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->fFeatures, c.features | FADF_CREATEVECTOR);
        EXPECT_EQ(array->rgsabound[0].cElements, 3u);
        EXPECT_EQ(array->rgsabound[0].lLbound, -1);
        ExpectElementType(array.get(), c);
        // A copy is an ordinary array.
        SAFEARRAY* raw = nullptr;
        ASSERT_EQ(SafeArrayCopy(array.get(), &raw), S_OK);
        const SafeArray copy(raw);
        EXPECT_EQ(copy->fFeatures, c.features);
        // Even an empty vector has somewhere to point.
        const SafeArray empty(SafeArrayCreateVector(c.vt, 0, 0));
        ASSERT_NE(empty, nullptr);
        EXPECT_NE(empty->pvData, nullptr);
    }
}

TEST(SafeArraySetIID, ReplacesTheInterfaceOfAnInterfaceArray) {
    const SafeArray objects(SafeArrayCreateVector(VT_UNKNOWN, 0, 1));
    const SafeArray texts(SafeArrayCreateVector(VT_BSTR, 0, 1));
    ASSERT_NE(objects, nullptr);
    ASSERT_NE(texts, nullptr);
    // A VT_UNKNOWN vector starts with IID_IUnknown, so reading back IID_IErrorInfo proves the
    // stored IID was overwritten. The string vector keeps no IID and refuses both calls.
    ASSERT_EQ(SafeArraySetIID(objects.get(), IID_IErrorInfo), S_OK);
    GUID iid{};
    ASSERT_EQ(SafeArrayGetIID(objects.get(), &iid), S_OK);
    EXPECT_TRUE(IsEqualGUID(iid, IID_IErrorInfo));
    EXPECT_EQ(SafeArraySetIID(texts.get(), IID_IErrorInfo), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetIID(texts.get(), &iid), E_INVALIDARG);
}

TEST(SafeArrayCreate, RefusesNoDimensionsAndNonElementTypes) {
    SAFEARRAYBOUND bound{1, 0};
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &bound), nullptr);
    const VARTYPE refused[] = {VT_EMPTY, VT_NULL, 15, VT_VOID, VT_HRESULT, VT_RECORD, VT_LPSTR, VT_LPWSTR,
                               VT_ARRAY | VT_I4};
    for (const VARTYPE vt : refused) {
        SCOPED_TRACE(vt);
        EXPECT_EQ(SafeArrayCreate(vt, 1, &bound), nullptr);
        EXPECT_EQ(SafeArrayCreateVector(vt, 0, 1), nullptr);
    }
}

// Zero bytes must form a valid empty element: a VARIANT then reads as VT_EMPTY, whose value is 0,
// so later clearing or replacing it has nothing to free.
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
    // The bounds are passed left-most first, unlike their order in rgsabound. A failed ASSERT here
    // keeps the test body from running on a null array.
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

// An upper bound is inclusive, lower bound plus count minus one, so 10 + 3 - 1 = 12 for the
// columns. Dimensions are numbered from 1, which makes 0 and 3 the nearest invalid ones.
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
            // The value spells out its own indices, so row 2, column 11 stores 211 and a misplaced
            // element can be recognised in the data.
            LONG value = row * 100 + column;
            ASSERT_EQ(SafeArrayPutElement(array.get(), indices, &value), S_OK);
        }
    }
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array.get(), &data), S_OK);
    // The row varies fastest: the offset is (row - 1) + (column - 10) * 2, so (2, 11) lands at 1 +
    // 1 * 2 = 3, where 211 stands.
    const LONG expected[] = {110, 210, 111, 211, 112, 212};
    EXPECT_EQ(std::memcmp(data, expected, sizeof expected), 0);
    EXPECT_EQ(SafeArrayUnaccessData(array.get()), S_OK);

    LONG indices[] = {2, 11};
    LONG value = 0;
    ASSERT_EQ(SafeArrayGetElement(array.get(), indices, &value), S_OK);
    EXPECT_EQ(value, 211);
}

TEST_F(TwoByThree, IndicesOutsideBoundsAreRefused) {
    // Each of the first four pairs breaks one limit by a single step while the other index is
    // valid; the last breaks both.
    const LONG outside[][2] = {{0, 10}, {3, 10}, {1, 9}, {1, 13}, {-1, -1}};
    for (const auto& bad : outside) {
        SCOPED_TRACE(testing::Message() << bad[0] << "," << bad[1]);
        LONG indices[] = {bad[0], bad[1]};
        LONG value = 7;
        EXPECT_EQ(SafeArrayPutElement(array.get(), indices, &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayGetElement(array.get(), indices, &value), DISP_E_BADINDEX);
    }
    // The refused calls must leave no lock behind, or the fixture's deleter could not destroy the
    // array.
    EXPECT_EQ(array->cLocks, 0u);
}

TEST(SafeArrayLock, CountsLocksAndRefusesDestroyWhileLocked) {
    // Held as a raw pointer because the test checks the result of SafeArrayDestroy itself, and a
    // refused destroy must leave the array usable for the calls that follow.
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 1);
    ASSERT_NE(array, nullptr);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayLock(array), S_OK);
    // SafeArrayAccessData takes a lock of its own on top of the first, so the count reaches 2 and
    // each lock needs its own release.
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    EXPECT_EQ(data, array->pvData);
    EXPECT_EQ(array->cLocks, 2u);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);

    EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
    EXPECT_EQ(SafeArrayUnlock(array), S_OK);
    EXPECT_EQ(array->cLocks, 0u);
    // With the count at zero a further unlock is an error, and the successful destroy after it
    // shows that the count did not wrap.
    EXPECT_EQ(SafeArrayUnlock(array), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArrayLock, StopsAt65535Locks) {
    const SafeArray array(SafeArrayCreateVector(VT_I4, 0, 1));
    ASSERT_NE(array, nullptr);
    for (int i = 0; i < 0xFFFF; ++i) ASSERT_EQ(SafeArrayLock(array.get()), S_OK) << i;
    EXPECT_EQ(SafeArrayLock(array.get()), E_UNEXPECTED);
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(array.get(), &data), E_UNEXPECTED);
    LONG index = 0, value = 0;
    // Reading an element needs a temporary lock as well, so it fails here even though the index is
    // valid.
    EXPECT_EQ(SafeArrayGetElement(array.get(), &index, &value), E_UNEXPECTED);
    // The refused calls left the count unchanged. It is then run down to zero, since the deleter
    // cannot destroy a locked array and would leak it.
    EXPECT_EQ(array->cLocks, 0xFFFFu);
    while (array->cLocks > 0) ASSERT_EQ(SafeArrayUnlock(array.get()), S_OK);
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
    // With lower bound 5, index 6 is the second slot, pvData[1].
    LONG index = 6;
    const Bstr first(SysAllocStringLen(OLESTR("x\0y"), 3));
    // For strings the BSTR itself is passed in, not its address. SafeArrayGetElement below takes
    // the address of a BSTR and hands over a copy that the caller must free.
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
        // An interface pointer is passed as it is, and storing it adds a reference, 1 to 2.
        // Replacing it with second returns first to 1.
        ASSERT_EQ(SafeArrayPutElement(array.get(), &index, &first), S_OK);
        EXPECT_EQ(first.references, 2u);
        ASSERT_EQ(SafeArrayPutElement(array.get(), &index, &second), S_OK);
        EXPECT_EQ(first.references, 1u);
        EXPECT_EQ(second.references, 2u);

        // The test's reference and the array's make 2, and the one handed out makes 3. Release
        // gives that back, so destroying the array must bring the count to 1.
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
        // The local VARIANT borrows the pointer without AddRef and is not cleared, so the count of
        // 2 is the test's reference plus the array's copy.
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
    // Storing the VARIANT copied the inner array, so the test still owns the original and must
    // free it.
    SafeArrayDestroy(inner.parray);

    VARIANT& stored = static_cast<VARIANT*>(array->pvData)[0];
    // Kept apart from the element, because the Wine branch destroys this array after the element
    // no longer points to it.
    SAFEARRAY* locked = stored.parray;
    ASSERT_EQ(SafeArrayLock(locked), S_OK);
    VARIANT replacement;
    replacement.vt = VT_I4;
    replacement.lVal = 1;
    // Replacing means clearing the old element first, and clearing must fail while the array
    // inside it is locked.
    EXPECT_EQ(SafeArrayPutElement(array.get(), &index, &replacement), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnlock(locked), S_OK);
    if (UnderWine()) {
        // Wine empties the element all the same; the array is then the test's.
        SafeArrayDestroy(locked);
        GTEST_SKIP() << "Wine: a VARIANT whose locked array cannot be cleared is emptied, and the array lost";
    }
    EXPECT_EQ(stored.vt, VT_ARRAY | VT_I4);
    EXPECT_EQ(stored.parray, locked);
}

TEST(SafeArrayDestroy, ReleasesElementsInsideVariants) {
    CountingUnknown object;
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    ASSERT_NE(array, nullptr);
    auto* elements = static_cast<VARIANT*>(array->pvData);
    // Writing the pointer directly bypasses SafeArrayPutElement, so the test adds the reference
    // that the array will release, 1 to 2 and back to 1.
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
    // Row -1 is offset 0 and column 4 is offset 1, with one row per column, so the string lands at
    // 0 + 1 * 1 = 1 and element 0 stays null.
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
    // A non-null start value shows that the call writes null rather than leaving the pointer
    // alone.
    SAFEARRAY* copy = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(SafeArrayCopy(nullptr, &copy), S_OK);
    EXPECT_EQ(copy, nullptr);
}

// A host's own array, as a VBA procedure's fixed-size local one: descriptor
// and data in the host's memory, the data two VARIANTs holding a string and an
// object. Destroying it clears the elements and frees nothing (a free of this
// memory is a crash, or an error under AddressSanitizer).
struct HostArray {
    // The AddRef stands for the reference held by data[1] and raises the count to 2. FADF_VARIANT
    // joins whatever flags the caller passes, because it marks the elements as VARIANTs that need
    // clearing.
    explicit HostArray(USHORT features) {
        object.AddRef();
        VariantInit(&data[0]);
        VariantInit(&data[1]);
        data[0].vt = VT_BSTR;
        data[0].bstrVal = SysAllocString(OLESTR("owned by the array"));
        data[1].vt = VT_UNKNOWN;
        data[1].punkVal = &object;
        descriptor.cDims = 1;
        descriptor.fFeatures = static_cast<USHORT>(features | FADF_VARIANT);
        descriptor.cbElements = sizeof(VARIANT);
        descriptor.cLocks = 0;
        // Points into this same object, so a HostArray must stay where it was built; a copy's
        // descriptor would refer to the original's data.
        descriptor.pvData = data;
        descriptor.rgsabound[0] = {2, 1};
    }
    // An empty vt alone would not show a release, so the object's count must also have gone from 2
    // back to 1.
    void ExpectCleared() {
        EXPECT_EQ(data[0].vt, VT_EMPTY);
        EXPECT_EQ(data[1].vt, VT_EMPTY);
        EXPECT_EQ(object.references, 1u);
    }

    CountingUnknown object;
    VARIANT data[2];
    SAFEARRAY descriptor;
};

// Each set holds at least one of FADF_AUTO, FADF_STATIC and FADF_EMBEDDED, the flags for memory
// that is not the layer's to free. FADF_FIXEDSIZE appears only alongside one of them.
constexpr USHORT kHostFeatures[] = {FADF_AUTO | FADF_STATIC | FADF_FIXEDSIZE, FADF_AUTO, FADF_STATIC, FADF_EMBEDDED,
                                    FADF_AUTO | FADF_FIXEDSIZE};

TEST(SafeArrayHostMemory, DestroyClearsElementsAndFreesNothing) {
    for (const USHORT features : kHostFeatures) {
        SCOPED_TRACE(features);
        HostArray host(features);
        EXPECT_EQ(SafeArrayDestroy(&host.descriptor), S_OK);
        host.ExpectCleared();
    }
}

TEST(SafeArrayHostMemory, VariantClearOfTheArrayClearsElementsAndFreesNothing) {
    for (const USHORT features : kHostFeatures) {
        SCOPED_TRACE(features);
        HostArray host(features);
        VARIANT holder;
        holder.vt = VT_ARRAY | VT_VARIANT;
        holder.parray = &host.descriptor;
        EXPECT_EQ(VariantClear(&holder), S_OK);
        EXPECT_EQ(holder.vt, VT_EMPTY);
        host.ExpectCleared();
    }
}

TEST(SafeArrayHostMemory, LockedFixedOrCopied) {
    HostArray host(FADF_AUTO | FADF_STATIC | FADF_FIXEDSIZE);
    ASSERT_EQ(SafeArrayLock(&host.descriptor), S_OK);
    EXPECT_EQ(SafeArrayDestroy(&host.descriptor), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayDestroyData(&host.descriptor), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnlock(&host.descriptor), S_OK);
    // The refused calls must fail before any element is cleared, so the string is still there.
    EXPECT_EQ(host.data[0].vt, VT_BSTR);

    // The array is unlocked by now, so the same error code here comes from FADF_FIXEDSIZE.
    SAFEARRAYBOUND bigger{3, 1};
    EXPECT_EQ(SafeArrayRedim(&host.descriptor, &bigger), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(host.descriptor.rgsabound[0].cElements, 2u);

    // A copy is an ordinary array of the layer's, whatever the source was.
    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(SafeArrayCopy(&host.descriptor, &raw), S_OK);
    const SafeArray copy(raw);
    EXPECT_EQ(copy->fFeatures, FADF_VARIANT);
    // The test's, the host element's and the copy's references make 3, and destroying the host
    // array leaves 2. The copy, declared after host, is destroyed first and so releases the object
    // while it still exists.
    EXPECT_EQ(host.object.references, 3u);
    EXPECT_EQ(TextOf(static_cast<VARIANT*>(copy->pvData)[0].bstrVal), OLESTR("owned by the array"));
    EXPECT_EQ(SafeArrayDestroy(&host.descriptor), S_OK);
    EXPECT_EQ(host.object.references, 2u);
}

TEST(SafeArrayAllocDescriptor, ZeroedWithTheDimensionCount) {
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(SafeArrayAllocDescriptor(3, &array), S_OK);
    EXPECT_EQ(array->cDims, 3u);
    EXPECT_EQ(array->fFeatures, 0u);
    EXPECT_EQ(array->cbElements, 0u);
    EXPECT_EQ(array->cLocks, 0u);
    EXPECT_EQ(array->pvData, nullptr);
    EXPECT_EQ(SafeArrayDestroyDescriptor(array), S_OK);
    // cDims has 16 bits: 0x10000 would be stored as 0, so it is refused along with 0 itself.
    for (const UINT dims : {0u, 0x10000u}) {
        SCOPED_TRACE(dims);
        EXPECT_EQ(SafeArrayAllocDescriptor(dims, &array), E_INVALIDARG);
    }
}

TEST(SafeArrayAllocDescriptorEx, KnowsTheElementTypeButHasNoData) {
    for (const Created& c : kCreated) {
        SCOPED_TRACE(c.vt);
        SAFEARRAY* array = nullptr;
        ASSERT_EQ(SafeArrayAllocDescriptorEx(c.vt, 1, &array), S_OK);
        // The mask drops the flags that name the element kind, such as FADF_BSTR. Without
        // FADF_DISPATCH, the VT_DISPATCH row reports VT_UNKNOWN in the check below.
        EXPECT_EQ(array->fFeatures, c.features & (FADF_HAVEIID | FADF_HAVEVARTYPE));
        EXPECT_EQ(array->pvData, nullptr);
        ExpectElementType(array, c);
        EXPECT_EQ(SafeArrayDestroyDescriptor(array), S_OK);
    }
}

TEST(SafeArrayAllocData, StepByStepArrayLivesAndDies) {
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_BSTR, 2, &array), S_OK);
    // The element kind is the host's to say, as for the system.
    array->fFeatures |= FADF_BSTR;
    // Written directly, so the order is the stored one: three columns from 0 first, then two rows
    // from 1. Both must be set before SafeArrayAllocData, which sizes the block from them, 3 * 2 =
    // 6 strings.
    array->rgsabound[0] = {3, 0};
    array->rgsabound[1] = {2, 1};
    ASSERT_EQ(SafeArrayAllocData(array), S_OK);
    ASSERT_NE(array->pvData, nullptr);
    LONG indices[] = {2, 1};
    const Bstr text(SysAllocString(OLESTR("step")));
    ASSERT_EQ(SafeArrayPutElement(array, indices, text.get()), S_OK);
    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(array, indices, &out), S_OK);
    const Bstr copy(out);
    EXPECT_NE(copy.get(), text.get());
    EXPECT_EQ(TextOf(copy.get()), OLESTR("step"));

    ASSERT_EQ(SafeArrayLock(array), S_OK);
    EXPECT_EQ(SafeArrayDestroyData(array), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayDestroyDescriptor(array), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnlock(array), S_OK);
    // Frees the string: a leak checker sees it if not.
    EXPECT_EQ(SafeArrayDestroyData(array), S_OK);
    EXPECT_EQ(array->pvData, nullptr);
    // The descriptor goes last, since it holds the pointer through which the data is found and
    // freed.
    EXPECT_EQ(SafeArrayDestroyDescriptor(array), S_OK);
}

// Host bounds (2 rows from 1) x (3 columns from 0) of strings; the columns are
// the right-most dimension, the one SafeArrayRedim changes.
class Redim : public ::testing::Test {
protected:
    // Strings go at both ends of the data: (1, 0) is offset 0 and (2, 2) is offset 1 + 2 * 2 = 5,
    // the last of six.
    void SetUp() override {
        SAFEARRAYBOUND bounds[] = {{2, 1}, {3, 0}};
        array.reset(SafeArrayCreate(VT_BSTR, 2, bounds));
        ASSERT_NE(array, nullptr);
        Put(1, 0, OLESTR("first"));
        Put(2, 2, OLESTR("last"));
    }
    void Put(LONG row, LONG column, const OLECHAR* text) {
        LONG indices[] = {row, column};
        const Bstr value(SysAllocString(text));
        ASSERT_EQ(SafeArrayPutElement(array.get(), indices, value.get()), S_OK);
    }
    // Uses EXPECT because ASSERT needs a function returning void. The temporary Bstr frees the
    // copy after TextOf has taken its text, and a null element reads as an empty string.
    OleString Get(LONG row, LONG column) {
        LONG indices[] = {row, column};
        BSTR out = nullptr;
        EXPECT_EQ(SafeArrayGetElement(array.get(), indices, &out), S_OK);
        return TextOf(Bstr(out).get());
    }
    SafeArray array;
};

TEST_F(Redim, GrowingKeepsElementsInPlaceAndAddsEmptyOnes) {
    // Columns 0 to 2 become 5 to 8. The old (2, 2) and the new (2, 7) both give offset 1 + 2 * 2 =
    // 5, while (2, 8) gives 7, a new null string.
    SAFEARRAYBOUND columns{4, 5};
    ASSERT_EQ(SafeArrayRedim(array.get(), &columns), S_OK);
    EXPECT_EQ(array->rgsabound[0].cElements, 4u);
    EXPECT_EQ(array->rgsabound[0].lLbound, 5);
    EXPECT_EQ(array->rgsabound[1].cElements, 2u);
    EXPECT_EQ(array->rgsabound[1].lLbound, 1);
    // Each element keeps its place in the data; the column numbers moved.
    EXPECT_EQ(Get(1, 5), OLESTR("first"));
    EXPECT_EQ(Get(2, 7), OLESTR("last"));
    EXPECT_EQ(Get(2, 8), OLESTR(""));
}

TEST_F(Redim, ShrinkingClearsTheCutElements) {
    // One column remains, offsets 0 and 1, so the string at offset 5 is cut off and its old
    // indices are refused.
    SAFEARRAYBOUND columns{1, 0};
    ASSERT_EQ(SafeArrayRedim(array.get(), &columns), S_OK);
    EXPECT_EQ(Get(1, 0), OLESTR("first"));
    LONG gone[] = {2, 2};
    BSTR out = nullptr;
    EXPECT_EQ(SafeArrayGetElement(array.get(), gone, &out), DISP_E_BADINDEX);
    SAFEARRAYBOUND none{0, 0};
    ASSERT_EQ(SafeArrayRedim(array.get(), &none), S_OK);
    EXPECT_NE(array->pvData, nullptr);
}

TEST_F(Redim, RefusedWhileLockedOrWithoutBound) {
    SAFEARRAYBOUND columns{4, 0};
    ASSERT_EQ(SafeArrayLock(array.get()), S_OK);
    EXPECT_EQ(SafeArrayRedim(array.get(), &columns), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnlock(array.get()), S_OK);
    EXPECT_EQ(SafeArrayRedim(array.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayRedim(nullptr, &columns), E_INVALIDARG);
    // The refused calls must not have changed the bound, which still counts the three columns from
    // SetUp.
    EXPECT_EQ(array->rgsabound[0].cElements, 3u);
}

TEST(SafeArrayRedimVector, GrowsPastItsBlock) {
    const SafeArray array(SafeArrayCreateVector(VT_VARIANT, 0, 1));
    ASSERT_NE(array, nullptr);
    static_cast<VARIANT*>(array->pvData)[0].vt = VT_I4;
    static_cast<VARIANT*>(array->pvData)[0].lVal = 11;
    // Growing from 1 to 100 elements may move the data, so pvData is read again afterwards. The
    // first element keeps its value, and element 99, the last, starts as VT_EMPTY.
    SAFEARRAYBOUND bound{100, 0};
    ASSERT_EQ(SafeArrayRedim(array.get(), &bound), S_OK);
    EXPECT_EQ(static_cast<VARIANT*>(array->pvData)[0].lVal, 11);
    EXPECT_EQ(static_cast<VARIANT*>(array->pvData)[99].vt, VT_EMPTY);
}

}  // namespace
