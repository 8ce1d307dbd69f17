// SAFEARRAY lifetime: descriptors and data made, resized and destroyed, locks,
// bounds and the element type. The layout is in safearray_layout.h.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "safearray_layout.h"

using namespace safearray;

namespace {

// Pairs with the std::calloc that makes the blocks; unique_ptr's default deleter would use delete
// on them.
struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};
using Block = std::unique_ptr<unsigned char, FreeBlock>;

struct ElementType {
    ULONG size;
    USHORT feature;
};

// Size 0 marks a type that cannot be an element.
ElementType ElementTypeOf(VARTYPE vt) {
    // The second value of each pair is the kind flag that KindOf later reads to choose how
    // elements are copied and cleared. Types that own nothing carry 0 and are handled as plain
    // bytes. A type not listed, VT_RECORD for one, reaches the default and makes the creating
    // functions refuse it.
    switch (vt) {
    case VT_I1: case VT_UI1:
        return {1, 0};
    case VT_I2: case VT_UI2: case VT_BOOL:
        return {2, 0};
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
        return {4, 0};
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE:
        return {8, 0};
    case VT_INT_PTR: case VT_UINT_PTR:
        return {sizeof(void*), 0};
    case VT_DECIMAL:
        return {sizeof(DECIMAL), 0};
    case VT_VARIANT:
        return {sizeof(VARIANT), FADF_VARIANT};
    case VT_BSTR:
        return {sizeof(BSTR), FADF_BSTR};
    case VT_UNKNOWN:
        return {sizeof(IUnknown*), FADF_UNKNOWN};
    case VT_DISPATCH:
        return {sizeof(IDispatch*), FADF_DISPATCH};
    default:
        return {0, 0};
    }
}

// Bytes of data for the bounds, or false when they overflow.
bool DataBytes(UINT dims, const SAFEARRAYBOUND* bounds, ULONG elementSize, std::size_t& bytes) {
    // For 3 by 4 elements of 8 bytes the count goes 1, 3, 12 and the result is 96. An array of 3
    // by 0 elements gives 0 bytes, which counts as success, so callers must handle a size of 0
    // themselves.
    std::size_t count = 1;
    for (UINT i = 0; i < dims; ++i) {
        if (__builtin_mul_overflow(count, bounds[i].cElements, &count)) return false;
    }
    return !__builtin_mul_overflow(count, elementSize, &bytes);
}

// A zeroed descriptor, with room for a vector's data when `inlineBytes` is
// not zero (then pvData points at it).
SAFEARRAY* AllocateDescriptor(UINT dims, std::size_t inlineBytes) {
    // Without inline data the block ends after the bounds; with it, the data starts at the next
    // aligned offset behind them. OwnsDataBlock recomputes that same offset to recognise inline
    // data, so both must keep using InlineDataOffset.
    const std::size_t descriptor = inlineBytes ? InlineDataOffset(dims) + inlineBytes : DescriptorBytes(dims);
    // The zeroed block matters: feature flags, lock count and pvData start at 0, and inline
    // elements read as empty.
    auto* block = static_cast<unsigned char*>(std::calloc(1, kPrefixBytes + descriptor));
    if (!block) return nullptr;
    auto* array = reinterpret_cast<SAFEARRAY*>(block + kPrefixBytes);
    array->cDims = static_cast<USHORT>(dims);
    if (inlineBytes) array->pvData = block + kPrefixBytes + InlineDataOffset(dims);
    return array;
}

// Records the element type as the system does: an interface array keeps its
// IID, any other its VARTYPE.
void DescribeElements(SAFEARRAY* array, VARTYPE vt, ULONG size) {
    array->cbElements = size;
    // The two cases exclude each other because they share the prefix: an IID fills all 16 bytes,
    // including the last 4 where a VARTYPE would sit.
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        const IID& iid = vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
        std::memcpy(PrefixOf(array), &iid, sizeof iid);
        array->fFeatures |= FADF_HAVEIID;
    } else {
        // Widened to a DWORD because the slot is 4 bytes wide and SafeArrayGetVartype reads all of
        // it back.
        const DWORD stored = vt;
        std::memcpy(PrefixOf(array) + kVartypeOffset, &stored, sizeof stored);
        array->fFeatures |= FADF_HAVEVARTYPE;
    }
}

// Frees the memory only and clears no element. SafeArrayRedim relies on this after it has moved
// the elements' bytes to a new block; other callers must clear the elements first. For a vector's
// inline data it does nothing.
void FreeDataBlock(SAFEARRAY* array) {
    if (OwnsDataBlock(array)) {
        std::free(array->pvData);
        array->pvData = nullptr;
    }
}

// Empties the data: elements cleared, and memory the layer owns freed. Data
// the host placed is left zeroed, as a cleared array reads.
void ReleaseData(SAFEARRAY* array) {
    if (!array->pvData) return;
    const std::size_t count = ElementCount(array);
    // Must come before the memory is freed or zeroed, since the strings, references and variants
    // can only be reached through these bytes.
    ClearElements(array, static_cast<unsigned char*>(array->pvData), count);
    // An owned block ends with pvData null, so a second release returns at once. Inline vector
    // data and host data keep their pointer and can be filled again.
    if (OwnsDataBlock(array)) {
        FreeDataBlock(array);
    } else {
        std::memset(array->pvData, 0, count * array->cbElements);
    }
}

}  // namespace

PLATFORM_API HRESULT WINAPI SafeArrayAllocDescriptor(UINT dims, SAFEARRAY** array) {
    if (!array) return E_INVALIDARG;
    *array = nullptr;
    // cDims is a USHORT, so a larger count would be cut short when stored.
    if (dims == 0 || dims > 0xFFFF) return E_INVALIDARG;
    *array = AllocateDescriptor(dims, 0);
    return *array ? S_OK : E_OUTOFMEMORY;
}

PLATFORM_API HRESULT WINAPI SafeArrayAllocDescriptorEx(VARTYPE vt, UINT dims, SAFEARRAY** array) {
    if (!array) return E_INVALIDARG;
    *array = nullptr;
    const ElementType type = ElementTypeOf(vt);
    if (type.size == 0) return E_INVALIDARG;
    const HRESULT hr = SafeArrayAllocDescriptor(dims, array);
    // Records the size and the type but not the kind flag. Until FADF_BSTR or the like is added,
    // as SafeArrayCreate does, KindOf reports such an array as Plain.
    if (SUCCEEDED(hr)) DescribeElements(*array, vt, type.size);
    return hr;
}

PLATFORM_API HRESULT WINAPI SafeArrayAllocData(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    std::size_t bytes;
    // The size comes from the descriptor, so bounds and cbElements must be filled in before this
    // call. A product that overflows is reported as lack of memory.
    if (!DataBytes(array->cDims, array->rgsabound, array->cbElements, bytes)) return E_OUTOFMEMORY;
    // One byte at least, so that pvData of an empty array is not null.
    void* data = std::calloc(bytes ? bytes : 1, 1);
    if (!data) return E_OUTOFMEMORY;
    array->pvData = data;
    return S_OK;
}

PLATFORM_API SAFEARRAY* WINAPI SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
    const ElementType type = ElementTypeOf(vt);
    if (type.size == 0 || !bounds) return nullptr;
    SAFEARRAY* array = nullptr;
    if (FAILED(SafeArrayAllocDescriptorEx(vt, dims, &array))) return nullptr;
    // Set before any element exists, so that each later clear or copy knows what the elements own.
    array->fFeatures |= type.feature;
    // The caller lists dimensions left-most first and the descriptor keeps them right-most first:
    // bounds of 3 and 4 elements are stored as 4, 3.
    std::reverse_copy(bounds, bounds + dims, array->rgsabound);
    if (FAILED(SafeArrayAllocData(array))) {
        // Only the descriptor exists at this point, so there is no data to release.
        SafeArrayDestroyDescriptor(array);
        return nullptr;
    }
    return array;
}

PLATFORM_API SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
    const ElementType type = ElementTypeOf(vt);
    if (type.size == 0) return nullptr;
    const SAFEARRAYBOUND bound{elements, lowerBound};
    std::size_t bytes;
    // The limit of half the address range leaves room for the prefix and descriptor that
    // AllocateDescriptor adds, so that sum cannot wrap round.
    if (!DataBytes(1, &bound, type.size, bytes) || bytes > ~std::size_t{0} / 2) return nullptr;
    // An inline size of 0 would mean a descriptor without data, so an empty vector asks for one
    // byte and still gets a pvData.
    SAFEARRAY* array = AllocateDescriptor(1, bytes ? bytes : 1);
    if (!array) return nullptr;
    DescribeElements(array, vt, type.size);
    array->fFeatures |= type.feature | FADF_CREATEVECTOR;
    array->rgsabound[0] = bound;
    return array;
}

PLATFORM_API HRESULT WINAPI SafeArrayDestroyData(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    // The descriptor survives with its bounds and type, so SafeArrayAllocData can give it new
    // data.
    ReleaseData(array);
    return S_OK;
}

PLATFORM_API HRESULT WINAPI SafeArrayDestroyDescriptor(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    // cLocks is read from the descriptor, so the check has to precede the free. SafeArrayDestroy
    // checks it too, before it touches the data.
    if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    // Data still held stays where it is: it may not be the layer's at all.
    if (OwnsDescriptor(array)) std::free(PrefixOf(array));
    return S_OK;
}

PLATFORM_API HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* array) {
    // Destroying nothing succeeds, unlike the two partial destroy functions, which refuse null.
    if (!array) return S_OK;
    if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    // Data goes first, because pvData, the bounds and the flags needed to clear it live in the
    // descriptor. A vector's data is only cleared here; its memory goes with the descriptor's
    // block.
    ReleaseData(array);
    return SafeArrayDestroyDescriptor(array);
}

PLATFORM_API HRESULT WINAPI SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* rightMost) {
    if (!array || !rightMost || array->cDims == 0) return E_INVALIDARG;
    // Resizing may move or clear data that a lock holder still points into, and host memory cannot
    // be replaced. All these cases share one error code.
    if (array->cLocks > 0 || (array->fFeatures & (FADF_FIXEDSIZE | kHostMemory))) return DISP_E_ARRAYISLOCKED;

    // The right-most dimension varies slowest, so its elements are the data's
    // tail: shrinking clears the end, growing appends zeroed elements.
    const std::size_t oldCount = ElementCount(array);
    // The stride is the bytes in one step of the right-most dimension, hence the loop from 1. For
    // 3 by 4 elements of 8 bytes it is 8 * 3 = 24, so a new right-most count of 6 needs 144 bytes
    // against the old 96.
    std::size_t stride = array->cbElements;
    for (USHORT i = 1; i < array->cDims; ++i) {
        if (__builtin_mul_overflow(stride, array->rgsabound[i].cElements, &stride)) return E_OUTOFMEMORY;
    }
    std::size_t newBytes;
    if (__builtin_mul_overflow(stride, rightMost->cElements, &newBytes)) return E_OUTOFMEMORY;
    const std::size_t oldBytes = oldCount * array->cbElements;

    auto* data = static_cast<unsigned char*>(array->pvData);
    if (newBytes > oldBytes) {
        Block grown(static_cast<unsigned char*>(std::calloc(newBytes, 1)));
        // Nothing has changed yet, so on failure the array keeps its old data and bounds.
        if (!grown) return E_OUTOFMEMORY;
        // The elements move as raw bytes, so ownership passes to the new block and the old ones
        // must not be cleared.
        if (data) std::memcpy(grown.get(), data, oldBytes);
        // A grown vector leaves its inline area unused; pvData no longer matches the inline
        // offset, so OwnsDataBlock from then on treats the new block as separate.
        FreeDataBlock(array);
        array->pvData = grown.release();
    } else if (data && array->cbElements) {
        // Going from 3 by 4 to 3 by 2 elements of 8 bytes, newBytes is 48 and the 6 elements from
        // there on are cleared. The block itself is not made smaller. The cbElements test above
        // guards this division.
        ClearElements(array, data + newBytes, (oldBytes - newBytes) / array->cbElements);
        std::memset(data + newBytes, 0, oldBytes - newBytes);
    }
    // Written last, because ElementCount and the stride above work from the old bounds. The lower
    // bound is replaced along with the count.
    array->rgsabound[0] = *rightMost;
    return S_OK;
}

