// SAFEARRAY elements: read, written, addressed, copied and cleared.
#include <cstring>
#include <memory>

#include "platform/foreign_calls.h"
#include "safearray_layout.h"

namespace safearray {

// Both interface flags give one kind, since IDispatch derives from IUnknown and AddRef and Release
// are all that is needed. An array with none of these flags is Plain, even if its prefix names a
// type that owns something.
Kind KindOf(const SAFEARRAY* array) {
    const USHORT features = array->fFeatures;
    if (features & FADF_VARIANT) return Kind::Variant;
    if (features & FADF_BSTR) return Kind::String;
    if (features & (FADF_UNKNOWN | FADF_DISPATCH)) return Kind::Interface;
    return Kind::Plain;
}

// One dimension of 0 elements makes the whole count 0.
std::size_t ElementCount(const SAFEARRAY* array) {
    std::size_t count = 1;
    for (USHORT i = 0; i < array->cDims; ++i) count *= array->rgsabound[i].cElements;
    return count;
}

// Takes the indices left-most first and walks rgsabound from its end to match. In a 3 by 4 array
// with lower bounds 0, indices 2, 1 give 2 * 1 + 1 * 3 = 5, the sixth element. An array without
// data gives null as well, so callers report that as a bad index too.
void* ElementAt(SAFEARRAY* array, const LONG* indices) {
    if (!array->pvData) return nullptr;
    std::size_t offset = 0;
    std::size_t stride = 1;
    for (USHORT i = 0; i < array->cDims; ++i) {
        const SAFEARRAYBOUND& bound = array->rgsabound[array->cDims - 1 - i];
        // The difference of two LONGs can exceed a LONG, so it is taken in 64 bits. With lower
        // bound 1 and 3 elements, index 3 gives 2 and passes, while 0 gives -1 and 4 gives 3, both
        // refused.
        const LONGLONG relative = LONGLONG{indices[i]} - bound.lLbound;
        if (relative < 0 || relative >= LONGLONG{bound.cElements}) return nullptr;
        offset += static_cast<std::size_t>(relative) * stride;
        stride *= bound.cElements;
    }
    return static_cast<unsigned char*>(array->pvData) + offset * array->cbElements;
}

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
        if (object) foreign::AddRef(object);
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
        *static_cast<BSTR*>(element) = nullptr;
        break;
    case Kind::Interface:
        if (IUnknown* object = *static_cast<IUnknown**>(element)) foreign::Release(object);
        *static_cast<IUnknown**>(element) = nullptr;
        break;
    case Kind::Plain:
        break;
    }
}

void ClearElements(SAFEARRAY* array, unsigned char* first, std::size_t count) {
    const Kind kind = KindOf(array);
    // Nothing to release, so the loop is skipped. The bytes are not zeroed here; callers that want
    // an empty array follow with a memset.
    if (kind == Kind::Plain) return;
    for (std::size_t i = 0; i < count; ++i, first += array->cbElements) ClearElement(kind, first);
}

}  // namespace safearray

using namespace safearray;

