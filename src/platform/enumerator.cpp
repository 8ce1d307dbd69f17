// Enumerator: a collection's IEnumVARIANT for hosts and tests, and the
// members that make an automation object a collection.
#include <algorithm>
#include <new>

#include "platform/automation.h"

namespace automation {

InterfacePtr<Enumerator> Enumerator::Create(std::vector<Variant> elements) {
    return InterfacePtr<Enumerator>(
        new Enumerator(std::make_shared<const std::vector<Variant>>(std::move(elements))));
}

InterfacePtr<Enumerator> Enumerator::Over(std::shared_ptr<const std::vector<Variant>> elements) {
    return InterfacePtr<Enumerator>(new Enumerator(std::move(elements)));
}

Enumerator::Enumerator(std::shared_ptr<const std::vector<Variant>> elements) noexcept
    : elements_(std::move(elements)) {}

void Enumerator::FailNextAt(std::size_t position, HRESULT hr) noexcept {
    failAt_ = position;
    failure_ = hr;
}

HRESULT Enumerator::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IEnumVARIANT)) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    *object = static_cast<IEnumVARIANT*>(this);
    AddRef();
    return S_OK;
}

ULONG Enumerator::AddRef() { return ++references_; }

ULONG Enumerator::Release() {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

HRESULT Enumerator::Next(ULONG count, VARIANT* elements, ULONG* fetched) {
    ++nextCalls_;
    largestRequest_ = std::max(largestRequest_, count);
    if (fetched) *fetched = 0;
    if (!elements || (count > 1 && !fetched)) return E_POINTER;
    if (FAILED(failure_) && position_ + count > failAt_) return failure_;
    ULONG given = 0;
    for (; given < count && position_ < elements_->size(); ++given, ++position_) {
        VariantInit(&elements[given]);
        // Some of the system's headers declare the source non-const; it is only read.
        VARIANT* source = const_cast<VARIANT*>(&(*elements_)[position_].get());
        if (const HRESULT hr = VariantCopy(&elements[given], source); FAILED(hr)) {
            for (ULONG k = 0; k < given; ++k) VariantClear(&elements[k]);
            return hr;
        }
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
}

HRESULT Enumerator::Skip(ULONG count) {
    const std::size_t left = elements_->size() - position_;
    position_ += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
}

HRESULT Enumerator::Reset() {
    position_ = 0;
    return S_OK;
}

HRESULT Enumerator::Clone(IEnumVARIANT** copy) {
    if (!copy) return E_POINTER;
    auto* clone = new (std::nothrow) Enumerator(elements_);
    if (!clone) return E_OUTOFMEMORY;
    clone->position_ = position_;
    *copy = clone;
    return S_OK;
}

std::vector<Member> CollectionMembers(DISPID countId) {
    return {{OLESTR("_NewEnum"), DISPID_NEWENUM, INVOKE_PROPERTYGET},
            {OLESTR("Count"), countId, INVOKE_PROPERTYGET}};
}

std::vector<DispatchObject::Route> CollectionRoutes(DISPID countId, std::shared_ptr<std::vector<Variant>> elements,
                                                    std::function<void(Enumerator&)> made) {
    return {
        {DISPID_NEWENUM, DISPATCH_PROPERTYGET | DISPATCH_METHOD,
         [elements, made](const InvokeCall& call) {
             InterfacePtr<Enumerator> enumerator = Enumerator::Over(elements);
             if (made) made(*enumerator.get());
             if (!call.result) return S_OK;
             call.result->vt = VT_UNKNOWN;
             call.result->punkVal = static_cast<IEnumVARIANT*>(enumerator.release());
             return S_OK;
         }},
        {countId, DISPATCH_PROPERTYGET | DISPATCH_METHOD,
         [elements](const InvokeCall& call) { return call.ReturnLong(static_cast<LONG>(elements->size())); }},
    };
}

}  // namespace automation
