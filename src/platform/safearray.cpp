// SAFEARRAY. A descriptor is one heap block of which the first 16 bytes sit
// before the SAFEARRAY itself (the element VARTYPE in the last 4 of them, as the
// system keeps it); the data is a second block, column-major: the host's first
// subscript varies fastest. rgsabound holds the dimensions right-most first,
// so the host's dimension i is rgsabound[cDims - 1 - i].
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/oleauto.h"

namespace {

constexpr std::size_t kPrefixBytes = 16;
constexpr std::size_t kVartypeOffset = kPrefixBytes - sizeof(DWORD);
// Arrays whose memory the owner (not this layer) manages; a copy drops these.
constexpr USHORT kForeignMemory = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;

struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};
using Block = std::unique_ptr<unsigned char, FreeBlock>;

unsigned char* PrefixOf(SAFEARRAY* array) { return reinterpret_cast<unsigned char*>(array) - kPrefixBytes; }

struct ElementType {
    ULONG size;
    USHORT feature;
};

// Size 0 marks a type that cannot be an element.
ElementType ElementTypeOf(VARTYPE vt) {
    switch (vt) {
    case VT_I1: case VT_UI1:
        return {1, 0};
    case VT_I2: case VT_UI2: case VT_BOOL:
        return {2, 0};
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
        return {4, 0};
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE:
        return {8, 0};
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

// How elements are copied and cleared follows the features, as they are what
// an array carries about its elements even without a stored VARTYPE.
enum class Kind { Plain, Variant, String, Interface };

Kind KindOf(const SAFEARRAY* array) {
    if (array->fFeatures & FADF_VARIANT) return Kind::Variant;
    if (array->fFeatures & FADF_BSTR) return Kind::String;
    if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) return Kind::Interface;
    return Kind::Plain;
}

std::size_t ElementCount(const SAFEARRAY* array) {
    std::size_t count = 1;
    for (USHORT i = 0; i < array->cDims; ++i) count *= array->rgsabound[i].cElements;
    return count;
}

// A zeroed descriptor and data block, rgsabound copied from `stored` as it is.
// Null when the sizes overflow or memory runs out.
SAFEARRAY* Allocate(UINT dims, const SAFEARRAYBOUND* stored, USHORT features, ULONG elementSize, DWORD vt) {
    if (dims == 0 || dims > 0xFFFF) return nullptr;
    std::size_t count = 1;
    for (UINT i = 0; i < dims; ++i) {
        if (__builtin_mul_overflow(count, stored[i].cElements, &count)) return nullptr;
    }
    std::size_t dataBytes;
    if (__builtin_mul_overflow(count, elementSize, &dataBytes)) return nullptr;

    const std::size_t headerBytes = kPrefixBytes + offsetof(SAFEARRAY, rgsabound) + dims * sizeof(SAFEARRAYBOUND);
    Block header(static_cast<unsigned char*>(std::calloc(1, headerBytes)));
    // One byte at least, so that pvData of an empty array is not null.
    Block data(static_cast<unsigned char*>(std::calloc(dataBytes ? dataBytes : 1, 1)));
    if (!header || !data) return nullptr;

    std::memcpy(header.get() + kVartypeOffset, &vt, sizeof vt);
    auto* array = reinterpret_cast<SAFEARRAY*>(header.get() + kPrefixBytes);
    array->cDims = static_cast<USHORT>(dims);
    array->fFeatures = features;
    array->cbElements = elementSize;
    std::memcpy(array->rgsabound, stored, dims * sizeof(SAFEARRAYBOUND));
    array->pvData = data.release();
    header.release();
    return array;
}

void Free(SAFEARRAY* array) {
    std::free(array->pvData);
    std::free(PrefixOf(array));
}

struct Destroy {
    void operator()(SAFEARRAY* array) const { SafeArrayDestroy(array); }
};

// Holds a lock for the length of one element operation, so that the array
// cannot be destroyed under it.
class LockGuard {
public:
    explicit LockGuard(SAFEARRAY* array) : array_(array) { SafeArrayLock(array_); }
    ~LockGuard() { SafeArrayUnlock(array_); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    SAFEARRAY* array_;
};

// Null when an index lies outside its dimension.
void* ElementAt(SAFEARRAY* array, const LONG* indices) {
    std::size_t offset = 0;
    std::size_t stride = 1;
    for (USHORT i = 0; i < array->cDims; ++i) {
        const SAFEARRAYBOUND& bound = array->rgsabound[array->cDims - 1 - i];
        const LONGLONG relative = LONGLONG{indices[i]} - bound.lLbound;
        if (relative < 0 || relative >= LONGLONG{bound.cElements}) return nullptr;
        offset += static_cast<std::size_t>(relative) * stride;
        stride *= bound.cElements;
    }
    return static_cast<unsigned char*>(array->pvData) + offset * array->cbElements;
}

// Copies one element into uninitialised storage.
HRESULT CopyElement(Kind kind, ULONG size, const void* from, void* to) {
    switch (kind) {
    case Kind::Variant: {
        VARIANT* target = static_cast<VARIANT*>(to);
        VariantInit(target);
        return VariantCopy(target, static_cast<const VARIANT*>(from));
    }
    case Kind::String: {
        const BSTR text = *static_cast<const BSTR*>(from);
        BSTR copy = nullptr;
        if (text) {
            copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
            if (!copy) return E_OUTOFMEMORY;
        }
        *static_cast<BSTR*>(to) = copy;
        return S_OK;
    }
    case Kind::Interface: {
        IUnknown* object = *static_cast<IUnknown* const*>(from);
        if (object) object->AddRef();
        *static_cast<IUnknown**>(to) = object;
        return S_OK;
    }
    case Kind::Plain:
        break;
    }
    std::memcpy(to, from, size);
    return S_OK;
}

void ClearElement(Kind kind, void* element) {
    switch (kind) {
    case Kind::Variant:
        VariantClear(static_cast<VARIANT*>(element));
        break;
    case Kind::String:
        SysFreeString(*static_cast<BSTR*>(element));
        break;
    case Kind::Interface:
        if (IUnknown* object = *static_cast<IUnknown**>(element)) object->Release();
        break;
    case Kind::Plain:
        break;
    }
}

}  // namespace

PLATFORM_API SAFEARRAY* WINAPI SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
    const ElementType type = ElementTypeOf(vt);
    if (type.size == 0 || !bounds) return nullptr;
    SAFEARRAY* array = Allocate(dims, bounds, static_cast<USHORT>(FADF_HAVEVARTYPE | type.feature), type.size, vt);
    if (array) std::reverse(array->rgsabound, array->rgsabound + dims);
    return array;
}

PLATFORM_API SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
    SAFEARRAYBOUND bound{elements, lowerBound};
    return SafeArrayCreate(vt, 1, &bound);
}

PLATFORM_API HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* array) {
    if (!array) return S_OK;
    if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    const Kind kind = KindOf(array);
    if (kind != Kind::Plain) {
        auto* element = static_cast<unsigned char*>(array->pvData);
        for (std::size_t i = 0, count = ElementCount(array); i < count; ++i, element += array->cbElements) {
            ClearElement(kind, element);
        }
    }
    Free(array);
    return S_OK;
}

PLATFORM_API HRESULT WINAPI SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
    if (!copy) return E_INVALIDARG;
    *copy = nullptr;
    if (!source) return S_OK;
    // Only a descriptor that says so has a VARTYPE before it.
    DWORD vt = 0;
    if (source->fFeatures & FADF_HAVEVARTYPE) std::memcpy(&vt, PrefixOf(source) + kVartypeOffset, sizeof vt);
    std::unique_ptr<SAFEARRAY, Destroy> result(Allocate(source->cDims, source->rgsabound,
                                                        static_cast<USHORT>(source->fFeatures & ~kForeignMemory),
                                                        source->cbElements, vt));
    if (!result) return E_OUTOFMEMORY;

    LockGuard lock(source);
    const Kind kind = KindOf(source);
    const ULONG size = source->cbElements;
    const auto* from = static_cast<const unsigned char*>(source->pvData);
    auto* to = static_cast<unsigned char*>(result->pvData);
    // Elements not reached yet are still zero, which the destroy on failure
    // takes as empty.
    for (std::size_t i = 0, count = ElementCount(source); i < count; ++i, from += size, to += size) {
        const HRESULT hr = CopyElement(kind, size, from, to);
        if (FAILED(hr)) return hr;
    }
    *copy = result.release();
    return S_OK;
}

PLATFORM_API HRESULT WINAPI SafeArrayLock(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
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
    const HRESULT hr = SafeArrayLock(array);
    *data = SUCCEEDED(hr) ? array->pvData : nullptr;
    return hr;
}

PLATFORM_API HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

PLATFORM_API HRESULT WINAPI SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value) {
    if (!array || !indices || !value) return E_INVALIDARG;
    LockGuard lock(array);
    const void* element = ElementAt(array, indices);
    if (!element) return DISP_E_BADINDEX;
    return CopyElement(KindOf(array), array->cbElements, element, value);
}

// BSTR and interface values come as the pointer itself, every other value as a
// pointer to it.
PLATFORM_API HRESULT WINAPI SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value) {
    if (!array || !indices) return E_INVALIDARG;
    const Kind kind = KindOf(array);
    if (!value && (kind == Kind::Plain || kind == Kind::Variant)) return E_INVALIDARG;
    LockGuard lock(array);
    void* element = ElementAt(array, indices);
    if (!element) return DISP_E_BADINDEX;

    // The new value is copied aside first, so that a failed copy leaves the old
    // element in place.
    alignas(VARIANT) unsigned char fresh[sizeof(VARIANT)];
    const void* from = (kind == Kind::String || kind == Kind::Interface) ? &value : value;
    if (kind == Kind::Plain) {
        std::memcpy(element, from, array->cbElements);
        return S_OK;
    }
    HRESULT hr = CopyElement(kind, array->cbElements, from, fresh);
    if (FAILED(hr)) return hr;
    if (kind == Kind::Variant) {
        // An element that cannot be cleared (it holds a locked array) stays.
        hr = VariantClear(static_cast<VARIANT*>(element));
        if (FAILED(hr)) {
            VariantClear(reinterpret_cast<VARIANT*>(fresh));
            return hr;
        }
    } else {
        ClearElement(kind, element);
    }
    std::memcpy(element, fresh, array->cbElements);
    return S_OK;
}

PLATFORM_API UINT WINAPI SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

PLATFORM_API UINT WINAPI SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

PLATFORM_API HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound) {
    if (!array || !lowerBound) return E_INVALIDARG;
    if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
    *lowerBound = array->rgsabound[array->cDims - dim].lLbound;
    return S_OK;
}

PLATFORM_API HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound) {
    if (!array || !upperBound) return E_INVALIDARG;
    if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& bound = array->rgsabound[array->cDims - dim];
    *upperBound = static_cast<LONG>(LONGLONG{bound.lLbound} + bound.cElements - 1);
    return S_OK;
}

PLATFORM_API HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
    if (!array || !vt) return E_INVALIDARG;
    if (array->fFeatures & FADF_HAVEVARTYPE) {
        DWORD stored;
        std::memcpy(&stored, PrefixOf(array) + kVartypeOffset, sizeof stored);
        *vt = static_cast<VARTYPE>(stored);
    } else if (array->fFeatures & FADF_VARIANT) {
        *vt = VT_VARIANT;
    } else if (array->fFeatures & FADF_BSTR) {
        *vt = VT_BSTR;
    } else if (array->fFeatures & FADF_UNKNOWN) {
        *vt = VT_UNKNOWN;
    } else if (array->fFeatures & FADF_DISPATCH) {
        *vt = VT_DISPATCH;
    } else {
        return E_INVALIDARG;
    }
    return S_OK;
}