namespace {

// Lets a unique_ptr destroy a half-filled copy together with the elements already in it.
struct Destroy {
    void operator()(SAFEARRAY* array) const { SafeArrayDestroy(array); }
};

// Holds a lock for the length of one element operation, so that the array
// cannot be destroyed under it.
class LockGuard {
public:
    explicit LockGuard(SAFEARRAY* array) : array_(array), result_(SafeArrayLock(array)) {}
    ~LockGuard() {
        // Unlocking after a failed lock would take away a lock that someone else holds.
        if (SUCCEEDED(result_)) SafeArrayUnlock(array_);
    }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    HRESULT result() const { return result_; }

private:
    SAFEARRAY* array_;
    HRESULT result_;
};

// Compares extents one by one, so 3 by 4 does not match 4 by 3 although both have 12 elements.
// Lower bounds may differ, since they do not affect where elements lie.
bool SameShape(const SAFEARRAY* a, const SAFEARRAY* b) {
    if (a->cDims != b->cDims || a->cbElements != b->cbElements) return false;
    for (USHORT i = 0; i < a->cDims; ++i) {
        if (a->rgsabound[i].cElements != b->rgsabound[i].cElements) return false;
    }
    return true;
}

// Copies every element of `source` into `target`'s zeroed or cleared data.
// Elements not reached after a failure are still zero, which reads as empty.
HRESULT CopyElements(SAFEARRAY* source, SAFEARRAY* target) {
    const Kind kind = KindOf(source);
    const ULONG size = source->cbElements;
    const auto* from = static_cast<const unsigned char*>(source->pvData);
    auto* to = static_cast<unsigned char*>(target->pvData);
    // An array without data on either side copies nothing and still succeeds.
    if (!from || !to) return S_OK;
    // Equal shapes have equal layouts, so one flat walk over the data serves any number of
    // dimensions.
    for (std::size_t i = 0, count = ElementCount(source); i < count; ++i, from += size, to += size) {
        const HRESULT hr = CopyElement(kind, size, from, to);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace

PLATFORM_API HRESULT WINAPI SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
    if (!copy) return E_INVALIDARG;
    *copy = nullptr;
    // Copying no array succeeds and gives none.
    if (!source) return S_OK;
    SAFEARRAY* made = nullptr;
    HRESULT hr = SafeArrayAllocDescriptor(source->cDims, &made);
    if (FAILED(hr)) return hr;
    // The copy is the layer's own, resizable, and knows its type as the
    // source does.
    if (source->fFeatures & (FADF_HAVEIID | FADF_HAVEVARTYPE)) {
        // Read only when a flag says the prefix is in use, because a descriptor the host built
        // need not have 16 bytes in front of it. The whole prefix is copied, which covers both an
        // IID and a VARTYPE.
        std::memcpy(PrefixOf(made), PrefixOf(source), kPrefixBytes);
    }
    made->fFeatures =
        static_cast<USHORT>(source->fFeatures & ~(kHostMemory | FADF_FIXEDSIZE | FADF_CREATEVECTOR));
    made->cbElements = source->cbElements;
    std::memcpy(made->rgsabound, source->rgsabound, source->cDims * sizeof(SAFEARRAYBOUND));
    // From here on each early return destroys the copy. The flags, element size and bounds had to
    // be in place first, since destroying reads them.
    std::unique_ptr<SAFEARRAY, Destroy> result(made);
    // The fresh data is zeroed, as CopyElements requires.
    hr = SafeArrayAllocData(made);
    if (FAILED(hr)) return hr;

    LockGuard lock(source);
    if (FAILED(lock.result())) return lock.result();
    hr = CopyElements(source, made);
    if (FAILED(hr)) return hr;
    *copy = result.release();
    return S_OK;
}

PLATFORM_API HRESULT WINAPI SafeArrayCopyData(SAFEARRAY* source, SAFEARRAY* target) {
    // Copying an array onto itself is refused, because clearing the target would destroy the
    // source's elements before they are read.
    if (!source || !target || source == target) return E_INVALIDARG;
    if (!SameShape(source, target) || KindOf(source) != KindOf(target)) return E_INVALIDARG;
    LockGuard lock(source);
    if (FAILED(lock.result())) return lock.result();
    if (target->pvData) {
        const std::size_t count = ElementCount(target);
        // The old elements are released before the copy starts, so after a failure the target
        // holds the elements copied so far, then zeros, and not its former contents.
        ClearElements(target, static_cast<unsigned char*>(target->pvData), count);
        std::memset(target->pvData, 0, count * target->cbElements);
    }
    return CopyElements(source, target);
}

PLATFORM_API HRESULT WINAPI SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indices, void** element) {
    // Takes no lock. The pointer leads into the array's own data and is good only while that data
    // is neither moved nor freed.
    if (!array || !indices || !element) return E_INVALIDARG;
    *element = ElementAt(array, indices);
    return *element ? S_OK : DISP_E_BADINDEX;
}

PLATFORM_API HRESULT WINAPI SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value) {
    if (!array || !indices || !value) return E_INVALIDARG;
    LockGuard lock(array);
    if (FAILED(lock.result())) return lock.result();
    const void* element = ElementAt(array, indices);
    if (!element) return DISP_E_BADINDEX;
    // The caller gets an independent copy to release; the former contents of `value` are not
    // released.
    return CopyElement(KindOf(array), array->cbElements, element, value);
}

// BSTR and interface values come as the pointer itself, every other value as a
// pointer to it.
PLATFORM_API HRESULT WINAPI SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value) {
    if (!array || !indices) return E_INVALIDARG;
    const Kind kind = KindOf(array);
    // For strings and interfaces null is a value in itself and stores an empty element. The other
    // kinds are read through the pointer and need one.
    if (!value && (kind == Kind::Plain || kind == Kind::Variant)) return E_INVALIDARG;
    LockGuard lock(array);
    if (FAILED(lock.result())) return lock.result();
    void* element = ElementAt(array, indices);
    if (!element) return DISP_E_BADINDEX;

    // The new value is copied aside first, so that a failed copy leaves the old
    // element in place.
    alignas(VARIANT) unsigned char fresh[sizeof(VARIANT)];
    // CopyElement expects the address of an element, and for these kinds `value` is the element's
    // content, so its own address is passed.
    const void* from = (kind == Kind::String || kind == Kind::Interface) ? &value : value;
    // Plain elements own nothing that needs releasing, and their size need not fit `fresh`, so
    // they are written straight into place.
    if (kind == Kind::Plain) {
        std::memcpy(element, from, array->cbElements);
        return S_OK;
    }
    // Copying before the old element is cleared also covers a `value` that points at that very
    // element.
    HRESULT hr = CopyElement(kind, array->cbElements, from, fresh);
    if (FAILED(hr)) return hr;
    if (kind == Kind::Variant) {
        // An element that cannot be cleared (it holds a locked array) stays.
        hr = VariantClear(static_cast<VARIANT*>(element));
        if (FAILED(hr)) {
            // The copy was never stored, so it must be released here.
            VariantClear(reinterpret_cast<VARIANT*>(fresh));
            return hr;
        }
    } else {
        ClearElement(kind, element);
    }
    // The bytes are moved, not copied again: the element now owns what `fresh` held, so `fresh`
    // must not be cleared.
    std::memcpy(element, fresh, array->cbElements);
    return S_OK;
}
