// BSTR allocation. Layout of one block: padding, a 4-byte byte count, the
// text, then a NUL unit. The BSTR points at the text, so it reads as a plain C
// string while its length (embedded NULs included) sits just before it. The
// text is aligned to the pointer size, as the system aligns it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/oleauto.h"

namespace {

using Prefix = std::uint32_t;
constexpr std::size_t kHeaderBytes = std::max(sizeof(void*), sizeof(Prefix));
constexpr std::size_t kPrefixOffset = kHeaderBytes - sizeof(Prefix);
// One more zero byte than the terminator so that a text with an odd byte count
// still ends in a whole zero unit.
constexpr std::size_t kTrailingZeros = sizeof(OLECHAR) + 1;
constexpr std::size_t kMaxBytes = std::numeric_limits<Prefix>::max() - kHeaderBytes - kTrailingZeros;

unsigned char* BlockOf(BSTR text) { return reinterpret_cast<unsigned char*>(text) - kHeaderBytes; }

// A null source gives zero-filled text.
BSTR Allocate(const void* source, std::size_t bytes) {
    if (bytes > kMaxBytes) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(kHeaderBytes + bytes + kTrailingZeros));
    if (!block) return nullptr;
    const auto prefix = static_cast<Prefix>(bytes);
    std::memset(block, 0, kPrefixOffset);
    std::memcpy(block + kPrefixOffset, &prefix, sizeof prefix);
    unsigned char* text = block + kHeaderBytes;
    if (source) {
        std::memcpy(text, source, bytes);
    } else {
        std::memset(text, 0, bytes);
    }
    std::memset(text + bytes, 0, kTrailingZeros);
    return reinterpret_cast<BSTR>(text);
}

std::size_t Units(const OLECHAR* text) {
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

}  // namespace

PLATFORM_API BSTR WINAPI SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    return Allocate(text, Units(text) * sizeof(OLECHAR));
}

PLATFORM_API BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Checked here, not only in Allocate, because the product can wrap where
    // size_t is 32 bits.
    if (length > kMaxBytes / sizeof(OLECHAR)) return nullptr;
    return Allocate(text, std::size_t{length} * sizeof(OLECHAR));
}

PLATFORM_API BSTR WINAPI SysAllocStringByteLen(const char* bytes, UINT length) { return Allocate(bytes, length); }

PLATFORM_API void WINAPI SysFreeString(BSTR text) {
    if (text) std::free(BlockOf(text));
}

// The new string is made before the old one goes, so that a source inside the
// old string is read whole.
PLATFORM_API INT WINAPI SysReAllocStringLen(BSTR* text, const OLECHAR* source, UINT length) {
    if (!text) return FALSE;
    BSTR fresh = SysAllocStringLen(source, length);
    if (!fresh) return FALSE;
    if (!source && *text) {
        std::copy_n(*text, std::min<UINT>(length, SysStringLen(*text)), fresh);
    }
    SysFreeString(*text);
    *text = fresh;
    return TRUE;
}

PLATFORM_API INT WINAPI SysReAllocString(BSTR* text, const OLECHAR* source) {
    if (!text) return FALSE;
    if (!source) {
        SysFreeString(*text);
        *text = nullptr;
        return TRUE;
    }
    const std::size_t units = Units(source);
    if (units > std::numeric_limits<UINT>::max()) return FALSE;
    return SysReAllocStringLen(text, source, static_cast<UINT>(units));
}

PLATFORM_API UINT WINAPI SysStringByteLen(BSTR text) {
    if (!text) return 0;
    Prefix bytes;
    std::memcpy(&bytes, BlockOf(text) + kPrefixOffset, sizeof bytes);
    return bytes;
}

PLATFORM_API UINT WINAPI SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }
