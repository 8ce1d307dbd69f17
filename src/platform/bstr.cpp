// BSTR allocation. Layout of one block: a 4-byte byte count, the text, then a
// NUL unit. The BSTR points at the text, so it reads as a plain C string while
// its length (embedded NULs included) sits just before it.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/oleauto.h"

namespace {

using Prefix = std::uint32_t;
constexpr std::size_t kPrefixBytes = sizeof(Prefix);
// One more zero byte than the terminator so that a text with an odd byte count
// still ends in a whole zero unit.
constexpr std::size_t kTrailingZeros = sizeof(OLECHAR) + 1;

unsigned char* BlockOf(BSTR text) { return reinterpret_cast<unsigned char*>(text) - kPrefixBytes; }

// A null source gives zero-filled text.
BSTR Allocate(const void* source, std::size_t bytes) {
    if (bytes > std::numeric_limits<Prefix>::max() - kPrefixBytes - kTrailingZeros) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefixBytes + bytes + kTrailingZeros));
    if (!block) return nullptr;
    const auto prefix = static_cast<Prefix>(bytes);
    std::memcpy(block, &prefix, kPrefixBytes);
    unsigned char* text = block + kPrefixBytes;
    if (source) {
        std::memcpy(text, source, bytes);
    } else {
        std::memset(text, 0, bytes);
    }
    std::memset(text + bytes, 0, kTrailingZeros);
    return reinterpret_cast<BSTR>(text);
}

}  // namespace

PLATFORM_API BSTR WINAPI SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return Allocate(text, length * sizeof(OLECHAR));
}

PLATFORM_API BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Checked here, not only in Allocate, because the product can wrap where
    // size_t is 32 bits.
    if (length > std::numeric_limits<Prefix>::max() / sizeof(OLECHAR)) return nullptr;
    return Allocate(text, std::size_t{length} * sizeof(OLECHAR));
}

PLATFORM_API BSTR WINAPI SysAllocStringByteLen(const char* bytes, UINT length) { return Allocate(bytes, length); }

PLATFORM_API void WINAPI SysFreeString(BSTR text) {
    if (text) std::free(BlockOf(text));
}

PLATFORM_API UINT WINAPI SysStringByteLen(BSTR text) {
    if (!text) return 0;
    Prefix bytes;
    std::memcpy(&bytes, BlockOf(text), kPrefixBytes);
    return bytes;
}

PLATFORM_API UINT WINAPI SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }
