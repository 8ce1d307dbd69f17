// How the layer lays out the SAFEARRAYs it makes, and what it may free of one
// it did not make. A descriptor it allocates is one heap block whose first 16
// bytes sit before the SAFEARRAY: the interface identifier of an array with
// FADF_HAVEIID fills them, the element VARTYPE of one with FADF_HAVEVARTYPE
// their last 4, as the system keeps them. A vector's data follows its
// descriptor in the same block (FADF_CREATEVECTOR); other data is a block of
// its own. The data is column-major: the host's first subscript varies
// fastest, and rgsabound holds the dimensions right-most first, so the host's
// dimension i is rgsabound[cDims - 1 - i].
#pragma once

#include <cstddef>

#include "platform/oleauto.h"

namespace safearray {

constexpr std::size_t kPrefixBytes = 16;
constexpr std::size_t kVartypeOffset = kPrefixBytes - sizeof(DWORD);
// The host placed the descriptor and data itself: neither is the layer's to
// free, whatever the layer made them with.
constexpr USHORT kHostMemory = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;
constexpr ULONG kMaxLocks = 0xFFFF;

inline unsigned char* PrefixOf(SAFEARRAY* array) { return reinterpret_cast<unsigned char*>(array) - kPrefixBytes; }

inline std::size_t DescriptorBytes(UINT dims) {
    return offsetof(SAFEARRAY, rgsabound) + dims * sizeof(SAFEARRAYBOUND);
}

// Where a vector's data starts inside its descriptor's block, suitably aligned
// for any element.
inline std::size_t InlineDataOffset(UINT dims) {
    constexpr std::size_t align = alignof(std::max_align_t);
    return (DescriptorBytes(dims) + align - 1) / align * align;
}

inline bool OwnsDescriptor(const SAFEARRAY* array) { return !(array->fFeatures & kHostMemory); }

// The data of a vector sits in the descriptor's block and goes with it.
inline bool OwnsDataBlock(SAFEARRAY* array) {
    if (array->fFeatures & kHostMemory) return false;
    if (!(array->fFeatures & FADF_CREATEVECTOR)) return true;
    return array->pvData != reinterpret_cast<unsigned char*>(array) + InlineDataOffset(array->cDims);
}

// How elements are copied and cleared: the kind feature flags alone say it, as
// they do for the system. A stored VARTYPE or IID does not: a host that builds
// an array step by step sets FADF_BSTR and the like itself.
enum class Kind { Plain, Variant, String, Interface };
Kind KindOf(const SAFEARRAY* array);

// Whether the product of the dimensions overflows is checked where arrays are
// made; an array handed in by a host is trusted as the system trusts it.
std::size_t ElementCount(const SAFEARRAY* array);
// Null when an index lies outside its dimension.
void* ElementAt(SAFEARRAY* array, const LONG* indices);

// Copies one element into uninitialised storage.
HRESULT CopyElement(Kind kind, ULONG size, const void* from, void* to);
void ClearElement(Kind kind, void* element);
// Clears `count` elements from `first` on.
void ClearElements(SAFEARRAY* array, unsigned char* first, std::size_t count);

}  // namespace safearray