PLATFORM_API HRESULT WINAPI SafeArrayLock(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    // Stops at the limit instead of letting the count run on, so each successful lock can be
    // matched by one unlock.
    if (array->cLocks >= kMaxLocks) return E_UNEXPECTED;
    ++array->cLocks;
    return S_OK;
}

PLATFORM_API HRESULT WINAPI SafeArrayUnlock(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    if (array->cLocks == 0) return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

PLATFORM_API HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* array, void** data) {
    if (!array || !data) return E_INVALIDARG;
    // Success leaves the array locked until SafeArrayUnaccessData; on failure no lock is held and
    // the pointer given is null.
    const HRESULT hr = SafeArrayLock(array);
    *data = SUCCEEDED(hr) ? array->pvData : nullptr;
    return hr;
}

PLATFORM_API HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

PLATFORM_API UINT WINAPI SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

PLATFORM_API UINT WINAPI SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

PLATFORM_API HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound) {
    if (!array || !lowerBound) return E_INVALIDARG;
    // Dimensions count from 1, left-most first. In a 2-dimensional array, dimension 1 is
    // rgsabound[1] and dimension 2 is rgsabound[0].
    if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
    *lowerBound = array->rgsabound[array->cDims - dim].lLbound;
    return S_OK;
}

PLATFORM_API HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound) {
    if (!array || !upperBound) return E_INVALIDARG;
    if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
    // The upper bound is inclusive: lower bound 1 with 3 elements gives 3, and lower bound 0 with
    // no elements gives -1. The sum is made in 64 bits because a LONG plus a ULONG would be
    // computed unsigned.
    const SAFEARRAYBOUND& bound = array->rgsabound[array->cDims - dim];
    *upperBound = static_cast<LONG>(LONGLONG{bound.lLbound} + bound.cElements - 1);
    return S_OK;
}

PLATFORM_API HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
    if (!array || !vt) return E_INVALIDARG;
    const USHORT features = array->fFeatures;
    // The stored type is the most exact answer and comes first; the kind flags serve arrays
    // without one. FADF_HAVEIID is tried last, so that an array flagged FADF_DISPATCH as well
    // answers VT_DISPATCH.
    if (features & FADF_HAVEVARTYPE) {
        DWORD stored;
        std::memcpy(&stored, PrefixOf(array) + kVartypeOffset, sizeof stored);
        *vt = static_cast<VARTYPE>(stored);
    } else if (features & FADF_VARIANT) {
        *vt = VT_VARIANT;
    } else if (features & FADF_BSTR) {
        *vt = VT_BSTR;
    } else if (features & FADF_DISPATCH) {
        *vt = VT_DISPATCH;
    } else if (features & FADF_UNKNOWN) {
        *vt = VT_UNKNOWN;
    } else if (features & FADF_HAVEIID) {
        // Whatever the interface, as the system answers.
        *vt = VT_UNKNOWN;
    } else {
        return E_INVALIDARG;
    }
    return S_OK;
}

PLATFORM_API HRESULT WINAPI SafeArrayGetIID(SAFEARRAY* array, GUID* iid) {
    if (!array || !iid || !(array->fFeatures & FADF_HAVEIID)) return E_INVALIDARG;
    std::memcpy(iid, PrefixOf(array), sizeof *iid);
    return S_OK;
}

PLATFORM_API HRESULT WINAPI SafeArraySetIID(SAFEARRAY* array, REFGUID iid) {
    // The flag is what says that the 16 bytes before the descriptor hold an IID; without it they
    // may hold a VARTYPE or not belong to the array.
    if (!array || !(array->fFeatures & FADF_HAVEIID)) return E_INVALIDARG;
    std::memcpy(PrefixOf(array), &iid, sizeof iid);
    return S_OK;
}
