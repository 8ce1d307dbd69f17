/*
 * Checks two SAFEARRAY calls, one that gives the address of a single element and one that copies a
 * whole array's data over another's. Where a test fills an array it writes straight through
 * pvData, so a reference or string put there belongs to the array from then on. A successful copy
 * comes first, then refusals by shape and by element type.
 */
#include <gtest/gtest.h>

#include "platform/oleauto.h"
#include "test_doubles.h"
#include "wine.h"

namespace {

TEST(SafeArrayPtrOfIndex, AddressesTheElementWithoutALock) {
    SAFEARRAYBOUND bounds[] = {{2, 1}, {3, 0}};
    const SafeArray array(SafeArrayCreate(VT_R8, 2, bounds));
    ASSERT_NE(array, nullptr);
    // Row 2 is offset 1 from lower bound 1 and column 1 is offset 1 from 0, so with two rows per
    // column the element lies at 1 + 1 * 2 = 3.
    LONG indices[] = {2, 1};
    void* element = nullptr;
    ASSERT_EQ(SafeArrayPtrOfIndex(array.get(), indices, &element), S_OK);
    // Column-major: (2, 1) is the fourth element.
    EXPECT_EQ(element, static_cast<double*>(array->pvData) + 3);
    EXPECT_EQ(array->cLocks, 0u);

    LONG outside[] = {3, 1};
    EXPECT_EQ(SafeArrayPtrOfIndex(array.get(), outside, &element), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPtrOfIndex(array.get(), nullptr, &element), E_INVALIDARG);
    EXPECT_EQ(SafeArrayPtrOfIndex(nullptr, indices, &element), E_INVALIDARG);
}

TEST(SafeArrayCopyData, ReplacesTheTargetsElementsWithCopies) {
    CountingUnknown old, fresh;
    const SafeArray source(SafeArrayCreateVector(VT_VARIANT, 0, 2));
    // Only the shape counts, not the lower bound.
    const SafeArray target(SafeArrayCreateVector(VT_VARIANT, 7, 2));
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    auto* from = static_cast<VARIANT*>(source->pvData);
    auto* to = static_cast<VARIANT*>(target->pvData);
    // This reference is the source array's own and raises the count to 2; the copy must add
    // another, hence 3 below.
    fresh.AddRef();
    from[0].vt = VT_UNKNOWN;
    from[0].punkVal = &fresh;
    from[1].vt = VT_BSTR;
    from[1].bstrVal = SysAllocString(OLESTR("copied"));
    // Likewise handed to the target, whose overwritten element must give it back, from 2 to 1.
    old.AddRef();
    to[0].vt = VT_UNKNOWN;
    to[0].punkVal = &old;

    ASSERT_EQ(SafeArrayCopyData(source.get(), target.get()), S_OK);
    EXPECT_EQ(old.references, 1u);
    EXPECT_EQ(fresh.references, 3u);
    EXPECT_EQ(to[0].punkVal, &fresh);
    EXPECT_EQ(to[1].vt, VT_BSTR);
    EXPECT_NE(to[1].bstrVal, from[1].bstrVal);
    EXPECT_EQ(TextOf(to[1].bstrVal), OLESTR("copied"));
    EXPECT_EQ(target->rgsabound[0].lLbound, 7);
}

TEST(SafeArrayCopyData, RefusesAnotherShape) {
    const SafeArray source(SafeArrayCreateVector(VT_BSTR, 0, 2));
    const SafeArray longer(SafeArrayCreateVector(VT_BSTR, 0, 3));
    // One by two elements is the same total as the source, so only the number of dimensions tells
    // them apart.
    SAFEARRAYBOUND bounds[] = {{1, 0}, {2, 0}};
    const SafeArray twoDims(SafeArrayCreate(VT_BSTR, 2, bounds));
    for (SAFEARRAY* target : {longer.get(), twoDims.get()}) {
        EXPECT_EQ(SafeArrayCopyData(source.get(), target), E_INVALIDARG);
    }
    EXPECT_EQ(SafeArrayCopyData(nullptr, longer.get()), E_INVALIDARG);
    EXPECT_EQ(SafeArrayCopyData(source.get(), nullptr), E_INVALIDARG);
}

// Elements of the same size but another type: a BSTR and an interface pointer
// are the same size on every build, a BSTR and a VT_I4 on 32-bit ones. Copying
// strings into either would leave the target's elements misread and leaked.
TEST(SafeArrayCopyData, RefusesAnotherElementTypeOfTheSameSize) {
    SKIP_UNDER_WINE("only the element size is compared, and the target takes the source's element type");
    const struct {
        VARTYPE from, to;
    } cases[] = {{VT_BSTR, VT_UNKNOWN}, {VT_BSTR, VT_I4}, {VT_I4, VT_BSTR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " into " << c.to);
        const SafeArray source(SafeArrayCreateVector(c.from, 0, 2));
        const SafeArray target(SafeArrayCreateVector(c.to, 0, 2));
        ASSERT_NE(source, nullptr);
        ASSERT_NE(target, nullptr);
        // A refusal must leave the target's flags alone, since they decide how its elements are
        // later freed.
        const USHORT features = target->fFeatures;
        EXPECT_EQ(SafeArrayCopyData(source.get(), target.get()), E_INVALIDARG);
        EXPECT_EQ(target->fFeatures, features);
    }
}

}  // namespace
